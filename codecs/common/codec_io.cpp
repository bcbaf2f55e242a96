// The codec kit: byte source and byte sink. Host independent: files and
// host streams come in through their reader and writer functions.
#include "codec_kit.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rb_alloc.h"

namespace kit {

// ---- source --------------------------------------------------------------------

Source::Source(const void* data, size_t size) noexcept : kind_(SourceKind::kMemory) {
  base_ = static_cast<const uint8_t*>(data);
  // A null block counts as empty whatever size was given.
  if (!base_) size = 0;
  cur_ = base_;
  end_ = base_ ? base_ + size : base_;
  length_ = static_cast<int64_t>(size);
  // The whole block counts as delivered from the start: consumed_ includes the bytes between cur_
  // and end_ that are still unread.
  consumed_ = size;
}

// A source built on a reader has no memory block behind it, so kMemory is turned into kBuffered.
Source::Source(SourceKind kind, ReadFn read, SeekFn seek, void* ctx, int64_t length) noexcept
    : kind_(kind == SourceKind::kMemory ? SourceKind::kBuffered : kind), read_(read), seek_(seek), ctx_(ctx),
      length_(length) {
  // Without the buffer a buffered source is read request by request.
  if (kind_ == SourceKind::kBuffered) buf_ = static_cast<uint8_t*>(RBMalloc(kReadAheadBytes));
  // Without a seek function, an exact source can only stay where it is or be read onwards.
  if (kind_ == SourceKind::kExact) seek_ = nullptr;
}

Source::~Source() { RBFree(buf_); }

// The reader is called only here, which keeps consumed_ in step with what it delivered. A null dst
// is passed on and means skip.
size_t Source::Pull(uint8_t* dst, size_t n) noexcept {
  if (!read_ || n == 0) return 0;
  size_t got = read_(ctx_, dst, n);
  if (got > n) got = n;  // never trust a reader for more than asked
  consumed_ += got;
  return got;
}

// Uses up the bytes at hand, then goes to the reader. On failure the bytes already taken stay
// consumed, so the position is not restored.
bool Source::ReadSlow(uint8_t* dst, size_t n) noexcept {
  for (;;) {
    const size_t have = n < static_cast<size_t>(end_ - cur_) ? n : static_cast<size_t>(end_ - cur_);
    if (have) {
      if (dst) {
        memcpy(dst, cur_, have);
        dst += have;
      }
      cur_ += have;
      n -= have;
    }
    if (n == 0) return true;
    if (kind_ == SourceKind::kMemory) return false;
    // Small requests refill the buffer and go round again. A refill may be shorter than n; the
    // loop repeats until the request is met or the reader delivers nothing.
    if (buf_ && n < kReadAheadBytes) {
      const size_t got = Pull(buf_, kReadAheadBytes);
      if (got == 0) return false;
      cur_ = buf_;
      end_ = buf_ + got;
      continue;
    }
    if (kind_ == SourceKind::kExact) return Pull(dst, n) == n;  // short: ended
    // Large reads go straight to the caller's buffer; a buffered reader has
    // ended only when it delivers nothing.
    while (n > 0) {
      const size_t got = Pull(dst, n);
      if (got == 0) return false;
      if (dst) dst += got;
      n -= got;
    }
    return true;
  }
}

// Unlike ReadSlow, running out of data is no failure here: the count returned says how much came.
// A null dst skips the bytes.
size_t Source::ReadSome(void* dst, size_t n) noexcept {
  uint8_t* d = static_cast<uint8_t*>(dst);
  size_t done = 0;
  for (;;) {
    const size_t avail = static_cast<size_t>(end_ - cur_);
    const size_t k = n - done < avail ? n - done : avail;
    if (k) {
      if (d) memcpy(d + done, cur_, k);
      cur_ += k;
      done += k;
    }
    if (done == n || kind_ == SourceKind::kMemory) return done;
    if (kind_ == SourceKind::kExact) return done + Pull(d ? d + done : nullptr, n - done);
    if (!buf_ || n - done >= kReadAheadBytes / 2) {
      // Large requests bypass the buffer.
      while (done < n) {
        const size_t got = Pull(d ? d + done : nullptr, n - done);
        if (got == 0) break;
        done += got;
      }
      return done;
    }
    // The buffer is used up at this point, since done is still below n, so overwriting it loses
    // nothing.
    const size_t got = Pull(buf_, kReadAheadBytes);
    if (got == 0) return done;
    cur_ = buf_;
    end_ = buf_ + got;
  }
}

// Lends n bytes in place instead of copying them. A pointer into the read buffer holds only until
// the next refill. Null does not prove the end of the data: the reader is asked just once and may
// deliver less. No bytes are consumed then, so the caller can still use Read.
const uint8_t* Source::Take(size_t n) noexcept {
  if (static_cast<size_t>(end_ - cur_) >= n) {
    const uint8_t* p = cur_;
    cur_ += n;
    return p;
  }
  if (!buf_ || n > kReadAheadBytes) return nullptr;
  const size_t rest = static_cast<size_t>(end_ - cur_);
  // The unread rest usually lies in this same buffer and may overlap its new place, hence memmove.
  if (rest) memmove(buf_, cur_, rest);
  const size_t got = Pull(buf_ + rest, kReadAheadBytes - rest);
  cur_ = buf_;
  end_ = buf_ + rest + got;
  if (static_cast<size_t>(end_ - cur_) < n) return nullptr;
  cur_ += n;
  return buf_;
}

bool Source::SeekTo(uint64_t offset) noexcept {
  const uint64_t at = Position();
  if (offset == at) return true;
  // A negative length means unknown and skips this check. An offset equal to the length is allowed
  // and stands at the end.
  if (length_ >= 0 && offset > static_cast<uint64_t>(length_)) return false;
  if (kind_ == SourceKind::kMemory) {
    cur_ = base_ + offset;
    return true;
  }
  if (kind_ == SourceKind::kExact) return false;
  // Inside the bytes at hand: no reader call.
  if (buf_ && end_) {
    const uint64_t windowStart = consumed_ - static_cast<uint64_t>(end_ - buf_);
    if (offset >= windowStart && offset <= consumed_) {
      cur_ = buf_ + (offset - windowStart);
      return true;
    }
  }
  // After a reader seek the buffered bytes belong to the old place, so the buffer is emptied and
  // the next read refills it. A failed seek falls through to skipping, which works only forwards.
  if (seek_ && seek_(ctx_, offset)) {
    consumed_ = offset;
    cur_ = end_ = buf_;
    return true;
  }
  // Forward on a pipe: skip.
  if (offset > at && offset - at <= static_cast<uint64_t>(SIZE_MAX)) return Read(nullptr, static_cast<size_t>(offset - at));
  return false;
}

// ---- sink ----------------------------------------------------------------------

Sink::Sink(size_t reserve) noexcept : kind_(Kind::kMemory) {
  // A failed reservation is not recorded as a failure; the first Write or Room tries again to get
  // memory.
  if (reserve) Reserve(reserve);
}

// Takes the kept block over and empties the holder, so the block has one owner at a time. The
// destructor may hand it back for the next sink.
Sink::Sink(KeptBuffer* kept, size_t reserve) noexcept : kind_(Kind::kMemory), kept_(kept) {
  if (kept && kept->data) {
    data_ = kept->data;
    capacity_ = kept->capacity;
    kept->data = nullptr;
    kept->capacity = 0;
  }
  if (reserve > capacity_) {
    // Nothing to keep of the old contents: a new allocation, not a copy.
    FreeBlock(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    Reserve(reserve);
  }
}

// The constructor above reads this state as nothing kept, so it must be set before a holder is
// first used.
void InitKept(KeptBuffer* kept) noexcept {
  kept->data = nullptr;
  kept->capacity = 0;
}

// The reset keeps a freed pointer from being adopted by a later sink.
void FreeKept(KeptBuffer* kept) noexcept {
  FreeBlock(kept->data, kept->capacity);
  InitKept(kept);
}

Sink::Sink(WriteFn write, void* ctx) noexcept : kind_(Kind::kStream), write_(write), ctx_(ctx) {}

// Writing fails until OpenFile has set end_, which marks an open target throughout this class.
Sink::Sink() noexcept : kind_(Kind::kFile) {}

Sink::~Sink() {
  if (end_) end_(ctx_, false);  // an unfinished file is abandoned
  constexpr size_t kKeepLeast = size_t{1} << 20, kKeepMost = size_t{256} << 20;
  // Only blocks of 1 MiB to 256 MiB go back to the holder: 4 MiB is kept, 300 MiB is freed. If the
  // holder already has a block, this one is freed too, as overwriting the pointer would leak the
  // other.
  if (kept_ && !kept_->data && capacity_ >= kKeepLeast && capacity_ <= kKeepMost) {
    kept_->data = data_;
    kept_->capacity = capacity_;
    return;
  }
  // The two kinds allocate differently, and each block must go back the way it came.
  if (kind_ == Kind::kMemory)
    FreeBlock(data_, capacity_);
  else
    RBFree(data_);  // a file's buffer
}

// Enlarges memory sinks only. Pointer and capacity change together and only on success.
bool Sink::Reserve(size_t n) noexcept {
  if (kind_ != Kind::kMemory) return false;
  if (n <= capacity_) return true;
  void* p = ResizeBlock(data_, capacity_, used_, n);
  if (!p) return false;
  data_ = static_cast<uint8_t*>(p);
  capacity_ = n;
  return true;
}

// Doubling keeps reallocations rare while appending. With capacity 100 and need 130 it tries 200,
// then just 130 if memory is short; only when both fail is the sink marked failed.
bool Sink::Grow(size_t need) noexcept {
  size_t grown = capacity_ < SIZE_MAX / 2 ? capacity_ * 2 : SIZE_MAX;
  if (grown < need) grown = need;
  if (Reserve(grown) || Reserve(need)) return true;
  failure_ = Failure::kNoMemory;
  return false;
}

bool Sink::FlushFile() noexcept {
  if (used_ && !Failed()) {
    if (!end_ || !write_(ctx_, data_, used_)) failure_ = Failure::kWrite;
  }
  // The buffer is emptied even when the write failed; the recorded failure stops all further
  // output.
  used_ = 0;
  return !Failed();
}

// A failure is lasting: once one is recorded, each later call returns false without writing.
bool Sink::Write(const void* data, size_t n) noexcept {
  if (Failed()) return false;
  if (n == 0) return true;
  switch (kind_) {
    case Kind::kStream:
      if (!write_ || !write_(ctx_, static_cast<const uint8_t*>(data), n)) failure_ = Failure::kWrite;
      return !Failed();
    case Kind::kMemory:
      // Tested by subtraction, because used_ + n itself could wrap and look small enough.
      if (n > SIZE_MAX - used_) {
        failure_ = Failure::kNoMemory;
        return false;
      }
      if (used_ + n > capacity_ && !Grow(used_ + n)) return false;
      memcpy(data_ + used_, data, n);
      used_ += n;
      return true;
    case Kind::kFile:
      if (!end_) {
        failure_ = Failure::kWrite;
        return false;
      }
      // Bytes already buffered must reach the file before the new ones. With 65536 capacity and
      // 60000 used, a block of 10000 first flushes, then starts the buffer anew.
      if (n > capacity_ - used_ && !FlushFile()) return false;
      // Also covers a sink whose buffer could not be allocated: capacity_ is 0, so each block goes
      // straight to the file.
      if (n >= capacity_) {
        if (!write_(ctx_, static_cast<const uint8_t*>(data), n)) failure_ = Failure::kWrite;
        return !Failed();
      }
      memcpy(data_ + used_, data, n);
      used_ += n;
      return true;
  }
  return false;
}

// Lends space for n bytes at the end of the data without counting them; used_ stays as it is. The
// pointer holds only until the sink next grows or flushes.
uint8_t* Sink::Room(size_t n) noexcept {
  if (Failed()) return nullptr;
  switch (kind_) {
    case Kind::kMemory:
      if (n > SIZE_MAX - used_) {
        failure_ = Failure::kNoMemory;
        return nullptr;
      }
      if (used_ + n > capacity_ && !Grow(used_ + n)) return nullptr;
      return data_ + used_;
    case Kind::kFile:
      // Too large for the buffer is no failure: the caller can still pass the bytes to Write.
      if (!end_ || n > capacity_) return nullptr;
      if (n > capacity_ - used_ && !FlushFile()) return nullptr;
      return data_ + used_;
    default:
      return nullptr;
  }
}

bool Sink::Finish() noexcept {
  if (kind_ != Kind::kFile) return !Failed();
  if (!end_) return false;
  // The result can be ignored because a failure is remembered. The end function must run either
  // way, as it also removes the temporary file.
  FlushFile();
  const bool kept = end_(ctx_, !Failed());
  // Cleared so that the destructor does not end the file a second time; calling Finish again
  // returns false.
  end_ = nullptr;
  ctx_ = nullptr;
  if (!kept) failure_ = Failure::kWrite;
  return !Failed();
}

}  // namespace kit
