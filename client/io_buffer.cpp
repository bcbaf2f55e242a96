// IOBuffer: a memory stream with the calling shapes of fread, fwrite, fseek,
// and the adapters that give files, buffers and OS handles one shape.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "rb_alloc.h"
#include "rb_client.h"

// Copies items between caller memory and a growable block, and wraps memory buffers, stdio files
// and OS handles in functions of one signature that take a void pointer. Reading, writing and
// seeking in an IOBuffer share a single position, and its size is the whole extent of the block,
// not the number of bytes written. A buffer for writing is set up by IOBuffer_InitWriting and
// released by IOBuffer_Free. A write that grows the block may move it, so pointers into data must
// not be kept across writes. The adapters cast the pointer unchecked, so function and object must
// be paired correctly.
size_t IOBuffer_Read(void* dst, size_t size, size_t count, IOBuffer* buffer) noexcept {
  if (!buffer || !dst || size == 0 || count == 0 || buffer->position >= buffer->size) return 0;
  // Rounds down to whole items: with 10 bytes left and size 4, two items are copied and the last 2
  // bytes stay unread. Because n never exceeds this figure, n * size cannot overflow.
  size_t available = (buffer->size - buffer->position) / size;
  if (available == 0) return 0;
  size_t n = available < count ? available : count;
  memcpy(dst, buffer->data + buffer->position, n * size);
  buffer->position += n * size;
  return n;
}

// A write is all or nothing: it returns count or 0, and on 0 the position and the contents are
// unchanged. Both overflow checks come before the buffer is touched.
size_t IOBuffer_Write(const void* src, size_t size, size_t count, IOBuffer* buffer) noexcept {
  if (!buffer || size == 0 || count == 0) return 0;
  if (!src) return 0;
  if (count > SIZE_MAX / size) return 0;
  size_t total = size * count;
  if (buffer->position > SIZE_MAX - total) return 0;
  size_t needed = buffer->position + total;
  // Bytes inside the present size are overwritten in place, so growth concerns just the part that
  // reaches beyond it. A growStep of 0 makes the buffer fixed in size.
  if (needed > buffer->size) {
    // Grow in whole steps, to the size repeated steps would reach, in one go.
    if (buffer->growStep == 0) return 0;
    size_t missing = needed - buffer->size;
    // Rounds up. With size 100, position 90, 130 new bytes and a step of 50, needed is 220 and
    // missing is 120, which takes 3 steps and gives a new size of 250.
    size_t steps = missing / buffer->growStep + (missing % buffer->growStep != 0);
    if (steps > (SIZE_MAX - buffer->size) / buffer->growStep) return 0;
    size_t newSize = buffer->size + steps * buffer->growStep;
    // The result is held apart until it is checked, so a failed growth leaves data and size as
    // they were. After a start with initial 0, data is null here, and the first write relies on
    // RBRealloc accepting that.
    void* grown = RBRealloc(buffer->data, newSize);
    if (!grown) return 0;
    buffer->data = static_cast<uint8_t*>(grown);
    buffer->size = newSize;
  }
  memcpy(buffer->data + buffer->position, src, total);
  buffer->position += total;
  return count;
}

int IOBuffer_Seek(IOBuffer* buffer, long offset, int origin) noexcept {
  if (!buffer) return -1;
  // Work in a wide signed type: size and position may exceed long.
  const long long size = buffer->size > static_cast<size_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(buffer->size);
  long long target;
  switch (origin) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<long long>(buffer->position) + offset; break;
    // The end is counted from the last byte: with size 10, offset 0 goes to position 9 and offset
    // -9 to position 0.
    case SEEK_END: target = size - 1 + offset; break;
    default: return -1;
  }
  // The position must land on an existing byte, so every seek in an empty buffer fails. The old
  // position survives a failure.
  if (target < 0 || target >= size) return -1;
  buffer->position = static_cast<size_t>(target);
  return 0;
}

// Overwrites the fields without releasing an earlier block, so a buffer in use has to go through
// IOBuffer_Free first. If the allocation fails, the buffer is left empty but consistent.
bool IOBuffer_InitWriting(IOBuffer* buffer, size_t initial, size_t growStep) noexcept {
  if (!buffer) return false;
  *buffer = IOBuffer{nullptr, 0, 0, growStep};
  if (initial == 0) return true;
  buffer->data = static_cast<uint8_t*>(RBMalloc(initial));
  if (!buffer->data) return false;
  buffer->size = initial;
  return true;
}

// growStep is kept, so the emptied buffer can be written to again and grows from nothing.
void IOBuffer_Free(IOBuffer* buffer) noexcept {
  if (!buffer) return;
  RBFree(buffer->data);
  *buffer = IOBuffer{nullptr, 0, 0, buffer->growStep};
}

size_t RBStdio_Read(void* dst, size_t size, size_t count, void* file) noexcept {
  return file ? fread(dst, size, count, static_cast<FILE*>(file)) : 0;
}
size_t RBStdio_Write(const void* src, size_t size, size_t count, void* file) noexcept {
  return file ? fwrite(src, size, count, static_cast<FILE*>(file)) : 0;
}
int RBStdio_Seek(void* file, long offset, int origin) noexcept {
  return file ? fseek(static_cast<FILE*>(file), offset, origin) : -1;
}
size_t RBBuffer_Read(void* dst, size_t size, size_t count, void* buffer) noexcept {
  return IOBuffer_Read(dst, size, count, static_cast<IOBuffer*>(buffer));
}
size_t RBBuffer_Write(const void* src, size_t size, size_t count, void* buffer) noexcept {
  return IOBuffer_Write(src, size, count, static_cast<IOBuffer*>(buffer));
}
int RBBuffer_Seek(void* buffer, long offset, int origin) noexcept {
  return IOBuffer_Seek(static_cast<IOBuffer*>(buffer), offset, origin);
}
size_t RBOS_Read(void* dst, size_t size, size_t count, void* file) noexcept {
  return RBOSFile_Read(dst, size, count, static_cast<RBOSFile>(file));
}
size_t RBOS_Write(const void* src, size_t size, size_t count, void* file) noexcept {
  return RBOSFile_Write(src, size, count, static_cast<RBOSFile>(file));
}
int RBOS_Seek(void* file, long offset, int origin) noexcept {
  return RBOSFile_Seek(static_cast<RBOSFile>(file), offset, origin);
}

int64_t RBStdio_Remaining(FILE* file) noexcept {
  if (!file) return -1;
#if defined(_WIN32)
  // long has 32 bits on Windows, so the 64-bit calls are needed for files of 2 GiB and more.
  int64_t here = _ftelli64(file);
  if (here < 0 || _fseeki64(file, 0, SEEK_END) != 0) return -1;
  int64_t end = _ftelli64(file);
  if (_fseeki64(file, here, SEEK_SET) != 0) return -1;
#else
  long here = ftell(file);
  if (here < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
  long end = ftell(file);
  // The length is found by moving to the end, so the old position must be restored before
  // returning; otherwise the caller's next read would start at the end.
  if (fseek(file, here, SEEK_SET) != 0) return -1;
#endif
  // Also catches a failed position query at the end: it yields -1, which is below here, already
  // known to be at least 0.
  if (end < here) return -1;
  return static_cast<int64_t>(end) - static_cast<int64_t>(here);
}
