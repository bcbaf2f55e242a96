// Helpers shared by the BMP reader's and writer's files.
#ifndef BMP_INTERNAL_H
#define BMP_INTERNAL_H

#include <stdint.h>

#include "bmp_format.h"

namespace bmp {
namespace detail {

// Converts between byte buffers and little-endian integers one byte at a time, so neither host
// byte order nor pointer alignment matters, and supplies shared error texts and a short way to
// build a failed Status.
inline uint16_t le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) noexcept {
  // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would shift
  // into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// Bits above the low 16 are dropped, so callers must range-check first.
inline void put16(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline constexpr char kUnsupportedBitCount[] = "Unsupported bit count";
inline constexpr char kInvalidImageSize[] = "Invalid image size";
inline constexpr char kColorTable[] = "Error reading color table";

inline Status fail(int code, const char* message = nullptr) noexcept { return Status{code, message}; }

}  // namespace detail
}  // namespace bmp

#endif
