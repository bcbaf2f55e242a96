// The operations tables of RawBitmapMask: five kinds (rectangle, bitmap
// channel read as 8 or 16 bits, polygon, linear fade), each normal and
// inverted. Other plug-ins read masks only through these tables, reached
// from the record's first field; they are pure functions of the record.
#ifndef CORE_MASK_OPS_H
#define CORE_MASK_OPS_H

#include "records.h"

enum RBMaskKind : int {
  kMaskRectangle = 0,
  kMaskBitmap8 = 1,
  kMaskBitmap16 = 2,
  kMaskPolygon = 3,
  kMaskFade = 4,
  kMaskKindCount = 5,
};

// The table of a kind in a variant.
const RBMaskOperations* RBMaskTable(RBMaskKind kind, bool inverted) noexcept;

// Kind and variant of a table; false for a table that is none of the ten.
bool RBMaskTableKind(const RBMaskOperations* table, RBMaskKind* kind, bool* inverted) noexcept;

// Fade ramp in single precision: 0 before start, `max` past start + length,
// else the integer part of (d - start) / length * max.
uint8_t RBMaskRamp8(float d, float start, float length) noexcept;
uint16_t RBMaskRamp16(float d, float start, float length) noexcept;

#endif
