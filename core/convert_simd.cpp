// SSSE3 rows for the common 8-bit RGB-family conversions and the 16-bit RGB
// to 8-bit ones: four pixels at a time through one byte shuffle, with the
// alpha-drop premultiply and the 16 -> 8 reduction done in 16-bit lanes;
// AVX2 rows for the 8-bit ones, eight pixels at a time. They give exactly the
// bytes of the layout kernels; rows end in the scalar form.
#include "convert_simd.h"

#include <cstring>

#include "cpu.h"
#include "rawbitmap_internal.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#include <tmmintrin.h>

#include "ssse3_util.h"
// Selects between the vector code and the two stubs at the end, so intrinsics and target
// attributes are compiled only for x86 with a GNU-style compiler.
#define RB_HAVE_SSSE3_ROWS 1
#endif

namespace rbconv {

#if defined(RB_HAVE_SSSE3_ROWS)

namespace {

// Channel offsets of an 8-bit RGB-family pixel as the shuffle sees it.
struct Layout8 {
  // Pixel width in channels, not bytes: a 16-bit RGBA pixel of 8 bytes has pb = 4.
  int pb;             // 3 or 4
  // Offsets are in channels too, so 16-bit offsets 0, 2, 4, 6 become 0, 1, 2, 3. This matches the
  // pixels after Source4 has packed them to bytes.
  int r, g, b, a;     // a = -1 without alpha
};

// Fills `l` only when the record fits the shuffle; on failure `l` stays as it was. `depth` must be
// at least 8, since depth / 8 is a divisor here.
bool RGBFamily(const RawBitmapRecord& rec, int depth, Layout8* l) noexcept {
  if (rec.colorSpace != kSpaceRGB || rec.depth != depth || rec.isFloat) return false;
  const int scale = depth / 8;
  const int pb = static_cast<int>(rec.pixelBytes) / scale;
  if (rec.pixelBytes % scale || (pb != 3 && pb != 4)) return false;
  // The channel count decides on alpha, not the width: a padded RGBX pixel is four wide but has
  // three channels.
  const bool alpha = rec.channels == 4;
  if (rec.channels != 3 && !alpha) return false;
  if (alpha && pb != 4) return false;
  int off[4];
  for (int i = 0; i < (alpha ? 4 : 3); ++i) {
    if (rec.componentOffsets[i] % scale) return false;
    off[i] = rec.componentOffsets[i] / scale;
    if (off[i] >= pb) return false;
  }
  // Offsets must be distinct, because MakeSimdPlan derives the padding position from their sum.
  if (off[0] == off[1] || off[0] == off[2] || off[1] == off[2]) return false;
  if (alpha && (off[3] == off[0] || off[3] == off[1] || off[3] == off[2])) return false;
  *l = Layout8{pb, off[0], off[1], off[2], alpha ? off[3] : -1};
  return true;
}

}  // namespace

struct SimdPlan {
  void (*run)(const SimdPlan& p, const uint8_t* s, uint8_t* d, RBInteger groups);
  Layout8 s, d;
  int srcDepth;
  bool premultiply;   // alpha dropped: colour x (A + 1) >> 8 first
  bool keep;          // destination padding byte kept as it was
  alignas(16) uint8_t shuffle[16];
  alignas(16) uint8_t alphaWords[16];   // each pixel's alpha in the low byte of its 16-bit lanes
  alignas(16) uint8_t constant[16];
  alignas(16) uint8_t keepMask[16];
  // The shuffle for eight pixels: a 3-byte source's second lane is loaded
  // from byte 8, four bytes before its first pixel.
  alignas(16) uint8_t shuffle8[32];
};

namespace {

using rbssse3::Load12;
using rbssse3::Store12;

// trunc(v / 257) for 16-bit lanes: (v x 65281) >> 24, exact below 2^24.
__attribute__((target("ssse3"))) inline __m128i Reduce(__m128i v) noexcept {
  // The high-half multiply shifts by 16 and the second shift adds 8. For 256 the steps give 255,
  // then 0; for 257 they give 256, then 1; for 65535 they give 65280, then 255.
  return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<short>(65281))), 8);
}

// Four source pixels as 8-bit channels in the source's (byte) layout.
template <int Depth, int SPB>
__attribute__((target("ssse3"))) inline __m128i Source4(const uint8_t* s) noexcept {
  if constexpr (Depth == 8) {
    if constexpr (SPB == 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    else return Load12(s);
  } else {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i hi;
    if constexpr (SPB == 4)   // 32 bytes
      hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    else                      // 24 bytes
      hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    // Reduced lanes are at most 255, so the saturating pack never changes a value.
    return _mm_packus_epi16(Reduce(lo), Reduce(hi));
  }
}

// Whether the plan's constant bytes (an alpha of 255 added) can be nonzero:
// not for 3-byte destinations, nor where alpha is dropped.
template <int DPB, bool Premultiply>
constexpr bool kConstant = DPB == 4 && !Premultiply;

// c x (A + 1) >> 8 for every byte c of a pixel, A its alpha: the even and
// the odd bytes as c x 256 in 16-bit lanes times A + 1, the high halves.
__attribute__((target("ssse3"))) inline __m128i Premultiply(__m128i v, __m128i alphaWords) noexcept {
  const __m128i a1 = _mm_add_epi16(_mm_shuffle_epi8(v, alphaWords), _mm_set1_epi16(1));
  const __m128i even = _mm_mulhi_epu16(_mm_slli_epi16(v, 8), a1);
  const __m128i odd = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))), a1);
  return _mm_or_si128(even, _mm_slli_epi16(odd, 8));
}

