// Every fast form of every row kernel against its plain reference: each
// processor level the machine has, odd widths, rows at unaligned addresses,
// and guard bytes after the output that no form may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu.h"
#include "cpu_levels.h"
#include "fill.h"
#include "rows.h"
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
    {"SwapRedBlueStream/3", 3, 3,
     [](bool ref, const uint8_t* in, uint8_t* out, size_t n) -> uint32_t {
       (ref ? rbk::SwapRedBlueReference : rbk::SwapRedBlueStream)(in, out, n, 3);
       rbk::StreamFence();
       return 0;
     }},
    {"SwapRedBlueStream/4", 4, 4,
     [](bool ref, const uint8_t* in, uint8_t* out, size_t n) -> uint32_t {
       (ref ? rbk::SwapRedBlueReference : rbk::SwapRedBlueStream)(in, out, n, 4);
       rbk::StreamFence();
       return 0;
     }},
    {"SwapRedBlueAlphaOrStream", 4, 4,
     [](bool ref, const uint8_t* in, uint8_t* out, size_t n) -> uint32_t {
       const uint8_t r = (ref ? rbk::SwapRedBlueAlphaOrReference : rbk::SwapRedBlueAlphaOrStream)(in, out, n);
       rbk::StreamFence();
       return r;
     }},
};

const size_t kWidths[] = {0, 1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 33, 47, 63, 64, 65, 97, 255, 1001};
const size_t kShifts[] = {0, 1, 3};
constexpr size_t kGuard = 64;

// `job` over `n` pixels of `src` onto a copy of `dst` at every processor
// level, against the reference; `what` names the case in a failure.
void ExpectLikeReference(const rbk::RowJob& job, const uint8_t* src, size_t n, const std::vector<uint8_t>& dst,
                         const std::string& what) {
  std::vector<uint8_t> want = dst;
  rbk::RunRowReference(job, src, want.data(), n);
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    std::vector<uint8_t> got = dst;
    rbk::RunRow(job, src, got.data(), n);
    EXPECT_EQ(got, want) << what << " level " << static_cast<int>(level);
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

// Inputs: random bytes, with runs of the values the kernels treat apart
// (0 and 255 alpha, equal neighbours).
void FillInput(std::vector<uint8_t>& v, std::mt19937& rng) {
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t r = rng();
    v[i] = (r & 0x700) == 0 ? 0 : (r & 0x700) == 0x100 ? 255 : static_cast<uint8_t>(r);
  }
}

// `job` over the `n` pixels at `src` onto `shift` bytes into a destination
// of random bytes with guard bytes after it, at the current level, against
// the reference (the whole buffer compared).
void ExpectRowAtShift(const rbk::RowJob& job, const uint8_t* src, size_t n, size_t shift, std::mt19937& rng) {
  std::vector<uint8_t> fast(shift + n * static_cast<size_t>(job.dst.pixelBytes) + kGuard);
  FillInput(fast, rng);
  std::vector<uint8_t> ref = fast;
  rbk::RunRow(job, src, fast.data() + shift, n);
  rbk::RunRowReference(job, src, ref.data() + shift, n);
  ASSERT_EQ(fast, ref);
}

