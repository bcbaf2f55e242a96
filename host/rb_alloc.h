// Memory a module allocates for itself: row buffers, colour tables,
// run-length buffers, profile copies. It always comes from the one C heap
// of the process (malloc underneath), because a block may be freed by
// another module: bitmapcore frees the profile copies hdrcodec attaches.
//
// In builds with tests (RB_ALLOC_HOOK) each allocation first asks the host
// through its optional entry "TestShouldFailAllocation" whether it should
// fail, so the tests can fail every one of them in turn. The real host has
// no such entry: the question then always answers no.
#ifndef RB_ALLOC_H
#define RB_ALLOC_H

#include <stddef.h>

#include "rb_sdk.h"

// As malloc, calloc, realloc and free. A failed RBRealloc leaves the block
// as it was. RBMalloc(0) and RBCalloc with a zero count give a valid,
// unique block (never null on success).
void* RBMalloc(size_t bytes) noexcept;
void* RBCalloc(size_t count, size_t size) noexcept;
void* RBRealloc(void* block, size_t bytes) noexcept;
void RBFree(void* block) noexcept;

// The host's resolver, for the question above; REALPluginMain installs it.
void RBAllocSetResolver(REALResolver resolver) noexcept;

#endif
