// Host methods of RawBitmap that read and write single pixels and fill
// rectangles (core/pixels.cpp). Each checks the bitmap and the coordinates,
// computes one address and calls one entry of the format handler.
#ifndef CORE_PIXEL_METHODS_H
#define CORE_PIXEL_METHODS_H

#include "rb_plugin.h"

// "Pixel(x as Integer, y as Integer) as Color" and its setter.
RBColor RawBitmap_Pixel(REALobject self, RBInteger x, RBInteger y) noexcept;
void RawBitmap_SetPixel(REALobject self, RBInteger x, RBInteger y, RBColor value) noexcept;
// "PixelAlpha(x as Integer, y as Integer) as UInt8" and its setter.
uint8_t RawBitmap_PixelAlpha(REALobject self, RBInteger x, RBInteger y) noexcept;
void RawBitmap_SetPixelAlpha(REALobject self, RBInteger x, RBInteger y, uint8_t value) noexcept;
// "GetPixelComponents(...)" / "SetPixelComponents(...)".
void RawBitmap_GetPixelComponents(REALobject self, RBInteger x, RBInteger y, float* r, float* g,
                                  float* b, float* k, float* a) noexcept;
void RawBitmap_SetPixelComponents(REALobject self, RBInteger x, RBInteger y, float r, float g, float b,
                                  float k, float a) noexcept;
// "FillRect(...)" / "FillRectAlpha(...)".
void RawBitmap_FillRect(REALobject self, RBInteger x, RBInteger y, RBInteger width, RBInteger height,
                        RBColor fillColor) noexcept;
void RawBitmap_FillRectAlpha(REALobject self, RBInteger x, RBInteger y, RBInteger width,
                             RBInteger height, uint8_t alpha) noexcept;

// Clips the span [start, start + length - 1] to [0, limit - 1] without
// overflow for any arguments. False when nothing of it is inside.
bool RBClipSpan(RBInteger start, RBInteger length, RBInteger limit, RBInteger* first,
                RBInteger* last) noexcept;

#endif