TEST(RowKernels, FastFormsMatchReference) {
  std::mt19937 rng(20261218);
  for (rbk::Isa level : CpuLevels()) {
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
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

TEST(RowKernels, SwapInPlace) {
  std::mt19937 rng(7);
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    for (unsigned bpp : {3u, 4u}) {
      std::vector<uint8_t> row(67 * bpp), want(row.size());
      FillInput(row, rng);
      rbk::SwapRedBlueReference(row.data(), want.data(), 67, bpp);
      rbk::SwapRedBlue(row.data(), row.data(), 67, bpp);
      EXPECT_EQ(row, want) << bpp;
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

// The streaming swaps store whole aligned vectors between a head and a
// tail of single pixels: widths around the vector steps, destinations at
// every offset from a 32-byte boundary (4-byte pixels at addresses that
// never align included), nothing written outside the row, and one non-zero
// alpha found wherever it is.
TEST(RowKernels, StreamingSwapsMatchReference) {
  std::mt19937 rng(11);
  constexpr size_t kMaxWidth = 1001, kEdge = 40;
  alignas(64) static uint8_t a[kEdge + kMaxWidth * 4 + 64 + kEdge], b[sizeof a];
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    for (size_t w : {0, 1, 5, 7, 8, 15, 16, 17, 23, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 129, 1001}) {
      std::vector<uint8_t> src(w * 4);
      FillInput(src, rng);
      for (size_t offset = 0; offset < 36; ++offset) {
        SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + " width " + std::to_string(w) +
                     " offset " + std::to_string(offset));
        for (int form = 0; form < 3; ++form) {
          memset(a, 0xAA, sizeof a);
          memset(b, 0xAA, sizeof b);
          uint8_t* d = a + kEdge + offset;
          uint8_t* r = b + kEdge + offset;
          if (form == 0) {
            rbk::SwapRedBlueStream(src.data(), d, w, 3);
            rbk::SwapRedBlueReference(src.data(), r, w, 3);
          } else if (form == 1) {
            rbk::SwapRedBlueStream(src.data(), d, w, 4);
            rbk::SwapRedBlueReference(src.data(), r, w, 4);
          } else {
            const uint8_t orA = rbk::SwapRedBlueAlphaOrStream(src.data(), d, w);
            const uint8_t orB = rbk::SwapRedBlueAlphaOrReference(src.data(), r, w);
            EXPECT_EQ(orA, orB);
          }
          rbk::StreamFence();
          ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "form " << form;
        }
      }
    }
    for (size_t at = 0; at < 70; ++at) {
      std::vector<uint8_t> src(70 * 4, 0), dst(70 * 4 + 1);
      src[at * 4 + 3] = 0x20;
      EXPECT_EQ(rbk::SwapRedBlueAlphaOrStream(src.data(), dst.data() + 1, 70), 0x20) << at;
      EXPECT_EQ(rbk::SwapRedBlueAlphaOrStream(src.data(), dst.data(), 70), 0x20) << at;
      rbk::StreamFence();
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

TEST(RowKernels, LimitCaps) {
  rbk::LimitCpu(rbk::Isa::kScalar);
  EXPECT_EQ(rbk::Cpu(), rbk::Isa::kScalar);
  rbk::LimitCpu(rbk::Isa::kAVX512);
  EXPECT_EQ(rbk::Cpu(), rbk::CpuDetected());
}

// ---- pixel rows onto 8-bit rows ------------------------------------------------

struct NamedShape {
  const char* name;
  rbk::Shape shape;
};

const NamedShape kSources8[] = {
    {"g", {1, 0, 0, 0, -1}},      {"gA", {2, 0, 0, 0, 1}},      {"Ag", {2, 1, 1, 1, 0}},
    {"RGB", {3, 0, 1, 2, -1}},    {"BGR", {3, 2, 1, 0, -1}},    {"RGBA", {4, 0, 1, 2, 3}},
    {"ARGB", {4, 1, 2, 3, 0}},    {"BGRA", {4, 2, 1, 0, 3}},    {"RGBX", {4, 0, 1, 2, -1}},
    {"XBGR", {4, 3, 2, 1, -1}},
};
const NamedShape kSources16[] = {
    {"gg", {2, 0, 0, 0, -1}},          {"ggAA", {4, 0, 0, 0, 2}},        {"AAgg", {4, 2, 2, 2, 0}},
    {"RRGGBB", {6, 0, 2, 4, -1}},
    {"RRGGBBAA", {8, 0, 2, 4, 6}},     {"AABBGGRR", {8, 6, 4, 2, 0}},    {"BBAARRGG", {8, 4, 6, 0, 2}},
};
const NamedShape kSourcesFloat[] = {
    {"RGBf", {12, 0, 4, 8, -1}},
    {"BGRf", {12, 8, 4, 0, -1}},
};
const NamedShape kDests[] = {
    {"picture", {4, 2, 1, 0, 3}}, {"RGBA", {4, 0, 1, 2, 3}}, {"ARGB", {4, 1, 2, 3, 0}},
    {"RGB", {3, 0, 1, 2, -1}},    {"BGR", {3, 2, 1, 0, -1}}, {"XRGB", {4, 1, 2, 3, -1}},
    {"overlapping", {4, 0, 0, 2, 3}},  // no vector form: the reference runs
};
const rbk::RowOp kOps[] = {rbk::RowOp::kCopy,        rbk::RowOp::kBlend,         rbk::RowOp::kBlendWide,
                           rbk::RowOp::kPremultiply, rbk::RowOp::kUnpremultiply, rbk::RowOp::kTransparency7};

// Source bytes for a depth: floats around 0..1 with the rounding edges,
// out-of-range values and NaN; integers with runs of 0 and full scale.
void FillSource(std::vector<uint8_t>& v, rbk::Depth depth, std::mt19937& rng) {
  if (depth != rbk::Depth::kFloat) {
    FillInput(v, rng);
    return;
  }
  for (size_t i = 0; i + 4 <= v.size(); i += 4) {
    const uint32_t r = rng();
    float f;
    switch (r % 8) {
      case 0: f = (static_cast<float>(r >> 8 & 255) + 0.5f) / 255.0f; break;  // halves
      case 1: f = -static_cast<float>(r >> 8 & 7); break;
      case 2: f = r & 0x100 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity(); break;
      case 3: f = 1.0f + static_cast<float>(r >> 8 & 255) / 64.0f; break;
      default: f = static_cast<float>(r >> 8) / 16777216.0f; break;
    }
    std::memcpy(&v[i], &f, 4);
  }
}

TEST(RowKernels, RowJobsMatchReference) {
  const size_t widths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 67, 100, 131};
  std::mt19937 rng(4242);
  struct Group {
    rbk::Depth depth;
    const NamedShape* shapes;
    size_t count;
  };
  const Group groups[] = {{rbk::Depth::k8, kSources8, std::size(kSources8)},
                          {rbk::Depth::k16, kSources16, std::size(kSources16)},
                          {rbk::Depth::kFloat, kSourcesFloat, std::size(kSourcesFloat)}};
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    for (const Group& g : groups) {
      for (size_t si = 0; si < g.count; ++si) {
        const NamedShape& src = g.shapes[si];
        for (const NamedShape& dst : kDests) {
          for (rbk::RowOp op : kOps) {
            if (op == rbk::RowOp::kBlendWide && (g.depth != rbk::Depth::k16 || src.shape.a < 0)) continue;
            for (bool alpha : {false, true}) {
              if (alpha && dst.shape.a < 0) continue;
              const rbk::RowJob job{g.depth, src.shape, dst.shape, op, alpha};
              for (size_t n : widths) {
                for (size_t shift : {size_t(0), size_t(1), size_t(3)}) {
                  SCOPED_TRACE(std::string(src.name) + " onto " + dst.name + " op " +
                               std::to_string(static_cast<int>(op)) + (alpha ? " alpha" : "") + " level " +
                               std::to_string(static_cast<int>(level)) + " width " + std::to_string(n) +
                               " shift " + std::to_string(shift));
                  const size_t spb = static_cast<size_t>(src.shape.pixelBytes);
                  std::vector<uint8_t> in(shift + n * spb);
                  std::vector<uint8_t> body(n * spb);
                  FillSource(body, g.depth, rng);
                  std::copy(body.begin(), body.end(), in.begin() + static_cast<std::ptrdiff_t>(shift));
                  ExpectRowAtShift(job, in.data() + shift, n, shift, rng);
                  if (HasFatalFailure()) return;
                }
              }
            }
          }
        }
      }
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

// The 16 -> 8 reduction of every vector form is trunc(v / 257) for all
// 65536 values: one gray16 row holding each value once, with the wide blend
// at full alpha checked the same way.
TEST(RowKernels, Reduce16AllValues) {
  std::vector<uint8_t> row(65536 * 2), out(65536 * 3);
  for (uint32_t v = 0; v < 65536; ++v) std::memcpy(&row[v * 2], &v, 2);
  const rbk::RowJob job{rbk::Depth::k16, {2, 0, 0, 0, -1}, {3, 0, 1, 2, -1}, rbk::RowOp::kCopy, false};
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    std::fill(out.begin(), out.end(), 0);
    rbk::RunRow(job, row.data(), out.data(), 65536);
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint8_t want = static_cast<uint8_t>(static_cast<int>(static_cast<float>(v) / 257.0f));
      ASSERT_EQ(out[v * 3], want) << v << " level " << static_cast<int>(level);
      ASSERT_EQ(out[v * 3 + 2], want) << v;
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

// The wide blend over every 16-bit colour value at a spread of alphas and
// destination bytes.
TEST(RowKernels, BlendWideAllColours) {
  const size_t n = 65536;
  std::vector<uint8_t> row(n * 8), fast(n * 4), ref(n * 4);
  for (uint32_t alpha : {0u, 257u, 32768u, 65280u, 65535u, 1234u}) {
    for (uint32_t v = 0; v < n; ++v) {
      const uint16_t w[4] = {static_cast<uint16_t>(v), static_cast<uint16_t>(65535 - v),
                             static_cast<uint16_t>(v * 7), static_cast<uint16_t>(alpha)};
      std::memcpy(&row[v * 8], w, 8);
    }
    for (size_t i = 0; i < fast.size(); ++i) fast[i] = static_cast<uint8_t>(i * 37 + alpha);
    const rbk::RowJob job{rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 2, 1, 0, 3}, rbk::RowOp::kBlendWide, true};
    ExpectLikeReference(job, row.data(), n, fast, "alpha " + std::to_string(alpha));
  }
}

// The wide blend over every 16-bit colour value at every a8 (alpha words
// spread over all that reduce to it), each channel onto its own spread of
// destination bytes: the integer forms' quotients for all (s16, a8) pairs.
TEST(RowKernels, BlendWideAllColoursAllAlphas) {
  const size_t n = 65536;
  std::vector<uint8_t> row(n * 8), rgb(n * 3), rgba(n * 4);
  const rbk::RowJob jobs[] = {
      {rbk::Depth::k16, {8, 0, 2, 4, 6}, {3, 2, 1, 0, -1}, rbk::RowOp::kBlendWide, false},
      {rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 1, 2, 3, 0}, rbk::RowOp::kBlendWide, true},
  };
  for (uint32_t a8 = 0; a8 < 256; ++a8) {
    for (uint32_t v = 0; v < n; ++v) {
      const uint16_t a16 = static_cast<uint16_t>(a8 < 255 ? a8 * 257 + v % 257 : 65535);
      const uint16_t w[4] = {static_cast<uint16_t>(v), static_cast<uint16_t>(65535 - v),
                             static_cast<uint16_t>(v * 7 + a8), a16};
      std::memcpy(&row[v * 8], w, 8);
      const uint8_t dp[4] = {static_cast<uint8_t>(v * 5 + a8), static_cast<uint8_t>((v >> 8) ^ (a8 * 3)),
                             static_cast<uint8_t>(v * 11 + (v >> 8)), static_cast<uint8_t>(v * 3 + a8)};
      std::memcpy(&rgb[v * 3], dp, 3);
      std::memcpy(&rgba[v * 4], dp, 4);
    }
    for (const rbk::RowJob& job : jobs)
      ExpectLikeReference(job, row.data(), n, job.dst.pixelBytes == 3 ? rgb : rgba,
                          "a8 " + std::to_string(a8) + " onto " + std::to_string(job.dst.pixelBytes));
  }
}

// The 16-bit premultiply over every colour value at every a8 (alpha words
// spread over all that reduce to it), onto picture pixels and onto pixels
// with a byte kept.
TEST(RowKernels, Premultiply16AllColoursAllAlphas) {
  const size_t n = 65536;
  std::vector<uint8_t> row(n * 8);
  const rbk::RowJob jobs[] = {
      {rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 2, 1, 0, 3}, rbk::RowOp::kPremultiply, true},
      {rbk::Depth::k16, {8, 6, 4, 2, 0}, {4, 1, 2, 3, 0}, rbk::RowOp::kPremultiply, false},
  };
  for (uint32_t a8 = 0; a8 < 256; ++a8) {
    for (uint32_t v = 0; v < n; ++v) {
      const uint16_t w[4] = {static_cast<uint16_t>(v), static_cast<uint16_t>(v * 7 + a8),
                             static_cast<uint16_t>(65535 - v), static_cast<uint16_t>(a8 * 257 + v % 257)};
      std::memcpy(&row[v * 8], w, 8);
    }
    for (const rbk::RowJob& job : jobs)
      ExpectLikeReference(job, row.data(), n, std::vector<uint8_t>(n * 4, 0x5A), "a8 " + std::to_string(a8));
  }
}

// Fills: every pixel size, full patterns and patterns that keep some bytes.
TEST(RowKernels, FillsMatchReference) {
  std::mt19937 rng(99);
  const size_t widths[] = {0, 1, 2, 3, 7, 8, 31, 32, 33, 63, 64, 65, 100, 257};
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    for (int pb = 1; pb <= rbk::kFillMaxPixelBytes; ++pb) {
      for (int kind = 0; kind < 3; ++kind) {  // full, one byte kept, random bytes kept
        uint8_t pixel[rbk::kFillMaxPixelBytes], mask[rbk::kFillMaxPixelBytes];
        for (int i = 0; i < pb; ++i) {
          pixel[i] = static_cast<uint8_t>(rng());
          mask[i] = kind == 0 ? 1 : kind == 1 ? (i != pb - 1) : static_cast<uint8_t>(rng() & 1);
        }
        // Small and large fills (the large ones stream past the cache).
        for (size_t total : {size_t(0), rbk::kFillStreamBytes}) {
          rbk::FillPlan plan;
          if (!rbk::PrepareFill(pixel, mask, pb, total, &plan)) continue;
          for (size_t n : widths) {
            for (size_t shift : {size_t(0), size_t(1), size_t(5)}) {
              SCOPED_TRACE("pixel bytes " + std::to_string(pb) + " kind " + std::to_string(kind) + " width " +
                           std::to_string(n) + " shift " + std::to_string(shift) + " level " +
                           std::to_string(static_cast<int>(level)));
              std::vector<uint8_t> fast(shift + n * static_cast<size_t>(pb) + kGuard);
              FillInput(fast, rng);
              std::vector<uint8_t> ref = fast;
              rbk::FillRow(plan, fast.data() + shift, n);
              rbk::FillRowReference(plan, ref.data() + shift, n);
              ASSERT_EQ(fast, ref);
            }
          }
        }
      }
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

// Pixels where the 16-bit blend's single-precision value and the exact
// quotient fall on different sides of an integer (found by search over all
// colour values): the vector forms must give the single-precision result.
TEST(RowKernels, BlendWideNearIntegers) {
  struct Case {
    uint16_t s, alpha;
    uint8_t d, want;
  };
  const Case cases[] = {{34573, 158 * 257, 120, 129}, {35858, 158 * 257, 125, 134}, {43568, 158 * 257, 155, 164}};
  const rbk::RowJob job{rbk::Depth::k16, {8, 0, 2, 4, 6}, {3, 0, 1, 2, -1}, rbk::RowOp::kBlendWide, false};
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    for (const Case& c : cases) {
      const size_t n = 37;
      std::vector<uint8_t> row(n * 8), out(n * 3, c.d);
      for (size_t i = 0; i < n; ++i) {
        const uint16_t w[4] = {c.s, c.s, c.s, c.alpha};
        std::memcpy(&row[i * 8], w, 8);
      }
      rbk::RunRow(job, row.data(), out.data(), n);
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.want) << c.s << " level " << static_cast<int>(level);
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

// The 16-bit blend's single-precision value lies within 3 / 257 of the exact
// ((s16 / 257) a8 + d (255 - a8)), so its floor over 255 can differ from
// floor(N / 65535), N = s16 a8 + 257 d (255 - a8), only where N is within 3
// of a multiple of 65535. Every such (s16, a8, d) runs through each form
// (three per pixel, alpha words spread over all that reduce to a8), onto
// 3- and 4-byte rows.
TEST(RowKernels, BlendWideEveryPixelNearMultiples) {
  std::vector<uint8_t> row, rgb, rgba;
  size_t n = 0;
  for (uint32_t a = 1; a < 255; ++a) {
    std::vector<std::pair<uint16_t, uint8_t>> near;  // s16, d
    for (uint32_t d = 0; d < 256; ++d) {
      const int64_t base = 257 * static_cast<int64_t>(d * (255 - a));
      for (int64_t k = base / 65535; k * 65535 - 3 <= base + 65535 * static_cast<int64_t>(a); ++k)
        for (int64_t delta = -3; delta <= 3; ++delta) {
          const int64_t num = k * 65535 + delta - base;
          if (num < 0 || num % a != 0 || num / a > 65535) continue;
          near.emplace_back(static_cast<uint16_t>(num / a), static_cast<uint8_t>(d));
        }
    }
    for (size_t i = 0; i < near.size(); i += 3, ++n) {
      uint16_t w[4];
      uint8_t dp[4];
      for (size_t c = 0; c < 3; ++c) {
        const auto& p = near[std::min(i + c, near.size() - 1)];
        w[c] = p.first;
        dp[c] = p.second;
      }
      w[3] = static_cast<uint16_t>(a * 257 + n % 257);
      dp[3] = static_cast<uint8_t>(n * 7);
      row.insert(row.end(), reinterpret_cast<const uint8_t*>(w), reinterpret_cast<const uint8_t*>(w) + 8);
      rgb.insert(rgb.end(), dp, dp + 3);
      rgba.insert(rgba.end(), dp, dp + 4);
    }
  }
  ASSERT_GT(n, 100000u);
  const rbk::RowJob jobs[] = {
      {rbk::Depth::k16, {8, 0, 2, 4, 6}, {3, 0, 1, 2, -1}, rbk::RowOp::kBlendWide, false},
      {rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlendWide, true},
  };
  for (const rbk::RowJob& job : jobs)
    ExpectLikeReference(job, row.data(), n, job.dst.pixelBytes == 3 ? rgb : rgba,
                        "onto " + std::to_string(job.dst.pixelBytes));
}

// Float to byte rounds half up: both it and each vector form are
// non-decreasing in the value, so they agree everywhere once they agree
// across each step. Every float within 300 of each n + 0.5 (over 255) is
// converted, with zero, the clamps and NaN around them.
TEST(RowKernels, FloatToByteAcrossEveryStep) {
  std::vector<float> v;
  for (int n = 0; n < 256; ++n) {
    float f = (static_cast<float>(n) + 0.5f) / 255.0f;
    for (int k = 0; k < 300; ++k) f = std::nextafter(f, 0.0f);
    for (int k = 0; k < 601; ++k, f = std::nextafter(f, 2.0f)) v.push_back(f);
  }
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1.0f, 1.0001f, 254.5f / 255.0f, 3e38f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), -1.0f};
  v.insert(v.end(), std::begin(specials), std::end(specials));
  while (v.size() % 3) v.push_back(0.5f);
  const size_t n = v.size() / 3;
  std::vector<uint8_t> row(v.size() * 4);
  std::memcpy(row.data(), v.data(), row.size());
  const rbk::RowJob jobs[] = {
      {rbk::Depth::kFloat, {12, 0, 4, 8, -1}, {3, 0, 1, 2, -1}, rbk::RowOp::kCopy, false},
      {rbk::Depth::kFloat, {12, 8, 4, 0, -1}, {4, 2, 1, 0, 3}, rbk::RowOp::kCopy, true},
  };
  for (const rbk::RowJob& job : jobs)
    ExpectLikeReference(job, row.data(), n, std::vector<uint8_t>(n * static_cast<size_t>(job.dst.pixelBytes), 7),
                        "onto " + std::to_string(job.dst.pixelBytes));
}

// Float copies with the stores that bypass the cache: every destination
// alignment within 32 bytes, widths around the streamed groups, onto each
// destination shape (with kept bytes too); and a run of consecutive rows
// long enough that RunRow(job) turns streaming on by itself.
TEST(RowKernels, FloatStreamingStoresMatchReference) {
  std::mt19937 rng(777);
  const size_t widths[] = {0, 7, 8, 31, 39, 40, 41, 63, 64, 65, 71, 95, 96, 97, 130, 257};
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    for (const NamedShape& src : kSourcesFloat) {
      for (const NamedShape& dst : kDests) {
        for (bool alpha : {false, true}) {
          if (alpha && dst.shape.a < 0) continue;
          const rbk::RowJob job{rbk::Depth::kFloat, src.shape, dst.shape, rbk::RowOp::kCopy, alpha};
          rbk::RowPlan plan;
          rbk::PrepareRow(job, &plan);
          plan.stream = 1;
          const size_t dpb = static_cast<size_t>(dst.shape.pixelBytes);
          for (size_t n : widths) {
            std::vector<uint8_t> in(n * 12);
            FillSource(in, rbk::Depth::kFloat, rng);
            for (size_t shift = 0; shift < 32; ++shift) {
              SCOPED_TRACE(std::string(src.name) + " onto " + dst.name + (alpha ? " alpha" : "") + " level " +
                           std::to_string(static_cast<int>(level)) + " width " + std::to_string(n) + " shift " +
                           std::to_string(shift));
              std::vector<uint8_t> fast(32 + n * dpb + kGuard);
              FillInput(fast, rng);
              std::vector<uint8_t> ref = fast;
              // 32-byte aligned base, then the shift.
              const size_t base = (32 - reinterpret_cast<uintptr_t>(fast.data()) % 32) % 32;
              if (base + shift + n * dpb > fast.size()) continue;
              rbk::RunRow(plan, in.data(), fast.data() + base + shift, n);
              rbk::RunRowReference(job, in.data(), ref.data() + base + shift, n);
              ASSERT_EQ(fast, ref);
            }
          }
        }
      }
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
  // Rows of one large bitmap, one call per row.
  const size_t w = 1027, h = rbk::LastCacheBytes() / (w * 15) + 64;
  if (rbk::LastCacheBytes() == 0 || h > 8192) GTEST_SKIP() << "last-level cache size unknown or too large";
  const rbk::RowJob job{rbk::Depth::kFloat, {12, 0, 4, 8, -1}, {3, 0, 1, 2, -1}, rbk::RowOp::kCopy, false};
  std::vector<uint8_t> in(w * h * 12), fast(w * h * 3 + kGuard, 9), ref = fast;
  FillSource(in, rbk::Depth::kFloat, rng);
  for (size_t y = 0; y < h; ++y) rbk::RunRow(job, &in[y * w * 12], &fast[y * w * 3], w);
  rbk::RunRowReference(job, in.data(), ref.data(), w * h);
  ASSERT_EQ(fast, ref);
}

// The 16-bit premultiply with the stores that bypass the cache, fenced per
// row and left for one StreamFence: every source and destination alignment
// within a cache line (8-byte steps and odd ones), widths around the
// streamed steps and the tails after them, onto each 4-byte destination
// (with a byte kept: no streaming there, the same bytes); and runs of rows
// long enough that RunRowFenceLater streams by itself, the second run from
// its first row.
TEST(RowKernels, Premultiply16StreamingStoresMatchReference) {
  std::mt19937 rng(1616);
  const size_t widths[] = {16, 17, 31, 32, 33, 39, 40, 41, 47, 48, 55, 63, 64, 65, 100, 257};
  const NamedShape sources[] = {{"RRGGBBAA", {8, 0, 2, 4, 6}}, {"AABBGGRR", {8, 6, 4, 2, 0}}};
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    for (const NamedShape& src : sources) {
      for (const NamedShape& dst : kDests) {
        if (dst.shape.pixelBytes != 4) continue;
        for (bool alpha : {false, true}) {
          if (alpha && dst.shape.a < 0) continue;
          const rbk::RowJob job{rbk::Depth::k16, src.shape, dst.shape, rbk::RowOp::kPremultiply, alpha};
          for (uint8_t stream : {uint8_t{1}, static_cast<uint8_t>(1 | rbk::kStreamUnfenced)}) {
            rbk::RowPlan plan;
            rbk::PrepareRow(job, &plan);
            plan.stream = stream;
            for (size_t n : widths) {
              std::vector<uint8_t> in(64 + n * 8);
              FillSource(in, rbk::Depth::k16, rng);
              for (size_t sShift : {0, 1, 8, 16, 24, 40, 48, 56, 61}) {
                for (size_t dShift = 0; dShift < 64; dShift += dShift < 8 ? 1 : 4) {
                  SCOPED_TRACE(std::string(src.name) + " onto " + dst.name + (alpha ? " alpha" : "") + " level " +
                               std::to_string(static_cast<int>(level)) + " stream " + std::to_string(stream) +
                               " width " + std::to_string(n) + " source shift " + std::to_string(sShift) +
                               " shift " + std::to_string(dShift));
                  std::vector<uint8_t> fast(64 + n * 4 + kGuard);
                  FillInput(fast, rng);
                  std::vector<uint8_t> ref = fast;
                  // 64-byte aligned bases, then the shifts.
                  const size_t sBase = (64 - reinterpret_cast<uintptr_t>(in.data()) % 64) % 64;
                  const size_t dBase = (64 - reinterpret_cast<uintptr_t>(fast.data()) % 64) % 64;
                  if (sBase + sShift + n * 8 > in.size() || dBase + dShift + n * 4 > fast.size()) continue;
                  const uint8_t* s = in.data() + sBase + sShift;
                  rbk::RunRow(plan, s, fast.data() + dBase + dShift, n);
                  rbk::StreamFence();
                  rbk::RunRowReference(job, s, ref.data() + dBase + dShift, n);
                  ASSERT_EQ(fast, ref);
                }
              }
            }
          }
        }
      }
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
  // Rows of one large bitmap, one call per row, converted twice.
  const size_t w = 1027, h = rbk::LastCacheBytes() / (w * 12) + 64;
  if (rbk::LastCacheBytes() == 0 || h > 8192) GTEST_SKIP() << "last-level cache size unknown or too large";
  const rbk::RowJob job{rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 2, 1, 0, 3}, rbk::RowOp::kPremultiply, true};
  std::vector<uint8_t> in(w * h * 8), ref(w * h * 4 + kGuard, 9);
  FillSource(in, rbk::Depth::k16, rng);
  rbk::RunRowReference(job, in.data(), ref.data(), w * h);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint8_t> fast(w * h * 4 + kGuard, 9);
    for (size_t y = 0; y < h; ++y) rbk::RunRowFenceLater(job, &in[y * w * 8], &fast[y * w * 4], w);
    rbk::StreamFence();
    ASSERT_EQ(fast, ref) << "pass " << pass;
  }
}

// The alpha combine of the blends over every pair of source and destination
// alpha.
TEST(RowKernels, CombineAllAlphaPairs) {
  const size_t n = 65536;
  std::vector<uint8_t> row(n * 4), row2(n * 2), dst(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t px[4] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i >> 3),
                           static_cast<uint8_t>(i >> 8)};
    std::memcpy(&row[i * 4], px, 4);
    row2[i * 2] = px[2];
    row2[i * 2 + 1] = px[3];
    const uint8_t dp[4] = {static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i * 11), static_cast<uint8_t>(i * 3),
                           static_cast<uint8_t>(i)};
    std::memcpy(&dst[i * 4], dp, 4);
  }
  // Alpha at each byte of the destination, and 2-byte sources (row2: the
  // row's bytes 2 and 3, gray and alpha).
  const rbk::RowJob jobs[] = {
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k8, {4, 2, 1, 0, 3}, {4, 1, 2, 3, 0}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 0, 2, 3, 1}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 3, 0, 1, 2}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k8, {2, 0, 0, 0, 1}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k8, {2, 0, 0, 0, 1}, {4, 1, 2, 3, 0}, rbk::RowOp::kBlend, true},
  };
  for (const rbk::RowJob& job : jobs)
    ExpectLikeReference(job, job.src.pixelBytes == 2 ? row2.data() : row.data(), n, dst,
                        "source bytes " + std::to_string(job.src.pixelBytes));
}

