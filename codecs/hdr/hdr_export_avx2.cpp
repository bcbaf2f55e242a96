// AVX2 form of the float export row: eight pixels a step, the same bytes as
// the scalar kernel in hdr_codec.cpp (its reference). Compiled with -mavx2;
// it includes nothing with inline code that other files share.
#include <immintrin.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdr_export_simd.h"

#if !defined(__AVX2__)
#error "hdr_export_avx2.cpp is compiled with -mavx2"
#endif

namespace hdr {

namespace {

using V = __m256i;

inline V set32(uint32_t v) noexcept { return _mm256_set1_epi32(static_cast<int>(v)); }

// The top bits of eight samples' linear values (LinearTopOf).
inline V tops(V bits, const uint32_t* table) noexcept {
  const V b = _mm256_min_epu32(bits, set32(0x3F800000u));
  const V e = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), _mm256_srli_epi32(b, 14), 4);
  const V stepAbove = _mm256_cmpgt_epi32(_mm256_and_si256(e, set32(0xFFFF)), _mm256_and_si256(b, set32(0x3FFF)));
  // (e >> 16) + 1, less one where the step lies above the sample.
  const V top = _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(e, 16), set32(1)), stepAbove);
  const V light = _mm256_cmpeq_epi32(_mm256_min_epu32(bits, set32(0x7F800000u)), bits);
  return _mm256_and_si256(top, light);
}

inline V mantissaAt(V top, V e) noexcept {
  const V d = _mm256_min_epu32(_mm256_sub_epi32(e, _mm256_srli_epi32(top, 7)), set32(8));
  const V m = _mm256_and_si256(_mm256_or_si256(top, set32(0x80)), set32(0xFF));
  return _mm256_srlv_epi32(m, d);
}

}  // namespace

size_t ExportFloatRowAvx2(const uint8_t* row, size_t count, const uint32_t* table, uint32_t black, uint8_t* out,
                          size_t planeStride) noexcept {
  const V pickR = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const V pickG = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const V pickB = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  // Within each 128-bit lane: four pixels' r, g, b, e words to r0..r3 g0..g3 ...
  const V transpose = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                       13, 2, 6, 10, 14, 3, 7, 11, 15);
  const V gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const V noneV = set32(0xFFFF), blackV = set32(black - 1);
  size_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const uint8_t* p = row + 12 * j;
    const V a = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
    const V b = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 32));
    const V c = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 64));
    // a = r0 g0 b0 r1 g1 b1 r2 g2, b = b2 r3 g3 b3 r4 g4 b4 r5, c = g5 b5 r6 g6 b6 r7 g7 b7.
    const V rs = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), c, 0x24), pickR);
    const V gs = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), c, 0x49), pickG);
    const V bs = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), c, 0x92), pickB);
    const V r = tops(rs, table), g = tops(gs, table), bl = tops(bs, table);
    const V m = _mm256_max_epu32(r, _mm256_max_epu32(g, bl));
    // Keys the table does not settle, and values close to black (1 .. black):
    // the caller takes this group by the formula.
    const V mLess = _mm256_sub_epi32(m, set32(1));
    const V slow = _mm256_or_si256(_mm256_cmpeq_epi32(m, noneV),
                                   _mm256_cmpeq_epi32(_mm256_min_epu32(mLess, blackV), mLess));
    if (!_mm256_testz_si256(slow, slow)) break;
    const V e = _mm256_srli_epi32(m, 7);
    V px = _mm256_or_si256(
        _mm256_or_si256(mantissaAt(r, e), _mm256_slli_epi32(mantissaAt(g, e), 8)),
        _mm256_or_si256(_mm256_slli_epi32(mantissaAt(bl, e), 16), _mm256_slli_epi32(_mm256_add_epi32(e, set32(2)), 24)));
    px = _mm256_andnot_si256(_mm256_cmpeq_epi32(m, _mm256_setzero_si256()), px);  // black: four zero bytes
    if (planeStride == 0) {
      _mm256_storeu_si256(reinterpret_cast<V*>(out + 4 * j), px);
    } else {
      const V planes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(px, transpose), gather);
      uint8_t bytes[32];  // unaligned: not every target aligns the stack to 32
      _mm256_storeu_si256(reinterpret_cast<V*>(bytes), planes);
      for (size_t k = 0; k < 4; ++k) memcpy(out + k * planeStride + j, bytes + 8 * k, 8);
    }
  }
  return j;
}

}  // namespace hdr
