/*
 * Converts pixel rows between bitmap records that may differ in channel width, channel layout and
 * colour space, and copies pixels with or without adding an opaque alpha. A conversion first
 * passes MakePlan, which checks both records and picks a layout kind. ConvertPixels then looks for
 * a row loop with compile-time offsets and falls back to a loop driven by the records' offset
 * tables, while ConvertPixelsReference applies the same rules pixel by pixel through function
 * pointers. Where depths differ, a pixel is first converted into a small temporary pixel at the
 * destination's depth and then laid out, and the faster loops must keep that order to produce the
 * same bytes.
 */
#include "convert_kernels.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "convert_rows.h"
#include "format_layouts.h"
#include "rawbitmap_internal.h"
#include "unaligned.h"
#include "convert_fp.h"

namespace rbconv {
namespace {

using rbbytes::Load;
using rbbytes::Store;

// ---- depth converters ---------------------------------------------------------

inline uint16_t Conv8to16(uint8_t v) noexcept { return static_cast<uint16_t>(v * 257u); }
// Truncates instead of rounding: 65535 gives 255, but 65534 / 257 is about 254.996 and gives 254.
inline uint8_t Conv16to8(uint16_t v) noexcept {
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(v) / 257.0));
}
// The division stays in single precision, and Row8toFloat repeats exactly this expression, so both
// paths store the same float bits.
inline float Conv8to32(uint8_t v) noexcept { return static_cast<float>(v) / 255.0f; }
inline float Conv16to32(uint16_t v) noexcept { return static_cast<float>(v) / 65535.0f; }
// The product is formed in double, where a 24-bit float significand times 255 is exact, so
// truncation sees the true value. Out-of-range input wraps instead of clamping: 1.5 gives 382.5,
// then 382, and the low byte is 126. NaN and infinities become 0.
inline uint8_t Conv32to8(float v) noexcept {
  double t = static_cast<double>(v) * 255.0;
  return static_cast<uint8_t>(LowBitsOfTrunc(t));
}
// Wraps the same way at 16 bits: 2.0 gives 131070, whose low 16 bits are 65534.
inline uint16_t Conv32to16(float v) noexcept {
  double t = static_cast<double>(v) * 65535.0;
  return static_cast<uint16_t>(LowBitsOfTrunc(t));
}

// Converts the first `channels` components of a pixel into the temporary
// pixel, in the source's channel order, four at a time.
using DepthFn = void (*)(const uint8_t* src, const uint8_t* srcOffsets, int channels, uint8_t* tmp,
                         const uint8_t* tmpOffsets);

// Channel c is read at so[c] and written at to[c], so channels are neither reordered nor combined
// here, and alpha is scaled like any colour channel. Reordering is left to the layout kernel that
// reads the temporary pixel afterwards.
template <class S, class D, D (*Conv)(S)>
void DepthConvert(const uint8_t* src, const uint8_t* so, int channels, uint8_t* tmp,
                  const uint8_t* to) noexcept {
  int c = 0;
  for (; c + 4 <= channels; c += 4) {
    D v0 = Conv(Load<S>(src + so[c]));
    D v1 = Conv(Load<S>(src + so[c + 1]));
    D v2 = Conv(Load<S>(src + so[c + 2]));
    D v3 = Conv(Load<S>(src + so[c + 3]));
    Store<D>(tmp + to[c], v0);
    Store<D>(tmp + to[c + 1], v1);
    Store<D>(tmp + to[c + 2], v2);
    Store<D>(tmp + to[c + 3], v3);
  }
  // Takes what the blocks of four leave: all of a pixel with one to three channels, or the fifth
  // channel of one with five.
  for (; c < channels; ++c) Store<D>(tmp + to[c], Conv(Load<S>(src + so[c])));
}

// ---- layout kernels -----------------------------------------------------------

enum Kind : int {
  // The value that WithKind ignores, so a picker given it returns a null function.
  kNone,
  kRGB3_RGB3, kRGB3_RGB4, kRGB4_RGB3, kRGB4_RGB4,
  kRGB3_G1, kRGB3_G2, kRGB4_G1, kRGB4_G2,
  kG1_RGB3, kG2_RGB3, kG1_RGB4, kG2_RGB4,
  kG1_G1, kG1_G2, kG2_G1, kG2_G2,
  kC4_C4, kC4_C5, kC5_C4, kC5_C5,
  // These must stay the last enumerators, because IsFloatKind tests for kF_RGB3 or anything above
  // it.
  kF_RGB3, kF_RGB4, kF_G1, kF_G2,   // float destination, by source
};

