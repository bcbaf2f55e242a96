// The fixture of the codecs' allocation-failure tests: each instance
// creation and MemoryBlock an operation asks of the host, and each buffer
// the codec allocates itself, fails in turn. Every run must end in the
// failure the codec documents (nil and the out-of-memory code for opens; an
// error code for saves), or in a result equal to the one without failures,
// and leave nothing behind. Each codec's folder derives its fixture from
// CodecAllocation with the modules it needs.
#ifndef TESTS_SUPPORT_CODEC_ALLOCATION_H
#define TESTS_SUPPORT_CODEC_ALLOCATION_H

#include <string>
#include <vector>

#include "host_decls.h"
#include "reliability_support.h"

namespace rel {

constexpr RBInteger kOutOfMemory = -23;
constexpr RBInteger kHdrWriteError = -30;
constexpr RBInteger kCouldNotOpen = -11;
constexpr RBInteger kCouldNotCreate = -10;

constexpr const char* kOpenFile = rbdecl::kOpenFromFile;
constexpr const char* kOpenString = rbdecl::kOpenFromString;
constexpr const char* kOpenStream = rbdecl::kOpenFromStream;
constexpr const char* kHeaderFile = rbdecl::kReadHeaderFile;
constexpr const char* kHeaderString = rbdecl::kReadHeaderString;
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

inline bool StartsWith(const std::string& whole, const std::string& part) { return whole.compare(0, part.size(), part) == 0; }

class CodecAllocation : public HostTest {
 protected:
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

}  // namespace rel

#endif
