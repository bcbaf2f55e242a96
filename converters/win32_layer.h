// The Windows calls the desktop converter makes to reach picture pixels. On
// Windows they are the system's; elsewhere they go to the stand-in host's
// imitation, found by entry name through the host's resolver (a host that
// offers none makes every call fail: null, 0).
#ifndef CONVERTERS_WIN32_LAYER_H
#define CONVERTERS_WIN32_LAYER_H

#include "win32_abi.h"

namespace rbwin {

// Forgets the entries found so far (called from PluginEntry).
void Reset() noexcept;

void* GlobalLock(void* memory) noexcept;        // null on failure
void GlobalUnlock(void* memory) noexcept;
int GetObjectA(void* gdiObject, int bufferBytes, void* buffer) noexcept;   // bytes written, 0 on failure
void* LoadLibraryW(const char16_t* fileName) noexcept;                   // null on failure
void* GetProcAddress(void* library, const char* procName) noexcept;       // null on failure

}  // namespace rbwin

#endif
