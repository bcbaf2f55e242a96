// AVX-512 form of the float export row, sixteen pixels a step, giving the
// same bytes as the scalar kernel in hdr_codec.cpp (its reference). Compiled
// with -mavx512f, -mavx512bw, -mavx512dq, -mavx512vl and -mavx512vbmi; it
// includes nothing with inline code that other files share.
//
// Against the AVX2 form: one gather of sixteen lookups costs less than two
// of eight, the mask registers take the range checks and the black pixels,
// and the bytes come out of one shift-and-merge (flat) or one byte permute
// (planes) instead of packs and lane shuffles.
// GCC 12 takes the unset vectors the 512-bit intrinsics start from (their
// results are all written) for uninitialised values once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <stddef.h>
#include <stdint.h>

#include "hdr_export_simd.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VBMI__)
#error "hdr_export_avx512.cpp is compiled with -mavx512f -mavx512bw -mavx512vbmi"
#endif

namespace hdr {

namespace {

using Z = __m512i;

inline Z set32(uint32_t v) noexcept { return _mm512_set1_epi32(static_cast<int>(v)); }

// Sixteen pixels' samples, one channel a vector, clamped to 0 .. 1 (their
// table keys are the bits >> 14), and which carry light (not NaN nor
// negative). Made a step ahead of their lookups, so that the lookups of
// one step need not wait on the loads and shuffles of the same step.
struct Samples {
  Z r, g, b;
  __mmask16 lightR, lightG, lightB;
};

// Sixteen RGBf pixels at p, the pixels below `lanes` only (the others read
// as black).
inline Samples loadSamples(const uint8_t* p, __mmask64 lanes = ~__mmask64{0}) noexcept {
  // a = dwords 0 .. 15 of the 48 (sample k of pixel j at 3j + k), b = 16 .. 31, c = 32 .. 47.
  Z a = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes), p);
  Z b = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes >> 16), p + 64);
  Z c = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes >> 32), p + 128);
  asm("" : "+v"(a), "+v"(b), "+v"(c));
  // Lanes from a and b first (sample k of pixels 0 .. 10 at 3j + k below
  // 32, but blue of pixel 10), the rest from c (dword 3j + k - 32).
  const Z fromAB = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0);
  const Z fromC = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30 - 32, 33 - 32, 36 - 32, 39 - 32, 42 - 32, 45 - 32);
  const Z one = set32(1), two = set32(2);
  const Z rs = _mm512_mask_permutexvar_epi32(_mm512_permutex2var_epi32(a, fromAB, b), 0xF800, fromC, c);
  const Z gs = _mm512_mask_permutexvar_epi32(_mm512_permutex2var_epi32(a, _mm512_add_epi32(fromAB, one), b), 0xF800,
                                             _mm512_add_epi32(fromC, one), c);
  const Z bs = _mm512_mask_permutexvar_epi32(_mm512_permutex2var_epi32(a, _mm512_add_epi32(fromAB, two), b), 0xFC00,
                                             _mm512_add_epi32(fromC, two), c);
  const Z light = set32(0x7F800000u), top = set32(0x3F800000u);
  Samples s;
  s.lightR = _mm512_cmple_epu32_mask(rs, light);
  s.lightG = _mm512_cmple_epu32_mask(gs, light);
  s.lightB = _mm512_cmple_epu32_mask(bs, light);
  s.r = _mm512_min_epu32(rs, top);
  s.g = _mm512_min_epu32(gs, top);
  s.b = _mm512_min_epu32(bs, top);
  return s;
}

inline Z lookUp(Z clamped, const uint32_t* sums) noexcept {
  return _mm512_i32gather_epi32(_mm512_srli_epi32(clamped, 14), reinterpret_cast<const int*>(sums), 4);
}

// The top bits of the linear values (LinearTopOf) in the high halves: the
// sums table entry plus the sample's low bits. The low halves hold
// leftovers below the top bits, which neither the largest value's exponent
// nor any mantissa byte reaches (those come from the top eight significant
// bits); samples that carry no light give 0.
inline Z topValues(Z looked, Z clamped, __mmask16 light) noexcept {
  return _mm512_maskz_add_epi32(light, looked, _mm512_and_si512(clamped, set32(0x3FFF)));
}

