// SSSE3 rows for the common DrawBitmap cases: an 8-bit RGBA-family source
// blended over an 8-bit RGB-family destination, four pixels at a time. They
// give exactly the bytes of the rgba8 row blit: each colour channel
// trunc(((255 - a) d + s a) / 255) (a = 0 leaves it as it was, as the
// formula does), and for destinations with alpha the single-precision
// combine trunc((x + y - x y) x 255).
#include "composite_simd.h"

#include <cstring>

#include "cpu.h"
#include "rawbitmap_internal.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#include <tmmintrin.h>

#include "ssse3_util.h"
// Set only for GCC-style compilers on x86. Otherwise the stubs at the end of the file supply a
// null plan and zero pixels.
#define RB_HAVE_SSSE3_BLEND 1
#endif

namespace rbcomp {

#if defined(RB_HAVE_SSSE3_BLEND)

struct BlendPlan {
  // The loop chosen for this layout; groups counts blocks of four pixels, not pixels.
  void (*run)(const BlendPlan& p, uint8_t* d, const uint8_t* s, RBInteger groups);
  // The loops use aligned loads on these tables, which is why both this struct and
  // BlendPlanStorage need 16-byte alignment.
  alignas(16) uint8_t srcToCanon[16];   // source pixels to r, g, b, a per 4 bytes
  alignas(16) uint8_t dstToCanon[16];   // destination pixels to r, g, b, alpha (or 0)
  alignas(16) uint8_t canonToDst[16];   // back to the destination layout
  alignas(16) uint8_t keepMask[16];     // destination bytes kept (padding byte)
};

namespace {

// Accepts 8-bit integer RGB layouts of 3 or 4 bytes and lists the r, g, b and alpha offsets, with
// -1 for a missing alpha. Alpha is accepted only in 4-byte pixels.
bool Layout(const RawBitmapRecord& r, bool wantAlpha, int* pb, int off[4]) noexcept {
  if (r.colorSpace != kSpaceRGB || r.depth != 8 || r.isFloat) return false;
  if (r.pixelBytes != 3 && r.pixelBytes != 4) return false;
  const bool alpha = r.hasAlpha != 0;
  if (wantAlpha && !alpha) return false;
  if (alpha && (r.pixelBytes != 4 || r.alphaOffset >= 4)) return false;
  off[0] = r.componentOffsets[0];
  off[1] = r.componentOffsets[1];
  off[2] = r.componentOffsets[2];
  off[3] = alpha ? r.alphaOffset : -1;
  for (int i = 0; i < 3; ++i)
    if (off[i] >= r.pixelBytes) return false;
  int seen = 0;
  for (int i = 0; i < 4; ++i)
    if (off[i] >= 0) {
      // Two channels on one byte are refused: the table back to the destination can name only one
      // source per byte, and the search for the padding byte needs three distinct offsets.
      if (seen & (1 << off[i])) return false;
      seen |= 1 << off[i];
    }
  *pb = static_cast<int>(r.pixelBytes);
  return true;
}

using rbssse3::Load12;
using rbssse3::Store12;

// ((255 - a) d + s a) / 255 on 16-bit lanes; the sum stays below 65026 and
// (x x 32897) >> 23 is floor(x / 255) for every 16-bit x.
__attribute__((target("ssse3"))) inline __m128i Blend16(__m128i d, __m128i s, __m128i a) noexcept {
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a);
  const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(inv, d), _mm_mullo_epi16(s, a));
  // The high multiply must be unsigned, as sums go above 32767. For d = 100, s = 200 and a = 128
  // the sum is 38300; the high half of 38300 x 32897 is 19225, and 19225 >> 7 is 150.
  return _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(static_cast<short>(32897))), 7);
}

