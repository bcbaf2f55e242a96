// Vector rows for the common DrawBitmap blends (see composite_simd.cpp);
// used where the processor has SSSE3 (AVX2 rows where it has that) and the
// source's row blit is the standard one of its format.
#ifndef CORE_COMPOSITE_SIMD_H
#define CORE_COMPOSITE_SIMD_H

#include <cstdint>

#include "records.h"

namespace rbcomp {

struct BlendPlan;
struct alignas(16) BlendPlanStorage {
  unsigned char bytes[240];
};

// A plan for blending rows of an 8-bit RGBA-family `src` over an 8-bit
// RGB-family `dst`, kept in `storage`; null where no vector row applies.
const BlendPlan* MakeBlendPlan(const RawBitmapRecord& dst, const RawBitmapRecord& src,
                               BlendPlanStorage* storage) noexcept;

// Blends the longest prefix of a row that the vector loop covers (a multiple
// of four pixels) and returns its length in pixels.
RBInteger BlendRowSimd(const BlendPlan* plan, uint8_t* dst, const uint8_t* src, RBInteger count) noexcept;

}  // namespace rbcomp

#endif
