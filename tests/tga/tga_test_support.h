// Host code shared by the TGA tests: bitmaps, the codec classes, and host
// classes implementing the stream and progress interfaces.
#ifndef TESTS_TGA_TGA_TEST_SUPPORT_H
#define TESTS_TGA_TGA_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"

namespace tgatest {

using hostsim::Obj;
using hostsim::Str;
using Bytes = std::string;   // file bytes

using rbdecl::kFormatCtor;
constexpr const char* kOpenFile = rbdecl::kOpenFromFile;
constexpr const char* kOpenString = rbdecl::kOpenFromString;
constexpr const char* kOpenStream = rbdecl::kOpenFromStream;
constexpr const char* kSaveFile = rbdecl::kSaveToFile;
constexpr const char* kSaveString = rbdecl::kSaveToString;
constexpr const char* kSaveStream = rbdecl::kSaveToStream;
constexpr const char* kLastErrorCode = rbdecl::kGetLastErrorCode;
using rbdecl::kOnProgress;

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened reads as
// an empty string, so the result alone does not tell a missing file from an empty one.
inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Replaces whatever the file held before. The stream closes when the function returns, so the
// codec can open the file right afterwards.
inline void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(b.data(), std::streamsize(b.size()));
}

// A TGA file from its header fields and the bytes after the header.
inline Bytes Tga(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor, const Bytes& rest,
                 uint8_t idLength = 0) {
  // Header bytes not set below stay zero, among them the colour map fields and the image origin.
  // Width and height are stored low byte first: w = 300 (0x012C) gives b[12] = 0x2C and b[13] =
  // 0x01. idLength only fills the header field, so the ID bytes themselves must stand at the start
  // of `rest`.
  Bytes b(18, '\0');
  b[0] = char(idLength);
  b[2] = char(type);
  b[12] = char(w & 0xFF);
  b[13] = char(w >> 8);
  b[14] = char(h & 0xFF);
  b[15] = char(h >> 8);
  b[16] = char(depth);
  b[17] = char(descriptor);
  return b + rest;
}

// State of the host-code stream and progress objects of one test.
struct StreamLog {
  Bytes data;                  // what the reader hands out
  size_t pos = 0;
  // The default sets no limit. A small value makes the reader give short answers although more
  // data remains.
  size_t maxChunk = SIZE_MAX;  // deliver at most this per Read
  // Added even to the answer at the end of the data, and not counted in pos.
  size_t extra = 0;            // append this many stray bytes to every answer
  std::vector<RBInteger> requests;
  std::vector<Bytes> written;  // blocks given to Write
};

// The four vectors grow together, one entry per call, so the same index in each describes the same
// call.
struct ProgressLog {
  std::vector<uint64_t> values, totals, extras;
  std::vector<bool> cancelIn;
  // Counted from 0, so the default of -1 matches no call.
  long cancelAt = -1;   // call index that sets cancel
  std::function<void()> during;   // run inside every call
};

