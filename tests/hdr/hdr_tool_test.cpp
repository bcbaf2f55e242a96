// The rawbitmap tool with Radiance files: reading, writing, --import-format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tool_run.h"

namespace {

using namespace tooltest;

// The directory is made on the first call and shared by the tests of this process. It isn't made
// again once removed.
const fs::path& scratch() {
  static const fs::path dir = NewScratchDir("hdr_tool_test_");
  return dir;
}

// Output and error messages are checked in the same string, so the streams are merged.
ToolRun run(const std::string& args) { return RunTool(RAWBITMAP_TOOL, args, scratch(), Streams::Merged); }

std::string corpus(const std::string& rel) { return Quote(std::string(HDR_CORPUS_DIR) + "/hdr/" + rel); }

bool has(const ToolRun& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

TEST(HdrTool, InfoAndImportFormats) {
  ToolRun r = run("info " + corpus("kimageformats/rgb.hdr") + " " + corpus("radiance/test/test_data/Earth128.pic"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r, "reader:     RawHDRImporter")) << r.out;
  EXPECT_TRUE(has(r, "size:       32 x 32")) << r.out;
  EXPECT_TRUE(has(r, "size:       128 x 128")) << r.out;
  // The newline matters: without it the text would also match RGBf.
  EXPECT_TRUE(has(r, "format:     RGB\n")) << r.out;
  EXPECT_TRUE(has(r, "profile:    sRGB built-in, 588 bytes")) << r.out;
  struct Case {
    const char* name;
    const char* format;
    const char* depth;
  } cases[] = {{"RGB", "RGB\n", "8 bits"}, {"RRGGBB", "RRGGBB", "16 bits"}, {"RGBf", "RGBf", "32 bits per channel (float)"}};
  // The import format changes the depth of the pixels but not the size, which is checked again for
  // each one.
  for (const Case& c : cases) {
    r = run("info --import-format " + std::string(c.name) + " " + corpus("kimageformats/orientation5.hdr"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, std::string("format:     ") + c.format)) << c.name << ": " << r.out;
    EXPECT_TRUE(has(r, c.depth)) << c.name << ": " << r.out;
    EXPECT_TRUE(has(r, "size:       480 x 160")) << r.out;
  }
}

TEST(HdrTool, UsageErrors) {
  ToolRun r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r, "--import-format RGB|RRGGBB|RGBf")) << r.out;
  EXPECT_EQ(run("info --import-format XYZ " + corpus("kimageformats/rgb.hdr")).status, 2);
  // Here the option is the last word and has no value; the line after it gives a valid value to a
  // command that doesn't take the option.
  EXPECT_EQ(run("info " + corpus("kimageformats/rgb.hdr") + " --import-format").status, 2);
  EXPECT_EQ(run("formats --import-format RGB").status, 2);
}

TEST(HdrTool, ConvertBothWays) {
  const std::string bmp = (scratch() / "picture.bmp").string();
  const std::string hdr = (scratch() / "picture.hdr").string();
  ToolRun r = run("convert " + corpus("kimageformats/orientation8.hdr") + " " + Quote(bmp));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r, "RawHDRImporter, RawBMPExporter")) << r.out;
  r = run("convert " + Quote(bmp) + " " + Quote(hdr));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r, "RawBMPImporter, RawHDRExporter")) << r.out;
  std::ifstream in(hdr, std::ios::binary);
  std::string head(64, '\0');
  in.read(&head[0], 64);
  // rfind with position 0 tests only the start of the string. The 64 bytes read are more than the
  // header needs, so pixel data may follow it.
  EXPECT_EQ(head.rfind("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 160 +X 480\n", 0), 0u);
  // The file just written is read back as 16-bit pixels and saved from float ones, which covers
  // both options in one run.
  r = run("convert --import-format RRGGBB " + Quote(hdr) + " " + Quote((scratch() / "again.hdr").string()) +
          " --format RGBf");
  EXPECT_EQ(r.status, 0) << r.out;
  // A file the reader refuses: the reason is printed, exit 1.
  const std::string xyze = (scratch() / "xyze.hdr").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool opens it.
  std::ofstream(xyze, std::ios::binary) << "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n@@@@";
  r = run("info " + Quote(xyze));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r, "RawHDRImporter: HDR bad file format: no FORMAT specifier found (UNSUPPORTED_FORMAT = -9)"))
      << r.out;
  std::error_code ec;
  // This removes the directory that run() and the other tests share, so it has to stay at the end
  // of the last test that uses it.
  fs::remove_all(scratch(), ec);
}

}  // namespace