// The 8-bit blend's colour over every source value, alpha and destination
// byte (each row holds every alpha and destination pair once), onto 3- and
// 4-byte rows and from 2- and 4-byte sources; the first 256 pixels of a row
// are transparent, whole steps of them. The combine test covers alpha.
TEST(RowKernels, BlendAllColours8) {
  const size_t n = 65536;
  const rbk::RowJob jobs[] = {
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {3, 0, 1, 2, -1}, rbk::RowOp::kBlend, false},
      {rbk::Depth::k8, {4, 2, 1, 0, 3}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k8, {2, 0, 0, 0, 1}, {3, 2, 1, 0, -1}, rbk::RowOp::kBlend, false},
      {rbk::Depth::k8, {2, 1, 1, 1, 0}, {4, 1, 2, 3, -1}, rbk::RowOp::kBlend, false},
  };
  std::vector<uint8_t> src4(n * 4), src2(n * 2), dst(n * 4);
  for (uint32_t v = 0; v < 256; ++v) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t a = static_cast<uint8_t>(i >> 8), d = static_cast<uint8_t>(i);
      const uint8_t px[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                             static_cast<uint8_t>(v * 7 + i), a};
      std::memcpy(&src4[i * 4], px, 4);
      src2[i * 2] = static_cast<uint8_t>(v);
      src2[i * 2 + 1] = a;
      const uint8_t dp[4] = {d, static_cast<uint8_t>(d ^ 0x5A), static_cast<uint8_t>(255 - d), d};
      std::memcpy(&dst[i * 4], dp, 4);
    }
    for (const rbk::RowJob& job : jobs)
      ExpectLikeReference(job, job.src.pixelBytes == 4 ? src4.data() : src2.data(), n,
                          std::vector<uint8_t>(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(
                                                                              n * job.dst.pixelBytes)),
                          "value " + std::to_string(v) + " onto " + std::to_string(job.dst.pixelBytes));
  }
}

