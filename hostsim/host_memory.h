// Memory the host hands out in large pieces: MemoryBlocks and string bytes.
// Allocations of kLargeAllocation bytes and more are mapped on their own,
// aligned to 2 MiB, and on Linux marked for transparent huge pages, so that
// filling a fresh multi-megabyte bitmap or file costs one page fault per
// 2 MiB instead of one per 4 KiB. Smaller ones, those on other systems, and
// all of them in sanitizer builds (which check the bounds of heap blocks)
// come from the C heap.
#ifndef HOSTSIM_HOST_MEMORY_H
#define HOSTSIM_HOST_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace hostsim {

inline constexpr size_t kLargeAllocation = size_t{2} << 20;
// Larger requests are refused without asking the system (1 TiB on 64-bit
// systems, half the address space on 32-bit ones).
inline constexpr size_t kLargestHostAllocation =
    sizeof(void*) >= 8 ? (size_t{1} << 40) : static_cast<size_t>(PTRDIFF_MAX);

// Zero-filled memory of `bytes` bytes (at least 1); nullptr when there is
// none or more than kLargestHostAllocation is asked for.
void* allocateHostMemory(size_t bytes);
// Frees what allocateHostMemory gave for the same `bytes`.
void freeHostMemory(void* p, size_t bytes) noexcept;
// Whether allocations of `bytes` are mapped on huge pages in this build.
bool usesHugePages(size_t bytes);

// std::allocator's interface over the functions above, for string bytes.
template <typename T>
struct HostAllocator {
  using value_type = T;
  HostAllocator() = default;
  template <typename U>
  HostAllocator(const HostAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = allocateHostMemory(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { freeHostMemory(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const HostAllocator<U>&) const noexcept { return true; }
};

// The bytes of a host string.
using HostBytes = std::basic_string<char, std::char_traits<char>, HostAllocator<char>>;

}  // namespace hostsim

#endif
