// Opening the file behind a host FolderItem: standard I/O with a mode
// string, or the operating system's own handle.
#include <stdlib.h>
#include <string.h>

#include "rb_alloc.h"
#include "rb_client.h"

#if defined(_WIN32)
#include <windows.h>
#include <wchar.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
using PathChar = wchar_t;
// The encoding and PathChar belong together: nativePath divides the converted byte count by
// sizeof(PathChar), so changing one without the other would miscount the units.
const uint32_t kPathEncoding = kREALTextEncodingUTF16;
#else
using PathChar = char;
const uint32_t kPathEncoding = kREALTextEncodingUTF8;
#endif

// The folder item's native path as a NUL-terminated, malloc'd text in the
// platform's file-name encoding; null when it cannot be had or holds a NUL.
PathChar* nativePath(REALfolderItem f) noexcept {
  if (!f) return nullptr;
  REALstring path = nullptr;
  // A successful read leaves a string reference with this function, which is why the exits after
  // this point pass through REALUnlockString.
  if (!REALGetPropValueString(f, "NativePath", &path) || !path) {
    return nullptr;
  }
  PathChar* result = nullptr;
  REALstringData sd{};
  if (REALGetStringData(path, kPathEncoding, &sd)) {
    // sd.length counts bytes, while the loop and the terminator count PathChar units. With a
    // two-byte wchar_t, 20 bytes give 10 units and a block of 22 bytes.
    size_t units = sd.length / sizeof(PathChar);
    // An empty path and a byte count that ends in half a unit are both refused. The last test
    // keeps (units + 1) * sizeof(PathChar) from wrapping to a small allocation that memcpy would
    // overrun.
    if (sd.data && units > 0 && sd.length % sizeof(PathChar) == 0 && units < SIZE_MAX / sizeof(PathChar) - 1) {
      result = static_cast<PathChar*>(RBMalloc((units + 1) * sizeof(PathChar)));
      if (result) {
        memcpy(result, sd.data, units * sizeof(PathChar));
        result[units] = 0;
        for (size_t i = 0; i < units; ++i) {
          if (result[i] == 0) {  // an embedded NUL would open another file
            RBFree(result);
            result = nullptr;
            break;
          }
        }
      }
    }
    // result is a separate copy by now, so it outlives both the converted data and the string
    // released below.
    REALDisposeStringData(&sd);
  }
  REALUnlockString(path);
  return result;
}

FILE* openPath(const PathChar* path, const char* mode) noexcept {
#if defined(_WIN32)
  // Room for seven mode characters and the terminator. A longer mode is cut after its seventh
  // character, and the cast through unsigned char keeps a high byte from being sign-extended.
  wchar_t wmode[8];
  size_t i = 0;
  for (; mode[i] && i < 7; ++i) wmode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
  wmode[i] = 0;
  return _wfopen(path, wmode);
#else
  return fopen(path, mode);
#endif
}

}  // namespace

// The path is needed just for the duration of the open call, so it is freed before the result is
// looked at. A null return therefore leaves nothing for the caller to release.
FILE* FolderItem_Open(REALfolderItem f, const char* mode) noexcept {
  if (!f || !mode) return nullptr;
  PathChar* path = nativePath(f);
  if (!path) return nullptr;
  FILE* file = openPath(path, mode);
  RBFree(path);
  return file;
}

// Ownership of nativePath's block passes straight to the caller. The return compiles because
// RBPathChar and PathChar are the same type on each platform, and the two pairs of definitions
// have to stay in step.
RBPathChar* FolderItem_NativePath(REALfolderItem f) noexcept { return nativePath(f); }

// OS handles: a HANDLE on Windows; elsewhere descriptor + 1, so null stays
// "no handle" while descriptor 0 is representable.
#if defined(_WIN32)

