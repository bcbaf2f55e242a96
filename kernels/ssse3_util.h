// Pieces the SSSE3 row kernels share: three 4-byte pixels moved between
// memory and the low 12 bytes of a register. Include only where the SSSE3
// intrinsics are available.
#ifndef CORE_SSSE3_UTIL_H
#define CORE_SSSE3_UTIL_H

#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

namespace rbssse3 {

__attribute__((target("ssse3"))) inline __m128i Load12(const uint8_t* p) noexcept {
  uint32_t hi;
  std::memcpy(&hi, p + 8, 4);
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_cvtsi32_si128(static_cast<int>(hi)));
}

__attribute__((target("ssse3"))) inline void Store12(uint8_t* p, __m128i v) noexcept {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  std::memcpy(p + 8, &hi, 4);
}

}  // namespace rbssse3

#endif
