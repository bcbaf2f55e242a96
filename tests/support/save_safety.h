// What a save does to an existing target file. Every save an exporter
// refuses (each error code it can report before writing) leaves the file
// byte for byte as it was; so does one whose writes fail part-way, and no
// temporary file is left beside it. A save cancelled by its progress handler
// keeps what it wrote. Successful saves replace the file the target names
// and keep its permission bits.
//
// The tests are written once here for every exporter; each codec's folder
// instantiates them with its own exporter:
//   using rel::SaveSafety;
//   INSTANTIATE_TEST_SUITE_P(Bmp, SaveSafety, testing::Values(rel::Exporter{"RawBMPExporter", "bmp", "bmpcodec"}));
#ifndef TESTS_SUPPORT_SAVE_SAFETY_H
#define TESTS_SUPPORT_SAVE_SAFETY_H

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include "host_decls.h"
#include "reliability_support.h"

namespace rel {

constexpr const char* kSaveFile = rbdecl::kSaveToFile;
constexpr const char* kSaveString = rbdecl::kSaveToString;
constexpr const char* kSaveStream = rbdecl::kSaveToStream;
constexpr const char* kLastError = rbdecl::kGetLastErrorCode;
constexpr const char* kOld = "an older file that must survive every refused save";

struct Exporter {
  const char* className;
  const char* extension;
  const char* module;
};
inline void PrintTo(const Exporter& e, std::ostream* os) { *os << e.className; }

class SaveSafety : public HostTest, public testing::WithParamInterface<Exporter> {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "streamiface", GetParam().module}; }
  void SetUp() override {
    HostTest::SetUp();
    exporter = host().newObject(GetParam().className);
    path = dir / (std::string("target.") + GetParam().extension);
    target = host().folderItem(path.string());
  }
  void TearDown() override {
    exporter.reset();
    target.reset();
    HostTest::TearDown();
  }

  bool Is(const char* className) const { return std::string(GetParam().className) == className; }
  RBInteger LastError() { return host().call<RBInteger>(exporter.get(), kLastError); }

  // Saves `image` over the old file and returns the error code.
  RBInteger SaveOverOld(REALobject image) {
    WriteFileBytes(path, kOld);
    host().call(exporter.get(), kSaveFile, image, target.get());
    return LastError();
  }
  std::string Full(REALobject image) {
    Str s = host().call<Str>(exporter.get(), kSaveString, image);
    EXPECT_EQ(LastError(), 0);
    return s.bytes();
  }

  ScratchDir dir;
  Streams streams;
  Obj exporter;
  Obj target;
  std::filesystem::path path;
};

// The names in the scratch folder other than `keep`.
std::vector<std::string> OtherFiles(const std::filesystem::path& dir, const std::filesystem::path& keep) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != keep.filename()) names.push_back(e.path().filename().string());
  return names;
}

// One refused save: the code it reports and the file left alone.
#define EXPECT_REFUSED(call_, code_)                                                    \
  do {                                                                                  \
    EXPECT_EQ(call_, RBInteger(code_));                                                 \
    EXPECT_EQ(ReadFileBytes(path), kOld) << "the refused save changed the old file";    \
  } while (0)

TEST_P(SaveSafety, RefusedSavesLeaveTheFileAlone) {
  const bool bmp = Is("RawBMPExporter"), tga = Is("RawTgaExporter"), hdr = Is("RawHDRExporter");
  // No image.
  EXPECT_REFUSED(SaveOverOld(nullptr), -2);
  // An image that never got its pixels.
  Obj invalid = host().construct("RawBitmap", kFormatCtor, static_cast<REALobject>(nullptr), RBInteger(0),
                                 RBInteger(3), RBInteger(0), RBInteger(3));
  EXPECT_REFUSED(SaveOverOld(invalid), -2);
  // CMYK, which none of the formats holds.
  for (RBInteger cmyk : {RBInteger(13), RBInteger(14), RBInteger(15), RBInteger(16)}) {
    SCOPED_TRACE(testing::Message() << "format " << cmyk);
    Obj image = PatternBitmap(host(), 4, 3, cmyk);
    // TGA looks at the depth first: the 16-bit CMYK layouts are too deep.
    EXPECT_REFUSED(SaveOverOld(image), tga && cmyk >= 15 ? -21 : -20);
  }
  if (tga) {
    for (RBInteger deep : {RBInteger(20), RBInteger(21), RBInteger(22), RBInteger(23), RBInteger(30)}) {
      Obj image = PatternBitmap(host(), 4, 3, deep);
      EXPECT_REFUSED(SaveOverOld(image), -21);
    }
  }
  if (bmp) {
    // A deeper bitmap without row blits has no 8-bit form.
    Obj image = PatternBitmap(host(), 4, 3, 21);
    RawBitmapRecord* r = Record(host(), image);
    r->blitRowToRGB = nullptr;
    r->blitRowToRGBA = nullptr;
    EXPECT_REFUSED(SaveOverOld(image), -106);
  }
  if (hdr) {
    // A layout the encoder has no path for.
    Obj image = PatternBitmap(host(), 4, 3, 3);
    Record(host(), image)->isFloat = 1;
    EXPECT_REFUSED(SaveOverOld(image), -55);
  }
}

