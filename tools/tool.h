// What the parts of the rawbitmap tool share: the loaded codecs, the
// options of a run, and the operations each command is built from.
#ifndef TOOLS_TOOL_H
#define TOOLS_TOOL_H

#include <map>
#include <string>
#include <vector>

#include "hostsim.h"
#include "progress.h"

namespace rbtool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCanceled = 130;   // as shells report an interrupt
constexpr RBInteger kCanceled = -1;  // the codecs' CANCELED entry

inline constexpr const char kOpenFromFile[] = "OpenFromFile(f as FolderItem) as RawBitmap";
inline constexpr const char kOpenFromString[] = "OpenFromString(data as String) as RawBitmap";
inline constexpr const char kSaveToFile[] = "SaveToFile(image as RawBitmap,f as FolderItem)";
inline constexpr const char kSaveToString[] = "SaveToString(image as RawBitmap) as String";
inline constexpr const char kFileExtensions[] = "FileExtensions() as String()";
inline constexpr const char kGetLastErrorCode[] = "GetLastErrorCode() as Integer";
inline constexpr const char kConvert[] = "Convert(imageFormat as RawBitmapFormat) as RawBitmap";

// Options of one run, as parsed from the command line.
struct Options {
  std::string pluginDir;
  std::string formatName;        // --format
  std::string importFormatName;  // --import-format
  std::string to;                // --to, without a leading dot
  std::string outDir;            // -o
  std::string tolerance;         // --tolerance
  int jobs = 0;                  // -j, 0: one per CPU
  bool rle = false;
  bool quiet = false;
  bool json = false;
};

// ---- args.cpp ----
// A parsed command line. exitNow >= 0: nothing to run (--help, --version,
// a usage error already printed); the program ends with that status.
struct Invocation {
  std::string command;
  std::vector<std::string> args;
  Options opts;
  bool worker = false;   // one file of a batch: convert IN OUT with --to
  bool batch = false;    // convert --to EXT FILE...
  RBInteger importFormat = -1;
  double tolerance = 0;
  int exitNow = -1;
};
Invocation parseArgs(int argc, char** argv);
// Prints the problem and the hint to --help; the usage exit status.
int usage(const std::string& problem);

struct Codecs {
  std::vector<std::string> readers;
  std::vector<std::string> writers;
  RBInteger importFormat = -1;  // --import-format, -1 when not given
};

std::string lower(std::string s);
bool sameName(const std::string& a, const std::string& b);  // ASCII case-insensitive

// ---- codecs.cpp: the loaded modules and what they declare ----
// Loads every module of `dir`; the number loaded, -1 when `dir` is unreadable.
int loadModules(hostsim::Host& host, const std::string& dir);
Codecs findCodecs(hostsim::Host& host);
std::map<RBInteger, std::string> enumNames(hostsim::Host& host, const std::string& cls, const std::string& enumName);
bool hasProperty(hostsim::Host& host, const std::string& cls, const char* name);
bool declares(hostsim::Host& host, const std::string& cls, const char* declaration);
// FileExtensions() of a codec class (".bmp", ...).
std::vector<std::string> extensionsOf(hostsim::Host& host, const std::string& cls);
// "message (ENTRY = code)" for a codec object after a failure.
std::string describeError(hostsim::Host& host, const std::string& cls, const hostsim::Obj& codec);
// The RawBitmapFormat named `name` (any case), -1 when none is.
RBInteger formatByName(hostsim::Host& host, const std::string& name);
std::string formatName(hostsim::Host& host, RBInteger format);
// The writer whose extensions list `ext` (".bmp" or "bmp", any case); "" when none.
std::string writerFor(hostsim::Host& host, const Codecs& codecs, const std::string& ext);

// ---- input.cpp ----
struct Opened {
  hostsim::Obj bitmap;
  std::string reader;
  bool canceled = false;
  std::string error;   // what was printed when it failed
};
// Reads `path` ("-": standard input) with the reader it belongs to; prints
// why when no reader takes it.
Opened openImage(hostsim::Host& host, const Codecs& codecs, const std::string& path, Progress& progress);

// ---- output.cpp ----
// Why `out` cannot be written (a directory, a file this process may not
// write); "" when it can.
std::string outputProblem(const std::string& out);
enum class WriteResult { Ok, Failed, Canceled };
// Writes `image` with `writerClass` to `out` ("-": standard output). A file
// is written beside `out` and renamed into place, so `out` is either the
// old file or the complete new one.
WriteResult writeImage(hostsim::Host& host, const std::string& writerClass, bool rle, const hostsim::Obj& image,
                       const std::string& out, Progress& progress);

// ---- signals.cpp ----
// SIGINT, SIGTERM (and SIGHUP): remove the temporary output, then end as the
// signal would. While a cancellable operation runs, SIGINT asks it to stop.
void installSignalHandlers();
void setCancellable(bool on);
bool cancelRequested();
// Whether an interrupt arrived that is still to be acted on (Windows, where
// the handler cannot remove a file the writer holds open).
bool interruptPending();
// The temporary folder (and file in it) the handler removes; nullptr: none.
void setTemporaryOutput(const char* dir, const char* file);
// Holds SIGINT, SIGTERM and SIGHUP back while it lives (POSIX), so a
// temporary folder is never created without the handler knowing it.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  alignas(16) unsigned char old_[256];   // the previous signal mask (sigset_t)
};
// Ends the process as `sig` would, after removing the temporary output.
[[noreturn]] void dieBySignal(int sig);
// Batch parent: signals are only recorded (deferredSignal() gives the last
// one, 0 for none), so the parent can stop its workers and wait for them.
void setDeferredSignals(bool on);
int deferredSignal();

// ---- batch.cpp ----
// convert --to EXT [-o DIR] FILE...: one worker process per file, at most
// opts.jobs at a time.
int runBatch(const Options& opts, const std::vector<std::string>& files, const std::vector<std::string>& workerArgs,
             const char* argv0);

// ---- compare.cpp ----
int runCompare(hostsim::Host& host, const Codecs& codecs, const std::string& a, const std::string& b,
               double tolerance, bool quiet, Progress& progress);

}  // namespace rbtool

#endif
