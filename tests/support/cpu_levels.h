// The processor levels the row kernels have (scalar, SSSE3, AVX2, AVX-512), as far
// as this machine goes, for tests that run each fast form against its
// reference; and a scope that limits the level and lifts it again at its end.
#ifndef TESTS_SUPPORT_CPU_LEVELS_H
#define TESTS_SUPPORT_CPU_LEVELS_H

#include <vector>

#include "cpu.h"

inline std::vector<rbk::Isa> CpuLevels() {
  std::vector<rbk::Isa> levels;
  for (rbk::Isa level : {rbk::Isa::kScalar, rbk::Isa::kSSSE3, rbk::Isa::kAVX2, rbk::Isa::kAVX512})
    if (static_cast<int>(level) <= static_cast<int>(rbk::CpuDetected())) levels.push_back(level);
  return levels;
}

struct CpuLimit {
  explicit CpuLimit(rbk::Isa level) { rbk::LimitCpu(level); }
  ~CpuLimit() { rbk::LimitCpu(rbk::Isa::kAVX512); }
  CpuLimit(const CpuLimit&) = delete;
  CpuLimit& operator=(const CpuLimit&) = delete;
};

#endif
