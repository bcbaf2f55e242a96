// Interrupts and termination requests. A signal never leaves a cut output:
// the handler removes the temporary folder the output is being written in
// (the writer may keep a temporary file of its own there) and then ends the
// process as the signal would. While an operation that reports progress
// runs, SIGINT instead asks it to cancel, and the caller cleans up.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tool.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

namespace rbtool {
namespace {

volatile std::sig_atomic_t gCancellable = 0;
volatile std::sig_atomic_t gCancel = 0;
volatile std::sig_atomic_t gPending = 0;
volatile std::sig_atomic_t gHaveTemp = 0;
volatile std::sig_atomic_t gDeferred = 0;   // batch parent: record the signal only
volatile std::sig_atomic_t gDeferredSignal = 0;

// Fixed buffers: the handler may not allocate.
char gTempDir[4096];
char gTempFile[4096];
#if !defined(_WIN32)
int gTempDirFd = -1;
#endif

// Only async-signal-safe calls below (on Linux the folder is listed with the
// raw system call; elsewhere only the known file is removed).
void removeTemporaryOutput() {
  if (!gHaveTemp) return;
#if defined(_WIN32)
  DeleteFileA(gTempFile);
  RemoveDirectoryA(gTempDir);
#else
  unlink(gTempFile);
#if defined(__linux__)
  if (gTempDirFd >= 0) {
    alignas(8) static char buf[4096];
    for (int rounds = 0; rounds < 64; ++rounds) {
      if (lseek(gTempDirFd, 0, SEEK_SET) != 0) break;
      long n = syscall(SYS_getdents64, gTempDirFd, buf, sizeof buf);
      if (n <= 0) break;
      bool removed = false;
      for (long off = 0; off < n;) {
        // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
        unsigned short reclen;
        std::memcpy(&reclen, buf + off + 16, sizeof reclen);
        const char* name = buf + off + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && unlinkat(gTempDirFd, name, 0) == 0)
          removed = true;
        if (reclen == 0) break;
        off += reclen;
      }
      if (!removed) break;
    }
  }
#endif
  rmdir(gTempDir);
#endif
  gHaveTemp = 0;
}

extern "C" void OnSignal(int sig) {
  if (gDeferred) {
    gDeferredSignal = sig;
#if defined(_WIN32)
    std::signal(sig, OnSignal);
#endif
    return;
  }
  if (sig == SIGINT && gCancellable) {
    gCancel = 1;
#if defined(_WIN32)
    std::signal(sig, OnSignal);   // the C library resets the handler
#endif
    return;
  }
#if defined(_WIN32)
  // The handler runs on a thread of its own while the writer holds the
  // temporary file open: the writer finishes, then the caller cleans up.
  if (gHaveTemp) {
    gPending = 1;
    std::signal(sig, OnSignal);
    return;
  }
#endif
  dieBySignal(sig);
}

}  // namespace

void installSignalHandlers() {
#if defined(_WIN32)
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGBREAK, OnSignal);
#else
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
  sa.sa_flags = 0;   // no SA_RESTART: a waiting batch parent wakes up
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;   // started in the background with signals ignored
    sigaction(sig, &sa, nullptr);
  }
#endif
}

void setCancellable(bool on) {
  if (on) gCancel = 0;
  gCancellable = on ? 1 : 0;
}

bool cancelRequested() { return gCancel != 0; }

bool interruptPending() { return gPending != 0; }

void setDeferredSignals(bool on) { gDeferred = on ? 1 : 0; }
int deferredSignal() { return gDeferredSignal; }

StopSignalsHeld::StopSignalsHeld() {
#if !defined(_WIN32)
  static_assert(sizeof(sigset_t) <= sizeof old_, "signal mask does not fit");
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(old_));
#endif
}

StopSignalsHeld::~StopSignalsHeld() {
#if !defined(_WIN32)
  sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(old_), nullptr);
#endif
}

void setTemporaryOutput(const char* dir, const char* file) {
#if !defined(_WIN32)
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &old);
  if (gTempDirFd >= 0) close(gTempDirFd);
  gTempDirFd = -1;
#endif
  gHaveTemp = 0;
  if (dir && file && std::strlen(dir) < sizeof gTempDir && std::strlen(file) < sizeof gTempFile) {
    std::strcpy(gTempDir, dir);
    std::strcpy(gTempFile, file);
#if !defined(_WIN32)
#if defined(O_DIRECTORY)
    gTempDirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
    gTempDirFd = open(dir, O_RDONLY);
#endif
#endif
    gHaveTemp = 1;
  }
#if !defined(_WIN32)
  sigprocmask(SIG_SETMASK, &old, nullptr);
#endif
}

void dieBySignal(int sig) {
  removeTemporaryOutput();
#if defined(_WIN32)
  (void)sig;
  _exit(kExitCanceled);
#else
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  _exit(128 + sig);
#endif
}

}  // namespace rbtool