template <int Depth, int SPB, int DPB, bool Premultiply, bool Keep>
__attribute__((target("ssse3"))) void RunRow(const SimdPlan& p, const uint8_t* s, uint8_t* d,
                                             RBInteger groups) noexcept {
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(p.shuffle));
  const __m128i alphaWords = _mm_load_si128(reinterpret_cast<const __m128i*>(p.alphaWords));
  const __m128i constant = _mm_load_si128(reinterpret_cast<const __m128i*>(p.constant));
  const __m128i keepMask = _mm_load_si128(reinterpret_cast<const __m128i*>(p.keepMask));
  constexpr RBInteger sStep = 4 * SPB * (Depth / 8), dStep = 4 * DPB;
  for (RBInteger i = 0; i < groups; ++i, s += sStep, d += dStep) {
    __m128i v = Source4<Depth, SPB>(s);
    if constexpr (Premultiply) v = rbconv::Premultiply(v, alphaWords);
    __m128i out = _mm_shuffle_epi8(v, shuffle);
    if constexpr (kConstant<DPB, Premultiply>) out = _mm_or_si128(out, constant);
    if constexpr (DPB == 4) {
      if constexpr (Keep) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        out = _mm_or_si128(_mm_andnot_si128(keepMask, out), _mm_and_si128(keepMask, old));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
    } else {
      Store12(d, out);
    }
  }
}

// The 8-bit rows with AVX2: the four-pixel pattern in both 128-bit lanes;
// 3-byte rows are moved as bytes 0..15 and 8..23, so no byte past the
// eight pixels is read or written.
__attribute__((target("avx2"))) inline __m256i Premultiply2(__m256i v, __m256i alphaWords) noexcept {
  const __m256i a1 = _mm256_add_epi16(_mm256_shuffle_epi8(v, alphaWords), _mm256_set1_epi16(1));
  const __m256i even = _mm256_mulhi_epu16(_mm256_slli_epi16(v, 8), a1);
  const __m256i odd = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF00))), a1);
  return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

template <int SPB, int DPB, bool Premultiply, bool Keep>
__attribute__((target("avx2"))) void RunRowAvx2(const SimdPlan& p, const uint8_t* s, uint8_t* d,
                                                RBInteger groups) noexcept {
  const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.shuffle8));
  const __m256i alphaWords = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p.alphaWords)));
  const __m256i constant = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p.constant)));
  const __m256i keepMask = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p.keepMask)));
  // Two lanes of three 4-byte words each made one run of six.
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  RBInteger i = 0;
  for (; i + 2 <= groups; i += 2, s += 8 * SPB, d += 8 * DPB) {
    __m256i v;
    if constexpr (SPB == 4)
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    else
      v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), 1);
    if constexpr (Premultiply) v = Premultiply2(v, alphaWords);
    __m256i out = _mm256_shuffle_epi8(v, shuffle);
    if constexpr (kConstant<DPB, Premultiply>) out = _mm256_or_si256(out, constant);
    if constexpr (DPB == 4) {
      if constexpr (Keep)
        out = _mm256_blendv_epi8(out, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)), keepMask);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
    } else {
      out = _mm256_permutevar8x32_epi32(out, join);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(out, 1));
    }
  }
  if (i < groups) RunRow<8, SPB, DPB, Premultiply, Keep>(p, s, d, groups - i);
}

using RunFn = void (*)(const SimdPlan& p, const uint8_t* s, uint8_t* d, RBInteger groups);

// Depth 0 picks the 8-bit AVX2 rows.
template <int Depth, int SPB, int DPB, bool Premultiply, bool Keep>
RunFn Run() noexcept {
  if constexpr (Depth == 0) return RunRowAvx2<SPB, DPB, Premultiply, Keep>;
  else return RunRow<Depth, SPB, DPB, Premultiply, Keep>;
}

