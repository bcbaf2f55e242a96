// How the rawbitmap tool takes its input and leaves its output: standard
// input and output, pipes and FIFOs read once, the reader a file belongs to
// speaking for it, and an OUT that is either the old file or the complete
// new one, whatever happens during the write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_run.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace tooltest;

const fs::path& scratch() {
  static const fs::path dir = NewScratchDir("rb_tool_io_test_");
  return dir;
}

ToolRun run(const std::string& args, Streams streams = Streams::Merged) {
  return RunTool(RAWBITMAP_TOOL, args, scratch(), streams);
}

std::string P(const std::string& name) { return (scratch() / name).string(); }

const std::string kSample = RB_SAMPLE_BMP;

// Names in `dir` that look like the tool's temporary output.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".rawbitmap-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

#if !defined(_WIN32)
// A 24-bit BMP of w x h pixels, rows of a repeating pattern.
void WriteBmp(const fs::path& p, uint32_t w, uint32_t h) {
  const uint32_t row = (w * 3 + 3) / 4 * 4;
  std::string bytes(54, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put(2, 54 + row * h, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  put(22, h, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, row * h, 4);
  std::string line(row, '\0');
  for (uint32_t i = 0; i < row; ++i) line[i] = char((i * 7) & 0xFF);
  std::ofstream f(p, std::ios::binary);
  f << bytes;
  for (uint32_t y = 0; y < h; ++y) f << line;
}
#endif

}  // namespace

// "-", a redirected file and (POSIX) a pipe, /dev/stdin and a FIFO: each is
// read once, into memory, by the reader it belongs to.
TEST(RawbitmapInput, StandardInputPipesAndFifos) {
  ToolRun r = RunCommand(Quote(RAWBITMAP_TOOL) + " info - < " + Quote(kSample), scratch(), Streams::Merged);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("reader:     RawBMPImporter"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("size:       96 x 64"), std::string::npos) << r.out;

  r = RunCommand(Quote(RAWBITMAP_TOOL) + " convert - " + Quote(P("from_stdin.tga")) + " < " + Quote(kSample),
                 scratch(), Streams::Merged);
  ASSERT_EQ(r.status, 0) << r.out;
  r = run("compare " + Quote(kSample) + " " + Quote(P("from_stdin.tga")));
  EXPECT_EQ(r.status, 0) << r.out;

#if !defined(_WIN32)
  const std::string tool = Quote(RAWBITMAP_TOOL);
  for (const char* in : {"-", "/dev/stdin"}) {
    r = RunCommand("cat " + Quote(kSample) + " | " + tool + " info " + in, scratch(), Streams::Merged);
    EXPECT_EQ(r.status, 0) << in << "\n" << r.out;
    EXPECT_NE(r.out.find("size:       96 x 64"), std::string::npos) << in << "\n" << r.out;
  }
  // A TGA through a pipe: it has no signature, and the readers tried
  // before it must not have eaten the stream.
  ASSERT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("piped.tga"))).status, 0);
  r = RunCommand("cat " + Quote(P("piped.tga")) + " | " + tool + " convert - " + Quote(P("piped.bmp")), scratch(),
                 Streams::Merged);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(run("compare " + Quote(kSample) + " " + Quote(P("piped.bmp"))).status, 0);

  // A FIFO is opened once; before, each reader reopened it and hung.
  const fs::path fifo = scratch() / "image.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& cmd : {"info " + Quote(fifo.string()),
                                 "convert " + Quote(fifo.string()) + " " + Quote(P("from_fifo.tga"))}) {
    r = RunCommand("(cat " + Quote(kSample) + " > " + Quote(fifo.string()) + " &) ; timeout 30 " + tool + " " + cmd,
                   scratch(), Streams::Merged);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
  }
  EXPECT_EQ(run("compare " + Quote(kSample) + " " + Quote(P("from_fifo.tga"))).status, 0);
#endif
}

