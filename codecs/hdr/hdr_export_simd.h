// Vector forms of the export row kernels and of the run coder's marking,
// chosen by the processor check of the row-kernel unit (rbk::Cpu) once per
// row or plane.
#ifndef HDR_EXPORT_SIMD_H
#define HDR_EXPORT_SIMD_H

#include <stddef.h>
#include <stdint.h>

namespace hdr {

// The float export (RGBf pixels of 12 bytes at row) in groups of eight:
// the linear top bits looked up in `sums` and the RGBE bytes, written flat
// (pixel j at out + 4 * j, planeStride 0) or in planes (byte k at out + k *
// planeStride + j). `sums` is LinearTopTable() as ((top + 1) << 16) - step
// per key, 0xFFFF0000 for keys it does not settle; the entries after it,
// for samples from 1 to below infinity, all hold the one of 1; the key of
// infinity (shared with NaNs) is not settled; those above it (NaN) and the
// 0x20000 before sums[0] (the keys of negative samples as signed words)
// hold 0. Stops before the first group holding a pixel the table does not
// settle or close to black (the caller codes those eight by the formula)
// or when fewer than eight are left; returns the pixels done. Built only
// for x86.
size_t ExportFloatRowAvx2(const uint8_t* row, size_t count, const uint32_t* sums, uint32_t black, uint8_t* out,
                          size_t planeStride) noexcept;
// The same, sixteen pixels a step (still stopping at the first group of
// eight from the start that holds a pixel the table does not settle),
// keyed on every sample's bits without a clamp.
size_t ExportFloatRowAvx512(const uint8_t* row, size_t count, const uint32_t* sums, uint32_t black, uint8_t* out,
                            size_t planeStride) noexcept;

// The 8-bit RGB export (pixels of 3 or 4 bytes, samples at offsets) in
// groups of eight, from the linear values of the samples (blue from
// LinearTable8(), red and green together from LinearPairTable8()):
// FloatToRgbe of them, written flat (pixel j at out + 4 * j, planeStride 0)
// or in planes (byte k at out + k * planeStride + j). Reads no byte past
// the row's pixelBytes * count; returns the pixels done (0 for other pixel
// sizes).
size_t ExportRgb8RowAvx2(const uint8_t* row, size_t count, size_t pixelBytes, const uint8_t offsets[3],
                         const float* linear, const uint32_t* pairs, uint8_t* out, size_t planeStride) noexcept;

// The run coder's first marks: bit i % 64 of bits[i / 64] set where p[i] ==
// p[i + 1], for i below `pairs` (p holds pairs + 1 bytes), in whole words;
// returns the positions done (a multiple of 64).
size_t MarkPairsAvx2(const uint8_t* p, size_t pairs, uint64_t* bits) noexcept;

}  // namespace hdr

#endif
