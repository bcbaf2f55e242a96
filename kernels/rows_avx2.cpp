// AVX2 form of the row kernels: eight pixels a step, the four-pixel pattern
// of the SSSE3 form in each 128-bit lane. This file is compiled with -mavx2;
// it includes nothing with inline code that other files share.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rows.h"
#include "rows_plan.h"

#if !defined(__AVX2__)
#error "rows_avx2.cpp is compiled with -mavx2"
#endif

namespace rbk {
namespace avx2 {
namespace {

using V = __m256i;
using VF = __m256;
constexpr int kPixels = 8;

inline V VZero() noexcept { return _mm256_setzero_si256(); }
inline V VSet8(char v) noexcept { return _mm256_set1_epi8(v); }
inline V VSet16(short v) noexcept { return _mm256_set1_epi16(v); }
inline V VSet32(int v) noexcept { return _mm256_set1_epi32(v); }
inline V VMask(const uint8_t* m) noexcept {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}
inline V VMask16(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8, char a9, char a10,
                 char a11, char a12, char a13, char a14, char a15) noexcept {
  return _mm256_broadcastsi128_si256(
      _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15));
}
inline V VShuf(V a, V m) noexcept { return _mm256_shuffle_epi8(a, m); }
inline V VAnd(V a, V b) noexcept { return _mm256_and_si256(a, b); }
inline V VOr(V a, V b) noexcept { return _mm256_or_si256(a, b); }
// a where the mask's bytes are set (0xFF), else b.
inline V VSelect(V mask, V a, V b) noexcept { return _mm256_blendv_epi8(b, a, mask); }
inline V VAndNot(V a, V b) noexcept { return _mm256_andnot_si256(a, b); }
inline V VSub8(V a, V b) noexcept { return _mm256_sub_epi8(a, b); }
inline V VAdd16(V a, V b) noexcept { return _mm256_add_epi16(a, b); }
inline V VSub16(V a, V b) noexcept { return _mm256_sub_epi16(a, b); }
inline V VMullo16(V a, V b) noexcept { return _mm256_mullo_epi16(a, b); }
inline V VMulhiU16(V a, V b) noexcept { return _mm256_mulhi_epu16(a, b); }
inline V VAvgU16(V a, V b) noexcept { return _mm256_avg_epu16(a, b); }  // (a + b + 1) >> 1, 17 bits wide
// Unsigned bytes of a times signed bytes of b, adjacent pairs summed (saturating).
inline V VMaddUbs(V a, V b) noexcept { return _mm256_maddubs_epi16(a, b); }
inline V VAdd32(V a, V b) noexcept { return _mm256_add_epi32(a, b); }
inline V VSub32(V a, V b) noexcept { return _mm256_sub_epi32(a, b); }
inline V VSrli16(V a, int n) noexcept { return _mm256_srli_epi16(a, n); }
inline V VSrli32(V a, int n) noexcept { return _mm256_srli_epi32(a, n); }
inline V VSlli32(V a, int n) noexcept { return _mm256_slli_epi32(a, n); }
// Whether a & m is 0 in every byte.
inline bool VNoneOf(V a, V m) noexcept { return _mm256_testz_si256(a, m) != 0; }
// Whether a has every bit of m set.
inline bool VAllOf(V a, V m) noexcept { return _mm256_testc_si256(a, m) != 0; }
inline V VSlli16(V a, int n) noexcept { return _mm256_slli_epi16(a, n); }
inline V VXor(V a, V b) noexcept { return _mm256_xor_si256(a, b); }
inline V VCmpEq16(V a, V b) noexcept { return _mm256_cmpeq_epi16(a, b); }
inline V VCmpEq8(V a, V b) noexcept { return _mm256_cmpeq_epi8(a, b); }
inline V VAdd8(V a, V b) noexcept { return _mm256_add_epi8(a, b); }
inline V VUnpackLo8(V a, V b) noexcept { return _mm256_unpacklo_epi8(a, b); }
inline V VUnpackHi8(V a, V b) noexcept { return _mm256_unpackhi_epi8(a, b); }
inline V VUnpackLo16(V a, V b) noexcept { return _mm256_unpacklo_epi16(a, b); }
inline V VUnpackHi16(V a, V b) noexcept { return _mm256_unpackhi_epi16(a, b); }
inline V VPackus16(V a, V b) noexcept { return _mm256_packus_epi16(a, b); }
inline V VPacks32(V a, V b) noexcept { return _mm256_packs_epi32(a, b); }
inline V VCmpGt32(V a, V b) noexcept { return _mm256_cmpgt_epi32(a, b); }
inline V VCmpEq32(V a, V b) noexcept { return _mm256_cmpeq_epi32(a, b); }
inline bool VAny(V a) noexcept { return _mm256_movemask_epi8(a) != 0; }
inline V VBroadcastLane3(V a) noexcept { return _mm256_shuffle_epi32(a, 0xFF); }
inline VF VFSet(float v) noexcept { return _mm256_set1_ps(v); }
inline VF VCvtF(V a) noexcept { return _mm256_cvtepi32_ps(a); }
inline V VCvttI(VF a) noexcept { return _mm256_cvttps_epi32(a); }
inline VF VFAdd(VF a, VF b) noexcept { return _mm256_add_ps(a, b); }
inline VF VFSub(VF a, VF b) noexcept { return _mm256_sub_ps(a, b); }
inline VF VFMul(VF a, VF b) noexcept { return _mm256_mul_ps(a, b); }
inline VF VFDiv(VF a, VF b) noexcept { return _mm256_div_ps(a, b); }
inline VF VFCmpGe(VF a, VF b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline VF VFCmpLt(VF a, VF b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline V VFToMask(VF a) noexcept { return _mm256_castps_si256(a); }
// float(v) / K in single precision for int32 lanes 0..65535 and an odd K
// (257 for the 16-bit blend), as float(double(v) x (1 / K)) without a
// division: v / K is never a float or a midpoint between floats unless it
// is an integer, and the product lands far closer to it than its distance
// from any midpoint, so both round to the same float (the tests check every
// 16-bit value for K = 257).
template <int K>
inline VF VQuot(V v) noexcept {
  const __m256d k = _mm256_set1_pd(1.0 / K);
  const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), k));
  const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), k));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

