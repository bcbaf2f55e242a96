// Records built by hand over a caller-owned buffer, with the fields the
// format constructor stores for the format, so the format handlers, row
// blits and the conversion, compositing and line kernels can be run (and
// timed) without a host.
#ifndef TESTS_SUPPORT_TEST_BITMAP_H
#define TESTS_SUPPORT_TEST_BITMAP_H

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "rawbitmap_internal.h"

// Fills every field of `rec` but the pixels as the format constructor does
// for `format`, rows `padding` bytes longer than the pixels need; false (rec
// untouched) for an unknown format.
inline bool DescribeFormat(RawBitmapRecord& rec, RBInteger format, RBInteger width, RBInteger height,
                           RBInteger padding = 0) {
  const RBFormatInfo* f = RBFindFormat(format);
  if (!f) return false;
  rec.width = width;
  rec.height = height;
  rec.pixelBytes = f->pixelBytes;
  rec.rowBytes = width * f->pixelBytes + padding;
  rec.channels = f->channels;
  rec.horizontalResolution = rec.verticalResolution = 72;
  rec.redOffset = f->redOffset;
  rec.greenOffset = f->greenOffset;
  rec.blueOffset = f->blueOffset;
  rec.alphaOffset = f->alphaOffset;
  rec.keyOffset = f->keyOffset;
  rec.isValid = 1;
  rec.imageFormat = format;
  rec.formatHandler = f->handler;
  rec.hasAlpha = f->hasAlpha;
  rec.depth = f->depth;
  rec.colorSpace = f->colorSpace;
  std::memcpy(rec.componentOffsets, f->componentOffsets, 8);
  rec.isFloat = f->isFloat;
  rec.blitRowToRGB = f->blitRowToRGB;
  rec.blitRowToRGBA = f->blitRowToRGBA;
  return true;
}

// A bitmap of the format over a test-owned buffer.
struct TestBitmap {
  RawBitmapRecord rec{};
  std::vector<uint8_t> bytes;

  // `padding` extra bytes at the end of every row; the buffer is filled with
  // `fill` (so bytes a kernel must not write are recognisable).
  TestBitmap(RBInteger format, RBInteger width, RBInteger height, RBInteger padding = 0, uint8_t fill = 0) {
    if (!DescribeFormat(rec, format, width, height, padding)) return;
    bytes.assign(static_cast<size_t>(rec.rowBytes * height), fill);
    rec.pixels = bytes.data();
  }
  TestBitmap(const TestBitmap&) = delete;
  TestBitmap& operator=(const TestBitmap&) = delete;

  uint8_t* at(RBInteger x, RBInteger y) { return RBPixelAddress(&rec, x, y); }
  const RBFormatHandler& ops() const { return *rec.formatHandler; }
  void randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  // Random float channels in -0.25..1.25 (also outside the nominal range).
  void randomizeFloats(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.25f, 1.25f);
    for (RBInteger y = 0; y < rec.height; ++y)
      for (RBInteger x = 0; x < rec.width; ++x)
        for (int c = 0; c < 3; ++c) {
          float v = d(rng);
          std::memcpy(at(x, y) + 4 * c, &v, 4);
        }
  }
};

inline const RBFormatInfo& Format(RBInteger value) { return *RBFindFormat(value); }

inline std::vector<RBInteger> AllFormats() {
  int n = 0;
  const RBFormatInfo* t = RBFormatTable(&n);
  std::vector<RBInteger> v;
  for (int i = 0; i < n; ++i) v.push_back(t[i].format);
  return v;
}

inline const char* FormatName(RBInteger f) {
  const RBFormatInfo* i = RBFindFormat(f);
  return i ? i->name : "?";
}

inline uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline float GetF(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

#endif
