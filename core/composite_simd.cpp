// SSSE3 and AVX2 rows for the common DrawBitmap cases: an 8-bit RGBA-family
// source blended over an 8-bit RGB-family destination, four or eight pixels
// at a time. They give exactly the bytes of the rgba8 row blit: each colour
// channel trunc(((255 - a) d + s a) / 255) (a = 0 leaves it as it was, as
// the formula does), and for destinations with alpha the single-precision
// combine trunc((x + y - x y) x 255), x = a / 255, y = da / 255.
//
// The work is done in the destination's own 4-byte layout (a 3-byte one is
// widened to four with a spare fourth byte): the source is shuffled into it
// (not at all where the layouts agree), its alpha sits in the destination's
// alpha, padding or spare byte, so nothing goes back through a shuffle.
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

// Byte masks for both 128-bit lanes (the SSSE3 rows use the first lane). All
// are read unaligned: the plan lives in caller storage aligned to 16 only.
struct BlendPlan {
  void (*run)(const BlendPlan& p, uint8_t* d, const uint8_t* s, RBInteger groups);
  uint8_t srcToWork[32];    // source pixels into the working layout
  uint8_t dstToWork[32];    // 3-byte destination: 12 bytes to 16 (lane 1 loaded 8 bytes on)
  uint8_t workToDst[32];    // and back, 12 bytes at the start of each lane
  uint8_t alphaSpread[32];  // each pixel's alpha over its four bytes
  uint8_t alphaToA3[32];    // each pixel's alpha byte in the low three bytes of its 32-bit lane
  uint8_t lowToAlpha[32];   // a 32-bit lane's low byte to the alpha byte
  uint8_t alphaBytes[32];   // 0xFF at each pixel's fourth (alpha, padding or spare) byte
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

// What the fourth byte of a destination pixel is.
enum Fourth : int { kSpare = 0, kPadding = 1, kAlpha = 2 };

// ((255 - a) d + s a) / 255 for every byte, a the alpha spread over its
// pixel's bytes. The weighted sum is formed as (255 - a)(d - 128) +
// a (s - 128), which pmaddubsw takes without saturating (it lies in
// -32640..32385), plus 128 x 255; (x x 32897) >> 23 is floor(x / 255) for
// every 16-bit x.
__attribute__((target("ssse3"))) inline __m128i Blend(__m128i d, __m128i s, __m128i a) noexcept {
  const __m128i na = _mm_xor_si128(a, _mm_set1_epi8(-1));
  const __m128i bias = _mm_set1_epi8(-128);
  const __m128i db = _mm_xor_si128(d, bias), sb = _mm_xor_si128(s, bias);
  const __m128i k = _mm_set1_epi16(32640), m = _mm_set1_epi16(static_cast<short>(32897));
  const __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(na, a), _mm_unpacklo_epi8(db, sb)), k);
  const __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(na, a), _mm_unpackhi_epi8(db, sb)), k);
  return _mm_packus_epi16(_mm_srli_epi16(_mm_mulhi_epu16(lo, m), 7), _mm_srli_epi16(_mm_mulhi_epu16(hi, m), 7));
}

// x = a / 255 in single precision without a division. a / 255 is
// 0.aaa... in binary (a's eight bits repeated), so for a > 0 the float
// quotient is A x 2^-24, A = a x 0x010101 (exact as a float), rounded up by
// one unit in the last place: the bits of float(A) less 24 in the exponent,
// plus 1. For a = 0 that gives a negative number, and the max with 0 makes
// it 0. The tests check every a through the combine of every alpha pair.
constexpr int kX255Bits = (24 << 23) - 1;

__attribute__((target("ssse3"))) inline __m128 Over255(__m128i a3) noexcept {
  const __m128i bits = _mm_sub_epi32(_mm_castps_si128(_mm_cvtepi32_ps(a3)), _mm_set1_epi32(kX255Bits));
  return _mm_max_ps(_mm_castsi128_ps(bits), _mm_setzero_ps());
}

// The alpha combine of 32-bit lanes holding a x 0x010101 and da x 0x010101;
// after the quotients the same operations in the same order as the scalar
// form (nothing is contracted: neither these targets nor the build have FMA).
__attribute__((target("ssse3"))) inline __m128i Combine(__m128i a3, __m128i da3) noexcept {
  const __m128 x = Over255(a3), y = Over255(da3);
  const __m128 t = _mm_sub_ps(_mm_add_ps(x, y), _mm_mul_ps(x, y));
  return _mm_cvttps_epi32(_mm_mul_ps(t, _mm_set1_ps(255.0f)));
}

__attribute__((target("ssse3"))) inline __m128i Mask(const uint8_t* m) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
}

