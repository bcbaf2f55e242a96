// convert --to EXT [-o DIR] FILE...: every file is converted by a worker
// process of its own (this program again, with a stand-in host of its own,
// as the host model has one host per process), up to -j of them side by
// side. A worker's output is caught in files and shown when it ends, so
// lines of different files never mix and the bar stays readable.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tool.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace rbtool {

namespace fs = std::filesystem;

namespace {

// One input file and its planned output. planJobs fills these in the order of the command line,
// and runBatch reports a job with a nonempty problem as failed without starting a worker.
struct Job {
  std::string in;
  std::string out;
  std::string problem;   // why it is not started at all
};

// A started worker. job is an index into the list from planJobs, and the two files in the capture
// folder receive its stdout and stderr until relay shows and removes them.
struct Running {
  size_t job;
  std::string outFile;
  std::string errFile;
#if defined(_WIN32)
  // Open from start() until reap() closes it.
  HANDLE process = nullptr;
#else
  pid_t pid = -1;
#endif
};

// How a worker ended.
enum class Ended { Converted, Failed, Interrupted };

// Finds the path for starting this program again. argv[0] can be a bare name or relative, so the
// system is asked first and argv[0] is the fallback.
std::string selfPath(const char* argv0) {
#if defined(_WIN32)
  char buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A path that does not fit fills the buffer and returns its full size, so n equal to the size
  // means a cut-off name and is not used.
  if (n > 0 && n < sizeof buf) return std::string(buf, n);
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.string();
#endif
  return argv0;
}

// Makes a new folder for the workers' caught output. An empty result means failure, with the
// reason in error.
std::string makeCaptureFolder(std::string& error) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = ".";
#if defined(_WIN32)
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = (base / ("rawbitmap-batch-" + std::to_string(_getpid()) + "-" +
                                     std::to_string(GetTickCount()) + "-" + std::to_string(attempt)))
                                .string();
    // Creation fails when the name exists, so a returned folder is one made by this call.
    // Otherwise the next attempt number is tried.
    if (CreateDirectoryA(candidate.c_str(), nullptr)) return candidate;
  }
  error = "cannot make a temporary folder";
  return "";
#else
  std::string templ = (base / "rawbitmap-batch-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so templ then holds the real name.
  if (!mkdtemp(templ.data())) {
    error = std::strerror(errno);
    return "";
  }
  return templ;
#endif
}

#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back.
std::string quoteArg(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
  std::string r = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special to the parser only before a quote. There they are doubled and one
    // more escapes the quote: one backslash and a quote become three backslashes and a quote.
    // Before other characters they are copied as they are.
    r.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    r += c;
  }
  // Trailing backslashes end up before the closing quote, so they are doubled; otherwise the last
  // one would escape it and the argument would run on into the next.
  r.append(backslashes * 2, '\\');
  return r + "\"";
}

bool start(Running& r, const std::string& self, const std::vector<std::string>& argv, std::string& error) {
  std::string cmd = quoteArg(self);
  for (const std::string& a : argv) cmd += " " + quoteArg(a);
  // TRUE makes the two file handles inheritable, without which the worker could not use them as
  // its stdout and stderr.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(r.outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(r.errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    error = std::error_code(int(GetLastError()), std::system_category()).message();
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return false;
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a non-const pointer, hence a writable copy with its own terminating zero.
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  BOOL ok = CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  if (!ok) error = std::error_code(int(GetLastError()), std::system_category()).message();
  // The worker holds inherited handles of its own, so these are closed whether or not it started.
  CloseHandle(out);
  CloseHandle(err);
  if (!ok) return false;
  // The thread handle is not needed. The process handle is kept, as reap() waits on it.
  CloseHandle(pi.hThread);
  r.process = pi.hProcess;
  return true;
}

// A worker that has ended, or none (-1).
int reap(std::vector<Running>& running, Ended& how) {
  for (size_t i = 0; i < running.size(); ++i) {
    // A timeout of zero makes this a poll, so the caller can go on checking for signals.
    if (WaitForSingleObject(running[i].process, 0) != WAIT_OBJECT_0) continue;
    // Starts as 1 so that a worker whose exit code cannot be read counts as failed.
    DWORD code = 1;
    GetExitCodeProcess(running[i].process, &code);
    CloseHandle(running[i].process);
    how = code == 0 ? Ended::Converted : code == DWORD(kExitCanceled) ? Ended::Interrupted : Ended::Failed;
    return int(i);
  }
  return -1;
}

