// Reaching RawBitmap and RawBitmapDescription objects through the host.
#include <stdlib.h>
#include <string.h>

#include "rb_client.h"
#include "rb_client_internal.h"

namespace {

// Per-module caches, filled on first use.
REALclassRef gRawBitmapRef = nullptr;
REALclassRef gRawBitmapDescriptionRef = nullptr;
// The two constructors take different argument lists, so each pointer has its own slot and its own
// cast. Swapping them would call a host method with the wrong arguments.
void* gRawBitmapConstructor = nullptr;
void* gRawBitmapConstructor2 = nullptr;

using FormatConstructor = void (*)(REALobject self, REALobject srcBlock, RBInteger width, RBInteger height,
                                   RBInteger rowBytes, RBInteger imageFormat);
using ChannelConstructor = void (*)(REALobject self, RBInteger width, RBInteger height, RBInteger channels);

// The parameter order in this text has to agree with FormatConstructor, because the cast at the
// call cannot check it.
const char kFormatCtor[] =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,"
    "imageFormat as RawBitmap.RawBitmapFormat)";
// The same constructor as bitmapcore registers it (unqualified enum type);
// tried when the host does not match the qualified form.
const char kFormatCtorPlain[] =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,"
    "imageFormat as RawBitmapFormat)";
const char kChannelCtor[] = "Constructor(width as Integer,height as Integer,channels as Integer)";

// A failed lookup leaves the cache null, so the next call asks the host again and a class that
// becomes available later is still found.
REALclassRef rawBitmapRef() noexcept {
  if (!gRawBitmapRef) gRawBitmapRef = REALGetClassRef("RawBitmap");
  return gRawBitmapRef;
}

REALclassRef rawBitmapDescriptionRef() noexcept {
  if (!gRawBitmapDescriptionRef) gRawBitmapDescriptionRef = REALGetClassRef("RawBitmapDescription");
  return gRawBitmapDescriptionRef;
}

}  // namespace

// Reports the caches as they stand and triggers no lookup, so a null member means that nothing has
// been found yet.
RBClientCaches RBClientCacheState() noexcept {
  return RBClientCaches{gRawBitmapRef, gRawBitmapDescriptionRef, gRawBitmapConstructor, gRawBitmapConstructor2};
}

void InitializeRawBitmapSupport() noexcept {
  gRawBitmapRef = nullptr;
  gRawBitmapDescriptionRef = nullptr;
  gRawBitmapConstructor = nullptr;
}

RawBitmapRecord* GetRawBitmapData(REALobject bitmap) noexcept {
  if (!bitmap) return nullptr;
  REALclassRef cls = rawBitmapRef();
  if (!cls) return nullptr;
  return static_cast<RawBitmapRecord*>(REALGetPluginData(bitmap, cls));
}

RawBitmapDescriptionRecord* GetRawBitmapDescriptionData(REALobject description) noexcept {
  if (!description) return nullptr;
  REALclassRef cls = rawBitmapDescriptionRef();
  if (!cls) return nullptr;
  return static_cast<RawBitmapDescriptionRecord*>(REALGetPluginData(description, cls));
}

// No constructor is called here, unlike in CreateRawBitmap; the caller writes the record's fields
// directly.
REALobject CreateRawBitmapDescription() noexcept {
  REALclassRef cls = rawBitmapDescriptionRef();
  if (!cls) return nullptr;
  return REALnewInstanceWithClass(cls);
}

// The argument count picks the constructor: four integers mean this one, three mean the channel
// form. Dropping an argument still compiles, but the third value then means channels and not
// rowBytes.
REALobject CreateRawBitmap(RBInteger width, RBInteger height, RBInteger rowBytes, RBInteger format) noexcept {
  REALclassRef cls = rawBitmapRef();
  if (!cls) return nullptr;
  REALobject bitmap = REALnewInstanceWithClass(cls);
  if (!bitmap) return nullptr;
  // The lookup needs an instance, so the object is made first and the pointer found through it
  // serves later bitmaps too.
  if (!gRawBitmapConstructor) {
    gRawBitmapConstructor = REALLoadObjectMethod(bitmap, kFormatCtor);
    if (!gRawBitmapConstructor) gRawBitmapConstructor = REALLoadObjectMethod(bitmap, kFormatCtorPlain);
  }
  if (!gRawBitmapConstructor) {
    // An object no constructor ran on would look like a refused size.
    REALUnlockObject(bitmap);
    return nullptr;
  }
  // The null stands for srcBlock. The constructor returns nothing, so a refusal shows just in the
  // record, and the object is returned either way.
  reinterpret_cast<FormatConstructor>(gRawBitmapConstructor)(bitmap, nullptr, width, height, rowBytes, format);
  return bitmap;
}

REALobject CreateRawBitmap(RBInteger width, RBInteger height, RBInteger channels) noexcept {
  REALclassRef cls = rawBitmapRef();
  if (!cls) return nullptr;
  REALobject bitmap = REALnewInstanceWithClass(cls);
  if (!bitmap) return nullptr;
  if (!gRawBitmapConstructor2) gRawBitmapConstructor2 = REALLoadObjectMethod(bitmap, kChannelCtor);
  if (!gRawBitmapConstructor2) {
    // The object never had its constructor run, so it is released here and not handed out.
    REALUnlockObject(bitmap);
    return nullptr;
  }
  reinterpret_cast<ChannelConstructor>(gRawBitmapConstructor2)(bitmap, width, height, channels);
  return bitmap;
}

// ---- small host helpers ----------------------------------------------------

REALstring RBStringUTF8(const char* text) noexcept {
  if (!text) return nullptr;
  return REALBuildStringWithEncoding(text, static_cast<RBInteger>(strlen(text)), kREALTextEncodingUTF8);
}

REALarray RBStringArray(const char* const* texts, int count) noexcept {
  if (count < 0) count = 0;
  // The host takes the highest index and not the count: 2 texts pass 1, and 0 texts pass -1 for an
  // empty array.
  REALarray arr = REALCreateArray(kREALArrayTypeString, static_cast<RBInteger>(count) - 1);
  if (!arr) return nullptr;
  for (int i = 0; i < count; ++i) {
    REALstring s = RBStringUTF8(texts[i]);
    REALSetArrayValueString(arr, i, s);
    // Drops the reference made by RBStringUTF8 once the array has been given the string; without
    // this each text would leak. A null text is stored as nil.
    if (s) REALUnlockString(s);
  }
  return arr;
}

// The pointer leads into the host string itself and is not a copy, so the caller must keep a
// reference to the string while using the bytes.
const uint8_t* RBStringBytes(REALstring s, size_t* length) noexcept {
  size_t len = 0;
  const void* p = s ? REALGetStringContents(s, &len) : nullptr;
  // Keeps pointer and length in agreement, so a caller that looks just at the length does not read
  // through null.
  if (!p) len = 0;
  if (length) *length = len;
  return static_cast<const uint8_t*>(p);
}
