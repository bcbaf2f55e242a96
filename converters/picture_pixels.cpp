/*
 * Converts single rows between bitmap pixels and 4-byte picture pixels, in both directions.
 * LayoutOf first checks a record and reduces it to channel offsets. Towards a picture,
 * ChooseToPictureRow then picks one function for the whole conversion, and EndToPictureRows has to
 * follow the last row; towards a bitmap, FromPictureRow is called for each row and keeps its
 * prepared plan inside the layout. Plain colour and alpha work goes to the row kernels as jobs,
 * while the mask modes and reading 7-bit transparency run in the template loops here.
 */
#include "picture_pixels.h"

#include <string.h>

#include "swizzle.h"

namespace rbconv {

namespace {

// Unpremultiply(colour, alpha) for every pair, one 256-byte row per alpha.
struct UnpremultiplyTable {
  // Alpha is the first index, so the three colours of a pixel are looked up in the same 256 bytes.
  // For example values[127][64] is 64 * 256 / 128 = 128. The row for alpha 0 is all zero, because
  // c * 256 / 1 keeps no low bits, so fully transparent pixels come out black.
  uint8_t values[256][256];
  UnpremultiplyTable() noexcept {
    // The counters are int because a uint8_t would wrap before reaching 256 and the loop would not
    // end.
    for (int a = 0; a < 256; ++a)
      for (int c = 0; c < 256; ++c) values[a][c] = Unpremultiply(static_cast<uint8_t>(c), static_cast<uint8_t>(a));
  }
};

const UnpremultiplyTable& Unpremultiplied() noexcept {
  // Filled on the first call and then kept; the language guarantees a single construction even
  // when several threads arrive together.
  static const UnpremultiplyTable table;
  return table;
}

inline uint16_t Load16(const uint8_t* p) noexcept {
  uint16_t v;
  // Copied bytewise because a channel offset may be odd, where reading through a uint16_t pointer
  // would be misaligned. The value is taken in the machine's own byte order.
  memcpy(&v, p, 2);
  return v;
}

// One channel of a source pixel as an 8-bit value.
template <bool Wide>
inline uint8_t Channel(const uint8_t* px, uint8_t offset) noexcept {
  if constexpr (Wide) {
    // Division by 257 maps 65535 to 255 and 257 to 1, and truncates in between: 65534 gives 254.
    return Reduce16(Load16(px + offset));
  } else {
    return px[offset];
  }
}

// Channel positions known only at run time (the reference form, and every
// layout without a fixed variant).
struct RuntimeOffsets {
  uint8_t r, g, b, a;
  int32_t step;
  explicit RuntimeOffsets(const BitmapLayout& l) noexcept
      : r(l.red), g(l.green), b(l.blue), a(l.alpha), step(l.pixelBytes) {}
};

// Channel count, depth and mode are template arguments, so the branches on them are gone from the
// pixel loop. `mask` is touched only in WithMask mode and may be null in the others.
template <int Channels, bool Wide, PictureMode Mode, typename Offsets>
void ToRow(const BitmapLayout& layout, const uint8_t* src, uint8_t* dst, uint8_t* mask, int32_t count) noexcept {
  constexpr bool kGray = Channels <= 2;
  constexpr bool kAlpha = Channels == 2 || Channels == 4;
  const Offsets o(layout);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* px = src + static_cast<intptr_t>(i) * o.step;
    uint8_t* d = dst + static_cast<intptr_t>(i) * 4;
    uint8_t r, g, b;
    if constexpr (kGray) {
      r = g = b = Channel<Wide>(px, o.r);
    } else {
      r = Channel<Wide>(px, o.r);
      g = Channel<Wide>(px, o.g);
      b = Channel<Wide>(px, o.b);
    }
    // A layout without alpha counts as opaque. With 255, premultiplying leaves a colour as it is
    // (256 * c >> 8 = c), the 7-bit transparency is 0 and the mask value is 0.
    uint8_t a = 255;
    if constexpr (kAlpha) a = Channel<Wide>(px, o.a);
    (void)a;
    if constexpr (Mode == PictureMode::Premultiplied) {
      // With alpha 128, a colour of 200 becomes 129 * 200 >> 8 = 100.
      d[0] = Premultiply(b, a);
      d[1] = Premultiply(g, a);
      d[2] = Premultiply(r, a);
    } else {
      d[0] = b;
      d[1] = g;
      d[2] = r;
    }
    if constexpr (Mode == PictureMode::Straight || Mode == PictureMode::Premultiplied) {
      d[3] = a;
    } else if constexpr (Mode == PictureMode::Transparency7) {
      // Halving loses the lowest alpha bit: 255 gives 0, 128 gives 63, and both 1 and 0 give 127.
      d[3] = Transparency7FromAlpha(a);
    } else if constexpr (Mode == PictureMode::WithMask) {
      uint8_t* m = mask + static_cast<intptr_t>(i) * 4;
      const uint8_t v = static_cast<uint8_t>(255 - a);
      m[0] = v;
      m[1] = v;
      m[2] = v;
    }
  }
}

// Turns the run-time mode into a template instance. A value outside the enumeration yields null,
// which the caller has to check.
template <int Channels, bool Wide, typename Offsets>
ToPictureRowFn ForMode(PictureMode mode) noexcept {
  switch (mode) {
    case PictureMode::Opaque: return &ToRow<Channels, Wide, PictureMode::Opaque, Offsets>;
    case PictureMode::Straight: return &ToRow<Channels, Wide, PictureMode::Straight, Offsets>;
    case PictureMode::Premultiplied: return &ToRow<Channels, Wide, PictureMode::Premultiplied, Offsets>;
    case PictureMode::Transparency7: return &ToRow<Channels, Wide, PictureMode::Transparency7, Offsets>;
    case PictureMode::WithMask: return &ToRow<Channels, Wide, PictureMode::WithMask, Offsets>;
  }
  return nullptr;
}

template <bool Wide>
ToPictureRowFn ForChannels(int channels, PictureMode mode) noexcept {
  switch (channels) {
    case 1: return ForMode<1, Wide, RuntimeOffsets>(mode);
    case 2: return ForMode<2, Wide, RuntimeOffsets>(mode);
    case 3: return ForMode<3, Wide, RuntimeOffsets>(mode);
    case 4: return ForMode<4, Wide, RuntimeOffsets>(mode);
  }
  return nullptr;
}

// True when a channel of `bytes` bytes at `offset` lies inside the pixel.
inline bool Fits(uint8_t offset, int32_t bytes, RBInteger pixelBytes) noexcept {
  // 255 marks a channel that is absent. The sum is computed as int, so it cannot wrap: in an
  // 8-byte pixel a 2-byte channel fits at offset 6 but not at 7.
  return offset != 255 && offset + bytes <= pixelBytes;
}

// Writes one byte per channel, so the layout must be an 8-bit one. The modes other than Colour
// also write at the alpha offset, which would fall outside the pixel if it were still 255.
template <BitmapMode Mode, typename Offsets, bool Table>
void FromRow(const BitmapLayout& layout, const uint8_t* src, const uint8_t* mask, uint8_t* dst,
             int32_t count) noexcept {
  const Offsets o(layout);
  const UnpremultiplyTable* table = nullptr;
  if constexpr (Table && Mode == BitmapMode::AlphaPremultiplied) table = &Unpremultiplied();
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* s = src + static_cast<intptr_t>(i) * 4;
    uint8_t* d = dst + static_cast<intptr_t>(i) * o.step;
    uint8_t b = s[0], g = s[1], r = s[2];
    if constexpr (Mode == BitmapMode::Colour) {
      d[o.r] = r;
      d[o.g] = g;
      d[o.b] = b;
    } else {
      uint8_t a;
      if constexpr (Mode == BitmapMode::AlphaFromMask) {
        // Mask pixels are 4 bytes wide like picture pixels, and byte 2 alone decides: 0 gives
        // alpha 255, 255 gives alpha 0.
        a = static_cast<uint8_t>(255 - mask[static_cast<intptr_t>(i) * 4 + 2]);
      } else if constexpr (Mode == BitmapMode::AlphaTransparency7) {
        a = AlphaFromTransparency7(s[3]);
      } else {
        a = s[3];
      }
      if constexpr (Mode == BitmapMode::AlphaPremultiplied) {
        if constexpr (Table) {
          const uint8_t* q = table->values[a];
          r = q[r];
          g = q[g];
          b = q[b];
        } else {
          r = Unpremultiply(r, a);
          g = Unpremultiply(g, a);
          b = Unpremultiply(b, a);
        }
      }
      d[o.r] = r;
      d[o.g] = g;
      d[o.b] = b;
      d[o.a] = a;
    }
  }
}