// Fixture that gives each test a host with the codec modules, a folder of its own and host classes
// for the stream and progress interfaces. The callbacks of those classes capture the fixture and
// work on log_ and progress_, so a test sets these members before it calls the codec and reads
// them afterwards. Objects of these classes must not be used once the fixture is gone.
class TgaHostTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "streamiface", "tgacodec"}; }

  void SetUp() override {
    HostTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("tga_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that ended before TearDown may have left files here; a test must not find them.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    HostTest::TearDown();
    // With the error code overload a folder that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  // The file need not exist yet: saveFile passes such an item as its target.
  Obj folder(const std::string& name) { return host().folderItem(path(name).string()); }

  // ---- bitmaps ----
  Obj bitmap(RBInteger w, RBInteger h, RBInteger format) {
    return host().construct("RawBitmap", kFormatCtor, Obj(), w, h, RBInteger(0), format);
  }
  RBInteger format(const char* name) { return host().enumValue("RawBitmap", "RawBitmapFormat", name); }
  // Null if the bitmap has no MemoryBlock. pixelBytes and fillPixels do not test for that, so they
  // need a bitmap that has one. The pointer must not outlive the bitmap.
  uint8_t* pixels(const Obj& bm) {
    Obj block = host().get<Obj>(bm.get(), "MemoryBlock");
    return block ? host().memoryBlockData(block.get()) : nullptr;   // the bitmap keeps the block alive
  }
  RBInteger intProp(const Obj& o, const char* name) { return host().get<RBInteger>(o.get(), name); }
  bool boolProp(const Obj& o, const char* name) { return host().get<bool>(o.get(), name); }
  // All pixel bytes of a bitmap, rows without padding.
  Bytes pixelBytes(const Obj& bm) {
    // Rows start RowBytes apart, but only Width * PixelBytes of each are copied. With a width of
    // 3, 3 bytes per pixel and RowBytes 12, it takes 9 bytes from offsets 0, 12 and 24. Bitmaps
    // whose padding differs therefore still compare equal.
    RBInteger w = intProp(bm, "Width"), h = intProp(bm, "Height");
    RBInteger rb = intProp(bm, "RowBytes"), pb = intProp(bm, "PixelBytes");
    const uint8_t* p = pixels(bm);
    Bytes out;
    for (RBInteger y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(p + y * rb), size_t(w * pb));
    return out;
  }
  // The same seed, palette size and bitmap layout give the same pixels, so a failure can be
  // repeated. `palette` must be at least 1, since it is the divisor when a colour is picked. Row
  // padding is left as it was.
  void fillPixels(const Obj& bm, uint32_t seed, int palette = 4) {
    RBInteger w = intProp(bm, "Width"), h = intProp(bm, "Height");
    RBInteger rb = intProp(bm, "RowBytes"), pb = intProp(bm, "PixelBytes");
    uint8_t* p = pixels(bm);
    uint32_t s = seed;
    // Unsigned arithmetic wraps at 32 bits, which this generator relies on. Its low bits repeat
    // after a short period, so the code below shifts them away before it uses a value to choose.
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    std::vector<uint32_t> colours;
    for (int i = 0; i < palette; ++i) colours.push_back(next());
    for (RBInteger y = 0; y < h; ++y)
      for (RBInteger x = 0; x < w; ++x) {
        // The top four bits give 0 to 15, so about 3 pixels in 16 get a fresh value and the others
        // one of the palette colours. Neighbours are thus sometimes equal and sometimes not, which
        // gives run-length coding both cases.
        uint32_t v = (next() >> 28) < 3 ? next() : colours[(next() >> 8) % colours.size()];
        // Lowest byte first. Pixels of more than 4 bytes start over: with 6 bytes the shifts are
        // 0, 8, 16, 24, 0 and 8.
        for (RBInteger k = 0; k < pb; ++k) p[y * rb + x * pb + k] = uint8_t(v >> (8 * (k % 4)));
      }
  }

  // ---- codec objects ----
  Obj importer() { return host().newObject("RawTgaImporter"); }
  // Sets the property for false as well, so no test depends on the exporter's default.
  Obj exporter(bool rle = false) {
    Obj e = host().newObject("RawTgaExporter");
    host().set<bool>(e.get(), "RLECompressed", rle);
    return e;
  }
  // The code can be read as a property and through a method; every use of this helper also checks
  // that the two agree.
  RBInteger lastError(const Obj& codec) {
    RBInteger prop = host().get<RBInteger>(codec.get(), "LastError");
    EXPECT_EQ(prop, host().call<RBInteger>(codec.get(), kLastErrorCode));
    return prop;
  }
  Obj openString(const Obj& imp, const Bytes& bytes) {
    Str s = host().string(bytes, kREALTextEncodingRaw);
    return host().call<Obj>(imp.get(), kOpenString, s);
  }
  Obj openFile(const Obj& imp, const Bytes& bytes, const std::string& name = "in.tga") {
    WriteFile(path(name), bytes);
    Obj f = folder(name);
    return host().call<Obj>(imp.get(), kOpenFile, f);
  }
  // Rewinds the log for the new bytes but leaves maxChunk and extra alone, so a test can set those
  // before the call.
  Obj openStream(const Obj& imp, const Bytes& bytes) {
    log_.data = bytes;
    log_.pos = 0;
    log_.requests.clear();
    Obj r = reader();
    return host().call<Obj>(imp.get(), kOpenStream, r);
  }
  Str saveString(const Obj& exp, const Obj& bm) { return host().call<Str>(exp.get(), kSaveString, bm); }
  // Returns what the file holds after the call. If the exporter wrote nothing, that is an empty
  // string, or the old contents where a file of that name already existed.
  Bytes saveFile(const Obj& exp, const Obj& bm, const std::string& name = "out.tga") {
    Obj f = folder(name);
    host().call<void>(exp.get(), kSaveFile, bm, f);
    return ReadFile(path(name));
  }
  // Returns the blocks joined in the order written. log_.written still holds them one by one for
  // tests that look at block sizes.
  Bytes saveStream(const Obj& exp, const Obj& bm) {
    log_.written.clear();
    Obj w = writer();
    host().call<void>(exp.get(), kSaveStream, bm, w);
    Bytes all;
    for (auto& b : log_.written) all += b;
    return all;
  }

  // ---- host-code classes ----
  Obj reader() {
    // The class is registered only if the host does not have it yet. All readers share log_, so
    // two of them in one test move the same position.
    if (!host().hasClass("TestStreamReader")) {
      host()
          .defineClass("TestStreamReader")
          .implements("IBinaryStreamReader")
          .method<REALstring(REALobject, RBInteger)>(rbdecl::kStreamRead,
                                                     [this](REALobject, RBInteger n) -> REALstring {
                                                       log_.requests.push_back(n);
                                                       // The smallest of the request, the bytes left and
                                                       // maxChunk: with 100 bytes of data, pos 90 and a
                                                       // request for 18, k is 10. pos never passes the end
                                                       // of the data, so the subtraction cannot wrap, and
                                                       // at the end k is 0. A negative request becomes a
                                                       // huge size_t and so yields what is left, up to
                                                       // maxChunk.
                                                       size_t k = std::min({size_t(n), log_.data.size() - log_.pos,
                                                                            log_.maxChunk});
                                                       Str s = host().string(
                                                           log_.data.substr(log_.pos, k) + Bytes(log_.extra, '?'),
                                                           kREALTextEncodingRaw);
                                                       // Moves on by the real bytes only; the stray ones
                                                       // are no part of the data.
                                                       log_.pos += k;
                                                       return s.release();
                                                     })
          .method<bool(REALobject)>(rbdecl::kStreamEOF, [this](REALobject) { return log_.pos >= log_.data.size(); })
          .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) { return RBInteger(0); })
          .registerClass();
    }
    return host().newObject("TestStreamReader");
  }
  Obj writer() {
    if (!host().hasClass("TestStreamWriter")) {
      host()
          .defineClass("TestStreamWriter")
          .implements("IBinaryStreamWriter")
          .method<void(REALobject, REALstring)>(rbdecl::kStreamWrite,
                                                [this](REALobject, REALstring s) {
                                                  // One entry per Write call, kept as a copy of the
                                                  // bytes.
                                                  log_.written.push_back(hostsim::Host::bytes(s));
                                                })
          .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) { return RBInteger(0); })
          .registerClass();
    }
    return host().newObject("TestStreamWriter");
  }
  Obj progress() {
    if (!host().hasClass("TestProgress")) {
      host()
          .defineClass("TestProgress")
          .implements("IProgressHandlerV2")
          .method<void(REALobject, uint64_t, uint64_t, uint64_t, bool*)>(
              kOnProgress,
              [this](REALobject, uint64_t value, uint64_t total, uint64_t extra, bool* cancel) {
                progress_.values.push_back(value);
                progress_.totals.push_back(total);
                progress_.extras.push_back(extra);
                // Stored before the next line can change the flag, so this is the value the codec
                // passed in.
                progress_.cancelIn.push_back(*cancel);
                // This call is already in `values`, so size - 1 is its index; cancelAt = 2 cancels
                // in the third call. The flag is never set back to false.
                if (long(progress_.values.size()) - 1 == progress_.cancelAt) *cancel = true;
                // Runs last, so the hook sees a log that includes the current call.
                if (progress_.during) progress_.during();
              })
          .registerClass();
    }
    return host().newObject("TestProgress");
  }

  std::filesystem::path dir_;
  StreamLog log_;
  ProgressLog progress_;
};

}  // namespace tgatest

#endif
