// Functions of bitmapcore that are built in their own source files and that
// the RawBitmap registration (rawbitmap.cpp) and PluginEntry (entry.cpp) call.
// Each block names the file that defines it. Until a file is delivered, a
// do-nothing stand-in lives in ops_stubs.cpp; whoever delivers the real one
// deletes its own stand-ins there.
//
// Every function here is called by the host (directly or through a method
// record) or from PluginEntry, so all are noexcept.
#ifndef CORE_OPS_H
#define CORE_OPS_H

#include "rb_plugin.h"
#include "records.h"

// ---- core/convert.cpp (engineer core-b) --------------------------------------
// "Clone(addAlphaChannel as Boolean) as RawBitmap"
REALobject RawBitmap_Clone(REALobject self, RBBoolean addAlphaChannel) noexcept;
// "Convert(imageFormat as RawBitmapFormat) as RawBitmap"
REALobject RawBitmap_Convert(REALobject self, RBInteger imageFormat) noexcept;
// "Unpremultiply()": calls the format handler's unpremultiply entry.
void RawBitmap_Unpremultiply(REALobject self) noexcept;
// Unpremultiply entries of the format handlers (slot 7): 8-bit families
// (grayAlpha8, rgba8, cmyka8) and 16-bit families (cmyk16, cmyka16, rgba16,
// grayAlpha16). Each does nothing unless hasAlpha and premultiplied are set.
void RBUnpremultiply8(RawBitmapRecord* bm) noexcept;
void RBUnpremultiply16(RawBitmapRecord* bm) noexcept;

// ---- core/composite.cpp (engineer core-b) ------------------------------------
// "DrawBitmap(source as RawBitmap, x as Integer, y as Integer)"
void RawBitmap_DrawBitmap(REALobject self, REALobject source, RBInteger x, RBInteger y) noexcept;

// ---- core/lines.cpp (engineer core-b) ----------------------------------------
// "DrawLine(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)"
void RawBitmap_DrawLine(REALobject self, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2,
                        RBColor lineColor) noexcept;
// "DrawLineAntialiased(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)"
void RawBitmap_DrawLineAntialiased(REALobject self, RBInteger x1, RBInteger y1, RBInteger x2,
                                   RBInteger y2, RBColor lineColor) noexcept;

// ---- core/mask.cpp and core/colors.cpp (engineer core-c) ---------------------
// PluginEntry step 3: forget the cached class references and method pointers
// of the mask and of the colour code (they are looked up again on first use).
void ClearMaskCaches() noexcept;   // core/mask.cpp
void ClearColorCaches() noexcept;  // core/colors.cpp
// PluginEntry step 4 (after RawBitmap): SetClassConsoleSafe and
// REALRegisterClass for RawBitmapMask.
void RegisterMaskClass() noexcept;  // core/mask.cpp
// PluginEntry step 5: on hosts of version 2013.04 or later register the
// VantorelColors module; otherwise (older, or 0 = no version) register
// GenericColor, RGBColor and CMYKColor as top-level classes in that order.
void RegisterColorClasses(double hostVersion) noexcept;  // core/colors.cpp

#endif
