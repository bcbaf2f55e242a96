// The one processor check of the row kernels. Every dispatching kernel asks
// Cpu() once per call and runs the best form the processor has.
#ifndef KERNELS_CPU_H
#define KERNELS_CPU_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RBK_X86 1
#else
#define RBK_X86 0
#endif

#include <cstddef>

namespace rbk {

// Instruction-set levels, each including the ones below it. kAVX512 is
// AVX-512 F, BW, DQ, VL and VBMI together (Ice Lake, Zen 4 and later: the
// processors that run 512-bit code without slowing their clock much).
enum class Isa : int { kScalar = 0, kSSSE3 = 1, kAVX2 = 2, kAVX512 = 3 };

// The best level the processor (and operating system) supports, capped by
// LimitCpu. Detected once; cheap to call.
Isa Cpu() noexcept;

// Caps the level the kernels use (tests run every form, benchmarks compare
// them); Isa::kAVX512 lifts the cap. Not thread-safe: call between kernels.
void LimitCpu(Isa max) noexcept;

// The level the processor supports, without the cap.
Isa CpuDetected() noexcept;

// Whether `rep movsb` and `rep stosb` run as fast block moves (ERMS). Not
// capped by LimitCpu.
bool FastStrings() noexcept;

// Size in bytes of the largest (last-level) cache, from the processor's own
// cache description; 0 when unknown.
size_t LastCacheBytes() noexcept;

inline bool AtLeast(Isa level) noexcept { return static_cast<int>(Cpu()) >= static_cast<int>(level); }

}  // namespace rbk

#endif
