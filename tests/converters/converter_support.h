// Shared pieces of the converter tests: the RawBitmap layouts with their
// record values, bitmaps filled with test pixels through their MemoryBlock
// (as host code fills them), and what the conversion tables say a bitmap
// pixel becomes in a picture, written independently of the converters.
#ifndef TESTS_CONVERTERS_CONVERTER_SUPPORT_H
#define TESTS_CONVERTERS_CONVERTER_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"
#include "hostsim.h"
#include "picture.h"

namespace convtest {

using Bytes = std::vector<uint8_t>;
using hostsim::Obj;

inline constexpr const char* kToPicture = rbdecl::kToPictureFavor;
using rbdecl::kFromPicture;
inline constexpr const char* kConsoleToPicture = rbdecl::kToPicture;
inline constexpr const char* kFormatConstructor = rbdecl::kFormatCtor;
using rbdecl::kAlphaPicture;
using rbdecl::kDepthPicture;
inline constexpr const char* kMaskGet = rbdecl::kPictureMask;
inline constexpr const char* kMaskSet = rbdecl::kPictureSetMask;

// A RawBitmap layout: offsets of red (gray), green, blue, alpha; -1 absent.
struct Format {
  const char* name;
  int value, channels, pixelBytes, depth;
  int r, g, b, a;
  bool isFloat() const { return depth == 32; }
  bool hasAlpha() const { return a >= 0; }
  bool gray() const { return channels <= 2; }
};

inline const Format kPictureFormats[] = {
    {"g", 0, 1, 1, 8, 0, -1, -1, -1},       {"gA", 1, 2, 2, 8, 0, -1, -1, 1},
    {"Ag", 2, 2, 2, 8, 1, -1, -1, 0},       {"RGB", 3, 3, 3, 8, 0, 1, 2, -1},
    {"BGR", 4, 3, 3, 8, 2, 1, 0, -1},       {"RGBA", 5, 4, 4, 8, 0, 1, 2, 3},
    {"ARGB", 6, 4, 4, 8, 1, 2, 3, 0},       {"BGRA", 7, 4, 4, 8, 2, 1, 0, 3},
    {"ABGR", 8, 4, 4, 8, 3, 2, 1, 0},       {"RGBX", 9, 3, 4, 8, 0, 1, 2, -1},
    {"XRGB", 10, 3, 4, 8, 1, 2, 3, -1},     {"BGRX", 11, 3, 4, 8, 2, 1, 0, -1},
    {"XBGR", 12, 3, 4, 8, 3, 2, 1, -1},     {"RRGGBB", 20, 3, 6, 16, 0, 2, 4, -1},
    {"RRGGBBAA", 21, 4, 8, 16, 0, 2, 4, 6}, {"gg", 22, 1, 2, 16, 0, -1, -1, -1},
    {"ggAA", 23, 2, 4, 16, 0, -1, -1, 2},   {"RGBf", 30, 3, 12, 32, 0, 4, 8, -1},
};

inline const int kCMYKFormats[] = {13, 14, 15, 16};

inline std::string formatName(const ::testing::TestParamInfo<Format>& info) { return info.param.name; }

// A bitmap made by the format constructor, rows padded by `pad` bytes.
inline Obj newBitmap(hostsim::Host& host, int format, int width, int height, int pad = 0, int pixelBytes = 0) {
  const RBInteger rowBytes = pad ? static_cast<RBInteger>(width * pixelBytes + pad) : 0;
  return host.construct("RawBitmap", kFormatConstructor, nullptr, RBInteger(width), RBInteger(height), rowBytes,
                        RBInteger(format));
}

inline Bytes bitmapBytes(hostsim::Host& host, REALobject bm) {
  Obj block = host.get<Obj>(bm, "MemoryBlock");
  const uint8_t* p = host.memoryBlockData(block.get());
  const size_t n = static_cast<size_t>(host.get<RBInteger>(bm, "RowBytes") * host.get<RBInteger>(bm, "Height"));
  return Bytes(p, p + n);
}

inline void setBitmapBytes(hostsim::Host& host, REALobject bm, const Bytes& bytes) {
  Obj block = host.get<Obj>(bm, "MemoryBlock");
  ASSERT_EQ(host.memoryBlockSize(block.get()), bytes.size());
  std::memcpy(host.memoryBlockData(block.get()), bytes.data(), bytes.size());
}

// Test pixel values: 8-bit channel values, their 16-bit and float forms.
constexpr uint8_t kAlphas[] = {255, 0, 128, 1, 254, 200, 63, 37, 127};

inline uint8_t value8(int i, int c) {
  if (c == 3) return kAlphas[i % 9];
  return static_cast<uint8_t>(i * 53 + c * 97 + 13);
}
// 16-bit values near every multiple of 257, so truncation shows.
inline uint16_t value16(int i, int c) {
  const int v = value8(i, c) * 257 + (i + c) % 4 * 85;
  return static_cast<uint16_t>(v > 65535 ? 65535 : v);
}
inline float valueF(int i, int c) {
  static const float special[] = {0.5f / 255, 1.5f / 255, -0.25f, 1.75f, std::numeric_limits<float>::quiet_NaN(),
                                  1.0f, 0.0f, 254.5f / 255};
  if ((i + c) % 3 == 0) return special[(i + c) % 8];
  return value8(i, c) / 255.0f;
}

// Bitmap bytes for a format: pixel i's channel c (0 red/gray, 1 green,
// 2 blue, 3 alpha) holds value8/value16/valueF(i, c); padding bytes 0xEE.
inline Bytes makePixels(const Format& f, int width, int height, RBInteger rowBytes) {
  Bytes out(static_cast<size_t>(rowBytes * height), 0xEE);
  const int offs[4] = {f.r, f.g, f.b, f.a};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int i = y * width + x;
      uint8_t* px = &out[static_cast<size_t>(y * rowBytes + x * f.pixelBytes)];
      if (std::strchr(f.name, 'X')) {
        for (int k = 0; k < f.pixelBytes; ++k) px[k] = 0x77;   // the unused byte of padded layouts
      }
      for (int c = 0; c < 4; ++c) {
        if (offs[c] < 0) continue;
        if (f.depth == 8) {
          px[offs[c]] = value8(i, c);
        } else if (f.depth == 16) {
          const uint16_t v = value16(i, c);
          std::memcpy(px + offs[c], &v, 2);
        } else {
          const float v = valueF(i, c);
          std::memcpy(px + offs[c], &v, 4);
        }
      }
    }
  return out;
}

