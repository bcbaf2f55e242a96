// What the bitmapcore sources share about RawBitmap objects: reaching the
// record inside an object, the table of pixel formats, the format
// constructor, creating new bitmaps, and the ICC profile setter. Defined in
// core/rawbitmap.cpp and core/formats.cpp (engineer core-a).
#ifndef CORE_RAWBITMAP_INTERNAL_H
#define CORE_RAWBITMAP_INTERNAL_H

#include "rb_plugin.h"
#include "records.h"

// RawBitmapFormat values.
enum : RBInteger {
  kFormat_g = 0,
  kFormat_gA = 1,
  kFormat_Ag = 2,
  kFormat_RGB = 3,
  kFormat_BGR = 4,
  kFormat_RGBA = 5,
  kFormat_ARGB = 6,
  kFormat_BGRA = 7,
  kFormat_ABGR = 8,
  kFormat_RGBX = 9,
  kFormat_XRGB = 10,
  kFormat_BGRX = 11,
  kFormat_XBGR = 12,
  kFormat_CMYK = 13,
  kFormat_CMYKA = 14,
  kFormat_CCMMYYKK = 15,
  kFormat_CCMMYYKKAA = 16,
  kFormat_RRGGBB = 20,
  kFormat_RRGGBBAA = 21,
  kFormat_gg = 22,
  kFormat_ggAA = 23,
  kFormat_RGBf = 30,
};

// ColorSpaces values.
enum : uint8_t { kSpaceGray = 0, kSpaceRGB = 1, kSpaceCMYK = 2 };

// Offset value of a channel a format does not have.
constexpr uint8_t kNoChannel = 255;

// One row of the format table: what the format constructor stores.
struct RBFormatInfo {
  RBInteger format;             // RawBitmapFormat value
  const char* name;             // enumeration entry name, e.g. "RGBA"
  uint8_t channels;
  uint8_t pixelBytes;
  uint8_t depth;                // 8, 16, 32 (float)
  uint8_t colorSpace;
  uint8_t hasAlpha;
  uint8_t redOffset, greenOffset, blueOffset, alphaOffset, keyOffset;
  uint8_t componentOffsets[8];
  uint8_t isFloat;
  const RBFormatHandler* handler;
  RBBlitRowFn blitRowToRGB;     // null for the CMYK families
  RBBlitRowFn blitRowToRGBA;
};

// The row of a RawBitmapFormat value, or null when the value is no format.
const RBFormatInfo* RBFindFormat(RBInteger format) noexcept;
// All 22 rows, in value order.
const RBFormatInfo* RBFormatTable(int* count) noexcept;

// The class definition registered for RawBitmap (for REALGetClassData).
REALclassDefinition* RawBitmapClass() noexcept;

// The record inside `self`, which must be a RawBitmap (the object a RawBitmap
// method is called on). Null only if the host gives no record.
RawBitmapRecord* RawBitmapData(REALobject self) noexcept;

// The record inside `obj` when it is a RawBitmap; null for nil or for an
// object of another class (arguments such as DrawBitmap's source).
RawBitmapRecord* RawBitmapDataIfA(REALobject obj) noexcept;

// "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as RawBitmapFormat)".
// Called by the host, and directly on fresh instances (srcBlock nil,
// rowBytes 0) by Clone and Convert.
void RawBitmap_FormatConstructor(REALobject self, REALobject srcBlock, RBInteger width,
                                 RBInteger height, RBInteger rowBytes,
                                 RBInteger imageFormat) noexcept;

// A new RawBitmap of `width` x `height` in `imageFormat` with its own packed
// buffer: a host instance (REALGetClassRef("RawBitmap"), cached, and
// REALnewInstanceWithClass) on which the format constructor ran. Null when
// the host gives no instance; otherwise the caller holds the one reference,
// and the bitmap may still be invalid (size refused, no memory): check
// isValid. `record` (optional) receives the new record.
REALobject RBNewRawBitmap(RBInteger width, RBInteger height, RBInteger imageFormat,
                          RawBitmapRecord** record = nullptr) noexcept;

// setICCProfile (slot 3 of every format handler): replaces name and data
// with copies from the C heap (other modules free or fill these fields too).
// Null name -> no name; null data or a negative length -> no data, length 0.
// Data with length 0 is kept as an empty, present profile. When memory runs
// out the field concerned stays null. The reserved fields are not touched.
void RBSetICCProfile(RawBitmapRecord* bm, const char* name, const void* data,
                     int32_t length) noexcept;

// Address of pixel (x, y); the caller has checked the coordinates.
inline uint8_t* RBPixelAddress(const RawBitmapRecord* bm, RBInteger x, RBInteger y) noexcept {
  return bm->pixels + y * bm->rowBytes + x * bm->pixelBytes;
}

// True when (x, y) lies inside a valid bitmap.
inline bool RBContains(const RawBitmapRecord* bm, RBInteger x, RBInteger y) noexcept {
  return bm && bm->isValid && bm->pixels && bm->formatHandler && x >= 0 && y >= 0 &&
         x < bm->width && y < bm->height;
}

// PluginEntry step 1: looks up "REALLockObject" and "REALUnlockObject" and
// keeps them for the bitmap code.
void RBBindObjectLocks() noexcept;

// PluginEntry step 3 for the record code: forgets the cached "MemoryBlock"
// and "RawBitmap" class references and the block's method pointers.
void RBClearBitmapCaches() noexcept;

#endif
