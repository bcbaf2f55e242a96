// Pixel conversion between RawBitmap rows and host picture rows, as plain
// code over two buffers: no host calls, so every table is testable directly.
//
// Host picture rows hold 4 bytes per pixel: byte 0 blue, byte 1 green, byte 2
// red, byte 3 alpha (desktop alpha pictures), 7-bit transparency (console
// alpha pictures) or unused. Mask pictures use the same layout; their
// opacity is 255 minus byte 2 (black opaque, white transparent).
#ifndef CONVERTERS_PICTURE_PIXELS_H
#define CONVERTERS_PICTURE_PIXELS_H

#include <stdint.h>

#include "records.h"
#include "rows.h"

namespace rbconv {

// ---- channel arithmetic --------------------------------------------------

// 16 -> 8 bits: the integer part of v / 257.
inline uint8_t Reduce16(uint16_t v) noexcept { return static_cast<uint8_t>(v / 257u); }

// Colour stored into a premultiplied picture: ((alpha + 1) x colour) >> 8.
inline uint8_t Premultiply(uint8_t colour, uint8_t alpha) noexcept {
  return static_cast<uint8_t>(((alpha + 1u) * colour) >> 8);
}

// Colour read from a premultiplied picture: (colour x 256) / (alpha + 1),
// of which the low 8 bits are kept (colour above alpha is not valid
// premultiplied data and wraps).
inline uint8_t Unpremultiply(uint8_t colour, uint8_t alpha) noexcept {
  return static_cast<uint8_t>((colour * 256u) / (alpha + 1u));
}

// Console pictures keep transparency in 7 bits: 0 opaque, 127 transparent.
inline uint8_t AlphaFromTransparency7(uint8_t t) noexcept {
  return t == 127 ? 0 : static_cast<uint8_t>(255u - 2u * t);
}
inline uint8_t Transparency7FromAlpha(uint8_t alpha) noexcept {
  return static_cast<uint8_t>(127u - (alpha >> 1));
}

// ---- bitmap rows -----------------------------------------------------------

// What the tables need of a RawBitmap record: the pixel step, the byte
// offsets of red (gray), green, blue and alpha, and the channel shape.
struct BitmapLayout {
  int32_t pixelBytes = 0;
  uint8_t red = 255, green = 255, blue = 255, alpha = 255;
  uint8_t channels = 0;   // 1 to 4
  uint8_t depth = 0;      // 8 or 16 bits per channel
  // The row kernel's plan for the last FromPictureRow mode run through this
  // layout, made on the first row of a conversion and kept for the others
  // (planKey names the fields and mode it was made for; 0 = none). The
  // ToPicture rows keep theirs in the row kernels (RunRowFenceLater).
  mutable uint64_t planKey = 0;
  mutable rbk::RowPlan plan;
};

// The layout of a record when the explicit tables handle it: channels 1-4 at
// depth 8 or 16 (not float), every channel read within one pixel step. False
// for anything else (CMYK, float, or an inconsistent record).
bool LayoutOf(const RawBitmapRecord& bm, BitmapLayout* out) noexcept;

// What a bitmap becomes in the picture.
enum class PictureMode {
  Opaque,         // colour into bytes 0-2, byte 3 untouched
  Straight,       // colour and alpha (byte 3)
  Premultiplied,  // colour premultiplied by alpha, alpha in byte 3
  Transparency7,  // colour, byte 3 = 7-bit transparency (console)
  WithMask,       // colour into bytes 0-2 (byte 3 untouched); mask bytes 0-2 = 255 - alpha
};

// Converts `count` bitmap pixels from `src` (advancing pixelBytes) into
// picture pixels at `dst` (and, for WithMask, mask pixels at `mask`), both
// advancing 4 bytes. Modes that need alpha read 255 when the layout has none.
// Rows may be stored past the cache: call EndToPictureRows() after the last
// row, before the picture is handed on.
typedef void (*ToPictureRowFn)(const BitmapLayout& layout, const uint8_t* src, uint8_t* dst,
                               uint8_t* mask, int32_t count);

// The row kernel for a layout and mode, chosen once per conversion: a
// variant with fixed channel positions for the common layouts, else the
// reference kernel. Both give the same bytes.
ToPictureRowFn ChooseToPictureRow(const BitmapLayout& layout, PictureMode mode) noexcept;
// The reference kernel (channel positions read from the layout).
ToPictureRowFn ChooseToPictureRowReference(const BitmapLayout& layout, PictureMode mode) noexcept;
// Orders the stores of the rows before whatever follows.
void EndToPictureRows() noexcept;

// What a picture row becomes in the bitmap.
enum class BitmapMode {
  Colour,              // RGB bitmap: colour only, byte 3 dropped
  AlphaStraight,       // RGBA: alpha = byte 3
  AlphaPremultiplied,  // RGBA: alpha = byte 3, colour un-premultiplied
  AlphaTransparency7,  // RGBA: alpha from the 7-bit transparency byte
  AlphaFromMask,       // RGBA: alpha = 255 - mask byte 2, colour copied
};

// Converts `count` picture pixels (and mask pixels for AlphaFromMask) into
// an 8-bit RGB or RGBA bitmap row with the offsets of `layout` (which must
// have an alpha offset for the alpha modes).
void FromPictureRow(BitmapMode mode, const BitmapLayout& layout, const uint8_t* src,
                    const uint8_t* mask, uint8_t* dst, int32_t count) noexcept;
// The same, always through the reference form (positions read from the
// layout, arithmetic instead of the un-premultiplication table).
void FromPictureRowReference(BitmapMode mode, const BitmapLayout& layout, const uint8_t* src,
                             const uint8_t* mask, uint8_t* dst, int32_t count) noexcept;

// The descriptor that row blits of the core write through: 4-byte picture
// pixels, red at 2, green 1, blue 0, alpha 3. Only the fields the blits
// read are set.
RawBitmapRecord PictureRowDescriptor() noexcept;

}  // namespace rbconv

#endif
