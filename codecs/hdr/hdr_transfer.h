// Transfer between the linear light of RGBE files and the display-encoded
// samples of bitmaps: the sRGB curve with exponent 1.8 in both directions,
// and tables that give exactly the formula's results for every input an
// import or export can meet.
#ifndef HDR_TRANSFER_H
#define HDR_TRANSFER_H

#include <stdint.h>

#include "hdr_format.h"

namespace hdr {

// Linear -> display. Negative results (down to about -0.01215) occur just
// above 0.0031308; the integer conversions clamp them, the float one keeps them.
float LinearToDisplay(float x) noexcept;
// Display -> linear; clamps to 0 .. 1.
float DisplayToLinear(float v) noexcept;

// The formula forms of the import conversions (LinearToDisplay, scaled,
// rounded half away from zero, clamped) and of the export conversions.
uint8_t Display8(float linear) noexcept;
uint16_t Display16(float linear) noexcept;
float LinearFrom8(uint32_t sample) noexcept;
float LinearFrom16(uint32_t sample) noexcept;

// Tables, built on first use and kept for the life of the module.
// Import: indexed by (exponent byte << 8) | mantissa byte, the display value
// of RgbeToFloat of that pair. Export: indexed by the sample.
const uint8_t* DisplayTable8() noexcept;      // 65536 entries
const uint16_t* DisplayTable16() noexcept;    // 65536 entries
const float* DisplayTableFloat() noexcept;    // 65536 entries
const float* LinearTable8() noexcept;         // 256 entries
const float* LinearTable16() noexcept;        // 65536 entries

// Export of 8-bit pixels without floats: the linear table is non-decreasing,
// so the largest sample m of a pixel gives its largest linear value, and
// with it the exponent byte (RgbeExponentTable8()[m]) and the mantissa
// scale 2^(8 - e). RgbeMantissaRows8()[m] points at the 256 mantissa
// bytes of every sample c <= m at that scale: exactly what FloatToRgbe gives
// for the linear values. Pixels share a dozen such rows (one per exponent),
// so the rows stay in the fastest cache. Entries for c > m are unused (0
// where the mantissa would not fit a byte).
const uint8_t* RgbeExponentTable8() noexcept;          // 256 entries
const uint8_t* const* RgbeMantissaRows8() noexcept;    // 256 rows of 256

// Export of float display samples without powers. What FloatToRgbe makes of
// a linear value depends only on its top 16 bits (sign, exponent byte, seven
// mantissa bits): the mantissa byte at the pixel's exponent is those bits
// with the leading one, shifted right by the difference of the exponents.
// LinearTop(v) gives the top 16 bits of DisplayToLinear(v) (0 for NaN and
// negatives, which carry no light). Samples in 0 .. 1 (bits below
// kLinearTopEnd) are looked up by bits >> kLinearTopShift: DisplayToLinear
// never decreases, so a key's results are `low` up to the sample bits
// `step` and `high` from there on; `low` is kLinearTopNone for the few keys
// whose results take more than two values (the formula serves those).
struct LinearTopEntry {
  uint32_t step;
  uint16_t low, high;
};
enum : uint32_t {
  kLinearTopShift = 14,
  kLinearTopEnd = 0x3F800000u,  // 1.0f
  kLinearTopKeys = kLinearTopEnd >> kLinearTopShift,
};
constexpr uint16_t kLinearTopNone = 0xFFFF;
constexpr uint16_t kLinearTopOne = 0x3F80;  // the top bits of 1.0f
const LinearTopEntry* LinearTopTable() noexcept;  // kLinearTopKeys entries
// The largest top bits of values FloatToRgbe turns black (below 1e-32):
// pixels whose largest top bits are at most this (and not 0) take the formula.
uint16_t LinearTopBlack() noexcept;

inline uint16_t LinearTopOf(const LinearTopEntry* table, uint32_t bits) noexcept {
  if (bits < kLinearTopEnd) {
    const LinearTopEntry& e = table[bits >> kLinearTopShift];
    return bits < e.step ? e.low : e.high;
  }
  return bits <= 0x7F800000u ? kLinearTopOne : 0;  // 1 .. infinity, NaN and negatives
}

// The importer's Gamma after a header was read: 1 / GAMMA rounded to two
// decimals, 1.8 without a usable GAMMA= line.
float GammaFromHeader(const HeaderInfo* info) noexcept;

}  // namespace hdr

#endif
