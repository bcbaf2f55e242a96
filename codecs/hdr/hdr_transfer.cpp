// Transfer functions and their tables.
#include "hdr_transfer.h"

#include <math.h>
#include <string.h>

namespace hdr {

namespace {

// Exponent 1/1.8 and 1.8 as single-precision values, widened.
const double kToDisplayExponent = static_cast<double>(1.0f / 1.8f);
const double kToLinearExponent = static_cast<double>(1.8f);

const float kScale8 = 1.0f / 255.0f;
const float kScale16 = 1.0f / 65535.0f;

uint8_t gDisplay8[65536];
uint16_t gDisplay16[65536];
float gDisplayFloat[65536];
float gLinear8[256];
uint32_t gLinearPair8[65536];
float gLinear16[65536];
uint8_t gExponent8[256];
uint8_t gMantissaByExponent[256][256];  // by exponent byte, filled for the ones used
const uint8_t* gMantissaRows8[256];
uint32_t gLinearTop[kLinearTopKeys + 1];
uint32_t gLinearTopBlack;

// Linear value of mantissa m at exponent byte e, as RgbeToFloat gives it.
float rgbeValue(uint32_t index) noexcept {
  uint8_t px[4] = {static_cast<uint8_t>(index & 255), 0, 0, static_cast<uint8_t>(index >> 8)};
  float r, g, b;
  RgbeToFloat(px, &r, &g, &b);
  return r;
}

}  // namespace

// Single-precision arithmetic throughout; only the powers are taken in
// double and stored back as floats. Each step is rounded to a float on its
// own (the volatile stores keep a compiler from fusing a multiply and an
// add, which would round once).
float LinearToDisplay(float x) noexcept {
  if (x <= 0.0f) return 0.0f;
  if (x >= 1.0f) return 1.0f;
  if (x < 0.0031308f) return 12.92f * x;
  const float p = static_cast<float>(pow(static_cast<double>(x), kToDisplayExponent));
  volatile float scaled = 1.055f * p;
  return scaled - 0.055f;
}

float DisplayToLinear(float v) noexcept {
  if (v <= 0.0f) return 0.0f;
  if (v >= 1.0f) return 1.0f;
  if (v < 0.04045f) return v / 12.92f;
  volatile float shifted = v + 0.055f;
  const float base = shifted / 1.055f;
  return static_cast<float>(pow(static_cast<double>(base), kToLinearExponent));
}

uint8_t Display8(float linear) noexcept {
  float v = roundf(LinearToDisplay(linear) * 255.0f);
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

uint16_t Display16(float linear) noexcept {
  float v = roundf(LinearToDisplay(linear) * 65535.0f);
  if (!(v > 0.0f)) return 0;
  return v >= 65535.0f ? 65535 : static_cast<uint16_t>(v);
}

float LinearFrom8(uint32_t sample) noexcept { return DisplayToLinear(static_cast<float>(sample) * kScale8); }

float LinearFrom16(uint32_t sample) noexcept { return DisplayToLinear(static_cast<float>(sample) * kScale16); }

// Each table is built once, on first use, whichever thread asks first
// (initialisation of a local static is thread-safe).
const uint8_t* DisplayTable8() noexcept {
  static const bool built = [] {
    for (uint32_t i = 0; i < 65536; ++i) gDisplay8[i] = Display8(rgbeValue(i));
    return true;
  }();
  (void)built;
  return gDisplay8;
}

const uint16_t* DisplayTable16() noexcept {
  static const bool built = [] {
    for (uint32_t i = 0; i < 65536; ++i) gDisplay16[i] = Display16(rgbeValue(i));
    return true;
  }();
  (void)built;
  return gDisplay16;
}

const float* DisplayTableFloat() noexcept {
  static const bool built = [] {
    for (uint32_t i = 0; i < 65536; ++i) gDisplayFloat[i] = LinearToDisplay(rgbeValue(i));
    return true;
  }();
  (void)built;
  return gDisplayFloat;
}

const float* LinearTable8() noexcept {
  static const bool built = [] {
    for (uint32_t i = 0; i < 256; ++i) gLinear8[i] = LinearFrom8(i);
    return true;
  }();
  (void)built;
  return gLinear8;
}

const uint32_t* LinearPairTable8() noexcept {
  static const bool built = [] {
    const float* lin = LinearTable8();
    uint32_t top[256];
    for (uint32_t i = 0; i < 256; ++i) {
      memcpy(&top[i], &lin[i], sizeof top[i]);
      top[i] >>= 16;
    }
    for (uint32_t i = 0; i < 65536; ++i) gLinearPair8[i] = top[i & 0xFF] | top[i >> 8] << 16;
    return true;
  }();
  (void)built;
  return gLinearPair8;
}

const float* LinearTable16() noexcept {
  static const bool built = [] {
    for (uint32_t i = 0; i < 65536; ++i) gLinear16[i] = LinearFrom16(i);
    return true;
  }();
  (void)built;
  return gLinear16;
}

static void buildRgbe8() noexcept {
  const float* lin = LinearTable8();
  for (uint32_t m = 0; m < 256; ++m) {
    uint8_t px[4];
    FloatToRgbe(lin[m], 0.0f, 0.0f, px);
    gExponent8[m] = px[3];
    uint8_t* row = gMantissaByExponent[px[3]];
    gMantissaRows8[m] = row;
    // The row of this exponent: mantissas at the scale 2^(8 - e); samples
    // too bright for it are never paired with it.
    for (uint32_t c = 0; c <= m; ++c) {
      FloatToRgbe(lin[m], lin[c], 0.0f, px);
      row[c] = px[1];
    }
  }
}

// Built once, on first use from any thread.
static void ensureRgbe8() noexcept {
  static const bool built = (buildRgbe8(), true);
  (void)built;
}

const uint8_t* RgbeExponentTable8() noexcept {
  ensureRgbe8();
  return gExponent8;
}

const uint8_t* const* RgbeMantissaRows8() noexcept {
  ensureRgbe8();
  return gMantissaRows8;
}

namespace {

inline uint32_t floatBits(float f) noexcept {
  uint32_t b;
  memcpy(&b, &f, sizeof(b));
  return b;
}

inline float bitsFloat(uint32_t b) noexcept {
  float f;
  memcpy(&f, &b, sizeof(f));
  return f;
}

inline uint32_t formulaTop(uint32_t bits) noexcept {
  const float v = DisplayToLinear(bitsFloat(bits));
  return v > 0.0f ? floatBits(v) >> 16 : 0;
}

void buildLinearTop() noexcept {
  for (uint32_t k = 0; k < kLinearTopKeys; ++k) {
    const uint32_t lo = k << kLinearTopShift, hi = lo + (kLinearTopNoStep - 1);
    const uint32_t low = formulaTop(lo), high = formulaTop(hi);
    uint32_t step = kLinearTopNoStep;
    if (low != high) {
      // The first sample bits whose result is above `low`.
      uint32_t a = lo, b = hi;  // formulaTop(a) == low, formulaTop(b) > low
      while (b - a > 1) {
        const uint32_t mid = a + (b - a) / 2;
        if (formulaTop(mid) == low) {
          a = mid;
        } else {
          b = mid;
        }
      }
      step = b - lo;
      if (high != low + 1 || formulaTop(b) != high) {
        gLinearTop[k] = kLinearTopNone << 16 | kLinearTopNoStep;
        continue;
      }
    }
    gLinearTop[k] = low << 16 | step;
  }
  gLinearTop[kLinearTopKeys] = kLinearTopOne << 16 | kLinearTopNoStep;
  // 1e-32 as FloatToRgbe compares it: in double.
  float black = static_cast<float>(1e-32);
  if (static_cast<double>(black) >= 1e-32) black = nextafterf(black, 0.0f);
  gLinearTopBlack = floatBits(black) >> 16;
}

void ensureLinearTop() noexcept {
  static const bool built = (buildLinearTop(), true);
  (void)built;
}

}  // namespace

const uint32_t* LinearTopTable() noexcept {
  ensureLinearTop();
  return gLinearTop;
}

uint32_t LinearTopBlack() noexcept {
  ensureLinearTop();
  return gLinearTopBlack;
}

float GammaFromHeader(const HeaderInfo* info) noexcept {
  if (!(info->valid & kValidGamma)) return 1.8f;
  float g = info->gamma;
  // Zero, negative or non-finite gammas mean nothing; treat them as absent.
  if (!(g > 0.0f) || !isfinite(g)) return 1.8f;
  float t = 1.0f / g;
  float u = t * 100.0f;
  float result = roundf(u) / 100.0f;
  return isfinite(result) ? result : 1.8f;
}

}  // namespace hdr
