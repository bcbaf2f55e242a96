// Allocation failures in every BMP importer and exporter operation, over
// files of the test corpus (see tests/support/codec_allocation.h).
#include <cstring>
#include <string>
#include <vector>

#include "codec_allocation.h"

namespace {

using namespace rel;

// Drives the BMP codec through the sweeps of the base fixture, which receive each operation as a
// callable they can run themselves. Opens and header reads use one corpus file per pixel layout,
// from disk and again from a string of the same bytes. Saves use generated bitmaps, to a string
// and to a file in the scratch directory. The file variants also pass the code for a file that
// cannot be opened or created, which the string variants do not.
class BmpAllocation : public CodecAllocation {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "bmpcodec"}; }
};

struct BmpSample {
  const char* file;
  const char* what;
};
const BmpSample kBmpSamples[] = {
    {"bmp/bmpsuite-2.8/g/pal8.bmp", "8-bit colour table"},
    {"bmp/bmpsuite-2.8/g/pal1.bmp", "1-bit colour table"},
    {"bmp/bmpsuite-2.8/g/pal4rle.bmp", "4-bit run-length"},
    {"bmp/bmpsuite-2.8/g/pal8rle.bmp", "8-bit run-length"},
    {"bmp/bmpsuite-2.8/g/rgb16-565.bmp", "16-bit bit fields"},
    {"bmp/bmpsuite-2.8/g/rgb32bf.bmp", "32-bit bit fields"},
    {"bmp/bmpsuite-2.8/q/rgb24prof.bmp", "24-bit with an embedded profile"},
    {"bmp/bmpsuite-2.8/g/rgb24.bmp", "24-bit"},
};

TEST_F(BmpAllocation, Opens) {
  Obj importer = host().newObject("RawBMPImporter");
  for (const BmpSample& s : kBmpSamples) {
    SCOPED_TRACE(std::string(s.file) + " (" + s.what + ")");
    const std::filesystem::path path = CorpusFile(s.file);
    // The skip returns from the test body, so the first missing sample also ends the run for those
    // after it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "sample files not found at " << RB_CORPUS_DIR;
    Obj f = host().folderItem(path.string());
    Str data = host().string(ReadFileBytes(path), kREALTextEncodingRaw);
    {
      SCOPED_TRACE("OpenFromFile");
      SweepOpen([&] { return Open(importer, kOpenFile, f.get()); }, kCouldNotOpen);
    }
    {
      SCOPED_TRACE("OpenFromString");
      SweepOpen([&] { return Open(importer, kOpenString, data.get()); });
    }
    {
      SCOPED_TRACE("ReadHeader(file)");
      SweepHeader([&] { return Open(importer, kHeaderFile, f.get()); }, kCouldNotOpen);
    }
    {
      SCOPED_TRACE("ReadHeader(string)");
      SweepHeader([&] { return Open(importer, kHeaderString, data.get()); });
    }
    if (HasFailure()) return;
  }
}

TEST_F(BmpAllocation, Saves) {
  Obj exporter = host().newObject("RawBMPExporter");
  const std::filesystem::path path = dir / "out.bmp";
  Obj f = host().folderItem(path.string());
  struct Case {
    RBInteger format;
    long hostAllocations;   // the 8-bit copy of deeper bitmaps
  };
  // The count is 0 for formats written straight from their rows and 2 where the exporter first
  // makes an 8-bit bitmap. Width 13 gives 24-bit rows of 39 bytes, so one byte of padding is
  // written too.
  for (Case c : {Case{3, 0}, Case{7, 0}, Case{0, 0}, Case{21, 2}, Case{20, 2}, Case{30, 2}}) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    Obj image = PatternBitmap(host(), 13, 5, c.format);
    // Checked before the sweeps, since an invalid image would be refused for a reason unrelated to
    // memory.
    ASSERT_TRUE(Record(host(), image)->isValid);
    {
      SCOPED_TRACE("SaveToString");
      SweepSave([&] { return SaveString(exporter, image); }, kOutOfMemory, true, c.hostAllocations);
    }
    {
      SCOPED_TRACE("SaveToFile");
      SweepSave([&] { return SaveFile(exporter, image, f, path); }, kOutOfMemory, true, c.hostAllocations,
                kCouldNotCreate);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
