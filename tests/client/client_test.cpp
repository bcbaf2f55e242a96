// The client helpers as two modules carry them: each with its own caches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_fixture.h"
#include "hostsim.h"
#include "rb_client.h"
#include "scratch_dir.h"

using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

namespace {

namespace fs = std::filesystem;

// Loads two probe modules into a restarted host and checks, through their shared methods, that
// each fills caches of its own, that lookups refuse objects of another class, and that the file
// helpers open, overwrite and create as asked. Each test calls load first, with or without
// bitmapcore, then calls a probe by its declaration text. The cache state arrives as a bit mask,
// so these flags must equal the bits that cacheState packs in client_probe.cpp.
enum { kRef = 1, kDescRef = 2, kCtor = 4, kCtor2 = 8 };

// On Windows a directory with a leading slash gets a drive in front, so /out/probes becomes
// Z:/out/probes. A path that already starts with a drive letter is left alone.
std::string probeDir() {
  std::string dir = RB_PROBE_DIR;
#if defined(_WIN32)
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return dir;
}

class ClientHelpers : public HostTest {
 protected:
  // A new host with the probes (and bitmapcore), each from its own folder.
  void load(bool withCore) {
    Host& h = restartHost({}, {});
    if (withCore) {
      // The module directory is set on the Host class, not on one host, so it has to be switched
      // before each load that uses another folder.
      Host::setModuleDir(RB_CORE_DIR);
      h.load("bitmapcore");
    }
    Host::setModuleDir(probeDir());
    h.load("clientprobe_a");
    h.load("clientprobe_b");
  }
  RBInteger state(const char* probe) { return host().callShared<RBInteger>(probe, "CacheState() as Integer"); }
  fs::path scratch(const std::string& name) {
    // Created on the first call and shared by later calls in this process, so tests that must not
    // see each other's files need different names.
    static const fs::path dir = NewScratchDir("rb_client_test_");
    return dir / name;
  }
};

}  // namespace

TEST_F(ClientHelpers, EachModuleKeepsItsOwnCaches) {
  load(true);
  // Loading a module fills no cache entry; the entries appear with the first helper call that
  // needs them.
  EXPECT_EQ(state("ClientProbeA"), 0);
  EXPECT_EQ(state("ClientProbeB"), 0);
  Obj bm = host().callShared<Obj>("ClientProbeA", "CreateBitmap(w as Integer, h as Integer) as Object",
                                  RBInteger{5}, RBInteger{2});
  ASSERT_TRUE(bm);
  EXPECT_TRUE(host().get<bool>(bm.get(), "IsValid"));
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "ImageFormat"), kRBFormat_RGB);
  // Creating by format needs the class reference and the format constructor: 1 | 4 = 5.
  EXPECT_EQ(state("ClientProbeA"), kRef | kCtor);
  EXPECT_EQ(state("ClientProbeB"), 0);  // nothing shared
  // Module B reads the width of a bitmap that module A made, so records work across modules
  // although caches do not. Reading needs the class reference alone, hence kRef without a
  // constructor bit below.
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeB", "RecordWidth(o as Object) as Integer", bm.get()), 5);
  EXPECT_EQ(state("ClientProbeB"), kRef);

  Obj ch = host().callShared<Obj>("ClientProbeB", "CreateChannels(w as Integer, h as Integer, c as Integer) as Object",
                                  RBInteger{3}, RBInteger{4}, RBInteger{2});
  ASSERT_TRUE(ch);
  // The probe passes only a channel count here, and 2 channels give the gA format. This route uses
  // the other constructor, so B's mask becomes 1 | 8 = 9.
  EXPECT_EQ(host().get<RBInteger>(ch.get(), "ImageFormat"), kRBFormat_gA);
  EXPECT_EQ(state("ClientProbeB"), kRef | kCtor2);
  // Initialising empties the class references and the format constructor,
  // not the channel constructor.
  host().callShared("ClientProbeB", "Reset()");
  EXPECT_EQ(state("ClientProbeB"), kCtor2);
  EXPECT_EQ(state("ClientProbeA"), kRef | kCtor);
}

TEST_F(ClientHelpers, DescriptionLookupLeavesTheBitmapReferenceAlone) {
  load(true);
  Obj desc = host().newObject("RawBitmapDescription");
  // Width 0 comes from the new description's own record; -1 would mean that the lookup refused the
  // object.
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", "DescriptionWidth(o as Object) as Integer", desc.get()), 0);
  EXPECT_EQ(state("ClientProbeA"), kDescRef);
  Obj made = host().callShared<Obj>("ClientProbeA", "NewDescription() as Object");
  ASSERT_TRUE(made);
  EXPECT_TRUE(host().isA(made.get(), "RawBitmapDescription"));
}