// The 8-bit blend of 16-bit gray-alpha pixels over every reduced gray value,
// alpha and destination byte (each row holds every alpha and destination
// pair once; gray and alpha words spread over all that reduce to them),
// each destination byte order and alpha written, kept and absent. The
// combine test covers alpha.
TEST(RowKernels, GrayAlphaBlendAllValues16) {
  const size_t n = 65536;
  const rbk::RowJob jobs[] = {
      {rbk::Depth::k16, {4, 0, 0, 0, 2}, {3, 0, 1, 2, -1}, rbk::RowOp::kBlend, false},
      {rbk::Depth::k16, {4, 2, 2, 2, 0}, {3, 2, 1, 0, -1}, rbk::RowOp::kBlend, false},
      {rbk::Depth::k16, {4, 0, 0, 0, 2}, {4, 2, 1, 0, 3}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k16, {4, 2, 2, 2, 0}, {4, 1, 2, 3, 0}, rbk::RowOp::kBlend, false},
  };
  std::vector<uint8_t> src(n * 4), swapped(n * 4), dst(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t d = static_cast<uint8_t>(i);
    const uint8_t dp[4] = {d, static_cast<uint8_t>(d ^ 0x5A), static_cast<uint8_t>(255 - d),
                           static_cast<uint8_t>(d * 7)};
    std::memcpy(&dst[i * 4], dp, 4);
  }
  for (uint32_t g8 = 0; g8 < 256; ++g8) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t a8 = static_cast<uint32_t>(i >> 8);
      const uint16_t g16 = static_cast<uint16_t>(g8 < 255 ? g8 * 257 + i % 257 : 65535);
      const uint16_t a16 = static_cast<uint16_t>(a8 < 255 ? a8 * 257 + (i * 13 + g8) % 257 : 65535);
      std::memcpy(&src[i * 4], &g16, 2);  // gray first
      std::memcpy(&src[i * 4 + 2], &a16, 2);
      std::memcpy(&swapped[i * 4], &a16, 2);  // alpha first
      std::memcpy(&swapped[i * 4 + 2], &g16, 2);
    }
    for (const rbk::RowJob& job : jobs)
      ExpectLikeReference(job, job.src.a == 2 ? src.data() : swapped.data(), n,
                          std::vector<uint8_t>(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(
                                                                              n * job.dst.pixelBytes)),
                          "gray " + std::to_string(g8) + " onto " + std::to_string(job.dst.pixelBytes));
  }
}