// One destination pixel from one source pixel at the destination's depth.
// Integer layouts: T is uint8_t or uint16_t; "full" is the opaque value and
// the premultiplying shift is the channel width.
template <class T, int K>
inline void Layout(uint8_t* d, const uint8_t* dO, const uint8_t* s, const uint8_t* sO) noexcept {
  constexpr uint32_t full = std::is_same_v<T, uint8_t> ? 255u : 65535u;
  // Dropping alpha scales colour by (alpha + 1) >> shift, which avoids a division yet keeps both
  // ends exact: full alpha multiplies by 256 / 256, and alpha 0 leaves v >> 8, which is 0. For
  // alpha 128 and v 200 it is 129 * 200 = 25800, shifted to 100. At 16 bits the largest product,
  // 65536 * 65535, still fits in 32 unsigned bits.
  constexpr int shift = std::is_same_v<T, uint8_t> ? 8 : 16;
  // Widening to 32 bits lets three 16-bit channels be summed, at most 196605, without wrapping.
  auto in = [&](int i) -> uint32_t { return Load<T>(s + sO[i]); };
  auto out = [&](int i, uint32_t v) { Store<T>(d + dO[i], static_cast<T>(v)); };
  if constexpr (K == kRGB3_RGB3) {
    out(0, in(0)); out(1, in(1)); out(2, in(2));
  } else if constexpr (K == kRGB3_RGB4) {
    out(0, in(0)); out(1, in(1)); out(2, in(2)); out(3, full);
  } else if constexpr (K == kRGB4_RGB3) {
    uint32_t a1 = in(3) + 1u;
    out(0, (a1 * in(0)) >> shift); out(1, (a1 * in(1)) >> shift); out(2, (a1 * in(2)) >> shift);
  } else if constexpr (K == kRGB4_RGB4) {
    out(0, in(0)); out(1, in(1)); out(2, in(2)); out(3, in(3));
  } else if constexpr (K == kRGB3_G1) {
    // Gray is the unweighted mean of the three channels, truncated: 10, 20 and 31 sum to 61 and
    // give 20.
    out(0, (in(0) + in(1) + in(2)) / 3u);
  } else if constexpr (K == kRGB3_G2) {
    out(0, (in(0) + in(1) + in(2)) / 3u); out(1, full);
  } else if constexpr (K == kRGB4_G1) {
    // The mean is truncated before alpha is applied, and swapping the two steps would change some
    // results. With 10, 20, 31 and alpha 127, the mean is 20 and 20 * 128 >> 8 is 10.
    out(0, (((in(0) + in(1) + in(2)) / 3u) * (in(3) + 1u)) >> shift);
  } else if constexpr (K == kRGB4_G2) {
    // Since alpha survives in the destination, the gray value is stored unscaled; scaling belongs
    // to the kinds that drop alpha.
    out(0, (in(0) + in(1) + in(2)) / 3u); out(1, in(3));
  } else if constexpr (K == kG1_RGB3) {
    uint32_t g = in(0);
    out(0, g); out(1, g); out(2, g);
  } else if constexpr (K == kG2_RGB3) {
    uint32_t g = ((in(1) + 1u) * in(0)) >> shift;
    out(0, g); out(1, g); out(2, g);
  } else if constexpr (K == kG1_RGB4) {
    uint32_t g = in(0);
    out(0, g); out(1, g); out(2, g); out(3, full);
  } else if constexpr (K == kG2_RGB4) {
    uint32_t g = in(0);
    out(0, g); out(1, g); out(2, g); out(3, in(1));
  } else if constexpr (K == kG1_G1) {
    out(0, in(0));
  } else if constexpr (K == kG1_G2) {
    out(0, in(0)); out(1, full);
  } else if constexpr (K == kG2_G1) {
    out(0, ((in(1) + 1u) * in(0)) >> shift);
  } else if constexpr (K == kG2_G2) {
    out(0, in(0)); out(1, in(1));
  } else if constexpr (K == kC4_C4) {
    out(0, in(0)); out(1, in(1)); out(2, in(2)); out(3, in(3));
  } else if constexpr (K == kC4_C5) {
    out(0, in(0)); out(1, in(1)); out(2, in(2)); out(3, in(3)); out(4, full);
  } else if constexpr (K == kC5_C4) {
    // Alpha is the fifth channel here, and all four inks are scaled by it, so a fully transparent
    // pixel becomes 0 in each ink.
    uint32_t a1 = in(4) + 1u;
    out(0, (a1 * in(0)) >> shift); out(1, (a1 * in(1)) >> shift);
    out(2, (a1 * in(2)) >> shift); out(3, (a1 * in(3)) >> shift);
  } else if constexpr (K == kC5_C5) {
    out(0, in(0)); out(1, in(1)); out(2, in(2)); out(3, in(3)); out(4, in(4));
  } else {
    // Stops a float kind from being instantiated as an integer layout, so callers have to branch
    // on IsFloatKind before choosing between Layout and LayoutFloat.
    static_assert(K == kNone, "integer layout kernel");
  }
}

// Float destination: R, G, B from RGB (alpha dropped) or gray (replicated).
template <int K>
inline void LayoutFloat(uint8_t* d, const uint8_t* dO, const uint8_t* s, const uint8_t* sO) noexcept {
  // Unlike the integer kernels that drop alpha, this does not scale the colour: a half-transparent
  // 1.0 stays 1.0.
  if constexpr (K == kF_RGB3 || K == kF_RGB4) {
    Store<float>(d + dO[0], Load<float>(s + sO[0]));
    Store<float>(d + dO[1], Load<float>(s + sO[1]));
    Store<float>(d + dO[2], Load<float>(s + sO[2]));
  } else {
    static_assert(K == kF_G1 || K == kF_G2, "float layout kernel");
    float g = Load<float>(s + sO[0]);
    Store<float>(d + dO[0], g);
    Store<float>(d + dO[1], g);
    Store<float>(d + dO[2], g);
  }
}

using LayoutFn = void (*)(uint8_t* dst, const uint8_t* dstOffsets, const uint8_t* src,
                          const uint8_t* srcOffsets);

// Gives the kernel the plain signature of LayoutFn, so PickLayout can return its address. The row
// loops call Layout directly instead, which lets it be inlined.
template <class T, int K>
void LayoutCall(uint8_t* d, const uint8_t* dO, const uint8_t* s, const uint8_t* sO) noexcept {
  Layout<T, K>(d, dO, s, sO);
}
template <int K>
void LayoutFloatCall(uint8_t* d, const uint8_t* dO, const uint8_t* s, const uint8_t* sO) noexcept {
  LayoutFloat<K>(d, dO, s, sO);
}