TEST_F(ClientHelpers, WrongClassAndMissingCoreGiveNull) {
  load(true);
  Obj desc = host().newObject("RawBitmapDescription");
  // A description is a valid object of the wrong class, so the helper must answer null, which the
  // probe turns into -1, and not read the record as a bitmap's.
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", "RecordWidth(o as Object) as Integer", desc.get()), -1);
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", "RecordWidth(o as Object) as Integer",
                                         static_cast<REALobject>(nullptr)),
            -1);
  Obj bm = host().callShared<Obj>("ClientProbeA", "CreateBitmap(w as Integer, h as Integer) as Object",
                                  RBInteger{1}, RBInteger{1});
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", "DescriptionWidth(o as Object) as Integer", bm.get()), -1);
  // No instance to be had: nil, not an object without a constructor.
  host().failAllocationAt(1);
  EXPECT_FALSE(host().callShared<Obj>("ClientProbeA", "CreateBitmap(w as Integer, h as Integer) as Object",
                                      RBInteger{1}, RBInteger{1}));
  // Zero switches the injected failure off again, so it cannot hit a later allocation.
  host().failAllocationAt(0);
}

TEST_F(ClientHelpers, WithoutBitmapcoreNothingIsCreated) {
  load(false);
  EXPECT_FALSE(host().callShared<Obj>("ClientProbeA", "CreateBitmap(w as Integer, h as Integer) as Object",
                                      RBInteger{1}, RBInteger{1}));
  EXPECT_FALSE(host().callShared<Obj>("ClientProbeA", "CreateChannels(w as Integer, h as Integer, c as Integer) as Object",
                                      RBInteger{1}, RBInteger{1}, RBInteger{3}));
  EXPECT_FALSE(host().callShared<Obj>("ClientProbeA", "NewDescription() as Object"));
  // Failed lookups must leave no bit behind, or a later call would take an entry as filled.
  EXPECT_EQ(state("ClientProbeA"), 0);
}

TEST_F(ClientHelpers, FolderItemOpenForms) {
  // The file helpers do not depend on bitmapcore, so it stays out.
  load(false);
  const fs::path file = scratch("data.bin");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // probe opens the file.
  std::ofstream(file, std::ios::binary) << "Hello world";
  Obj f = host().folderItem(file.string());
  Obj missing = host().folderItem(scratch("missing.bin").string());
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", "FirstByte(f as FolderItem) as Integer", f.get()), 'H');
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", "FirstByte(f as FolderItem) as Integer", missing.get()), -1);
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", "FirstByte(f as FolderItem) as Integer",
                                         static_cast<REALobject>(nullptr)),
            -1);

  const char* write = "WriteOS(f as FolderItem, mode as Integer, data as String) as Integer";
  const char* read = "ReadOS(f as FolderItem) as String";
  EXPECT_TRUE(host().callShared<Str>("ClientProbeA", read, missing.get()).isNil());  // read: existing files only
  // Write without truncation keeps what lies beyond the new bytes.
  Str jelly = host().string("Jelly", 0);
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", write, f.get(), RBInteger{kRBOSOpenWrite}, jelly.get()), 5);
  // Five new bytes replace the first five of eleven, and the six bytes of " world" remain.
  EXPECT_EQ(host().callShared<Str>("ClientProbeA", read, f.get()).bytes(), "Jelly world");
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", write, f.get(), RBInteger{kRBOSOpenWriteTruncate}, jelly.get()), 5);
  EXPECT_EQ(host().callShared<Str>("ClientProbeA", read, f.get()).bytes(), "Jelly");
  // Write creates a file that is not there.
  Obj fresh = host().folderItem(scratch("fresh.bin").string());
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", write, fresh.get(), RBInteger{kRBOSOpenWrite}, jelly.get()), 5);
  EXPECT_EQ(host().callShared<Str>("ClientProbeA", read, fresh.get()).bytes(), "Jelly");
  // Mode 7 is not an accepted open mode, so no file is opened and writeOS returns -1 before it
  // writes anything.
  EXPECT_EQ(host().callShared<RBInteger>("ClientProbeA", write, fresh.get(), RBInteger{7}, jelly.get()), -1);
}