TEST_P(SaveSafety, OutOfMemoryLeavesTheFileAlone) {
  // Refused for want of memory before writing (out of memory, or no path to
  // create the file with): the old file stays. Failed while writing (HDR has
  // no out-of-memory code and reports a failed write): the old file stays
  // too, and nothing is left beside it.
  Obj image = PatternBitmap(host(), 30, 4, Is("RawBMPExporter") ? 21 : 5);
  const std::string full = Full(image);
  for (Fault f : {Fault::kHost, Fault::kBuffer}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << FaultName(f) << " " << n);
      WriteFileBytes(path, kOld);
      Arm(host(), f, n);
      host().call(exporter.get(), kSaveFile, image.get(), target.get());
      const bool failed = FailuresSeen(host(), f) > 0;
      Arm(host(), f, 0);
      const RBInteger code = LastError();
      const std::string now = ReadFileBytes(path);
      if (code == 0) {
        EXPECT_TRUE(now == full);
      } else if (code == -30) {
        EXPECT_EQ(now, kOld) << "a failed write leaves the old file";
        EXPECT_EQ(OtherFiles(path.parent_path(), path), std::vector<std::string>{});
      } else {
        EXPECT_TRUE(code == -23 || code == -10) << code;
        EXPECT_EQ(now, kOld) << "the refused save changed the old file";
      }
      if (!failed || HasFailure() || n > 100) break;
    }
  }
}

TEST_P(SaveSafety, FileThatCannotBeCreatedIsLeftAlone) {
  // The target is a folder with a file in it: it can be neither deleted
  // nor opened for writing.
  std::filesystem::create_directories(path);
  WriteFileBytes(path / "inside", kOld);
  Obj image = PatternBitmap(host(), 4, 3, 3);
  host().call(exporter.get(), kSaveFile, image.get(), target.get());
  EXPECT_EQ(LastError(), -10);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(ReadFileBytes(path / "inside"), kOld);
}

TEST_P(SaveSafety, SuccessfulSaveReplacesTheFile) {
  Obj image = PatternBitmap(host(), 9, 4, 5);
  const std::string full = Full(image);
  ASSERT_FALSE(full.empty());
  // Over a longer file: nothing of the old bytes may remain at the end.
  WriteFileBytes(path, std::string(full.size() + 100, 'x'));
  host().call(exporter.get(), kSaveFile, image.get(), target.get());
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(ReadFileBytes(path) == full);
}

TEST_P(SaveSafety, CancelledSaveKeepsWhatItWrote) {
  if (!Is("RawTgaExporter")) GTEST_SKIP() << "no progress handler";
  constexpr RBInteger kWidth = 9, kHeight = 120;
  Obj image = PatternBitmap(host(), kWidth, kHeight, 5);
  const std::string full = Full(image);
  ASSERT_EQ(full.size(), 18u + kWidth * kHeight * 4);
  Obj handler = streams.progress(host());
  host().set(exporter.get(), "ProgressHandler", handler);
  // Cancelled on the first report (row 0) and on the second (row 50).
  for (long cancelAt : {0L, 1L}) {
    SCOPED_TRACE(testing::Message() << "cancelled at report " << cancelAt);
    const size_t kept = 18 + (cancelAt * 50 + 1) * kWidth * 4;
    streams.cancelAt = cancelAt;
    streams.progressCalls = 0;
    WriteFileBytes(path, kOld);
    host().call(exporter.get(), kSaveFile, image.get(), target.get());
    EXPECT_EQ(LastError(), -1);
    EXPECT_TRUE(ReadFileBytes(path) == full.substr(0, kept));

    streams.progressCalls = 0;
    Str s = host().call<Str>(exporter.get(), kSaveString, image.get());
    EXPECT_EQ(LastError(), -1);
    EXPECT_TRUE(s.bytes() == full.substr(0, kept));

    streams.progressCalls = 0;
    streams.written.clear();
    Obj writer = streams.writer(host());
    host().call(exporter.get(), kSaveStream, image.get(), writer.get());
    EXPECT_EQ(LastError(), -1);
    EXPECT_TRUE(streams.written == full.substr(0, kept));
  }
  host().set(exporter.get(), "ProgressHandler", static_cast<REALobject>(nullptr));
}

