// Client helpers for modules other than bitmapcore: reaching RawBitmap and
// RawBitmapDescription objects through the host, opening the file behind a
// FolderItem, and IOBuffer, a memory stream that stands where a FILE* would,
// so one codec routine reads or writes either a file or a host string.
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
// For saves: deletes an existing file ("Exists", then "Delete()", outcome
// not checked) and opens a new one, as the exporters do; but the path is
// made first, so when that fails nothing has been deleted.
FILE* FolderItem_OpenReplacing(REALfolderItem f, const char* mode) noexcept;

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
// The same after deleting an existing file, as FolderItem_OpenReplacing
// (write modes only).
RBOSFile FolderItem_OpenReplacingOS(REALfolderItem f, int mode) noexcept;
// fread/fwrite/fseek-shaped calls on an OS handle; reads and writes loop
// until done or the OS reports end of file or an error.
size_t RBOSFile_Read(void* dst, size_t size, size_t count, RBOSFile file) noexcept;
size_t RBOSFile_Write(const void* src, size_t size, size_t count, RBOSFile file) noexcept;
int RBOSFile_Seek(RBOSFile file, long offset, int origin) noexcept;
void RBOSFile_Close(RBOSFile file) noexcept;

// ---- streams -------------------------------------------------------------------

// Memory stream. Reading: `data` points at bytes it does not own, `size`
// is their count. Writing: the buffer owns `data` (free with
// IOBuffer_Free), `size` is the allocation, it grows by `growStep`.
// `position` is the next byte read or written; after writing, the number
// of bytes produced.
struct IOBuffer {
  uint8_t* data;
  size_t size;
  size_t position;
  size_t growStep;
};

// Same arguments and results as fread / fwrite / fseek, the buffer in place
// of the file. Read copies whole items only. Write returns 0 (and keeps the
// old allocation) when memory runs out or the size would overflow. Seek
// accepts targets 0 .. size-1 (origin 2 is relative to the last byte).
size_t IOBuffer_Read(void* dst, size_t size, size_t count, IOBuffer* buffer) noexcept;
size_t IOBuffer_Write(const void* src, size_t size, size_t count, IOBuffer* buffer) noexcept;
int IOBuffer_Seek(IOBuffer* buffer, long offset, int origin) noexcept;

// A reading buffer over bytes it does not own.
inline IOBuffer IOBuffer_ForReading(const void* data, size_t length) noexcept {
  return IOBuffer{static_cast<uint8_t*>(const_cast<void*>(data)), length, 0, 0};
}
// A writing buffer with `initial` bytes allocated (malloc); false when they
// cannot be had (the buffer is then empty and needs no free).
bool IOBuffer_InitWriting(IOBuffer* buffer, size_t initial, size_t growStep) noexcept;
// Frees a writing buffer's allocation and empties it.
void IOBuffer_Free(IOBuffer* buffer) noexcept;

// One shape for both kinds of stream: a codec routine takes the handle and
// these functions and is called with a FILE* and RBStdio_..., or with an
// IOBuffer* and RBBuffer_... .
typedef size_t (*RBReadFn)(void* dst, size_t size, size_t count, void* stream);
typedef size_t (*RBWriteFn)(const void* src, size_t size, size_t count, void* stream);
typedef int (*RBSeekFn)(void* stream, long offset, int origin);

size_t RBStdio_Read(void* dst, size_t size, size_t count, void* file) noexcept;     // fread
size_t RBStdio_Write(const void* src, size_t size, size_t count, void* file) noexcept;  // fwrite
int RBStdio_Seek(void* file, long offset, int origin) noexcept;                    // fseek
size_t RBBuffer_Read(void* dst, size_t size, size_t count, void* buffer) noexcept;   // IOBuffer_Read
size_t RBBuffer_Write(const void* src, size_t size, size_t count, void* buffer) noexcept;
int RBBuffer_Seek(void* buffer, long offset, int origin) noexcept;
size_t RBOS_Read(void* dst, size_t size, size_t count, void* file) noexcept;         // RBOSFile_Read
size_t RBOS_Write(const void* src, size_t size, size_t count, void* file) noexcept;
int RBOS_Seek(void* file, long offset, int origin) noexcept;

// Bytes of a standard I/O file from its current position to its end, or -1
// when that cannot be told (not seekable). The position is kept.
int64_t RBStdio_Remaining(FILE* file) noexcept;

// ---- small host helpers shared by the codecs -----------------------------------

// A UTF-8 host string of a NUL-terminated text (nil for null).
REALstring RBStringUTF8(const char* text) noexcept;

// Error state of an importer or exporter: sets the code and replaces the
// owned message (null text: no message). The old message is released.
void RBSetError(RBInteger* lastError, REALstring* errorMessage, RBInteger code,
                const char* message) noexcept;
// Resets the code to 0 and releases the message.
void RBClearError(RBInteger* lastError, REALstring* errorMessage) noexcept;

// A new host string array holding the texts (UTF-8); nil when the host
// gives no array.
REALarray RBStringArray(const char* const* texts, int count) noexcept;

// Bytes of a host string (null and 0 for nil).
const uint8_t* RBStringBytes(REALstring s, size_t* length) noexcept;

#endif