// The 8-bit blend over source alpha in runs (transparent, opaque, mixed;
// 1 to 80 pixels long, so whole vectors and steps of each lie among
// partial ones), at widths around the step sizes and on unaligned rows.
TEST(RowKernels, BlendAlphaRuns8) {
  const rbk::RowJob jobs[] = {
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {3, 0, 1, 2, -1}, rbk::RowOp::kBlend, false},
      {rbk::Depth::k8, {4, 2, 1, 0, 3}, {3, 0, 1, 2, -1}, rbk::RowOp::kBlend, false},
      {rbk::Depth::k8, {2, 0, 0, 0, 1}, {3, 2, 1, 0, -1}, rbk::RowOp::kBlend, false},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlend, false},
      {rbk::Depth::k8, {2, 0, 0, 0, 1}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlend, true},
      {rbk::Depth::k8, {2, 0, 0, 0, 1}, {4, 1, 2, 3, 0}, rbk::RowOp::kBlend, true},
  };
  const size_t widths[] = {1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 96, 97, 131, 200, 257, 1000};
  std::mt19937 rng(777);
  for (rbk::Isa level : CpuLevels()) {
    rbk::LimitCpu(level);
    for (const rbk::RowJob& job : jobs) {
      const size_t spb = static_cast<size_t>(job.src.pixelBytes), dpb = static_cast<size_t>(job.dst.pixelBytes);
      for (size_t n : widths) {
        for (size_t shift : kShifts) {
          SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + " " + std::to_string(spb) + " onto " +
                       std::to_string(dpb) + " width " + std::to_string(n) + " shift " + std::to_string(shift));
          std::vector<uint8_t> in(shift + n * spb);
          FillInput(in, rng);
          for (size_t i = 0; i < n;) {
            const uint32_t r = rng();
            const size_t run = std::min<size_t>(n - i, 1 + r % 80);
            for (size_t k = 0; k < run; ++k, ++i) {
              uint8_t& a = in[shift + i * spb + static_cast<size_t>(job.src.a)];
              a = (r >> 8) % 3 == 0 ? 0 : (r >> 8) % 3 == 1 ? 255 : static_cast<uint8_t>(rng());
            }
          }
          ExpectRowAtShift(job, in.data() + shift, n, shift, rng);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  rbk::LimitCpu(rbk::Isa::kAVX512);
}

// The 8-bit premultiply over every alpha and colour pair, with alpha at
// each byte of the destination lanes and onto 3-byte rows.
TEST(RowKernels, PremultiplyAllPairs8) {
  const size_t n = 65536;
  std::vector<uint8_t> src(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(i), a = static_cast<uint8_t>(i >> 8);
    const uint8_t px[4] = {c, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c * 3), a};
    std::memcpy(&src[i * 4], px, 4);
  }
  const rbk::RowJob jobs[] = {
      {rbk::Depth::k8, {4, 2, 1, 0, 3}, {4, 2, 1, 0, 3}, rbk::RowOp::kPremultiply, true},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 1, 2, 3, 0}, rbk::RowOp::kPremultiply, true},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 0, 2, 3, 1}, rbk::RowOp::kPremultiply, true},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 0, 1, 3, 2}, rbk::RowOp::kPremultiply, true},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {4, 0, 1, 2, 3}, rbk::RowOp::kPremultiply, false},
      {rbk::Depth::k8, {4, 0, 1, 2, 3}, {3, 2, 1, 0, -1}, rbk::RowOp::kPremultiply, false},
  };
  for (const rbk::RowJob& job : jobs)
    ExpectLikeReference(job, src.data(), n, std::vector<uint8_t>(n * static_cast<size_t>(job.dst.pixelBytes), 0x33),
                        "alpha at " + std::to_string(job.dst.a));
}

