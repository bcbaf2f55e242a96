// AVX2 forms of the export rows, eight pixels a step, giving the same bytes
// as the scalar kernels in hdr_codec.cpp (their reference), and of the run
// coder's pair marks. Compiled with -mavx2; it includes nothing with inline
// code that other files share.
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

// Eight pixels' RGBE bytes, packed as r0..r3 g0..g3 b0..b3 e0..e3 in the
// low lane and the next four pixels' in the high one, to the output: flat
// (pixel j at out + 4 * j) or in planes.
inline void storeBytes(V bytes, uint8_t* out, size_t planeStride) noexcept {
  if (planeStride == 0) {
    const V interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                          13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm256_storeu_si256(reinterpret_cast<V*>(out), _mm256_shuffle_epi8(bytes, interleave));
  } else {
    const V planes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i lo = _mm256_castsi256_si128(planes), hi = _mm256_extracti128_si256(planes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + planeStride), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * planeStride), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * planeStride), _mm_unpackhi_epi64(hi, hi));
  }
}

// Mantissas and exponents one per 32-bit lane, packed as storeBytes takes them.
inline V packRgbe(V r, V g, V b, V e) noexcept {
  return _mm256_packus_epi16(_mm256_packus_epi32(r, g), _mm256_packus_epi32(b, e));
}

// The top bits of eight samples' linear values (LinearTopOf) << 16, the
// linear values with their low bits cut, from the sums table. Samples that
// carry no light (NaN, negatives) are not looked up: 0, like black.
inline V topValues(V bits, const uint32_t* sums) noexcept {
  const V light = _mm256_cmpeq_epi32(_mm256_min_epu32(bits, set32(0x7F800000u)), bits);
  const V b = _mm256_min_epu32(bits, set32(0x3F800000u));
  const V e = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(sums),
                                          _mm256_srli_epi32(b, 14), light, 4);
  return _mm256_and_si256(_mm256_add_epi32(e, _mm256_and_si256(b, set32(0x3FFF))), set32(0xFFFF0000u));
}

}  // namespace

namespace {

// One group of eight RGBf pixels at p to their RGBE bytes, r0..r3 g0..g3
// b0..b3 e0..e3 in the low lane and the next four pixels' in the high one;
// false (nothing made) when the table does not settle one of them.
struct FloatGroups {
  const uint32_t* sums;
  V fastAbove;  // (black - 1) << 16

  bool make(const uint8_t* p, V* bytes) const noexcept {
    const V pickR = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const V pickG = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const V pickB = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const V a = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
    const V b = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 32));
    const V c = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 64));
    // a = r0 g0 b0 r1 g1 b1 r2 g2, b = b2 r3 g3 b3 r4 g4 b4 r5, c = g5 b5 r6 g6 b6 r7 g7 b7.
    const V rs = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), c, 0x24), pickR);
    const V gs = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), c, 0x49), pickG);
    const V bs = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), c, 0x92), pickB);
    const V r = topValues(rs, sums), g = topValues(gs, sums), bl = topValues(bs, sums);
    const V m = _mm256_max_epu32(r, _mm256_max_epu32(g, bl));
    const V isBlack = _mm256_cmpeq_epi32(m, _mm256_setzero_si256());
    // Settled: the largest top bits 0 (black) or above black. Signed, one
    // below: keys not settled (0xFFFF) and values close to black fall at or
    // below fastAbove; black falls there too but is settled.
    const V fast = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_sub_epi32(m, set32(0x10000)), fastAbove), isBlack);
    if (!_mm256_testc_si256(fast, set32(0xFFFFFFFFu))) return false;
    // FloatToRgbe of the cut values: the exponent field ef of the largest
    // gives the exponent byte ef + 2 and the mantissa scale 2^(134 - ef),
    // exact; truncating keeps just the top bits' share.
    const V ef = _mm256_srli_epi32(m, 23);
    const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_sub_epi32(set32(261), ef), 23));
    const V e = _mm256_andnot_si256(isBlack, _mm256_add_epi32(ef, set32(2)));  // black: four zero bytes
    const V mr = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_castsi256_ps(r), scale));
    const V mg = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_castsi256_ps(g), scale));
    const V mb = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_castsi256_ps(bl), scale));
    *bytes = packRgbe(mr, mg, mb, e);
    return true;
  }
};

