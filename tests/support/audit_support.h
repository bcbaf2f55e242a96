// Shared pieces of the hostile-argument tests: extreme host Integers and
// floats, objects of every class a member might be handed by mistake,
// bitmaps in every state host code can leave them in (valid, refused by a
// constructor, never constructed), folder items naming files that cannot be
// read or written, and byte snapshots that show writes outside a target.
#ifndef TESTS_AUDIT_AUDIT_SUPPORT_H
#define TESTS_AUDIT_AUDIT_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "host_decls.h"
#include "hostsim.h"
#include "records.h"

namespace audit {

using Bytes = std::vector<uint8_t>;
using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

// ---- RawBitmap declarations ------------------------------------------------------

inline constexpr const char* kCtor2 = rbdecl::kSizeCtor;
inline constexpr const char* kCtor3 = rbdecl::kChannelCtor;
inline constexpr const char* kCtor4 = rbdecl::kRowBytesCtor;
using rbdecl::kFormatCtor;
using rbdecl::kPixel;
using rbdecl::kFillRect;
using rbdecl::kDrawLine;
using rbdecl::kDrawLineAA;
using rbdecl::kDrawBitmap;
using rbdecl::kPixelAlpha;
using rbdecl::kFillRectAlpha;
using rbdecl::kCopyICC;
using rbdecl::kClearICC;
using rbdecl::kClone;
using rbdecl::kConvert;
using rbdecl::kUnpremultiply;
using rbdecl::kGetComponents;
using rbdecl::kSetComponents;

// The 22 RawBitmapFormat values.
inline const RBInteger kFormats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21, 22, 23, 30};

inline bool isFormat(RBInteger v) {
  return std::find(std::begin(kFormats), std::end(kFormats), v) != std::end(kFormats);
}

// Every value 0..40, -1 and the extremes: what host code may pass where a
// RawBitmapFormat (or any enumeration) is declared.
inline std::vector<RBInteger> enumValues() {
  std::vector<RBInteger> v;
  for (RBInteger i = -1; i <= 40; ++i) v.push_back(i);
  for (RBInteger e : {std::numeric_limits<RBInteger>::min(), std::numeric_limits<RBInteger>::max(),
                      RBInteger(INT32_MAX), RBInteger(INT32_MIN), RBInteger(255), RBInteger(256)})
    v.push_back(e);
  return v;
}

// ---- extreme values ----------------------------------------------------------------

// A 64-bit value as host code of this build would hold it in an Integer
// (2^32 is 0 on a 32-bit host).
inline RBInteger asInteger(int64_t v) { return static_cast<RBInteger>(static_cast<intptr_t>(v)); }

