// The rawbitmap tool's conventions (--version, --, names in any case, -q,
// info --json), compare, and convert of many files by worker processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tooltest;

// Made on first use and shared by the tests of this process, so they must not reuse each other's
// file names by accident.
const fs::path& scratch() {
  static const fs::path dir = NewScratchDir("rb_tool_commands_test_");
  return dir;
}

// With Merged, the default, error messages are looked for in r.out. Tests that read r.err, or that
// count the lines of standard output, ask for Separate.
ToolRun run(const std::string& args, Streams streams = Streams::Merged) {
  return RunTool(RAWBITMAP_TOOL, args, scratch(), streams);
}

// Not quoted, so it also serves for direct file access; wrap it in Quote for a command line.
std::string P(const std::string& name) { return (scratch() / name).string(); }

const std::string kSample = RB_SAMPLE_BMP;

// The newline at the end of the text starts no further line: "a\nb\n" gives two entries, and empty
// text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The sample with one channel of one pixel changed by `delta`.
void WriteChangedSample(const fs::path& p, int delta) {
  std::string bytes = Slurp(kSample);
  // Start of the pixel data, from the low two bytes of the offset field in the BMP header, which
  // is enough for offsets below 65536. The uint8_t casts keep bytes above 127 from becoming
  // negative.
  const size_t offset = size_t(uint8_t(bytes[10])) | size_t(uint8_t(bytes[11])) << 8;
  const int v = uint8_t(bytes[offset]);
  // Goes down where going up would leave the byte range, so the difference is exactly `delta`
  // either way: with delta 5, 100 becomes 105 and 253 becomes 248. This holds for deltas up to
  // 128.
  bytes[offset] = char(v + delta <= 255 ? v + delta : v - delta);
  WriteFile(p, bytes);
}

}  // namespace

TEST(RawbitmapConventions, VersionHelpAndEndOfOptions) {
  ToolRun r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("rawbitmap ") + RB_EXPECTED_VERSION + "\n");
  r = run("--help");
  for (const char* word : {"--version", "--json", "compare A B", "--tolerance N", "convert --to EXT", "-j N", "-q",
                           "standard input", "standard output"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;

  // File names that start with '-' after `--`; before it they are options.
  fs::copy_file(kSample, scratch() / "-dash.bmp", fs::copy_options::overwrite_existing);
#if defined(_WIN32)
  // The tool must see names that begin with '-', which a full path does not, so the shell changes
  // into the folder first. /d lets cd change the drive as well.
  const std::string cd = "cd /d " + Quote(scratch().string()) + " && ";
#else
  const std::string cd = "cd " + Quote(scratch().string()) + " && ";
#endif
  r = RunCommand(cd + Quote(RAWBITMAP_TOOL) + " convert -dash.bmp -out.tga", scratch(), Streams::Merged);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("unknown option -dash.bmp"), std::string::npos) << r.out;
  // Here -q stands before the command and is still accepted, while everything after `--` is taken
  // as a name.
  r = RunCommand(cd + Quote(RAWBITMAP_TOOL) + " -q convert -- -dash.bmp -out.tga", scratch(), Streams::Merged);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");   // -q: no line for the converted file
  // The quiet run printed nothing, so its output file is the evidence that it converted. The full
  // path needs no `--`.
  EXPECT_EQ(run("compare " + Quote(kSample) + " " + Quote(P("-out.tga"))).status, 0);

  // Options that belong to another command.
  EXPECT_EQ(run("info --to bmp " + Quote(kSample)).status, 2);
  EXPECT_EQ(run("convert --json " + Quote(kSample) + " " + Quote(P("x.bmp"))).status, 2);
  EXPECT_EQ(run("info --tolerance 3 " + Quote(kSample)).status, 2);
  // This option and the -j below belong to their commands; it is the values -1 and 0 that are
  // refused.
  EXPECT_EQ(run("compare " + Quote(kSample) + " " + Quote(kSample) + " --tolerance -1").status, 2);
  EXPECT_EQ(run("convert --to bmp -j 0 " + Quote(kSample)).status, 2);
}

