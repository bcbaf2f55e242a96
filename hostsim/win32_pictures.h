// Native storage of the stand-in host's desktop pictures: movable global
// memory holding a packed DIB (kind 5), DIB sections (kind 7) and GDI+
// bitmaps (kind 11). On Windows these are made with the real calls
// (win32_native.cpp); elsewhere with our small imitation of them
// (win32_standin.cpp), which the host also offers to modules through its
// resolver under the Win32 names, so the one copy in the process serves both
// the host that makes pictures and the module that reads them.
//
// Rows always run top-down: row 0 is the top row.
#ifndef HOSTSIM_WIN32_PICTURES_H
#define HOSTSIM_WIN32_PICTURES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "../converters/win32_abi.h"

namespace hostsim {

namespace win32 {

// Movable global memory: a 40-byte header, then height rows of
// `stride` bytes (bitCount 32 or 16). Null when it cannot be had.
void* newGlobalDIB(int32_t width, int32_t height, int bitCount);
// Frees the memory; a message in *problem when it is still locked.
void freeGlobal(void* handle, std::string* problem);
void* lockGlobal(void* handle);     // the header; null when not a handle
void unlockGlobal(void* handle);

// A DIB section; *bits receives its pixels. Null when it cannot be made.
void* newDIBSection(int32_t width, int32_t height, int bitCount, uint8_t** bits);
void freeDIBSection(void* handle);

// A GDI+ bitmap: premultiplied ARGB when `alpha`, else RGB with byte 3
// unused. Null when GDI+ is not available or the bitmap cannot be made.
void* newGdipBitmap(int32_t width, int32_t height, bool alpha);
// Frees the bitmap; a message in *problem when it is still locked.
void freeGdipBitmap(void* bitmap, std::string* problem);
// Read-write lock in premultiplied ARGB (the form GDI+ pictures are read in).
bool lockGdipBitmap(void* bitmap, RBGdipBitmapData* data);
void unlockGdipBitmap(void* bitmap, RBGdipBitmapData* data);

// Bytes per row of a DIB of this width and bit count (4-byte aligned).
inline int32_t dibStride(int32_t width, int bitCount) {
  return static_cast<int32_t>(((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4);
}

// Picture sizes the native storage is made for.
inline bool sizeOk(int32_t width, int32_t height) {
  return width >= 1 && height >= 1 && width <= 65535 && height <= 65535;
}

// The header of a top-down packed DIB of `pixelBytes` bytes of pixels.
inline RBWinBitmapInfoHeader topDownDIBHeader(int32_t width, int32_t height, int bitCount, size_t pixelBytes) {
  RBWinBitmapInfoHeader hdr{};
  hdr.biSize = sizeof hdr;
  hdr.biWidth = width;
  hdr.biHeight = -height;
  hdr.biPlanes = 1;
  hdr.biBitCount = static_cast<uint16_t>(bitCount);
  hdr.biSizeImage = static_cast<uint32_t>(pixelBytes);
  return hdr;
}

// Name -> function of the imitation Win32 calls modules resolve (systems
// without Windows); null for other names and on Windows.
void* standInEntry(const char* name);

}  // namespace win32
}  // namespace hostsim

#endif
