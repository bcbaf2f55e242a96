// The vector forms of the row kernels (rows_ssse3.cpp, rows_avx2.cpp,
// rows_avx512.cpp), each
// compiled for its instruction set. Only plain declarations here: nothing
// inline may be shared with code built for another instruction set.
#ifndef KERNELS_ROWS_PLAN_H
#define KERNELS_ROWS_PLAN_H

#include <cstddef>
#include <cstdint>

namespace rbk {
struct RowPlan;
namespace ssse3 {
// Pixels done (a multiple of 4).
size_t Run(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept;
}
namespace avx2 {
// Pixels done (a multiple of 4).
size_t Run(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept;
}
namespace avx512 {
// Pixels done (0 for jobs without an AVX-512 form).
size_t Run(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept;
}
}  // namespace rbk

#endif