// Channels a colour space has without and with alpha.
bool ChannelsFit(uint8_t space, RBInteger channels) noexcept {
  switch (space) {
    case kSpaceGray: return channels == 1 || channels == 2;
    case kSpaceRGB: return channels == 3 || channels == 4;
    case kSpaceCMYK: return channels == 4 || channels == 5;
    default: return false;
  }
}

// Reduces a pair of records to one kind from colour space, channel count and depth alone; sizes,
// pointers and offsets are left to MakePlan.
Kind PickKind(const RawBitmapRecord& src, const RawBitmapRecord& dst) noexcept {
  if (!ChannelsFit(src.colorSpace, src.channels) || !ChannelsFit(dst.colorSpace, dst.channels))
    return kNone;
  if (src.depth != 8 && src.depth != 16 && src.depth != 32) return kNone;
  // Alpha is inferred from the channel count, which ChannelsFit has limited to two values per
  // colour space. A padded 4-byte RGB pixel with three channels therefore counts as having no
  // alpha.
  const bool sAlpha = src.channels == (src.colorSpace == kSpaceGray ? 2 : src.colorSpace == kSpaceRGB ? 4 : 5);
  const bool dAlpha = dst.channels == (dst.colorSpace == kSpaceGray ? 2 : dst.colorSpace == kSpaceRGB ? 4 : 5);
  if (dst.depth == 32) {
    // RGB is the one colour space accepted for a 32-bit destination; a source of 8, 16 or 32 bits
    // may feed it, from RGB or gray.
    if (!dst.isFloat || dst.colorSpace != kSpaceRGB) return kNone;
    if (src.colorSpace == kSpaceRGB) return sAlpha ? kF_RGB4 : kF_RGB3;
    if (src.colorSpace == kSpaceGray) return sAlpha ? kF_G2 : kF_G1;
    return kNone;
  }
  if (dst.depth != 8 && dst.depth != 16) return kNone;
  // Packs both sides into one number, the source's space and alpha in the upper part and the
  // destination's in the lower three bits. RGB with alpha to gray without it is (R + 1) * 8 + G,
  // which selects kRGB4_G1.
  const int code = (src.colorSpace * 2 + sAlpha) * 8 + dst.colorSpace * 2 + dAlpha;
  constexpr int G = kSpaceGray * 2, R = kSpaceRGB * 2, C = kSpaceCMYK * 2;
  switch (code) {
    case R * 8 + R: return kRGB3_RGB3;
    case R * 8 + R + 1: return kRGB3_RGB4;
    case (R + 1) * 8 + R: return kRGB4_RGB3;
    case (R + 1) * 8 + R + 1: return kRGB4_RGB4;
    case R * 8 + G: return kRGB3_G1;
    case R * 8 + G + 1: return kRGB3_G2;
    case (R + 1) * 8 + G: return kRGB4_G1;
    case (R + 1) * 8 + G + 1: return kRGB4_G2;
    case G * 8 + R: return kG1_RGB3;
    case (G + 1) * 8 + R: return kG2_RGB3;
    case G * 8 + R + 1: return kG1_RGB4;
    case (G + 1) * 8 + R + 1: return kG2_RGB4;
    case G * 8 + G: return kG1_G1;
    case G * 8 + G + 1: return kG1_G2;
    case (G + 1) * 8 + G: return kG2_G1;
    case (G + 1) * 8 + G + 1: return kG2_G2;
    case C * 8 + C: return kC4_C4;
    case C * 8 + C + 1: return kC4_C5;
    case (C + 1) * 8 + C: return kC5_C4;
    case (C + 1) * 8 + C + 1: return kC5_C5;
    // CMYK paired with gray or RGB, in either direction, ends here and is refused.
    default: return kNone;
  }
}

// Calls f(std::integral_constant<int, K>) for the runtime kind.
template <class F>
void WithKind(Kind k, F&& f) {
  // The callback is instantiated once per kind and run at most once. For kNone it is not called,
  // so a result the caller preset to null stays null.
  switch (k) {
#define RB_KIND(name) \
  case name: f(std::integral_constant<int, name>{}); break;
    RB_KIND(kRGB3_RGB3) RB_KIND(kRGB3_RGB4) RB_KIND(kRGB4_RGB3) RB_KIND(kRGB4_RGB4)
    RB_KIND(kRGB3_G1) RB_KIND(kRGB3_G2) RB_KIND(kRGB4_G1) RB_KIND(kRGB4_G2)
    RB_KIND(kG1_RGB3) RB_KIND(kG2_RGB3) RB_KIND(kG1_RGB4) RB_KIND(kG2_RGB4)
    RB_KIND(kG1_G1) RB_KIND(kG1_G2) RB_KIND(kG2_G1) RB_KIND(kG2_G2)
    RB_KIND(kC4_C4) RB_KIND(kC4_C5) RB_KIND(kC5_C4) RB_KIND(kC5_C5)
    RB_KIND(kF_RGB3) RB_KIND(kF_RGB4) RB_KIND(kF_G1) RB_KIND(kF_G2)
#undef RB_KIND
    default: break;
  }
}

constexpr bool IsFloatKind(int k) { return k >= kF_RGB3; }

// Bytes of one channel at a depth (8, 16, 32).
int ChannelBytes(int depth) noexcept { return depth / 8; }

// Every channel a kernel may touch lies inside the pixel.
bool OffsetsFit(const RawBitmapRecord& r) noexcept {
  // Kernels index the offset table without checks, so this is what keeps their accesses inside a
  // pixel. With 16-bit channels in an 8-byte pixel, offset 6 passes (6 + 2 = 8) and offset 7
  // fails.
  if (r.pixelBytes <= 0 || r.channels < 1 || r.channels > 5) return false;
  const int cb = ChannelBytes(r.depth);
  for (RBInteger i = 0; i < r.channels; ++i)
    if (r.componentOffsets[i] + cb > r.pixelBytes) return false;
  return true;
}

