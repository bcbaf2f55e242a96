// The rawbitmap tool with .tga files: reading, writing plain and run-length
// data, and option checks. Standard error is not a terminal here, so no
// progress bar may appear.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out;   // standard output
  std::string err;   // standard error
};

fs::path Scratch() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() /
             ("tga_tool_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

ToolRun RunTool(const std::string& args) {
  const fs::path out = Scratch() / "stdout.txt", err = Scratch() / "stderr.txt";
  std::string cmd = Quote(RAWBITMAP_TOOL) + " " + args + " > " + Quote(out.string()) + " 2> " + Quote(err.string());
#if defined(_WIN32)
  cmd = "\"" + cmd + "\"";
#endif
  int rc = std::system(cmd.c_str());
#if !defined(_WIN32)
  rc = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
  return ToolRun{rc, Slurp(out), Slurp(err)};
}

std::string P(const char* name) { return Quote((Scratch() / name).string()); }

const std::string kSample = Quote(RB_SAMPLE_BMP);

TEST(TgaTool, WritesPlainAndRunLengthAndReadsThemBack) {
  ToolRun r = RunTool("convert " + kSample + " " + P("plain.tga"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  r = RunTool("convert " + kSample + " " + P("packed.tga") + " --rle");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string plain = Slurp(Scratch() / "plain.tga"), packed = Slurp(Scratch() / "packed.tga");
  ASSERT_GT(plain.size(), 18u);
  ASSERT_GT(packed.size(), 18u);
  EXPECT_EQ(plain[2], 2);
  EXPECT_EQ(packed[2], 10);
  EXPECT_EQ(plain.substr(3, 15), packed.substr(3, 15));   // same size and depth
  r = RunTool("info " + P("packed.tga"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("reader:     RawTgaImporter"), std::string::npos) << r.out;
  // Both read back to the same pixels: writing each as plain TGA again gives
  // the same file.
  ASSERT_EQ(RunTool("convert " + P("packed.tga") + " " + P("again.tga")).status, 0);
  EXPECT_EQ(Slurp(Scratch() / "again.tga"), plain);
  ASSERT_EQ(RunTool("convert " + P("plain.tga") + " " + P("back.bmp")).status, 0);
  ASSERT_EQ(RunTool("convert " + P("back.bmp") + " " + P("again2.tga")).status, 0);
  EXPECT_EQ(Slurp(Scratch() / "again2.tga"), plain);
}

TEST(TgaTool, OptionChecks) {
  ToolRun r = RunTool("--help");
  EXPECT_NE(r.out.find("--rle"), std::string::npos);
  r = RunTool("convert " + kSample + " " + P("x.bmp") + " --rle");   // the BMP writer has no run-length data
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(fs::exists(Scratch() / "x.bmp"));
  EXPECT_EQ(RunTool("info " + kSample + " --rle").status, 2);
  r = RunTool("formats");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("RawTgaImporter         .tga"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RawTgaExporter         .tga"), std::string::npos) << r.out;
  // A broken file: the failure is reported with the codec's code.
  std::ofstream(Scratch() / "cut.tga", std::ios::binary) << std::string("\0\0\2\0\0\0\0\0\0\0\0\0\4\0\4\0\x18\x20", 18);
  r = RunTool("info " + P("cut.tga"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("PARSE = -4"), std::string::npos) << r.err;
}

}  // namespace
