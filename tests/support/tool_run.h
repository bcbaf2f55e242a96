// Running a command-line tool as a user does, through the shell, with its
// output caught in files of a scratch folder.
#ifndef TESTS_SUPPORT_TOOL_RUN_H
#define TESTS_SUPPORT_TOOL_RUN_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "scratch_dir.h"

namespace tooltest {

namespace fs = std::filesystem;

struct ToolRun {
  int status;       // exit status; -1 when the tool did not exit normally
  std::string out;  // standard output (and standard error, when merged)
  std::string err;  // standard error, when kept apart
};

// Where standard error goes: into `out` with standard output, or into `err`.
enum class Streams { Merged, Separate };

inline std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The file's bytes ("" when it cannot be read).
inline std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The file read as text (line ends as the platform writes them become "\n").
inline void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

inline std::string ReadText(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command line; its standard output (and error) is caught in
// files made in `scratch`.
inline ToolRun RunCommand(const std::string& commandLine, const fs::path& scratch, Streams streams) {
  const fs::path out = scratch / (streams == Streams::Merged ? "out.txt" : "stdout.txt");
  const fs::path err = scratch / "stderr.txt";
  std::string cmd = commandLine + " > " + Quote(out.string()) +
                    (streams == Streams::Merged ? " 2>&1" : " 2> " + Quote(err.string()));
#if defined(_WIN32)
  cmd = "\"" + cmd + "\"";  // cmd.exe keeps the inner quotes this way
#endif
  int rc = std::system(cmd.c_str());
#if !defined(_WIN32)
  rc = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
  return ToolRun{rc, ReadText(out), streams == Streams::Merged ? std::string() : ReadText(err)};
}

// Runs `tool args`; the output files are made in `scratch`.
inline ToolRun RunTool(const std::string& tool, const std::string& args, const fs::path& scratch, Streams streams) {
  return RunCommand(Quote(tool) + " " + args, scratch, streams);
}

}  // namespace tooltest

#endif