// 0, -1, 1, the extremes of the host Integer and of 32 bits, 2^31, 2^32.
inline std::vector<RBInteger> extremeIntegers() {
  std::vector<RBInteger> v = {0,
                              -1,
                              1,
                              std::numeric_limits<RBInteger>::min(),
                              std::numeric_limits<RBInteger>::max(),
                              std::numeric_limits<RBInteger>::min() + 1,
                              std::numeric_limits<RBInteger>::max() - 1,
                              RBInteger(INT32_MAX),
                              RBInteger(INT32_MIN),
                              asInteger(int64_t(1) << 31),
                              asInteger(int64_t(1) << 32),
                              asInteger(-(int64_t(1) << 32)),
                              asInteger((int64_t(1) << 32) + 1)};
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The extremes plus positions around a size: the edges a clip must get right.
inline std::vector<RBInteger> positionsAround(RBInteger size) {
  std::vector<RBInteger> v = extremeIntegers();
  for (RBInteger d : {-2, -1, 1, 2}) v.push_back(size + d);
  v.push_back(size);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// A short list for calls taking four coordinates (16^4 would be too many).
inline std::vector<RBInteger> fewPositions(RBInteger size) {
  std::vector<RBInteger> v = {std::numeric_limits<RBInteger>::min(), RBInteger(INT32_MIN), -1, 0, 1, size - 1, size,
                              RBInteger(INT32_MAX), std::numeric_limits<RBInteger>::max()};
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

inline std::vector<float> hostileFloats() {
  return {std::numeric_limits<float>::quiet_NaN(),
          -std::numeric_limits<float>::quiet_NaN(),
          std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::max(),
          -std::numeric_limits<float>::max(),
          std::numeric_limits<float>::denorm_min(),
          -0.0f,
          0.0f,
          1.0f,
          -1.0f,
          2.0f,
          1e10f,
          -1e10f,
          4294967296.0f};
}

inline std::vector<double> hostileDoubles() {
  return {std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::max(),
          -std::numeric_limits<double>::max(),
          std::numeric_limits<double>::denorm_min(),
          0.0,
          -1.0,
          1e300};
}

inline std::string show(RBInteger v) { return std::to_string(static_cast<long long>(v)); }

// ---- objects of the wrong class ------------------------------------------------------

struct Named {
  std::string name;
  Obj obj;
};

// An object of a class host code defines itself, with no plug-in data.
inline Obj hostThing(Host& host) {
  if (!host.hasClass("AuditThing")) host.defineClass("AuditThing").data(48).registerClass();
  return host.newObject("AuditThing");
}

// Objects of the host's own classes and of bitmapcore's other classes:
// what a member declared to take a RawBitmap, FolderItem, Picture or stream
// may be handed by mistake. Classes the loaded modules lack are skipped.
inline std::vector<Named> strangers(Host& host, const std::string& folderPath) {
  std::vector<Named> out;
  out.push_back({"MemoryBlock", host.newMemoryBlock(64)});
  out.push_back({"FolderItem", host.folderItem(folderPath)});
  out.push_back({"string array", host.newStringArray({"a", "b"})});
  out.push_back({"host-defined object", hostThing(host)});
  if (host.hasClass("RawBitmapDescription")) out.push_back({"RawBitmapDescription", host.newObject("RawBitmapDescription")});
  if (host.hasClass("RawBitmapMask"))
    out.push_back({"RawBitmapMask", host.construct("RawBitmapMask",
                                                   rbdecl::kMaskRectCtor,
                                                   uint32_t(0), uint32_t(0), uint32_t(4), uint32_t(4))});
  if (host.hasClass("VantorelColors.RGBColor")) out.push_back({"RGBColor", host.newObject("VantorelColors.RGBColor")});
  if (host.hasClass("Picture"))
    out.push_back({"Picture", host.construct("Picture", rbdecl::kAlphaPicture, RBInteger(2),
                                             RBInteger(2))});
  return out;
}

// ---- bitmaps in every state -------------------------------------------------------------

struct Bitmap {
  Bitmap(std::string n, Obj b, bool v = false, Obj block = Obj())
      : name(std::move(n)), bm(std::move(b)), valid(v), callerBlock(std::move(block)) {}
  std::string name;
  Obj bm;
  bool valid = false;
  Obj callerBlock;   // a block the bitmap was offered (and may have refused)
};

inline Obj formatBitmap(Host& host, RBInteger format, RBInteger w, RBInteger h, RBInteger rowBytes = 0,
                        REALobject block = nullptr) {
  return host.construct("RawBitmap", kFormatCtor, block, w, h, rowBytes, format);
}

inline bool isValid(Host& host, REALobject bm) { return host.get<bool>(bm, "IsValid"); }

// Bitmaps that every member must treat as having no pixels: never
// constructed, refused by each constructor, refused after a format's table
// row was stored (every format), and refused a caller block.
inline std::vector<Bitmap> invalidBitmaps(Host& host, bool everyFormat = true) {
  std::vector<Bitmap> out;
  out.push_back({"no constructor", host.newObject("RawBitmap")});
  out.push_back({"width 0", host.construct("RawBitmap", kCtor2, RBInteger(0), RBInteger(3))});
  out.push_back({"5 channels", host.construct("RawBitmap", kCtor3, RBInteger(3), RBInteger(3), RBInteger(5))});
  out.push_back({"rowBytes short", host.construct("RawBitmap", kCtor4, RBInteger(10), RBInteger(2), RBInteger(4),
                                                  RBInteger(39))});
  out.push_back({"format 17", formatBitmap(host, 17, 3, 2)});
  out.push_back({"format -1", formatBitmap(host, -1, 3, 2)});
  out.push_back({"huge", host.construct("RawBitmap", kCtor2, std::numeric_limits<RBInteger>::max(),
                                        std::numeric_limits<RBInteger>::max())});
  if (everyFormat) {
    for (RBInteger f : kFormats)
      out.push_back({"format " + show(f) + " height 0", formatBitmap(host, f, 3, 0)});
  } else {
    for (RBInteger f : {RBInteger(5), RBInteger(21), RBInteger(30)})
      out.push_back({"format " + show(f) + " height 0", formatBitmap(host, f, 3, 0)});
  }
  {
    Bitmap b{"block too small", Obj(), false, host.newMemoryBlock(16)};
    b.bm = formatBitmap(host, 5, 10, 10, 0, b.callerBlock.get());
    out.push_back(std::move(b));
  }
  return out;
}

// Valid bitmaps of every format (3 x 2, packed rows), the channel
// constructors' layouts, and padded rows on caller blocks of exact size.
inline std::vector<Bitmap> validBitmaps(Host& host, RBInteger w = 3, RBInteger h = 2, bool everyFormat = true) {
  std::vector<Bitmap> out;
  for (RBInteger f : kFormats) {
    if (!everyFormat && f != 0 && f != 5 && f != 13 && f != 21 && f != 30) continue;
    out.push_back({"format " + show(f), formatBitmap(host, f, w, h), true});
  }
  for (RBInteger c = 1; c <= 4; ++c)
    out.push_back({show(c) + " channels", host.construct("RawBitmap", kCtor3, w, h, c), true});
  for (RBInteger f : {RBInteger(1), RBInteger(9), RBInteger(16), RBInteger(21), RBInteger(30)}) {
    Bitmap b{"format " + show(f) + " padded on caller block", Obj(), true, Obj()};
    static const int kPixelBytes[31] = {1, 2, 2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 8, 10,
                                        0, 0, 0, 6, 8, 2, 4, 0, 0, 0, 0, 0, 0, 12};
    const RBInteger rowBytes = w * kPixelBytes[f] + 5;
    b.callerBlock = host.newMemoryBlock(static_cast<size_t>(rowBytes * h));
    b.bm = formatBitmap(host, f, w, h, rowBytes, b.callerBlock.get());
    out.push_back(std::move(b));
  }
  return out;
}

// What every bitmap must show, valid or not: a valid one has a size and a
// block that holds all its rows; an invalid one has no size and no block.
inline void expectConsistentBitmap(Host& host, REALobject bm, const std::string& what) {
  ASSERT_EQ(host.className(bm), "RawBitmap") << what;
  const bool valid = host.get<bool>(bm, "IsValid");
  const RBInteger w = host.get<RBInteger>(bm, "Width"), h = host.get<RBInteger>(bm, "Height"),
                  rb = host.get<RBInteger>(bm, "RowBytes"), pb = host.get<RBInteger>(bm, "PixelBytes");
  Obj block = host.get<Obj>(bm, "MemoryBlock");
  if (!valid) {
    EXPECT_EQ(w, 0) << what;
    EXPECT_EQ(h, 0) << what;
    EXPECT_FALSE(block) << what;
    return;
  }
  ASSERT_GE(w, 1) << what;
  ASSERT_GE(h, 1) << what;
  ASSERT_GE(pb, 1) << what;
  EXPECT_GE(rb / pb, w) << what;
  ASSERT_TRUE(block) << what;
  ASSERT_NE(host.memoryBlockData(block.get()), nullptr) << what;
  EXPECT_GE(host.memoryBlockSize(block.get()) / static_cast<size_t>(h), static_cast<size_t>(rb)) << what;
}

// ---- bytes -------------------------------------------------------------------------

// The bytes of a bitmap's block (or of the caller block it was offered).
inline Bytes blockBytes(Host& host, REALobject block) {
  if (!block) return {};
  const uint8_t* p = host.memoryBlockData(block);
  return p ? Bytes(p, p + host.memoryBlockSize(block)) : Bytes();
}

// Fills a block with a pattern so that writes show.
inline void fillPattern(Host& host, REALobject block, uint8_t seed) {
  if (!block) return;
  uint8_t* p = host.memoryBlockData(block);
  const size_t n = host.memoryBlockSize(block);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 37);
}

// First offset where the bytes differ and `allowed` says no; -1 when none.
inline long long firstForbiddenChange(const Bytes& before, const Bytes& after,
                                      const std::function<bool(size_t)>& allowed) {
  if (before.size() != after.size()) return 0;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i] && !allowed(i)) return static_cast<long long>(i);
  return -1;
}