namespace {
RBOSFile openOS(const wchar_t* path, int mode) noexcept {
  HANDLE h;
  if (mode == kRBOSOpenRead) {
    // OPEN_EXISTING makes a missing file an error instead of creating an empty one to read.
    h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                    mode == kRBOSOpenWriteTruncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, which is not null. It is folded into
  // null here so that callers have one test for "no handle" on both platforms.
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  return reinterpret_cast<RBOSFile>(h);
}
}  // namespace

namespace {
// One system read or write of at most 1 GiB; 0 at the end or on failure.
size_t osRead(RBOSFile file, uint8_t* p, size_t n) noexcept {
  // ReadFile counts in a 32-bit DWORD, so n must fit one. RBOSFile_Read sees to that by capping
  // its requests at 1 GiB.
  DWORD got = 0;
  return ReadFile(reinterpret_cast<HANDLE>(file), p, static_cast<DWORD>(n), &got, nullptr) ? got : 0;
}
size_t osWrite(RBOSFile file, const uint8_t* p, size_t n) noexcept {
  DWORD put = 0;
  return WriteFile(reinterpret_cast<HANDLE>(file), p, static_cast<DWORD>(n), &put, nullptr) ? put : 0;
}
}  // namespace

int RBOSFile_Seek(RBOSFile file, long offset, int origin) noexcept {
  if (!file) return -1;
  // An unknown origin selects 0xFFFFFFFF, which is none of the three FILE_ methods, and the next
  // line turns it into an error before the system is called.
  DWORD method = origin == SEEK_SET ? FILE_BEGIN : origin == SEEK_CUR ? FILE_CURRENT : origin == SEEK_END ? FILE_END : 0xFFFFFFFFu;
  if (method == 0xFFFFFFFFu) return -1;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(reinterpret_cast<HANDLE>(file), distance, nullptr, method) ? 0 : -1;
}

bool RBOSFile_Close(RBOSFile file) noexcept {
  return file && CloseHandle(reinterpret_cast<HANDLE>(file));
}

int64_t RBOSFile_Remaining(RBOSFile file) noexcept {
  if (!file) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(file);
  if (GetFileType(h) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size, here, zero;
  zero.QuadPart = 0;
  if (!GetFileSizeEx(h, &size) || !SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return -1;
  // A seek may have put the position past the end of the file. That gives -1 and not a negative
  // count; a file of 100 bytes at position 40 gives 60.
  if (size.QuadPart < here.QuadPart) return -1;
  return static_cast<int64_t>(size.QuadPart - here.QuadPart);
}

#else

namespace {
// Undoes the + 1 applied in openOS: descriptor 0 travels as handle value 1 and comes back as 0.
// Callers test for null first, since null would turn into descriptor -1.
int descriptor(RBOSFile file) noexcept { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

RBOSFile openOS(const char* path, int mode) noexcept {
  int flags = O_RDONLY;
  // Reading is the default and lacks O_CREAT, so a missing file fails to open. The two write modes
  // differ just in O_TRUNC; without it old bytes beyond the newly written ones stay in the file.
  if (mode == kRBOSOpenWrite) flags = O_WRONLY | O_CREAT;
  if (mode == kRBOSOpenWriteTruncate) flags = O_WRONLY | O_CREAT | O_TRUNC;
  int fd = open(path, flags, 0666);
  if (fd < 0) return nullptr;
  return reinterpret_cast<RBOSFile>(static_cast<intptr_t>(fd) + 1);
}
}  // namespace

namespace {
size_t osRead(RBOSFile file, uint8_t* p, size_t n) noexcept {
  ssize_t got = read(descriptor(file), p, n);
  return got > 0 ? static_cast<size_t>(got) : 0;
}
size_t osWrite(RBOSFile file, const uint8_t* p, size_t n) noexcept {
  ssize_t put = write(descriptor(file), p, n);
  return put > 0 ? static_cast<size_t>(put) : 0;
}
}  // namespace

int RBOSFile_Seek(RBOSFile file, long offset, int origin) noexcept {
  if (!file || (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END)) return -1;
  // lseek returns the new offset, but the fseek shape wants 0 for success, so a non-negative
  // offset is reduced to 0.
  return lseek(descriptor(file), static_cast<off_t>(offset), origin) < 0 ? -1 : 0;
}

bool RBOSFile_Close(RBOSFile file) noexcept {
  return file && close(descriptor(file)) == 0;
}

int64_t RBOSFile_Remaining(RBOSFile file) noexcept {
  if (!file) return -1;
  struct stat st;
  // st_size measures readable content for regular files, so other kinds are turned away before the
  // subtraction.
  if (fstat(descriptor(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t here = lseek(descriptor(file), 0, SEEK_CUR);
  if (here < 0 || here > st.st_size) return -1;
  return static_cast<int64_t>(st.st_size - here);
}

#endif

// Whole items, in system calls of at most 1 GiB each.
size_t RBOSFile_Read(void* dst, size_t size, size_t count, RBOSFile file) noexcept {
  // The division tests whether size * count would overflow without computing the product. Null
  // pointers and zero sizes also return 0, so a 0 result does not tell bad arguments from end of
  // file.
  if (!file || !dst || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  size_t total = size * count, done = 0;
  uint8_t* p = static_cast<uint8_t*>(dst);
  while (done < total) {
    // Short reads are normal, so the loop continues from done until a call yields nothing. If the
    // system fills each request, 2.5 GiB takes three calls: 1 GiB, 1 GiB and 0.5 GiB.
    size_t got = osRead(file, p + done, total - done > 0x40000000u ? 0x40000000u : total - done);
    if (got == 0) break;
    done += got;
  }
  // A trailing partial item is left out of the count although its bytes are in dst and the file
  // position has moved past them: 10 bytes read with size 4 return 2.
  return done / size;
}

size_t RBOSFile_Write(const void* src, size_t size, size_t count, RBOSFile file) noexcept {
  if (!file || !src || size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  size_t total = size * count, done = 0;
  const uint8_t* p = static_cast<const uint8_t*>(src);
  while (done < total) {
    size_t put = osWrite(file, p + done, total - done > 0x40000000u ? 0x40000000u : total - done);
    if (put == 0) break;
    done += put;
  }
  // As with reading, a result below count means the write stopped early, and bytes of an
  // unfinished item may already be in the file.
  return done / size;
}

RBOSFile FolderItem_OpenOS(REALfolderItem f, int mode) noexcept {
  // Modes are checked before the path is fetched. openOS relies on this, because it treats an
  // unknown mode as truncation-free writing on Windows but as reading elsewhere.
  if (mode != kRBOSOpenRead && mode != kRBOSOpenWrite && mode != kRBOSOpenWriteTruncate) return nullptr;
  PathChar* path = nativePath(f);
  if (!path) return nullptr;
  RBOSFile file = openOS(path, mode);
  RBFree(path);
  return file;
}
