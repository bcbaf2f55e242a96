// Allocation failures in every codec operation: each instance creation and
// MemoryBlock the operation asks of the host, and each buffer the codec
// allocates itself, fails in turn. Every run must end in the failure the
// codec documents (nil and the out-of-memory code for opens; an error code
// for saves), or in a result equal to the one without failures, and leave
// nothing behind.
#include <string>
#include <vector>

#include "host_decls.h"
#include "reliability_support.h"

namespace {

using namespace rel;

constexpr RBInteger kOutOfMemory = -23;
constexpr RBInteger kHdrWriteError = -30;
constexpr RBInteger kCouldNotOpen = -11;
constexpr RBInteger kCouldNotCreate = -10;

constexpr const char* kOpenFile = rbdecl::kOpenFromFile;
constexpr const char* kOpenString = rbdecl::kOpenFromString;
constexpr const char* kOpenStream = rbdecl::kOpenFromStream;
constexpr const char* kHeaderFile = "ReadHeader(f as FolderItem) as RawBitmapDescription";
constexpr const char* kHeaderString = "ReadHeader(data as String) as RawBitmapDescription";
constexpr const char* kHdrOpenFile = rbdecl::kHdrOpenFromFile;
constexpr const char* kHdrOpenString = rbdecl::kHdrOpenFromString;
constexpr const char* kSaveFile = rbdecl::kSaveToFile;
constexpr const char* kSaveString = rbdecl::kSaveToString;
constexpr const char* kSaveStream = rbdecl::kSaveToStream;
constexpr const char* kLastError = rbdecl::kGetLastErrorCode;

struct Opened {
  Obj result;
  RBInteger error = 0;
};

struct Saved {
  bool isNil = true;
  std::string bytes;       // the string, the file or what the stream got
  bool untouched = false;  // nothing was produced: nil or empty, or the file as it was
  RBInteger error = 0;
};

bool StartsWith(const std::string& whole, const std::string& part) { return whole.compare(0, part.size(), part) == 0; }

class CodecAllocation : public HostTest {
 protected:
  std::vector<std::string> modules() override {
    return {"bitmapcore", "streamiface", "bmpcodec", "tgacodec", "hdrcodec"};
  }
  RBInteger LastError(REALobject codec) { return host().call<RBInteger>(codec, kLastError); }

  // Sweeps an open both ways. `open` makes one attempt. File
  // opens may also fail with `noPathCode` (no memory for the file's path:
  // the file cannot be opened).
  template <typename Open>
  void SweepOpen(Open&& open, RBInteger noPathCode = kOutOfMemory, long leastHostAllocations = 2) {
    Opened ref = open();
    ASSERT_TRUE(ref.result) << "the open fails without injected failures (" << ref.error << ")";
    ASSERT_EQ(ref.error, 0);
    const Snapshot want = Snap(host(), ref.result);
    ref.result.reset();
    for (Fault f : {Fault::kHost, Fault::kBuffer}) {
      long seen = Sweep(host(), f, open, [&](Opened& o, bool failed) {
        if (!o.result) {
          EXPECT_TRUE(failed) << "nil without an injected failure";
          EXPECT_TRUE(o.error == kOutOfMemory || o.error == noPathCode) << o.error;
          return;
        }
        EXPECT_EQ(o.error, 0);
        EXPECT_EQ(Snap(host(), o.result), want) << "a run that gave a bitmap must give the same bitmap";
      });
      if (f == Fault::kBuffer && seen > 0) buffersSeen += seen;
      if (f == Fault::kHost) {
        EXPECT_GE(seen, leastHostAllocations);
      }
    }
  }