// Sixteen pixels' RGBE bytes, pixel i in dword i (r lowest), from their
// samples and lookups; the pixels the table settles in *settled.
inline Z makeRgbe(const Samples& s, Z lr, Z lg, Z lb, Z settledFrom, __mmask16* settled) noexcept {
  const Z r = topValues(lr, s.r, s.lightR), g = topValues(lg, s.g, s.lightG), bl = topValues(lb, s.b, s.lightB);
  const Z m = _mm512_max_epu32(r, _mm512_max_epu32(g, bl));
  // Settled: the largest top bits 0 (black) or above black; keys not
  // settled (top bits 0xFFFF) are negative as signed words.
  const __mmask16 black = _mm512_cmplt_epu32_mask(m, set32(0x10000));
  *settled = _kor_mask16(black, _mm512_cmpge_epi32_mask(m, settledFrom));
  // FloatToRgbe of the top bits: the exponent field ef of the largest
  // gives the exponent byte ef + 2 and the mantissa scale 2^(134 - ef),
  // exact; truncating keeps just the top bits' share.
  const Z ef = _mm512_and_si512(m, set32(0x7F800000u));
  const __m512 scale = _mm512_castsi512_ps(_mm512_sub_epi32(set32(261u << 23), ef));
  const Z mr = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_castsi512_ps(r), scale));
  const Z mg = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_castsi512_ps(g), scale));
  const Z mb = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_castsi512_ps(bl), scale));
  const Z e = _mm512_add_epi32(_mm512_slli_epi32(ef, 1), set32(2u << 24));
  const Z rgb = _mm512_ternarylogic_epi32(mr, _mm512_slli_epi32(mg, 8), _mm512_slli_epi32(mb, 16), 0xFE);
  return _mm512_maskz_or_epi32(static_cast<__mmask16>(~black), rgb, e);  // black: four zero bytes
}

// Sixteen pixels' bytes (pixel i in dword i) to the planes (byte k of pixel
// i at out + k * planeStride + i); the first eight only, or all sixteen.
inline void storePlanes(Z px, uint8_t* out, size_t planeStride, bool eight) noexcept {
  const Z order = _mm512_setr_epi32(0x0C080400, 0x1C181410, 0x2C282420, 0x3C383430, 0x0D090501, 0x1D191511,
                                    0x2D292521, 0x3D393531, 0x0E0A0602, 0x1E1A1612, 0x2E2A2622, 0x3E3A3632,
                                    0x0F0B0703, 0x1F1B1713, 0x2F2B2723, 0x3F3B3733);
  const Z planes = _mm512_permutexvar_epi8(order, px);
  const __mmask16 keep = eight ? 0x00FF : 0xFFFF;
  _mm_mask_storeu_epi8(out, keep, _mm512_castsi512_si128(planes));
  _mm_mask_storeu_epi8(out + planeStride, keep, _mm512_extracti32x4_epi32(planes, 1));
  _mm_mask_storeu_epi8(out + 2 * planeStride, keep, _mm512_extracti32x4_epi32(planes, 2));
  _mm_mask_storeu_epi8(out + 3 * planeStride, keep, _mm512_extracti32x4_epi32(planes, 3));
}

}  // namespace

size_t ExportFloatRowAvx512(const uint8_t* row, size_t count, const uint32_t* sums, uint32_t black, uint8_t* out,
                            size_t planeStride) noexcept {
  const Z settledFrom = set32((black + 1) << 16);
  size_t j = 0;
  __mmask16 settled;
  if (count >= 16) {
    Samples s = loadSamples(row);
    for (;;) {
      const Z lr = lookUp(s.r, sums), lg = lookUp(s.g, sums), lb = lookUp(s.b, sums);
      const bool more = j + 32 <= count;
      const Samples next = more ? loadSamples(row + 12 * (j + 16)) : s;
      const Z px = makeRgbe(s, lr, lg, lb, settledFrom, &settled);
      if (settled != 0xFFFF) {
        // The first group of eight may still be whole.
        if ((settled & 0xFF) != 0xFF) return j;
        if (planeStride) {
          storePlanes(px, out + j, planeStride, true);
        } else {
          _mm512_mask_storeu_epi32(out + 4 * j, 0x00FF, px);
        }
        return j + 8;
      }
      if (planeStride) {
        storePlanes(px, out + j, planeStride, false);
      } else {
        _mm512_storeu_si512(out + 4 * j, px);
      }
      j += 16;
      if (!more) break;
      s = next;
    }
  }
  if (count - j >= 8) {
    // Eight left over: 96 bytes of pixels, the rest of the lanes black.
    const Samples s = loadSamples(row + 12 * j, 0xFFFFFF);
    const Z px = makeRgbe(s, lookUp(s.r, sums), lookUp(s.g, sums), lookUp(s.b, sums), settledFrom, &settled);
    if ((settled & 0xFF) != 0xFF) return j;
    if (planeStride) {
      storePlanes(px, out + j, planeStride, true);
    } else {
      _mm512_mask_storeu_epi32(out + 4 * j, 0x00FF, px);
    }
    j += 8;
  }
  return j;
}

}  // namespace hdr