#include "rows_simd_loads.inc"

inline V Join(__m128i lo, __m128i hi) noexcept { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// FloatToByte on eight lanes, as int32 (see FloatToByte4).
inline V FloatToByte8(VF v) noexcept {
  const VF t = _mm256_mul_ps(v, _mm256_set1_ps(255.0f));
  const VF c = _mm256_min_ps(_mm256_set1_ps(254.5f), t);
  return _mm256_cvttps_epi32(_mm256_add_ps(c, _mm256_set1_ps(0.49999997f)));
}
// Eight float pixels (24 floats) narrowed and packed: dwords 0, 4, 1, 5, 2,
// 6 hold the 24 bytes in order, dwords 3 and 7 are zero.
inline V PackFloat8(const uint8_t* s) noexcept {
  const V a = FloatToByte8(_mm256_loadu_ps(reinterpret_cast<const float*>(s)));
  const V b = FloatToByte8(_mm256_loadu_ps(reinterpret_cast<const float*>(s + 32)));
  const V c = FloatToByte8(_mm256_loadu_ps(reinterpret_cast<const float*>(s + 64)));
  return _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, _mm256_setzero_si256()));
}

template <int CB, int P8>
inline V LoadSrc(const uint8_t* s) noexcept {
  if constexpr (CB == 1 && P8 == 4) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  } else if constexpr (CB == 4) {
    // 24 floats: converted eight at a time, packed, then the dwords put in
    // pixel order (four pixels, 12 bytes, per lane).
    return _mm256_permutevar8x32_epi32(PackFloat8(s), _mm256_setr_epi32(0, 4, 1, 3, 5, 2, 6, 7));
  } else {
    return Join(Narrow4<CB, P8>(s), Narrow4<CB, P8>(s + 4 * CB * P8));
  }
}
// Destination rows of 3-byte pixels: eight pixels are 24 bytes, 12 per lane.
// Where the row goes on for at least 8 more bytes one 32-byte load serves.
template <int DPB>
inline V LoadDst(const uint8_t* d, bool roomy) noexcept {
  if constexpr (DPB == 4) {
    (void)roomy;
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  } else {
    if (roomy)
      return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)),
                                         _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
    return Join(Load12(d), Load12(d + 12));
  }
}
template <int DPB>
inline void StoreDst(uint8_t* d, V v) noexcept {
  if constexpr (DPB == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  } else {
    const V packed = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(packed, 1));
  }
}
inline V LoadPairs(const uint8_t* s) noexcept { return Join(Load16(s), Load16(s + 32)); }
// A step's source words half at a time (four 8-byte pixels, two per lane),
// and the packed bytes of two such halves put back in pixel order.
inline V LoadWords(const uint8_t* s) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)); }
inline V WordsInOrder(V v) noexcept { return _mm256_permute4x64_epi64(v, 0xD8); }
// Whole vectors, unaligned; and one vector of two 16-byte halves.
inline V VLoad(const uint8_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void VStore(uint8_t* p, V v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline V VPair(__m128i lo, __m128i hi) noexcept { return Join(lo, hi); }
// A step of 2-byte source pixels (16 bytes) in both halves, and the
// toCanon-style shuffle for it (the upper half's pixels 8 bytes on).
inline V LoadSrc2(const uint8_t* s) noexcept { return _mm256_broadcastsi128_si256(Load16(s)); }
inline V VMaskSrc2(const uint8_t* m) noexcept {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  return Join(lo, _mm_add_epi8(lo, _mm_set1_epi8(8)));  // 0x80 stays >= 0x80
}
inline V ReduceV(V v) noexcept {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(65281))), 8);
}
inline V VMaxU16(V a, V b) noexcept { return _mm256_max_epu16(a, b); }
inline V VMinU16(V a, V b) noexcept { return _mm256_min_epu16(a, b); }
// v, with the compiler kept from knowing its value.
inline V VOpaque(V v) noexcept {
  __asm__("" : "+x"(v));
  return v;
}