// DPB is the destination's bytes per pixel, while the source always has 4. DstAlpha adds the alpha
// combine, and Keep preserves the padding byte.
template <int DPB, bool DstAlpha, bool Keep>
__attribute__((target("ssse3"))) void BlendRows(const BlendPlan& p, uint8_t* d, const uint8_t* s,
                                                RBInteger groups) noexcept {
  const __m128i srcToCanon = _mm_load_si128(reinterpret_cast<const __m128i*>(p.srcToCanon));
  const __m128i dstToCanon = _mm_load_si128(reinterpret_cast<const __m128i*>(p.dstToCanon));
  const __m128i canonToDst = _mm_load_si128(reinterpret_cast<const __m128i*>(p.canonToDst));
  const __m128i keepMask = _mm_load_si128(reinterpret_cast<const __m128i*>(p.keepMask));
  const __m128i zero = _mm_setzero_si128();
  // Alpha of each pixel spread over its four 16-bit lanes.
  const __m128i spreadLo = _mm_setr_epi8(6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1);
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128 k255 = _mm_set1_ps(255.0f);
  for (RBInteger i = 0; i < groups; ++i, d += 4 * DPB, s += 16) {
    const __m128i sc = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), srcToCanon);
    // Four 3-byte pixels fill only 12 bytes; a full 16-byte load or store would reach past the
    // group, and at the end of a row past the row.
    const __m128i dv = DPB == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(d)) : Load12(d);
    const __m128i dc = _mm_shuffle_epi8(dv, dstToCanon);
    const __m128i sLo = _mm_unpacklo_epi8(sc, zero), sHi = _mm_unpackhi_epi8(sc, zero);
    const __m128i dLo = _mm_unpacklo_epi8(dc, zero), dHi = _mm_unpackhi_epi8(dc, zero);
    // After unpacking, each half holds two pixels with alpha in lanes 3 and 7, at bytes 6 and 14.
    // The shuffle copies it to all four lanes of its pixel, and the -1 entries clear the high
    // bytes.
    const __m128i aLo = _mm_shuffle_epi8(sLo, spreadLo), aHi = _mm_shuffle_epi8(sHi, spreadLo);
    // Each lane is at most 255, so the saturating pack alters nothing. The alpha lane is blended
    // too, but its result is either replaced below or dropped by canonToDst.
    __m128i r = _mm_packus_epi16(Blend16(dLo, sLo, aLo), Blend16(dHi, sHi, aHi));
    if constexpr (DstAlpha) {
      const __m128 x = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(sc, 24)), k255);
      const __m128 y = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(dc, 24)), k255);
      const __m128 t = _mm_sub_ps(_mm_add_ps(x, y), _mm_mul_ps(x, y));
      // The conversion truncates: two alphas of 128 give about 0.75195, times 255 is about 191.75,
      // stored as 191.
      const __m128i combined = _mm_cvttps_epi32(_mm_mul_ps(t, k255));
      r = _mm_or_si128(_mm_and_si128(r, colour), _mm_slli_epi32(combined, 24));
    }
    __m128i out = _mm_shuffle_epi8(r, canonToDst);
    // The shuffle left zero in the padding byte, so an OR is enough to put the old value back.
    if constexpr (Keep) out = _mm_or_si128(out, _mm_and_si128(dv, keepMask));
    if constexpr (DPB == 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
    else
      Store12(d, out);
  }
}

// The same for 4-byte destinations with AVX2: eight pixels per step, the
// four-pixel pattern repeated in both 128-bit halves.
__attribute__((target("avx2"))) inline __m256i Blend16x2(__m256i d, __m256i s, __m256i a) noexcept {
  const __m256i inv = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
  const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(inv, d), _mm256_mullo_epi16(s, a));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<short>(32897))), 7);
}

__attribute__((target("avx2"))) inline __m256i Mask2(const uint8_t* m) noexcept {
  // The 256-bit shuffle looks up bytes within each 128-bit half only, so both halves need the same
  // table.
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

template <bool DstAlpha, bool Keep>
__attribute__((target("avx2"))) void BlendRows4Avx2(const BlendPlan& p, uint8_t* d, const uint8_t* s,
                                                    RBInteger groups) noexcept {
  const __m256i srcToCanon = Mask2(p.srcToCanon), dstToCanon = Mask2(p.dstToCanon);
  const __m256i canonToDst = Mask2(p.canonToDst), keepMask = Mask2(p.keepMask);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i spread = _mm256_setr_epi8(6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1, 6, -1, 6, -1,
                                          6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1);
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  const __m256 k255 = _mm256_set1_ps(255.0f);
  RBInteger i = 0;
  // Each step takes two groups. Unpack, shuffle and pack all stay within their 128-bit half, so
  // the eight pixels keep their order.
  for (; i + 2 <= groups; i += 2, d += 32, s += 32) {
    const __m256i sc = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), srcToCanon);
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i dc = _mm256_shuffle_epi8(dv, dstToCanon);
    const __m256i sLo = _mm256_unpacklo_epi8(sc, zero), sHi = _mm256_unpackhi_epi8(sc, zero);
    const __m256i dLo = _mm256_unpacklo_epi8(dc, zero), dHi = _mm256_unpackhi_epi8(dc, zero);
    const __m256i aLo = _mm256_shuffle_epi8(sLo, spread), aHi = _mm256_shuffle_epi8(sHi, spread);
    __m256i r = _mm256_packus_epi16(Blend16x2(dLo, sLo, aLo), Blend16x2(dHi, sHi, aHi));
    if constexpr (DstAlpha) {
      const __m256 x = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sc, 24)), k255);
      const __m256 y = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(dc, 24)), k255);
      const __m256 t = _mm256_sub_ps(_mm256_add_ps(x, y), _mm256_mul_ps(x, y));
      const __m256i combined = _mm256_cvttps_epi32(_mm256_mul_ps(t, k255));
      r = _mm256_or_si256(_mm256_and_si256(r, colour), _mm256_slli_epi32(combined, 24));
    }
    __m256i out = _mm256_shuffle_epi8(r, canonToDst);
    if constexpr (Keep) out = _mm256_or_si256(out, _mm256_and_si256(dv, keepMask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
  }
  // An odd group count leaves one group for the four-pixel loop: of 5 groups, two steps take 4.
  // Both pointers already stand at the remainder.
  if (i < groups) BlendRows<4, DstAlpha, Keep>(p, d, s, groups - i);
}

