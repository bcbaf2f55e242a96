// Every fast form of every row kernel against its plain reference: each
// processor level the machine has, odd widths, rows at unaligned addresses,
// and guard bytes after the output that no form may touch.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "swizzle.h"

namespace {

// One kernel as the table runs it: `run(reference, in, out, n)` converts n
// pixels with the dispatching form or the reference, and returns any value
// the kernel reports besides the bytes (0 if none).
struct Kernel {
  const char* name;
  size_t inBytes, outBytes;  // per pixel
  uint32_t (*run)(bool reference, const uint8_t* in, uint8_t* out, size_t n);
};

const Kernel kKernels[] = {
    {"SwapRedBlue/3", 3, 3,
     [](bool ref, const uint8_t* in, uint8_t* out, size_t n) -> uint32_t {
       (ref ? rbk::SwapRedBlueReference : rbk::SwapRedBlue)(in, out, n, 3);
       return 0;
     }},
    {"SwapRedBlue/4", 4, 4,
     [](bool ref, const uint8_t* in, uint8_t* out, size_t n) -> uint32_t {
       (ref ? rbk::SwapRedBlueReference : rbk::SwapRedBlue)(in, out, n, 4);
       return 0;
     }},
    {"SwapRedBlueAlphaOr", 4, 4,
     [](bool ref, const uint8_t* in, uint8_t* out, size_t n) -> uint32_t {
       return (ref ? rbk::SwapRedBlueAlphaOrReference : rbk::SwapRedBlueAlphaOr)(in, out, n);
     }},
};

const size_t kWidths[] = {0, 1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 33, 47, 63, 64, 65, 97, 255, 1001};
const size_t kShifts[] = {0, 1, 3};
constexpr size_t kGuard = 64;

std::vector<rbk::Isa> Levels() {
  std::vector<rbk::Isa> v{rbk::Isa::kScalar};
  if (rbk::CpuDetected() >= rbk::Isa::kSSSE3) v.push_back(rbk::Isa::kSSSE3);
  if (rbk::CpuDetected() >= rbk::Isa::kAVX2) v.push_back(rbk::Isa::kAVX2);
  return v;
}

// Inputs: random bytes, with runs of the values the kernels treat apart
// (0 and 255 alpha, equal neighbours).
void FillInput(std::vector<uint8_t>& v, std::mt19937& rng) {
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t r = rng();
    v[i] = (r & 0x700) == 0 ? 0 : (r & 0x700) == 0x100 ? 255 : static_cast<uint8_t>(r);
  }
}

TEST(RowKernels, FastFormsMatchReference) {
  std::mt19937 rng(20261218);
  for (rbk::Isa level : Levels()) {
    rbk::LimitCpu(level);
    for (const Kernel& k : kKernels) {
      for (size_t n : kWidths) {
        for (size_t shift : kShifts) {
          SCOPED_TRACE(std::string(k.name) + " level " + std::to_string(static_cast<int>(level)) + " width " +
                       std::to_string(n) + " shift " + std::to_string(shift));
          // Exact-size input (a sanitizer build sees any read past the row).
          std::vector<uint8_t> in(shift + n * k.inBytes);
          FillInput(in, rng);
          std::vector<uint8_t> fast(shift + n * k.outBytes + kGuard), ref;
          FillInput(fast, rng);  // kernels that read the destination see the same bytes
          ref = fast;
          const uint32_t a = k.run(false, in.data() + shift, fast.data() + shift, n);
          const uint32_t b = k.run(true, in.data() + shift, ref.data() + shift, n);
          EXPECT_EQ(a, b);
          ASSERT_EQ(fast, ref);
        }
      }
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX2);
}

TEST(RowKernels, SwapInPlace) {
  std::mt19937 rng(7);
  for (rbk::Isa level : Levels()) {
    rbk::LimitCpu(level);
    for (unsigned bpp : {3u, 4u}) {
      std::vector<uint8_t> row(67 * bpp), want(row.size());
      FillInput(row, rng);
      rbk::SwapRedBlueReference(row.data(), want.data(), 67, bpp);
      rbk::SwapRedBlue(row.data(), row.data(), 67, bpp);
      EXPECT_EQ(row, want) << bpp;
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX2);
}

TEST(RowKernels, LimitCaps) {
  rbk::LimitCpu(rbk::Isa::kScalar);
  EXPECT_EQ(rbk::Cpu(), rbk::Isa::kScalar);
  rbk::LimitCpu(rbk::Isa::kAVX2);
  EXPECT_EQ(rbk::Cpu(), rbk::CpuDetected());
}

}  // namespace
