// Our imitation of the few Win32 and GDI+ calls picture code needs, for
// systems without Windows. Handles are addresses of records kept in a
// process-wide registry, so a handle of the wrong sort (or a freed one) is
// refused instead of followed. Every call a module makes is noexcept.
#if !defined(_WIN32)

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "win32_pictures.h"

namespace hostsim {
namespace win32 {

namespace {

// The sort is part of every lookup: a DIB section handed to the global memory calls is refused
// just like an unknown address.
enum class Sort { GlobalMemory, DIBSection, GdipBitmap };

// The record's own address is the handle given out. It owns `memory`, and drop releases both
// together.
struct Handle {
  Sort sort;
  // Global memory counts nested locks here, while a GDI+ bitmap only goes between 0 and 1.
  int locks = 0;
  uint8_t* memory = nullptr;   // global memory: header + pixels; DIB section and GDI+ bitmap: pixels
  size_t bytes = 0;
  int32_t width = 0, height = 0, bitCount = 32, stride = 0;
  bool alpha = false;
};

// Handles made so far and still alive: handle address -> record.
std::unordered_map<void*, Handle*>& registry() {
  static std::unordered_map<void*, Handle*> r;
  return r;
}

// The address is used purely as a map key and is not followed until the registry knows it, so a
// freed or foreign pointer yields null instead of a bad read.
Handle* find(void* h, Sort sort) noexcept {
  auto& r = registry();
  auto it = r.find(h);
  return (it != r.end() && it->second->sort == sort) ? it->second : nullptr;
}

// Creates the record, its zeroed memory and its registry entry as one step: if any part fails, the
// earlier parts are undone and null comes back. The caller fills in width, height and stride
// afterwards.
Handle* make(Sort sort, size_t bytes) {
  Handle* h = new (std::nothrow) Handle{sort};
  if (!h) return nullptr;
  // At least one byte is requested, because calloc may return null for size 0 and that would look
  // like a failure.
  h->memory = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  if (!h->memory) {
    delete h;
    return nullptr;
  }
  h->bytes = bytes;
  try {
    // The map may throw when it cannot allocate. The exception is caught here so that callers see
    // only a null result.
    registry().emplace(h, h);
  } catch (...) {
    std::free(h->memory);
    delete h;
    return nullptr;
  }
  return h;
}

// Takes a live record, as returned by find. Pointers into its memory, such as locked bits or the
// pixels of a DIB section, are dead afterwards.
void drop(Handle* h) {
  registry().erase(h);
  std::free(h->memory);
  delete h;
}

// ---- the calls modules make ----
extern "C" {

// The memory never moves, so nested locks return the same address, and each one needs its own
// unlock.
void* standInGlobalLock(void* memory) noexcept {
  Handle* h = find(memory, Sort::GlobalMemory);
  if (!h) return nullptr;
  ++h->locks;
  return h->memory;
}

// Returns nonzero while locks remain: after two locks the first unlock gives 1 and the second 0.
// An extra unlock also gives 0 and does not take the count below zero.
int standInGlobalUnlock(void* memory) noexcept {
  Handle* h = find(memory, Sort::GlobalMemory);
  if (!h || h->locks == 0) return 0;
  --h->locks;
  return h->locks != 0;
}

// Builds the full description locally, then copies the largest form that fits the buffer and
// returns its size. A result of 0 means the buffer was not written.
int standInGetObjectA(void* object, int bufferBytes, void* buffer) noexcept {
  Handle* h = find(object, Sort::DIBSection);
  if (!h || !buffer) return 0;
  RBWinDibSection ds;
  std::memset(&ds, 0, sizeof ds);
  ds.dsBm.bmWidth = h->width;
  ds.dsBm.bmHeight = h->height;
  ds.dsBm.bmWidthBytes = h->stride;
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = static_cast<uint16_t>(h->bitCount);
  // This is the live pixel memory, not a copy, so it is valid until freeDIBSection.
  ds.dsBm.bmBits = h->memory;
  ds.dsBmih.biSize = sizeof(RBWinBitmapInfoHeader);
  ds.dsBmih.biWidth = h->width;
  // The negative height marks the rows as top-down, while bmHeight above stays positive.
  ds.dsBmih.biHeight = -h->height;
  ds.dsBmih.biPlanes = 1;
  ds.dsBmih.biBitCount = static_cast<uint16_t>(h->bitCount);
  ds.dsBmih.biSizeImage = static_cast<uint32_t>(h->bytes);
  // As GDI does: a DIBSECTION when the buffer holds one, else the BITMAP.
  if (bufferBytes >= static_cast<int>(sizeof ds)) {
    std::memcpy(buffer, &ds, sizeof ds);
    return static_cast<int>(sizeof ds);
  }
  if (bufferBytes >= static_cast<int>(sizeof ds.dsBm)) {
    std::memcpy(buffer, &ds.dsBm, sizeof ds.dsBm);
    return static_cast<int>(sizeof ds.dsBm);
  }
  return 0;
}

// Rows of an imitation GDI+ bitmap are stored bottom-up, as GDI+ does for
// bitmaps made from bottom-up DIBs: the lock hands out the top row with a
// negative stride.
int standInGdipBitmapLockBits(void* bitmap, const RBGdipRect* rect, uint32_t flags, int32_t format,
                              RBGdipBitmapData* data) noexcept {
  Handle* h = find(bitmap, Sort::GdipBitmap);
  if (!h || !data) return 2;                        // InvalidParameter
  // Only the whole bitmap in premultiplied ARGB can be locked, and the flags must ask for reading,
  // writing or both.
  if (rect || format != kRBGdipPixelFormat32bppPARGB || (flags & 3) == 0) return 6;   // NotImplemented
  // A second lock is refused until the first is released, so `locks` never passes 1 for a bitmap.
  if (h->locks) return 4;                           // WrongState
  ++h->locks;
  data->Width = static_cast<uint32_t>(h->width);
  data->Height = static_cast<uint32_t>(h->height);
  data->Stride = -h->stride;
  data->PixelFormat = format;
  // Points at the last row in memory, which is the top row of the picture. For 2 x 3 pixels the
  // stride is 8, so Scan0 is memory + 16 with Stride -8; the next rows are at + 8 and + 0.
  data->Scan0 = h->memory + static_cast<size_t>(h->height - 1) * static_cast<size_t>(h->stride);
  data->Reserved = 0;
  return kRBGdipOk;
}

// Nothing is copied back, because the lock handed out the pixel memory itself. `data` is only
// checked for null.
int standInGdipBitmapUnlockBits(void* bitmap, RBGdipBitmapData* data) noexcept {
  Handle* h = find(bitmap, Sort::GdipBitmap);
  if (!h || !data) return 2;
  if (!h->locks) return 4;
  --h->locks;
  return kRBGdipOk;
}

// The only library there is: GDI+.
char gGdiPlusLibrary;

void* standInLoadLibraryW(const char16_t* name) noexcept {
  if (!name) return nullptr;
  static const char kWant[] = "gdiplus.dll";
  size_t i = 0;
  // Compares without regard to ASCII case and stops at the end of either name.
  for (; name[i] && i < sizeof kWant - 1; ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(kWant[i])) return nullptr;
  }
  // Both names must end together: "gdiplus" stops too early and "gdiplus.dllx" has a character
  // left, so both give null. The address returned is a mere token for standInGetProcAddress to
  // recognise.
  return (i == sizeof kWant - 1 && !name[i]) ? &gGdiPlusLibrary : nullptr;
}

void* standInGetProcAddress(void* library, const char* name) noexcept {
  if (library != &gGdiPlusLibrary || !name) return nullptr;
  if (std::strcmp(name, "GdipBitmapLockBits") == 0) {
    // The static_cast makes the compiler check the function against the shared type before void*
    // hides its signature. Keep it when adding entries.
    return reinterpret_cast<void*>(static_cast<RBGdipBitmapLockBits_fn>(&standInGdipBitmapLockBits));
  }
  if (std::strcmp(name, "GdipBitmapUnlockBits") == 0) {
    return reinterpret_cast<void*>(static_cast<RBGdipBitmapUnlockBits_fn>(&standInGdipBitmapUnlockBits));
  }
  return nullptr;
}

}  // extern "C"

}  // namespace

// ---- the host's own side ----
void* newGlobalDIB(int32_t width, int32_t height, int bitCount) {
  if (!sizeOk(width, height)) return nullptr;
  // Rows are padded to 4 bytes: 3 pixels of 16 bits are 48 bits, which round up to two 32-bit
  // units, or 8 bytes.
  const int32_t stride = dibStride(width, bitCount);
  const size_t pixels = static_cast<size_t>(stride) * static_cast<size_t>(height);
  Handle* h = make(Sort::GlobalMemory, sizeof(RBWinBitmapInfoHeader) + pixels);
  if (!h) return nullptr;
  h->width = width;
  h->height = height;
  h->bitCount = bitCount;
  h->stride = stride;
  const RBWinBitmapInfoHeader hdr = topDownDIBHeader(width, height, bitCount, pixels);
  // The header sits at the start of the block and the pixels follow it directly, so a lock returns
  // the header's address.
  std::memcpy(h->memory, &hdr, sizeof hdr);
  return h;
}

// An unknown or already freed handle is ignored without a message. A locked block is reported but
// still released.
void freeGlobal(void* handle, std::string* problem) {
  Handle* h = find(handle, Sort::GlobalMemory);
  if (!h) return;
  if (h->locks && problem) *problem = "global memory freed while locked " + std::to_string(h->locks) + " time(s)";
  drop(h);
}

// The host's locks go through the same counter as the modules' locks, so freeGlobal notices a
// missing unlock from either side.
void* lockGlobal(void* handle) { return standInGlobalLock(handle); }
void unlockGlobal(void* handle) { standInGlobalUnlock(handle); }

void* newDIBSection(int32_t width, int32_t height, int bitCount, uint8_t** bits) {
  if (!sizeOk(width, height)) return nullptr;
  const int32_t stride = dibStride(width, bitCount);
  Handle* h = make(Sort::DIBSection, static_cast<size_t>(stride) * static_cast<size_t>(height));
  // On failure `*bits` is left as it was, so the caller must test the returned handle first.
  if (!h) return nullptr;
  h->width = width;
  h->height = height;
  h->bitCount = bitCount;
  h->stride = stride;
  *bits = h->memory;
  return h;
}

void freeDIBSection(void* handle) {
  if (Handle* h = find(handle, Sort::DIBSection)) drop(h);
}

void* newGdipBitmap(int32_t width, int32_t height, bool alpha) {
  if (!sizeOk(width, height)) return nullptr;
  // Four bytes per pixel need no row padding.
  const int32_t stride = width * 4;
  Handle* h = make(Sort::GdipBitmap, static_cast<size_t>(stride) * static_cast<size_t>(height));
  if (!h) return nullptr;
  h->width = width;
  h->height = height;
  h->stride = stride;
  h->alpha = alpha;
  return h;
}

void freeGdipBitmap(void* bitmap, std::string* problem) {
  Handle* h = find(bitmap, Sort::GdipBitmap);
  if (!h) return;
  if (h->locks && problem) *problem = "GDI+ bitmap freed while its bits are locked";
  drop(h);
}

bool lockGdipBitmap(void* bitmap, RBGdipBitmapData* data) {
  std::memset(data, 0, sizeof *data);
  // The value 3 sets both the read and the write bit. On failure `data` keeps the zeros from the
  // line above.
  return standInGdipBitmapLockBits(bitmap, nullptr, 3, kRBGdipPixelFormat32bppPARGB, data) == kRBGdipOk;
}

void unlockGdipBitmap(void* bitmap, RBGdipBitmapData* data) { standInGdipBitmapUnlockBits(bitmap, data); }

// Offers just the five Win32 names. The GDI+ functions are reached as on Windows, by passing the
// library from LoadLibraryW to GetProcAddress.
void* standInEntry(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, RB_WIN_ENTRY_GLOBALLOCK) == 0) {
    return reinterpret_cast<void*>(static_cast<RBGlobalLock_fn>(&standInGlobalLock));
  }
  if (std::strcmp(name, RB_WIN_ENTRY_GLOBALUNLOCK) == 0) {
    return reinterpret_cast<void*>(static_cast<RBGlobalUnlock_fn>(&standInGlobalUnlock));
  }
  if (std::strcmp(name, RB_WIN_ENTRY_GETOBJECTA) == 0) {
    return reinterpret_cast<void*>(static_cast<RBGetObjectA_fn>(&standInGetObjectA));
  }
  if (std::strcmp(name, RB_WIN_ENTRY_LOADLIBRARYW) == 0) {
    return reinterpret_cast<void*>(static_cast<RBLoadLibraryW_fn>(&standInLoadLibraryW));
  }
  if (std::strcmp(name, RB_WIN_ENTRY_GETPROCADDRESS) == 0) {
    return reinterpret_cast<void*>(static_cast<RBGetProcAddress_fn>(&standInGetProcAddress));
  }
  return nullptr;
}

}  // namespace win32
}  // namespace hostsim

#endif
