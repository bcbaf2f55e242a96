// Values read from and written to any byte address: pixel rows and channel
// offsets carry no alignment.
#ifndef CORE_UNALIGNED_H
#define CORE_UNALIGNED_H

#include <cstdint>
#include <cstring>

namespace rbbytes {

template <class T>
inline T Load(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void Store(uint8_t* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace rbbytes

#endif