bool CpuHasAvx2() noexcept { return rbk::AtLeast(rbk::Isa::kAVX2); }

bool CpuHasSsse3() noexcept { return rbk::AtLeast(rbk::Isa::kSSSE3); }

}  // namespace

// Checks both layouts, builds the shuffle tables and picks the loop. Null means that the caller
// must blend the whole row by other means.
const BlendPlan* MakeBlendPlan(const RawBitmapRecord& dst, const RawBitmapRecord& src,
                               BlendPlanStorage* storage) noexcept {
  static_assert(sizeof(BlendPlanStorage) >= sizeof(BlendPlan), "plan storage");
  static_assert(alignof(BlendPlanStorage) >= alignof(BlendPlan), "plan storage alignment");
  if (!CpuHasSsse3()) return nullptr;
  int spb = 0, dpb = 0, so[4], dof[4];
  // The source must have alpha and 4-byte pixels; for the destination alpha is optional.
  if (!Layout(src, true, &spb, so) || spb != 4 || !Layout(dst, false, &dpb, dof)) return nullptr;
  BlendPlan p{};
  const bool dstAlpha = dof[3] >= 0;
  // The padding byte of a 4-byte layout without alpha.
  int x = -1;
  // Three distinct offsets within four bytes leave exactly one free, which becomes x. For 3-byte
  // pixels and for destinations with alpha x stays -1 and nothing is kept.
  if (dpb == 4 && !dstAlpha)
    for (int b = 0; b < 4; ++b)
      if (b != dof[0] && b != dof[1] && b != dof[2]) x = b;
  // A table entry with its top bit set makes the shuffle write zero, so bytes without a channel
  // start out cleared.
  for (int k = 0; k < 16; ++k) p.dstToCanon[k] = p.canonToDst[k] = 0x80;
  for (int px = 0; px < 4; ++px) {
    for (int c = 0; c < 4; ++c) {
      // Source offsets 2, 1, 0, 3 give the table 2, 1, 0, 3, 6, 5, 4, 7 and so on. For a 3-byte
      // destination with offsets 0, 1, 2, the second pixel sets canonToDst[3] = 4, and entries 12
      // to 15 stay 0x80.
      p.srcToCanon[px * 4 + c] = static_cast<uint8_t>(px * 4 + so[c]);
      if (dof[c] >= 0) {
        p.dstToCanon[px * 4 + c] = static_cast<uint8_t>(px * dpb + dof[c]);
        p.canonToDst[px * dpb + dof[c]] = static_cast<uint8_t>(px * 4 + c);
      }
    }
    if (x >= 0) p.keepMask[static_cast<unsigned>(px * 4 + x) & 15u] = 0xFF;
  }
  // Only 4-byte destinations have an eight-pixel loop; 3-byte ones use the SSSE3 loop even where
  // AVX2 is present.
  if (dpb == 4 && CpuHasAvx2())
    p.run = dstAlpha ? BlendRows4Avx2<true, false> : x >= 0 ? BlendRows4Avx2<false, true> : BlendRows4Avx2<false, false>;
  else if (dpb == 4)
    p.run = dstAlpha ? BlendRows<4, true, false> : x >= 0 ? BlendRows<4, false, true> : BlendRows<4, false, false>;
  else
    p.run = BlendRows<3, false, false>;
  std::memcpy(static_cast<void*>(storage), &p, sizeof p);
  // The plan is a view of the caller's storage, so it is valid only as long as that storage lives
  // and is not overwritten.
  return reinterpret_cast<const BlendPlan*>(storage);
}

RBInteger BlendRowSimd(const BlendPlan* plan, uint8_t* dst, const uint8_t* src, RBInteger count) noexcept {
  // The remainder is left to the caller: a count of 10 gives 2 groups and returns 8, and a count
  // below 4 returns 0 without using the plan.
  const RBInteger groups = count / 4;
  if (groups > 0) plan->run(*plan, dst, src, groups);
  return groups * 4;
}

#else

const BlendPlan* MakeBlendPlan(const RawBitmapRecord&, const RawBitmapRecord&, BlendPlanStorage*) noexcept {
  return nullptr;
}
RBInteger BlendRowSimd(const BlendPlan*, uint8_t*, const uint8_t*, RBInteger) noexcept { return 0; }

#endif

}  // namespace rbcomp