// Everything one conversion needs, chosen once per call.
struct Plan {
  Kind kind = kNone;
  int srcDepth = 0, dstDepth = 0;
  // Channel offsets within the temporary pixel, filled in just when the depths differ; otherwise
  // they stay 0 and the kernels use the source's own offsets.
  uint8_t tmpOffsets[8] = {};
};

// The common gate of both conversion entry points: a false return comes before any destination
// byte is written. Sizes must be equal, as nothing is scaled or cropped here.
bool MakePlan(const RawBitmapRecord& src, const RawBitmapRecord& dst, Plan& plan) noexcept {
  if (!src.isValid || !dst.isValid || !src.pixels || !dst.pixels) return false;
  if (src.width != dst.width || src.height != dst.height || src.width < 1 || src.height < 1) return false;
  // Ties 32-bit depth to float in both directions, which the kernels assume when they load a
  // 4-byte channel as a float.
  if ((src.depth == 32) != (src.isFloat != 0) || (dst.depth == 32) != (dst.isFloat != 0)) return false;
  if (!OffsetsFit(src) || !OffsetsFit(dst)) return false;
  plan.kind = PickKind(src, dst);
  if (plan.kind == kNone) return false;
  plan.srcDepth = src.depth;
  plan.dstDepth = dst.depth;
  if (src.depth != dst.depth) {
    for (int i = 0; i < 8; ++i) {
      unsigned o = src.componentOffsets[i];
      // Keeps the source's channel order and stretches or shrinks the spacing. Going from 16 to 8
      // bits, offsets 0, 2, 4, 6 become 0, 1, 2, 3; going from 8 bits to float, offset 3 becomes
      // 12. The range check below covers the channels in use, and the other entries are not read.
      plan.tmpOffsets[i] = static_cast<uint8_t>(o * ChannelBytes(dst.depth) / ChannelBytes(src.depth));
    }
    // The temporary pixel holds at most 20 bytes.
    for (RBInteger i = 0; i < src.channels; ++i)
      if (plan.tmpOffsets[i] + ChannelBytes(dst.depth) > 20) return false;
  }
  return true;
}

// Returns null for equal depths as well as unknown ones, so the caller has to tell "no conversion
// needed" apart from "not possible".
DepthFn PickDepth(int from, int to) noexcept {
  if (from == 8 && to == 16) return DepthConvert<uint8_t, uint16_t, Conv8to16>;
  if (from == 16 && to == 8) return DepthConvert<uint16_t, uint8_t, Conv16to8>;
  if (from == 8 && to == 32) return DepthConvert<uint8_t, float, Conv8to32>;
  if (from == 16 && to == 32) return DepthConvert<uint16_t, float, Conv16to32>;
  if (from == 32 && to == 8) return DepthConvert<float, uint8_t, Conv32to8>;
  if (from == 32 && to == 16) return DepthConvert<float, uint16_t, Conv32to16>;
  return nullptr;
}

// The kind and the depth must agree: a float kind with an 8-bit destination, or an integer kind
// with a 32-bit one, yields null.
LayoutFn PickLayout(Kind kind, int dstDepth) noexcept {
  LayoutFn fn = nullptr;
  WithKind(kind, [&](auto k) {
    constexpr int K = decltype(k)::value;
    if constexpr (IsFloatKind(K)) {
      if (dstDepth == 32) fn = LayoutFloatCall<K>;
    } else {
      if (dstDepth == 8) fn = LayoutCall<uint8_t, K>;
      else if (dstDepth == 16) fn = LayoutCall<uint16_t, K>;
    }
  });
  return fn;
}

// ---- row paths ------------------------------------------------------------------

// A whole row through the depth converter and the layout kernel, both inlined.
struct RowArgs {
  // The two row pointers are replaced for each row, while the remaining fields stay fixed for the
  // whole image.
  const uint8_t* src;
  uint8_t* dst;
  RBInteger count;
  RBInteger srcStep, dstStep;
  const uint8_t* srcOffsets;
  const uint8_t* dstOffsets;
  // Read by RowWithDepth alone; RowSameDepth works straight from the source pixel.
  const uint8_t* tmpOffsets;
  int channels;
};
using RowFn = void (*)(const RowArgs& a);

// For float kinds T plays no part, since LayoutFloat copies floats whatever T is.
template <class T, int K>
void RowSameDepth(const RowArgs& a) noexcept {
  const uint8_t* s = a.src;
  uint8_t* d = a.dst;
  for (RBInteger i = 0; i < a.count; ++i, s += a.srcStep, d += a.dstStep) {
    if constexpr (IsFloatKind(K))
      LayoutFloat<K>(d, a.dstOffsets, s, a.srcOffsets);
    else
      Layout<T, K>(d, a.dstOffsets, s, a.srcOffsets);
  }
}

template <class S, class D, D (*Conv)(S), int K>
void RowWithDepth(const RowArgs& a) noexcept {
  // Room for five 4-byte channels, the limit MakePlan checks tmpOffsets against. It is reused for
  // each pixel, and each pass rewrites the channels the kernel reads.
  alignas(8) uint8_t tmp[20] = {};
  const uint8_t* s = a.src;
  uint8_t* d = a.dst;
  for (RBInteger i = 0; i < a.count; ++i, s += a.srcStep, d += a.dstStep) {
    // Depth goes first, so averaging and premultiplying work on already reduced values. 16-bit
    // channels 256, 256, 514 become 0, 0, 2 and average to 0, whereas averaging first would give
    // 342 and then 1.
    DepthConvert<S, D, Conv>(s, a.srcOffsets, a.channels, tmp, a.tmpOffsets);
    if constexpr (IsFloatKind(K))
      LayoutFloat<K>(d, a.dstOffsets, tmp, a.tmpOffsets);
    else
      Layout<D, K>(d, a.dstOffsets, tmp, a.tmpOffsets);
  }
}