__attribute__((target("ssse3"))) inline __m128i Select(__m128i mask, __m128i yes, __m128i no) noexcept {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int DPB, int Kind, bool Same>
__attribute__((target("ssse3"))) void BlendRows(const BlendPlan& p, uint8_t* d, const uint8_t* s,
                                                RBInteger groups) noexcept {
  const __m128i srcToWork = Mask(p.srcToWork), dstToWork = Mask(p.dstToWork), workToDst = Mask(p.workToDst);
  const __m128i alphaSpread = Mask(p.alphaSpread), alphaToA3 = Mask(p.alphaToA3), lowToAlpha = Mask(p.lowToAlpha);
  const __m128i alphaBytes = Mask(p.alphaBytes);
  const __m128i zero = _mm_setzero_si128();
  for (RBInteger i = 0; i < groups; ++i, d += 4 * DPB, s += 16) {
    __m128i sw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if constexpr (!Same) sw = _mm_shuffle_epi8(sw, srcToWork);
    const __m128i sa = _mm_and_si128(sw, alphaBytes);
    // Four alphas of 0 leave the pixels as they are (the combine gives da).
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(sa, zero)) == 0xFFFF) continue;
    const __m128i dv = DPB == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(d)) : Load12(d);
    const __m128i dw = DPB == 4 ? dv : _mm_shuffle_epi8(dv, dstToWork);
    // Four alphas of 255: the source colours.
    __m128i r = _mm_movemask_epi8(_mm_cmpeq_epi8(sa, alphaBytes)) == 0xFFFF
                    ? sw
                    : Blend(dw, sw, _mm_shuffle_epi8(sw, alphaSpread));
    if constexpr (Kind == kAlpha) {
      const __m128i c = Combine(_mm_shuffle_epi8(sw, alphaToA3), _mm_shuffle_epi8(dw, alphaToA3));
      r = Select(alphaBytes, _mm_shuffle_epi8(c, lowToAlpha), r);
    }
    if constexpr (Kind == kPadding) r = Select(alphaBytes, dw, r);
    if constexpr (DPB == 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), r);
    else
      Store12(d, _mm_shuffle_epi8(r, workToDst));
  }
}

// The same with AVX2, eight pixels per step.
__attribute__((target("avx2"))) inline __m256i Blend2(__m256i d, __m256i s, __m256i a) noexcept {
  const __m256i na = _mm256_xor_si256(a, _mm256_set1_epi8(-1));
  const __m256i bias = _mm256_set1_epi8(-128);
  const __m256i db = _mm256_xor_si256(d, bias), sb = _mm256_xor_si256(s, bias);
  const __m256i k = _mm256_set1_epi16(32640), m = _mm256_set1_epi16(static_cast<short>(32897));
  const __m256i lo =
      _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(na, a), _mm256_unpacklo_epi8(db, sb)), k);
  const __m256i hi =
      _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(na, a), _mm256_unpackhi_epi8(db, sb)), k);
  return _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(lo, m), 7),
                             _mm256_srli_epi16(_mm256_mulhi_epu16(hi, m), 7));
}

__attribute__((target("avx2"))) inline __m256 Over255x2(__m256i a3) noexcept {
  const __m256i bits = _mm256_sub_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(a3)), _mm256_set1_epi32(kX255Bits));
  return _mm256_max_ps(_mm256_castsi256_ps(bits), _mm256_setzero_ps());
}

__attribute__((target("avx2"))) inline __m256i Combine2(__m256i a3, __m256i da3) noexcept {
  const __m256 x = Over255x2(a3), y = Over255x2(da3);
  const __m256 t = _mm256_sub_ps(_mm256_add_ps(x, y), _mm256_mul_ps(x, y));
  return _mm256_cvttps_epi32(_mm256_mul_ps(t, _mm256_set1_ps(255.0f)));
}

__attribute__((target("avx2"))) inline __m256i Mask2(const uint8_t* m) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
}

template <int DPB, int Kind, bool Same>
__attribute__((target("avx2"))) void BlendRowsAvx2(const BlendPlan& p, uint8_t* d, const uint8_t* s,
                                                   RBInteger groups) noexcept {
  const __m256i srcToWork = Mask2(p.srcToWork), dstToWork = Mask2(p.dstToWork), workToDst = Mask2(p.workToDst);
  const __m256i alphaSpread = Mask2(p.alphaSpread), alphaToA3 = Mask2(p.alphaToA3);
  const __m256i lowToAlpha = Mask2(p.lowToAlpha), alphaBytes = Mask2(p.alphaBytes);
  // Two lanes of three 4-byte words each (3-byte destinations) made one run of six.
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  RBInteger i = 0;
  for (; i + 2 <= groups; i += 2, d += 8 * DPB, s += 32) {
    __m256i sw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    if constexpr (!Same) sw = _mm256_shuffle_epi8(sw, srcToWork);
    // Eight alphas of 0 leave the pixels as they are (the combine gives da).
    if (_mm256_testz_si256(sw, alphaBytes)) continue;
    __m256i dw;
    if constexpr (DPB == 4) {
      dw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    } else {
      // Bytes 0..15 and 8..23: the 24 bytes of the eight pixels, no more.
      const __m256i dv = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8)), 1);
      dw = _mm256_shuffle_epi8(dv, dstToWork);
    }
    // Eight alphas of 255: the source colours.
    __m256i r = _mm256_testc_si256(sw, alphaBytes) ? sw : Blend2(dw, sw, _mm256_shuffle_epi8(sw, alphaSpread));
    if constexpr (Kind == kAlpha) {
      const __m256i c = Combine2(_mm256_shuffle_epi8(sw, alphaToA3), _mm256_shuffle_epi8(dw, alphaToA3));
      r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(c, lowToAlpha), alphaBytes);
    }
    if constexpr (Kind == kPadding) r = _mm256_blendv_epi8(r, dw, alphaBytes);
    if constexpr (DPB == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), r);
    } else {
      const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(r, workToDst), join);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(out, 1));
    }
  }
  if (i < groups) BlendRows<DPB, Kind, Same>(p, d, s, groups - i);
}

