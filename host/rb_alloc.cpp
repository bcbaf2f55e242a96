// The modules' own allocations; see rb_alloc.h. Kept apart from the entry
// cache of rb_plugin.cpp, so byte-level libraries and their tests can use
// these without the rest of the binding.
#include "rb_alloc.h"

#include <stdint.h>
#include <stdlib.h>

#include "rb_sdk.h"

namespace {

#if defined(RB_ALLOC_HOOK)
REALResolver gResolver = nullptr;
TestShouldFailAllocation_fn gShouldFail = nullptr;
bool gLookedUp = false;
#endif

inline bool injectedFailure(size_t bytes) noexcept {
#if defined(RB_ALLOC_HOOK)
  if (!gLookedUp) {
    gShouldFail = gResolver ? reinterpret_cast<TestShouldFailAllocation_fn>(gResolver("TestShouldFailAllocation"))
                            : nullptr;
    gLookedUp = true;
  }
  return gShouldFail && gShouldFail(bytes);
#else
  (void)bytes;
  return false;
#endif
}

}  // namespace

void RBAllocSetResolver(REALResolver resolver) noexcept {
#if defined(RB_ALLOC_HOOK)
  gResolver = resolver;
  gShouldFail = nullptr;
  gLookedUp = false;
#else
  (void)resolver;
#endif
}

void* RBMalloc(size_t bytes) noexcept {
  if (injectedFailure(bytes)) return nullptr;
  return malloc(bytes ? bytes : 1);
}

void* RBCalloc(size_t count, size_t size) noexcept {
  if (count && size > SIZE_MAX / count) return nullptr;
  if (injectedFailure(count * size)) return nullptr;
  return count && size ? calloc(count, size) : calloc(1, 1);
}

void* RBRealloc(void* block, size_t bytes) noexcept {
  if (injectedFailure(bytes)) return nullptr;
  return realloc(block, bytes ? bytes : 1);
}

void RBFree(void* block) noexcept { free(block); }
