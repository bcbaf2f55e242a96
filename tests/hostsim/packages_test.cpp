// Modules installed as the host installs plug-ins: unpacked .xojo_plugin
// packages in a folder, each holding one library per platform folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using hostsim::Error;
using hostsim::Host;

namespace {

#if defined(_WIN32)
const std::string kExt = ".dll";
#else
const std::string kExt = ".so";
#endif

// Paths are UTF-8 strings on the host's side.
fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string utf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// A platform folder that is not the running one: a library there must never
// be taken.
std::string otherPlatform() {
  return std::string(Host::platformFolder()) == "Linux x86-64" ? "Linux X86" : "Linux x86-64";
}

class PackagesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    dir_ = NewScratchDir("rb_packages_");
  }
  void TearDown() override {
    Host::setModuleDir("");
    HostTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Places a file (a copy of the test module, or a few bytes that are no
  // library at all) at a path below the scratch folder.
  void put(const std::string& relative, bool realModule) {
    fs::path p = dir_ / u8(relative);
    fs::create_directories(p.parent_path());
    if (realModule) {
      fs::copy_file(u8(RB_TESTMOD_FILE), p, fs::copy_options::overwrite_existing);
    } else {
      std::ofstream(p, std::ios::binary) << "not a library";
    }
  }
  std::string dir() const { return utf8(dir_); }
  static std::string lib(const std::string& module, const std::string& platform, const std::string& file) {
    return module + "/Build Resources/" + platform + "/" + file;
  }

  fs::path dir_;
};

TEST_F(PackagesTest, ListsFilesAndPackagesWithALibraryForThisPlatform) {
  const std::string here = Host::platformFolder();
  put("bitmapcore.xojo_plugin/" + lib("bitmapcore", here, "bitmapcore" + kExt), false);
  put("streamiface.xojo_plugin/" + lib("streamiface", here, "streamiface" + kExt), false);
  put("zeta" + kExt, false);
  put("zeta.xojo_plugin/" + lib("zeta", here, "zeta" + kExt), false);                 // listed once
  put("alpha.xojo_plugin/" + lib("alpha", otherPlatform(), "alpha" + kExt), false);   // other platform only
  put("beta.xojo_plugin/" + lib("beta", here, "notes.txt"), false);                   // no library
  put("gamma.xojo_plugin/gamma/IDE Resources/Help/index.html", false);                 // no Build Resources
  put("readme.txt", false);
  EXPECT_EQ(Host::modulesIn(dir()), (std::vector<std::string>{"bitmapcore", "streamiface", "zeta"}));
  EXPECT_THROW(Host::modulesIn(dir() + "/missing"), Error);
}

struct Layout {
  const char* what;
  std::string real;                  // where the working module lies
  std::vector<std::string> decoys;   // files that must not be loaded
};

TEST_F(PackagesTest, LoadsTheLibraryOfThisPlatformFromAPackage) {
  const std::string here = Host::platformFolder();
  const std::string pkg = "hostsim_testmod.xojo_plugin/";
  const std::string name = "hostsim_testmod" + kExt;
  const Layout layouts[] = {
      {"the usual layout", pkg + lib("hostsim_testmod", here, name),
       {pkg + lib("hostsim_testmod", otherPlatform(), name)}},
      {"a library named otherwise", pkg + lib("hostsim_testmod", here, "renamed" + kExt),
       {pkg + lib("hostsim_testmod", otherPlatform(), name)}},
      {"the named library before another", pkg + lib("hostsim_testmod", here, name),
       {pkg + lib("hostsim_testmod", here, "aaa" + kExt)}},
      {"a module folder named otherwise", pkg + lib("Inner", here, name), {}},
      {"a file beside the package", name, {pkg + lib("hostsim_testmod", here, name)}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    fs::remove_all(dir_);
    put(l.real, true);
    for (const std::string& d : l.decoys) put(d, false);
    Host::setModuleDir(dir());
    EXPECT_EQ(Host::modulesIn(dir()), std::vector<std::string>{"hostsim_testmod"});
    host().load("hostsim_testmod");
    EXPECT_TRUE(host().hasClass("HsBase"));
    restartHost({}, {});
  }
}

TEST_F(PackagesTest, APackageWithoutThisPlatformDoesNotLoad) {
  put("hostsim_testmod.xojo_plugin/" + lib("hostsim_testmod", otherPlatform(), "hostsim_testmod" + kExt), true);
  Host::setModuleDir(dir());
  EXPECT_TRUE(Host::modulesIn(dir()).empty());
  EXPECT_THROW(host().load("hostsim_testmod"), Error);
  EXPECT_FALSE(host().hasClass("HsBase"));
}

}  // namespace