template <typename Offsets, bool Table>
void FromRowFor(BitmapMode mode, const BitmapLayout& layout, const uint8_t* src, const uint8_t* mask, uint8_t* dst,
                int32_t count) noexcept {
  switch (mode) {
    case BitmapMode::Colour: FromRow<BitmapMode::Colour, Offsets, Table>(layout, src, mask, dst, count); break;
    case BitmapMode::AlphaStraight: FromRow<BitmapMode::AlphaStraight, Offsets, Table>(layout, src, mask, dst, count); break;
    case BitmapMode::AlphaPremultiplied:
      FromRow<BitmapMode::AlphaPremultiplied, Offsets, Table>(layout, src, mask, dst, count);
      break;
    case BitmapMode::AlphaTransparency7:
      FromRow<BitmapMode::AlphaTransparency7, Offsets, Table>(layout, src, mask, dst, count);
      break;
    case BitmapMode::AlphaFromMask: FromRow<BitmapMode::AlphaFromMask, Offsets, Table>(layout, src, mask, dst, count); break;
  }
}

}  // namespace

// `*out` is assigned only once every check has passed, so a caller's layout is unchanged on false.
bool LayoutOf(const RawBitmapRecord& bm, BitmapLayout* out) noexcept {
  if (bm.isFloat || bm.colorSpace == 2) return false;
  if (bm.imageFormat >= 13 && bm.imageFormat <= 16) return false;
  if (bm.depth != 8 && bm.depth != 16) return false;
  if (bm.channels < 1 || bm.channels > 4) return false;
  if (bm.pixelBytes < 1 || bm.pixelBytes > 64) return false;
  const int32_t bytes = bm.depth / 8;
  const RBInteger pb = bm.pixelBytes;
  BitmapLayout l;
  l.pixelBytes = static_cast<int32_t>(pb);
  l.channels = static_cast<uint8_t>(bm.channels);
  l.depth = bm.depth;
  l.red = bm.redOffset;
  if (!Fits(l.red, bytes, pb)) return false;
  if (bm.channels >= 3) {
    l.green = bm.greenOffset;
    l.blue = bm.blueOffset;
    if (!Fits(l.green, bytes, pb) || !Fits(l.blue, bytes, pb)) return false;
  } else {
    // Gray layouts repeat the one offset, so code that reads three colours gets the same value for
    // each.
    l.green = l.blue = l.red;
  }
  // The channel count decides whether alpha exists. With 1 or 3 channels the offset stays 255,
  // whatever the record holds in alphaOffset.
  if (bm.channels == 2 || bm.channels == 4) {
    l.alpha = bm.alphaOffset;
    if (!Fits(l.alpha, bytes, pb)) return false;
  }
  *out = l;
  return true;
}

