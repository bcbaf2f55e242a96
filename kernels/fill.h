// Rectangle fills a row at a time: one pixel pattern repeated over the row,
// with the bytes a family must not touch (padding, an alpha left alone)
// kept as they are. The pattern is replicated once per fill into a run as
// long as 32 pixels (a whole number of vectors), which the rows then store
// a vector at a time.
#ifndef KERNELS_FILL_H
#define KERNELS_FILL_H

#include <cstddef>
#include <cstdint>

namespace rbk {

constexpr int kFillMaxPixelBytes = 16;

struct FillPlan {
  int pixelBytes;
  size_t period;  // 32 pixels, in bytes
  bool full;      // every byte of the pixel is set (no merge with the old bytes)
  int form;       // 0 reference only, 1 SSSE3, 2 AVX2
  bool stream;    // full pattern over a large area: stores that bypass the cache
  uint8_t pixel[kFillMaxPixelBytes];
  uint8_t mask[kFillMaxPixelBytes];  // 0xFF where the pattern sets the byte
  // The pattern and its mask repeated over the period and one vector more.
  alignas(32) uint8_t bytes[32 * kFillMaxPixelBytes + 32];
  alignas(32) uint8_t keep[32 * kFillMaxPixelBytes + 32];
};

// Fills of at least this many bytes with a full pattern stream past the
// cache (as memset does for large sizes): the rows would only evict
// everything else on their way to memory.
constexpr size_t kFillStreamBytes = size_t{8} << 20;

// False (nothing to do) when pixelBytes is outside 1..16 or no byte is set.
// `totalBytes` is the size of the whole fill (it decides streaming stores).
bool PrepareFill(const uint8_t* pixel, const uint8_t* mask, int pixelBytes, size_t totalBytes,
                 FillPlan* plan) noexcept;

// Writes the pattern over `count` pixels from `row`.
void FillRow(const FillPlan& plan, uint8_t* row, size_t count) noexcept;
void FillRowReference(const FillPlan& plan, uint8_t* row, size_t count) noexcept;

}  // namespace rbk

#endif