// A file that fits a reader's signature is reported by that reader alone;
// only a file no signature fits lists every reader's refusal.
TEST(RawbitmapInput, TheReaderAFileBelongsToSpeaks) {
  WriteFile(scratch() / "cut.bmp", Slurp(kSample).substr(0, 40));
  ToolRun r = run("info " + Quote(P("cut.bmp")), Streams::Separate);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(P("cut.bmp") + ": RawBMPImporter: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("RawTgaImporter"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("RawHDRImporter"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

  // A broken Radiance header: the HDR reader's word, and nothing of it on
  // standard output (which belongs to the tool's own output).
  WriteFile(scratch() / "broken.hdr", "#?RADIANCE\nEXPOSURE=1\n\n-Y 2 +X 2\n");
  r = run("info --json " + Quote(P("broken.hdr")), Streams::Separate);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("{\"file\":", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;   // the JSON line only
  EXPECT_NE(r.err.find("RawHDRImporter: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("RawBMPImporter"), std::string::npos) << r.err;

  // A TGA under a .bmp name is still read, by the TGA reader.
  ASSERT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("really_tga.tga"))).status, 0);
  fs::copy_file(scratch() / "really_tga.tga", scratch() / "really_tga.bmp", fs::copy_options::overwrite_existing);
  r = run("info " + Quote(P("really_tga.bmp")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("reader:     RawTgaImporter"), std::string::npos) << r.out;
}

// `-` as OUT: the bytes the writer of --to gives, on standard output.
TEST(RawbitmapOutput, StandardOutput) {
  ASSERT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("direct.tga"))).status, 0);
  ToolRun r = RunCommand(Quote(RAWBITMAP_TOOL) + " convert " + Quote(kSample) + " - --to TGA > " +
                             Quote(P("stdout.tga")) + " 2> " + Quote(P("stdout_err.txt")) + " && echo done",
                         scratch(), Streams::Merged);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Slurp(scratch() / "stdout.tga"), Slurp(scratch() / "direct.tga"));
  r = run("convert " + Quote(kSample) + " -");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("needs --to"), std::string::npos) << r.out;
}

// An existing OUT is replaced by the whole new file (nothing of the old
// one's tail remains), and nothing else is left beside it.
TEST(RawbitmapOutput, ReplacesAnExistingFileWhole) {
  const fs::path dir = scratch() / "replace";
  fs::create_directories(dir);
  WriteFile(dir / "replaced.bmp", std::string(100000, 'x'));
  ToolRun r = run("convert " + Quote(kSample) + " " + Quote((dir / "replaced.bmp").string()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Slurp(dir / "replaced.bmp"), Slurp(kSample));   // the writer gives the sample's bytes back
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A failed or refused write leaves OUT as it was and no temporary file.
TEST(RawbitmapOutput, FailuresLeaveTheOldFile) {
  const std::string old = "the old contents of the file";
  // A folder as OUT is refused, before anything is read, and stays.
  fs::create_directories(scratch() / "folder.bmp");
  ToolRun r = run("convert " + Quote(kSample) + " " + Quote(P("folder.bmp")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Is a directory"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_directory(scratch() / "folder.bmp"));

  // An input that cannot be read, or a conversion the writer refuses.
  WriteFile(scratch() / "kept.bmp", old);
  EXPECT_EQ(run("convert " + Quote(P("missing.tga")) + " " + Quote(P("kept.bmp"))).status, 1);
  EXPECT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("kept.bmp")) + " --format CMYK").status, 1);
  EXPECT_EQ(Slurp(scratch() / "kept.bmp"), old);
  EXPECT_TRUE(Leftovers(scratch()).empty());

#if !defined(_WIN32)
  // A write cut short by the file-size limit (SIGXFSZ ignored, so the
  // writes fail): the writer reports it, OUT keeps its old bytes.
  WriteBmp(scratch() / "large.bmp", 1200, 1000);
  for (const char* ext : {"bmp", "tga", "hdr"}) {
    const std::string out = P(std::string("limited.") + ext);
    WriteFile(out, old);
    r = RunCommand("trap '' XFSZ; ulimit -f 200; " + Quote(RAWBITMAP_TOOL) + " convert " + Quote(P("large.bmp")) +
                       " " + Quote(out),
                   scratch(), Streams::Merged);
    EXPECT_EQ(r.status, 1) << ext << "\n" << r.out;
    EXPECT_NE(r.out.find("COULD_NOT_WRITE = -30"), std::string::npos) << ext << "\n" << r.out;
    EXPECT_EQ(Slurp(out), old) << ext;
  }
  EXPECT_TRUE(Leftovers(scratch()).empty());
#endif

  // A file this process may not write is refused (root may write anything).
#if defined(_WIN32)
  const bool mayWriteAnything = false;
#else
  const bool mayWriteAnything = geteuid() == 0;
#endif
  if (!mayWriteAnything) {
    WriteFile(scratch() / "readonly.bmp", old);
    fs::permissions(scratch() / "readonly.bmp", fs::perms::owner_read);
    r = run("convert " + Quote(kSample) + " " + Quote(P("readonly.bmp")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Permission denied"), std::string::npos) << r.out;
    EXPECT_EQ(Slurp(scratch() / "readonly.bmp"), old);
    fs::permissions(scratch() / "readonly.bmp", fs::perms::owner_write, fs::perm_options::add);
  }
}

#if !defined(_WIN32)
// The replaced file keeps its permissions; a symbolic link stays a link and
// the file it names is replaced.
TEST(RawbitmapOutput, PermissionsAndLinksSurviveTheReplace) {
  WriteFile(scratch() / "mode.bmp", "old");
  fs::permissions(scratch() / "mode.bmp", fs::perms(0640));
  ASSERT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("mode.bmp"))).status, 0);
  EXPECT_EQ(fs::status(scratch() / "mode.bmp").permissions() & fs::perms::mask, fs::perms(0640));
  EXPECT_EQ(Slurp(scratch() / "mode.bmp"), Slurp(kSample));

  fs::create_directories(scratch() / "real");
  WriteFile(scratch() / "real" / "target.bmp", "old");
  fs::remove(scratch() / "link.bmp");
  fs::create_symlink("real/target.bmp", scratch() / "link.bmp");
  ASSERT_EQ(run("convert " + Quote(kSample) + " " + Quote(P("link.bmp"))).status, 0);
  EXPECT_TRUE(fs::is_symlink(scratch() / "link.bmp"));
  EXPECT_EQ(Slurp(scratch() / "real" / "target.bmp"), Slurp(kSample));
  EXPECT_TRUE(Leftovers(scratch()).empty());
  EXPECT_TRUE(Leftovers(scratch() / "real").empty());
}

