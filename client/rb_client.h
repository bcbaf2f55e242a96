// Client helpers for modules other than bitmapcore: reaching RawBitmap and
// RawBitmapDescription objects through the host, opening the file behind a
// FolderItem. The codecs' byte I/O and error state are the codec kit's
// (codecs/common).
//
// Every module links its own copy (symbols are hidden): the class and
// constructor caches below are per module. Nothing here throws.
#ifndef RB_CLIENT_H
#define RB_CLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "rb_plugin.h"
#include "records.h"

// ---- RawBitmapFormat values (as bitmapcore registers them) -----------------
enum RawBitmapFormatValue : RBInteger {
  kRBFormat_g = 0,
  kRBFormat_gA = 1,
  kRBFormat_Ag = 2,
  kRBFormat_RGB = 3,
  kRBFormat_BGR = 4,
  kRBFormat_RGBA = 5,
  kRBFormat_ARGB = 6,
  kRBFormat_BGRA = 7,
  kRBFormat_ABGR = 8,
  kRBFormat_RGBX = 9,
  kRBFormat_XRGB = 10,
  kRBFormat_BGRX = 11,
  kRBFormat_XBGR = 12,
  kRBFormat_CMYK = 13,
  kRBFormat_CMYKA = 14,
  kRBFormat_CCMMYYKK = 15,
  kRBFormat_CCMMYYKKAA = 16,
  kRBFormat_RRGGBB = 20,
  kRBFormat_RRGGBBAA = 21,
  kRBFormat_gg = 22,
  kRBFormat_ggAA = 23,
  kRBFormat_RGBf = 30,
};

// ColorSpaces values.
enum { kRBColorSpaceGray = 0, kRBColorSpaceRGB = 1, kRBColorSpaceCMYK = 2 };

// ---- bitmaps and descriptions ----------------------------------------------

// Empties the cached class references and the format constructor so they
// are looked up again. Call once from PluginEntry, before registering.
void InitializeRawBitmapSupport() noexcept;

// The RawBitmap record inside `bitmap`; null for nil or for an object the
// host does not know as a RawBitmap. Callers check for null.
RawBitmapRecord* GetRawBitmapData(REALobject bitmap) noexcept;

// The RawBitmapDescription record inside `description`; null as above.
RawBitmapDescriptionRecord* GetRawBitmapDescriptionData(REALobject description) noexcept;

// A new RawBitmapDescription (the caller fills its record), or nil.
REALobject CreateRawBitmapDescription() noexcept;

// A new RawBitmap built by the format constructor (no caller block; rowBytes
// 0 lets the core choose), or nil when the class or the constructor is not
// available. The bitmap may still be invalid (size refused, no memory):
// check the record's isValid. The caller holds the only reference.
REALobject CreateRawBitmap(RBInteger width, RBInteger height, RBInteger rowBytes,
                           RBInteger format) noexcept;

// A new RawBitmap built by the channel constructor (1 to 4 channels), or nil.
REALobject CreateRawBitmap(RBInteger width, RBInteger height, RBInteger channels) noexcept;

// ---- files -------------------------------------------------------------------

// Opens the file named by the FolderItem's "NativePath" with a standard I/O
// mode ("rb", "wb", ...); on Windows through the UTF-16 path and _wfopen.
// Null on any failure (no path, path not convertible, file not openable).
FILE* FolderItem_Open(REALfolderItem f, const char* mode) noexcept;

// The FolderItem's "NativePath" in the platform's file-name encoding (UTF-16
// on Windows, UTF-8 elsewhere), NUL-terminated, freed with RBFree; null when
// there is none or it holds a NUL. Saves build their temporary file from it.
#if defined(_WIN32)
typedef wchar_t RBPathChar;
#else
typedef char RBPathChar;
#endif
RBPathChar* FolderItem_NativePath(REALfolderItem f) noexcept;

// Operating-system file handle (a Windows HANDLE in Windows builds, a file
// descriptor elsewhere), for codecs that use the OS calls directly.
typedef struct RBOSFileStruct* RBOSFile;

enum RBOSOpenMode {
  kRBOSOpenRead = 0,           // read access, shared reading, existing file only
  kRBOSOpenWrite = 1,          // write access, shared writing, open or create, not truncated
  kRBOSOpenWriteTruncate = 2,  // as kRBOSOpenWrite, and truncated to 0 bytes when it existed
};

// Null on any failure.
RBOSFile FolderItem_OpenOS(REALfolderItem f, int mode) noexcept;
// fread/fwrite/fseek-shaped calls on an OS handle; reads and writes loop
// until done or the OS reports end of file or an error.
size_t RBOSFile_Read(void* dst, size_t size, size_t count, RBOSFile file) noexcept;
size_t RBOSFile_Write(const void* src, size_t size, size_t count, RBOSFile file) noexcept;
int RBOSFile_Seek(RBOSFile file, long offset, int origin) noexcept;
// False when the system reports a failure (written bytes may be lost).
bool RBOSFile_Close(RBOSFile file) noexcept;
// Bytes from the current position to the end of a regular file; -1 for
// anything else (pipes, devices) or when it cannot be told.
int64_t RBOSFile_Remaining(RBOSFile file) noexcept;

// ---- small host helpers shared by the codecs -----------------------------------

// A UTF-8 host string of a NUL-terminated text (nil for null).
REALstring RBStringUTF8(const char* text) noexcept;

// A new host string array holding the texts (UTF-8); nil when the host
// gives no array.
REALarray RBStringArray(const char* const* texts, int count) noexcept;

// Bytes of a host string (null and 0 for nil).
const uint8_t* RBStringBytes(REALstring s, size_t* length) noexcept;

#endif