// The 8-bit value pixel i's channel c becomes in a picture.
inline uint8_t picture8(const Format& f, int i, int c) {
  if (f.gray() && c < 3) c = 0;
  if (f.depth == 8) return value8(i, c);
  if (f.depth == 16) return static_cast<uint8_t>(value16(i, c) / 257);
  const float t = valueF(i, c) * 255.0f;
  if (std::isnan(t)) return 0;
  const float r = std::round(t);
  return r < 0 ? 0 : r > 255 ? 255 : static_cast<uint8_t>(r);
}

inline uint8_t alpha8(const Format& f, int i) { return f.hasAlpha() ? picture8(f, i, 3) : 255; }

inline uint8_t premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>(((a + 1) * c) >> 8); }
inline uint8_t unpremultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * 256) / (a + 1)); }

inline std::string at(const char* what, int x, int y) {
  return std::string(what) + " at (" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// Host code of both converters' tests: FromPicture, and pictures and masks
// made as host code makes them.
class ConverterTest : public HostTest {
 protected:
  // The converter class whose shared methods are called.
  virtual const char* converter() const = 0;

  Obj fromPicture(REALobject pic) { return host().callShared<Obj>(converter(), kFromPicture, pic); }
  Obj maskOf(REALobject pic) { return host().call<Obj>(pic, kMaskGet, false); }
  Obj newMask(REALobject pic) { return host().call<Obj>(pic, kMaskGet, true); }

  Obj alphaPicture(int w, int h) { return host().construct("Picture", kAlphaPicture, RBInteger(w), RBInteger(h)); }
  Obj plainPicture(int w, int h, int depth = 32) {
    return host().construct("Picture", kDepthPicture, RBInteger(w), RBInteger(h), RBInteger(depth));
  }

  void expectUnlocked(REALobject pic, const char* what) {
    EXPECT_EQ(hostsim::pictureInfo(host(), pic).descriptionLocks, 0) << what;
  }

  struct Scenario {
    const char* name;
    std::function<Obj()> run;
  };
  // Makes every allocation of each conversion (up to `limit`) fail in turn:
  // the result is then nil or complete (a picture or a valid bitmap), and
  // nothing is left alive, faulted or locked (of `pictures`).
  void expectEveryFailureReleases(std::initializer_list<Scenario> scenarios, long limit,
                                  std::initializer_list<REALobject> pictures) {
    const hostsim::Ledger before = host().ledger();
    for (const Scenario& s : scenarios) {
      bool completed = false;
      for (long n = 1; n < limit && !completed; ++n) {
        host().failAllocationAt(n);
        Obj result = s.run();
        completed = host().allocationsSeen() < n;
        host().failAllocationAt(0);
        if (completed) {
          EXPECT_TRUE(result) << s.name;
        }
        if (result) {
          EXPECT_TRUE(host().isA(result.get(), "Picture") || host().get<bool>(result.get(), "IsValid")) << s.name;
        }
        result.reset();
        const hostsim::Ledger after = host().ledger();
        EXPECT_EQ(after.objects, before.objects) << s.name << ", failing allocation " << n << "\n" << after.report;
        EXPECT_EQ(after.faults, 0u) << s.name << ", failing allocation " << n << "\n" << after.report;
        for (REALobject p : pictures) expectUnlocked(p, s.name);
      }
      EXPECT_TRUE(completed) << s.name;
    }
  }
};

}  // namespace convtest

#endif
