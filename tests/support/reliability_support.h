// Shared pieces of the reliability tests (allocation failures, save
// safety): the allocation-failure sweep, a snapshot of what a bitmap holds,
// bitmaps with known pixels, files in a scratch folder and host-code
// streams.
#ifndef TESTS_RELIABILITY_SUPPORT_H
#define TESTS_RELIABILITY_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"
#include "hostsim.h"
#include "records.h"

namespace rel {

using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

// ---- the sweep -----------------------------------------------------------------

// Which allocations fail: the host's (instance creations and MemoryBlocks,
// Host::failAllocationAt) or the modules' own buffers (row buffers, tables,
// profile copies: Host::failBufferAllocationAt, through host/rb_alloc.h).
enum class Fault { kHost, kBuffer };

inline const char* FaultName(Fault f) { return f == Fault::kHost ? "host allocation" : "module buffer"; }

inline void Arm(Host& h, Fault f, long n) {
  if (f == Fault::kHost)
    h.failAllocationAt(n);
  else
    h.failBufferAllocationAt(n);
}
inline long FailuresSeen(const Host& h, Fault f) {
  return f == Fault::kHost ? h.failuresSeen() : h.bufferFailuresSeen();
}

// Runs `op` with the n-th allocation of kind `fault` failing, for n = 1, 2,
// ... until a run completes without reaching the injected failure. After
// each run `check(outcome, failed)` judges what `op` returned (`failed`:
// the injected failure was reached); then the outcome is dropped and the
// host must hold exactly the objects it held before (and, after the
// complete run, the strings). Returns the number of
// allocations of that kind the complete run made (0: none), or -1 when a
// run went wrong (the failure is recorded).
template <typename Op, typename Check>
long Sweep(Host& h, Fault fault, Op&& op, Check&& check) {
  const hostsim::Ledger base = h.ledger();
  constexpr long kLimit = 100000;
  for (long n = 1; n <= kLimit; ++n) {
    SCOPED_TRACE(testing::Message() << FaultName(fault) << " number " << n << " fails");
    const int failuresBefore = testing::Test::HasFailure() ? 1 : 0;
    bool failed = false;
    {
      Arm(h, fault, n);
      auto outcome = op();
      failed = FailuresSeen(h, fault) > 0;
      Arm(h, fault, 0);
      check(outcome, failed);
    }
    // A codec keeps the message of its last failure, so strings are
    // counted once the complete run has cleared it.
    const hostsim::Ledger now = h.ledger();
    EXPECT_EQ(now.objects, base.objects) << now.report;
    if (!failed) {
      EXPECT_EQ(now.strings, base.strings) << now.report;
    }
    EXPECT_EQ(now.faults, base.faults) << now.report;
    if (!failuresBefore && testing::Test::HasFailure()) return -1;   // one report is enough
    if (!failed) return n - 1;
  }
  ADD_FAILURE() << "operation still reaches injected failures after " << kLimit << " runs";
  return -1;
}

// Sweeps an operation whose result is an object compared through `fields`
// (a description of what the object holds): on failure nil, otherwise an
// object that `fields` describes as the reference result.
template <typename Op, typename Fields>
void SweepObject(Host& h, Op&& op, Fields&& fields) {
  Obj ref = op();
  ASSERT_TRUE(ref);
  const std::string want = fields(ref.get());
  ref.reset();
  for (Fault f : {Fault::kHost, Fault::kBuffer}) {
    long seen = Sweep(h, f, op, [&](Obj& got, bool failed) {
      if (!got) {
        EXPECT_TRUE(failed) << "nil without an injected failure";
        return;
      }
      EXPECT_EQ(fields(got.get()), want);
    });
    if (f == Fault::kHost) {
      EXPECT_GE(seen, 1);
    }
  }
}

// ---- bitmaps -------------------------------------------------------------------

using rbdecl::kFormatCtor;

inline RawBitmapRecord* Record(Host& h, REALobject bm) {
  return bm ? static_cast<RawBitmapRecord*>(h.classData(bm, "RawBitmap")) : nullptr;
}

// A new bitmap of `format` whose bytes follow a fixed pattern (every byte
// of the packed rows, padding excluded, is set).
inline Obj PatternBitmap(Host& h, RBInteger width, RBInteger height, RBInteger format, unsigned seed = 1) {
  Obj bm = h.construct("RawBitmap", kFormatCtor, static_cast<REALobject>(nullptr), width, height, RBInteger(0), format);
  RawBitmapRecord* r = Record(h, bm);
  if (!r || !r->isValid) return bm;
  uint32_t v = seed * 2654435761u + 12345u;
  for (RBInteger y = 0; y < r->height; ++y) {
    uint8_t* row = r->pixels + y * r->rowBytes;
    for (RBInteger i = 0; i < r->width * r->pixelBytes; ++i) {
      v = v * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>(v >> 16);
    }
  }
  if (r->isFloat) {   // keep float channels finite and inside 0 .. 1
    for (RBInteger y = 0; y < r->height; ++y) {
      float* f = reinterpret_cast<float*>(r->pixels + y * r->rowBytes);
      for (RBInteger i = 0; i < r->width * 3; ++i) {
        v = v * 1103515245u + 12345u;
        f[i] = static_cast<float>((v >> 16) & 0xFF) / 255.0f;
      }
    }
  }
  return bm;
}

// What a bitmap holds, for comparing a result with the reference result.
struct Snapshot {
  bool exists = false;
  bool valid = false;
  RBInteger width = 0, height = 0, format = -1, pixelBytes = 0;
  RBInteger hres = 0, vres = 0;
  std::string pixels;   // packed rows
  bool hasProfileName = false, hasProfileData = false;
  std::string profileName, profileData;