// The same for the 16-bit blends (four-word sources under both blend ops, and
// gray-alpha sources): every reduced source alpha against every destination
// alpha, onto each destination layout with alpha.
TEST(RowKernels, CombineAllAlphaPairs16) {
  const size_t n = 65536;
  std::vector<uint8_t> rgba(n * 8), ga(n * 4), dst(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a8 = static_cast<uint32_t>(i >> 8);
    const uint16_t a16 = static_cast<uint16_t>(a8 * 257u + (a8 < 255 ? i % 7 : 0));
    const uint16_t px[4] = {static_cast<uint16_t>(i * 7919), static_cast<uint16_t>(i * 104729),
                            static_cast<uint16_t>(i * 31), a16};
    std::memcpy(&rgba[i * 8], px, 8);
    std::memcpy(&ga[i * 4], &px[0], 2);
    std::memcpy(&ga[i * 4 + 2], &a16, 2);
    const uint8_t dp[4] = {static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i * 11), static_cast<uint8_t>(i * 3),
                           static_cast<uint8_t>(i)};
    std::memcpy(&dst[i * 4], dp, 4);
  }
  struct Case {
    rbk::RowJob job;
    const std::vector<uint8_t>* src;
  };
  const Case cases[] = {
      {{rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlendWide, true}, &rgba},
      {{rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 1, 2, 3, 0}, rbk::RowOp::kBlendWide, true}, &rgba},
      {{rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 0, 1, 2, 3}, rbk::RowOp::kBlend, true}, &rgba},
      {{rbk::Depth::k16, {8, 0, 2, 4, 6}, {4, 1, 2, 3, 0}, rbk::RowOp::kBlend, true}, &rgba},
      {{rbk::Depth::k16, {4, 0, 0, 0, 2}, {4, 2, 1, 0, 3}, rbk::RowOp::kBlend, true}, &ga},
      {{rbk::Depth::k16, {4, 0, 0, 0, 2}, {4, 1, 2, 3, 0}, rbk::RowOp::kBlend, true}, &ga},
  };
  for (const Case& c : cases)
    ExpectLikeReference(c.job, c.src->data(), n, dst,
                        "source bytes " + std::to_string(c.job.src.pixelBytes) + " alpha at " +
                            std::to_string(c.job.dst.a));
}

}  // namespace
