// SSSE3 form of the row kernels: four pixels a step. This file is compiled
// with -mssse3; it includes nothing with inline code that other files share.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rows.h"
#include "rows_plan.h"

#if !defined(__SSSE3__)
#error "rows_ssse3.cpp is compiled with -mssse3"
#endif

namespace rbk {
namespace ssse3 {
namespace {

using V = __m128i;
using VF = __m128;
constexpr int kPixels = 4;

inline V VZero() noexcept { return _mm_setzero_si128(); }
inline V VSet8(char v) noexcept { return _mm_set1_epi8(v); }
inline V VSet16(short v) noexcept { return _mm_set1_epi16(v); }
inline V VSet32(int v) noexcept { return _mm_set1_epi32(v); }
inline V VMask(const uint8_t* m) noexcept { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }
inline V VMask16(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8, char a9, char a10,
                 char a11, char a12, char a13, char a14, char a15) noexcept {
  return _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}
inline V VShuf(V a, V m) noexcept { return _mm_shuffle_epi8(a, m); }
inline V VAnd(V a, V b) noexcept { return _mm_and_si128(a, b); }
inline V VOr(V a, V b) noexcept { return _mm_or_si128(a, b); }
// a where the mask's bytes are set (0xFF), else b.
inline V VSelect(V mask, V a, V b) noexcept { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
inline V VAndNot(V a, V b) noexcept { return _mm_andnot_si128(a, b); }
inline V VSub8(V a, V b) noexcept { return _mm_sub_epi8(a, b); }
inline V VAdd16(V a, V b) noexcept { return _mm_add_epi16(a, b); }
inline V VSub16(V a, V b) noexcept { return _mm_sub_epi16(a, b); }
inline V VMullo16(V a, V b) noexcept { return _mm_mullo_epi16(a, b); }
inline V VMulhiU16(V a, V b) noexcept { return _mm_mulhi_epu16(a, b); }
inline V VAvgU16(V a, V b) noexcept { return _mm_avg_epu16(a, b); }  // (a + b + 1) >> 1, 17 bits wide
// Unsigned bytes of a times signed bytes of b, adjacent pairs summed (saturating).
inline V VMaddUbs(V a, V b) noexcept { return _mm_maddubs_epi16(a, b); }
inline V VAdd32(V a, V b) noexcept { return _mm_add_epi32(a, b); }
inline V VSub32(V a, V b) noexcept { return _mm_sub_epi32(a, b); }
inline V VSrli16(V a, int n) noexcept { return _mm_srli_epi16(a, n); }
inline V VSrli32(V a, int n) noexcept { return _mm_srli_epi32(a, n); }
inline V VSlli32(V a, int n) noexcept { return _mm_slli_epi32(a, n); }
// Whether a & m is 0 in every byte.
inline bool VNoneOf(V a, V m) noexcept {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, m), _mm_setzero_si128())) == 0xFFFF;
}
// Whether a has every bit of m set.
inline bool VAllOf(V a, V m) noexcept {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, m), m)) == 0xFFFF;
}
inline V VSlli16(V a, int n) noexcept { return _mm_slli_epi16(a, n); }
inline V VXor(V a, V b) noexcept { return _mm_xor_si128(a, b); }
inline V VCmpEq16(V a, V b) noexcept { return _mm_cmpeq_epi16(a, b); }
inline V VCmpEq8(V a, V b) noexcept { return _mm_cmpeq_epi8(a, b); }
inline V VAdd8(V a, V b) noexcept { return _mm_add_epi8(a, b); }
inline V VUnpackLo8(V a, V b) noexcept { return _mm_unpacklo_epi8(a, b); }
inline V VUnpackHi8(V a, V b) noexcept { return _mm_unpackhi_epi8(a, b); }
inline V VUnpackLo16(V a, V b) noexcept { return _mm_unpacklo_epi16(a, b); }
inline V VUnpackHi16(V a, V b) noexcept { return _mm_unpackhi_epi16(a, b); }
inline V VPackus16(V a, V b) noexcept { return _mm_packus_epi16(a, b); }
inline V VPacks32(V a, V b) noexcept { return _mm_packs_epi32(a, b); }
inline V VCmpGt32(V a, V b) noexcept { return _mm_cmpgt_epi32(a, b); }
inline V VCmpEq32(V a, V b) noexcept { return _mm_cmpeq_epi32(a, b); }
inline bool VAny(V a) noexcept { return _mm_movemask_epi8(a) != 0; }
inline V VBroadcastLane3(V a) noexcept { return _mm_shuffle_epi32(a, 0xFF); }
inline VF VFSet(float v) noexcept { return _mm_set1_ps(v); }
inline VF VCvtF(V a) noexcept { return _mm_cvtepi32_ps(a); }
inline V VCvttI(VF a) noexcept { return _mm_cvttps_epi32(a); }
inline VF VFAdd(VF a, VF b) noexcept { return _mm_add_ps(a, b); }
inline VF VFSub(VF a, VF b) noexcept { return _mm_sub_ps(a, b); }
inline VF VFMul(VF a, VF b) noexcept { return _mm_mul_ps(a, b); }
inline VF VFDiv(VF a, VF b) noexcept { return _mm_div_ps(a, b); }
inline VF VFCmpGe(VF a, VF b) noexcept { return _mm_cmpge_ps(a, b); }
inline VF VFCmpLt(VF a, VF b) noexcept { return _mm_cmplt_ps(a, b); }
inline V VFToMask(VF a) noexcept { return _mm_castps_si128(a); }
// float(v) / K in single precision for int32 lanes 0..65535 and an odd K
// (257 for the 16-bit blend), as float(double(v) x (1 / K)) without a
// division: v / K is never a float or a midpoint between floats unless it
// is an integer, and the product lands far closer to it than its distance
// from any midpoint, so both round to the same float (the tests check every
// 16-bit value for K = 257).
template <int K>
inline VF VQuot(V v) noexcept {
  const __m128d k = _mm_set1_pd(1.0 / K);
  const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(v), k));
  const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(v, 8)), k));
  return _mm_movelh_ps(lo, hi);
}

