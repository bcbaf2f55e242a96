// AVX-512 form of the float export row, sixteen pixels a step, giving the
// same bytes as the scalar kernel in hdr_codec.cpp (its reference). Compiled
// with -mavx512f, -mavx512bw, -mavx512dq, -mavx512vl and -mavx512vbmi; it
// includes nothing with inline code that other files share.
//
// The row is bound by its lookups (three per pixel). Against the AVX2 form:
// one gather of sixteen costs less than two of eight; the keys are the
// samples' bits as they are (the table reaches every sample, no clamp nor
// mask); the next group's loads and shuffles come before this group's
// lookups wait on them, and the pixels are prefetched well ahead; the
// bytes come out of one shift-and-merge (flat) or four narrowing stores
// (planes).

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

// The lines of pixels a step reads, fetched this far ahead: the hardware's
// own prefetch falls behind beside the lookups. Past the row's end it
// reads on into the next row, or nothing: a prefetch never faults.
constexpr uintptr_t kPrefetchAhead = 4096;  // bytes of pixels (about 340)

inline void prefetchAhead(const uint8_t* p) noexcept {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p) + kPrefetchAhead;
  for (uintptr_t i = 0; i < 192; i += 64) _mm_prefetch(reinterpret_cast<const char*>(at + i), _MM_HINT_T0);
}

inline Z set32(uint32_t v) noexcept { return _mm512_set1_epi32(static_cast<int>(v)); }

// Sixteen pixels' samples (their bits), one channel a vector. Loaded a step
// ahead of their lookups, so that the lookups of one step need not wait on
// the loads and shuffles of the same step.
struct Samples {
  Z r, g, b;
};

// Sixteen RGBf pixels at p, the pixels below `lanes` only (the others read
// as 0).
inline Samples loadSamples(const uint8_t* p, __mmask64 lanes = ~__mmask64{0}) noexcept {
  // a = dwords 0 .. 15 of the 48 (sample k of pixel j at 3j + k), b = 16 .. 31, c = 32 .. 47.
  Z a = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes), p);
  Z b = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes >> 16), p + 64);
  Z c = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes >> 32), p + 128);
  // Each loaded once: left to itself the compiler loads them again as
  // operands of the permutes, and the loads are what the lookups wait on.
  __asm__("" : "+v"(a), "+v"(b), "+v"(c));
  // Lanes from a and b first (sample k of pixels 0 .. 10 at 3j + k below
  // 32, but blue of pixel 10), the rest from c (dword 3j + k - 32).
  const Z fromAB = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0);
  const Z fromC = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30 - 32, 33 - 32, 36 - 32, 39 - 32, 42 - 32, 45 - 32);
  const Z one = set32(1), two = set32(2);
  Samples s;
  s.r = _mm512_mask_permutexvar_epi32(_mm512_permutex2var_epi32(a, fromAB, b), 0xF800, fromC, c);
  s.g = _mm512_mask_permutexvar_epi32(_mm512_permutex2var_epi32(a, _mm512_add_epi32(fromAB, one), b), 0xF800,
                                      _mm512_add_epi32(fromC, one), c);
  s.b = _mm512_mask_permutexvar_epi32(_mm512_permutex2var_epi32(a, _mm512_add_epi32(fromAB, two), b), 0xFC00,
                                      _mm512_add_epi32(fromC, two), c);
  return s;
}

// The sums entries of the samples, keyed on their bits >> 14
// (kLinearTopShift) as signed words: negatives (and -0) meet the zero
// entries before sums[0], NaN those after infinity's.
inline Z lookUp(Z bits, const uint32_t* sums) noexcept {
  return _mm512_i32gather_epi32(_mm512_srai_epi32(bits, 14), reinterpret_cast<const int*>(sums), 4);
}

// The top bits of the linear values (LinearTopOf) in the high halves: the
// sums entry plus the sample's low bits. The low halves hold leftovers
// below the top bits, which neither the largest value's exponent nor any
// mantissa byte reaches (those come from the top eight significant bits).
inline Z topValues(Z looked, Z bits) noexcept {
  return _mm512_add_epi32(looked, _mm512_and_si512(bits, set32(0x3FFF)));
}

// FloatToRgbe of sixteen pixels from their samples and lookups: the
// mantissas one per dword, the exponent field of the largest value, the
// black pixels and the pixels the table settles.
struct Rgbe {
  Z r, g, b;
  Z ef;  // exponent field << 23
  __mmask16 black, settled;
};

