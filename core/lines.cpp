// "DrawLine" and "DrawLineAntialiased" of RawBitmap, and PlotBlended.
#include <cstdint>

#include "lines_kernels.h"
#include "ops.h"
#include "rawbitmap_internal.h"

namespace {

bool Drawable(const RawBitmapRecord* bm) noexcept {
  return bm && bm->isValid && bm->pixels && bm->width > 0 && bm->height > 0 && bm->formatHandler &&
         bm->formatHandler->setPixel && bm->formatHandler->getPixel;
}

inline bool Inside(const RawBitmapRecord* bm, int64_t x, int64_t y) noexcept {
  return x >= 0 && y >= 0 && x < static_cast<int64_t>(bm->width) && y < static_cast<int64_t>(bm->height);
}

inline uint8_t* Address(RawBitmapRecord* bm, int64_t x, int64_t y) noexcept {
  return bm->pixels + static_cast<RBInteger>(y) * bm->rowBytes + static_cast<RBInteger>(x) * bm->pixelBytes;
}

// The walk's box: the bitmap, grown by `margin` on every side.
struct Box {
  int64_t xlo, xhi, ylo, yhi;
};
Box BoxOf(const RawBitmapRecord* bm, int64_t margin) noexcept {
  return Box{-margin, static_cast<int64_t>(bm->width) - 1 + margin, -margin,
             static_cast<int64_t>(bm->height) - 1 + margin};
}

}  // namespace

// One pixel blended with the colour: each 8-bit field of the Color becomes
// (line x (255 - w) + existing x w) >> 8; w is the background's share.
void RBPlotBlended(RawBitmapRecord* bm, int64_t x, int64_t y, uint8_t weight, RBColor color) noexcept {
  if (!Inside(bm, x, y)) return;
  uint8_t* p = Address(bm, x, y);
  const RBColor existing = bm->formatHandler->getPixel(bm, p);
  const uint32_t keep = weight, take = 255u - weight;
  RBColor out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t line = (color >> shift) & 255u, old = (existing >> shift) & 255u;
    out |= (((line * take + old * keep) >> 8) & 255u) << shift;
  }
  bm->formatHandler->setPixel(bm, p, out);
}

void RawBitmap_DrawLine(REALobject self, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2,
                        RBColor lineColor) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  if (!Drawable(bm)) return;
  const rblines::Line line = rblines::MakeLine(rblines::Low32(x1), rblines::Low32(y1), rblines::Low32(x2),
                                               rblines::Low32(y2));
  const Box b = BoxOf(bm, 0);
  auto setPixel = bm->formatHandler->setPixel;
  rblines::WalkLineClipped(line, b.xlo, b.xhi, b.ylo, b.yhi, [&](int32_t x, int32_t y) {
    if (Inside(bm, x, y)) setPixel(bm, Address(bm, x, y), lineColor);
  });
}

void RawBitmap_DrawLineAntialiased(REALobject self, RBInteger x1, RBInteger y1, RBInteger x2,
                                   RBInteger y2, RBColor lineColor) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  if (!Drawable(bm)) return;
  const rblines::Line line = rblines::MakeLine(rblines::Low32(x1), rblines::Low32(y1), rblines::Low32(x2),
                                               rblines::Low32(y2));
  const Box b = BoxOf(bm, 1);
  rblines::WalkLineAAClipped(line, b.xlo, b.xhi, b.ylo, b.yhi, [&](int64_t x, int64_t y, uint8_t w) {
    RBPlotBlended(bm, x, y, w, lineColor);
  });
}
