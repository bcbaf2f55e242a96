/*
 * Gives the picture converter one set of call names on both kinds of system. Under Windows each
 * wrapper casts its opaque pointers and goes straight to the system call. Elsewhere the wrappers
 * fetch function pointers through RBResolveEntry on the first call, keep them in gEntries, and
 * answer null, 0 or nothing when an entry is absent. Reset empties that store, so the next call
 * resolves again.
 */
#include "win32_layer.h"

#if defined(_WIN32)

#include <windows.h>

namespace rbwin {

// Nothing is cached in this branch, as the calls are bound by the linker and loader.
void Reset() noexcept {}

void* GlobalLock(void* memory) noexcept { return ::GlobalLock(static_cast<HGLOBAL>(memory)); }

void GlobalUnlock(void* memory) noexcept { ::GlobalUnlock(static_cast<HGLOBAL>(memory)); }

int GetObjectA(void* gdiObject, int bufferBytes, void* buffer) noexcept {
  return ::GetObjectA(static_cast<HGDIOBJ>(gdiObject), bufferBytes, buffer);
}

void* LoadLibraryW(const char16_t* fileName) noexcept {
  // The cast below reads the same code units through another pointer type, which works only while
  // both types have 16 bits.
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 file names");
  return reinterpret_cast<void*>(::LoadLibraryW(reinterpret_cast<LPCWSTR>(fileName)));
}

void* GetProcAddress(void* library, const char* procName) noexcept {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), procName));
}

}  // namespace rbwin

#else

#include "rb_plugin.h"

namespace rbwin {

namespace {

struct Entries {
  // Kept apart from the pointers so that an entry the host lacks, left null, is not looked up
  // again on each call.
  bool resolved = false;
  RBGlobalLock_fn globalLock = nullptr;
  RBGlobalUnlock_fn globalUnlock = nullptr;
  RBGetObjectA_fn getObjectA = nullptr;
  RBLoadLibraryW_fn loadLibraryW = nullptr;
  RBGetProcAddress_fn getProcAddress = nullptr;
};

Entries gEntries;

const Entries& Get() noexcept {
  if (!gEntries.resolved) {
    gEntries.globalLock = reinterpret_cast<RBGlobalLock_fn>(RBResolveEntry(RB_WIN_ENTRY_GLOBALLOCK));
    gEntries.globalUnlock = reinterpret_cast<RBGlobalUnlock_fn>(RBResolveEntry(RB_WIN_ENTRY_GLOBALUNLOCK));
    gEntries.getObjectA = reinterpret_cast<RBGetObjectA_fn>(RBResolveEntry(RB_WIN_ENTRY_GETOBJECTA));
    gEntries.loadLibraryW = reinterpret_cast<RBLoadLibraryW_fn>(RBResolveEntry(RB_WIN_ENTRY_LOADLIBRARYW));
    gEntries.getProcAddress = reinterpret_cast<RBGetProcAddress_fn>(RBResolveEntry(RB_WIN_ENTRY_GETPROCADDRESS));
    gEntries.resolved = true;
  }
  return gEntries;
}

}  // namespace

void Reset() noexcept { gEntries = Entries{}; }

void* GlobalLock(void* memory) noexcept {
  auto fn = Get().globalLock;
  return fn ? fn(memory) : nullptr;
}

void GlobalUnlock(void* memory) noexcept {
  if (auto fn = Get().globalUnlock) fn(memory);
}

int GetObjectA(void* gdiObject, int bufferBytes, void* buffer) noexcept {
  auto fn = Get().getObjectA;
  return fn ? fn(gdiObject, bufferBytes, buffer) : 0;
}

void* LoadLibraryW(const char16_t* fileName) noexcept {
  auto fn = Get().loadLibraryW;
  return fn ? fn(fileName) : nullptr;
}

void* GetProcAddress(void* library, const char* procName) noexcept {
  auto fn = Get().getProcAddress;
  return fn ? fn(library, procName) : nullptr;
}

}  // namespace rbwin

#endif
