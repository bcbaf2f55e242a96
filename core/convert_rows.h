// Row-kernel plans for the common conversions: 8- or 16-bit RGB-family rows
// to 8-bit RGB-family rows, copied (16-bit values reduced to trunc(v / 257)),
// premultiplied where the alpha is dropped, alpha 255 where the source has
// none, a padding byte kept. The row kernels give exactly the bytes of the
// layout kernels, in their vector forms and in their reference.
#ifndef CORE_CONVERT_ROWS_H
#define CORE_CONVERT_ROWS_H

#include "records.h"
#include "rows.h"

namespace rbconv {

// Prepares `plan` for rows of `src` into `dst`; false where these rows do
// not apply or the processor has no vector form (the layout kernels then
// do the work).
bool MakeRowPlan(const RawBitmapRecord& src, const RawBitmapRecord& dst, rbk::RowPlan* plan) noexcept;

}  // namespace rbconv

#endif
