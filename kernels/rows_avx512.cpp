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

// ---- The 16-bit blend (kBlendWide) of four-word pixels, 32 pixels a step ----
//
// Planar: the step's source words are split into r, g, b and a vectors (32
// words each), the destination bytes of each channel gathered into words,
// and only the colour words computed. With D = 257 d (the destination byte
// in both bytes of its word) and n = [s16 < D],
//   N = s16 a8 + 257 d (255 - a8) = 65535 (d - n a8) + a8 x,
//   x = s16 - D - n (mod 65536, so 0..65535),
// and with a8 x = 65536 hi + lo (hi <= 254),
//   floor(N / 65535) = d - n a8 + hi + [hi + lo >= 65535],
// the last term bit 15 of avg(hi, lo) = (hi + lo + 1) >> 1. Only the low
// byte matters, so D stands for d. This is the single-precision result
// except, at times, where N + 1 is a multiple of 65535, that is where hi +
// lo = 65534 (avg = 32767, which also takes 65533 in: a few more steps to
// the exact form than needed). A step with such a word goes to the AVX2
// form, which takes the single-precision form there (about one step in
// several hundred on varied pixels; never at a8 = 0 or 255).
//
// Alpha (writeAlpha): combine(a8, da) = floor((65025 - (255 - a8)(255 -
// da) + lower) / 255) with lower -1 where (a8 ^ da) & 3 is 3 and both are
// 128 or more (as the AVX2 form, see CombineAlpha in rows_simd.inc), here
// as ((65026 + lower - ia ida) x 257) >> 16 (floor(t / 255) = ((t + 1)
// 257) >> 16 for t up to 65279).

using Z = __m512i;

// Index vectors of a job, built once per call from its offsets.
struct WideIndex {
  Z split[2];  // two 8-pixel vectors -> [r of 16 pixels | g of 16 pixels], [b | a]
  Z dst[4];    // destination byte of r, g, b, a (alpha: low byte only) of 32 pixels, twice per word
  Z out[2];    // [r bytes | g bytes] and the third table -> the step's destination bytes
  __mmask64 keep[2];  // destination bytes kept (4-byte pixels without alpha)
};

// Words of two vectors: the first 16 of each, and the last 16 of each.
alignas(64) constexpr uint16_t kWordHalves[2][32] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47},
    {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
     48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63}};

inline Z LoadZ(const void* p) noexcept { return _mm512_loadu_si512(p); }
// 32 bytes into the low half of a vector (the high half 0), and the low half
// stored (written as vector casts: the intrinsics for them trip GCC 12's
// uninitialised-value warning).
inline Z Load32(const uint8_t* p) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return reinterpret_cast<Z>(__builtin_shufflevector(reinterpret_cast<__v4di>(v),
                                                     reinterpret_cast<__v4di>(_mm256_setzero_si256()), 0, 1, 2, 3,
                                                     4, 5, 6, 7));
}
inline void Store32(uint8_t* p, Z v) noexcept {
  const __v8di w = reinterpret_cast<__v8di>(v);
  const __v4di lo = __builtin_shufflevector(w, w, 0, 1, 2, 3);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), reinterpret_cast<__m256i>(lo));
}

// Byte tables: f(k) for k = 0..63.
template <typename F>
struct alignas(64) ByteTable {
  uint8_t v[64];
  constexpr explicit ByteTable(F f) : v() {
    for (int k = 0; k < 64; ++k) v[k] = static_cast<uint8_t>(f(k));
  }
};
// Per byte of the two output vectors of a step (k + 64 part): its pixel and
// its position in the pixel, for 3- and 4-byte pixels.
template <int Bytes, int Part>
constexpr ByteTable kPixelOf([](int k) { return (k + 64 * Part) / Bytes; });
template <int Bytes, int Part>
constexpr ByteTable kPositionOf([](int k) { return (k + 64 * Part) % Bytes; });
// Word j: 4 (j % 16), the first word of pixel j % 16 of two 8-pixel vectors.
constexpr ByteTable kQuad([](int k) { return k % 2 ? 0 : 4 * (k / 2 % 16); });
// Byte k: pixel k / 2 of 3- and 4-byte pixels (each pixel twice).
template <int Bytes>
constexpr ByteTable kTwice([](int k) { return Bytes * (k / 2); });
// The low bytes of two word vectors side by side.
constexpr ByteTable kLowBytes([](int k) { return 2 * k; });