ToPictureRowFn ChooseToPictureRowReference(const BitmapLayout& layout, PictureMode mode) noexcept {
  if (layout.depth == 8) return ForChannels<false>(layout.channels, mode);
  if (layout.depth == 16) return ForChannels<true>(layout.channels, mode);
  return nullptr;
}

namespace {

// The converters' rows as jobs of the row-kernel unit: picture pixels are
// blue, green, red, byte 3.
constexpr rbk::Shape kPictureShape{4, 2, 1, 0, 3};

// Packs each field into its own bits, so layouts that differ in any of them get different keys.
// Bit 63 is always set, which keeps a real key apart from the 0 that means no plan. The mode has
// four bits; FromPictureRow passes 8 plus its mode, at most 12.
uint64_t PlanKey(const BitmapLayout& l, int mode) noexcept {
  return (uint64_t{1} << 63) | (static_cast<uint64_t>(static_cast<uint32_t>(l.pixelBytes) & 0xFFFFu) << 40) |
         (static_cast<uint64_t>(l.red) << 32) | (static_cast<uint64_t>(l.green) << 24) |
         (static_cast<uint64_t>(l.blue) << 16) | (static_cast<uint64_t>(l.alpha) << 8) |
         (static_cast<uint64_t>(l.channels & 7u) << 5) | (static_cast<uint64_t>(l.depth == 16) << 4) |
         static_cast<uint64_t>(mode & 15);
}

// An alpha position of -1 tells the kernels that there is none.
rbk::Shape BitmapShape(const BitmapLayout& l, bool withAlpha) noexcept {
  const bool gray = l.channels <= 2;
  return rbk::Shape{static_cast<int>(l.pixelBytes), l.red, gray ? l.red : l.green, gray ? l.red : l.blue,
                    withAlpha ? static_cast<int>(l.alpha) : -1};
}

// Through RunRow(job): it keeps the plan for the rows of a conversion, and
// follows their run to store past the cache where a frame's rows would
// otherwise push out what they read; such stores are left for the
// caller's StreamFence() after the last row (ToPictureRowFn).
template <PictureMode Mode>
void ToRowJob(const BitmapLayout& l, const uint8_t* src, uint8_t* dst, uint8_t*, int32_t count) noexcept {
  // A negative count would turn into a huge size_t in the call below.
  if (count <= 0) return;
  rbk::RowJob job;
  job.depth = l.depth == 16 ? rbk::Depth::k16 : rbk::Depth::k8;
  job.src = BitmapShape(l, l.channels == 2 || l.channels == 4);
  job.dst = kPictureShape;
  // Opaque and Straight are both plain copies; only writeAlpha separates them, leaving byte 3
  // alone for Opaque.
  job.op = Mode == PictureMode::Premultiplied   ? rbk::RowOp::kPremultiply
           : Mode == PictureMode::Transparency7 ? rbk::RowOp::kTransparency7
                                                : rbk::RowOp::kCopy;
  job.writeAlpha = Mode != PictureMode::Opaque;
  rbk::RunRowFenceLater(job, src, dst, static_cast<size_t>(count));
}

}  // namespace

