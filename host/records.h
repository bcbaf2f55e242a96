// Binary records shared between separately built modules: the RawBitmap
// instance record, the RawBitmapDescription record, the RawBitmapMask record
// and the operations tables they point at. Field order, widths and offsets
// are a contract, pinned below for both pointer widths.
#ifndef RB_RECORDS_H
#define RB_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "rb_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RawBitmapRecord;

// Inclusive rectangle, already clipped to the bitmap by the caller.
typedef struct RBRect {
  RBInteger left, top, right, bottom;
} RBRect;

// One table per pixel layout family; every entry takes the record first and
// checks nothing (callers compute addresses and clip).
typedef struct RBFormatHandler {
  void (*setPixel)(struct RawBitmapRecord* bm, uint8_t* pixel, RBColor color);
  RBColor (*getPixel)(struct RawBitmapRecord* bm, const uint8_t* pixel);
  void (*fillRect)(struct RawBitmapRecord* bm, const RBRect* rect, RBColor color);
  void (*setICCProfile)(struct RawBitmapRecord* bm, const char* name, const void* data, int32_t length);
  void (*setPixelAlpha)(struct RawBitmapRecord* bm, uint8_t* pixel, uint8_t alpha);
  uint8_t (*getPixelAlpha)(struct RawBitmapRecord* bm, const uint8_t* pixel);
  void (*fillRectAlpha)(struct RawBitmapRecord* bm, const RBRect* rect, uint8_t alpha);
  void (*unpremultiply)(struct RawBitmapRecord* bm);
  void (*getComponents)(struct RawBitmapRecord* bm, const uint8_t* pixel, float* r, float* g, float* b,
                        float* k, float* a);
  void (*setComponents)(struct RawBitmapRecord* bm, uint8_t* pixel, float r, float g, float b, float k,
                        float a);
} RBFormatHandler;

// Draws `count` source pixels onto an 8-bit RGB(A) destination row. Reads
// from `dst` only pixelBytes, componentOffsets[0..3] and alphaOffset.
typedef void (*RBBlitRowFn)(const struct RawBitmapRecord* dst, uint8_t* dstRow,
                            const struct RawBitmapRecord* src, const uint8_t* srcRow, int32_t count);

// Per-object data of a RawBitmap.
typedef struct RawBitmapRecord {
  RBInteger width;                 // pixels per row; 0 until a constructor succeeds
  RBInteger height;                // rows
  uint8_t* pixels;                 // row 0, inside memoryBlock; valid while the block is
  RBInteger rowBytes;              // bytes from one row to the next
  RBInteger channels;              // channel count (padded RGBX layouts count 3)
  RBInteger horizontalResolution;  // dots per inch, 72 at creation
  RBInteger verticalResolution;    // dots per inch, 72 at creation
  RBInteger pixelBytes;            // bytes per pixel
  REALobject memoryBlock;          // host MemoryBlock holding the pixels; one lock held by the bitmap
  uint8_t redOffset;               // byte offset of red / gray / cyan; 255 = absent
  uint8_t greenOffset;             // green / magenta
  uint8_t blueOffset;              // blue / yellow
  uint8_t alphaOffset;             // alpha
  uint8_t keyOffset;               // CMYK key
  uint8_t isValid;                 // 1 once a constructor succeeded and the buffer exists
  RBInteger imageFormat;           // RawBitmapFormat value
  const RBFormatHandler* formatHandler;  // static table of the format's family
  uint8_t iccReserved8;            // zeroed at creation and by ClearICCColorProfile
  uint32_t iccReserved32;          // zeroed at creation and by ClearICCColorProfile
  char* iccProfileName;            // owned (C heap), NUL-terminated UTF-8, or null
  int32_t iccProfileLength;        // bytes at iccProfileData
  uint8_t* iccProfileData;         // owned (C heap) profile bytes, or null
  uint8_t hasAlpha;                // format carries alpha
  uint8_t depth;                   // bits per channel: 8, 16, 32 (float)
  uint8_t colorSpace;              // ColorSpaces value
  uint8_t componentOffsets[8];     // components in colour-space order, then alpha
  uint8_t isFloat;                 // channels are 32-bit floats
  RBBlitRowFn blitRowToRGB;        // onto an 8-bit RGB row without alpha; null if none
  RBBlitRowFn blitRowToRGBA;       // onto an 8-bit RGB row with alpha
  uint8_t premultiplied;           // colour premultiplied by alpha
} RawBitmapRecord;