void forward(std::vector<Running>&, int) {}   // the console sends Ctrl-C to every worker itself
#else
// Opens the two capture files, forks, and runs this program again in the child. True means that a
// child exists and r.pid is set; a failing execv shows up later, as exit status 127 in reap().
bool start(Running& r, const std::string& self, const std::vector<std::string>& argv, std::string& error) {
  // Built before fork so that the child need not allocate memory. The pointers refer to self and
  // argv, which stay alive throughout the call.
  std::vector<char*> cargv;
  cargv.push_back(const_cast<char*>(self.c_str()));
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // O_CLOEXEC keeps these descriptors out of the program that execv starts. The copies that dup2
  // makes on 1 and 2 do not carry the flag and stay open.
  int out = open(r.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(r.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || err < 0) {
    error = std::strerror(errno);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // The worker starts with the signal dispositions of a fresh program.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      sigaction(sig, nullptr, &old);
      // A signal that is ignored stays ignored, so a batch run under nohup has workers that
      // survive SIGHUP as well.
      if (old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
    sigset_t none;
    // The signal mask survives execv, so a signal blocked in the parent would stay blocked in the
    // worker unless the mask is cleared.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Gives the worker an empty standard input, so that it cannot take input meant for the parent.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(self.c_str(), cargv.data());
    // Reached only if execv fails. _exit skips the flushing of stdio buffers copied from the
    // parent, which would print their contents twice.
    _exit(127);
  }
  // Saved at once, because the close calls may change errno before it is read.
  const int forkErrno = errno;
  close(out);
  close(err);
  if (pid < 0) {
    error = std::strerror(forkErrno);
    return false;
  }
  r.pid = pid;
  return true;
}

// Collects at most one ended child without blocking. waitpid gives 0 while none has ended and -1
// on error, and both become -1 here. Otherwise the result is an index into running, which the
// caller must erase.
int reap(std::vector<Running>& running, Ended& how) {
  int status = 0;
  pid_t pid = waitpid(-1, &status, WNOHANG);
  if (pid <= 0) return -1;
  for (size_t i = 0; i < running.size(); ++i) {
    if (running[i].pid != pid) continue;
    // A worker that handled the interrupt itself exits with kExitCanceled, and one killed by
    // SIGINT, SIGTERM or SIGHUP ends by signal. Both count as interrupted; another signal, such as
    // SIGSEGV, is a failure.
    if (WIFEXITED(status))
      how = WEXITSTATUS(status) == 0 ? Ended::Converted
            : WEXITSTATUS(status) == kExitCanceled ? Ended::Interrupted
                                                   : Ended::Failed;
    else
      how = WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM ||
                                    WTERMSIG(status) == SIGHUP)
                ? Ended::Interrupted
                : Ended::Failed;
    return int(i);
  }
  return -1;
}

void forward(std::vector<Running>& running, int sig) {
  for (const Running& r : running) kill(r.pid, sig);
}
#endif

// Copies a caught output to `to` and removes the file; whether it held anything.
bool relay(const std::string& file, std::FILE* to) {
  bool any = false;
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      std::fwrite(buf, 1, n, to);
      any = true;
    }
    std::fclose(f);
  }
  // Flushed each time, so that output relayed to stdout and then to stderr appears in that order
  // when both go to the same place.
  std::fflush(to);
  std::error_code ec;
  fs::remove(file, ec);
  return any;
}

// Works out each output name and marks clashes before a worker starts, since workers running side
// by side could otherwise write the same file. With "--to BMP -o out", a/x.tga and b/x.hdr both
// give out/x.bmp: the first keeps it and the second gets a problem text naming a/x.tga.
std::vector<Job> planJobs(const Options& opts, const std::vector<std::string>& files) {
  std::vector<Job> jobs;
  std::map<std::string, std::string> outputs;   // canonical output -> input that writes it
  const std::string ext = "." + lower(opts.to);
  for (const std::string& in : files) {
    Job j;
    j.in = in;
    fs::path p(in);
    fs::path dir = opts.outDir.empty() ? p.parent_path() : fs::path(opts.outDir);
    // stem() drops just the last extension, so "a.b.tga" becomes "a.b.bmp".
    j.out = (dir / (p.stem().string() + ext)).string();
    std::error_code ec1, ec2;
    // Canonical paths let "./x.bmp" and "x.bmp", or a path through a symbolic link, compare equal.
    // The weak form also accepts an output that does not exist yet.
    const std::string cin = fs::weakly_canonical(in, ec1).string();
    const std::string cout = fs::weakly_canonical(j.out, ec2).string();
    if (!ec1 && !ec2 && cin == cout) {
      j.problem = "the output would replace the input itself (use -o DIR)";
    } else if (auto it = outputs.find(ec2 ? j.out : cout); it != outputs.end()) {
      j.problem = "same output " + j.out + " as " + it->second;
    } else {
      // Uses the same key as the lookup above: the canonical path, or the plain one if that could
      // not be found. Jobs with a problem are not entered and so claim no output.
      outputs[ec2 ? j.out : cout] = in;
    }
    jobs.push_back(std::move(j));
  }
  return jobs;
}

}  // namespace

