// The scalar channel rules the row kernels and the format handlers share.
#ifndef KERNELS_CHANNEL_RULES_H
#define KERNELS_CHANNEL_RULES_H

#include <cstdint>

namespace rbk {

// The scalar channel rules the kernels share.
inline uint8_t Narrow16(uint16_t v) noexcept { return static_cast<uint8_t>(v / 257u); }
// v x 255 in single precision, nearest with halves away from zero, clamped
// to 0..255, NaN -> 0 (t - trunc(t) is exact).
inline uint8_t FloatToByte(float v) noexcept {
  const float t = v * 255.0f;
  if (!(t > 0.0f)) return 0;  // negative, zero and NaN
  if (t >= 254.5f) return 255;
  const int i = static_cast<int>(t);
  const float frac = t - static_cast<float>(i);
  return static_cast<uint8_t>(frac >= 0.5f ? i + 1 : i);
}

}  // namespace rbk

#endif
