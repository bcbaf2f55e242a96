// Do-nothing stand-ins for functions declared in ops.h whose source files are
// not delivered yet. Each block belongs to the file named in its heading;
// the engineer delivering that file deletes exactly that block.
#include "ops.h"

// ==== core/convert.cpp (core-b) ================================================
REALobject RawBitmap_Clone(REALobject, RBBoolean) noexcept { return nullptr; }
REALobject RawBitmap_Convert(REALobject, RBInteger) noexcept { return nullptr; }
void RawBitmap_Unpremultiply(REALobject) noexcept {}
void RBUnpremultiply8(RawBitmapRecord*) noexcept {}
void RBUnpremultiply16(RawBitmapRecord*) noexcept {}
// ==== end core/convert.cpp =====================================================

// ==== core/composite.cpp (core-b) ==============================================
void RawBitmap_DrawBitmap(REALobject, REALobject, RBInteger, RBInteger) noexcept {}
// ==== end core/composite.cpp ===================================================

// ==== core/lines.cpp (core-b) ==================================================
void RawBitmap_DrawLine(REALobject, RBInteger, RBInteger, RBInteger, RBInteger, RBColor) noexcept {}
void RawBitmap_DrawLineAntialiased(REALobject, RBInteger, RBInteger, RBInteger, RBInteger,
                                   RBColor) noexcept {}
// ==== end core/lines.cpp =======================================================

// ==== core/mask.cpp (core-c) ===================================================
void ClearMaskCaches() noexcept {}
void RegisterMaskClass() noexcept {}
// ==== end core/mask.cpp ========================================================

// ==== core/colors.cpp (core-c) =================================================
void ClearColorCaches() noexcept {}
void RegisterColorClasses(double) noexcept {}
// ==== end core/colors.cpp ======================================================
