// stb_image allocates its result with STBI_MALLOC: served here from a
// pre-touched arena while gArenaOn is set, so its decodes into reused memory
// compare with ours. Include before the stb_image implementation.
//
// StbBytes is the buffer stb_image_write's output goes to. Its memory comes
// from the codec kit's blocks, as our memory sinks' does, so fresh output
// on both sides is placed the same way (huge pages where the kit uses them).
#ifndef BENCH_STB_ARENA_H
#define BENCH_STB_ARENA_H

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "codec_kit.h"

namespace {
bool gArenaOn = false;
std::vector<uint8_t> gArena;
void* BenchMalloc(size_t n) {
  if (gArenaOn && n <= gArena.size()) return gArena.data();
  return malloc(n);
}
void BenchFree(void* p) {
  if (p && (gArena.empty() || p != gArena.data())) free(p);
}
[[maybe_unused]] void* BenchRealloc(void* p, size_t n) {
  if (p && !gArena.empty() && p == gArena.data()) abort();   // the readers benchmarked never grow a result
  return realloc(p, n);
}

template <class T>
struct KitBlockAllocator {
  using value_type = T;
  KitBlockAllocator() = default;
  template <class U>
  KitBlockAllocator(const KitBlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    void* p = n <= SIZE_MAX / sizeof(T) ? kit::AllocateBlock(n * sizeof(T)) : nullptr;
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { kit::FreeBlock(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const KitBlockAllocator<U>&) const noexcept {
    return true;
  }
};
using StbBytes = std::vector<uint8_t, KitBlockAllocator<uint8_t>>;
}  // namespace
#define STBI_MALLOC(sz) BenchMalloc(sz)
#define STBI_REALLOC(p, newsz) BenchRealloc(p, newsz)
#define STBI_FREE(p) BenchFree(p)

#endif