#include "rows_simd_loads.inc"

template <int CB, int P8>
inline V LoadSrc(const uint8_t* s) noexcept {
  return Narrow4<CB, P8>(s);
}
// Destination rows of 3-byte pixels: four pixels are 12 bytes; where the row
// goes on for at least 4 more bytes one 16-byte load serves.
template <int DPB>
inline V LoadDst(const uint8_t* d, bool roomy) noexcept {
  if constexpr (DPB == 4) {
    (void)roomy;
    return Load16(d);
  } else {
    return roomy ? Load16(d) : Load12(d);
  }
}
template <int DPB>
inline void StoreDst(uint8_t* d, V v) noexcept {
  if constexpr (DPB == 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
  else Store12(d, v);
}
inline V LoadPairs(const uint8_t* s) noexcept { return Load16(s); }
// A step's source words half at a time (two 8-byte pixels), and the packed
// bytes of two such halves, already in pixel order.
inline V LoadWords(const uint8_t* s) noexcept { return Load16(s); }
inline V WordsInOrder(V v) noexcept { return v; }
// Whole vectors, unaligned; and one vector of 16-byte halves (here one).
inline V VLoad(const uint8_t* p) noexcept { return Load16(p); }
inline void VStore(uint8_t* p, V v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline V VPair(__m128i lo, __m128i) noexcept { return lo; }
// A step of 2-byte source pixels (8 bytes), and the toCanon-style shuffle
// for it.
inline V LoadSrc2(const uint8_t* s) noexcept { return Load8(s); }
inline V VMaskSrc2(const uint8_t* m) noexcept { return VMask(m); }
inline V ReduceV(V v) noexcept { return Reduce(v); }
// Unsigned 16-bit max and min (SSE4.1 has them as one instruction).
inline V VMaxU16(V a, V b) noexcept { return _mm_add_epi16(_mm_subs_epu16(a, b), b); }
inline V VMinU16(V a, V b) noexcept { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
// v, with the compiler kept from knowing its value.
inline V VOpaque(V v) noexcept {
  __asm__("" : "+x"(v));
  return v;
}

// The float copy (rows_simd.inc calls it; the AVX2 form has its own).
size_t FloatCopy(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept;

#include "rows_simd.inc"

size_t FloatCopy(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  return ForDst<4, 3, RowOp::kCopy>(p, s, d, count);
}

}  // namespace

size_t Run(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept {
  return Dispatch(plan, src, dst, count);
}

}  // namespace ssse3
}  // namespace rbk