// The `lines` cache lines from p + kPrefetchAhead: the pixels a step will
// read, well ahead, since the hardware's own prefetch falls behind beside
// the lookups (past a row's end it reads on into the next row, or nothing:
// a prefetch never faults).
constexpr uintptr_t kPrefetchAhead = 4096;
inline void prefetchAhead(const uint8_t* p, int lines) noexcept {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p) + kPrefetchAhead;
  for (int i = 0; i < lines; ++i) {
    _mm_prefetch(reinterpret_cast<const char*>(at + 64 * static_cast<uintptr_t>(i)), _MM_HINT_T0);
  }
}

// Sixteen pixels' bytes (two groups as FloatGroups makes them) to planes,
// sixteen bytes to each.
inline void storePlanes16(V first, V second, uint8_t* out, size_t planeStride) noexcept {
  // Per lane: r of the first, r of the second, g, g | b, b, e, e (four pixels each).
  const V order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const V rg = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi32(first, second), order);
  const V be = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi32(first, second), order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rg));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + planeStride), _mm256_extracti128_si256(rg, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * planeStride), _mm256_castsi256_si128(be));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * planeStride), _mm256_extracti128_si256(be, 1));
}

}  // namespace

size_t ExportFloatRowAvx2(const uint8_t* row, size_t count, const uint32_t* sums, uint32_t black, uint8_t* out,
                          size_t planeStride) noexcept {
  const FloatGroups groups{sums, set32((black - 1) << 16)};
  size_t j = 0;
  V bytes, more;
  if (planeStride != 0) {
    // Planes: two groups a step, so each plane takes sixteen bytes at once.
    for (; j + 16 <= count; j += 16) {
      prefetchAhead(row + 12 * j, 3);
      if (!groups.make(row + 12 * j, &bytes)) return j;
      if (!groups.make(row + 12 * j + 96, &more)) {
        storeBytes(bytes, out + j, planeStride);
        return j + 8;
      }
      storePlanes16(bytes, more, out + j, planeStride);
    }
  }
  for (; j + 8 <= count; j += 8) {
    if (j % 16 == 0) prefetchAhead(row + 12 * j, 3);
    if (!groups.make(row + 12 * j, &bytes)) break;
    storeBytes(bytes, out + (planeStride ? j : 4 * j), planeStride);
  }
  return j;
}

namespace {

// FloatToRgbe of eight pixels' linear values (their top halves at least):
// the largest value's exponent field ef gives the exponent byte ef + 2 and
// the mantissa scale 2^(134 - ef), exact; black (all three samples 0, the
// only values below 1e-32) gives four zero bytes. Stored as storeBytes does.
inline void storeRgbe8(__m256 lr, __m256 lg, __m256 lb, uint8_t* out, size_t planeStride) noexcept {
  const V ef = _mm256_srli_epi32(_mm256_castps_si256(_mm256_max_ps(lr, _mm256_max_ps(lg, lb))), 23);
  const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_sub_epi32(set32(261), ef), 23));
  const V e = _mm256_andnot_si256(_mm256_cmpeq_epi32(ef, _mm256_setzero_si256()), _mm256_add_epi32(ef, set32(2)));
  storeBytes(packRgbe(_mm256_cvttps_epi32(_mm256_mul_ps(lr, scale)), _mm256_cvttps_epi32(_mm256_mul_ps(lg, scale)),
                      _mm256_cvttps_epi32(_mm256_mul_ps(lb, scale)), e),
             out, planeStride);
}

// Eight pixels' bytes at p as one vector, four pixels a lane.
inline V loadPixels8(const uint8_t* p, size_t pixelBytes) noexcept {
  if (pixelBytes == 3) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  }
  return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}

inline __m256 lowHalf(V pair) noexcept { return _mm256_castsi256_ps(_mm256_slli_epi32(pair, 16)); }
inline __m256 highHalf(V pair) noexcept { return _mm256_castsi256_ps(_mm256_and_si256(pair, set32(0xFFFF0000u))); }

}  // namespace