using RunFn = void (*)(const BlendPlan& p, uint8_t* d, const uint8_t* s, RBInteger groups);

template <int DPB, int Kind>
RunFn PickRun(bool avx2, bool same) noexcept {
  if (avx2) return same ? BlendRowsAvx2<DPB, Kind, true> : BlendRowsAvx2<DPB, Kind, false>;
  return same ? BlendRows<DPB, Kind, true> : BlendRows<DPB, Kind, false>;
}

}  // namespace

const BlendPlan* MakeBlendPlan(const RawBitmapRecord& dst, const RawBitmapRecord& src,
                               BlendPlanStorage* storage) noexcept {
  static_assert(sizeof(BlendPlanStorage) >= sizeof(BlendPlan), "plan storage");
  static_assert(alignof(BlendPlanStorage) >= alignof(BlendPlan), "plan storage alignment");
  if (!rbk::AtLeast(rbk::Isa::kSSSE3)) return nullptr;
  int spb = 0, dpb = 0, so[4], dof[4];
  if (!Layout(src, true, &spb, so) || spb != 4 || !Layout(dst, false, &dpb, dof)) return nullptr;
  BlendPlan p{};
  // The fourth byte of the working layout: the destination's alpha or
  // padding byte, or the spare byte after a 3-byte pixel.
  int fourth = 3;
  if (dpb == 4) fourth = 6 - dof[0] - dof[1] - dof[2];
  const int kind = dpb == 3 ? kSpare : dof[3] >= 0 ? kAlpha : kPadding;
  const int work[4] = {dof[0], dof[1], dof[2], fourth};
  bool same = true;
  std::memset(p.dstToWork, 0x80, sizeof p.dstToWork);
  std::memset(p.workToDst, 0x80, sizeof p.workToDst);
  std::memset(p.alphaToA3, 0x80, sizeof p.alphaToA3);
  std::memset(p.lowToAlpha, 0x80, sizeof p.lowToAlpha);
  for (int lane = 0; lane < 2; ++lane) {
    uint8_t* const l[] = {p.srcToWork + 16 * lane, p.dstToWork + 16 * lane, p.workToDst + 16 * lane,
                          p.alphaSpread + 16 * lane, p.alphaToA3 + 16 * lane, p.lowToAlpha + 16 * lane,
                          p.alphaBytes + 16 * lane};
    for (int px = 0; px < 4; ++px) {
      for (int c = 0; c < 4; ++c) {
        l[0][px * 4 + work[c]] = static_cast<uint8_t>(px * 4 + so[c]);
        same = same && work[c] == so[c];
      }
      for (int c = 0; c < 3; ++c) {
        // The second lane of a 3-byte row is loaded from byte 8, four bytes
        // before its first pixel.
        l[1][px * 4 + c] = static_cast<uint8_t>(px * 3 + c + 4 * lane);
        l[2][px * 3 + c] = static_cast<uint8_t>(px * 4 + c);
      }
      for (int b = 0; b < 3; ++b) l[4][px * 4 + b] = static_cast<uint8_t>(px * 4 + fourth);
      l[5][px * 4 + fourth] = static_cast<uint8_t>(px * 4);
      l[6][px * 4 + fourth] = 0xFF;
      for (int b = 0; b < 4; ++b) l[3][px * 4 + b] = static_cast<uint8_t>(px * 4 + fourth);
    }
  }
  const bool avx2 = rbk::AtLeast(rbk::Isa::kAVX2);
  if (dpb == 3)
    p.run = PickRun<3, kSpare>(avx2, same);
  else
    p.run = kind == kAlpha ? PickRun<4, kAlpha>(avx2, same) : PickRun<4, kPadding>(avx2, same);
  std::memcpy(static_cast<void*>(storage), &p, sizeof p);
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
