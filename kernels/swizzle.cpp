#include "swizzle.h"

#include "cpu.h"

#include <algorithm>

#if RBK_X86
#include <immintrin.h>
#endif

namespace rbk {

// Reads a whole pixel into locals before writing any of it, so in == out works. Any bpp other than
// 4 is stepped as 3 bytes.
void SwapRedBlueReference(const uint8_t* in, uint8_t* out, size_t width, unsigned bpp) noexcept {
  if (bpp == 4) {
    for (size_t x = 0; x < width; ++x, in += 4, out += 4) {
      const uint8_t b = in[0], g = in[1], r = in[2], a = in[3];
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out[3] = a;
    }
  } else {
    for (size_t x = 0; x < width; ++x, in += 3, out += 3) {
      const uint8_t b = in[0], g = in[1], r = in[2];
      out[0] = r;
      out[1] = g;
      out[2] = b;
    }
  }
}

// The result is 0 only when every alpha in the row is 0: alphas 0, 0x80 and 0x01 give 0x81. An
// empty row also gives 0.
uint8_t SwapRedBlueAlphaOrReference(const uint8_t* in, uint8_t* out, size_t width) noexcept {
  uint8_t alphaOr = 0;
  for (size_t x = 0; x < width; ++x, in += 4, out += 4) {
    const uint8_t b = in[0], g = in[1], r = in[2], a = in[3];
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
    alphaOr |= a;
  }
  return alphaOr;
}

#if RBK_X86
namespace {

// Shuffle controls for 16 pixels of 3 bytes (48 bytes in three vectors):
// output byte k takes input byte 3 (k / 3) + 2 - k % 3. kMask3.m[j][s]
// builds output vector j from input vector s (0x80 = zero, combined by OR).
struct Masks3 {
  // Aligned because Swap3Ssse3 reads the table with aligned loads.
  alignas(16) uint8_t m[3][3][16];
};
constexpr Masks3 MakeMasks3() {
  Masks3 t{};
  for (int j = 0; j < 3; ++j)
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < 16; ++i) {
        const int k = 16 * j + i;
        // For k = 15 this gives 17, byte 1 of input vector 1; for k = 17 it gives 15, the last
        // byte of vector 0. Pixels straddle the vectors, hence one mask per input.
        const int src = 3 * (k / 3) + 2 - k % 3;
        t.m[j][s][i] = (src / 16 == s) ? static_cast<uint8_t>(src % 16) : static_cast<uint8_t>(0x80);
      }
  return t;
}
constexpr Masks3 kMask3 = MakeMasks3();

// Whole steps of 16 pixels from `x` on; returns where they end. All loads
// of a step come before its stores, so in == out works. Streaming stores
// need out + 3x aligned to 16.
template <bool Stream>
__attribute__((target("ssse3"))) size_t Swap3Ssse3(const uint8_t* in, uint8_t* out, size_t x,
                                                    size_t width) noexcept {
  const __m128i* mk = reinterpret_cast<const __m128i*>(&kMask3.m[0][0][0]);
  const __m128i m00 = _mm_load_si128(mk + 0), m01 = _mm_load_si128(mk + 1);
  const __m128i m10 = _mm_load_si128(mk + 3), m11 = _mm_load_si128(mk + 4), m12 = _mm_load_si128(mk + 5);
  const __m128i m21 = _mm_load_si128(mk + 7), m22 = _mm_load_si128(mk + 8);
  for (; x + 16 <= width; x += 16) {
    const uint8_t* s = in + 3 * x;
    __m128i* d = reinterpret_cast<__m128i*>(out + 3 * x);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01));
    const __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                    _mm_shuffle_epi8(c, m12));
    const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22));
    if constexpr (Stream) {
      _mm_stream_si128(d, o0);
      _mm_stream_si128(d + 1, o1);
      _mm_stream_si128(d + 2, o2);
    } else {
      _mm_storeu_si128(d, o0);
      _mm_storeu_si128(d + 1, o1);
      _mm_storeu_si128(d + 2, o2);
    }
  }
  return x;
}

// Whole steps of 8 pixels from `x` on, ORing the alpha bytes into *alphaOr
// when `Or`. Streaming stores need out + 4x aligned to 16.
template <bool Or, bool Stream>
__attribute__((target("ssse3"))) size_t Swap4Ssse3(const uint8_t* in, uint8_t* out, size_t x, size_t width,
                                                    uint8_t* alphaOr) noexcept {
  const __m128i m = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  __m128i acc = _mm_setzero_si128();
  for (; x + 8 <= width; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x + 16));
    if constexpr (Or) acc = _mm_or_si128(acc, _mm_or_si128(a, b));
    __m128i* d = reinterpret_cast<__m128i*>(out + 4 * x);
    if constexpr (Stream) {
      _mm_stream_si128(d, _mm_shuffle_epi8(a, m));
      _mm_stream_si128(d + 1, _mm_shuffle_epi8(b, m));
    } else {
      _mm_storeu_si128(d, _mm_shuffle_epi8(a, m));
      _mm_storeu_si128(d + 1, _mm_shuffle_epi8(b, m));
    }
  }
  if constexpr (Or) {
    acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
    acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
    *alphaOr |= static_cast<uint8_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) >> 24);
  }
  return x;
}

