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

// The same two with streaming stores, for images larger than the caches:
// they write past the caches without first reading each line they fill,
// which also keeps rows written at descending addresses (bottom-up images,
// last row first) at full speed. StreamFence orders them before later
// stores; call it once after the last row. The bytes are the reference's;
// without SSSE3 these are the plain forms.
void SwapRedBlueStream(const uint8_t* in, uint8_t* out, size_t width, unsigned bpp) noexcept;
uint8_t SwapRedBlueAlphaOrStream(const uint8_t* in, uint8_t* out, size_t width) noexcept;
void StreamFence() noexcept;
// Decoded images of at least this many bytes are written with streaming
// stores.
constexpr uint64_t kSwapStreamBytes = uint64_t{8} << 20;

}  // namespace rbk

#endif
