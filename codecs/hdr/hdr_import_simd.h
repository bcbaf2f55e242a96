// Vector forms of the import row kernels and of the scanline decoding,
// chosen by the processor check of the row-kernel unit (rbk::Cpu) once per
// row. Built only for x86; each gives the bytes of its scalar reference.
#ifndef HDR_IMPORT_SIMD_H
#define HDR_IMPORT_SIMD_H

#include <stddef.h>
#include <stdint.h>

namespace hdr {

// The float import (DisplayTableFloat() lookups) of RGBE bytes, planar (byte
// k of pixel j at k * count + j) or interleaved (4 * j + k), to RGBf pixels
// of 12 bytes side by side at dst. Four or eight pixels a step; returns the
// pixels done, all but fewer than eight at the end. With `stream` the rows
// are stored around the caches (the first pixels one by one, until dst is
// 16-byte aligned, where dst allows it).
size_t ImportFloatRowAvx2(const uint8_t* rgbe, bool planar, size_t count, const float* table, uint8_t* dst,
                          bool stream) noexcept;

// Run-length codes of one plane, as many as are sure to fit: each code is
// decoded only while 129 bytes of input from it are at hand (avail bytes at
// in) and 128 bytes of room are left at out (room bytes), so a run or
// literal is stored as 128 bytes without a branch on its kind or length
// (the bytes past its end are junk that the next code overwrites). Stops
// there or before a literal of 0 bytes (for the caller to report); returns
// the input taken, *made the output bytes.
size_t DecodeRunsAvx2(const uint8_t* in, size_t avail, uint8_t* out, size_t room, size_t* made) noexcept;

}  // namespace hdr

#endif
