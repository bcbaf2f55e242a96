// Pixel access and fills: addressing, bounds checks and clipping in front of
// the format handler entries. Calls on an invalid bitmap or outside it read
// 0 (ByRef outputs untouched) and write nothing.
#include "pixel_methods.h"
#include "rawbitmap_internal.h"

namespace {

// The record when (x, y) is a pixel of a valid bitmap, else null.
inline RawBitmapRecord* At(REALobject self, RBInteger x, RBInteger y) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  return RBContains(bm, x, y) ? bm : nullptr;
}

// The clipped inclusive rectangle of a fill; false when nothing is inside.
bool ClipRect(const RawBitmapRecord* bm, RBInteger x, RBInteger y, RBInteger w, RBInteger h,
              RBRect* r) noexcept {
  if (!bm || !bm->isValid || !bm->pixels || !bm->formatHandler) return false;
  return RBClipSpan(x, w, bm->width, &r->left, &r->right) &&
         RBClipSpan(y, h, bm->height, &r->top, &r->bottom);
}

}  // namespace

bool RBClipSpan(RBInteger start, RBInteger length, RBInteger limit, RBInteger* first,
                RBInteger* last) noexcept {
  if (length <= 0 || limit <= 0 || start >= limit) return false;
  const RBInteger top = limit - 1;
  RBInteger end;
  if (start >= 0) {
    // start + length - 1 may not be representable; it only matters whether
    // it passes the last column.
    end = (length - 1 > top - start) ? top : start + (length - 1);
  } else {
    end = start + (length - 1);  // negative plus non-negative: no overflow
    if (end < 0) return false;
    if (end > top) end = top;
  }
  *first = start < 0 ? 0 : start;
  *last = end;
  return true;
}

RBColor RawBitmap_Pixel(REALobject self, RBInteger x, RBInteger y) noexcept {
  RawBitmapRecord* bm = At(self, x, y);
  return bm ? bm->formatHandler->getPixel(bm, RBPixelAddress(bm, x, y)) : 0;
}

void RawBitmap_SetPixel(REALobject self, RBInteger x, RBInteger y, RBColor value) noexcept {
  if (RawBitmapRecord* bm = At(self, x, y)) bm->formatHandler->setPixel(bm, RBPixelAddress(bm, x, y), value);
}

uint8_t RawBitmap_PixelAlpha(REALobject self, RBInteger x, RBInteger y) noexcept {
  RawBitmapRecord* bm = At(self, x, y);
  return bm ? bm->formatHandler->getPixelAlpha(bm, RBPixelAddress(bm, x, y)) : 0;
}

void RawBitmap_SetPixelAlpha(REALobject self, RBInteger x, RBInteger y, uint8_t value) noexcept {
  if (RawBitmapRecord* bm = At(self, x, y))
    bm->formatHandler->setPixelAlpha(bm, RBPixelAddress(bm, x, y), value);
}

void RawBitmap_GetPixelComponents(REALobject self, RBInteger x, RBInteger y, float* r, float* g,
                                  float* b, float* k, float* a) noexcept {
  if (!r || !g || !b || !k || !a) return;
  if (RawBitmapRecord* bm = At(self, x, y))
    bm->formatHandler->getComponents(bm, RBPixelAddress(bm, x, y), r, g, b, k, a);
}

void RawBitmap_SetPixelComponents(REALobject self, RBInteger x, RBInteger y, float r, float g, float b,
                                  float k, float a) noexcept {
  if (RawBitmapRecord* bm = At(self, x, y))
    bm->formatHandler->setComponents(bm, RBPixelAddress(bm, x, y), r, g, b, k, a);
}

void RawBitmap_FillRect(REALobject self, RBInteger x, RBInteger y, RBInteger width, RBInteger height,
                        RBColor fillColor) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  RBRect r;
  if (ClipRect(bm, x, y, width, height, &r)) bm->formatHandler->fillRect(bm, &r, fillColor);
}

void RawBitmap_FillRectAlpha(REALobject self, RBInteger x, RBInteger y, RBInteger width,
                             RBInteger height, uint8_t alpha) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  RBRect r;
  if (ClipRect(bm, x, y, width, height, &r)) bm->formatHandler->fillRectAlpha(bm, &r, alpha);
}