RowFn PickGenericRow(const Plan& p) noexcept {
  RowFn fn = nullptr;
  WithKind(p.kind, [&](auto k) {
    constexpr int K = decltype(k)::value;
    if constexpr (IsFloatKind(K)) {
      // Leaves only the lambda, so fn stays null and the caller reports failure.
      if (p.dstDepth != 32) return;
      if (p.srcDepth == 8) fn = RowWithDepth<uint8_t, float, Conv8to32, K>;
      else if (p.srcDepth == 16) fn = RowWithDepth<uint16_t, float, Conv16to32, K>;
      else if (p.srcDepth == 32) fn = RowSameDepth<float, K>;
    } else if (p.dstDepth == 8) {
      if (p.srcDepth == 8) fn = RowSameDepth<uint8_t, K>;
      else if (p.srcDepth == 16) fn = RowWithDepth<uint16_t, uint8_t, Conv16to8, K>;
      else if (p.srcDepth == 32) fn = RowWithDepth<float, uint8_t, Conv32to8, K>;
    } else if (p.dstDepth == 16) {
      if (p.srcDepth == 16) fn = RowSameDepth<uint16_t, K>;
      else if (p.srcDepth == 8) fn = RowWithDepth<uint8_t, uint16_t, Conv8to16, K>;
      else if (p.srcDepth == 32) fn = RowWithDepth<float, uint16_t, Conv32to16, K>;
    }
  });
  return fn;
}

// ---- fixed-layout row kernels for the common pairs ---------------------------------
// Channel positions known at compile time let the compiler turn these loops
// into vector code; they give exactly the bytes of the layout kernels above.

// An 8- or 16-bit RGB-family or gray layout: pixel bytes and the byte offsets
// of red (gray), green, blue and alpha; -1 where absent.
template <int PB, int R, int G, int B, int A>
struct Fixed {
  // Byte offsets, not channel indexes. In a 4-byte pixel the offsets 0 to 3 add up to 6, so
  // subtracting the three colour offsets leaves the padding byte x: colours at 1, 2 and 3 give x =
  // 0.
  static constexpr int pb = PB, r = R, g = G, b = B, a = A;
  static constexpr bool gray = G < 0;
  // The fourth byte of a padded 4-byte RGB layout (no channel).
  static constexpr int x = (PB == 4 && A < 0 && !gray) ? 6 - R - G - B : -1;
};

// The channel count separates padding from alpha: a 4-byte pixel with three channels can match
// only a layout whose a is -1, even if its colour offsets equal those of an alpha layout.
template <class F>
bool Matches(const RawBitmapRecord& r, int depth) noexcept {
  const int cb = depth / 8;
  if (r.depth != depth || r.pixelBytes != F::pb) return false;
  if (F::gray) {
    if (r.colorSpace != kSpaceGray || r.channels != (F::a >= 0 ? 2 : 1)) return false;
    if (r.componentOffsets[0] != F::r) return false;
    return F::a < 0 || r.componentOffsets[1] == F::a;
  }
  if (r.colorSpace != kSpaceRGB || r.channels != (F::a >= 0 ? 4 : 3)) return false;
  if (r.componentOffsets[0] != F::r || r.componentOffsets[1] != F::g || r.componentOffsets[2] != F::b)
    return false;
  (void)cb;
  return F::a < 0 || r.componentOffsets[3] == F::a;
}

// The fixed form of layout row I of the format table.
template <size_t I>
using FixedOf = Fixed<rbfmt::kRows[I].pixelBytes, rbfmt::RedOffset(rbfmt::kRows[I]),
                      rbfmt::IsGray(rbfmt::kRows[I].layout) ? -1 : rbfmt::GreenOffset(rbfmt::kRows[I]),
                      rbfmt::IsGray(rbfmt::kRows[I].layout) ? -1 : rbfmt::BlueOffset(rbfmt::kRows[I]),
                      rbfmt::HasAlpha(rbfmt::kRows[I].layout) ? rbfmt::AlphaOffset(rbfmt::kRows[I]) : -1>;

// Calls f(FixedOf<I>{}) for the first row of the table that `Pick` selects
// and `r` matches; false when none does.
template <bool (*Pick)(const rbfmt::Row&), size_t I, class F>
void TryRow(const RawBitmapRecord& r, F& f, bool& hit) {
  // Rows the predicate rejects are discarded at compile time, so the callback is not instantiated
  // for them. That matters because PickFixedRow nests two of these searches and creates a kernel
  // for each pair.
  if constexpr (Pick(rbfmt::kRows[I])) {
    // The record's own depth is passed in, so the depth test inside Matches cannot fail here; the
    // WithRGB8, WithGray8 and WithRGB16 wrappers have to check it.
    if (!hit && Matches<FixedOf<I>>(r, r.depth)) {
      f(FixedOf<I>{});
      hit = true;
    }
  }
}
template <bool (*Pick)(const rbfmt::Row&), class F, size_t... I>
bool WithRow(const RawBitmapRecord& r, F& f, std::index_sequence<I...>) {
  // The comma fold below runs in table order, and the shared flag makes the first match the one
  // that counts.
  bool hit = false;
  (TryRow<Pick, I>(r, f, hit), ...);
  return hit;
}
template <bool (*Pick)(const rbfmt::Row&), class F>
bool WithRow(const RawBitmapRecord& r, F&& f) {
  return WithRow<Pick>(r, f, std::make_index_sequence<rbfmt::kRowCount>{});
}

