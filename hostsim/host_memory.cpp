#include "host_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define HOSTSIM_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define HOSTSIM_HEAP_ONLY 1
#endif
#endif

namespace hostsim {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

#if defined(__linux__) && !defined(HOSTSIM_HEAP_ONLY)
constexpr bool kMapLarge = true;

// `bytes` rounded up to whole huge pages; 0 when that would overflow.
size_t mappedLength(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kHugePage) return 0;
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// A mapping of mappedLength(bytes) starting on a huge-page boundary: one
// huge page more is mapped and the ends beyond the boundaries returned.
void* mapAligned(size_t bytes) {
  const size_t length = mappedLength(bytes);
  if (!length) return nullptr;
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (begin + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const uintptr_t end = start + length, rawEnd = begin + length + kHugePage;
  if (start > begin) munmap(raw, start - begin);
  if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
  // Advice only: without transparent huge pages the mapping still works.
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);   // anonymous memory is zero-filled
}
#else
constexpr bool kMapLarge = false;
#endif

}  // namespace

bool usesHugePages(size_t bytes) { return kMapLarge && bytes >= kLargeAllocation; }

void* allocateHostMemory(size_t bytes) {
  if (bytes > kLargestHostAllocation) return nullptr;
#if defined(__linux__) && !defined(HOSTSIM_HEAP_ONLY)
  if (usesHugePages(bytes)) return mapAligned(bytes);
#endif
  return std::calloc(bytes ? bytes : 1, 1);
}

void freeHostMemory(void* p, size_t bytes) noexcept {
  if (!p) return;
#if defined(__linux__) && !defined(HOSTSIM_HEAP_ONLY)
  if (usesHugePages(bytes)) {
    munmap(p, mappedLength(bytes));
    return;
  }
#else
  (void)bytes;
#endif
  std::free(p);
}

}  // namespace hostsim