inline Rgbe makeRgbe(const Samples& s, Z lr, Z lg, Z lb, Z settledFrom) noexcept {
  const Z r = topValues(lr, s.r), g = topValues(lg, s.g), bl = topValues(lb, s.b);
  const Z m = _mm512_max_epu32(r, _mm512_max_epu32(g, bl));
  Rgbe p;
  // Settled: the largest top bits 0 (black) or above black; keys not
  // settled (top bits 0xFFFF) are negative as signed words.
  p.black = _mm512_cmplt_epu32_mask(m, set32(0x10000));
  p.settled = _kor_mask16(p.black, _mm512_cmpge_epi32_mask(m, settledFrom));
  // The exponent field ef of the largest gives the exponent byte ef + 2
  // and the mantissa scale 2^(134 - ef), exact; truncating keeps just the
  // top bits' share. Black pixels come out as mantissas 0 (their values,
  // below 2^-126, scaled by 2^-122), their exponent is cleared by the caller.
  p.ef = _mm512_and_si512(m, set32(0x7F800000u));
  const __m512 scale = _mm512_castsi512_ps(_mm512_sub_epi32(set32(261u << 23), p.ef));
  p.r = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_castsi512_ps(r), scale));
  p.g = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_castsi512_ps(g), scale));
  p.b = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_castsi512_ps(bl), scale));
  return p;
}

// The first `lanes` (8 or 16) pixels' bytes to the output: flat (pixel i at
// out + 4 * i) or in planes (byte k of pixel i at out + k * planeStride + i).
inline void store(const Rgbe& p, uint8_t* out, size_t planeStride, __mmask16 lanes) noexcept {
  const __mmask16 lit = static_cast<__mmask16>(~p.black);
  if (planeStride == 0) {
    const Z e = _mm512_add_epi32(_mm512_slli_epi32(p.ef, 1), set32(2u << 24));
    const Z rgb = _mm512_ternarylogic_epi32(p.r, _mm512_slli_epi32(p.g, 8), _mm512_slli_epi32(p.b, 16), 0xFE);
    _mm512_mask_storeu_epi32(out, lanes, _mm512_maskz_or_epi32(lit, rgb, e));
  } else {
    const Z e = _mm512_maskz_add_epi32(lit, _mm512_srli_epi32(p.ef, 23), set32(2));
    _mm512_mask_cvtepi32_storeu_epi8(out, lanes, p.r);
    _mm512_mask_cvtepi32_storeu_epi8(out + planeStride, lanes, p.g);
    _mm512_mask_cvtepi32_storeu_epi8(out + 2 * planeStride, lanes, p.b);
    _mm512_mask_cvtepi32_storeu_epi8(out + 3 * planeStride, lanes, e);
  }
}

}  // namespace

size_t ExportFloatRowAvx512(const uint8_t* row, size_t count, const uint32_t* sums, uint32_t black, uint8_t* out,
                            size_t planeStride) noexcept {
  const Z settledFrom = set32((black + 1) << 16);
  const size_t step = planeStride ? 1 : 4;  // output bytes per pixel along the row
  size_t j = 0;
  if (count >= 16) {
    Samples s = loadSamples(row);
    for (;;) {
      const Z lr = lookUp(s.r, sums), lg = lookUp(s.g, sums), lb = lookUp(s.b, sums);
      const bool more = j + 32 <= count;
      const Samples next = more ? loadSamples(row + 12 * (j + 16)) : s;
      prefetchAhead(row + 12 * j);
      const Rgbe p = makeRgbe(s, lr, lg, lb, settledFrom);
      if (p.settled != 0xFFFF) {
        // The first group of eight may still be whole.
        if ((p.settled & 0xFF) != 0xFF) return j;
        store(p, out + step * j, planeStride, 0x00FF);
        return j + 8;
      }
      store(p, out + step * j, planeStride, 0xFFFF);
      j += 16;
      if (!more) break;
      s = next;
    }
  }
  if (count - j >= 8) {
    // Eight left over: 96 bytes of pixels, the other lanes 0.
    const Samples s = loadSamples(row + 12 * j, 0xFFFFFF);
    const Rgbe p = makeRgbe(s, lookUp(s.r, sums), lookUp(s.g, sums), lookUp(s.b, sums), settledFrom);
    if ((p.settled & 0xFF) != 0xFF) return j;
    store(p, out + step * j, planeStride, 0x00FF);
    j += 8;
  }
  return j;
}

}  // namespace hdr
