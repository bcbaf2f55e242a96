// Records built by hand over a test-owned buffer, so the format handlers and
// row blits can be exercised without a host. The fields are those the
// format constructor stores for the format.
#ifndef TESTS_CORE_KERNEL_SUPPORT_H
#define TESTS_CORE_KERNEL_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "rawbitmap_internal.h"

// Couples a record with the buffer it points to, so it must outlive any address taken from at().
struct TestBitmap {
  RawBitmapRecord rec{};
  std::vector<uint8_t> bytes;

  TestBitmap(RBInteger format, RBInteger width, RBInteger height, RBInteger padding = 0) {
    const RBFormatInfo* f = RBFindFormat(format);
    // An unknown format leaves the record zeroed and its handler null, so ops() must not be called
    // on it.
    if (!f) return;
    rec.width = width;
    rec.height = height;
    rec.pixelBytes = f->pixelBytes;
    // Padding is in bytes and is added to each row: 13 RGB pixels with padding 3 give 42.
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
    bytes.assign(static_cast<size_t>(rec.rowBytes * height), 0);
    // Points into the vector; code that replaces or resizes bytes must set this again.
    rec.pixels = bytes.data();
  }
  // A copied record would still point to the pixels of the source.
  TestBitmap(const TestBitmap&) = delete;
  TestBitmap& operator=(const TestBitmap&) = delete;

  uint8_t* at(RBInteger x, RBInteger y) { return RBPixelAddress(&rec, x, y); }
  const RBFormatHandler& ops() const { return *rec.formatHandler; }
  void randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
};

// Dereferences without a check, so the value must be in the table.
inline const RBFormatInfo& Format(RBInteger value) { return *RBFindFormat(value); }

inline std::vector<RBInteger> AllFormats() {
  int n = 0;
  const RBFormatInfo* t = RBFormatTable(&n);
  std::vector<RBInteger> v;
  for (int i = 0; i < n; ++i) v.push_back(t[i].format);
  return v;
}

// memcpy is used because padded rows can put a 16-bit component at an odd address. The value is in
// native byte order.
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
