// Desktop picture storage made with the real Windows calls: movable global
// memory, DIB sections, and GDI+ bitmaps through GdiPlus.dll loaded at run
// time (its flat functions declared here by us).
#if defined(_WIN32)

#include <windows.h>

#include <cstring>

#include "win32_pictures.h"

namespace hostsim {
namespace win32 {

namespace {

// GDI+ reads this record by its memory layout, so the order and types of the four fields must stay
// as they are.
struct GdiplusStartupInputRec {
  UINT32 GdiplusVersion;
  void* DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};

// These flat calls return a status where 0 means success. WINAPI has to stay on each type, since
// on 32-bit Windows a different calling convention would corrupt the stack.
typedef int(WINAPI* GdiplusStartup_fn)(ULONG_PTR* token, const GdiplusStartupInputRec* input, void* output);
typedef int(WINAPI* GdipCreateBitmapFromScan0_fn)(INT width, INT height, INT stride, INT format, BYTE* scan0,
                                                   void** bitmap);
typedef int(WINAPI* GdipDisposeImage_fn)(void* image);

// `tried` records that loading was attempted and `ready` that it fully worked. The function
// pointers may be used only when `ready` is true, because a failed load can leave some of them set
// and others null.
struct GdiPlus {
  bool tried = false;
  bool ready = false;
  GdipCreateBitmapFromScan0_fn create = nullptr;
  GdipDisposeImage_fn dispose = nullptr;
  RBGdipBitmapLockBits_fn lockBits = nullptr;
  RBGdipBitmapUnlockBits_fn unlockBits = nullptr;
};

// GDI+ is started once per process and stays loaded (modules share it).
GdiPlus& gdiplus() {
  static GdiPlus g;
  if (g.tried) return g;
  // Set before the first step that can fail, so a missing library or entry is remembered and later
  // calls return at once instead of loading again.
  g.tried = true;
  HMODULE lib = LoadLibraryW(L"GdiPlus.dll");
  if (!lib) return g;
  auto startup = reinterpret_cast<GdiplusStartup_fn>(reinterpret_cast<void*>(GetProcAddress(lib, "GdiplusStartup")));
  g.create = reinterpret_cast<GdipCreateBitmapFromScan0_fn>(
      reinterpret_cast<void*>(GetProcAddress(lib, "GdipCreateBitmapFromScan0")));
  g.dispose = reinterpret_cast<GdipDisposeImage_fn>(reinterpret_cast<void*>(GetProcAddress(lib, "GdipDisposeImage")));
  g.lockBits =
      reinterpret_cast<RBGdipBitmapLockBits_fn>(reinterpret_cast<void*>(GetProcAddress(lib, "GdipBitmapLockBits")));
  g.unlockBits =
      reinterpret_cast<RBGdipBitmapUnlockBits_fn>(reinterpret_cast<void*>(GetProcAddress(lib, "GdipBitmapUnlockBits")));
  // All five entries are checked before startup runs, so `ready` also guarantees that every
  // pointer in the record can be called.
  if (!startup || !g.create || !g.dispose || !g.lockBits || !g.unlockBits) return g;
  GdiplusStartupInputRec input{1, nullptr, FALSE, FALSE};
  ULONG_PTR token = 0;
  // The output argument may be null because the background thread is not suppressed.
  g.ready = startup(&token, &input, nullptr) == 0;
  return g;
}

}  // namespace

void* newGlobalDIB(int32_t width, int32_t height, int bitCount) {
  if (!sizeOk(width, height)) return nullptr;
  const int32_t stride = dibStride(width, bitCount);
  const SIZE_T pixels = static_cast<SIZE_T>(stride) * static_cast<SIZE_T>(height);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(RBWinBitmapInfoHeader) + pixels);
  if (!h) return nullptr;
  // A movable handle is not an address; the block must be locked to get a pointer for writing the
  // header.
  void* p = GlobalLock(h);
  if (!p) {
    GlobalFree(h);
    return nullptr;
  }
  const RBWinBitmapInfoHeader hdr = topDownDIBHeader(width, height, bitCount, pixels);
  std::memcpy(p, &hdr, sizeof hdr);
  // Brings the lock count back to 0. Otherwise freeGlobal would report a lock that no caller took.
  GlobalUnlock(h);
  return h;
}

void freeGlobal(void* handle, std::string* problem) {
  if (!handle) return;
  // GlobalFlags carries the lock count in its low bits. With two locks left over, the message says
  // 2, the loop unlocks twice, and then the block is freed.
  UINT locks = GlobalFlags(static_cast<HGLOBAL>(handle)) & GMEM_LOCKCOUNT;
  if (locks && problem) *problem = "global memory freed while locked " + std::to_string(locks) + " time(s)";
  while (locks--) GlobalUnlock(static_cast<HGLOBAL>(handle));
  GlobalFree(static_cast<HGLOBAL>(handle));
}

void* lockGlobal(void* handle) { return GlobalLock(static_cast<HGLOBAL>(handle)); }
void unlockGlobal(void* handle) { GlobalUnlock(static_cast<HGLOBAL>(handle)); }

void* newDIBSection(int32_t width, int32_t height, int bitCount, uint8_t** bits) {
  if (!sizeOk(width, height)) return nullptr;
  BITMAPINFO bmi;
  std::memset(&bmi, 0, sizeof bmi);
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  // A negative height asks for a top-down section, so `*bits` points at the top row.
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
  bmi.bmiHeader.biCompression = BI_RGB;
  void* p = nullptr;
  // With DIB_RGB_COLORS no palette is taken from a device context, so null will do. The null
  // section makes the system allocate the pixels, which DeleteObject later releases with the
  // bitmap.
  HBITMAP h = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
  if (!h || !p) {
    if (h) DeleteObject(h);
    return nullptr;
  }
  *bits = static_cast<uint8_t*>(p);
  return h;
}

void freeDIBSection(void* handle) {
  if (handle) DeleteObject(static_cast<HGDIOBJ>(handle));
}

void* newGdipBitmap(int32_t width, int32_t height, bool alpha) {
  if (!sizeOk(width, height)) return nullptr;
  GdiPlus& g = gdiplus();
  if (!g.ready) return nullptr;
  void* bitmap = nullptr;
  const INT format = alpha ? kRBGdipPixelFormat32bppPARGB : kRBGdipPixelFormat32bppRGB;
  // Stride 0 with a null scan0 lets GDI+ allocate and own the pixel memory.
  if (g.create(width, height, 0, format, nullptr, &bitmap) != 0) return nullptr;
  return bitmap;
}

void freeGdipBitmap(void* bitmap, std::string* problem) {
  if (!bitmap) return;
  GdiPlus& g = gdiplus();
  if (!g.ready) return;
  // A second lock fails while the bits are still locked.
  RBGdipBitmapData probe;
  std::memset(&probe, 0, sizeof probe);
  // The probe asks for a read lock on the whole bitmap. If it succeeds nobody held the bits, and
  // it must be undone before the bitmap is disposed. If it fails the problem is reported, and the
  // bitmap is disposed all the same.
  if (g.lockBits(bitmap, nullptr, kRBGdipImageLockModeRead, kRBGdipPixelFormat32bppPARGB, &probe) == 0) {
    g.unlockBits(bitmap, &probe);
  } else if (problem) {
    *problem = "GDI+ bitmap freed while its bits are locked";
  }
  g.dispose(bitmap);
}

bool lockGdipBitmap(void* bitmap, RBGdipBitmapData* data) {
  // Cleared first, so the caller finds zeros rather than old pointers when GDI+ is not ready.
  std::memset(data, 0, sizeof *data);
  GdiPlus& g = gdiplus();
  if (!g.ready) return false;
  // The null rectangle locks the whole bitmap. A bitmap stored in another format is converted for
  // the lock, and changes reach it at the unlock, so each successful lock needs unlockGdipBitmap
  // with the same data.
  return g.lockBits(bitmap, nullptr, kRBGdipImageLockModeRead | kRBGdipImageLockModeWrite,
                    kRBGdipPixelFormat32bppPARGB, data) == 0;
}

void unlockGdipBitmap(void* bitmap, RBGdipBitmapData* data) {
  GdiPlus& g = gdiplus();
  if (g.ready) g.unlockBits(bitmap, data);
}

void* standInEntry(const char*) { return nullptr; }

}  // namespace win32
}  // namespace hostsim

#endif
