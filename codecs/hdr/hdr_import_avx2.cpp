// AVX2-level forms of the import: the float row (the same floats as the
// scalar kernel in hdr_codec.cpp, its reference) and the run-length plane
// decoding (the same bytes as the general loop in hdr_format.cpp). Compiled
// with -mavx2; it includes nothing with inline code that other files share.
#include <immintrin.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hdr_import_simd.h"

#if !defined(__AVX2__)
#error "hdr_import_avx2.cpp is compiled with -mavx2"
#endif

namespace hdr {

namespace {

using V = __m256i;

// Table lookups are scalar loads: on the processors at hand they outrun
// gathers, three to a pixel. The floats are put together in registers and
// stored 16 bytes at a time.
template <bool kStream>
inline void store4(float* out, __m128 v) noexcept {
  if (kStream) {
    _mm_stream_ps(out, v);
  } else {
    _mm_storeu_ps(out, v);
  }
}

// Four interleaved RGBE pixels (w0: pixels 0, 1; w1: pixels 2, 3; first
// byte lowest) to 12 floats.
template <bool kStream>
inline void lookup4(uint64_t w0, uint64_t w1, const float* t, float* out) noexcept {
  const float* a = t + ((w0 >> 16) & 0xFF00);
  const float* b = t + ((w0 >> 48) & 0xFF00);
  const float* c = t + ((w1 >> 16) & 0xFF00);
  const float* d = t + ((w1 >> 48) & 0xFF00);
  store4<kStream>(out, _mm_setr_ps(a[w0 & 255], a[(w0 >> 8) & 255], a[(w0 >> 16) & 255], b[(w0 >> 32) & 255]));
  store4<kStream>(out + 4, _mm_setr_ps(b[(w0 >> 40) & 255], b[(w0 >> 48) & 255], c[w1 & 255], c[(w1 >> 8) & 255]));
  store4<kStream>(out + 8,
                  _mm_setr_ps(c[(w1 >> 16) & 255], d[(w1 >> 32) & 255], d[(w1 >> 40) & 255], d[(w1 >> 48) & 255]));
}

inline uint64_t low64(__m128i v) noexcept {
  uint64_t w;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&w), v);
  return w;
}

template <bool kStream>
size_t floatRow(const uint8_t* rgbe, bool planar, size_t count, size_t j, const float* t, float* out) noexcept {
  if (planar) {
    const uint8_t* r = rgbe;
    const uint8_t* g = rgbe + count;
    const uint8_t* b = rgbe + 2 * count;
    const uint8_t* e = rgbe + 3 * count;
    for (; count - j >= 8; j += 8, out += 24) {
      // Eight pixels interleaved in two registers, then four at a time.
      const __m128i rg = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + j)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + j)));
      const __m128i be = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + j)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e + j)));
      const __m128i lo = _mm_unpacklo_epi16(rg, be), hi = _mm_unpackhi_epi16(rg, be);
      lookup4<kStream>(low64(lo), low64(_mm_unpackhi_epi64(lo, lo)), t, out);
      lookup4<kStream>(low64(hi), low64(_mm_unpackhi_epi64(hi, hi)), t, out + 12);
    }
  } else {
    for (; count - j >= 4; j += 4, out += 12) {
      uint64_t w0, w1;
      memcpy(&w0, rgbe + 4 * j, 8);
      memcpy(&w1, rgbe + 4 * j + 8, 8);
      lookup4<kStream>(w0, w1, t, out);
    }
  }
  return j;
}

}  // namespace

size_t ImportFloatRowAvx2(const uint8_t* rgbe, bool planar, size_t count, const float* table, uint8_t* dst,
                          bool stream) noexcept {
  float* out = reinterpret_cast<float*>(dst);
  // Streaming stores want 16-byte alignment: pixels 12 bytes apart reach it
  // within four from a 4-byte aligned start.
  size_t j = 0;
  if (stream && (reinterpret_cast<uintptr_t>(dst) & 3) == 0) {
    for (; (reinterpret_cast<uintptr_t>(out) & 15) != 0 && j < count; ++j, out += 3) {
      const size_t i = planar ? j : 4 * j, step = planar ? count : 1;
      const float* row = table + (static_cast<uint32_t>(rgbe[i + 3 * step]) << 8);
      out[0] = row[rgbe[i]];
      out[1] = row[rgbe[i + step]];
      out[2] = row[rgbe[i + 2 * step]];
    }
    j = floatRow<true>(rgbe, planar, count, j, table, out);
    _mm_sfence();
    return j;
  }
  return floatRow<false>(rgbe, planar, count, 0, table, out);
}

size_t DecodeRunsAvx2(const uint8_t* in, size_t avail, uint8_t* out, size_t room, size_t* made) noexcept {
  const uint8_t* const start = in;
  uint8_t* p = out;
  if (avail >= 130 && room >= 128) {
    const uint8_t* const stop = in + avail - 129;
    uint8_t* const last = out + room - 128;
    while (in < stop && p <= last) {
      const uint32_t code = in[0];
      if (code > 128) {
        const V fill = _mm256_set1_epi8(static_cast<char>(in[1]));
        for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<V*>(p + 32 * k), fill);
        p += code - 128;
        in += 2;
      } else {
        if (code == 0) break;
        for (int k = 0; k < 4; ++k) {
          _mm256_storeu_si256(reinterpret_cast<V*>(p + 32 * k),
                              _mm256_loadu_si256(reinterpret_cast<const V*>(in + 1 + 32 * k)));
        }
        p += code;
        in += 1 + code;
      }
    }
  }
  *made = static_cast<size_t>(p - out);
  return static_cast<size_t>(in - start);
}

}  // namespace hdr
