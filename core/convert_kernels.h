// Pixel kernels behind Convert, Clone and Unpremultiply, as pure functions
// over RawBitmap records so they can be checked without a host.
//
// A conversion runs an optional depth converter (every channel brought to the
// destination's bit depth, into a temporary pixel) and then a layout kernel
// chosen by colour space and channel count. The reference form does exactly
// that pixel by pixel through function pointers; the row form gives the same
// bytes with whole-row loops for the common pairs and falls back to the
// reference rows for the rest.
#ifndef CORE_CONVERT_KERNELS_H
#define CORE_CONVERT_KERNELS_H

#include <cstdint>

#include "records.h"

namespace rbconv {

// True when a layout kernel exists for converting `src` into `dst`
// (colour spaces, channel counts and the destination depth decide).
bool HasKernel(const RawBitmapRecord& src, const RawBitmapRecord& dst) noexcept;

// Converts every pixel of `src` into `dst`; both must be valid and of the same
// width and height. Returns false (and writes nothing) when no kernel exists.
bool ConvertPixels(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept;

// The per-pixel reference of ConvertPixels: depth converter and layout
// kernel called through pointers for every pixel.
bool ConvertPixelsReference(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept;

// Low bits of trunc(t) for any double: exact for every finite value (the
// value is reduced modulo 2^32 first), 0 for NaN and the infinities.
uint32_t LowBitsOfTrunc(double t) noexcept;

// Format value of the clone Clone(addAlphaChannel = true) makes of a bitmap
// in `format` without alpha; the format itself where it has no alpha variant.
int64_t AlphaVariant(int64_t format) noexcept;

// Copies the pixels of `src` into `dst` of the same format (rows of
// width x pixelBytes bytes each).
void CopyPixels(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept;

// Copies each source pixel to the start of the destination pixel and sets the
// destination alpha opaque (both bytes in 16-bit layouts). Row form and its
// per-pixel reference.
void CopyAddingAlpha(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept;
void CopyAddingAlphaReference(const RawBitmapRecord& src, RawBitmapRecord& dst) noexcept;

}  // namespace rbconv

#endif
