// Our own declarations of the few Windows GDI and GDI+ records and calls
// the desktop picture converter uses to reach a picture's pixels. On Windows
// the calls are the system's (kernel32, gdi32, and GdiPlus.dll loaded at run
// time). On other systems the stand-in host offers a small imitation of the
// same calls through its resolver, under the names below, so that the one
// copy in the host process serves both the host that makes pictures and the
// module that reads them.
#ifndef CONVERTERS_WIN32_ABI_H
#define CONVERTERS_WIN32_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define RB_WINAPI __stdcall
#else
#define RB_WINAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The 40-byte header of a device-independent bitmap.
typedef struct RBWinBitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;   // negative: rows run top-down
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} RBWinBitmapInfoHeader;

typedef struct RBWinBitmap {
  int32_t bmType;
  int32_t bmWidth;
  int32_t bmHeight;
  int32_t bmWidthBytes;
  uint16_t bmPlanes;
  uint16_t bmBitsPixel;
  void* bmBits;
} RBWinBitmap;

// What GetObjectA fills for a DIB section.
typedef struct RBWinDibSection {
  RBWinBitmap dsBm;
  RBWinBitmapInfoHeader dsBmih;
  uint32_t dsBitfields[3];
  void* dshSection;
  uint32_t dsOffset;
} RBWinDibSection;

// GDI+ lock record (BitmapData) and rectangle (Rect).
typedef struct RBGdipBitmapData {
  uint32_t Width;
  uint32_t Height;
  int32_t Stride;
  int32_t PixelFormat;
  void* Scan0;
  uintptr_t Reserved;
} RBGdipBitmapData;

typedef struct RBGdipRect {
  int32_t X, Y, Width, Height;
} RBGdipRect;

enum {
  kRBGdipImageLockModeRead = 1,
  kRBGdipImageLockModeWrite = 2,
  kRBGdipPixelFormat16bppRGB555 = 0x00021005,
  kRBGdipPixelFormat32bppRGB = 0x00022009,
  kRBGdipPixelFormat32bppARGB = 0x0026200A,
  kRBGdipPixelFormat32bppPARGB = 0x000E200B,
  kRBGdipOk = 0,
};

// GDI+ flat functions (status 0 = Ok).
typedef int(RB_WINAPI* RBGdipBitmapLockBits_fn)(void* bitmap, const RBGdipRect* rect, uint32_t flags,
                                                int32_t format, RBGdipBitmapData* data);
typedef int(RB_WINAPI* RBGdipBitmapUnlockBits_fn)(void* bitmap, RBGdipBitmapData* data);

// The calls the stand-in host offers by these entry names on systems
// without Windows. Handles are opaque pointers; BOOL results are int.
typedef void* (*RBGlobalLock_fn)(void* memory);
typedef int (*RBGlobalUnlock_fn)(void* memory);
typedef int (*RBGetObjectA_fn)(void* gdiObject, int bufferBytes, void* buffer);
typedef void* (*RBLoadLibraryW_fn)(const char16_t* fileName);
typedef void* (*RBGetProcAddress_fn)(void* library, const char* procName);

#define RB_WIN_ENTRY_GLOBALLOCK "GlobalLock"
#define RB_WIN_ENTRY_GLOBALUNLOCK "GlobalUnlock"
#define RB_WIN_ENTRY_GETOBJECTA "GetObjectA"
#define RB_WIN_ENTRY_LOADLIBRARYW "LoadLibraryW"
#define RB_WIN_ENTRY_GETPROCADDRESS "GetProcAddress"

#ifdef __cplusplus
}
#endif

static_assert(sizeof(RBWinBitmapInfoHeader) == 40, "BITMAPINFOHEADER size");
static_assert(sizeof(RBWinDibSection) == (sizeof(void*) == 8 ? 104 : 84), "DIBSECTION size");
static_assert(sizeof(RBGdipBitmapData) == (sizeof(void*) == 8 ? 32 : 24), "BitmapData size");

#endif
