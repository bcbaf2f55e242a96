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

// The walk runs on the low 32 bits of the coordinates (its step counts and
// error terms come from the 32-bit differences); `offset` takes its
// positions to where the points really lie, which differs from them only
// with 64-bit Integers. False when no position can reach [lo, hi]: a walk
// stays within 2^32 of its start.
bool WalkOffset(int64_t start, int64_t lo, int64_t hi, int64_t* offset) noexcept {
  constexpr uint64_t kReach = uint64_t{1} << 33;
  if (start > hi && static_cast<uint64_t>(start) - static_cast<uint64_t>(hi) > kReach) return false;
  if (start < lo && static_cast<uint64_t>(lo) - static_cast<uint64_t>(start) > kReach) return false;
  *offset = start - rblines::Low32(start);
  return true;
}

// The walk's box in walk coordinates: the bitmap, grown by `margin` on every
// side, moved by the offsets. False when the walk cannot reach it.
struct Box {
  int64_t xlo, xhi, ylo, yhi;
  int64_t ox, oy;
};
bool BoxOf(const RawBitmapRecord* bm, int64_t margin, int64_t x1, int64_t y1, Box* b) noexcept {
  const int64_t xhi = static_cast<int64_t>(bm->width) - 1 + margin, yhi = static_cast<int64_t>(bm->height) - 1 + margin;
  if (!WalkOffset(x1, -margin, xhi, &b->ox) || !WalkOffset(y1, -margin, yhi, &b->oy)) return false;
  b->xlo = -margin - b->ox;
  b->xhi = xhi - b->ox;
  b->ylo = -margin - b->oy;
  b->yhi = yhi - b->oy;
  return true;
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
  Box b;
  if (!BoxOf(bm, 0, x1, y1, &b)) return;
  auto setPixel = bm->formatHandler->setPixel;
  rblines::WalkLineClipped(line, b.xlo, b.xhi, b.ylo, b.yhi, [&](int32_t x, int32_t y) {
    const int64_t px = x + b.ox, py = y + b.oy;
    if (Inside(bm, px, py)) setPixel(bm, Address(bm, px, py), lineColor);
  });
}

void RawBitmap_DrawLineAntialiased(REALobject self, RBInteger x1, RBInteger y1, RBInteger x2,
                                   RBInteger y2, RBColor lineColor) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  if (!Drawable(bm)) return;
  const rblines::Line line = rblines::MakeLine(rblines::Low32(x1), rblines::Low32(y1), rblines::Low32(x2),
                                               rblines::Low32(y2));
  Box b;
  if (!BoxOf(bm, 1, x1, y1, &b)) return;
  rblines::WalkLineAAClipped(line, b.xlo, b.xhi, b.ylo, b.yhi, [&](int64_t x, int64_t y, uint8_t w) {
    RBPlotBlended(bm, x + b.ox, y + b.oy, w, lineColor);
  });
}