// Runs the whole batch in a single thread. Each round of the loop passes on a pending signal,
// fills the free worker slots, and collects at most one ended worker, whose output it shows.
// Afterwards it removes the capture folder and prints the summary. The status is kExitFailed when
// a file failed or the run could not be set up.
int runBatch(const Options& opts, const std::vector<std::string>& files, const std::vector<std::string>& workerArgs,
             const char* argv0) {
  if (!opts.outDir.empty()) {
    std::error_code ec;
    fs::create_directories(opts.outDir, ec);
    if (!fs::is_directory(opts.outDir, ec)) {
      std::fprintf(stderr, "%s: not a folder%s%s\n", opts.outDir.c_str(), ec ? ": " : "",
                   ec ? ec.message().c_str() : "");
      return kExitFailed;
    }
  }
  std::vector<Job> jobs = planJobs(opts, files);
  std::string error;
  const std::string captures = makeCaptureFolder(error);
  if (captures.empty()) {
    std::fprintf(stderr, "rawbitmap: cannot start the workers: %s\n", error.c_str());
    return kExitFailed;
  }
  const std::string self = selfPath(argv0);
  // hardware_concurrency may return 0 when the count is unknown, hence at least one. The next line
  // caps the number at the job count: -j 8 with three files runs three workers.
  size_t maxJobs = opts.jobs > 0 ? size_t(opts.jobs) : std::max(1u, std::thread::hardware_concurrency());
  maxJobs = std::min(maxJobs, jobs.size());

  // Set before the first worker starts. From here the loop polls deferredSignal(), which leaves
  // time to wait for the workers and remove the capture folder.
  setDeferredSignals(true);
  size_t next = 0, converted = 0, failed = 0, finished = 0;
  int stopSignal = 0;
  std::vector<Running> running;
  {
    // The bar has a block of its own, so it is destroyed before the summary is printed.
    CountBar bar("converting", jobs.size(), !opts.quiet);
    bar.update(0);
    // For jobs that never got a worker. The bar is cleared before the message and redrawn after
    // it, so the two do not share a line.
    auto fail = [&](const Job& j, const std::string& why) {
      bar.clear();
      std::fprintf(stderr, "%s: %s\n", j.in.c_str(), why.c_str());
      ++failed;
      ++finished;
      bar.update(finished);
    };
    while (true) {
      // The first signal is kept and forwarded once. After that no new worker starts, but the loop
      // goes on until the running ones have ended.
      if (!stopSignal && deferredSignal()) {
        stopSignal = deferredSignal();
        forward(running, stopSignal);
      }
      while (!stopSignal && next < jobs.size() && running.size() < maxJobs) {
        const size_t k = next++;
        // Such a job takes no worker slot, so the loop moves straight on to the next one.
        if (!jobs[k].problem.empty()) {
          fail(jobs[k], jobs[k].problem);
          continue;
        }
        Running r;
        r.job = k;
        r.outFile = (fs::path(captures) / (std::to_string(k) + ".out")).string();
        r.errFile = (fs::path(captures) / (std::to_string(k) + ".err")).string();
        std::vector<std::string> argv = workerArgs;
        // The "--" keeps an input such as "-x.tga" from being read as an option by the worker's
        // parseArgs, so the options in workerArgs must come before it.
        argv.insert(argv.end(), {"convert", "--", jobs[k].in, jobs[k].out});
        if (!start(r, self, argv, error)) {
          fail(jobs[k], "cannot start a worker: " + error);
          continue;
        }
        running.push_back(std::move(r));
      }
      // The loop above has just filled the free slots, so no running worker means that the jobs
      // are used up or a signal has stopped the run.
      if (running.empty()) break;
      Ended how = Ended::Failed;
      const int i = reap(running, how);
      if (i < 0) {
        // A short pause between polls keeps the wait from using a whole processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // Moved out before the erase, which shifts the later entries so that index i no longer means
      // this worker.
      Running r = std::move(running[size_t(i)]);
      running.erase(running.begin() + i);
      bar.clear();
      relay(r.outFile, stdout);
      const bool said = relay(r.errFile, stderr);
      if (how == Ended::Converted) {
        ++converted;
      } else if (how == Ended::Failed) {
        ++failed;
        // A worker that crashed or could not be executed may leave no message, so the file is
        // named here. Interrupted workers are counted as neither converted nor failed.
        if (!said) std::fprintf(stderr, "%s: the worker failed\n", jobs[r.job].in.c_str());
      }
      ++finished;
      bar.update(finished);
    }
  }
  std::error_code ec;
  fs::remove_all(captures, ec);
  // Covers interrupted workers and jobs not started: of 10 files with 6 converted and 1 failed, 3
  // are left. Without an interrupt this is normally 0.
  const size_t left = jobs.size() - converted - failed;
  // Even with --quiet the summary appears when a file failed or was left over.
  if (!opts.quiet || failed || left) {
    std::printf("%zu file%s: %zu converted, %zu failed", jobs.size(), jobs.size() == 1 ? "" : "s", converted, failed);
    if (left) std::printf(", %zu not converted (interrupted)", left);
    std::printf("\n");
    std::fflush(stdout);
  }
  // Comes last, so the capture folder is gone and the summary is out before the program ends by
  // the signal.
  if (stopSignal) dieBySignal(stopSignal);
  return failed ? kExitFailed : kExitOk;
}

}  // namespace rbtool
