// Per-pixel reference forms of the channel arithmetic used by the format
// handlers and row blits, written plainly in the precision each rule names.
// The row kernels in formats.cpp use faster equivalent forms (integer
// division where it gives the same integers); the tests compare the two over
// every input. Keep both in step when a rule changes.
#ifndef CORE_BLIT_REFERENCE_H
#define CORE_BLIT_REFERENCE_H

#include <cmath>
#include <cstdint>

namespace rbref {

// 16 -> 8 bits: trunc(v / 257), single precision.
inline uint8_t Reduce16(uint16_t v) {
  float q = static_cast<float>(v) / 257.0f;
  return static_cast<uint8_t>(static_cast<int>(q));
}

// Float channel onto a byte: v x 255 in single precision, nearest integer
// with halves away from zero, then clamped to 0..255; NaN gives 0.
inline uint8_t FloatToByte(float v) {
  float t = v * 255.0f;
  if (std::isnan(t)) return 0;
  if (t < 0.0f) return 0;  // rounds to zero or below
  if (t > 1000.0f) return 255;
  // Nearest, halves away from zero, in exact double arithmetic (some C
  // libraries' roundf is off for values just below one half).
  const double td = t;
  const double fl = std::floor(td);
  const double r = (td - fl >= 0.5) ? fl + 1.0 : fl;
  if (r > 255.0) return 255;
  return static_cast<uint8_t>(static_cast<int>(r));
}

// 8-bit blend of s over d with alpha a (a > 0), double precision.
inline uint8_t Blend8(uint8_t d, uint8_t s, uint8_t a) {
  double n = (255.0 - a) * d + static_cast<double>(s) * a;
  return static_cast<uint8_t>(static_cast<int>(n / 255.0));
}

// grayAlpha16: the reduced gray g8 over d with the reduced alpha a8.
inline uint8_t BlendGray16(uint8_t d, uint8_t g8, uint8_t a8) {
  double n = static_cast<double>(d) * (255 - a8) + static_cast<double>(g8) * a8;
  return static_cast<uint8_t>(static_cast<int>(n / 255.0));
}

// rgba16: ((s16 / 257) x a8 + d x (255 - a8)) / 255, the product and sum in
// single precision, the division in double.
inline uint8_t BlendRGB16(uint8_t d, uint16_t s16, uint8_t a8) {
  float q = static_cast<float>(s16) / 257.0f;
  float p = q * static_cast<float>(a8);
  float sum = p + static_cast<float>(d * (255 - a8));
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(sum) / 255.0));
}

// Alpha combine: trunc((x + y - x y) x 255), x = a8 / 255, y = da / 255, all
// in single precision.
inline uint8_t CombineAlpha(uint8_t a8, uint8_t da) {
  float x = static_cast<float>(a8) / 255.0f;
  float y = static_cast<float>(da) / 255.0f;
  float s = x + y;
  float p = x * y;
  float t = s - p;
  float u = t * 255.0f;
  return static_cast<uint8_t>(static_cast<int>(u));
}

}  // namespace rbref

#endif
