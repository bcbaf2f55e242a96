// The codec kit's large blocks; see codec_kit.h. Every block comes from the
// modules' allocator (rb_alloc.h), so tests that fail allocations reach
// these as well; on Linux a large one is placed on a huge-page boundary
// inside a slightly larger allocation and asks for transparent huge pages,
// which turns hundreds of first-touch page faults per megabyte into one.
#include <stdint.h>
#include <string.h>

#include "codec_kit.h"
#include "rb_alloc.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Sanitizers keep their own heap and watch every byte of it: plain blocks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIT_PLAIN_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KIT_PLAIN_BLOCKS 1
#endif
#endif
#if !defined(__linux__) || !defined(MADV_HUGEPAGE)
#define KIT_PLAIN_BLOCKS 1
#endif

namespace kit {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

#if !defined(KIT_PLAIN_BLOCKS)
constexpr bool kAligned = true;

inline size_t roundUp(size_t n) noexcept { return (n + kHugePage - 1) & ~(kHugePage - 1); }

// A large block: the allocation is rounded up to whole huge pages plus one
// more, so that a boundary inside it starts as many whole pages as the
// block needs. The allocation's own address sits in the word before the
// block.
void* allocateAligned(size_t bytes) noexcept {
  if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  const size_t length = roundUp(bytes);
  uint8_t* raw = static_cast<uint8_t*>(RBMalloc(length + kHugePage));
  if (!raw) return nullptr;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  uint8_t* block = raw + (start - reinterpret_cast<uintptr_t>(raw));
  memcpy(block - sizeof(void*), &raw, sizeof raw);
  // Advice only: without transparent huge pages the block still works.
  madvise(block, length, MADV_HUGEPAGE);
  return block;
}

void freeAligned(void* block) noexcept {
  void* raw;
  memcpy(&raw, static_cast<uint8_t*>(block) - sizeof raw, sizeof raw);
  RBFree(raw);
}
#else
constexpr bool kAligned = false;
#endif

}  // namespace

bool BlockOnHugePages(size_t bytes) noexcept { return kAligned && bytes >= kLargeBlock; }

// No block may be larger than pointer differences reach.
constexpr size_t kLargestBlock = PTRDIFF_MAX;

void* AllocateBlock(size_t bytes) noexcept {
  if (bytes > kLargestBlock) return nullptr;
#if !defined(KIT_PLAIN_BLOCKS)
  if (BlockOnHugePages(bytes)) return allocateAligned(bytes);
#endif
  return RBMalloc(bytes);
}

void* ResizeBlock(void* block, size_t bytes, size_t keep, size_t newBytes) noexcept {
  if (!block) return AllocateBlock(newBytes);
  if (newBytes > kLargestBlock) return nullptr;
  if (!BlockOnHugePages(bytes) && !BlockOnHugePages(newBytes)) return RBRealloc(block, newBytes);
  void* moved = AllocateBlock(newBytes);
  if (!moved) return nullptr;
  if (keep > bytes) keep = bytes;
  if (keep > newBytes) keep = newBytes;
  if (keep) memcpy(moved, block, keep);
  FreeBlock(block, bytes);
  return moved;
}

void FreeBlock(void* block, size_t bytes) noexcept {
  if (!block) return;
#if !defined(KIT_PLAIN_BLOCKS)
  if (BlockOnHugePages(bytes)) return freeAligned(block);
#else
  (void)bytes;
#endif
  RBFree(block);
}

}  // namespace kit
