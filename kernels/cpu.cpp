#include "cpu.h"

#if RBK_X86
#include <cpuid.h>
#endif
#if defined(__linux__)
#include <unistd.h>
#endif

namespace rbk {

namespace {

Isa Detect() noexcept {
#if RBK_X86
  __builtin_cpu_init();
  // libgcc checks the operating system's register saving for AVX as well.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi"))
    return Isa::kAVX512;
  if (__builtin_cpu_supports("avx2")) return Isa::kAVX2;
  if (__builtin_cpu_supports("ssse3")) return Isa::kSSSE3;
#endif
  return Isa::kScalar;
}

bool DetectStrings() noexcept {
#if RBK_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b >> 9) & 1;  // ERMS
#else
  return false;
#endif
}

#if RBK_X86
// The largest cache one deterministic cache-parameter leaf lists (leaf 4 on
// Intel, 0x8000001D on AMD: the same layout), 0 if none.
size_t LargestCache(unsigned leaf) noexcept {
  size_t best = 0;
  for (unsigned i = 0; i < 16; ++i) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, i, a, b, c, d);
    const unsigned type = a & 31;
    if (type == 0) break;
    if (type == 2) continue;  // instruction cache
    const size_t ways = (b >> 22) + 1, parts = ((b >> 12) & 1023) + 1, line = (b & 4095) + 1, sets = size_t{c} + 1;
    const size_t size = ways * parts * line * sets;
    if (size > best) best = size;
  }
  return best;
}
#endif

size_t DetectLastCache() noexcept {
  size_t bytes = 0;
#if RBK_X86
  // The older summary leaf 0x80000006 can report the whole package's L3 on
  // virtual machines; the per-cache leaves give what one core shares.
  if (__get_cpuid_max(0x80000000, nullptr) >= 0x8000001D) bytes = LargestCache(0x8000001D);
  if (bytes == 0 && __get_cpuid_max(0, nullptr) >= 4) bytes = LargestCache(4);
#endif
#if defined(__linux__) && defined(_SC_LEVEL3_CACHE_SIZE)
  if (bytes == 0) {
    const long v = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (v > 0) bytes = static_cast<size_t>(v);
  }
#endif
  return bytes;
}

struct Level {
  Isa detected = Detect();
  Isa used = detected;
  bool strings = DetectStrings();
  size_t lastCache = DetectLastCache();
};

Level& State() noexcept {
  static Level level;
  return level;
}

}  // namespace

Isa Cpu() noexcept { return State().used; }

Isa CpuDetected() noexcept { return State().detected; }

bool FastStrings() noexcept { return State().strings; }

size_t LastCacheBytes() noexcept { return State().lastCache; }

void LimitCpu(Isa max) noexcept {
  Level& l = State();
  l.used = static_cast<int>(max) < static_cast<int>(l.detected) ? max : l.detected;
}

}  // namespace rbk