constexpr bool IsRGB8(const rbfmt::Row& r) {
  return r.depth == rbfmt::Depth::k8 && (r.layout == rbfmt::Layout::kRGB || r.layout == rbfmt::Layout::kRGBA);
}
constexpr bool IsGray8(const rbfmt::Row& r) { return r.depth == rbfmt::Depth::k8 && rbfmt::IsGray(r.layout); }
constexpr bool IsRGB16(const rbfmt::Row& r) {
  return r.depth == rbfmt::Depth::k16 && (r.layout == rbfmt::Layout::kRGB || r.layout == rbfmt::Layout::kRGBA);
}

// The 8-bit RGB-family layouts, the 8-bit gray layouts and the 16-bit RGB
// layouts of the table (offsets in bytes).
template <class F>
bool WithRGB8(const RawBitmapRecord& r, F&& f) {
  // This depth test is essential: Fixed records no channel width, so without it a record of
  // another depth with equal offsets and pixel size could be given an 8-bit kernel.
  return r.depth == 8 && WithRow<IsRGB8>(r, f);
}
template <class F>
bool WithGray8(const RawBitmapRecord& r, F&& f) {
  return r.depth == 8 && WithRow<IsGray8>(r, f);
}
template <class F>
bool WithRGB16(const RawBitmapRecord& r, F&& f) {
  return r.depth == 16 && WithRow<IsRGB16>(r, f);
}

// Callers find the byte at offset k by shifting the word 8 * k bits, which relies on little-endian
// byte order.
inline uint32_t Load32(const uint8_t* p) noexcept { return Load<uint32_t>(p); }

// Writes one 8-bit RGB-family pixel; in 4-byte layouts the whole word is
// stored, with the padding byte kept as it was.
template <class D>
inline void PutRGB8(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) noexcept {
  if constexpr (D::pb == 4) {
    // The inputs must not exceed 255, or they would spill into a neighbouring channel. With blue,
    // green and red at 0, 1 and 2, the colours r = 0x11, g = 0x22, b = 0x33 make the word
    // 0x00112233.
    uint32_t w = (r << (8 * D::r)) | (g << (8 * D::g)) | (b << (8 * D::b));
    if constexpr (D::a >= 0)
      w |= a << (8 * D::a);
    else
      w |= Load32(d) & (0xFFu << (8 * D::x));
    Store<uint32_t>(d, w);
  } else {
    d[D::r] = static_cast<uint8_t>(r);
    d[D::g] = static_cast<uint8_t>(g);
    d[D::b] = static_cast<uint8_t>(b);
  }
}

// 8-bit RGB family to 8-bit RGB family: reorders, alpha added as 255, or
// colour premultiplied by alpha when alpha is dropped.
template <class S, class D>
void RowRGB8toRGB8(const uint8_t* s, uint8_t* d, RBInteger n) noexcept {
  for (RBInteger i = 0; i < n; ++i, s += S::pb, d += D::pb) {
    // Alpha starts as opaque, which is what a destination with alpha receives when the source has
    // none.
    uint32_t r, g, b, a = 255u;
    if constexpr (S::pb == 4) {
      uint32_t w = Load32(s);
      r = (w >> (8 * S::r)) & 255u;
      g = (w >> (8 * S::g)) & 255u;
      b = (w >> (8 * S::b)) & 255u;
      if constexpr (S::a >= 0) a = (w >> (8 * S::a)) & 255u;
    } else {
      r = s[S::r];
      g = s[S::g];
      b = s[S::b];
    }
    // Must stay the same formula as the kRGB4_RGB3 kernel. It is compiled in just when alpha gets
    // lost; if the destination keeps alpha, the colour passes unscaled.
    if constexpr (S::a >= 0 && D::a < 0) {
      uint32_t a1 = a + 1u;
      r = (a1 * r) >> 8;
      g = (a1 * g) >> 8;
      b = (a1 * b) >> 8;
    }
    PutRGB8<D>(d, r, g, b, a);
  }
}

// 16-bit RGB to 8-bit RGB family: trunc(v / 257) per channel, then the
// layout rule (alpha kept, added or premultiplied into the colour).
template <class S, class D>
void RowRGB16toRGB8(const uint8_t* s, uint8_t* d, RBInteger n) noexcept {
  for (RBInteger i = 0; i < n; ++i, s += S::pb, d += D::pb) {
    // Integer division gives the same result as the double division in Conv16to8: a quotient that
    // is not whole lies at least 1/257 from the next integer, far more than double rounding could
    // bridge.
    uint32_t r = Load<uint16_t>(s + S::r) / 257u;
    uint32_t g = Load<uint16_t>(s + S::g) / 257u;
    uint32_t b = Load<uint16_t>(s + S::b) / 257u;
    uint32_t a = 255u;
    if constexpr (S::a >= 0) a = Load<uint16_t>(s + S::a) / 257u;
    // Scales the reduced 8-bit colour by the reduced alpha, matching the order of RowWithDepth;
    // scaling at 16 bits first could change the last bit.
    if constexpr (S::a >= 0 && D::a < 0) {
      uint32_t a1 = a + 1u;
      r = (a1 * r) >> 8;
      g = (a1 * g) >> 8;
      b = (a1 * b) >> 8;
    }
    PutRGB8<D>(d, r, g, b, a);
  }
}

