// "DrawBitmap" of RawBitmap.
#include "composite_kernels.h"
#include "ops.h"
#include "rawbitmap_internal.h"

// Fetches the records behind both objects and passes them to rbcomp::Draw; a null record on either
// side draws nothing.
void RawBitmap_DrawBitmap(REALobject self, REALobject source, RBInteger x, RBInteger y) noexcept {
  RawBitmapRecord* dst = RawBitmapData(self);
  const RawBitmapRecord* src = RawBitmapDataIfA(source);
  if (!dst || !src) return;
  rbcomp::Draw(*dst, *src, x, y);
}
