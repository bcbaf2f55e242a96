// The rawbitmap tool with .tga files: reading, writing plain and run-length
// data, and option checks. Standard error is not a terminal here, so no
// progress bar may appear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tool_run.h"

namespace {

using namespace tooltest;

const fs::path& Scratch() {
  static const fs::path dir = NewScratchDir("tga_tool_test_");
  return dir;
}

ToolRun RunTool(const std::string& args) {
  return tooltest::RunTool(RAWBITMAP_TOOL, args, Scratch(), Streams::Separate);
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