  // The same for ReadHeader, whose result is a description.
  template <typename Read>
  void SweepHeader(Read&& read, RBInteger noPathCode = kOutOfMemory) {
    Opened ref = read();
    ASSERT_TRUE(ref.result);
    auto fields = [&](REALobject d) {
      return std::to_string(host().get<RBInteger>(d, "Width")) + "x" +
             std::to_string(host().get<RBInteger>(d, "Height")) + " depth " +
             std::to_string(host().get<RBInteger>(d, "Depth")) +
             (host().get<bool>(d, "HasAlphaChannel") ? " alpha" : "");
    };
    const std::string want = fields(ref.result);
    ref.result.reset();
    for (Fault f : {Fault::kHost, Fault::kBuffer}) {
      long seen = Sweep(host(), f, read, [&](Opened& o, bool failed) {
        if (!o.result) {
          EXPECT_TRUE(failed);
          EXPECT_TRUE(o.error == kOutOfMemory || o.error == noPathCode) << o.error;
          return;
        }
        EXPECT_EQ(o.error, 0);
        EXPECT_EQ(fields(o.result), want);
      });
      if (f == Fault::kBuffer && seen > 0) buffersSeen += seen;
      if (f == Fault::kHost) {
        EXPECT_GE(seen, 1);
      }
    }
  }

  // Sweeps a save. A failed run reports `failureCode` (or, for files,
  // `noPathCode`: no memory for the path); what it leaves is nothing
  // (`failedLeavesNothing`; a file as it was) or a part of the full output.
  template <typename Save>
  void SweepSave(Save&& save, RBInteger failureCode, bool failedLeavesNothing, long leastHostAllocations = 0,
                 RBInteger noPathCode = 0) {
    Saved ref = save();
    ASSERT_EQ(ref.error, 0);
    ASSERT_FALSE(ref.isNil);
    ASSERT_FALSE(ref.bytes.empty());
    for (Fault f : {Fault::kHost, Fault::kBuffer}) {
      long seen = Sweep(host(), f, save, [&](Saved& s, bool failed) {
        if (s.error == 0) {
          EXPECT_FALSE(s.isNil);
          EXPECT_TRUE(s.bytes == ref.bytes) << "a save that succeeds must give the same bytes";
          return;
        }
        EXPECT_TRUE(failed) << "error " << s.error << " without an injected failure";
        EXPECT_TRUE(s.error == failureCode || (noPathCode && s.error == noPathCode)) << s.error;
        if (failedLeavesNothing || (noPathCode && s.error == noPathCode))
          EXPECT_TRUE(s.untouched) << s.bytes.size() << " bytes after a refused save";
        else
          EXPECT_TRUE(s.untouched || StartsWith(ref.bytes, s.bytes))
              << "what a failed save leaves is the start of the output";
      });
      if (f == Fault::kBuffer && seen > 0) buffersSeen += seen;
      if (f == Fault::kHost) {
        EXPECT_GE(seen, leastHostAllocations);
      }
    }
  }

  Opened Open(REALobject codec, const char* decl, REALobject arg) {
    Opened o;
    o.result = host().call<Obj>(codec, decl, arg);
    o.error = LastError(codec);
    return o;
  }
  Opened Open(REALobject codec, const char* decl, REALstring arg) {
    Opened o;
    o.result = host().call<Obj>(codec, decl, arg);
    o.error = LastError(codec);
    return o;
  }
  Opened OpenHdr(REALobject codec, const char* decl, REALobject f, RBInteger format) {
    Opened o;
    o.result = host().call<Obj>(codec, decl, f, format);
    o.error = LastError(codec);
    return o;
  }
  Opened OpenHdr(REALobject codec, const char* decl, REALstring s, RBInteger format) {
    Opened o;
    o.result = host().call<Obj>(codec, decl, s, format);
    o.error = LastError(codec);
    return o;
  }

