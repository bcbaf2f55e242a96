// The rawbitmap tool as a user runs it: commands, output and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tool_run.h"

namespace {

using namespace tooltest;

// The static local is made on the first call and then reused, so the tests of one run share a
// folder. Each test therefore needs file names that no other test writes: an x.bmp left by another
// test would break the check that a refused conversion creates none.
const fs::path& scratch() {
  static const fs::path dir = NewScratchDir("rb_tool_test_");
  return dir;
}

// Merged puts what the tool writes to stderr into r.out too, which the checks on error text rely
// on, since usage() prints there.
ToolRun run(const std::string& args) { return RunTool(RAWBITMAP_TOOL, args, scratch(), Streams::Merged); }

// InfoDescribesTheSample pins this image's size, format, depth and resolution, so another sample
// needs those strings changed with it.
const std::string kSample = RB_SAMPLE_BMP;

}  // namespace

TEST(RawbitmapTool, HelpAndUsageErrors) {
  ToolRun r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"info FILE", "convert IN OUT", "--format NAME", "--plugins DIR", "Exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("frobnicate").status, 2);
  EXPECT_EQ(run("info").status, 2);
  // One argument without --to fails the two-argument check in parseArgs.
  EXPECT_EQ(run("convert " + Quote(kSample)).status, 2);
  EXPECT_EQ(run("info " + Quote(kSample) + " --bogus").status, 2);
  // Two arguments satisfy parseArgs, so this refusal comes later, when a writer is sought for the
  // extension, yet it still counts as a usage error.
  r = run("convert " + Quote(kSample) + " " + Quote((scratch() / "x.png").string()));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("no loaded writer"), std::string::npos) << r.out;
  // parseArgs stores the --format name unchecked. An unknown name must still be refused before the
  // output file appears.
  r = run("convert " + Quote(kSample) + " " + Quote((scratch() / "x.bmp").string()) + " --format NoSuch");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(fs::exists(scratch() / "x.bmp"));
}

TEST(RawbitmapTool, InfoDescribesTheSample) {
  ToolRun r = run("info " + Quote(kSample));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {"reader:     RawBMPImporter", "size:       96 x 64", "format:     RGB",
                           "depth:      8 bits per channel", "alpha:      no", "resolution: 96 x 96 dpi",
                           "profile:    none"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST(RawbitmapTool, ConvertWritesWithTheWriterOfTheExtension) {
  const std::string out = (scratch() / "gray.BMP").string();  // extensions match in any case
  ToolRun r = run("convert " + Quote(kSample) + " " + Quote(out) + " --format RGBA");
  ASSERT_EQ(r.status, 0) << r.out;
  // Reading the written file back tests what is really in it, not just convert's exit status.
  r = run("info " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("format:     RGBA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("alpha:      yes"), std::string::npos) << r.out;
}

TEST(RawbitmapTool, FailuresNameTheCodecError) {
  const fs::path junk = scratch() / "junk.bmp";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // tool opens the file.
  std::ofstream(junk) << "IC this is not a bitmap";
  // One good and one bad file in a single call: the bad one decides the exit status.
  ToolRun r = run("info " + Quote(kSample) + " " + Quote(junk.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("size:       96 x 64"), std::string::npos);  // the good file is still described
  EXPECT_NE(r.out.find("RawBMPImporter: Incorrect magic number in header (UNSUPPORTED_FORMAT = -9)"),
            std::string::npos)
      << r.out;
  // A missing file or a folder: one line with the system's reason, not
  // every reader's "Could not open file".
  const std::string missing = (scratch() / "missing.bmp").string();
  r = run("info " + Quote(missing));
  EXPECT_EQ(r.status, 1);
  // Equality, not a search, so that additional lines of output fail the test.
  EXPECT_EQ(r.out, missing + ": No such file or directory\n");
  r = run("info " + Quote(scratch().string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, scratch().string() + ": Is a directory\n");
  // A conversion the core refuses says why.
  r = run("convert " + Quote(kSample) + " " + Quote((scratch() / "c.bmp").string()) + " --format CMYK");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("RGB cannot be converted to CMYK"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(scratch() / "c.bmp"));
  // A plug-in folder without modules.
  fs::create_directories(scratch() / "empty");
  // The command line is well formed, so the result is 1 for a failure rather than 2 for usage. It
  // also covers an option placed before the command.
  r = run("--plugins " + Quote((scratch() / "empty").string()) + " info " + Quote(kSample));
  EXPECT_EQ(r.status, 1);
}