// Whole steps of 16 pixels from `x` on; streaming stores need out + 4x
// aligned to 32.
template <bool Or, bool Stream>
__attribute__((target("avx2"))) size_t Swap4Avx2(const uint8_t* in, uint8_t* out, size_t x, size_t width,
                                                  uint8_t* alphaOr) noexcept {
  const __m256i m = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                     10, 9, 8, 11, 14, 13, 12, 15);
  __m256i acc = _mm256_setzero_si256();
  for (; x + 16 <= width; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x + 32));
    if constexpr (Or) acc = _mm256_or_si256(acc, _mm256_or_si256(a, b));
    __m256i* d = reinterpret_cast<__m256i*>(out + 4 * x);
    if constexpr (Stream) {
      _mm256_stream_si256(d, _mm256_shuffle_epi8(a, m));
      _mm256_stream_si256(d + 1, _mm256_shuffle_epi8(b, m));
    } else {
      _mm256_storeu_si256(d, _mm256_shuffle_epi8(a, m));
      _mm256_storeu_si256(d + 1, _mm256_shuffle_epi8(b, m));
    }
  }
  if constexpr (Or) {
    __m128i v = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    v = _mm_or_si128(v, _mm_srli_si128(v, 8));
    v = _mm_or_si128(v, _mm_srli_si128(v, 4));
    *alphaOr |= static_cast<uint8_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(v)) >> 24);
  }
  return x;
}

// Pixels of `bytes` before out + bytes x reaches an `align`-byte boundary;
// `width` + 1 when no pixel in reach does (4-byte pixels at an address
// that is not a multiple of 4).
size_t PixelsToAlign(const uint8_t* out, size_t bytes, size_t align, size_t width) noexcept {
  for (size_t x = 0; x < align && x <= width; ++x)
    if (!(reinterpret_cast<uintptr_t>(out + bytes * x) & (align - 1))) return x;
  return width + 1;
}

}  // namespace
#endif

void SwapRedBlue(const uint8_t* in, uint8_t* out, size_t width, unsigned bpp) noexcept {
  size_t done = 0;
#if RBK_X86
  const Isa isa = Cpu();
  uint8_t unused = 0;
  if (bpp == 4) {
    if (isa >= Isa::kAVX2) done = Swap4Avx2<false, false>(in, out, 0, width, &unused);
    else if (isa >= Isa::kSSSE3) done = Swap4Ssse3<false, false>(in, out, 0, width, &unused);
  } else if (isa >= Isa::kSSSE3) {
    done = Swap3Ssse3<false>(in, out, 0, width);
  }
#endif
  SwapRedBlueReference(in + bpp * done, out + bpp * done, width - done, bpp);
}

uint8_t SwapRedBlueAlphaOr(const uint8_t* in, uint8_t* out, size_t width) noexcept {
  size_t done = 0;
  uint8_t alphaOr = 0;
#if RBK_X86
  const Isa isa = Cpu();
  if (isa >= Isa::kAVX2) done = Swap4Avx2<true, false>(in, out, 0, width, &alphaOr);
  else if (isa >= Isa::kSSSE3) done = Swap4Ssse3<true, false>(in, out, 0, width, &alphaOr);
#endif
  return static_cast<uint8_t>(alphaOr | SwapRedBlueAlphaOrReference(in + 4 * done, out + 4 * done, width - done));
}

// The streaming forms: the pixels up to the store alignment (a row of
// fewer pixels entirely) and the tail after the last whole step go
// through the reference; rows that cannot be aligned take the plain form.
namespace {

#if RBK_X86
template <bool Or>
uint8_t Swap4Stream(const uint8_t* in, uint8_t* out, size_t width, Isa isa) noexcept {
  const bool avx2 = isa >= Isa::kAVX2;
  const size_t head = PixelsToAlign(out, 4, avx2 ? 32 : 16, width);
  if (head > width) {
    if constexpr (Or) return SwapRedBlueAlphaOr(in, out, width);
    SwapRedBlue(in, out, width, 4);
    return 0;
  }
  uint8_t alphaOr = SwapRedBlueAlphaOrReference(in, out, head);
  const size_t done = avx2 ? Swap4Avx2<Or, true>(in, out, head, width, &alphaOr)
                           : Swap4Ssse3<Or, true>(in, out, head, width, &alphaOr);
  alphaOr |= SwapRedBlueAlphaOrReference(in + 4 * done, out + 4 * done, width - done);
  return alphaOr;
}
#endif

}  // namespace

void SwapRedBlueStream(const uint8_t* in, uint8_t* out, size_t width, unsigned bpp) noexcept {
#if RBK_X86
  const Isa isa = Cpu();
  if (isa >= Isa::kSSSE3) {
    if (bpp == 4) {
      Swap4Stream<false>(in, out, width, isa);
    } else {
      const size_t head = std::min(PixelsToAlign(out, 3, 16, width), width);
      SwapRedBlueReference(in, out, head, 3);
      const size_t done = Swap3Ssse3<true>(in, out, head, width);
      SwapRedBlueReference(in + 3 * done, out + 3 * done, width - done, 3);
    }
    return;
  }
#endif
  SwapRedBlue(in, out, width, bpp);
}

uint8_t SwapRedBlueAlphaOrStream(const uint8_t* in, uint8_t* out, size_t width) noexcept {
#if RBK_X86
  const Isa isa = Cpu();
  if (isa >= Isa::kSSSE3) return Swap4Stream<true>(in, out, width, isa);
#endif
  return SwapRedBlueAlphaOr(in, out, width);
}

void StreamFence() noexcept {
#if RBK_X86
  _mm_sfence();
#endif
}

}  // namespace rbk
