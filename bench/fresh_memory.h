// Memory new to the process for each "fresh" call, the same way on both
// sides of a comparison: large blocks are mapped and unmapped directly, so
// neither side can be handed pages an allocator kept from an earlier call
// (which one gets them depends on what ran before) and both pay the same
// page faults.
#ifndef BENCH_FRESH_MEMORY_H
#define BENCH_FRESH_MEMORY_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kFreshHeader = 64;  // keeps the block 64-byte aligned
constexpr size_t kFreshMapped = size_t{1} << 20;

struct FreshHead {
  size_t bytes;
  bool mapped;
};

[[maybe_unused]] void* FreshMalloc(size_t n) {
  if (n > SIZE_MAX - kFreshHeader) return nullptr;
  const size_t total = n + kFreshHeader;
  void* base = nullptr;
  bool mapped = false;
#if defined(__linux__)
  if (n >= kFreshMapped) {
    base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    mapped = true;
  }
#endif
  if (!mapped) base = malloc(total);
  if (!base) return nullptr;
  FreshHead head{n, mapped};
  std::memcpy(base, &head, sizeof head);
  return static_cast<char*>(base) + kFreshHeader;
}

[[maybe_unused]] void FreshFree(void* p) {
  if (!p) return;
  char* base = static_cast<char*>(p) - kFreshHeader;
  FreshHead head;
  std::memcpy(&head, base, sizeof head);
#if defined(__linux__)
  if (head.mapped) {
    munmap(base, head.bytes + kFreshHeader);
    return;
  }
#endif
  free(base);
}

[[maybe_unused]] void* FreshRealloc(void* p, size_t n) {
  if (!p) return FreshMalloc(n);
  FreshHead head;
  std::memcpy(&head, static_cast<char*>(p) - kFreshHeader, sizeof head);
  void* q = FreshMalloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, head.bytes < n ? head.bytes : n);
  FreshFree(p);
  return q;
}

}  // namespace

#endif