template <int Depth, int SPB, int DPB>
RunFn PickRun(bool premultiply, bool keep) noexcept {
  // Only four-channel sources have alpha to premultiply, only 4-byte destinations a byte to keep.
  if constexpr (SPB == 4 && DPB == 4) {
    if (premultiply) return keep ? Run<Depth, 4, 4, true, true>() : Run<Depth, 4, 4, true, false>();
    return keep ? Run<Depth, 4, 4, false, true>() : Run<Depth, 4, 4, false, false>();
  } else if constexpr (SPB == 4) {
    return premultiply ? Run<Depth, 4, DPB, true, false>() : Run<Depth, 4, DPB, false, false>();
  } else if constexpr (DPB == 4) {
    return keep ? Run<Depth, SPB, 4, false, true>() : Run<Depth, SPB, 4, false, false>();
  } else {
    return Run<Depth, SPB, DPB, false, false>();
  }
}

template <int Depth>
RunFn PickRun(int spb, int dpb, bool premultiply, bool keep) noexcept {
  if (spb == 4) return dpb == 4 ? PickRun<Depth, 4, 4>(premultiply, keep) : PickRun<Depth, 4, 3>(premultiply, keep);
  return dpb == 4 ? PickRun<Depth, 3, 4>(premultiply, keep) : PickRun<Depth, 3, 3>(premultiply, keep);
}

bool CpuHasSsse3() noexcept { return rbk::AtLeast(rbk::Isa::kSSSE3); }
bool CpuHasAvx2() noexcept { return rbk::AtLeast(rbk::Isa::kAVX2); }

}  // namespace

const SimdPlan* MakeSimdPlan(const RawBitmapRecord& src, const RawBitmapRecord& dst, SimdPlanStorage* storage) noexcept {
  static_assert(sizeof(SimdPlanStorage) >= sizeof(SimdPlan), "plan storage");
  static_assert(alignof(SimdPlanStorage) >= alignof(SimdPlan), "plan storage alignment");
  if (!CpuHasSsse3()) return nullptr;
  if (src.depth != 8 && src.depth != 16) return nullptr;
  SimdPlan p{};
  if (!RGBFamily(src, src.depth, &p.s) || !RGBFamily(dst, 8, &p.d)) return nullptr;
  p.srcDepth = src.depth;
  p.premultiply = p.s.a >= 0 && p.d.a < 0;
  p.keep = p.d.pb == 4 && p.d.a < 0;
  for (int k = 0; k < 16; ++k) {
    p.shuffle[k] = 0x80;
    p.alphaWords[k] = 0x80;
  }
  const int x = p.d.pb == 4 && p.d.a < 0 ? 6 - p.d.r - p.d.g - p.d.b : -1;
  for (int px = 0; px < 4; ++px) {
    const int so = px * p.s.pb, dof = px * p.d.pb;
    p.shuffle[dof + p.d.r] = static_cast<uint8_t>(so + p.s.r);
    p.shuffle[dof + p.d.g] = static_cast<uint8_t>(so + p.s.g);
    p.shuffle[dof + p.d.b] = static_cast<uint8_t>(so + p.s.b);
    if (p.d.a >= 0) {
      if (p.s.a >= 0)
        p.shuffle[dof + p.d.a] = static_cast<uint8_t>(so + p.s.a);
      else
        p.constant[dof + p.d.a] = 255;
    }
    if (x >= 0) p.keepMask[static_cast<unsigned>(dof + x) & 15u] = 0xFF;
    if (p.premultiply)
      for (int j = 0; j < 4; j += 2) p.alphaWords[so + j] = static_cast<uint8_t>(so + p.s.a);
  }
  for (int k = 0; k < 16; ++k) {
    const uint8_t m = p.shuffle[k];
    p.shuffle8[k] = m;
    p.shuffle8[16 + k] = m == 0x80 || p.s.pb == 4 ? m : static_cast<uint8_t>(m + 4);
  }
  if (p.srcDepth == 8 && CpuHasAvx2())
    p.run = PickRun<0>(p.s.pb, p.d.pb, p.premultiply, p.keep);
  else
    p.run = p.srcDepth == 8 ? PickRun<8>(p.s.pb, p.d.pb, p.premultiply, p.keep)
                           : PickRun<16>(p.s.pb, p.d.pb, p.premultiply, p.keep);
  std::memcpy(static_cast<void*>(storage), &p, sizeof p);
  return reinterpret_cast<const SimdPlan*>(storage);
}

// The caller converts what is left: a count of 10 runs two groups and returns 8, and a count below
// 4 returns 0 without touching the row.
RBInteger ConvertRowSimd(const SimdPlan* plan, const uint8_t* src, uint8_t* dst, RBInteger count) noexcept {
  const RBInteger groups = count / 4;
  if (groups > 0) plan->run(*plan, src, dst, groups);
  return groups * 4;
}

#else

// Without vector support no plan exists, and the row function below reports zero pixels done,
// which leaves the whole row to the scalar form.
const SimdPlan* MakeSimdPlan(const RawBitmapRecord&, const RawBitmapRecord&, SimdPlanStorage*) noexcept {
  return nullptr;
}
RBInteger ConvertRowSimd(const SimdPlan*, const uint8_t*, uint8_t*, RBInteger) noexcept { return 0; }

#endif

}  // namespace rbconv