TEST(RawbitmapConventions, NamesInAnyCase) {
  // The file is read back below, so the test shows that the lower-case name chose the format and
  // was not merely accepted.
  ToolRun r = run("convert " + Quote(kSample) + " " + Quote(P("any_case.tga")) + " --format rgba");
  ASSERT_EQ(r.status, 0) << r.out;
  r = run("info " + Quote(P("any_case.tga")));
  EXPECT_NE(r.out.find("format:     RGBA"), std::string::npos) << r.out;
  r = run("convert " + Quote(kSample) + " " + Quote(P("any_case.hdr")));
  ASSERT_EQ(r.status, 0) << r.out;
  r = run("info --import-format rrggbb " + Quote(P("any_case.hdr")));
  EXPECT_NE(r.out.find("format:     RRGGBB"), std::string::npos) << r.out;
  // --to is given with a leading dot and in capitals. The image goes to standard output, which the
  // shell sends to the file.
  r = RunCommand(Quote(RAWBITMAP_TOOL) + " convert " + Quote(kSample) + " - --to .TGA > " + Quote(P("upper.tga")) +
                     " && echo ok",
                 scratch(), Streams::Merged);
  EXPECT_EQ(r.status, 0) << r.out;
  r = run("info " + Quote(P("upper.tga")));
  EXPECT_NE(r.out.find("reader:     RawTgaImporter"), std::string::npos) << r.out;
  // Any case is accepted, but an unknown name is still a usage error, with status 2.
  r = run("convert " + Quote(kSample) + " " + Quote(P("x.bmp")) + " --format rgbz");
  EXPECT_EQ(r.status, 2);
}

TEST(RawbitmapConventions, InfoAsJson) {
  const std::string missing = P("missing.tga");
  ASSERT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("any.hdr"))).status, 0);
  // The missing file stands in the middle: the third must still be reported, in argument order,
  // though the exit status becomes 1. Separate streams keep error messages out of the lines
  // counted below.
  ToolRun r = run("info --json " + Quote(kSample) + " " + Quote(missing) + " " + Quote(P("any.hdr")), Streams::Separate);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Escapes backslashes and quotes as the tool must, so the expected lines also hold for Windows
  // paths.
  auto json = [](const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return out;
  };
  // The whole line is compared, so the order of the keys and the spacing are fixed by this test as
  // well.
  EXPECT_EQ(lines[0], "{\"file\":\"" + json(kSample) +
                          "\",\"reader\":\"RawBMPImporter\",\"width\":96,\"height\":64,\"format\":\"RGB\","
                          "\"depth\":8,\"float\":false,\"alpha\":false,\"resolution\":{\"horizontal\":96,"
                          "\"vertical\":96},\"profile\":null}");
  EXPECT_EQ(lines[1], "{\"file\":\"" + json(missing) + "\",\"error\":\"No such file or directory\"}");
  // The HDR reader attaches its built-in profile.
  EXPECT_NE(lines[2].find("\"reader\":\"RawHDRImporter\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"profile\":{\"name\":\"sRGB built-in\",\"size\":588}"), std::string::npos) << lines[2];
#if !defined(_WIN32)
  // Names are escaped.
  r = run("info --json " + Quote(P("quote\\\"d\ttab.bmp")), Streams::Separate);
  // The test makes no such file; only the name in the printed line matters, where the tab must
  // appear as \t. Windows does not allow these characters in file names.
  EXPECT_NE(r.out.find("quote\\\"d\\ttab.bmp\""), std::string::npos) << r.out;
#endif
}

