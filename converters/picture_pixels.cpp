#include "picture_pixels.h"

#include <string.h>

namespace rbconv {

namespace {

inline uint16_t Load16(const uint8_t* p) noexcept {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// One channel of a source pixel as an 8-bit value.
template <bool Wide>
inline uint8_t Channel(const uint8_t* px, uint8_t offset) noexcept {
  if constexpr (Wide) {
    return Reduce16(Load16(px + offset));
  } else {
    return px[offset];
  }
}

template <int Channels, bool Wide, PictureMode Mode>
void ToRow(const BitmapLayout& layout, const uint8_t* src, uint8_t* dst, uint8_t* mask,
           int32_t count) noexcept {
  constexpr bool kGray = Channels <= 2;
  constexpr bool kAlpha = Channels == 2 || Channels == 4;
  const uint8_t ro = layout.red, go = layout.green, bo = layout.blue, ao = layout.alpha;
  const int32_t step = layout.pixelBytes;
  for (int32_t i = 0; i < count; ++i, src += step, dst += 4) {
    uint8_t r, g, b;
    if constexpr (kGray) {
      r = g = b = Channel<Wide>(src, ro);
    } else {
      r = Channel<Wide>(src, ro);
      g = Channel<Wide>(src, go);
      b = Channel<Wide>(src, bo);
    }
    uint8_t a = 255;
    if constexpr (kAlpha) a = Channel<Wide>(src, ao);
    (void)a;
    if constexpr (Mode == PictureMode::Premultiplied) {
      dst[0] = Premultiply(b, a);
      dst[1] = Premultiply(g, a);
      dst[2] = Premultiply(r, a);
    } else {
      dst[0] = b;
      dst[1] = g;
      dst[2] = r;
    }
    if constexpr (Mode == PictureMode::Straight || Mode == PictureMode::Premultiplied) {
      dst[3] = a;
    } else if constexpr (Mode == PictureMode::Transparency7) {
      dst[3] = Transparency7FromAlpha(a);
    } else if constexpr (Mode == PictureMode::WithMask) {
      const uint8_t m = static_cast<uint8_t>(255 - a);
      mask[0] = m;
      mask[1] = m;
      mask[2] = m;
      mask += 4;
    }
  }
}

template <int Channels, bool Wide>
ToPictureRowFn ForMode(PictureMode mode) noexcept {
  switch (mode) {
    case PictureMode::Opaque: return &ToRow<Channels, Wide, PictureMode::Opaque>;
    case PictureMode::Straight: return &ToRow<Channels, Wide, PictureMode::Straight>;
    case PictureMode::Premultiplied: return &ToRow<Channels, Wide, PictureMode::Premultiplied>;
    case PictureMode::Transparency7: return &ToRow<Channels, Wide, PictureMode::Transparency7>;
    case PictureMode::WithMask: return &ToRow<Channels, Wide, PictureMode::WithMask>;
  }
  return nullptr;
}

template <bool Wide>
ToPictureRowFn ForChannels(int channels, PictureMode mode) noexcept {
  switch (channels) {
    case 1: return ForMode<1, Wide>(mode);
    case 2: return ForMode<2, Wide>(mode);
    case 3: return ForMode<3, Wide>(mode);
    case 4: return ForMode<4, Wide>(mode);
  }
  return nullptr;
}

// True when a channel of `bytes` bytes at `offset` lies inside the pixel.
inline bool Fits(uint8_t offset, int32_t bytes, RBInteger pixelBytes) noexcept {
  return offset != 255 && offset + bytes <= pixelBytes;
}

template <BitmapMode Mode>
void FromRow(const BitmapLayout& layout, const uint8_t* src, const uint8_t* mask, uint8_t* dst,
             int32_t count) noexcept {
  const uint8_t ro = layout.red, go = layout.green, bo = layout.blue, ao = layout.alpha;
  const int32_t step = layout.pixelBytes;
  for (int32_t i = 0; i < count; ++i, src += 4, dst += step) {
    uint8_t b = src[0], g = src[1], r = src[2];
    if constexpr (Mode == BitmapMode::Colour) {
      dst[ro] = r;
      dst[go] = g;
      dst[bo] = b;
    } else {
      uint8_t a;
      if constexpr (Mode == BitmapMode::AlphaFromMask) {
        a = static_cast<uint8_t>(255 - mask[2]);
        mask += 4;
      } else if constexpr (Mode == BitmapMode::AlphaTransparency7) {
        a = AlphaFromTransparency7(src[3]);
      } else {
        a = src[3];
      }
      if constexpr (Mode == BitmapMode::AlphaPremultiplied) {
        r = Unpremultiply(r, a);
        g = Unpremultiply(g, a);
        b = Unpremultiply(b, a);
      }
      dst[ro] = r;
      dst[go] = g;
      dst[bo] = b;
      dst[ao] = a;
    }
  }
}

}  // namespace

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
    l.green = l.blue = l.red;
  }
  if (bm.channels == 2 || bm.channels == 4) {
    l.alpha = bm.alphaOffset;
    if (!Fits(l.alpha, bytes, pb)) return false;
  }
  *out = l;
  return true;
}

ToPictureRowFn ChooseToPictureRow(const BitmapLayout& layout, PictureMode mode) noexcept {
  if (layout.depth == 8) return ForChannels<false>(layout.channels, mode);
  if (layout.depth == 16) return ForChannels<true>(layout.channels, mode);
  return nullptr;
}

void FromPictureRow(BitmapMode mode, const BitmapLayout& layout, const uint8_t* src,
                    const uint8_t* mask, uint8_t* dst, int32_t count) noexcept {
  switch (mode) {
    case BitmapMode::Colour: FromRow<BitmapMode::Colour>(layout, src, mask, dst, count); break;
    case BitmapMode::AlphaStraight: FromRow<BitmapMode::AlphaStraight>(layout, src, mask, dst, count); break;
    case BitmapMode::AlphaPremultiplied:
      FromRow<BitmapMode::AlphaPremultiplied>(layout, src, mask, dst, count);
      break;
    case BitmapMode::AlphaTransparency7:
      FromRow<BitmapMode::AlphaTransparency7>(layout, src, mask, dst, count);
      break;
    case BitmapMode::AlphaFromMask: FromRow<BitmapMode::AlphaFromMask>(layout, src, mask, dst, count); break;
  }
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
  d.redOffset = d.greenOffset = d.blueOffset = d.keyOffset = 255;
  return d;
}

}  // namespace rbconv