// 8-bit RGB family or gray to "RGBf": v / 255 in single precision.
template <class S>
void Row8toFloat(const uint8_t* s, uint8_t* d, RBInteger n) noexcept {
  // The destination step is fixed at three packed floats, which PickFixedRow verifies before
  // choosing this loop. Source alpha is ignored.
  for (RBInteger i = 0; i < n; ++i, s += S::pb, d += 12) {
    float r = static_cast<float>(s[S::r]) / 255.0f;
    // A gray layout has g and b set to -1, so the conditional also keeps the loop from reading the
    // byte before the pixel.
    float g = S::gray ? r : static_cast<float>(s[S::g]) / 255.0f;
    float b = S::gray ? r : static_cast<float>(s[S::b]) / 255.0f;
    Store<float>(d, r);
    Store<float>(d + 4, g);
    Store<float>(d + 8, b);
  }
}

using FixedRowFn = void (*)(const uint8_t* s, uint8_t* d, RBInteger n);

// Returns null for pairs without a fixed kernel, such as 8 to 16 bits, gray to gray or CMYK, and
// the generic row then takes over. The caller must have run MakePlan already: the float branch
// does not check the destination's colour space itself.
FixedRowFn PickFixedRow(const RawBitmapRecord& src, const RawBitmapRecord& dst) noexcept {
  FixedRowFn fn = nullptr;
  if (src.depth == 8 && dst.depth == 8) {
    WithRGB8(src, [&](auto s) {
      WithRGB8(dst, [&](auto d) { fn = RowRGB8toRGB8<decltype(s), decltype(d)>; });
    });
  } else if (src.depth == 16 && dst.depth == 8) {
    WithRGB16(src, [&](auto s) {
      WithRGB8(dst, [&](auto d) { fn = RowRGB16toRGB8<decltype(s), decltype(d)>; });
    });
  } else if (src.depth == 8 && dst.depth == 32 && dst.isFloat && dst.pixelBytes == 12 &&
             dst.componentOffsets[0] == 0 && dst.componentOffsets[1] == 4 &&
             dst.componentOffsets[2] == 8) {
    // Gray is tried only after no RGB layout matched, and fn stays null if neither does.
    if (!WithRGB8(src, [&](auto s) { fn = Row8toFloat<decltype(s)>; }))
      WithGray8(src, [&](auto s) { fn = Row8toFloat<decltype(s)>; });
  }
  return fn;
}

}  // namespace

// Yields the truncated value modulo 2^32, which callers narrow further to 8 or 16 bits. A negative
// value wraps in two's complement: -1.5 truncates to -1 and gives 0xFFFFFFFF.
uint32_t LowBitsOfTrunc(double t) noexcept {
  if (std::isnan(t) || std::isinf(t)) return 0;
  // Converting a double too large for int64_t is undefined, so big values are reduced first. fmod
  // is exact and removes whole multiples of 2^32, leaving the low bits alone: 4294967300.7 becomes
  // about 4.7 and then 4.
  if (!(t > -2147483648.0 && t < 2147483648.0)) t = std::fmod(t, 4294967296.0);
  return static_cast<uint32_t>(static_cast<int64_t>(t));
}

// A true result speaks for the formats alone; ConvertPixels can still refuse the same records over
// size, validity or offsets.
bool HasKernel(const RawBitmapRecord& src, const RawBitmapRecord& dst) noexcept {
  return PickKind(src, dst) != kNone;
}

