// The rectangle fill rows: every way a row can be stored (each vector form,
// with ordinary, streaming and block stores forced in turn) against the
// byte-at-a-time reference, for every pixel size with and without kept
// bytes, rows long enough to reach the block and prefetching paths, rows at
// unaligned addresses, and guard bytes on both sides that must not change.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "fill.h"

namespace {

struct Way {
  int form;
  rbk::FillStores stores;
};

// The ways this processor can run; forcing one on a processor without it
// would fault.
std::vector<Way> Ways() {
  std::vector<Way> v;
  const rbk::Isa isa = rbk::CpuDetected();
  const int top = isa >= rbk::Isa::kAVX2 ? 2 : isa >= rbk::Isa::kSSSE3 ? 1 : 0;
  for (int form = 0; form <= top; ++form) {
    v.push_back({form, rbk::FillStores::kVector});
    if (form == 2) v.push_back({form, rbk::FillStores::kStream});
    if (form > 0 && rbk::FastStrings()) v.push_back({form, rbk::FillStores::kStrings});
  }
  return v;
}

// Which bytes of the pixel the pattern sets.
enum Kind { kFull, kLastKept, kRandomKept, kOneSet, kKinds };

void MakePattern(Kind kind, int pb, std::mt19937& rng, uint8_t* pixel, uint8_t* mask) {
  const int one = static_cast<int>(rng() % static_cast<unsigned>(pb));
  for (int i = 0; i < pb; ++i) {
    pixel[i] = static_cast<uint8_t>(rng());
    switch (kind) {
      case kFull: mask[i] = 1; break;
      case kLastKept: mask[i] = i != pb - 1; break;
      case kRandomKept: mask[i] = static_cast<uint8_t>(rng() & 1); break;
      default: mask[i] = i == one; break;
    }
  }
  if (kind == kRandomKept) mask[one] = 1;  // never an empty pattern
}

// Widths (pixels) around the vector sizes, past the block-store minimum and
// the copied run, and (times the pixel size) at and past the row length
// from which merges prefetch (12288 two-byte pixels is exactly 24 KiB).
const size_t kWidths[] = {0, 1, 2, 3, 5, 7, 8, 15, 17, 31, 33, 63, 65, 100, 129, 257, 1023, 2049, 4099, 12288, 16411};
const size_t kShifts[] = {0, 1, 5, 13};
constexpr size_t kGuard = 80;

// One row of `n` pixels at `shift` bytes into a buffer with guard bytes
// after it, filled each way and by the reference.
void CheckRow(const Way& way, int pb, int kind, const rbk::FillPlan& plan, size_t n, size_t shift,
              std::mt19937& rng) {
  SCOPED_TRACE("form " + std::to_string(way.form) + " stores " + std::to_string(static_cast<int>(way.stores)) +
               " pixel bytes " + std::to_string(pb) + " kind " + std::to_string(kind) + " width " +
               std::to_string(n) + " shift " + std::to_string(shift));
  std::vector<uint8_t> fast(shift + n * static_cast<size_t>(pb) + kGuard);
  for (uint8_t& b : fast) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> ref = fast;
  rbk::FillRow(plan, fast.data() + shift, n);
  rbk::FillRowReference(plan, ref.data() + shift, n);
  ASSERT_EQ(fast, ref);
}

// A random pattern of `kind` planned to run `way`.
rbk::FillPlan WayPlan(const Way& way, int pb, int kind, std::mt19937& rng) {
  uint8_t pixel[rbk::kFillMaxPixelBytes], mask[rbk::kFillMaxPixelBytes];
  MakePattern(static_cast<Kind>(kind), pb, rng, pixel, mask);
  rbk::FillPlan plan;
  EXPECT_TRUE(rbk::PrepareFill(pixel, mask, pb, 0, &plan));
  plan.form = way.form;
  plan.stores = way.stores;
  return plan;
}

TEST(FillRows, EveryWayMatchesReference) {
  std::mt19937 rng(20270103);
  for (const Way& way : Ways()) {
    for (int pb = 1; pb <= rbk::kFillMaxPixelBytes; ++pb) {
      for (int kind = kFull; kind < kKinds; ++kind) {
        if (pb == 1 && kind == kLastKept) continue;  // nothing left to set
        const rbk::FillPlan plan = WayPlan(way, pb, kind, rng);
        if (HasFailure()) return;
        for (size_t n : kWidths) {
          for (size_t shift : kShifts) {
            CheckRow(way, pb, kind, plan, n, shift, rng);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Runs of a megabyte and more, which merges prefetch further ahead in
// (a few pixel sizes; the pattern's phase repeats every 32 pixels).
TEST(FillRows, LongRunsMatchReference) {
  std::mt19937 rng(20270104);
  for (const Way& way : Ways()) {
    for (int pb : {2, 5, 10, 16}) {
      for (int kind : {kFull, kLastKept, kRandomKept}) {
        const rbk::FillPlan plan = WayPlan(way, pb, kind, rng);
        if (HasFailure()) return;
        const size_t n = (size_t{1} << 20) / static_cast<size_t>(pb) + 33;
        for (size_t shift : {size_t{0}, size_t{13}}) {
          CheckRow(way, pb, kind, plan, n, shift, rng);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// The reference itself on a hand-made case: the set bytes take the pattern,
// the kept ones and everything past the row stay.
TEST(FillRows, ReferenceKeepsUnsetBytes) {
  const uint8_t pixel[3] = {1, 2, 3}, mask[3] = {1, 0, 1};
  rbk::FillPlan plan;
  ASSERT_TRUE(rbk::PrepareFill(pixel, mask, 3, 0, &plan));
  std::vector<uint8_t> row(8, 9);
  rbk::FillRowReference(plan, row.data(), 2);
  EXPECT_EQ(row, (std::vector<uint8_t>{1, 9, 3, 1, 9, 3, 9, 9}));
}

TEST(FillRows, PlanRejectsNothingToDo) {
  const uint8_t pixel[17] = {}, none[17] = {}, all[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  rbk::FillPlan plan;
  EXPECT_FALSE(rbk::PrepareFill(pixel, none, 4, 0, &plan));
  EXPECT_FALSE(rbk::PrepareFill(pixel, all, 0, 0, &plan));
  EXPECT_FALSE(rbk::PrepareFill(pixel, all, 17, 0, &plan));
}

// How the plan stores by fill size: ordinary stores while the fill fits the
// cache, then what memset would do; merges always read and write through
// the cache.
TEST(FillRows, PlanChoosesStoresBySize) {
  const uint8_t pixel[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t all[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const uint8_t some[16] = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0};
  const size_t stream = rbk::FillStreamThreshold();
  EXPECT_GE(stream, size_t{1} << 20);
  const bool vectors = rbk::Cpu() >= rbk::Isa::kSSSE3, avx2 = rbk::Cpu() >= rbk::Isa::kAVX2;
  const bool strings = vectors && rbk::FastStrings();
  for (int pb = 1; pb <= 16; ++pb) {
    SCOPED_TRACE("pixel bytes " + std::to_string(pb));
    rbk::FillPlan plan;
    ASSERT_TRUE(rbk::PrepareFill(pixel, all, pb, stream * 8, &plan));
    const bool word = (sizeof(void*) == 8 ? 8 : 4) % pb == 0;
    EXPECT_EQ(plan.wordBytes != 0, word);
    // A large fill stores as memset does: rep stos for a word-sized pattern at
    // any size, the copied run only up to a few times the cache.
    rbk::FillStores want = rbk::FillStores::kVector;
    if (strings && word) want = rbk::FillStores::kStrings;
    else if (avx2) want = rbk::FillStores::kStream;
    EXPECT_EQ(plan.stores, want);
    EXPECT_EQ(plan.chunk % static_cast<size_t>(pb), 0u);
    EXPECT_EQ(plan.chunk % 64, 0u);
    ASSERT_TRUE(rbk::PrepareFill(pixel, all, pb, stream / 2, &plan));
    EXPECT_EQ(plan.stores, strings ? rbk::FillStores::kStrings : rbk::FillStores::kVector);
    ASSERT_TRUE(rbk::PrepareFill(pixel, some, pb, stream * 8, &plan));
    if (!plan.full) {
      EXPECT_EQ(plan.stores, rbk::FillStores::kVector);
    }
  }
}

}  // namespace
