// The one processor check of the row kernels. Every dispatching kernel asks
// Cpu() once per call and runs the best form the processor has.
#ifndef KERNELS_CPU_H
#define KERNELS_CPU_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RBK_X86 1
#else
#define RBK_X86 0
#endif

namespace rbk {

// Instruction-set levels, each including the ones below it.
enum class Isa : int { kScalar = 0, kSSSE3 = 1, kAVX2 = 2 };

// The best level the processor (and operating system) supports, capped by
// LimitCpu. Detected once; cheap to call.
Isa Cpu() noexcept;

// Caps the level the kernels use (tests run every form, benchmarks compare
// them); Isa::kAVX2 lifts the cap. Not thread-safe: call between kernels.
void LimitCpu(Isa max) noexcept;

// The level the processor supports, without the cap.
Isa CpuDetected() noexcept;

inline bool AtLeast(Isa level) noexcept { return static_cast<int>(Cpu()) >= static_cast<int>(level); }

}  // namespace rbk

#endif
