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
// Two 8-bit samples' linear values at once, for the vector export: entry
// a | b << 8 holds the top 16 bits of LinearTable8()[a] in its low half and
// those of LinearTable8()[b] in its high half. The mantissas FloatToRgbe
// makes (below 256 at the largest sample's scale) come from the top eight
// significant bits of each value, which those halves keep, and the largest
// value's exponent field too: the bytes are the same.
const uint32_t* LinearPairTable8() noexcept;  // 65536 entries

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
// LinearTopOf(v) gives the top 16 bits of DisplayToLinear(v) (0 for NaN and
// negatives, which carry no light). Samples in 0 .. 1 (bits below
// kLinearTopEnd) are looked up by bits >> kLinearTopShift: DisplayToLinear
// never decreases, so within a key the result steps up by one at most once.
// An entry holds the result at the key's first sample in its high half and,
// in its low half, the sample (the low bits) where the step comes, or
// kLinearTopNoStep. Where a key's results take more than two values (a few
// keys), the high half is kLinearTopNone and the formula serves them.
enum : uint32_t {
  kLinearTopShift = 14,
  kLinearTopEnd = 0x3F800000u,  // 1.0f
  kLinearTopKeys = kLinearTopEnd >> kLinearTopShift,
  kLinearTopNoStep = 1u << kLinearTopShift,
};
constexpr uint32_t kLinearTopNone = 0xFFFF;
constexpr uint32_t kLinearTopOne = 0x3F80;  // the top bits of 1.0f
const uint32_t* LinearTopTable() noexcept;  // kLinearTopKeys + 1 entries
// The largest top bits of values FloatToRgbe turns black (below 1e-32):
// pixels whose largest top bits are at most this (and not 0) take the formula.
uint32_t LinearTopBlack() noexcept;

// Samples from 1 on meet the last entry (1 for all of them); NaN and
// negatives give 0.
inline uint32_t LinearTopOf(const uint32_t* table, uint32_t bits) noexcept {
  const uint32_t b = bits < kLinearTopEnd ? bits : kLinearTopEnd;
  const uint32_t e = table[b >> kLinearTopShift];
  const uint32_t top = (e >> 16) + ((b & (kLinearTopNoStep - 1)) >= (e & 0xFFFFu) ? 1u : 0u);
  return bits <= 0x7F800000u ? top : 0u;
}

// The importer's Gamma after a header was read: 1 / GAMMA rounded to two
// decimals, 1.8 without a usable GAMMA= line.
float GammaFromHeader(const HeaderInfo* info) noexcept;

}  // namespace hdr

#endif
