// GoogleTest fixture for tests that run host code on the stand-in host.
//
//   class RawBitmapTest : public HostTest {
//     std::vector<std::string> modules() override { return {"bitmapcore"}; }
//   };
//   TEST_F(RawBitmapTest, Width) {
//     hostsim::Obj bm = host().construct("RawBitmap", "Constructor(width as Integer,height as Integer)",
//                                        RBInteger(10), RBInteger(5));
//     EXPECT_EQ(host().get<RBInteger>(bm, "Width"), 10);
//   }
//
// SetUp creates a Host with hostOptions() and loads modules() in order.
// TearDown fails the test when anything is left alive (objects, strings,
// string data) or the host noticed misuse, then destroys the Host. Values a
// test keeps in fixture members must be reset before TearDown (override
// TearDown, reset them, then call HostTest::TearDown()).
//
// A test that needs a host with other options calls restartHost(options,
// modules): the current host is checked and destroyed first.
#ifndef TESTS_SUPPORT_HOST_FIXTURE_H
#define TESTS_SUPPORT_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostsim.h"

class HostTest : public ::testing::Test {
 protected:
  virtual hostsim::HostOptions hostOptions() { return {}; }
  virtual std::vector<std::string> modules() { return {}; }

  void SetUp() override { startHost(hostOptions(), modules()); }

  void TearDown() override { stopHost(); }

  hostsim::Host& host() { return *host_; }

  // Replaces the fixture's host with a new one (after the leak check).
  hostsim::Host& restartHost(const hostsim::HostOptions& options, const std::vector<std::string>& moduleNames) {
    stopHost();
    startHost(options, moduleNames);
    return *host_;
  }

  // Fails the test when the ledger is not empty; call where a test wants the
  // check before its end.
  void expectLedgerClean(const char* when = "at the end of the test") {
    if (!host_) return;
    hostsim::Ledger l = host_->ledger();
    if (!l.clean())
      ADD_FAILURE() << "host ledger not empty " << when << ": " << l.objects << " objects, " << l.strings
                    << " strings, " << l.faults << " faults\n"
                    << l.report;
  }

  // Destroys the host after the leak check (also for tests that end early).
  void stopHost() {
    if (!host_) return;
    expectLedgerClean();
    host_.reset();
  }

 private:
  void startHost(const hostsim::HostOptions& options, const std::vector<std::string>& moduleNames) {
    host_ = std::make_unique<hostsim::Host>(options);
    for (const std::string& m : moduleNames) host_->load(m);
  }

  std::unique_ptr<hostsim::Host> host_;
};

#endif
