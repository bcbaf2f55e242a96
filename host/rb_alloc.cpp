// The modules' own allocations; see rb_alloc.h.
#include "rb_alloc.h"

#include <stdint.h>
#include <stdlib.h>

#include "rb_plugin.h"

namespace {

inline bool injectedFailure(size_t bytes) noexcept {
#if defined(RB_ALLOC_HOOK)
  return TestShouldFailAllocation(bytes);
#else
  (void)bytes;
  return false;
#endif
}

}  // namespace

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
