// StbBytes is the buffer stb_image_write's output goes to in the codec
// benchmarks. Its memory comes from the codec kit's blocks, as our memory
// sinks' does, so fresh output on both sides is placed the same way (huge
// pages where the kit uses them).
#ifndef BENCH_STB_BYTES_H
#define BENCH_STB_BYTES_H

#include <cstdint>
#include <new>
#include <vector>

#include "codec_kit.h"

namespace {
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

#endif