// The destination indices of a planar step (32 pixels): the destination
// byte of r, g, b and a (alpha: with Alpha only, else byte 0) of each pixel,
// in both bytes of its word.
template <int DPB, bool Alpha>
void MakeDstIndex(const Shape& D, Z dst[4]) noexcept {
  const Z t = LoadZ(kTwice<DPB>.v);
  const int dOff[4] = {D.r, D.g, D.b, Alpha ? D.a : 0};
  for (int c = 0; c < 4; ++c) dst[c] = _mm512_add_epi8(t, _mm512_set1_epi8(static_cast<char>(dOff[c])));
}

// The output indices of a planar step: r at pixel i is byte i of the first
// table, g byte 32 + i; b (and alpha) come from the second: b words (byte
// 64 + 2 i), or with alpha [b bytes | a bytes] (64 + i, 96 + i). `keep`: the
// destination bytes kept (4-byte pixels without alpha).
template <int DPB, bool Alpha>
void MakeOutIndex(const Shape& D, Z out[2], __mmask64 keep[2]) noexcept {
  const int kept = DPB == 4 && !Alpha ? 6 - D.r - D.g - D.b : -1;
  for (int part = 0; part < 2; ++part) {
    const Z px = LoadZ(part ? kPixelOf<DPB, 1>.v : kPixelOf<DPB, 0>.v);
    const Z pos = LoadZ(part ? kPositionOf<DPB, 1>.v : kPositionOf<DPB, 0>.v);
    const Z g = _mm512_add_epi8(px, _mm512_set1_epi8(32));
    Z idx = _mm512_add_epi8(Alpha ? px : _mm512_add_epi8(px, px), _mm512_set1_epi8(64));
    idx = _mm512_mask_mov_epi8(idx, _mm512_cmpeq_epi8_mask(pos, _mm512_set1_epi8(static_cast<char>(D.r))), px);
    idx = _mm512_mask_mov_epi8(idx, _mm512_cmpeq_epi8_mask(pos, _mm512_set1_epi8(static_cast<char>(D.g))), g);
    if (Alpha)
      idx = _mm512_mask_mov_epi8(idx, _mm512_cmpeq_epi8_mask(pos, _mm512_set1_epi8(static_cast<char>(D.a))),
                                 _mm512_add_epi8(px, _mm512_set1_epi8(96)));
    out[part] = idx;
    keep[part] = kept < 0 ? 0 : _mm512_cmpeq_epi8_mask(pos, _mm512_set1_epi8(static_cast<char>(kept)));
  }
}

// A planar step's results into its 32 destination pixels: rg (r and g low
// bytes side by side) and third (b words, or with alpha [b | a] bytes)
// through the output indices, the kept bytes of the loaded d0, d1 (4-byte
// pixels without alpha) as they were; 3-byte pixels take 96 bytes.
template <int DPB, bool Alpha, typename Index>
inline void PutStep(const Index& ix, uint8_t* d, Z rg, Z third, Z d0, Z d1) noexcept {
  Z o0 = _mm512_permutex2var_epi8(rg, ix.out[0], third);
  Z o1 = _mm512_permutex2var_epi8(rg, ix.out[1], third);
  if constexpr (DPB == 4 && !Alpha) {
    o0 = _mm512_mask_mov_epi8(o0, ix.keep[0], d0);
    o1 = _mm512_mask_mov_epi8(o1, ix.keep[1], d1);
  }
  _mm512_storeu_si512(d, o0);
  if constexpr (DPB == 4) _mm512_storeu_si512(d + 64, o1);
  else Store32(d + 64, o1);
}

