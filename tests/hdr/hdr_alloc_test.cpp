// Allocation failures in every HDR importer and exporter operation, flat
// and run-length scanlines, every import format (see
// tests/support/codec_allocation.h).
#include <cstring>
#include <string>
#include <vector>

#include "codec_allocation.h"

namespace {

using namespace rel;

// bitmapcore is loaded as well because the codec takes and returns RawBitmap objects.
class HdrAllocation : public CodecAllocation {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "hdrcodec"}; }
};

TEST_F(HdrAllocation, Opens) {
  Obj exporter = host().newObject("RawHDRExporter");
  Obj importer = host().newObject("RawHDRImporter");
  const std::filesystem::path path = dir / "in.hdr";
  Obj f = host().folderItem(path.string());
  // Wide enough for run-length scanlines, and 7 wide for flat ones.
  for (RBInteger width : {RBInteger(40), RBInteger(7)}) {
    // The input is produced by the exporter before any sweep begins, so it is a valid file of the
    // wanted width. The path stays the same, so the folder item f made earlier serves both widths.
    Obj image = PatternBitmap(host(), width, 3, 3);
    Str file = host().call<Str>(exporter, kSaveString, image.get());
    ASSERT_FALSE(file.isNil());
    WriteFileBytes(path, file.bytes());
    for (RBInteger format : {RBInteger(0), RBInteger(1), RBInteger(2)}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " import format " << format);
      {
        SCOPED_TRACE("OpenFromFile");
        // The file form also names kCouldNotOpen; the string form below opens no file and leaves
        // it out.
        SweepOpen([&] { return OpenHdr(importer, kHdrOpenFile, f.get(), format); }, kCouldNotOpen);
      }
      {
        SCOPED_TRACE("OpenFromString");
        SweepOpen([&] { return OpenHdr(importer, kHdrOpenString, file.get(), format); });
      }
      // Stops at the first combination that fails, so one fault isn't reported again for each
      // remaining width and format.
      if (HasFailure()) return;
    }
  }
}

TEST_F(HdrAllocation, Saves) {
  Obj exporter = host().newObject("RawHDRExporter");
  const std::filesystem::path path = dir / "out.hdr";
  Obj f = host().folderItem(path.string());
  // Width 40 is coded in runs and 7 is written flat, so allocation failures reach both ways of
  // writing a scanline. The format changes the pixel layout that has to be converted first.
  for (RBInteger width : {RBInteger(40), RBInteger(7)}) {
    for (RBInteger format : {RBInteger(3), RBInteger(0), RBInteger(21), RBInteger(30)}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " format " << format);
      Obj image = PatternBitmap(host(), width, 3, format);
      {
        SCOPED_TRACE("SaveToString");
        SweepSave([&] { return SaveString(exporter, image); }, kHdrWriteError, true);
      }
      {
        SCOPED_TRACE("SaveToFile");
        // A file save that fails part-way keeps what it wrote.
        SweepSave([&] { return SaveFile(exporter, image, f, path); }, kHdrWriteError, false, 0, kCouldNotCreate);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