// ConvertRows calls this once after its loop, before the picture is unlocked.
void EndToPictureRows() noexcept { rbk::StreamFence(); }

ToPictureRowFn ChooseToPictureRow(const BitmapLayout& layout, PictureMode mode) noexcept {
  if (layout.depth != 8 && layout.depth != 16) return nullptr;
  switch (mode) {
    case PictureMode::Opaque: return &ToRowJob<PictureMode::Opaque>;
    case PictureMode::Straight: return &ToRowJob<PictureMode::Straight>;
    case PictureMode::Premultiplied: return &ToRowJob<PictureMode::Premultiplied>;
    case PictureMode::Transparency7: return &ToRowJob<PictureMode::Transparency7>;
    // A row job has a single destination, and this mode writes both picture and mask, so it uses
    // the template loop.
    case PictureMode::WithMask: break;
  }
  return ChooseToPictureRowReference(layout, mode);
}

void FromPictureRowReference(BitmapMode mode, const BitmapLayout& layout, const uint8_t* src, const uint8_t* mask,
                             uint8_t* dst, int32_t count) noexcept {
  FromRowFor<RuntimeOffsets, false>(mode, layout, src, mask, dst, count);
}

void FromPictureRow(BitmapMode mode, const BitmapLayout& layout, const uint8_t* src, const uint8_t* mask,
                    uint8_t* dst, int32_t count) noexcept {
  const bool job = mode == BitmapMode::Colour || mode == BitmapMode::AlphaStraight ||
                   mode == BitmapMode::AlphaPremultiplied;
  // An empty or negative count also takes the loop, which then does nothing, so the cast to size_t
  // below sees only positive counts.
  if (!job || count <= 0) {
    FromRowFor<RuntimeOffsets, true>(mode, layout, src, mask, dst, count);
    return;
  }
  // Colour, straight alpha and un-premultiplied alpha as row jobs (modes
  // numbered after the picture modes in the plan key).
  const uint64_t key = PlanKey(layout, 8 + static_cast<int>(mode));
  // The plan is rebuilt only when layout or mode changes, normally on the first row. Because this
  // writes to a const layout through mutable fields, two threads must not convert through the same
  // layout object at once.
  if (layout.planKey != key) {
    rbk::RowJob j;
    j.depth = rbk::Depth::k8;
    const bool alpha = mode != BitmapMode::Colour;
    j.src = rbk::Shape{4, 2, 1, 0, alpha ? 3 : -1};
    j.dst = BitmapShape(layout, alpha);
    j.op = mode == BitmapMode::AlphaPremultiplied ? rbk::RowOp::kUnpremultiply : rbk::RowOp::kCopy;
    j.writeAlpha = alpha;
    rbk::PrepareRow(j, &layout.plan);
    // Stored after the plan is prepared, so that a matching key means the plan is ready to run.
    layout.planKey = key;
  }
  rbk::RunRow(layout.plan, src, dst, static_cast<size_t>(count));
}

RawBitmapRecord PictureRowDescriptor() noexcept {
  RawBitmapRecord d;
  memset(&d, 0, sizeof d);
  d.pixelBytes = 4;
  d.componentOffsets[0] = 2;
  d.componentOffsets[1] = 1;
  d.componentOffsets[2] = 0;
  d.componentOffsets[3] = 3;
  d.alphaOffset = 3;
  // The colour positions are given through componentOffsets; 255 in these fields is the same
  // absent mark that Fits rejects.
  d.redOffset = d.greenOffset = d.blueOffset = d.keyOffset = 255;
  return d;
}

}  // namespace rbconv
