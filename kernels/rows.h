// Pixel rows onto 8-bit rows: the row blits of every bitmap family and the
// picture converters' rows, as one kernel over a described job. Each job
// runs its SSSE3, AVX2 or (some jobs) AVX-512 form where the processor has
// it and the shapes allow it (chosen once per call), and the plain reference
// for the rest of the row; all give the same bytes.
#ifndef KERNELS_ROWS_H
#define KERNELS_ROWS_H

#include <cstddef>
#include <cstdint>

namespace rbk {

// Channel width of the source pixels.
enum class Depth : uint8_t { k8, k16, kFloat };

// What happens to each pixel. a8 is the source alpha brought to 8 bits (255
// for sources without alpha), c8 a source colour channel brought to 8 bits:
// 16-bit values as trunc(v / 257), floats as v x 255 rounded half away from
// zero and clamped (NaN 0). d is the destination byte, da its alpha.
enum class RowOp : uint8_t {
  kCopy,           // colour = c8; alpha = a8
  kBlend,          // colour = trunc(((255 - a8) d + c8 a8) / 255); alpha = combine(a8, da)
  kBlendWide,      // 16-bit sources: colour = trunc(((s16 / 257) a8 + d (255 - a8)) / 255),
                   // product and sum in single precision; alpha = combine(a8, da)
  kPremultiply,    // colour = ((a8 + 1) c8) >> 8; alpha = a8
  kUnpremultiply,  // colour = low 8 bits of (c8 x 256) / (a8 + 1); alpha = a8
  kTransparency7,  // colour = c8; alpha = 127 - (a8 >> 1)
};
// combine(a8, da) = trunc((x + y - x y) x 255), x = a8 / 255, y = da / 255,
// all in single precision.

// Bytes per pixel and the byte offsets of red (gray: the gray value at r,
// g and b alike), green, blue and alpha (-1: none).
struct Shape {
  int pixelBytes;
  int r, g, b, a;
};

// A row job: source depth and shape, destination shape (8-bit), the op, and
// whether alpha is written (at dst.a; the other destination bytes of a
// pixel that no channel names keep their values).
struct RowJob {
  Depth depth;
  Shape src;
  Shape dst;
  RowOp op;
  bool writeAlpha;
};

// Runs the job over `count` pixels.
void RunRow(const RowJob& job, const uint8_t* src, uint8_t* dst, size_t count) noexcept;
// The plain per-pixel reference of RunRow.
void RunRowReference(const RowJob& job, const uint8_t* src, uint8_t* dst, size_t count) noexcept;

// A job prepared once (shuffles built, form chosen) for many rows.
struct alignas(32) RowPlan {
  RowJob job;
  int form;  // 0 reference only, 1 SSSE3, 2 AVX2, 3 AVX-512 (then AVX2 for what it leaves)
  uint8_t srcBytes, narrowBytes, dstBytes, srcAlpha, keep, writeAlpha, op, depth;
  uint8_t direct;                    // lanes already in destination order (no final shuffle)
  alignas(16) uint8_t toCanon[16];   // narrowed source bytes -> r, g, b, a per 4 bytes
  alignas(16) uint8_t constA[16];    // 255 in the alpha lane when the source has none
  alignas(16) uint8_t fromDst[16];   // destination bytes -> r, g, b, a per 4 bytes
  alignas(16) uint8_t toDst[16];     // r, g, b, a per 4 bytes -> destination bytes
  alignas(16) uint8_t keepMask[16];  // destination bytes kept as they were
  alignas(16) uint8_t wide[16];      // kBlendWide: two 16-bit pixels -> r, g, b, a words
  alignas(16) uint8_t colourMask[16];  // the colour bytes of each lane
  alignas(16) uint8_t alphaMask[16];   // the alpha byte of each lane
  alignas(16) uint8_t spread[16];      // alpha word of each pixel to its four words (widened lanes)
  // The 8-bit blend onto 3-byte pixels (packed): per source load and per
  // 16-byte pattern of the destination, the shuffles of its colour and its
  // alpha bytes; packed is 0 where that form does not apply.
  alignas(16) uint8_t packedColour[2][3][16];
  alignas(16) uint8_t packedAlpha[2][3][16];
  uint8_t packed;
  alignas(16) uint8_t narrowToDst[16];  // 3-byte destinations: narrowed source bytes -> destination bytes
  uint8_t narrowIsDst;                  // ... and those are the same bytes (no shuffle)
  // 16-bit blends: destination bytes to the words of the first (lo) and
  // second (hi) two canonical pixels of each 128-bit lane, and each
  // destination pixel's alpha to the low byte of its dword.
  alignas(16) uint8_t dstWordsLo[16];
  alignas(16) uint8_t dstWordsHi[16];
  alignas(16) uint8_t dstAlpha32[16];
  // 16-bit premultiply of four-word pixels onto 4-byte pixels (rows_simd.inc).
  alignas(16) uint8_t premulSpread[16];  // alpha byte of each reduced pixel to its colour words
  alignas(16) uint8_t premulAdd[16];     // 1 in colour words, 256 in the alpha word
  alignas(16) uint8_t premulToDst[16];   // packed bytes of four pixels -> destination bytes
  // Destination stores that bypass the cache where a form has them (the
  // float copy's AVX2 form, the 16-bit premultiply's AVX-512 form): for
  // jobs larger than the cache, whose output would only push out what it
  // has to read. Row-at-a-time callers get it from RunRow(job) once their
  // consecutive rows reach that size. Bit 0: stream; bit 1 (kStreamUnfenced):
  // leave those stores unfenced, for a caller that ends its rows with
  // StreamFence() (swizzle.h) rather than have each row end with a fence.
  uint8_t stream;
};
void PrepareRow(const RowJob& job, RowPlan* plan) noexcept;
void RunRow(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept;
constexpr uint8_t kStreamUnfenced = 2;

// RunRow(job) for callers that call StreamFence() after their last row:
// rows that store past the cache leave it to that one fence.
void RunRowFenceLater(const RowJob& job, const uint8_t* src, uint8_t* dst, size_t count) noexcept;

// No inline functions here: the vector sources include this header.

}  // namespace rbk

#endif
