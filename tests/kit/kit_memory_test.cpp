// The codec kit's blocks: every size from none to several huge pages is
// usable to its last byte, keeps its bytes when resized across the large
// block threshold, fails cleanly when too large, and is given back when
// freed; large ones start on a huge-page boundary with the advice set
// (Linux). Memory sinks growing across the threshold keep their bytes.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec_kit.h"

// The host binding linked in for the helpers wants a module entry.
void PluginEntry() noexcept {}

namespace {

constexpr size_t kLarge = kit::kLargeBlock;

void Fill(void* block, size_t n, unsigned seed) {
  auto* p = static_cast<uint8_t*>(block);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 12));
}

// The first byte that differs from Fill(.., seed), or n.
size_t FirstWrong(const void* block, size_t n, unsigned seed) {
  auto* p = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != static_cast<uint8_t>(i * 131 + seed + (i >> 12))) return i;
  return n;
}

// The VmFlags line of the mapping holding `p` (Linux), or "" when unknown.
std::string MappingFlags(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long lo, hi;
    char dash;
    std::istringstream head(line);
    if (line.find("VmFlags:") == 0) {
      if (inside) return line;
      continue;
    }
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') inside = at >= lo && at < hi;
  }
  return "";
}

bool HugePagesOffered() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string s;
  std::getline(f, s);
  return !s.empty() && s.find("[never]") == std::string::npos;
}

TEST(KitBlock, EverySizeIsUsable) {
  const size_t sizes[] = {0, 1, 15, 4096, 65537, kLarge - 1, kLarge, kLarge + 1, 3 * kLarge + 12345};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    void* a = kit::AllocateBlock(n);
    void* b = kit::AllocateBlock(n);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);   // even blocks of no bytes are distinct
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(max_align_t), 0u);
    Fill(a, n, 1);
    Fill(b, n, 2);
    EXPECT_EQ(FirstWrong(a, n, 1), n);
    EXPECT_EQ(FirstWrong(b, n, 2), n);
    EXPECT_EQ(kit::BlockOnHugePages(n), kit::BlockOnHugePages(kLarge) && n >= kLarge);
    if (kit::BlockOnHugePages(n)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kLarge, 0u);
      if (HugePagesOffered()) {
        const std::string flags = MappingFlags(a);
        EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
      }
    }
    kit::FreeBlock(a, n);
    kit::FreeBlock(b, n);
  }
  kit::FreeBlock(nullptr, 0);
  kit::FreeBlock(nullptr, kLarge);
#if defined(__linux__)
  // Small blocks are plain ones; large ones are placed on huge pages
  // except under a sanitizer's heap.
  EXPECT_FALSE(kit::BlockOnHugePages(kLarge - 1));
#endif
}

TEST(KitBlock, ResizeKeepsTheBytesAsked) {
  struct Case {
    size_t from, keep, to;
  };
  const Case cases[] = {
      {0, 0, 100},                          // from nothing
      {100, 100, 5000},                     // small to small
      {5000, 3000, 2 * kLarge + 7},         // small to large, part kept
      {2 * kLarge + 7, 2 * kLarge + 7, 5 * kLarge},  // large to larger
      {5 * kLarge, 1000, 100},              // large to small
      {kLarge, 5 * kLarge, kLarge + 1},     // keep past the old size is the old size
      {3 * kLarge, 3 * kLarge, 2 * kLarge},  // shrinking keeps no more than the new size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " keeping " << c.keep);
    void* block = kit::AllocateBlock(c.from);
    ASSERT_NE(block, nullptr);
    Fill(block, c.from, 7);
    void* grown = kit::ResizeBlock(block, c.from, c.keep, c.to);
    ASSERT_NE(grown, nullptr);
    const size_t kept = std::min({c.keep, c.from, c.to});
    EXPECT_EQ(FirstWrong(grown, kept, 7), kept);
    Fill(grown, c.to, 8);   // all of it is usable
    if (kit::BlockOnHugePages(c.to)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % kLarge, 0u);
    }
    kit::FreeBlock(grown, c.to);
  }
  void* fresh = kit::ResizeBlock(nullptr, 0, 0, kLarge);
  ASSERT_NE(fresh, nullptr);
  kit::FreeBlock(fresh, kLarge);
}

TEST(KitBlock, SizesThatCannotBeHadFail) {
  for (size_t n : {SIZE_MAX, SIZE_MAX - kLarge, SIZE_MAX / 2 + 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(kit::AllocateBlock(n), nullptr);
    // A failed resize leaves the block as it was.
    for (size_t from : {size_t(64), 2 * kLarge}) {
      void* block = kit::AllocateBlock(from);
      ASSERT_NE(block, nullptr);
      Fill(block, from, 3);
      EXPECT_EQ(kit::ResizeBlock(block, from, from, n), nullptr);
      EXPECT_EQ(FirstWrong(block, from, 3), from);
      kit::FreeBlock(block, from);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define KIT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIT_TEST_ASAN 1
#endif
#endif

#if defined(__linux__)
// Resident memory of the process, in bytes.
size_t Resident() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

TEST(KitBlock, FreedBlocksAreGivenBack) {
#if defined(KIT_TEST_ASAN)
  GTEST_SKIP() << "the sanitizer holds freed memory back for a while";
#endif
  // Each round touches 32 MiB; had a freed block stayed, the rounds would
  // add up to 640 MiB.
  const size_t n = 16 * kLarge;
  const size_t before = Resident();
  for (int round = 0; round < 20; ++round) {
    void* block = kit::AllocateBlock(n);
    ASSERT_NE(block, nullptr);
    memset(block, round, n);
    kit::FreeBlock(block, n);
  }
  EXPECT_LT(Resident(), before + 4 * n);
}
#endif

TEST(KitSink, GrowsAcrossTheLargeBlockSize) {
  std::vector<uint8_t> data(3 * kLarge + 999);
  Fill(data.data(), data.size(), 5);
  for (size_t reserve : {size_t(0), size_t(1000), kLarge, data.size()}) {
    SCOPED_TRACE(reserve);
    kit::Sink sink(reserve);
    ASSERT_FALSE(sink.Failed());
    for (size_t at = 0; at < data.size(); at += 65536)
      ASSERT_TRUE(sink.Write(data.data() + at, std::min<size_t>(65536, data.size() - at)));
    ASSERT_EQ(sink.Size(), data.size());
    EXPECT_EQ(FirstWrong(sink.Data(), data.size(), 5), data.size());
    if (kit::BlockOnHugePages(kLarge)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(sink.Data()) % kLarge, 0u);
    }
  }
  // A kept buffer goes from sink to sink and is freed with its size.
  kit::KeptBuffer kept;
  kit::InitKept(&kept);
  for (int round = 0; round < 3; ++round) {
    kit::Sink sink(&kept, data.size());
    ASSERT_TRUE(sink.Write(data.data(), data.size()));
    EXPECT_EQ(FirstWrong(sink.Data(), data.size(), 5), data.size());
  }
  EXPECT_NE(kept.data, nullptr);
  kit::FreeKept(&kept);
  EXPECT_EQ(kept.data, nullptr);
}

}  // namespace
