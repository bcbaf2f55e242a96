#include "cpu.h"

namespace rbk {

namespace {

Isa Detect() noexcept {
#if RBK_X86
  __builtin_cpu_init();
  // libgcc checks the operating system's register saving for AVX as well.
  if (__builtin_cpu_supports("avx2")) return Isa::kAVX2;
  if (__builtin_cpu_supports("ssse3")) return Isa::kSSSE3;
#endif
  return Isa::kScalar;
}

struct Level {
  Isa detected = Detect();
  Isa used = detected;
};

Level& State() noexcept {
  static Level level;
  return level;
}

}  // namespace

Isa Cpu() noexcept { return State().used; }

Isa CpuDetected() noexcept { return State().detected; }

void LimitCpu(Isa max) noexcept {
  Level& l = State();
  l.used = static_cast<int>(max) < static_cast<int>(l.detected) ? max : l.detected;
}

}  // namespace rbk
