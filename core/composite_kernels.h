// Drawing one RawBitmap onto another (DrawBitmap) over records, without a
// host: clipping, the row-blit fast path and the generic per-channel path.
#ifndef CORE_COMPOSITE_KERNELS_H
#define CORE_COMPOSITE_KERNELS_H

#include <cstdint>

#include "records.h"

namespace rbcomp {

// The part of the source that lands inside the destination: `cols` x `rows`
// pixels from source (srcX, srcY) to destination (dstX, dstY).
struct Area {
  RBInteger dstX = 0, dstY = 0, srcX = 0, srcY = 0, cols = 0, rows = 0;
};

// Clips `src` drawn with its top-left pixel at (x, y) of `dst`. False when
// nothing is visible (also for invalid bitmaps). No coordinate overflows.
bool Clip(const RawBitmapRecord& dst, const RawBitmapRecord& src, RBInteger x, RBInteger y,
          Area* area) noexcept;

// True when `src` may go through the generic path onto `dst` (equal depth
// and float-ness; equal colour spaces or gray <-> RGB).
bool GenericCompatible(const RawBitmapRecord& dst, const RawBitmapRecord& src) noexcept;

// The generic path over a clipped area: row loops chosen once per call, and
// its plain per-pixel reference. Both return false when incompatible.
bool DrawGeneric(RawBitmapRecord& dst, const RawBitmapRecord& src, const Area& area) noexcept;
bool DrawGenericReference(RawBitmapRecord& dst, const RawBitmapRecord& src, const Area& area) noexcept;

// Everything DrawBitmap does with two records: clipping, the fast path
// through the source's row blit where it applies, else the generic path.
// Source pixels that share memory with the destination area are copied
// first, so the source is drawn as it was before the call.
void Draw(RawBitmapRecord& dst, const RawBitmapRecord& src, RBInteger x, RBInteger y) noexcept;

}  // namespace rbcomp

#endif
