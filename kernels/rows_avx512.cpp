// AVX-512 forms of the row kernels (F, BW, DQ, VL and VBMI), for the jobs
// where they beat the AVX2 form; every other job, and the part of a row a
// form here leaves, goes on to the AVX2 form (RunRow). This file is
// compiled for AVX-512; it includes nothing with inline code that other
// files share.
//
// GCC 12 takes the undefined upper parts in some of its AVX-512 intrinsics
// (casts, extracts, broadcasts) for values that may be used uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "rows.h"
#include "rows_plan.h"

#if !defined(__AVX512BW__) || !defined(__AVX512VBMI__)
#error "rows_avx512.cpp is compiled for AVX-512"
#endif

namespace rbk {
namespace avx512 {
namespace {

// A 16-byte pattern in each 128-bit lane.
inline __m512i Broadcast16(const uint8_t* m) noexcept {
  return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

// ---- 16-bit premultiply of four-word pixels onto 4-byte pixels ----------
//
// As PremultiplyLoop16 (rows_simd.inc): h = v x 65281 >> 16 holds trunc(v /
// 257) in its high byte, the colour words become (h & 0xFF00)(a8 + 1) >> 16
// and the alpha word (h & 0xFF00) 256 >> 16 = a8, all in the low byte of
// their word. One byte permute of two such vectors (16 pixels) then takes
// the low bytes straight to destination order; bytes a destination keeps
// are left out of the stores.
struct Premultiply16Masks {
  __m512i spread, plus, toDst;
  __mmask64 write;  // destination bytes written, over 16 pixels
};

// Byte j of 16 pixels' destination comes from the low byte of a word of
// pixel j / 4: pixels 0..7 from the first vector, 8..15 from the second
// (index bit 6), so the index is that pixel's first byte plus twice the
// word, which the plan's four-pixel pattern (premulToDst) holds in its low
// two bits (0x80: a byte kept).
constexpr struct PixelBase {
  alignas(64) uint8_t v[64];
  constexpr PixelBase() : v() {
    for (int j = 0; j < 64; ++j) v[j] = static_cast<uint8_t>((j / 32) * 64 + (j / 4 % 8) * 8);
  }
} kPixelBase{};

Premultiply16Masks MakePremultiply16(const RowPlan& p) noexcept {
  const __m512i t = Broadcast16(p.premulToDst);
  const __m512i word = _mm512_and_si512(t, _mm512_set1_epi8(3));
  Premultiply16Masks m;
  m.spread = Broadcast16(p.premulSpread);
  m.plus = Broadcast16(p.premulAdd);
  m.toDst = _mm512_add_epi8(_mm512_load_si512(kPixelBase.v), _mm512_add_epi8(word, word));
  m.write = _mm512_testn_epi8_mask(t, _mm512_set1_epi8(static_cast<char>(0x80)));
  return m;
}

inline __m512i Premultiply16Words(const Premultiply16Masks& m, const uint8_t* s) noexcept {
  const __m512i h = _mm512_mulhi_epu16(_mm512_loadu_si512(s), _mm512_set1_epi16(static_cast<short>(65281)));
  const __m512i c = _mm512_and_si512(h, _mm512_set1_epi16(static_cast<short>(0xFF00)));
  return _mm512_mulhi_epu16(c, _mm512_add_epi16(_mm512_shuffle_epi8(h, m.spread), m.plus));
}

inline __m512i Premultiply16Out(const Premultiply16Masks& m, const uint8_t* s) noexcept {
  return _mm512_permutex2var_epi8(Premultiply16Words(m, s), m.toDst, Premultiply16Words(m, s + 64));
}

template <bool Keep>
inline void Premultiply16Step(const Premultiply16Masks& m, const uint8_t* s, uint8_t* d) noexcept {
  const __m512i out = Premultiply16Out(m, s);
  if constexpr (Keep) _mm512_mask_storeu_epi8(d, m.write, out);
  else _mm512_storeu_si512(d, out);
}

// The streamed middle of a row (see Premultiply16Loop) from x, the first
// source-aligned pixel (x + 32 <= count): aligned 64-byte streaming stores,
// each the last r pixels of one step and the first 16 - r of the next (r:
// the destination's misalignment, in pixels, at x), from the first
// destination line that starts inside the step at x; the steps before are
// stored as usual. Returns the first pixel not yet written (the last r of
// the last step), from which the row goes on with plain stores, each
// wholly after the streamed lines: a plain store into a line whose streamed
// bytes are on their way out waits for them (measured: at every row, the
// row took twice as long), and so, here, did masked stores at the ends.
inline size_t Premultiply16Stream(const Premultiply16Masks& m, const uint8_t* s, uint8_t* d, size_t x,
                                  size_t count, bool fence) noexcept {
  const size_t r = (reinterpret_cast<uintptr_t>(d + x * 4) & 63u) / 4;
  if (x > 0) _mm512_storeu_si512(d, Premultiply16Out(m, s));
  const __m512i join = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                        _mm512_set1_epi32(static_cast<int>(16 - r)));
  __m512i prev = Premultiply16Out(m, s + x * 8);
  _mm512_storeu_si512(d + x * 4, prev);
  for (x += 16; x + 16 <= count; x += 16) {
    const __m512i cur = Premultiply16Out(m, s + x * 8);
    _mm512_stream_si512(reinterpret_cast<__m512i*>(d + (x - r) * 4), _mm512_permutex2var_epi32(prev, join, cur));
    prev = cur;
  }
  if (fence) _mm_sfence();
  return x - r;
}

// Source loads that split a cache line cost far more here than the rest of
// the step once the rows come from beyond the L1 cache: where the source is
// 8-byte aligned but not 64-byte aligned, a first step at the start of the
// row is followed by steps from the first pixel on a 64-byte boundary, and
// the row ends with a step over its last 16 pixels (the pixels in the
// overlaps are written twice, the same bytes: no destination byte is read).
// With plan.stream (and no byte kept) the middle of the row stores past the
// cache, and the pixels after it that fill no step are left to the AVX2 form.
template <bool Keep>
size_t Premultiply16Loop(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  const Premultiply16Masks m = MakePremultiply16(p);
  if (count < 16) return 0;
  const size_t mis = static_cast<size_t>(reinterpret_cast<uintptr_t>(s) & 63u);
  size_t x = mis != 0 && mis % 8 == 0 ? (64 - mis) / 8 : 0;
  if (!Keep && p.stream && reinterpret_cast<uintptr_t>(d) % 4 == 0 && x + 32 <= count) {
    x = Premultiply16Stream(m, s, d, x, count, !(p.stream & kStreamUnfenced));
    for (; x + 16 <= count; x += 16) Premultiply16Step<Keep>(m, s + x * 8, d + x * 4);
    return x;
  }
  if (x > 0) Premultiply16Step<Keep>(m, s, d);
  // One step an iteration: unrolling measured no faster.
  for (; x + 16 <= count; x += 16) Premultiply16Step<Keep>(m, s + x * 8, d + x * 4);
  if (x < count) Premultiply16Step<Keep>(m, s + (count - 16) * 8, d + (count - 16) * 4);
  return count;
}

// The shapes PremultiplyLoop16 takes: four distinct words with alpha onto
// 4-byte pixels.
size_t Premultiply16(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  const Shape& S = p.job.src;
  const bool distinct = S.r != S.g && S.r != S.b && S.g != S.b && S.a != S.r && S.a != S.g && S.a != S.b;
  if (p.narrowBytes != 4 || !p.srcAlpha || !distinct || p.dstBytes != 4) return 0;
  return p.keep ? Premultiply16Loop<true>(p, s, d, count) : Premultiply16Loop<false>(p, s, d, count);
}

}  // namespace

size_t Run(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept {
  const RowOp op = static_cast<RowOp>(plan.op);
  const Depth depth = static_cast<Depth>(plan.depth);
  if (op == RowOp::kPremultiply && depth == Depth::k16) return Premultiply16(plan, src, dst, count);
  return 0;
}

}  // namespace avx512
}  // namespace rbk