template <int DPB, bool Alpha>
WideIndex MakeWideIndex(const RowJob& job) noexcept {
  const Shape& S = job.src;
  WideIndex ix;
  const Z q = LoadZ(kQuad.v);
  const __mmask32 upper = 0xFFFF0000u;
  ix.split[0] = _mm512_add_epi16(
      q, _mm512_mask_blend_epi16(upper, _mm512_set1_epi16(static_cast<short>(S.r / 2)),
                                 _mm512_set1_epi16(static_cast<short>(S.g / 2))));
  ix.split[1] = _mm512_add_epi16(
      q, _mm512_mask_blend_epi16(upper, _mm512_set1_epi16(static_cast<short>(S.b / 2)),
                                 _mm512_set1_epi16(static_cast<short>(S.a / 2))));
  MakeDstIndex<DPB, Alpha>(job.dst, ix.dst);
  MakeOutIndex<DPB, Alpha>(job.dst, ix.out, ix.keep);
  return ix;
}

// One colour channel of a step: source words s, destination words dd (d x
// 257), a8; the result in the low bytes, `edge` gets the words that may
// differ from the single-precision form.
inline Z WideChannel(Z s, Z dd, Z a8, Z one, Z k32767, __mmask32& edge) noexcept {
  const __mmask32 n = _mm512_cmplt_epu16_mask(s, dd);
  const Z x = _mm512_mask_sub_epi16(_mm512_sub_epi16(s, dd), n, _mm512_sub_epi16(s, dd), one);
  const Z hi = _mm512_mulhi_epu16(x, a8);
  const Z avg = _mm512_avg_epu16(hi, _mm512_mullo_epi16(x, a8));
  edge |= _mm512_cmpeq_epi16_mask(avg, k32767);
  const Z base = _mm512_add_epi16(_mm512_mask_sub_epi16(dd, n, dd, a8), hi);
  return _mm512_add_epi16(base, _mm512_srli_epi16(avg, 15));
}

// combine(a8, da) of a step's alpha words (0..255, ia = 255 - a8), in the
// low bytes.
inline Z CombineWords(Z a8, Z ia, Z da) noexcept {
  const Z one = _mm512_set1_epi16(1), k255 = _mm512_set1_epi16(255), k257 = _mm512_set1_epi16(257);
  const Z ida = _mm512_xor_si512(da, k255);
  // lower: c ? ~(a8 ^ da) : ~(a8 & da) per bit (c = 3) has no bit of 0x83 set.
  const __mmask32 lower = _mm512_testn_epi16_mask(_mm512_ternarylogic_epi32(a8, da, _mm512_set1_epi16(3), 0x97),
                                                  _mm512_set1_epi16(0x83));
  const Z t = _mm512_sub_epi16(_mm512_set1_epi16(static_cast<short>(65026)), _mm512_mullo_epi16(ia, ida));
  return _mm512_mulhi_epu16(_mm512_mask_sub_epi16(t, lower, t, one), k257);
}

// The lines of the step 1024 pixels on, asked for now: the step's own
// work keeps too few loads in flight for the memory, and this measured
// 10-20% faster on rows far larger than the cache than the hardware's
// prefetch alone. A hint only: it never faults, whatever the address.
// spb, dpb: source and destination bytes per pixel (a step of 32 pixels).
inline void Ahead(const uint8_t* s, int spb, const uint8_t* d, int dpb) noexcept {
  constexpr int kPixels = 1024;
  for (int k = 0; k < spb / 2; ++k)
    _mm_prefetch(reinterpret_cast<const char*>(s) + spb * kPixels + 64 * k, _MM_HINT_T0);
  for (int k = 0; k < 2; ++k) _mm_prefetch(reinterpret_cast<const char*>(d) + dpb * kPixels + 64 * k, _MM_HINT_T0);
}

