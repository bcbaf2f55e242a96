// SSSE3 rows for the common 8-bit RGB-family conversions and the 16-bit RGB
// to 8-bit ones: four pixels at a time through one byte shuffle, with the
// alpha-drop premultiply and the 16 -> 8 reduction done in 16-bit lanes. They
// give exactly the bytes of the layout kernels; rows end in the scalar form.
#include "convert_simd.h"

#include <cstring>

#include "cpu.h"
#include "rawbitmap_internal.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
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

// With 4-byte ints the fields before the tables end within the first 64 bytes and the four tables
// fill the next 64. That uses up the 128 bytes of SimdPlanStorage, so a fifth table needs larger
// storage.
struct SimdPlan {
  void (*run)(const SimdPlan& p, const uint8_t* s, uint8_t* d, RBInteger groups);
  Layout8 s, d;
  int srcDepth;
  bool premultiply;   // alpha dropped: colour x (A + 1) >> 8 first
  bool keep;          // destination padding byte kept as it was
  // The tables are read with aligned loads, which fault on an address that is not a multiple of
  // 16.
  alignas(16) uint8_t shuffle[16];
  alignas(16) uint8_t alphaSpread[16];
  alignas(16) uint8_t constant[16];
  alignas(16) uint8_t keepMask[16];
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

template <int Depth, int SPB, int DPB, bool Premultiply, bool Keep>
__attribute__((target("ssse3"))) void RunRow(const SimdPlan& p, const uint8_t* s, uint8_t* d,
                                             RBInteger groups) noexcept {
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(p.shuffle));
  const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(p.alphaSpread));
  const __m128i constant = _mm_load_si128(reinterpret_cast<const __m128i*>(p.constant));
  const __m128i keepMask = _mm_load_si128(reinterpret_cast<const __m128i*>(p.keepMask));
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  constexpr RBInteger sStep = 4 * SPB * (Depth / 8), dStep = 4 * DPB;
  for (RBInteger i = 0; i < groups; ++i, s += sStep, d += dStep) {
    __m128i v = Source4<Depth, SPB>(s);
    if constexpr (Premultiply) {
      // Copies each pixel's alpha over all its bytes, so every channel meets its own alpha in the
      // multiply.
      const __m128i a = _mm_shuffle_epi8(v, spread);
      // A + 1 is at most 256 and 255 x 256 = 65280 still fits a 16-bit lane. Alpha 255 leaves a
      // colour unchanged; colour 200 with alpha 127 gives 200 x 128 >> 8 = 100.
      const __m128i lo = _mm_srli_epi16(
          _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), _mm_add_epi16(_mm_unpacklo_epi8(a, zero), one)), 8);
      const __m128i hi = _mm_srli_epi16(
          _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), _mm_add_epi16(_mm_unpackhi_epi8(a, zero), one)), 8);
      v = _mm_packus_epi16(lo, hi);
    }
    // Shuffle entries of 0x80 produce zero, so the OR can place 255 in an alpha the source lacks.
    __m128i out = _mm_or_si128(_mm_shuffle_epi8(v, shuffle), constant);
    if constexpr (DPB == 4) {
      if constexpr (Keep) {
        // The store covers whole pixels, so the padding bytes are first read back from the
        // destination and merged in.
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        out = _mm_or_si128(_mm_andnot_si128(keepMask, out), _mm_and_si128(keepMask, old));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
    } else {
      Store12(d, out);
    }
  }
}

using RunFn = void (*)(const SimdPlan& p, const uint8_t* s, uint8_t* d, RBInteger groups);

// Turns the run-time flags into template arguments, so the row loop tests nothing per group.
template <int Depth, int SPB, int DPB>
RunFn PickRun(bool premultiply, bool keep) noexcept {
  if (premultiply) return keep ? RunRow<Depth, SPB, DPB, true, true> : RunRow<Depth, SPB, DPB, true, false>;
  return keep ? RunRow<Depth, SPB, DPB, false, true> : RunRow<Depth, SPB, DPB, false, false>;
}

template <int Depth>
RunFn PickRun(int spb, int dpb, bool premultiply, bool keep) noexcept {
  if (spb == 4) return dpb == 4 ? PickRun<Depth, 4, 4>(premultiply, keep) : PickRun<Depth, 4, 3>(premultiply, keep);
  return dpb == 4 ? PickRun<Depth, 3, 4>(premultiply, keep) : PickRun<Depth, 3, 3>(premultiply, keep);
}

bool CpuHasSsse3() noexcept { return rbk::AtLeast(rbk::Isa::kSSSE3); }

}  // namespace

const SimdPlan* MakeSimdPlan(const RawBitmapRecord& src, const RawBitmapRecord& dst, SimdPlanStorage* storage) noexcept {
  static_assert(sizeof(SimdPlanStorage) >= sizeof(SimdPlan), "plan storage");
  static_assert(alignof(SimdPlanStorage) >= alignof(SimdPlan), "plan storage alignment");
  // Must come before any plan is handed out, since RunRow executes SSSE3 instructions
  // unconditionally.
  if (!CpuHasSsse3()) return nullptr;
  // Also keeps depths below 8 away from the division in RGBFamily.
  if (src.depth != 8 && src.depth != 16) return nullptr;
  // Zeroed tables are neutral: `constant` adds nothing and `keepMask` keeps nothing until set
  // below.
  SimdPlan p{};
  if (!RGBFamily(src, src.depth, &p.s) || !RGBFamily(dst, 8, &p.d)) return nullptr;
  p.srcDepth = src.depth;
  p.premultiply = p.s.a >= 0 && p.d.a < 0;
  p.keep = p.d.pb == 4 && p.d.a < 0;
  for (int k = 0; k < 16; ++k) {
    p.shuffle[k] = 0x80;
    p.alphaSpread[k] = 0x80;
  }
  // Offsets 0 to 3 sum to 6, so the one left over is the padding byte: XRGB has colour at 1, 2, 3
  // and gives 0, RGBX gives 3.
  const int x = p.d.pb == 4 && p.d.a < 0 ? 6 - p.d.r - p.d.g - p.d.b : -1;
  for (int px = 0; px < 4; ++px) {
    const int so = px * p.s.pb, dof = px * p.d.pb;
    // For RGBA to BGR, pixel 1 has so = 4 and dof = 3, so destination bytes 3, 4, 5 take source
    // bytes 6, 5, 4.
    p.shuffle[dof + p.d.r] = static_cast<uint8_t>(so + p.s.r);
    p.shuffle[dof + p.d.g] = static_cast<uint8_t>(so + p.s.g);
    p.shuffle[dof + p.d.b] = static_cast<uint8_t>(so + p.s.b);
    if (p.d.a >= 0) {
      if (p.s.a >= 0)
        p.shuffle[dof + p.d.a] = static_cast<uint8_t>(so + p.s.a);
      else
        p.constant[dof + p.d.a] = 255;
    }
    if (x >= 0) p.keepMask[dof + x] = 0xFF;
    if (p.premultiply)
      for (int j = 0; j < p.s.pb; ++j) p.alphaSpread[so + j] = static_cast<uint8_t>(so + p.s.a);
  }
  p.run = p.srcDepth == 8 ? PickRun<8>(p.s.pb, p.d.pb, p.premultiply, p.keep)
                         : PickRun<16>(p.s.pb, p.d.pb, p.premultiply, p.keep);
  // The returned plan lives in the caller's storage and is valid only as long as that is. A null
  // return leaves the storage untouched.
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