size_t FloatCopy(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept;

#include "rows_simd.inc"

// The float copy, eight pixels a step. 4-byte destinations take the
// pixels in destination order (the plan's direct lanes); 3-byte ones take
// the narrowed bytes shuffled once, or as they are where they already are
// the destination bytes, and store the 24 bytes at dwords `at` of the step.
// With plan.stream the stores bypass the cache: aligned 32-byte streaming
// stores, from the first pixel whose destination is 32-byte aligned (the
// steps before it run as usual, and the first streamed steps write some
// of their pixels again: the same bytes, as no destination byte read
// changes), four steps (three vectors) at a time for 3-byte pixels.
// Streamed rows come from memory rather than the cache: their source lines
// are asked for 8 KiB ahead (`lines` of them from there). On bitmaps in
// huge pages that measured about 12 % faster than 4 KiB (and 2 or 16 KiB)
// ahead, which was itself a few per cent faster than the hardware's own
// prefetch alone. A hint only: it never faults, whatever the address.
inline void Ahead(const uint8_t* s, int lines) noexcept {
  for (int k = 0; k < lines; ++k) _mm_prefetch(reinterpret_cast<const char*>(s) + 8192 + 64 * k, _MM_HINT_T0);
}

template <int DPB, bool NarrowIsDst>
size_t FloatLoop(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  const Masks m(p);
  const V toDst = VMask(p.narrowToDst);
  const V order = _mm256_setr_epi32(0, 4, 1, 3, 5, 2, 6, 7);
  const bool keep = p.keep != 0;
  // The 3-byte step's bytes: dwords at[0..5] of its vector.
  const int at[6] = {NarrowIsDst ? 0 : 0, NarrowIsDst ? 4 : 1, NarrowIsDst ? 1 : 2,
                     NarrowIsDst ? 5 : 4, NarrowIsDst ? 2 : 5, NarrowIsDst ? 6 : 6};
  auto step = [&](const uint8_t* sp, const uint8_t* dp) noexcept -> V {
    if constexpr (DPB == 4) {
      const V res = VOr(VShuf(_mm256_permutevar8x32_epi32(PackFloat8(sp), order), m.toCanon), m.constA);
      return keep ? VOr(VAndNot(m.keep, res), VAnd(LoadDst<4>(dp, true), m.keep)) : res;
    } else {
      (void)dp;
      if constexpr (NarrowIsDst) return PackFloat8(sp);
      else return VShuf(_mm256_permutevar8x32_epi32(PackFloat8(sp), order), toDst);
    }
  };
  const V compact = _mm256_setr_epi32(at[0], at[1], at[2], at[3], at[4], at[5], at[5], at[5]);
  auto put = [&](uint8_t* dp, V v) noexcept {
    if constexpr (DPB == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), v);
    } else {
      const V packed = _mm256_permutevar8x32_epi32(v, compact);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dp + 16), _mm256_extracti128_si256(packed, 1));
    }
  };
  size_t x = 0;
  if (p.stream) {
    // Pixels before the first aligned destination: (d + DPB k) % 32 == 0.
    const size_t mis = static_cast<size_t>(reinterpret_cast<uintptr_t>(d) & 31u);
    size_t k = SIZE_MAX;
    if constexpr (DPB == 4) {
      if (mis % 4 == 0) k = (32 - mis) % 32 / 4;
    } else {
      k = (32 - mis) % 32 * 11 % 32;  // 3 x 11 = 1 (mod 32)
    }
    constexpr size_t kGroup = DPB == 4 ? 8 : 32;
    if (k != SIZE_MAX && count >= k + kGroup) {
      for (; x < k; x += 8) put(d + x * DPB, step(s + x * 12, d + x * DPB));
      x = k;
      if constexpr (DPB == 4) {
        for (; x + 8 <= count; x += 8) {
          Ahead(s + x * 12, 2);
          _mm256_stream_si256(reinterpret_cast<__m256i*>(d + x * 4), step(s + x * 12, d + x * 4));
        }
      } else {
        const V p0 = _mm256_setr_epi32(at[0], at[1], at[2], at[3], at[4], at[5], 0, 0);
        const V p1a = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, at[0], at[1]);
        const V p1b = _mm256_setr_epi32(at[2], at[3], at[4], at[5], 0, 0, 0, 0);
        const V p2a = _mm256_setr_epi32(0, 0, 0, 0, at[0], at[1], at[2], at[3]);
        const V p2b = _mm256_setr_epi32(at[4], at[5], 0, 0, 0, 0, 0, 0);
        const V p3 = _mm256_setr_epi32(0, 0, at[0], at[1], at[2], at[3], at[4], at[5]);
        for (; x + 32 <= count; x += 32) {
          const uint8_t* sp = s + x * 12;
          Ahead(sp, 6);
          const V s0 = step(sp, nullptr), s1 = step(sp + 96, nullptr), s2 = step(sp + 192, nullptr),
                  s3 = step(sp + 288, nullptr);
          __m256i* o = reinterpret_cast<__m256i*>(d + x * 3);
          _mm256_stream_si256(o, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s0, p0),
                                                    _mm256_permutevar8x32_epi32(s1, p1a), 0xC0));
          _mm256_stream_si256(o + 1, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s1, p1b),
                                                        _mm256_permutevar8x32_epi32(s2, p2a), 0xF0));
          _mm256_stream_si256(o + 2, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s2, p2b),
                                                        _mm256_permutevar8x32_epi32(s3, p3), 0xFC));
        }
      }
      if (!(p.stream & kStreamUnfenced)) _mm_sfence();
    }
  }
  for (; x + 8 <= count; x += 8) put(d + x * DPB, step(s + x * 12, d + x * DPB));
  return x;
}

size_t FloatCopy(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  if (p.dstBytes == 4) return p.direct ? FloatLoop<4, false>(p, s, d, count) : 0;
  return p.narrowIsDst ? FloatLoop<3, true>(p, s, d, count) : FloatLoop<3, false>(p, s, d, count);
}

}  // namespace

size_t Run(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept {
  return Dispatch(plan, src, dst, count);
}

}  // namespace avx2
}  // namespace rbk
