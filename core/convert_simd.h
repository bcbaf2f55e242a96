// Vector rows for the common conversions (see convert_simd.cpp); used by
// ConvertPixels where the processor has SSSE3 (AVX2 rows where it has that).
#ifndef CORE_CONVERT_SIMD_H
#define CORE_CONVERT_SIMD_H

#include <cstdint>

#include "records.h"

namespace rbconv {

struct SimdPlan;
struct alignas(16) SimdPlanStorage {
  unsigned char bytes[160];
};

// A plan for converting rows of `src` into `dst` (8- or 16-bit RGB family to
// 8-bit RGB family), kept in `storage`; null where no vector row applies.
const SimdPlan* MakeSimdPlan(const RawBitmapRecord& src, const RawBitmapRecord& dst,
                             SimdPlanStorage* storage) noexcept;

// Converts the longest prefix of a row that the vector loop covers (a
// multiple of four pixels) and returns its length in pixels.
RBInteger ConvertRowSimd(const SimdPlan* plan, const uint8_t* src, uint8_t* dst, RBInteger count) noexcept;

}  // namespace rbconv

#endif