TEST(RawbitmapCompare, CountsDifferencesAndExitsAsCmp) {
  struct Case {
    std::string b;
    std::string options;
    int status;
    std::string line;   // what it prints, "" for anything
  };
  // The statuses in the table are 0 for no difference beyond the tolerance, 1 for a difference and
  // 2 for a file that cannot be read.
  ASSERT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("same.tga"))).status, 0);
  // A change of 5 lies on the boundary of the two tolerance cases: it is not more than 5, but it
  // is more than 4.
  WriteChangedSample(scratch() / "changed.bmp", 5);
  // Same size as the sample despite its name; only the pixel format differs, so the comparison has
  // to convert and says so in its output.
  ASSERT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("small.bmp")) + " --format RGBA").status, 0);
  WriteFile(scratch() / "junk.bmp", "BM not really");
  const std::vector<Case> cases = {
      {kSample, "", 0, "0 pixels differ, largest channel difference 0\n"},
      {P("same.tga"), "", 0, "0 pixels differ, largest channel difference 0\n"},
      {P("changed.bmp"), "", 1, "1 pixel differs, largest channel difference 5\n"},
      {P("changed.bmp"), "--tolerance 5", 0, "0 pixels differ by more than 5, largest channel difference 5\n"},
      {P("changed.bmp"), "--tolerance 4", 1, "1 pixel differs by more than 4, largest channel difference 5\n"},
      {P("changed.bmp"), "-q", 1, ""},
      {P("small.bmp"), "", 0, "0 pixels differ, largest channel difference 0, compared as RGBA\n"},
      {P("missing.bmp"), "", 2, ""},
      {P("junk.bmp"), "", 2, ""},
  };
  for (const Case& c : cases) {
    ToolRun r = run("compare " + Quote(kSample) + " " + Quote(c.b) + " " + c.options, Streams::Separate);
    EXPECT_EQ(r.status, c.status) << c.b << " " << c.options << "\n" << r.out << r.err;
    // For status 0 or 1 the output must match exactly, so the empty line of the -q case means that
    // nothing may be printed. For status 2 it is not checked.
    if (c.status < 2) {
      EXPECT_EQ(r.out, c.line) << c.b << " " << c.options;
    }
  }
  // Another size: the upper half of the sample, as its header says.
  std::string half = Slurp(kSample);
  // Lowest byte of the height in the BMP header. It turns 64 into 32 while the pixel data stays
  // complete.
  half[22] = 32;
  WriteFile(scratch() / "half.bmp", half);
  ToolRun r = run("compare " + Quote(kSample) + " " + Quote(P("half.bmp")), Streams::Separate);
  // Images of different sizes count as different, status 1, not as a failure, status 2.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("differ: size 96 x 64 against 96 x 32"), std::string::npos) << r.out;
  // Standard input for one of them; --tolerance=N as one word.
  r = RunCommand(Quote(RAWBITMAP_TOOL) + " compare - " + Quote(P("same.tga")) + " --tolerance=0.5 < " +
                     Quote(kSample),
                 scratch(), Streams::Merged);
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(RawbitmapBatch, ManyFilesByWorkerProcesses) {
  const fs::path in = scratch() / "batch_in";
  fs::create_directories(in);
  // copy_file without options throws if the target exists, so this folder must not hold files from
  // an earlier run.
  for (const char* name : {"a", "b", "c", "d", "e"}) fs::copy_file(kSample, in / (std::string(name) + ".bmp"));
  WriteFile(in / "broken.bmp", "BM broken");
  std::string files;
  // The broken file stands between good ones, so the files after it show that the batch goes on
  // after a failure.
  for (const char* name : {"a", "b", "broken", "c", "d", "e"})
    files += " " + Quote((in / (std::string(name) + ".bmp")).string());
  files += " " + Quote((in / "missing.bmp").string());

  // One worker and several must give the same results. Each round has its own output folder, so
  // the second cannot pass on files left by the first.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const fs::path out = scratch() / (std::string("batch_out_") + jobs);   // made by the tool
    ToolRun r = run(std::string("convert --to TGA -j ") + jobs + " -o " + Quote(out.string()) + files,
                    Streams::Separate);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // Stops here if nothing was printed, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "7 files: 5 converted, 2 failed");
    // Five converted files and the summary make six; the two failures are reported on standard
    // error.
    EXPECT_EQ(lines.size(), 6u) << r.out;   // a line per converted file, the summary
    EXPECT_NE(r.err.find("broken.bmp: RawBMPImporter: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.bmp: No such file or directory"), std::string::npos) << r.err;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      const fs::path o = out / (std::string(name) + ".tga");
      EXPECT_EQ(run("compare " + Quote(kSample) + " " + Quote(o.string())).status, 0) << o;
    }
    EXPECT_FALSE(fs::exists(out / "broken.tga"));
  }

  // Outputs beside the inputs; -q leaves the summary out when all went well.
  ToolRun r = run("-q convert --to hdr " + Quote((in / "a.bmp").string()) + " " + Quote((in / "b.bmp").string()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(in / "a.hdr"));
  EXPECT_TRUE(fs::exists(in / "b.hdr"));

  // Files a batch must not write: the input itself, one output twice.
  r = run("convert --to bmp " + Quote((in / "a.bmp").string()), Streams::Separate);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("would replace the input"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(in / "a.bmp"), Slurp(kSample));
  // a.bmp and a.hdr would both become dup/a.tga, so one is converted and the other refused.
  r = run("convert --to tga -o " + Quote(P("dup")) + " " + Quote((in / "a.bmp").string()) + " " +
              Quote((in / "a.hdr").string()),
          Streams::Separate);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("same output"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.out).back(), "2 files: 1 converted, 1 failed");

  // Usage errors come once, before any worker starts.
  r = run("convert --to png " + Quote((in / "a.bmp").string()));
  // Status 2 marks a wrong command line, as opposed to 1 for files that failed.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("no loaded writer"), std::string::npos) << r.out;
  EXPECT_EQ(run("convert --to tga - ").status, 2);
}