  bool operator==(const Snapshot& o) const {
    return exists == o.exists && valid == o.valid && width == o.width && height == o.height && format == o.format &&
           pixelBytes == o.pixelBytes && hres == o.hres && vres == o.vres && pixels == o.pixels &&
           hasProfileName == o.hasProfileName && hasProfileData == o.hasProfileData &&
           profileName == o.profileName && profileData == o.profileData;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  if (!s.exists) return os << "nil";
  return os << (s.valid ? "valid " : "invalid ") << s.width << "x" << s.height << " format " << s.format << ", "
            << s.pixels.size() << " pixel bytes, profile " << (s.hasProfileData ? s.profileData.size() : 0)
            << " bytes named \"" << s.profileName << "\"";
}

inline Snapshot Snap(Host& h, REALobject bm) {
  Snapshot s;
  RawBitmapRecord* r = Record(h, bm);
  if (!r) return s;
  s.exists = true;
  s.valid = r->isValid != 0;
  s.width = r->width;
  s.height = r->height;
  s.format = r->imageFormat;
  s.pixelBytes = r->pixelBytes;
  s.hres = r->horizontalResolution;
  s.vres = r->verticalResolution;
  if (r->isValid && r->pixels) {
    for (RBInteger y = 0; y < r->height; ++y)
      s.pixels.append(reinterpret_cast<const char*>(r->pixels + y * r->rowBytes),
                      static_cast<size_t>(r->width * r->pixelBytes));
  }
  s.hasProfileName = r->iccProfileName != nullptr;
  if (r->iccProfileName) s.profileName = r->iccProfileName;
  s.hasProfileData = r->iccProfileData != nullptr;
  if (r->iccProfileData) s.profileData.assign(reinterpret_cast<const char*>(r->iccProfileData), r->iccProfileLength);
  return s;
}

// ---- files ---------------------------------------------------------------------

inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("rb_rel_") + (t ? t->test_suite_name() : "x") + "_" + (t ? t->name() : "y");
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    dir_ = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

#ifdef RB_CORPUS_DIR
// A file of the test corpus (tests/data).
inline std::filesystem::path CorpusFile(const std::string& relative) {
  return std::filesystem::path(RB_CORPUS_DIR) / relative;
}
#endif

// ---- host-code streams and progress handlers -------------------------------------

using rbdecl::kOnProgress;

// A reader over fixed bytes and a writer that keeps what it is given; one
// of each per test (the classes are defined on first use).
struct Streams {
  std::string input;
  size_t position = 0;
  std::string written;
  long progressCalls = 0;
  long cancelAt = -1;   // progress call (0-based) that sets cancel; -1 none

  Obj reader(Host& h) {
    if (!h.hasClass("RelStreamReader")) {
      h.defineClass("RelStreamReader")
          .implements("IBinaryStreamReader")
          .method<REALstring(REALobject, RBInteger)>(rbdecl::kStreamRead,
                                                      [this, &h](REALobject, RBInteger count) -> REALstring {
                                                        size_t n = count > 0 ? static_cast<size_t>(count) : 0;
                                                        n = std::min(n, input.size() - position);
                                                        Str s = h.string(std::string_view(input).substr(position, n),
                                                                         kREALTextEncodingRaw);
                                                        position += n;
                                                        return s.release();
                                                      })
          .method<bool(REALobject)>(rbdecl::kStreamEOF, [this](REALobject) { return position >= input.size(); })
          .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) { return RBInteger(0); })
          .registerClass();
    }
    return h.newObject("RelStreamReader");
  }
  Obj writer(Host& h) {
    if (!h.hasClass("RelStreamWriter")) {
      h.defineClass("RelStreamWriter")
          .implements("IBinaryStreamWriter")
          .method<void(REALobject, REALstring)>(rbdecl::kStreamWrite,
                                                [this](REALobject, REALstring s) { written += Host::bytes(s); })
          .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) { return RBInteger(0); })
          .registerClass();
    }
    return h.newObject("RelStreamWriter");
  }
  Obj progress(Host& h) {
    if (!h.hasClass("RelProgress")) {
      h.defineClass("RelProgress")
          .implements("IProgressHandlerV2")
          .method<void(REALobject, uint64_t, uint64_t, uint64_t, bool*)>(
              kOnProgress, [this](REALobject, uint64_t, uint64_t, uint64_t, bool* cancel) {
                if (progressCalls++ == cancelAt) *cancel = true;
              })
          .registerClass();
    }
    return h.newObject("RelProgress");
  }
};

}  // namespace rel

#endif