// SIGINT or SIGTERM while OUT is being written: the old OUT stays, no
// temporary file is left, and the tool ends as the signal asks (a TGA
// write, which reports progress, is cancelled by SIGINT: exit 130).
TEST(RawbitmapOutput, SignalsDuringALongWriteLeaveNoCutFile) {
  const fs::path big = scratch() / "big.bmp";
  WriteBmp(big, 5000, 5000);
  struct Case {
    const char* ext;
    int sig;
  };
  for (const Case& c : {Case{"bmp", SIGINT}, Case{"bmp", SIGTERM}, Case{"hdr", SIGINT}, Case{"hdr", SIGTERM},
                        Case{"tga", SIGINT}, Case{"tga", SIGTERM}}) {
    SCOPED_TRACE(std::string(c.ext) + " " + strsignal(c.sig));
    const fs::path dir = scratch() / ("sig_" + std::string(c.ext) + std::to_string(c.sig));
    fs::create_directories(dir);
    const fs::path out = dir / (std::string("out.") + c.ext);
    WriteFile(out, "old");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(RAWBITMAP_TOOL, RAWBITMAP_TOOL, "-q", "convert", big.c_str(), out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait until the writer has put bytes into the temporary file.
    bool writing = false;
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing && !ended && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& tmp : Leftovers(dir)) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tmp, ec))
          if (e.is_regular_file(ec) && e.file_size(ec) > 0 && !ec) writing = true;
      }
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!writing && !ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ended) {
      kill(pid, c.sig);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    ASSERT_TRUE(writing) << "the conversion ended before its write could be interrupted";
    if (c.sig == SIGINT && std::string(c.ext) == "tga") {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    }
    EXPECT_EQ(Slurp(out), "old");
    EXPECT_TRUE(Leftovers(dir).empty());
  }
  fs::remove(big);   // large; the scratch folder stays for inspection
}
#endif

#if !defined(_WIN32)
// SIGTERM to a batch: the workers are stopped too, none leaves a temporary
// file, and the batch ends by the signal after its summary.
TEST(RawbitmapOutput, SignalToABatchStopsItsWorkersCleanly) {
  const fs::path dir = scratch() / "batch_signal";
  fs::create_directories(dir / "out");
  WriteBmp(dir / "f1.bmp", 4000, 4000);
  for (const char* name : {"f2.bmp", "f3.bmp", "f4.bmp"}) fs::copy_file(dir / "f1.bmp", dir / name);
  const std::string log = (dir / "log.txt").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int f = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(f, 1);
    dup2(f, 2);
    const std::string out = (dir / "out").string();
    const std::string f1 = (dir / "f1.bmp").string(), f2 = (dir / "f2.bmp").string(),
                      f3 = (dir / "f3.bmp").string(), f4 = (dir / "f4.bmp").string();
    execl(RAWBITMAP_TOOL, RAWBITMAP_TOOL, "convert", "--to", "bmp", "-j", "2", "-o", out.c_str(), f1.c_str(),
          f2.c_str(), f3.c_str(), f4.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool writing = false, ended = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writing && !ended && std::chrono::steady_clock::now() < deadline) {
    writing = !Leftovers(dir / "out").empty();
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!writing && !ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!ended) {
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  ASSERT_TRUE(writing) << "the batch ended before a write could be interrupted";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(Leftovers(dir / "out").empty());
  EXPECT_NE(ReadText(log).find("not converted (interrupted)"), std::string::npos) << ReadText(log);
  for (const auto& e : fs::directory_iterator(dir / "out"))   // what was written is whole
    EXPECT_EQ(fs::file_size(e.path()), fs::file_size(dir / "f1.bmp")) << e.path();
  if (!HasFailure()) fs::remove_all(dir);   // large
}
#endif