// Whole steps, up to the first with a word at the edge (left undone).
template <int DPB, bool Alpha>
__attribute__((noinline)) size_t WideRun(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  static_assert(DPB == 4 || !Alpha, "3-byte pixels have no alpha byte");
  const WideIndex ix = MakeWideIndex<DPB, Alpha>(p.job);
  const Z lo = LoadZ(kWordHalves[0]), hiHalf = LoadZ(kWordHalves[1]);
  const Z one = _mm512_set1_epi16(1), k32767 = _mm512_set1_epi16(32767);
  const Z k65281 = _mm512_set1_epi16(static_cast<short>(65281));
  const Z k255 = _mm512_set1_epi16(255);
  // r and g low bytes side by side (also b and a bytes, with alpha).
  const Z low = LoadZ(kLowBytes.v);
  size_t x = 0;
  for (; x + 32 <= count; x += 32, s += 256, d += 32 * DPB) {
    Ahead(s, 8, d, DPB);
    const Z z0 = LoadZ(s), z1 = LoadZ(s + 64), z2 = LoadZ(s + 128), z3 = LoadZ(s + 192);
    const Z rg0 = _mm512_permutex2var_epi16(z0, ix.split[0], z1);
    const Z rg1 = _mm512_permutex2var_epi16(z2, ix.split[0], z3);
    const Z ba0 = _mm512_permutex2var_epi16(z0, ix.split[1], z1);
    const Z ba1 = _mm512_permutex2var_epi16(z2, ix.split[1], z3);
    const Z r = _mm512_permutex2var_epi16(rg0, lo, rg1), g = _mm512_permutex2var_epi16(rg0, hiHalf, rg1);
    const Z b = _mm512_permutex2var_epi16(ba0, lo, ba1), a = _mm512_permutex2var_epi16(ba0, hiHalf, ba1);
    const Z a8 = _mm512_srli_epi16(_mm512_mulhi_epu16(a, k65281), 8);
    const Z d0 = LoadZ(d);
    const Z d1 = DPB == 4 ? LoadZ(d + 64) : Load32(d + 64);  // 3-byte pixels: 96 bytes a step
    __mmask32 edge = 0;
    const Z cr = WideChannel(r, _mm512_permutex2var_epi8(d0, ix.dst[0], d1), a8, one, k32767, edge);
    const Z cg = WideChannel(g, _mm512_permutex2var_epi8(d0, ix.dst[1], d1), a8, one, k32767, edge);
    const Z cb = WideChannel(b, _mm512_permutex2var_epi8(d0, ix.dst[2], d1), a8, one, k32767, edge);
    if (__builtin_expect(edge != 0, 0)) break;  // for BlendWideSteps
    const Z rg = _mm512_permutex2var_epi8(cr, low, cg);
    Z third = cb;
    if constexpr (Alpha) {
      const Z da = _mm512_maskz_permutex2var_epi8(0x5555555555555555ull, d0, ix.dst[3], d1);
      third = _mm512_permutex2var_epi8(cb, low, CombineWords(a8, _mm512_xor_si512(a8, k255), da));
    }
    PutStep<DPB, Alpha>(ix, d, rg, third, d0, d1);
  }
  return x;
}

// The steps WideRun stops at (a word at the edge) go to the AVX2 form, out
// of its loop so that no call there takes its registers.
template <int DPB, bool Alpha>
size_t BlendWideSteps(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  size_t x = 0;
  for (;;) {
    x += WideRun<DPB, Alpha>(p, s + 8 * x, d + DPB * x, count - x);
    if (x + 32 > count) return x;
    const size_t step = avx2::Run(p, s + 8 * x, d + DPB * x, 32);
    if (step == 0) return x;
    x += step;
  }
}

size_t BlendWide(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  if (p.dstBytes == 3) return p.writeAlpha ? 0 : BlendWideSteps<3, false>(p, s, d, count);
  return p.writeAlpha ? BlendWideSteps<4, true>(p, s, d, count) : BlendWideSteps<4, false>(p, s, d, count);
}

// ---- The 8-bit blend (kBlend) of 16-bit gray-alpha pixels, 32 pixels a step ----
//
// Planar as BlendWide: the step's source words are reduced where they sit
// (h = v x 65281 >> 16 holds trunc(v / 257) in its high byte), the gray and
// the alpha bytes picked out of them into words (g8, a8), and the
// destination byte of each channel gathered into words. Gray goes to r, g
// and b alike, so its product is made once a step: per channel
//   trunc(((255 - a8) d + g8 a8) / 255) = ((ia d + g8 a8 + 1) x 257) >> 16
// (ia = 255 - a8; floor(x / 255) = ((x + 1) 257) >> 16 for x up to 65279,
// and here x <= 65025). Alpha (writeAlpha) as in BlendWide. Measured on
// rows far larger than the cache: the prefetch (Ahead) about 10% faster onto
// 4-byte pixels; steps from a 64-byte aligned source pixel no faster.

struct GrayAlphaIndex {
  Z gray, alpha;  // the reduced gray and alpha byte of each of the step's pixels (even bytes)
  Z dst[4];
  Z out[2];
  __mmask64 keep[2];
};