#if !defined(_WIN32)
// Writes beyond a file size limit fail (EFBIG) instead of stopping the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    l.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &l) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
  bool ok_ = false;
};
#endif

TEST_P(SaveSafety, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a file size limit";
#else
  Obj image = PatternBitmap(host(), 200, 50, 5);
  const std::string full = Full(image);
  constexpr size_t kLimit = 3000;
  ASSERT_GT(full.size(), 2 * kLimit);
  // The limit cuts the first buffered block, or a later one.
  for (size_t limit : {kLimit, full.size() - 10}) {
    SCOPED_TRACE(limit);
    WriteFileBytes(path, kOld);
    {
      FileSizeLimit cap(limit);
      ASSERT_TRUE(cap.ok());
      host().call(exporter.get(), kSaveFile, image.get(), target.get());
    }
    EXPECT_EQ(LastError(), -30);
    EXPECT_EQ(ReadFileBytes(path), kOld);
    EXPECT_EQ(OtherFiles(path.parent_path(), path), std::vector<std::string>{});
  }
#endif
}

TEST_P(SaveSafety, RepeatedSavesToStringsGiveEachImageItsOwnBytes) {
  // An exporter keeps a large string buffer between saves: a smaller image
  // after a large one, and the large one again, come out as from a new
  // exporter.
  Obj large = PatternBitmap(host(), 800, 500, 5);
  Obj small = PatternBitmap(host(), 7, 3, 5);
  auto fresh = [&](REALobject image) {
    Obj other = host().newObject(GetParam().className);
    Str s = host().call<Str>(other.get(), kSaveString, image);
    return s.bytes();
  };
  const std::string largeBytes = fresh(large.get()), smallBytes = fresh(small.get());
  ASSERT_GT(largeBytes.size(), size_t{1} << 20);
  EXPECT_TRUE(Full(large.get()) == largeBytes);
  EXPECT_TRUE(Full(small.get()) == smallBytes);
  EXPECT_TRUE(Full(large.get()) == largeBytes);
  EXPECT_TRUE(Full(small.get()) == smallBytes);
}

TEST_P(SaveSafety, WriteProtectedFileIsRefused) {
  WriteFileBytes(path, kOld);
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Obj image = PatternBitmap(host(), 4, 3, 3);
  host().call(exporter.get(), kSaveFile, image.get(), target.get());
  EXPECT_EQ(LastError(), -10);
  EXPECT_EQ(ReadFileBytes(path), kOld);
  EXPECT_EQ(OtherFiles(path.parent_path(), path), std::vector<std::string>{});
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

#if !defined(_WIN32)
TEST_P(SaveSafety, ReplacedFileKeepsItsModeAndLinksAreFollowed) {
  namespace fs = std::filesystem;
  Obj image = PatternBitmap(host(), 9, 4, 5);
  const std::string full = Full(image);
  // Permission bits of the old file survive the replacement.
  WriteFileBytes(path, kOld);
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(path, mode);
  host().call(exporter.get(), kSaveFile, image.get(), target.get());
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(ReadFileBytes(path) == full);
  EXPECT_EQ(fs::status(path).permissions(), mode);
  // Through a link: the file it names is replaced, the link stays a link.
  const fs::path real = dir / "real.bin";
  WriteFileBytes(real, kOld);
  fs::remove(path);
  fs::create_symlink(real, path);
  host().call(exporter.get(), kSaveFile, image.get(), target.get());
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(ReadFileBytes(real) == full);
  EXPECT_EQ(OtherFiles(path.parent_path(), path), std::vector<std::string>{"real.bin"});
}
#endif

}  // namespace rel

#endif
