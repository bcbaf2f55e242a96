// The codec kit: files as sources and sinks.
#include "codec_kit.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rb_alloc.h"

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

namespace {

bool FileWrite(void* ctx, const uint8_t* data, size_t n) noexcept {
  return RBOSFile_Write(data, 1, n, static_cast<RBOSFile>(ctx)) == n;
}

bool FileEnd(void* ctx, bool keep) noexcept {
  const bool closed = RBOSFile_Close(static_cast<RBOSFile>(ctx));
  return keep && closed;
}

}  // namespace

bool Sink::OpenFile(REALfolderItem f) noexcept {
  if (kind_ != Kind::kFile || end_) return false;
  constexpr size_t kBufferBytes = 64 * 1024;
  if (!data_) {
    data_ = static_cast<uint8_t*>(RBMalloc(kBufferBytes));
    capacity_ = data_ ? kBufferBytes : 0;  // without it every block is written at once
  }
  RBOSFile file = FolderItem_OpenReplacingOS(f, kRBOSOpenWriteTruncate);
  if (!file) return false;
  write_ = FileWrite;
  ctx_ = file;
  end_ = FileEnd;
  return true;
}


}  // namespace kit