// Byte k: the high byte of the first word of pixel k / 2 of two 16-pixel vectors.
constexpr ByteTable kHighOfPixel([](int k) { return 4 * (k / 2) + 1; });

template <int DPB, bool Alpha>
GrayAlphaIndex MakeGrayAlphaIndex(const RowJob& job) noexcept {
  GrayAlphaIndex ix;
  const Z q = LoadZ(kHighOfPixel.v);
  ix.gray = _mm512_add_epi8(q, _mm512_set1_epi8(static_cast<char>(job.src.r)));
  ix.alpha = _mm512_add_epi8(q, _mm512_set1_epi8(static_cast<char>(job.src.a)));
  MakeDstIndex<DPB, Alpha>(job.dst, ix.dst);
  MakeOutIndex<DPB, Alpha>(job.dst, ix.out, ix.keep);
  return ix;
}

template <int DPB, bool Alpha>
size_t GrayAlphaRun(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  static_assert(DPB == 4 || !Alpha, "3-byte pixels have no alpha byte");
  const GrayAlphaIndex ix = MakeGrayAlphaIndex<DPB, Alpha>(p.job);
  constexpr __mmask64 kEven = 0x5555555555555555ull;
  const Z k65281 = _mm512_set1_epi16(static_cast<short>(65281));
  const Z one = _mm512_set1_epi16(1), k255 = _mm512_set1_epi16(255), k257 = _mm512_set1_epi16(257);
  const Z low = LoadZ(kLowBytes.v);
  size_t x = 0;
  for (; x + 32 <= count; x += 32, s += 128, d += 32 * DPB) {
    Ahead(s, 4, d, DPB);
    const Z h0 = _mm512_mulhi_epu16(LoadZ(s), k65281), h1 = _mm512_mulhi_epu16(LoadZ(s + 64), k65281);
    const Z g8 = _mm512_maskz_permutex2var_epi8(kEven, h0, ix.gray, h1);
    const Z a8 = _mm512_maskz_permutex2var_epi8(kEven, h0, ix.alpha, h1);
    const Z ia = _mm512_xor_si512(a8, k255);
    const Z ga = _mm512_add_epi16(_mm512_mullo_epi16(g8, a8), one);
    const Z d0 = LoadZ(d);
    const Z d1 = DPB == 4 ? LoadZ(d + 64) : Load32(d + 64);  // 3-byte pixels: 96 bytes a step
    const auto channel = [&](int c) noexcept {
      const Z dc = _mm512_maskz_permutex2var_epi8(kEven, d0, ix.dst[c], d1);
      return _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(ia, dc), ga), k257);
    };
    const Z rg = _mm512_permutex2var_epi8(channel(0), low, channel(1));
    Z third = channel(2);
    if constexpr (Alpha)
      third = _mm512_permutex2var_epi8(third, low,
                                       CombineWords(a8, ia, _mm512_maskz_permutex2var_epi8(kEven, d0, ix.dst[3], d1)));
    PutStep<DPB, Alpha>(ix, d, rg, third, d0, d1);
  }
  return x;
}

// Gray-alpha sources (one word to r, g and b) onto 3- and 4-byte pixels.
size_t GrayAlphaBlend(const RowPlan& p, const uint8_t* s, uint8_t* d, size_t count) noexcept {
  const Shape& S = p.job.src;
  if (S.g != S.r || S.b != S.r) return 0;
  if (p.dstBytes == 3) return p.writeAlpha ? 0 : GrayAlphaRun<3, false>(p, s, d, count);
  return p.writeAlpha ? GrayAlphaRun<4, true>(p, s, d, count) : GrayAlphaRun<4, false>(p, s, d, count);
}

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
  if (op == RowOp::kBlendWide && depth == Depth::k16 && plan.srcBytes == 8 && plan.srcAlpha)
    return BlendWide(plan, src, dst, count);
  if (op == RowOp::kPremultiply && depth == Depth::k16) return Premultiply16(plan, src, dst, count);
  if (op == RowOp::kBlend && depth == Depth::k16 && plan.narrowBytes == 2 && plan.srcAlpha)
    return GrayAlphaBlend(plan, src, dst, count);
  return 0;
}

}  // namespace avx512
}  // namespace rbk
