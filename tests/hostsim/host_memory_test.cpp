// Large host allocations (MemoryBlocks, string bytes): zero-filled and
// writable over their whole size, on huge pages where the build maps them,
// and still subject to the ledger and to fault injection.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host_decls.h"
#include "host_fixture.h"
#include "host_memory.h"

using hostsim::Obj;
using hostsim::Str;

namespace {

constexpr size_t kMiB = size_t{1} << 20;

#if defined(__linux__)
// Whether the mapping holding `p` carries the huge-page advice (VmFlags "hg").
bool adviseHugePages(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return (line + " ").find(" hg ") != std::string::npos;
  }
  return false;
}
#endif

TEST(HostMemory, EverySizeIsZeroFilledAndWritable) {
  for (size_t bytes : {size_t{0}, size_t{1}, size_t{4095}, hostsim::kLargeAllocation - 1, hostsim::kLargeAllocation,
                       hostsim::kLargeAllocation + 1, 5 * kMiB + 3}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<uint8_t*>(hostsim::allocateHostMemory(bytes));
    ASSERT_NE(p, nullptr);
    const size_t n = bytes ? bytes : 1;
    size_t nonZero = 0;
    for (size_t i = 0; i < n; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    std::memset(p, 0xA5, n);   // the whole size is writable (ASan checks in its builds)
    if (hostsim::usesHugePages(bytes)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMiB), 0u) << "huge-page mappings start on a 2 MiB boundary";
#if defined(__linux__)
      EXPECT_TRUE(adviseHugePages(p)) << "the mapping is not advised for huge pages";
#endif
    }
    hostsim::freeHostMemory(p, bytes);
  }
}

TEST(HostMemory, SizesThatCannotBeHad) {
  EXPECT_EQ(hostsim::allocateHostMemory(SIZE_MAX), nullptr);
  EXPECT_EQ(hostsim::allocateHostMemory(SIZE_MAX - kMiB), nullptr);
  EXPECT_EQ(hostsim::allocateHostMemory(hostsim::kLargestHostAllocation + 1), nullptr);
  hostsim::freeHostMemory(nullptr, 5 * kMiB);   // nothing to free
  hostsim::HostAllocator<uint32_t> a;
  EXPECT_THROW((void)a.allocate(SIZE_MAX / 2), std::bad_alloc);
}

TEST(HostMemory, LargeAllocationsOnHugePagesOnLinuxOnly) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(hostsim::usesHugePages(hostsim::kLargeAllocation));
#endif
  EXPECT_FALSE(hostsim::usesHugePages(hostsim::kLargeAllocation - 1));
}

class LargeHostObjects : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"hostsim_testmod"}; }
};

// A block as a module makes and sees it, at sizes on both sides of the
// huge-page threshold; an injected failure still leaves it without memory.
TEST_F(LargeHostObjects, MemoryBlocks) {
  constexpr const char* kNewBlock = "NewBlock(bytes as Integer) as MemoryBlock";
  constexpr const char* kAddress = "BlockAddress(b as MemoryBlock) as Ptr";
  for (size_t bytes : {hostsim::kLargeAllocation - 1, hostsim::kLargeAllocation, 3 * kMiB + 5}) {
    SCOPED_TRACE(bytes);
    Obj block = host().callShared<Obj>("HsBase", kNewBlock, static_cast<RBInteger>(bytes));
    ASSERT_TRUE(block);
    auto* p = static_cast<uint8_t*>(host().callShared<void*>("HsBase", kAddress, block));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(host().get<RBInteger>(block, "Size"), static_cast<RBInteger>(bytes));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[bytes / 2], 0);
    EXPECT_EQ(p[bytes - 1], 0);
    std::memset(p, 7, bytes);
    // Reconstructed at another size: the old memory goes, the new is zero.
    host().call(block.get(), rbdecl::kMemoryBlockCtor, RBInteger(3 * kMiB));
    p = host().memoryBlockData(block);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3 * kMiB - 1], 0);
  }
  host().failAllocationAt(2);   // the object is had, its memory not
  Obj failed = host().callShared<Obj>("HsBase", kNewBlock, static_cast<RBInteger>(4 * kMiB));
  host().failAllocationAt(0);
  ASSERT_TRUE(failed);
  EXPECT_EQ(host().memoryBlockData(failed), nullptr);
  EXPECT_EQ(host().get<RBInteger>(failed, "Size"), 0);
}

// Strings of several MiB keep their bytes through the host's entries.
TEST_F(LargeHostObjects, Strings) {
  std::string a(3 * kMiB / 2, 'a'), b(3 * kMiB / 2 + 1, 'b');
  a[12345] = 'x';
  Str sa = host().string(a, kREALTextEncodingRaw), sb = host().string(b, kREALTextEncodingRaw);
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "LengthOf(s as String) as Integer", sa),
            static_cast<RBInteger>(a.size()));
  Str joined = host().callShared<Str>("HsBase", "Concat(a as String, b as String) as String", sa, sb);
  EXPECT_TRUE(joined.bytes() == a + b);
  EXPECT_EQ(joined.encoding(), uint32_t{kREALTextEncodingRaw});
}

}  // namespace
