// AVX2 form of the float import row: eight pixels a step, the same floats as
// the scalar kernel in hdr_codec.cpp (its reference). The table indices
// (exponent byte << 8 | mantissa byte) are built straight in the order of
// the output floats (r0 g0 b0 r1 ...), so three gathers give three stores
// of interleaved RGB. Compiled with -mavx2; it includes nothing with inline
// code that other files share.
#include <immintrin.h>

#include <stddef.h>
#include <stdint.h>

#include "hdr_import_simd.h"

#if !defined(__AVX2__)
#error "hdr_import_avx2.cpp is compiled with -mavx2"
#endif

namespace hdr {

namespace {

using V = __m256i;

// Byte pairs (mantissa, exponent) of the 24 output floats of eight pixels,
// each a 32-bit index. Source of each vector, as 128-bit lanes of RGBE
// pixels: first lo|lo (pixels 0-3 both), then lo|hi (0-3, 4-7), then hi|hi.
// Positions within a lane count from the lane's first pixel.
#define HDR_PAIR(m, e) m, e, -1, -1
#define HDR_PAIRS(a, b, c, d, f, g, h, i) \
  HDR_PAIR(a, (a) / 4 * 4 + 3), HDR_PAIR(b, (b) / 4 * 4 + 3), HDR_PAIR(c, (c) / 4 * 4 + 3), \
      HDR_PAIR(d, (d) / 4 * 4 + 3), HDR_PAIR(f, (f) / 4 * 4 + 3), HDR_PAIR(g, (g) / 4 * 4 + 3), \
      HDR_PAIR(h, (h) / 4 * 4 + 3), HDR_PAIR(i, (i) / 4 * 4 + 3)

inline V pickFirst() noexcept {  // r0 g0 b0 r1 | g1 b1 r2 g2
  return _mm256_setr_epi8(HDR_PAIRS(0, 1, 2, 4, 5, 6, 8, 9));
}
inline V pickSecond() noexcept {  // b2 r3 g3 b3 | r4 g4 b4 r5
  return _mm256_setr_epi8(HDR_PAIRS(10, 12, 13, 14, 0, 1, 2, 4));
}
inline V pickThird() noexcept {  // g5 b5 r6 g6 | b6 r7 g7 b7
  return _mm256_setr_epi8(HDR_PAIRS(5, 6, 8, 9, 10, 12, 13, 14));
}

#undef HDR_PAIRS
#undef HDR_PAIR

// Eight pixels of interleaved RGBE, lo = pixels 0-3, hi = 4-7, to 24 floats.
inline void convert8(__m128i lo, __m128i hi, const float* table, const V p0, const V p1, const V p2,
                     float* out) noexcept {
  const V a = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(lo), p0);
  const V b = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), p1);
  const V c = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(hi), p2);
  _mm256_storeu_ps(out, _mm256_i32gather_ps(table, a, 4));
  _mm256_storeu_ps(out + 8, _mm256_i32gather_ps(table, b, 4));
  _mm256_storeu_ps(out + 16, _mm256_i32gather_ps(table, c, 4));
}

}  // namespace

size_t ImportFloatRowAvx2(const uint8_t* rgbe, bool planar, size_t count, const float* table,
                          uint8_t* dst) noexcept {
  const V p0 = pickFirst(), p1 = pickSecond(), p2 = pickThird();
  float* out = reinterpret_cast<float*>(dst);
  size_t j = 0;
  if (planar) {
    const uint8_t* r = rgbe;
    const uint8_t* g = rgbe + count;
    const uint8_t* b = rgbe + 2 * count;
    const uint8_t* e = rgbe + 3 * count;
    for (; j + 8 <= count; j += 8, out += 24) {
      const __m128i rg = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + j)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + j)));
      const __m128i be = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + j)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e + j)));
      convert8(_mm_unpacklo_epi16(rg, be), _mm_unpackhi_epi16(rg, be), table, p0, p1, p2, out);
    }
  } else {
    for (; j + 8 <= count; j += 8, out += 24) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgbe + 4 * j));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgbe + 4 * j + 16));
      convert8(lo, hi, table, p0, p1, p2, out);
    }
  }
  return j;
}

size_t DecodeRunsAvx2(const uint8_t* in, size_t avail, uint8_t* out, size_t room, size_t* made) noexcept {
  const uint8_t* const start = in;
  uint8_t* p = out;
  if (avail >= 130 && room >= 128) {
    const uint8_t* const stop = in + avail - 129;
    uint8_t* const last = out + room - 128;
    while (in < stop && p <= last) {
      const uint32_t code = in[0];
      const bool run = code > 128;
      const uint32_t n = run ? code - 128 : code;
      if (n == 0) break;
      const V fill = _mm256_set1_epi8(static_cast<char>(in[1]));
      const V isRun = _mm256_set1_epi8(run ? -1 : 0);
      for (int k = 0; k < 4; ++k) {
        const V literal = _mm256_loadu_si256(reinterpret_cast<const V*>(in + 1 + 32 * k));
        _mm256_storeu_si256(reinterpret_cast<V*>(p + 32 * k), _mm256_blendv_epi8(literal, fill, isRun));
      }
      p += n;
      in += run ? 2 : 1 + n;
    }
  }
  *made = static_cast<size_t>(p - out);
  return static_cast<size_t>(in - start);
}

}  // namespace hdr
