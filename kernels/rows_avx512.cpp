// AVX-512 forms of the row kernels (F, BW, DQ, VL and VBMI), for the jobs
// where they beat the AVX2 form; every other job, and the part of a row a
// form here leaves, goes on to the AVX2 form (RunRow). This file is
// compiled for AVX-512; it includes nothing with inline code that other
// files share.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "rows.h"
#include "rows_plan.h"

#if !defined(__AVX512BW__) || !defined(__AVX512VBMI__)
#error "rows_avx512.cpp is compiled for AVX-512"
#endif

namespace rbk {
namespace avx512 {

size_t Run(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept {
  (void)plan;
  (void)src;
  (void)dst;
  (void)count;
  return 0;
}

}  // namespace avx512
}  // namespace rbk
