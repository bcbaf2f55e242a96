// The leak ledger, the faults the host notices, and fault injection.
#include <gtest/gtest-spi.h>

#include <string>

#include "host_fixture.h"

using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

namespace {

// Checks that the ledger names what is alive or was misused and is clean once everything is given
// back, and that a creation told to fail leaves a known state. The Ledger tests use their own
// Host, since some end with faults the HostTest fixture would turn into failures. The
// FaultInjection tests use the fixture. Each failAllocationAt(n) starts the count afresh, and 0
// switches the failure off.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Ledger, ReportsWhatIsStillAlive) {
  Host h;
  h.load("hostsim_testmod");
  EXPECT_TRUE(h.ledger().clean());
  Obj o = h.newObject("HsBase");
  // copy adds a reference to the same object, so the ledger below counts two objects, this one
  // with refs=2 and the block, and not three.
  Obj extra = o.copy();
  Obj block = h.newMemoryBlock(12);
  Str s = h.string("left \x01 over");
  hostsim::Ledger l = h.ledger();
  EXPECT_EQ(l.objects, 2u);
  EXPECT_EQ(l.strings, 1u);
  EXPECT_TRUE(contains(l.report, "HsBase refs=2")) << l.report;
  EXPECT_TRUE(contains(l.report, "MemoryBlock refs=1 size=12")) << l.report;
  EXPECT_TRUE(contains(l.report, "\"left \\x01 over\"")) << l.report;
  o.reset();
  extra.reset();
  block.reset();
  s = Str();
  EXPECT_TRUE(h.ledger().clean()) << h.ledger().report;
}

TEST(Ledger, ReportsObjectsHeldByModules) {
  Host h;
  h.load("hostsim_testmod");
  Obj parent = h.newObject("HsBase");
  Obj child = h.newObject("HsDerived");
  h.set(parent, "Child", child);
  child.reset();
  // The module still holds the child; freeing the parent releases it.
  EXPECT_EQ(h.ledger().objects, 2u);
  parent.reset();
  EXPECT_EQ(h.ledger().objects, 0u);
}

TEST(Ledger, ReportsMisuseByModules) {
  Host h;
  h.load("hostsim_testmod");
  {
    Obj o = h.newObject("HsBase");
    // One release too many: the object is freed by the first, the second is a fault.
    h.callShared("HsBase", "OverRelease(o as Object)", o.release());
  }
  Str s = h.string("data");
  h.callShared("HsBase", "KeepData(s as String)", s);
  hostsim::Ledger l = h.ledger();
  // Only the extra release counts as a fault. The string data that was kept appears in the report
  // without raising the number.
  EXPECT_EQ(l.faults, 1u) << l.report;
  EXPECT_TRUE(contains(l.report, "REALUnlockObject on an object that is not alive")) << l.report;
  EXPECT_TRUE(contains(l.report, "string data never disposed: \"data\"")) << l.report;
  EXPECT_FALSE(l.clean());
}

TEST(Ledger, FixtureFailsTheTestOnALeak) {
  // Run by hand so that its failure can be intercepted. The order is the framework's own, because
  // the leak check comes after the body.
  struct Leaky : HostTest {
    std::vector<std::string> modules() override { return {"hostsim_testmod"}; }
    void TestBody() override { host().newObject("HsBase").release(); }
    void run() {
      SetUp();
      TestBody();
      TearDown();
    }
  };
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                         &failures);
    // Declared inside the reporter's scope, so a failure raised as late as its destructor is still
    // caught and not charged to this test.
    Leaky t;
    t.run();
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(contains(failures.GetTestPartResult(0).message(), "1 objects")) << failures.GetTestPartResult(0).message();
}

class FaultInjection : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"hostsim_testmod"}; }
};

TEST_F(FaultInjection, NthCreationFails) {
  // Only creation 2 fails, not those after it. The refused one is counted too, which makes three
  // seen and one failed.
  host().failAllocationAt(2);
  Obj first = host().newObject("HsBase");
  Obj second = host().newObject("HsBase");
  Obj third = host().newObject("HsBase");
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_TRUE(third);
  EXPECT_EQ(host().allocationsSeen(), 3);
  EXPECT_EQ(host().failuresSeen(), 1);
  // Module-side creations count the same way; Make falls back to CreateInstance.
  host().failAllocationAt(1);
  EXPECT_TRUE(host().callShared<Obj>("HsBase", "Make(a as Integer) as HsBase", RBInteger(1)));
  EXPECT_EQ(host().allocationsSeen(), 2);
  host().failAllocationAt(1);
  EXPECT_FALSE(host().construct("HsBase", "Constructor()"));
  host().failAllocationAt(0);
  EXPECT_TRUE(host().construct("HsBase", "Constructor()"));
}

TEST_F(FaultInjection, SweepOverEveryAllocationOfAnOperation) {
  // A MemoryBlock made by a module: the instance, then its memory.
  long n = 1;
  // Fails creation 1, then 2, and so on, until a run meets no failure; n is then one past the
  // operation's last creation. With two creations the loop ends at 3.
  for (;; ++n) {
    host().failAllocationAt(n);
    Obj block = host().callShared<Obj>("HsBase", "NewBlock(bytes as Integer) as MemoryBlock", RBInteger(16));
    if (host().failuresSeen() == 0) {
      EXPECT_TRUE(block);
      EXPECT_EQ(host().memoryBlockSize(block), 16u);
      break;
    }
    if (n == 1) {
      EXPECT_FALSE(block);
    }
    if (n == 2) {
      ASSERT_TRUE(block);
      EXPECT_EQ(host().memoryBlockData(block), nullptr);
      EXPECT_EQ(host().get<RBInteger>(block, "Size"), 0);
    }
  }
  EXPECT_EQ(n, 3);
  host().failAllocationAt(2);
  // With the same second creation failing, the host-side helper gives no object at all, unlike the
  // module route above.
  EXPECT_FALSE(host().newMemoryBlock(8));
}

TEST_F(FaultInjection, ModuleBuffersAreCountedApart) {
  const char* ask = "BufferFailures(count as Integer) as Integer";
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", ask, RBInteger(4)), 0);
  host().failBufferAllocationAt(2);
  // Both failures are armed together to show that the counters are separate.
  host().failAllocationAt(1);
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", ask, RBInteger(4)), 2);   // only the second
  EXPECT_EQ(host().bufferAllocationsSeen(), 4);
  EXPECT_EQ(host().bufferFailuresSeen(), 1);
  EXPECT_EQ(host().allocationsSeen(), 0);   // object creations are not buffers
  // This failure never fired and would otherwise hit the next object created.
  host().failAllocationAt(0);
}

TEST_F(FaultInjection, ArraysAreObjectsToo) {
  host().failAllocationAt(1);
  EXPECT_EQ(host().callShared<REALarray>("HsBase", "MakeArray(csv as String) as String()", host().string("a")), nullptr);
}

}  // namespace
