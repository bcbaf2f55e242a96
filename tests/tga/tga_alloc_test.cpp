// Allocation failures in every TGA importer and exporter operation, plain
// and run-length, to and from files, strings and streams (see
// tests/support/codec_allocation.h).
#include <cstring>
#include <string>
#include <vector>

#include "codec_allocation.h"

namespace {

using namespace rel;

// Puts the TGA importer and exporter through the allocation sweeps of the shared base class, in a
// few pixel formats, plain and run-length. Opens saves a pattern image to a string first and uses
// those bytes as the input for opening from disk, memory and a stream. Saves sends images to the
// same three kinds of target. One exporter serves all rounds, so RLECompressed is set anew at the
// start of each.
class TgaAllocation : public CodecAllocation {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "streamiface", "tgacodec"}; }
};

TEST_F(TgaAllocation, Opens) {
  Obj exporter = host().newObject("RawTgaExporter");
  Obj importer = host().newObject("RawTgaImporter");
  const std::filesystem::path path = dir / "in.tga";
  Obj f = host().folderItem(path.string());
  for (bool rle : {false, true}) {
    for (RBInteger format : {RBInteger(3), RBInteger(5)}) {
      SCOPED_TRACE(testing::Message() << (rle ? "run-length" : "plain") << " format " << format);
      host().set(exporter, "RLECompressed", rle);
      Obj image = PatternBitmap(host(), 150, 4, format);
      // Rows of repeated pixels too, so run packets occur.
      RawBitmapRecord* r = Record(host(), image);
      // The first 140 of the top row's 150 pixels become copies of pixel 0, while the last 10 and
      // the other three rows keep the pattern. A TGA packet holds at most 128 pixels, so this run
      // cannot fit in one.
      for (RBInteger x = 0; x < 140; ++x) std::memcpy(r->pixels + x * r->pixelBytes, r->pixels, r->pixelBytes);
      Str file = host().call<Str>(exporter, kSaveString, image.get());
      ASSERT_FALSE(file.isNil());
      WriteFileBytes(path, file.bytes());
      {
        SCOPED_TRACE("OpenFromFile");
        SweepOpen([&] { return Open(importer, kOpenFile, f.get()); }, kCouldNotOpen);
      }
      {
        SCOPED_TRACE("OpenFromString");
        SweepOpen([&] { return Open(importer, kOpenString, file.get()); });
      }
      {
        SCOPED_TRACE("OpenFromStream");
        streams.input = file.bytes();
        Obj stream = streams.reader(host());
        SweepOpen([&] {
          // The attempts share one stream object, so each must rewind it or it would start where
          // the last one stopped.
          streams.position = 0;
          return Open(importer, kOpenStream, stream.get());
        });
      }
      // A fatal assertion inside a sweep leaves just that function, so the loops have to be
      // stopped here.
      if (HasFailure()) return;
    }
  }
}

TEST_F(TgaAllocation, Saves) {
  Obj exporter = host().newObject("RawTgaExporter");
  const std::filesystem::path path = dir / "out.tga";
  Obj f = host().folderItem(path.string());
  Obj stream = streams.writer(host());
  for (bool rle : {false, true}) {
    for (RBInteger format : {RBInteger(3), RBInteger(7), RBInteger(1)}) {
      SCOPED_TRACE(testing::Message() << (rle ? "run-length" : "plain") << " format " << format);
      host().set(exporter, "RLECompressed", rle);
      Obj image = PatternBitmap(host(), 70, 3, format);
      {
        SCOPED_TRACE("SaveToString");
        // A string save that fails part-way returns what was written.
        SweepSave([&] { return SaveString(exporter, image); }, kOutOfMemory, false);
      }
      {
        SCOPED_TRACE("SaveToFile");
        SweepSave([&] { return SaveFile(exporter, image, f, path); }, kOutOfMemory, true, 0, kCouldNotCreate);
      }
      {
        SCOPED_TRACE("SaveToStream");
        SweepSave([&] { return SaveStream(exporter, image, stream); }, kOutOfMemory, true);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
