// A test module that exposes the client helpers to host code, so tests see
// them as a module uses them: with the module's own caches.
#include <string.h>

#include "rb_client.h"
#include "rb_client_internal.h"

namespace {

// Exposes client helper calls as shared methods of one registered class, so host code can drive
// them and judge the outcome from plain numbers, strings and objects. PluginEntry initialises the
// helpers and registers the class; after that, calls arrive through the gShared table. The bitmap
// and description calls work with the caches that cacheState reports, while each file call opens,
// uses and closes its file before it returns. A lookup or open that fails comes back as -1 or nil.
REALobject createBitmap(RBInteger w, RBInteger h) noexcept { return CreateRawBitmap(w, h, 0, kRBFormat_RGB); }
REALobject createChannels(RBInteger w, RBInteger h, RBInteger c) noexcept { return CreateRawBitmap(w, h, c); }
REALobject newDescription() noexcept { return CreateRawBitmapDescription(); }
void reset() noexcept { InitializeRawBitmapSupport(); }

// Packs the filled cache entries into bits 1, 2, 4 and 8, so one integer carries all four to the
// host. The flags in client_test.cpp repeat these bits and must change with them.
RBInteger cacheState() noexcept {
  RBClientCaches c = RBClientCacheState();
  return (c.rawBitmapRef ? 1 : 0) | (c.rawBitmapDescriptionRef ? 2 : 0) | (c.rawBitmapConstructor ? 4 : 0) |
         (c.rawBitmapConstructor2 ? 8 : 0);
}

RBInteger recordWidth(REALobject o) noexcept {
  RawBitmapRecord* r = GetRawBitmapData(o);
  return r ? r->width : -1;
}

RBInteger descriptionWidth(REALobject o) noexcept {
  RawBitmapDescriptionRecord* r = GetRawBitmapDescriptionData(o);
  return r ? r->width : -1;
}

// Returns -1 when the file cannot be opened and -2 when it is empty, which keeps both apart from
// byte values 0 to 255.
RBInteger firstByte(REALobject f) noexcept {
  FILE* file = FolderItem_Open(f, "rb");
  if (!file) return -1;
  int c = fgetc(file);
  fclose(file);
  return c == EOF ? -2 : c;
}

RBInteger writeOS(REALobject f, RBInteger mode, REALstring data) noexcept {
  RBOSFile file = FolderItem_OpenOS(f, static_cast<int>(mode));
  if (!file) return -1;
  size_t n = 0;
  const uint8_t* bytes = RBStringBytes(data, &n);
  size_t put = n ? RBOSFile_Write(bytes, 1, n, file) : 0;
  RBOSFile_Close(file);
  return static_cast<RBInteger>(put);
}

REALstring readOS(REALobject f) noexcept {
  RBOSFile file = FolderItem_OpenOS(f, kRBOSOpenRead);
  if (!file) return nullptr;
  char buf[256];
  size_t got = RBOSFile_Read(buf, 1, sizeof buf, file);
  // Seek back and read again: the same bytes.
  if (RBOSFile_Seek(file, 0, SEEK_SET) == 0) {
    char again[256];
    // A second read that differs in length or content yields an empty string, while a failed open
    // yields nil.
    if (RBOSFile_Read(again, 1, sizeof again, file) != got || memcmp(buf, again, got) != 0) got = 0;
  }
  RBOSFile_Close(file);
  return REALBuildStringWithEncoding(buf, static_cast<RBInteger>(got), kREALTextEncodingRaw);
}

#define FN(f) reinterpret_cast<REALproc>(f)
REALmethodDefinition gShared[] = {
    {FN(createBitmap), nullptr, "CreateBitmap(w as Integer, h as Integer) as Object", 0, 0, nullptr},
    {FN(createChannels), nullptr, "CreateChannels(w as Integer, h as Integer, c as Integer) as Object", 0, 0,
     nullptr},
    {FN(newDescription), nullptr, "NewDescription() as Object", 0, 0, nullptr},
    {FN(reset), nullptr, "Reset()", 0, 0, nullptr},
    {FN(cacheState), nullptr, "CacheState() as Integer", 0, 0, nullptr},
    {FN(recordWidth), nullptr, "RecordWidth(o as Object) as Integer", 0, 0, nullptr},
    {FN(descriptionWidth), nullptr, "DescriptionWidth(o as Object) as Integer", 0, 0, nullptr},
    {FN(firstByte), nullptr, "FirstByte(f as FolderItem) as Integer", 0, 0, nullptr},
    {FN(writeOS), nullptr, "WriteOS(f as FolderItem, mode as Integer, data as String) as Integer", 0, 0, nullptr},
    {FN(readOS), nullptr, "ReadOS(f as FolderItem) as String", 0, 0, nullptr},
};

REALclassDefinition makeProbe() noexcept {
  REALclassDefinition def{};
  def.version = kCurrentREALControlVersion;
  def.name = PROBE_CLASS;
  def.sharedMethods = gShared;
  def.sharedMethodCount = sizeof gShared / sizeof gShared[0];
  return def;
}
// Kept at namespace scope so that the address given to REALRegisterClass stays valid after
// PluginEntry returns.
REALclassDefinition gProbe = makeProbe();

}  // namespace

void PluginEntry() noexcept {
  InitializeRawBitmapSupport();
  REALRegisterClass(&gProbe);
}
