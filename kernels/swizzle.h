// Red and blue swapped in 8-bit rows of 3- or 4-byte pixels (BGR <-> RGB,
// BGRA <-> RGBA), as the BMP and TGA codecs store and read them. `out` may
// be `in` (in place) but must not overlap it otherwise.
#ifndef KERNELS_SWIZZLE_H
#define KERNELS_SWIZZLE_H

#include <cstddef>
#include <cstdint>

namespace rbk {

// bpp 3: bytes 0 and 2 of every pixel swapped; bpp 4: the same, byte 3 kept.
void SwapRedBlue(const uint8_t* in, uint8_t* out, size_t width, unsigned bpp) noexcept;
void SwapRedBlueReference(const uint8_t* in, uint8_t* out, size_t width, unsigned bpp) noexcept;

// 4-byte pixels swapped as above; returns the OR of every byte 3 (alpha).
uint8_t SwapRedBlueAlphaOr(const uint8_t* in, uint8_t* out, size_t width) noexcept;
uint8_t SwapRedBlueAlphaOrReference(const uint8_t* in, uint8_t* out, size_t width) noexcept;

}  // namespace rbk

#endif