// ---- files -----------------------------------------------------------------------------

// A scratch directory for this test process, removed when it ends.
inline std::filesystem::path scratchDir() {
  struct Scratch {
    std::filesystem::path dir;
    Scratch() {
      auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      dir = std::filesystem::temp_directory_path() / ("rb_audit_" + std::to_string(stamp));
      std::filesystem::create_directories(dir);
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  };
  static const Scratch scratch;
  return scratch.dir;
}

inline std::string scratchPath(const std::string& name) { return (scratchDir() / name).string(); }

inline void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Folder items whose file cannot be opened for reading: a missing file, a
// directory (not empty, so that deleting it fails), a path below a regular
// file, an empty path, and a folder item no constructor ran on.
struct BadPlace {
  std::string name;
  Obj item;
};

inline std::string busyDirectory() {
  const std::string dir = scratchPath("busy-dir");
  std::filesystem::create_directories(dir);
  writeFile(dir + "/keep", Bytes{1, 2, 3});
  return dir;
}

inline std::string regularFile() {
  const std::string path = scratchPath("plain-file");
  writeFile(path, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  return path;
}

inline std::vector<BadPlace> badPlaces(Host& host) {
  std::vector<BadPlace> out;
  out.push_back({"missing file", host.folderItem(scratchPath("no-such-file.img"))});
  out.push_back({"missing directory", host.folderItem(scratchPath("no-such-dir/x.img"))});
  out.push_back({"directory", host.folderItem(busyDirectory())});
  out.push_back({"below a regular file", host.folderItem(regularFile() + "/x.img")});
  out.push_back({"empty path", host.folderItem("")});
  out.push_back({"no constructor", host.newObject("FolderItem")});
  return out;
}

}  // namespace audit

#endif