// Per-object data of a RawBitmapDescription, filled by readers.
typedef struct RawBitmapDescriptionRecord {
  RBInteger width;
  RBInteger height;
  uint8_t hasAlpha;
  RBInteger depth;
} RawBitmapDescriptionRecord;

struct RawBitmapMaskRecord;

// Six operations per mask kind and variant; the row form gives exactly what
// the point form gives at the same position.
typedef struct RBMaskOperations {
  uint8_t (*maskValue8)(struct RawBitmapMaskRecord* m, int32_t x, int32_t y);
  intptr_t (*beginRow8)(struct RawBitmapMaskRecord* m, int32_t y);
  uint8_t (*rowValue8)(struct RawBitmapMaskRecord* m, intptr_t row, int32_t x);
  uint16_t (*maskValue16)(struct RawBitmapMaskRecord* m, int32_t x, int32_t y);
  intptr_t (*beginRow16)(struct RawBitmapMaskRecord* m, int32_t y);
  uint16_t (*rowValue16)(struct RawBitmapMaskRecord* m, intptr_t row, int32_t x);
} RBMaskOperations;

// Point test of a polygon provider: inside (non-zero) or outside.
typedef uint8_t (*RBContainsPointFn)(REALobject provider, float x, float y);

// Per-object data of a RawBitmapMask. The 32-bit builds keep the same field
// order and widths (pointers and host objects 4 bytes, the rectangle fields
// stay 64-bit). The record is 8-aligned everywhere: int64 aligns to 8 on
// 32-bit Windows but only to 4 on i386 System V, and the explicit alignment
// makes both 32-bit targets agree on every offset and on the size (80).
typedef struct RawBitmapMaskRecord {
  const RBMaskOperations* operations;  // table of the current kind and variant
  uint8_t inverted;                    // value of Inverted
  alignas(8) int64_t left;             // rectangle: first column inside
  int64_t top;                         // rectangle: first row inside
  int64_t right;                       // rectangle: last column inside
  int64_t bottom;                      // rectangle: last row inside
  RawBitmapRecord* bitmapRecord;       // bitmap kinds: the source bitmap's record
  REALobject bitmapObject;             // bitmap kinds: the source bitmap, one reference held
  int8_t channelOffset;                // bitmap kinds: byte offset of the channel read
  uint8_t tone;                        // rectangle and polygon: inside value
  uint16_t tone16;                     // tone * 257
  REALobject polygonObject;            // polygon: provider, one reference held
  RBContainsPointFn containsPoint;     // polygon: provider's point test
  float horizontalStart;               // fade: first x of the ramp
  float verticalStart;                 // fade: first y of the ramp
  float horizontalWidth;               // fade: x ramp length, 0 when none
  float verticalHeight;                // fade: y ramp length, 0 when none
} RawBitmapMaskRecord;

#ifdef __cplusplus
}
#endif

