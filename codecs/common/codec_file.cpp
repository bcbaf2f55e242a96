// The codec kit: files as sources and sinks. A save never writes into the
// file it replaces: it writes a new file beside it and, once every byte is
// written and the file closed, puts it in the target's place in one step
// (rename; MoveFileExW on Windows). Every failure removes the new file and
// leaves the target as it was.
#include "codec_kit.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rb_alloc.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
#endif
#endif

namespace kit {

namespace {

size_t FileRead(void* ctx, uint8_t* dst, size_t n) noexcept {
  RBOSFile file = static_cast<RBOSFile>(ctx);
  if (dst) return RBOSFile_Read(dst, 1, n, file);
  uint8_t scratch[4096];  // skipped bytes
  size_t done = 0;
  while (done < n) {
    const size_t want = n - done < sizeof scratch ? n - done : sizeof scratch;
    const size_t got = RBOSFile_Read(scratch, 1, want, file);
    done += got;
    if (got < want) break;
  }
  return done;
}

bool FileSeek(void* ctx, uint64_t offset) noexcept {
  if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
  return RBOSFile_Seek(static_cast<RBOSFile>(ctx), static_cast<long>(offset), SEEK_SET) == 0;
}

}  // namespace

Source::Source(RBOSFile file) noexcept
    : Source(SourceKind::kBuffered, FileRead, FileSeek, file, RBOSFile_Remaining(file)) {}

// ---- saves: a temporary file beside the target, then one replacing step -------

namespace {

// The file a save writes: the temporary file and the target it replaces.
struct SaveTarget {
#if defined(_WIN32)
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int fd = -1;
#endif
  RBPathChar* target = nullptr;  // the file the folder item names (links followed)
  RBPathChar* temp = nullptr;
  bool existed = false;          // the target was there when the save began
};

void FreeTarget(SaveTarget* t) noexcept {
  RBFree(t->target);
  RBFree(t->temp);
  RBFree(t);
}

// A save target that owns `path`; null (the path freed) without memory.
SaveTarget* NewTarget(RBPathChar* path) noexcept {
  auto* t = static_cast<SaveTarget*>(RBMalloc(sizeof(SaveTarget)));
  if (!t) {
    RBFree(path);
    return nullptr;
  }
  *t = SaveTarget{};
  t->target = path;
  return t;
}

size_t PathLength(const RBPathChar* p) noexcept {
  size_t n = 0;
  while (p[n]) ++n;
  return n;
}

// "<dir>/.<name>.<tag>.tmp" beside `target`, or null.
RBPathChar* TempPathFor(const RBPathChar* target, unsigned long tag) noexcept {
  const size_t n = PathLength(target);
  size_t slash = n;
  while (slash > 0 && target[slash - 1] != '/'
#if defined(_WIN32)
         && target[slash - 1] != '\\' && target[slash - 1] != ':'
#endif
  )
    --slash;
  char suffix[40];
  const int k = snprintf(suffix, sizeof suffix, ".%lx.tmp", tag);
  if (k <= 0 || n > SIZE_MAX / sizeof(RBPathChar) - 64) return nullptr;
  RBPathChar* p = static_cast<RBPathChar*>(RBMalloc((n + 2 + static_cast<size_t>(k)) * sizeof(RBPathChar)));
  if (!p) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < slash; ++i) p[o++] = target[i];
  p[o++] = '.';
  for (size_t i = slash; i < n; ++i) p[o++] = target[i];
  for (int i = 0; i < k; ++i) p[o++] = static_cast<RBPathChar>(suffix[i]);
  p[o] = 0;
  return p;
}

#if defined(_WIN32)

bool TargetWrite(void* ctx, const uint8_t* data, size_t n) noexcept {
  auto* t = static_cast<SaveTarget*>(ctx);
  size_t done = 0;
  while (done < n) {
    DWORD chunk = static_cast<DWORD>(n - done > 0x40000000u ? 0x40000000u : n - done);
    DWORD put = 0;
    if (!WriteFile(t->handle, data + done, chunk, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

bool TargetEnd(void* ctx, bool keep) noexcept {
  auto* t = static_cast<SaveTarget*>(ctx);
  bool ok = CloseHandle(t->handle) != 0 && keep;
  if (ok) ok = MoveFileExW(t->temp, t->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileW(t->temp);
  FreeTarget(t);
  return ok;
}

// Null when the target must not be replaced (a folder, a read-only file)
// or no temporary file can be made beside it.
SaveTarget* BeginSave(RBPathChar* path) noexcept {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE))) {
    RBFree(path);
    return nullptr;
  }
  SaveTarget* t = NewTarget(path);
  if (!t) return nullptr;
  for (unsigned long attempt = 0; attempt < 100; ++attempt) {
    t->temp = TempPathFor(path, (GetCurrentProcessId() << 8) ^ (GetTickCount() + attempt * 7919u));
    if (!t->temp) break;
    t->handle = CreateFileW(t->temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (t->handle != INVALID_HANDLE_VALUE) return t;
    const DWORD error = GetLastError();
    RBFree(t->temp);
    t->temp = nullptr;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  FreeTarget(t);
  return nullptr;
}

#else

bool TargetWrite(void* ctx, const uint8_t* data, size_t n) noexcept {
  auto* t = static_cast<SaveTarget*>(ctx);
  size_t done = 0;
  while (done < n) {
    const size_t chunk = n - done > 0x40000000u ? 0x40000000u : n - done;
    const ssize_t put = write(t->fd, data + done, chunk);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Puts the finished file in the target's place in one step. Over an
// existing file Linux exchanges the two names and then removes the old file
// under the temporary name: the target names the old or the new file at
// every moment, as with rename, but the file system does not start writing
// the whole new file back at the rename (ext4 does for a rename over a file),
// which would make every save over an existing file twice as slow.
bool Replace(const SaveTarget* t) noexcept {
#if defined(__linux__) && defined(SYS_renameat2)
  if (t->existed && syscall(SYS_renameat2, AT_FDCWD, t->temp, AT_FDCWD, t->target, RENAME_EXCHANGE) == 0) {
    unlink(t->temp);  // the old file now
    return true;
  }
#endif
  return rename(t->temp, t->target) == 0;
}

bool TargetEnd(void* ctx, bool keep) noexcept {
  auto* t = static_cast<SaveTarget*>(ctx);
  bool ok = close(t->fd) == 0 && keep;
  if (ok) ok = Replace(t);
  if (!ok) unlink(t->temp);
  FreeTarget(t);
  return ok;
}

// Whether the process may write an existing file: the system says so, and
// the file has a write bit at all (a write-protected file stays protected,
// even for a process the system lets write everything).
bool MayWrite(const char* path, const struct stat& st) noexcept {
  return access(path, W_OK) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

SaveTarget* BeginSave(char* path) noexcept {
  // A link is followed: the file it names is replaced, the link stays.
  struct stat st;
  bool exists = false;
  if (lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char* resolved = realpath(path, nullptr);
      if (resolved) {
        const size_t n = strlen(resolved);
        char* copy = static_cast<char*>(RBMalloc(n + 1));
        if (copy) memcpy(copy, resolved, n + 1);
        free(resolved);
        RBFree(path);
        path = copy;
        if (!path) return nullptr;
      }
    }
    exists = stat(path, &st) == 0;
  }
  // Only a regular file the process may write is replaced.
  if (exists && (!S_ISREG(st.st_mode) || !MayWrite(path, st))) {
    RBFree(path);
    return nullptr;
  }
  SaveTarget* t = NewTarget(path);
  if (!t) return nullptr;
  static unsigned long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long tag = (static_cast<unsigned long>(getpid()) << 16) ^ ++counter ^
                              (static_cast<unsigned long>(time(nullptr)) << 4);
    t->temp = TempPathFor(path, tag);
    if (!t->temp) break;
    t->fd = open(t->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (t->fd >= 0) {
      // The replacement keeps the old file's permission bits.
      if (exists) fchmod(t->fd, st.st_mode & 07777);
      t->existed = exists;
      return t;
    }
    const int error = errno;
    RBFree(t->temp);
    t->temp = nullptr;
    if (error != EEXIST) break;
  }
  FreeTarget(t);
  return nullptr;
}

#endif

}  // namespace

bool Sink::OpenFile(REALfolderItem f) noexcept {
  if (kind_ != Kind::kFile || end_ || !f) return false;
  constexpr size_t kBufferBytes = 64 * 1024;
  if (!data_) {
    data_ = static_cast<uint8_t*>(RBMalloc(kBufferBytes));
    capacity_ = data_ ? kBufferBytes : 0;  // without it every block is written at once
  }
  RBPathChar* path = FolderItem_NativePath(f);
  if (!path) return false;
  SaveTarget* target = BeginSave(path);  // owns the path from here
  if (!target) return false;
  write_ = TargetWrite;
  ctx_ = target;
  end_ = TargetEnd;
  return true;
}

}  // namespace kit
