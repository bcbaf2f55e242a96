// Rectangle fills a row at a time: one pixel pattern repeated over the row,
// with the bytes a family must not touch (padding, an alpha left alone)
// kept as they are. The pattern is replicated once per fill into a run as
// long as 32 pixels (a whole number of vectors), which the rows then store
// a vector at a time, or hand to the processor's block stores.
#ifndef KERNELS_FILL_H
#define KERNELS_FILL_H

#include <cstddef>
#include <cstdint>

namespace rbk {

constexpr int kFillMaxPixelBytes = 16;

// How the rows of a full pattern (every byte set) are stored; patterns that
// keep bytes always merge in vector loops.
enum class FillStores : int {
  kVector = 0,   // vector loops through the cache
  kStream = 1,   // aligned stores that bypass the cache
  kStrings = 2,  // rep stos of the pattern word, or rep movsb of a stored run onto itself
};

struct FillPlan {
  int pixelBytes;
  size_t period;  // 32 pixels, in bytes
  bool full;      // every byte of the pixel is set (no merge with the old bytes)
  int form;       // 0 reference only, 1 SSSE3, 2 AVX2
  FillStores stores;
  // kStrings: the pattern as a word when it repeats within one (wordBytes 8
  // or 4, else 0) ...
  int wordBytes;
  uint64_t word;
  // ... otherwise the run a row starts with (a whole number of pixels and of
  // 64-byte lines), which rep movsb then copies along the rest of the row.
  size_t chunk;
  uint8_t pixel[kFillMaxPixelBytes];
  uint8_t mask[kFillMaxPixelBytes];  // 0xFF where the pattern sets the byte
  // The pattern and its mask repeated over the period and one vector more.
  alignas(32) uint8_t bytes[32 * kFillMaxPixelBytes + 32];
  alignas(32) uint8_t keep[32 * kFillMaxPixelBytes + 32];
};

// Streaming threshold when the processor does not describe its caches.
constexpr size_t kFillStreamBytes = size_t{8} << 20;

// Rows shorter than this use vector loops even when the plan has block
// stores (their start-up costs more than they save).
constexpr size_t kFillStringBytes = 2048;

// Fills of at least this many bytes stream past the cache (as memset and
// memcpy do for large sizes): 3/4 of the last-level cache, which the rows
// would otherwise only evict on their way to memory.
size_t FillStreamThreshold() noexcept;

// False (nothing to do) when pixelBytes is outside 1..16 or no byte is set.
// `totalBytes` is the size of the whole fill (it decides the stores).
bool PrepareFill(const uint8_t* pixel, const uint8_t* mask, int pixelBytes, size_t totalBytes,
                 FillPlan* plan) noexcept;

// Writes the pattern over `count` pixels from `row`.
void FillRow(const FillPlan& plan, uint8_t* row, size_t count) noexcept;
void FillRowReference(const FillPlan& plan, uint8_t* row, size_t count) noexcept;

}  // namespace rbk

#endif