#define RB_PIN(rec, field, off64, off32) \
  static_assert(offsetof(rec, field) == (sizeof(void*) == 8 ? (off64) : (off32)), #rec "." #field)

RB_PIN(RawBitmapRecord, width, 0, 0);
RB_PIN(RawBitmapRecord, height, 8, 4);
RB_PIN(RawBitmapRecord, pixels, 16, 8);
RB_PIN(RawBitmapRecord, rowBytes, 24, 12);
RB_PIN(RawBitmapRecord, channels, 32, 16);
RB_PIN(RawBitmapRecord, horizontalResolution, 40, 20);
RB_PIN(RawBitmapRecord, verticalResolution, 48, 24);
RB_PIN(RawBitmapRecord, pixelBytes, 56, 28);
RB_PIN(RawBitmapRecord, memoryBlock, 64, 32);
RB_PIN(RawBitmapRecord, redOffset, 72, 36);
RB_PIN(RawBitmapRecord, greenOffset, 73, 37);
RB_PIN(RawBitmapRecord, blueOffset, 74, 38);
RB_PIN(RawBitmapRecord, alphaOffset, 75, 39);
RB_PIN(RawBitmapRecord, keyOffset, 76, 40);
RB_PIN(RawBitmapRecord, isValid, 77, 41);
RB_PIN(RawBitmapRecord, imageFormat, 80, 44);
RB_PIN(RawBitmapRecord, formatHandler, 88, 48);
RB_PIN(RawBitmapRecord, iccReserved8, 96, 52);
RB_PIN(RawBitmapRecord, iccReserved32, 100, 56);
RB_PIN(RawBitmapRecord, iccProfileName, 104, 60);
RB_PIN(RawBitmapRecord, iccProfileLength, 112, 64);
RB_PIN(RawBitmapRecord, iccProfileData, 120, 68);
RB_PIN(RawBitmapRecord, hasAlpha, 128, 72);
RB_PIN(RawBitmapRecord, depth, 129, 73);
RB_PIN(RawBitmapRecord, colorSpace, 130, 74);
RB_PIN(RawBitmapRecord, componentOffsets, 131, 75);
RB_PIN(RawBitmapRecord, isFloat, 139, 83);
RB_PIN(RawBitmapRecord, blitRowToRGB, 144, 84);
RB_PIN(RawBitmapRecord, blitRowToRGBA, 152, 88);
RB_PIN(RawBitmapRecord, premultiplied, 160, 92);
static_assert(sizeof(RawBitmapRecord) == (sizeof(void*) == 8 ? 168 : 96), "RawBitmapRecord size");

RB_PIN(RawBitmapDescriptionRecord, width, 0, 0);
RB_PIN(RawBitmapDescriptionRecord, height, 8, 4);
RB_PIN(RawBitmapDescriptionRecord, hasAlpha, 16, 8);
RB_PIN(RawBitmapDescriptionRecord, depth, 24, 12);
static_assert(sizeof(RawBitmapDescriptionRecord) == (sizeof(void*) == 8 ? 32 : 16), "description size");

// The same offsets on both 32-bit targets (Windows and i386 System V).
RB_PIN(RawBitmapMaskRecord, operations, 0, 0);
RB_PIN(RawBitmapMaskRecord, inverted, 8, 4);
RB_PIN(RawBitmapMaskRecord, left, 16, 8);
RB_PIN(RawBitmapMaskRecord, top, 24, 16);
RB_PIN(RawBitmapMaskRecord, right, 32, 24);
RB_PIN(RawBitmapMaskRecord, bottom, 40, 32);
RB_PIN(RawBitmapMaskRecord, bitmapRecord, 48, 40);
RB_PIN(RawBitmapMaskRecord, bitmapObject, 56, 44);
RB_PIN(RawBitmapMaskRecord, channelOffset, 64, 48);
RB_PIN(RawBitmapMaskRecord, tone, 65, 49);
RB_PIN(RawBitmapMaskRecord, tone16, 66, 50);
RB_PIN(RawBitmapMaskRecord, polygonObject, 72, 52);
RB_PIN(RawBitmapMaskRecord, containsPoint, 80, 56);
RB_PIN(RawBitmapMaskRecord, horizontalStart, 88, 60);
RB_PIN(RawBitmapMaskRecord, verticalStart, 92, 64);
RB_PIN(RawBitmapMaskRecord, horizontalWidth, 96, 68);
RB_PIN(RawBitmapMaskRecord, verticalHeight, 100, 72);
static_assert(sizeof(RawBitmapMaskRecord) == (sizeof(void*) == 8 ? 104 : 80), "RawBitmapMaskRecord size");
static_assert(alignof(RawBitmapMaskRecord) == 8, "RawBitmapMaskRecord alignment");

#undef RB_PIN

#endif