size_t ExportRgb8RowAvx2(const uint8_t* row, size_t count, size_t pixelBytes, const uint8_t offsets[3],
                         const float* linear, const uint32_t* pairs, uint8_t* out, size_t planeStride) noexcept {
  if (pixelBytes != 3 && pixelBytes != 4) return 0;
  const size_t step = planeStride ? 1 : 4;  // output bytes per pixel along the row
  // Four pixels a lane: to lane word i of pixel i of the lane, red to byte 0
  // and green to byte 1 (a key of the pair table), or blue to byte 0 or 1.
  uint8_t pick[3][32];  // loaded unaligned: not every target aligns the stack to 32
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t at = static_cast<uint8_t>(pixelBytes * (i % 16 / 4));
    pick[0][i] = i % 4 == 0 ? static_cast<uint8_t>(at + offsets[0])
                 : i % 4 == 1 ? static_cast<uint8_t>(at + offsets[1])
                              : 0x80;
    pick[1][i] = i % 4 == 0 ? static_cast<uint8_t>(at + offsets[2]) : 0x80;
    pick[2][i] = i % 4 == 1 ? static_cast<uint8_t>(at + offsets[2]) : 0x80;
  }
  const V pickRG = _mm256_loadu_si256(reinterpret_cast<const V*>(pick[0]));
  const V pickB0 = _mm256_loadu_si256(reinterpret_cast<const V*>(pick[1]));
  const V pickB1 = _mm256_loadu_si256(reinterpret_cast<const V*>(pick[2]));
  const int* const table = reinterpret_cast<const int*>(pairs);
  // Bytes read for eight pixels: two 16-byte loads 12 apart, or one of 32.
  const size_t reach = pixelBytes == 3 ? 28 : 32;
  const size_t rowEnd = pixelBytes * count;
  size_t j = 0;
  // Sixteen pixels a step: red and green of each eight from one lookup,
  // the blue of both eights from a third (their values' top halves).
  for (; j + 16 <= count && pixelBytes * (j + 8) + reach <= rowEnd; j += 16) {
    const V a = loadPixels8(row + pixelBytes * j, pixelBytes);
    const V b = loadPixels8(row + pixelBytes * (j + 8), pixelBytes);
    const V rgA = _mm256_i32gather_epi32(table, _mm256_shuffle_epi8(a, pickRG), 4);
    const V rgB = _mm256_i32gather_epi32(table, _mm256_shuffle_epi8(b, pickRG), 4);
    const V bb = _mm256_i32gather_epi32(
        table, _mm256_or_si256(_mm256_shuffle_epi8(a, pickB0), _mm256_shuffle_epi8(b, pickB1)), 4);
    storeRgbe8(lowHalf(rgA), highHalf(rgA), lowHalf(bb), out + step * j, planeStride);
    storeRgbe8(lowHalf(rgB), highHalf(rgB), highHalf(bb), out + step * (j + 8), planeStride);
  }
  for (; j + 8 <= count && pixelBytes * j + reach <= rowEnd; j += 8) {
    const V px = loadPixels8(row + pixelBytes * j, pixelBytes);
    const V rg = _mm256_i32gather_epi32(table, _mm256_shuffle_epi8(px, pickRG), 4);
    storeRgbe8(lowHalf(rg), highHalf(rg), _mm256_i32gather_ps(linear, _mm256_shuffle_epi8(px, pickB0), 4),
               out + step * j, planeStride);
  }
  return j;
}

size_t MarkPairsAvx2(const uint8_t* p, size_t pairs, uint64_t* bits) noexcept {
  size_t r = 0;
  for (; r + 64 <= pairs; r += 64) {
    const V a0 = _mm256_loadu_si256(reinterpret_cast<const V*>(p + r));
    const V a1 = _mm256_loadu_si256(reinterpret_cast<const V*>(p + r + 32));
    const V c0 = _mm256_loadu_si256(reinterpret_cast<const V*>(p + r + 1));
    const V c1 = _mm256_loadu_si256(reinterpret_cast<const V*>(p + r + 33));
    const uint32_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, c0)));
    const uint32_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, c1)));
    bits[r / 64] = static_cast<uint64_t>(hi) << 32 | lo;
  }
  return r;
}
}  // namespace hdr