  // Saves: to a file that exists beforehand, into a string, to a stream.
  Saved SaveFile(REALobject codec, REALobject image, REALobject folderItem, const std::filesystem::path& path) {
    WriteFileBytes(path, kOldContent);
    host().call(codec, kSaveFile, image, folderItem);
    Saved s;
    s.error = LastError(codec);
    s.bytes = ReadFileBytes(path);
    s.isNil = false;
    s.untouched = s.bytes == kOldContent;
    return s;
  }
  Saved SaveString(REALobject codec, REALobject image) {
    Str out = host().call<Str>(codec, kSaveString, image);
    Saved s;
    s.error = LastError(codec);
    s.isNil = out.isNil();
    s.bytes = out.bytes();
    s.untouched = s.bytes.empty();
    return s;
  }
  Saved SaveStream(REALobject codec, REALobject image, REALobject stream) {
    streams.written.clear();
    host().call(codec, kSaveStream, image, stream);
    Saved s;
    s.error = LastError(codec);
    s.isNil = false;
    s.bytes = streams.written;
    s.untouched = s.bytes.empty();
    return s;
  }

  // Every codec allocates some buffers of its own; none seen means they
  // bypass the allocation hook.
  void TearDown() override {
    if (!HasFailure() && !IsSkipped()) {
      EXPECT_GT(buffersSeen, 0) << "no buffer went through the allocation hook";
    }
    HostTest::TearDown();
  }

  static constexpr const char* kOldContent = "what was there before the save";
  long buffersSeen = 0;
  ScratchDir dir;
  Streams streams;
};

// ---- BMP ---------------------------------------------------------------------------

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

TEST_F(CodecAllocation, BmpOpens) {
  Obj importer = host().newObject("RawBMPImporter");
  for (const BmpSample& s : kBmpSamples) {
    SCOPED_TRACE(std::string(s.file) + " (" + s.what + ")");
    const std::filesystem::path path = CorpusFile(s.file);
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

TEST_F(CodecAllocation, BmpSaves) {
  Obj exporter = host().newObject("RawBMPExporter");
  const std::filesystem::path path = dir / "out.bmp";
  Obj f = host().folderItem(path.string());
  struct Case {
    RBInteger format;
    long hostAllocations;   // the 8-bit copy of deeper bitmaps
  };
  for (Case c : {Case{3, 0}, Case{7, 0}, Case{0, 0}, Case{21, 2}, Case{20, 2}, Case{30, 2}}) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    Obj image = PatternBitmap(host(), 13, 5, c.format);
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

// ---- TGA ---------------------------------------------------------------------------

TEST_F(CodecAllocation, TgaOpens) {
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
          streams.position = 0;
          return Open(importer, kOpenStream, stream.get());
        });
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(CodecAllocation, TgaSaves) {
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

// ---- HDR ---------------------------------------------------------------------------

TEST_F(CodecAllocation, HdrOpens) {
  Obj exporter = host().newObject("RawHDRExporter");
  Obj importer = host().newObject("RawHDRImporter");
  const std::filesystem::path path = dir / "in.hdr";
  Obj f = host().folderItem(path.string());
  // Wide enough for run-length scanlines, and 7 wide for flat ones.
  for (RBInteger width : {RBInteger(40), RBInteger(7)}) {
    Obj image = PatternBitmap(host(), width, 3, 3);
    Str file = host().call<Str>(exporter, kSaveString, image.get());
    ASSERT_FALSE(file.isNil());
    WriteFileBytes(path, file.bytes());
    for (RBInteger format : {RBInteger(0), RBInteger(1), RBInteger(2)}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " import format " << format);
      {
        SCOPED_TRACE("OpenFromFile");
        SweepOpen([&] { return OpenHdr(importer, kHdrOpenFile, f.get(), format); }, kCouldNotOpen);
      }
      {
        SCOPED_TRACE("OpenFromString");
        SweepOpen([&] { return OpenHdr(importer, kHdrOpenString, file.get(), format); });
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(CodecAllocation, HdrSaves) {
  Obj exporter = host().newObject("RawHDRExporter");
  const std::filesystem::path path = dir / "out.hdr";
  Obj f = host().folderItem(path.string());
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