bool ConvertPixelsReference(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept {
  Plan plan;
  if (!MakePlan(src, dst, plan)) return false;
  LayoutFn layout = PickLayout(plan.kind, plan.dstDepth);
  DepthFn depth = plan.srcDepth != plan.dstDepth ? PickDepth(plan.srcDepth, plan.dstDepth) : nullptr;
  // A missing depth converter is an error only when the depths differ; for equal depths null is
  // the normal state and selects the direct branch in the loop.
  if (!layout || (plan.srcDepth != plan.dstDepth && !depth)) return false;
  alignas(8) uint8_t tmp[20] = {};
  const int channels = static_cast<int>(src.channels);
  for (RBInteger y = 0; y < dst.height; ++y) {
    for (RBInteger x = 0; x < dst.width; ++x) {
      const uint8_t* sp = src.pixels + y * src.rowBytes + x * src.pixelBytes;
      uint8_t* dp = dst.pixels + y * dst.rowBytes + x * dst.pixelBytes;
      if (depth) {
        depth(sp, src.componentOffsets, channels, tmp, plan.tmpOffsets);
        layout(dp, dst.componentOffsets, tmp, plan.tmpOffsets);
      } else {
        layout(dp, dst.componentOffsets, sp, src.componentOffsets);
      }
    }
  }
  return true;
}

bool ConvertPixels(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept {
  Plan plan;
  if (!MakePlan(src, dst, plan)) return false;
  // The fixed row is looked up even if a vector plan then does the work, so vector rows are used
  // just for pairs that have a fixed kernel, and that kernel serves when MakeRowPlan declines.
  if (FixedRowFn fixed = PickFixedRow(src, dst)) {
    rbk::RowPlan rows;
    const bool vector = MakeRowPlan(src, dst, &rows);
    for (RBInteger y = 0; y < dst.height; ++y) {
      const uint8_t* s = src.pixels + y * src.rowBytes;
      uint8_t* d = dst.pixels + y * dst.rowBytes;
      if (vector) rbk::RunRow(rows, s, d, static_cast<size_t>(dst.width));
      else fixed(s, d, dst.width);
    }
    return true;
  }
  RowFn row = PickGenericRow(plan);
  if (!row) return false;
  // The offset pointers refer into the two records and the local plan, all of which outlive the
  // loop below.
  RowArgs a{};
  a.count = dst.width;
  a.srcStep = src.pixelBytes;
  a.dstStep = dst.pixelBytes;
  a.srcOffsets = src.componentOffsets;
  a.dstOffsets = dst.componentOffsets;
  a.tmpOffsets = plan.tmpOffsets;
  a.channels = static_cast<int>(src.channels);
  // Rows advance by rowBytes and not by width times pixel size, so bytes past the last pixel of a
  // row are left as they were.
  for (RBInteger y = 0; y < dst.height; ++y) {
    a.src = src.pixels + y * src.rowBytes;
    a.dst = dst.pixels + y * dst.rowBytes;
    row(a);
  }
  return true;
}

// ---- Clone ------------------------------------------------------------------------

int64_t AlphaVariant(int64_t format) noexcept {
  switch (format) {
    case kFormat_g: return kFormat_gA;
    case kFormat_RGB: case kFormat_RGBX: return kFormat_RGBA;
    case kFormat_BGR: case kFormat_BGRX: return kFormat_BGRA;
    case kFormat_XRGB: return kFormat_ARGB;
    case kFormat_XBGR: return kFormat_ABGR;
    case kFormat_CMYK: return kFormat_CMYKA;
    case kFormat_CCMMYYKK: return kFormat_CCMMYYKKAA;
    case kFormat_RRGGBB: return kFormat_RRGGBBAA;
    case kFormat_gg: return kFormat_ggAA;
    default: return format;
  }
}

// Copies the top-left area common to both bitmaps. Pixel size is the only format property
// compared, so matching channel meaning is up to the caller, and a mismatch in size returns
// silently with nothing copied.
void CopyPixels(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept {
  if (!src.pixels || !dst.pixels || src.pixelBytes != dst.pixelBytes) return;
  const RBInteger w = src.width < dst.width ? src.width : dst.width;
  const RBInteger h = src.height < dst.height ? src.height : dst.height;
  if (w < 1 || h < 1) return;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(src.pixelBytes);
  for (RBInteger y = 0; y < h; ++y)
    std::memcpy(dst.pixels + y * dst.rowBytes, src.pixels + y * src.rowBytes, bytes);
}

namespace {

// Both alpha-adding copies depend on this check: a whole source pixel has to fit in a destination
// pixel, and so does the alpha, which takes two bytes at 16 bits.
bool AddAlphaFits(const RawBitmapRecord& src, const RawBitmapRecord& dst) noexcept {
  if (!src.pixels || !dst.pixels || src.width != dst.width || src.height != dst.height) return false;
  if (src.width < 1 || src.height < 1) return false;
  if (src.pixelBytes > dst.pixelBytes || dst.alphaOffset == kNoChannel) return false;
  const int ab = dst.depth == 16 ? 2 : 1;
  return dst.alphaOffset + ab <= dst.pixelBytes;
}

template <int SPB, int DPB, int AO, int AB>
void RowAddAlpha(const uint8_t* s, uint8_t* d, RBInteger n) noexcept {
  for (RBInteger i = 0; i < n; ++i, s += SPB, d += DPB) {
    for (int k = 0; k < SPB; ++k) d[k] = s[k];
    // Has to follow the copy: in the 4-to-4-byte cases the alpha position is also a copied source
    // byte, which would otherwise overwrite it. Two bytes of 255 form 65535, the opaque 16-bit
    // value.
    for (int k = 0; k < AB; ++k) d[AO + k] = 255;
  }
}

}  // namespace

void CopyAddingAlphaReference(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept {
  if (!AddAlphaFits(src, dst)) return;
  const int ab = dst.depth == 16 ? 2 : 1;
  for (RBInteger y = 0; y < src.height; ++y) {
    for (RBInteger x = 0; x < src.width; ++x) {
      const uint8_t* sp = src.pixels + y * src.rowBytes + x * src.pixelBytes;
      uint8_t* dp = dst.pixels + y * dst.rowBytes + x * dst.pixelBytes;
      // Bytes are copied from the start of the pixel without reordering, so the colour channels
      // must sit at the same offsets in both formats.
      std::memcpy(dp, sp, static_cast<size_t>(src.pixelBytes));
      for (int k = 0; k < ab; ++k) dp[dst.alphaOffset + k] = 255;
    }
  }
}

void CopyAddingAlpha(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept {
  if (!AddAlphaFits(src, dst)) return;
  FixedRowFn fn = nullptr;
  const int ab = dst.depth == 16 ? 2 : 1;
  const RBInteger spb = src.pixelBytes, dpb = dst.pixelBytes, ao = dst.alphaOffset;
  // Each instance needs pixel sizes, alpha offset and alpha width to agree exactly. Other shapes,
  // such as 4 bytes to 5 with alpha at 4, take the slower reference copy, which writes the same
  // bytes.
  if (ab == 1 && spb == 3 && dpb == 4 && ao == 3) fn = RowAddAlpha<3, 4, 3, 1>;
  else if (ab == 1 && spb == 4 && dpb == 4 && ao == 3) fn = RowAddAlpha<4, 4, 3, 1>;
  else if (ab == 1 && spb == 4 && dpb == 4 && ao == 0) fn = RowAddAlpha<4, 4, 0, 1>;
  else if (ab == 1 && spb == 1 && dpb == 2 && ao == 1) fn = RowAddAlpha<1, 2, 1, 1>;
  else if (ab == 2 && spb == 6 && dpb == 8 && ao == 6) fn = RowAddAlpha<6, 8, 6, 2>;
  if (!fn) {
    CopyAddingAlphaReference(src, dst);
    return;
  }
  for (RBInteger y = 0; y < src.height; ++y)
    fn(src.pixels + y * src.rowBytes, dst.pixels + y * dst.rowBytes, src.width);
}

}  // namespace rbconv
