/*
 * Draws one bitmap onto another at a given position, blending by the source's alpha where it has
 * one. Draw clips both bitmaps to a common area and copies the source part first if the two share
 * memory. DrawArea then feeds rows to the source's own callbacks for suitable 8-bit RGB
 * destinations, or else calls DrawGeneric, which turns the records into byte offset lists and
 * picks one row function for the pair. DrawGenericReference works out the same arithmetic pixel by
 * pixel. The drawing functions take the area as already clipped, so Clip has to run first.
 */
#include "composite_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blit_reference.h"
#include "rawbitmap_internal.h"
#include "rb_alloc.h"
#include "unaligned.h"
#include "convert_fp.h"

namespace rbcomp {
namespace {

// Clip relies on sizes of at least 1, and Span relies on a positive rowBytes, so a record whose
// rows run backwards in memory is refused here too.
bool HasPixels(const RawBitmapRecord& r) noexcept {
  return r.isValid && r.pixels && r.width > 0 && r.height > 0 && r.pixelBytes > 0 && r.rowBytes > 0;
}

using rbbytes::Load;
using rbbytes::Store;

// Channel lists of the generic path, as byte offsets within a pixel.
struct Lists {
  uint8_t dst[4] = {};
  uint8_t src[4] = {};
  int count = 0;      // channels processed per pixel (length of the destination list)
  // When set, three source offsets are read and a single value goes to dst[0].
  bool luminance = false;
};

// The whole channel has to fit: in a 4-byte pixel a 2-byte channel at offset 2 passes (4 <= 4), at
// offset 3 it fails (5 > 4).
bool InPixel(const RawBitmapRecord& r, unsigned offset, int bytes) noexcept {
  return offset + static_cast<unsigned>(bytes) <= static_cast<unsigned>(r.pixelBytes);
}

// Expects a pair that GenericCompatible accepted: the channel size comes from the destination's
// depth and is used for the source too. Returns false if a listed channel would reach past its
// pixel, which is what lets the row loops read and write without checks.
bool BuildLists(const RawBitmapRecord& dst, const RawBitmapRecord& src, Lists* l) noexcept {
  switch (dst.colorSpace) {
    case kSpaceGray: l->dst[0] = dst.redOffset; l->count = 1; break;
    case kSpaceRGB:
      l->dst[0] = dst.redOffset; l->dst[1] = dst.greenOffset; l->dst[2] = dst.blueOffset;
      l->count = 3;
      break;
    case kSpaceCMYK:
      l->dst[0] = dst.redOffset; l->dst[1] = dst.greenOffset; l->dst[2] = dst.blueOffset;
      l->dst[3] = dst.keyOffset;
      l->count = 4;
      break;
    default: return false;
  }
  int srcCount = 0;
  switch (src.colorSpace) {
    // The one gray offset is repeated three times, so a gray source fills red, green and blue of
    // an RGB destination with no special case in the row loops.
    case kSpaceGray: l->src[0] = l->src[1] = l->src[2] = src.redOffset; srcCount = 3; break;
    case kSpaceRGB:
      l->src[0] = src.redOffset; l->src[1] = src.greenOffset; l->src[2] = src.blueOffset;
      srcCount = 3;
      break;
    case kSpaceCMYK:
      l->src[0] = src.redOffset; l->src[1] = src.greenOffset; l->src[2] = src.blueOffset;
      l->src[3] = src.keyOffset;
      srcCount = 4;
      break;
    default: return false;
  }
  l->luminance = dst.channels < 3 && src.channels > 2;
  const int cb = dst.depth / 8;
  for (int i = 0; i < l->count; ++i)
    if (!InPixel(dst, l->dst[i], cb)) return false;
  // Luminance needs all three source channels although it writes one; otherwise each destination
  // channel needs its own source entry.
  const int needed = l->luminance ? 3 : l->count;
  if (needed > srcCount) return false;
  for (int i = 0; i < needed; ++i)
    if (!InPixel(src, l->src[i], cb)) return false;
  if (src.hasAlpha && !InPixel(src, src.alphaOffset, cb)) return false;
  if (dst.hasAlpha && !InPixel(dst, dst.alphaOffset, cb)) return false;
  return true;
}

// Luminance of red, green and blue: 0.7154 G + 0.2125 R + 0.0721 B, summed in
// that order in double precision.
inline double Luminance(double r, double g, double b) noexcept {
  // The callers truncate integer results, so a sum taken in another order could round to the other
  // side of a whole number and change the stored value by one.
  double t = 0.7154 * g;
  t = t + 0.2125 * r;
  t = t + 0.0721 * b;
  return t;
}

// 16-bit alpha combine: trunc((x + y - x y) x 65535), single precision.
inline uint16_t CombineAlpha16(uint16_t a, uint16_t da) noexcept {
  // Two alphas of 32768 give x = y = 0.500008, t = 0.750008 and a result of 49151.
  float x = static_cast<float>(a) / 65535.0f;
  float y = static_cast<float>(da) / 65535.0f;
  float s = x + y;
  float p = x * y;
  float t = s - p;
  float u = t * 65535.0f;
  return static_cast<uint16_t>(static_cast<int>(u));
}

// 16-bit blend: trunc(((65535 - a) d + a s) / 65535), the sum exact, the
// division in single precision.
inline uint16_t Blend16(uint32_t d, uint32_t s, uint32_t a) noexcept {
  // At most 65535 x 65535 = 4294836225, which still fits in 32 bits because the two weights add up
  // to 65535. With d = 1000, s = 3000, a = 16384 the sum is 98303000 and the result 1500.
  uint32_t n = (65535u - a) * d + a * s;
  float q = static_cast<float>(n) / 65535.0f;
  return static_cast<uint16_t>(static_cast<int>(q));
}

// 8-bit blend: trunc(((255 - a) d + s a) / 255.0); the same integers as the
// integer quotient (the quotient is an integer or at least 1/255 from one).
inline uint8_t Blend8(uint32_t d, uint32_t s, uint32_t a) noexcept {
  // With d = 100, s = 200, a = 128: (12700 + 25600) / 255 = 150.2, stored as 150.
  return static_cast<uint8_t>(((255u - a) * d + s * a) / 255u);
}

// ---- generic rows --------------------------------------------------------------

struct RowArgs {
  uint8_t* d;
  const uint8_t* s;
  RBInteger count;
  // Both steps are in bytes, not pixels.
  RBInteger dStep, sStep;
  const Lists* l;
  // Byte offsets of alpha within a pixel, read only by row variants whose SA or DA flag is set, so
  // they need not be meaningful for a bitmap without alpha.
  uint8_t sAlpha, dAlpha;
};
using RowFn = void (*)(const RowArgs& a);

// Integer layouts: T is uint8_t or uint16_t; N destination channels.
template <class T, int N, bool Lum, bool SA, bool DA>
void GenericRow(const RowArgs& a) noexcept {
  constexpr bool k8 = sizeof(T) == 1;
  constexpr uint32_t full = k8 ? 255u : 65535u;
  uint8_t* d = a.d;
  const uint8_t* s = a.s;
  uint8_t dl[4], sl[4];
  // Stores through d are byte stores and could alias the shared lists; local copies keep the
  // offsets from being reloaded after each one.
  for (int i = 0; i < 4; ++i) dl[i] = a.l->dst[i], sl[i] = a.l->src[i];
  for (RBInteger i = 0; i < a.count; ++i, d += a.dStep, s += a.sStep) {
    uint32_t sv[N];
    if constexpr (Lum) {
      static_assert(N == 1, "luminance writes one channel");
      // The fraction is dropped: red 100, green 150, blue 200 give 142.98, stored as 142.
      sv[0] = static_cast<uint32_t>(Luminance(Load<T>(s + sl[0]), Load<T>(s + sl[1]), Load<T>(s + sl[2])));
    } else {
      for (int c = 0; c < N; ++c) sv[c] = Load<T>(s + sl[c]);
    }
    if constexpr (SA) {
      const uint32_t alpha = Load<T>(s + a.sAlpha);
      // A zero source alpha leaves the colour channels unwritten, but the destination alpha below
      // still goes through the combine step. The blend weighs by source alpha alone; the
      // destination's alpha has no part in the colour.
      if (alpha != 0) {
        for (int c = 0; c < N; ++c) {
          const uint32_t dv = Load<T>(d + dl[c]);
          if constexpr (k8)
            Store<T>(d + dl[c], Blend8(dv, sv[c], alpha));
          else
            Store<T>(d + dl[c], Blend16(dv, sv[c], alpha));
        }
      }
      if constexpr (DA) {
        const T da = Load<T>(d + a.dAlpha);
        if constexpr (k8)
          Store<T>(d + a.dAlpha, rbref::CombineAlpha(static_cast<uint8_t>(alpha), da));
        else
          Store<T>(d + a.dAlpha, CombineAlpha16(static_cast<uint16_t>(alpha), da));
      }
    } else {
      for (int c = 0; c < N; ++c) Store<T>(d + dl[c], static_cast<T>(sv[c]));
      // A source without alpha counts as opaque, so it replaces the colour and sets the
      // destination alpha to full.
      if constexpr (DA) Store<T>(d + a.dAlpha, static_cast<T>(full));
    }
  }
}

// Float layouts (no alpha): copies, or the luminance as a float.
template <int N, bool Lum>
void GenericRowFloat(const RowArgs& a) noexcept {
  uint8_t* d = a.d;
  const uint8_t* s = a.s;
  const Lists& l = *a.l;
  for (RBInteger i = 0; i < a.count; ++i, d += a.dStep, s += a.sStep) {
    if constexpr (Lum) {
      double v = Luminance(Load<float>(s + l.src[0]), Load<float>(s + l.src[1]), Load<float>(s + l.src[2]));
      Store<float>(d + l.dst[0], static_cast<float>(v));
    } else {
      for (int c = 0; c < N; ++c) Store<float>(d + l.dst[c], Load<float>(s + l.src[c]));
    }
  }
}

// Turns the run-time alpha flags into template arguments, so the choice is made once per draw and
// not once per pixel.
template <class T, int N, bool Lum>
RowFn PickAlpha(bool sa, bool da) noexcept {
  if (sa) return da ? GenericRow<T, N, Lum, true, true> : GenericRow<T, N, Lum, true, false>;
  return da ? GenericRow<T, N, Lum, false, true> : GenericRow<T, N, Lum, false, false>;
}

template <class T>
RowFn PickShape(const Lists& l, bool sa, bool da) noexcept {
  // Luminance exists only for a one-channel destination; a null result makes the draw fail before
  // a byte is written.
  if (l.luminance) return l.count == 1 ? PickAlpha<T, 1, true>(sa, da) : nullptr;
  switch (l.count) {
    case 1: return PickAlpha<T, 1, false>(sa, da);
    case 3: return PickAlpha<T, 3, false>(sa, da);
    case 4: return PickAlpha<T, 4, false>(sa, da);
    default: return nullptr;
  }
}

RowFn PickRow(const RawBitmapRecord& dst, const RawBitmapRecord& src, const Lists& l) noexcept {
  const bool sa = src.hasAlpha, da = dst.hasAlpha;
  if (dst.isFloat) {
    // No float format has alpha.
    if (sa || da) return nullptr;
    if (l.luminance) return l.count == 1 ? GenericRowFloat<1, true> : nullptr;
    switch (l.count) {
      case 1: return GenericRowFloat<1, false>;
      case 3: return GenericRowFloat<3, false>;
      case 4: return GenericRowFloat<4, false>;
      default: return nullptr;
    }
  }
  if (dst.depth == 8) return PickShape<uint8_t>(l, sa, da);
  if (dst.depth == 16) return PickShape<uint16_t>(l, sa, da);
  return nullptr;
}

// u and v count from the area's corner, not from the bitmap's.
inline uint8_t* DstPixel(RawBitmapRecord& r, const Area& a, RBInteger u, RBInteger v) noexcept {
  return r.pixels + (a.dstY + v) * r.rowBytes + (a.dstX + u) * r.pixelBytes;
}
inline const uint8_t* SrcPixel(const RawBitmapRecord& r, const Area& a, RBInteger u, RBInteger v) noexcept {
  return r.pixels + (a.srcY + v) * r.rowBytes + (a.srcX + u) * r.pixelBytes;
}

}  // namespace

// Position (x, y) is where the source's top left corner lands and may be negative. A source 10
// wide at x = -3 on a destination 8 wide gives srcX 3, dstX 0 and min(7, 8) = 7 columns; at x = 5
// it gives srcX 0, dstX 5 and min(10, 3) = 3. The area is written only when true is returned.
bool Clip(const RawBitmapRecord& dst, const RawBitmapRecord& src, RBInteger x, RBInteger y,
          Area* area) noexcept {
  if (!HasPixels(dst) || !HasPixels(src)) return false;
  const RBInteger sw = src.width, sh = src.height, dw = dst.width, dh = dst.height;
  // Written so that no sum can overflow: sw, sh >= 1 bound -sw and -sh.
  if (x >= dw || y >= dh || x <= -sw || y <= -sh) return false;
  Area a;
  a.srcX = x < 0 ? -x : 0;
  a.dstX = x < 0 ? 0 : x;
  a.srcY = y < 0 ? -y : 0;
  a.dstY = y < 0 ? 0 : y;
  const RBInteger sc = sw - a.srcX, dc = dw - a.dstX;
  const RBInteger sr = sh - a.srcY, dr = dh - a.dstY;
  a.cols = sc < dc ? sc : dc;
  a.rows = sr < dr ? sr : dr;
  if (a.cols < 1 || a.rows < 1) return false;
  *area = a;
  return true;
}

// Depths have to match, 32 bits means float and float means 32 bits. Gray and RGB may be mixed
// either way, while CMYK goes only with CMYK, as the lists hold no rule for converting it.
bool GenericCompatible(const RawBitmapRecord& dst, const RawBitmapRecord& src) noexcept {
  if (dst.depth != src.depth || (dst.isFloat != 0) != (src.isFloat != 0)) return false;
  if (dst.depth != 8 && dst.depth != 16 && dst.depth != 32) return false;
  if ((dst.depth == 32) != (dst.isFloat != 0)) return false;
  if (dst.colorSpace == src.colorSpace) return dst.colorSpace <= kSpaceCMYK;
  return (src.colorSpace == kSpaceGray && dst.colorSpace == kSpaceRGB) ||
         (src.colorSpace == kSpaceRGB && dst.colorSpace == kSpaceGray);
}

// Every refusal comes before the first row, so false means the destination is untouched.
bool DrawGeneric(RawBitmapRecord& dst, const RawBitmapRecord& src, const Area& area) noexcept {
  if (!GenericCompatible(dst, src)) return false;
  Lists l;
  if (!BuildLists(dst, src, &l)) return false;
  RowFn row = PickRow(dst, src, l);
  if (!row) return false;
  RowArgs a{};
  a.count = area.cols;
  a.dStep = dst.pixelBytes;
  a.sStep = src.pixelBytes;
  a.l = &l;
  a.sAlpha = src.alphaOffset;
  a.dAlpha = dst.alphaOffset;
  for (RBInteger v = 0; v < area.rows; ++v) {
    // The row function advances its own copies of the pointers, so both are set afresh for each
    // row; this also skips any padding at the row ends.
    a.d = DstPixel(dst, area, 0, v);
    a.s = SrcPixel(src, area, 0, v);
    row(a);
  }
  return true;
}

// Makes its choices at run time for each pixel instead of through templates, and divides 8-bit
// blends in double precision. A change to a blending rule has to be made here and in the row
// functions alike.
bool DrawGenericReference(RawBitmapRecord& dst, const RawBitmapRecord& src, const Area& area) noexcept {
  if (!GenericCompatible(dst, src)) return false;
  Lists l;
  if (!BuildLists(dst, src, &l)) return false;
  if (dst.isFloat && (src.hasAlpha || dst.hasAlpha)) return false;
  const int n = l.count;
  for (RBInteger v = 0; v < area.rows; ++v) {
    for (RBInteger u = 0; u < area.cols; ++u) {
      uint8_t* d = DstPixel(dst, area, u, v);
      const uint8_t* s = SrcPixel(src, area, u, v);
      if (dst.isFloat) {
        if (l.luminance) {
          Store<float>(d + l.dst[0], static_cast<float>(Luminance(Load<float>(s + l.src[0]),
                                                                  Load<float>(s + l.src[1]),
                                                                  Load<float>(s + l.src[2]))));
        } else {
          for (int c = 0; c < n; ++c) Store<float>(d + l.dst[c], Load<float>(s + l.src[c]));
        }
        continue;
      }
      const bool k8 = dst.depth == 8;
      auto get = [&](const uint8_t* p) -> uint32_t { return k8 ? *p : Load<uint16_t>(p); };
      auto put = [&](uint8_t* p, uint32_t value) {
        if (k8)
          *p = static_cast<uint8_t>(value);
        else
          Store<uint16_t>(p, static_cast<uint16_t>(value));
      };
      const uint32_t full = k8 ? 255u : 65535u;
      uint32_t sv[4];
      if (l.luminance)
        sv[0] = static_cast<uint32_t>(Luminance(get(s + l.src[0]), get(s + l.src[1]), get(s + l.src[2])));
      else
        for (int c = 0; c < n; ++c) sv[c] = get(s + l.src[c]);
      if (src.hasAlpha) {
        const uint32_t a = get(s + src.alphaOffset);
        if (a != 0) {
          for (int c = 0; c < n; ++c) {
            const uint32_t dv = get(d + l.dst[c]);
            if (k8) {
              put(d + l.dst[c], static_cast<uint32_t>(((255.0 - a) * dv + static_cast<double>(sv[c]) * a) / 255.0));
            } else {
              // The weighted sum reaches 65535 x 65535: formed in 64 bits.
              uint64_t sum = static_cast<uint64_t>(65535u - a) * dv + static_cast<uint64_t>(a) * sv[c];
              put(d + l.dst[c], static_cast<uint32_t>(static_cast<float>(sum) / 65535.0f));
            }
          }
        }
        if (dst.hasAlpha) {
          const float fullF = static_cast<float>(full);
          float x = static_cast<float>(a) / fullF;
          float y = static_cast<float>(get(d + dst.alphaOffset)) / fullF;
          float sum = x + y;
          float prod = x * y;
          float t = sum - prod;
          float r = t * fullF;
          put(d + dst.alphaOffset, static_cast<uint32_t>(r));
        }
      } else {
        for (int c = 0; c < n; ++c) put(d + l.dst[c], sv[c]);
        if (dst.hasAlpha) put(d + dst.alphaOffset, full);
      }
    }
  }
  return true;
}

namespace {

// One byte per channel is assumed, so an offset below pixelBytes is enough. The fourth offset
// matters only if the destination has alpha.
bool FastPathDestinationFits(const RawBitmapRecord& dst) noexcept {
  for (int i = 0; i < 4; ++i)
    if (dst.componentOffsets[i] >= dst.pixelBytes && (i < 3 || dst.hasAlpha)) return false;
  return !dst.hasAlpha || dst.alphaOffset < dst.pixelBytes;
}

void DrawArea(RawBitmapRecord& dst, const RawBitmapRecord& src, const Area& area) noexcept {
  // The source's depth and colour space are not tested here, so a pair that GenericCompatible
  // would refuse can still be drawn if the source offers a callback. A missing RGBA callback falls
  // through to the generic path, and if that refuses, nothing is drawn.
  if (dst.colorSpace == kSpaceRGB && dst.depth == 8 && src.blitRowToRGB && FastPathDestinationFits(dst)) {
    RBBlitRowFn blit = dst.hasAlpha ? src.blitRowToRGBA : src.blitRowToRGB;
    if (blit) {
      // The callbacks run the row kernels (vector forms where they apply).
      // They take a 32-bit count: longer rows go in pieces.
      constexpr RBInteger kMaxRun = 0x7FFFFFFF;
      for (RBInteger v = 0; v < area.rows; ++v) {
        RBInteger u = 0;
        while (u < area.cols) {
          // A row of 3000000000 pixels runs as 2147483647 and then 852516353.
          const RBInteger run = area.cols - u < kMaxRun ? area.cols - u : kMaxRun;
          blit(&dst, DstPixel(dst, area, u, v), &src, SrcPixel(src, area, u, v), static_cast<int32_t>(run));
          u += run;
        }
      }
      return;
    }
  }
  DrawGeneric(dst, src, area);
}

// Byte range [begin, end) that the area covers in a bitmap's buffer.
void Span(const RawBitmapRecord& r, RBInteger x, RBInteger y, const Area& a, uintptr_t* begin,
          uintptr_t* end) noexcept {
  // The range runs from the first pixel to the end of the last row's part, including the bytes
  // between rows. With rowBytes 100, pixelBytes 4, x = 2, y = 1 and 5 x 3 pixels it is 108 to 328.
  // Areas side by side in one buffer can therefore count as overlapping, which costs a copy but
  // keeps the result right.
  const uint8_t* first = r.pixels + y * r.rowBytes + x * r.pixelBytes;
  const uint8_t* last = r.pixels + (y + a.rows - 1) * r.rowBytes + (x + a.cols) * r.pixelBytes;
  *begin = reinterpret_cast<uintptr_t>(first);
  *end = reinterpret_cast<uintptr_t>(last);
}

}  // namespace

// Nothing is reported: without a common area, or if the copy can't be made, the destination stays
// as it was.
void Draw(RawBitmapRecord& dst, const RawBitmapRecord& src, RBInteger x, RBInteger y) noexcept {
  Area area;
  if (!Clip(dst, src, x, y, &area)) return;

  uintptr_t sb, se, db, de;
  Span(src, area.srcX, area.srcY, area, &sb, &se);
  Span(dst, area.dstX, area.dstY, area, &db, &de);
  // The ends are exclusive, so ranges that merely touch are drawn directly.
  if (sb >= de || db >= se) {
    DrawArea(dst, src, area);
    return;
  }

  // The source area shares memory with the destination area (a bitmap drawn
  // onto itself, or two bitmaps on one block): draw from a copy of it.
  const size_t rowBytes = static_cast<size_t>(area.cols) * static_cast<size_t>(src.pixelBytes);
  // Dividing back shows whether the row size wrapped. This test has to come first: it catches a
  // product that wrapped to zero before the second test divides by it.
  if (rowBytes / static_cast<size_t>(src.pixelBytes) != static_cast<size_t>(area.cols) ||
      static_cast<size_t>(area.rows) > SIZE_MAX / rowBytes)
    return;
  uint8_t* copy = static_cast<uint8_t*>(RBMalloc(rowBytes * static_cast<size_t>(area.rows)));
  if (!copy) return;
  for (RBInteger v = 0; v < area.rows; ++v)
    std::memcpy(copy + static_cast<size_t>(v) * rowBytes, SrcPixel(src, area, 0, v), rowBytes);
  // Format fields, offsets and row callbacks carry over from the source; only the memory, row size
  // and dimensions change to describe the tightly packed copy.
  RawBitmapRecord snapshot = src;
  snapshot.pixels = copy;
  snapshot.rowBytes = static_cast<RBInteger>(rowBytes);
  snapshot.width = area.cols;
  snapshot.height = area.rows;
  Area shifted = area;
  // The copy starts at the area's own corner, so the source offsets drop to zero while the
  // destination position stays.
  shifted.srcX = 0;
  shifted.srcY = 0;
  DrawArea(dst, snapshot, shifted);
  RBFree(copy);
}

}  // namespace rbcomp
