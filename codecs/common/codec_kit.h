// The codec kit: what every importer and exporter shares. One status type
// (code and message), one error state (LastError and ErrorMessage, reset on
// entry), one byte source (memory, a file behind a read-ahead buffer, or a
// host stream asked for exact amounts) and one byte sink (memory, a file, or
// a host stream). Each codec links its own copy (hidden symbols).
//
// Nothing here throws; nothing allocates per byte, pixel or row.
#ifndef CODEC_KIT_H
#define CODEC_KIT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "rb_client.h"
#include "rb_plugin.h"

namespace kit {

// ---- status and error state ------------------------------------------------

// The codes importers and exporters report; each class lists those it can
// give in its ErrorValues. A codec's namespace takes them in with
// `using namespace kit::codes`.
inline namespace codes {
enum Code : int {
  kOk = 0,
  kCanceled = -1,
  kInvalidParameter = -2,
  kParse = -4,
  kCompressionNotSupported = -7,
  kUnsupportedFormat = -9,
  kCouldNotCreateFile = -10,
  kCouldNotOpenFile = -11,
  kInvalidColorSpace = -20,
  kInvalidDepth = -21,
  kOutOfMemory = -23,
  kCouldNotWrite = -30,
  kUnknownRawBitmapFormat = -55,
  kCouldNotConvert = -106,
};
}  // namespace codes

// Outcome of a step: a code (0 success) and a static message (null: none).
struct Status {
  int code = 0;
  const char* message = nullptr;
  bool ok() const noexcept { return code == 0; }
};

// The error state inside an importer's or exporter's instance data. Classes
// that declare ErrorMessage point its property at `errorMessage`; the
// message is owned (one reference).
struct ErrorState {
  RBInteger lastError;
  REALstring errorMessage;
};

// Constructor: no error, no message.
void InitError(ErrorState* e) noexcept;
// Entry of every operation: code 0, message released.
void ResetError(ErrorState* e) noexcept;
// Sets the code and replaces the message with a host copy of `message`
// (null: no message). Null `e` is ignored.
void SetError(ErrorState* e, int code, const char* message) noexcept;
inline void SetError(ErrorState* e, const Status& s) noexcept { SetError(e, s.code, s.message); }
// Sets the code only; the message stays.
inline void SetErrorCode(ErrorState* e, int code) noexcept {
  if (e) e->lastError = code;
}
// Replaces the message only (a host copy of `text`, null: none).
void SetErrorMessage(ErrorState* e, const char* text) noexcept;
// Destructor: releases the message.
void ReleaseError(ErrorState* e) noexcept;

// ---- byte source -----------------------------------------------------------

// Up to n bytes into dst (null dst: skip them); the number delivered. A
// buffered reader has ended when it delivers nothing; an exact one when it
// delivers fewer than asked.
using ReadFn = size_t (*)(void* ctx, uint8_t* dst, size_t n) noexcept;
// Moves a buffered reader to an absolute offset; false when it cannot.
using SeekFn = bool (*)(void* ctx, uint64_t offset) noexcept;

// How a source is read:
//  - kMemory: every byte is at hand and read in place;
//  - kBuffered: the reader may be asked for more than is needed now (files);
//    a 64 KiB read-ahead buffer stands in front of it;
//  - kExact: the reader is asked for exactly the bytes needed, in order
//    (host stream objects): no buffer, no seeking, one request per call.
enum class SourceKind { kMemory, kBuffered, kExact };

class Source {
 public:
  static constexpr size_t kReadAheadBytes = 64 * 1024;

  // Bytes the caller owns and keeps while the source is used.
  Source(const void* data, size_t size) noexcept;
  // A buffered or exact reader. `length` is the byte count from the
  // reader's position, or -1 when unknown; `seek` may be null.
  Source(SourceKind kind, ReadFn read, SeekFn seek, void* ctx, int64_t length) noexcept;
  // A file opened for reading (buffered, seekable); the caller closes it.
  explicit Source(RBOSFile file) noexcept;
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  SourceKind kind() const noexcept { return kind_; }
  bool InMemory() const noexcept { return kind_ == SourceKind::kMemory; }

  // Exactly n bytes into dst (null: skipped); false when the data ends first.
  bool Read(void* dst, size_t n) noexcept {
    if (static_cast<size_t>(end_ - cur_) >= n) {
      if (dst && n) memcpy(dst, cur_, n);
      cur_ += n;
      return true;
    }
    return ReadSlow(static_cast<uint8_t*>(dst), n);
  }
  // Up to n bytes into dst; fewer only when the data ends (what there was is
  // consumed).
  size_t ReadSome(void* dst, size_t n) noexcept;
  bool Byte(uint8_t* out) noexcept {
    if (cur_ < end_) {
      *out = *cur_++;
      return true;
    }
    return ReadSlow(out, 1);
  }

  // The bytes at hand without another read, not consumed: their count, and
  // where they are (null when none).
  size_t Available(const uint8_t** at) const noexcept {
    *at = cur_;
    return static_cast<size_t>(end_ - cur_);
  }
  // The next n bytes in place when they are at hand already, not consumed.
  const uint8_t* Window(size_t n) const noexcept {
    return static_cast<size_t>(end_ - cur_) >= n ? cur_ : nullptr;
  }
  // Consumes bytes Available or Window showed.
  void Consume(size_t n) noexcept { cur_ += n; }
  // The next n bytes in place, consumed, refilling the read-ahead buffer
  // when they fit it; null when they cannot be lent (nothing consumed: the
  // caller reads them into a buffer of its own).
  const uint8_t* Take(size_t n) noexcept;
  // Take, or else Read into `scratch` (n bytes); null when the data ends.
  const uint8_t* Fetch(size_t n, uint8_t* scratch) noexcept {
    const uint8_t* p = Take(n);
    if (p) return p;
    return Read(scratch, n) ? scratch : nullptr;
  }

  // Moves to an absolute offset from where the source began; false when
  // impossible (beyond a known length, or no way back).
  bool SeekTo(uint64_t offset) noexcept;
  // Offset of the next byte from where the source began.
  uint64_t Position() const noexcept { return consumed_ - static_cast<uint64_t>(end_ - cur_); }
  // Total byte count, or -1 when unknown.
  int64_t Length() const noexcept { return length_; }
  // Bytes after the position, or -1 when unknown.
  int64_t Remaining() const noexcept {
    if (length_ < 0) return -1;
    const uint64_t at = Position();
    return static_cast<uint64_t>(length_) > at ? length_ - static_cast<int64_t>(at) : 0;
  }

 private:
  bool ReadSlow(uint8_t* dst, size_t n) noexcept;
  size_t Pull(uint8_t* dst, size_t n) noexcept;  // from the reader, counting

  SourceKind kind_;
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint8_t* buf_ = nullptr;   // read-ahead (kBuffered), or null
  ReadFn read_ = nullptr;
  SeekFn seek_ = nullptr;
  void* ctx_ = nullptr;
  const uint8_t* base_ = nullptr;  // kMemory
  int64_t length_ = -1;
  uint64_t consumed_ = 0;    // bytes taken from the reader (kMemory: up to end_)
};

// ---- byte sink -------------------------------------------------------------

// Hands one block on; false when it could not be (a host stream's Write
// tells no failures and always gives true).
using WriteFn = bool (*)(void* ctx, const uint8_t* data, size_t n) noexcept;

// ---- large blocks ----------------------------------------------------------

// Memory sinks hold their bytes in blocks from here. A block of
// kLargeBlock bytes or more starts on a huge-page boundary and asks for
// transparent huge pages where the system has them (Linux), since a new
// image-sized buffer otherwise pays a page fault per 4 KiB on first touch;
// elsewhere, and for smaller blocks, it is a plain allocation. The size a
// block was made with (or last resized to) is given back when it is
// resized or freed.
constexpr size_t kLargeBlock = size_t{2} << 20;
// Whether a block of `bytes` is placed on huge pages.
bool BlockOnHugePages(size_t bytes) noexcept;
// A block of `bytes` (0: a valid, unique block); null when it cannot be had
// (never above PTRDIFF_MAX bytes).
void* AllocateBlock(size_t bytes) noexcept;
// The block grown or shrunk to `newBytes`, its first `keep` bytes kept
// (null `block`: a new one); null when that cannot be had, the old block
// then unchanged.
void* ResizeBlock(void* block, size_t bytes, size_t keep, size_t newBytes) noexcept;
// Null is ignored.
void FreeBlock(void* block, size_t bytes) noexcept;

// A large string buffer an exporter keeps between saves, so a repeated save
// writes into memory it already has instead of paying for fresh pages.
struct KeptBuffer {
  uint8_t* data;
  size_t capacity;
};
void InitKept(KeptBuffer* kept) noexcept;
void FreeKept(KeptBuffer* kept) noexcept;

// Where bytes go: a memory buffer (host strings are built from it once), a
// file (opened with OpenFile) or a host stream. The first failure sticks:
// later writes are dropped and Failed() tells it.
class Sink {
 public:
  enum class Failure { kNone, kNoMemory, kWrite };

  // A memory sink with `reserve` bytes allocated up front (none when 0);
  // it grows by doubling past that. Check Failed() after reserving.
  explicit Sink(size_t reserve) noexcept;
  // A memory sink that starts on the buffer `kept` holds (taking it) and
  // gives its buffer back there when done, if large enough to be worth
  // keeping (1 MiB .. 256 MiB); otherwise frees it.
  Sink(KeptBuffer* kept, size_t reserve) noexcept;
  // A stream: every Write is one block handed on.
  Sink(WriteFn write, void* ctx) noexcept;
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // An unopened file sink (see OpenFile).
  Sink() noexcept;
  // Makes the file a save writes, for what the folder item names. False
  // when it cannot be made; nothing is written then.
  bool OpenFile(REALfolderItem f) noexcept;
  // Ends a file sink: writes what is buffered and closes the file; false
  // (Failed() then tells kWrite) when any byte did not reach it. No effect
  // on other sinks (true unless failed).
  bool Finish() noexcept;

  bool Write(const void* data, size_t n) noexcept;
  // Makes sure n bytes in all fit a memory sink without growing; false
  // when they cannot be had (the sink stays usable).
  bool Reserve(size_t n) noexcept;
  // Room for n bytes at the end, to be filled and then committed; null when
  // it cannot be had (memory runs out: the sink fails; a stream or a block
  // larger than a file's buffer: use Write).
  uint8_t* Room(size_t n) noexcept;
  void Commit(size_t n) noexcept { used_ += n; }

  // Memory sinks: starts over, keeping the allocation.
  void Clear() noexcept {
    used_ = 0;
    failure_ = Failure::kNone;
  }

  bool Failed() const noexcept { return failure_ != Failure::kNone; }
  Failure failure() const noexcept { return failure_; }
  // Memory sinks: the bytes written so far.
  const uint8_t* Data() const noexcept { return data_; }
  size_t Size() const noexcept { return used_; }

 private:
  enum class Kind { kMemory, kFile, kStream };
  bool Grow(size_t need) noexcept;
  bool FlushFile() noexcept;

  Kind kind_ = Kind::kMemory;
  Failure failure_ = Failure::kNone;
  uint8_t* data_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
  WriteFn write_ = nullptr;
  void* ctx_ = nullptr;
  // File sinks, while open: ends the file, keeping it (true: replaces the
  // target; false when that fails) or abandoning it.
  bool (*end_)(void* ctx, bool keep) noexcept = nullptr;
  KeptBuffer* kept_ = nullptr;
};

// ---- files and host streams ------------------------------------------------------

// The file a folder item names, opened for reading; null when it cannot be.
inline RBOSFile OpenFileForReading(REALfolderItem f) noexcept { return FolderItem_OpenOS(f, kRBOSOpenRead); }

// A host object's "Read(count as Integer) as String", as an exact reader:
// never more than asked is delivered; null dst skips.
struct StreamReader {
  static constexpr char kMethod[] = "Read(count as Integer) as String";
  REALobject stream = nullptr;
  REALstring (*fn)(REALobject, RBInteger) = nullptr;
  // False when the object has no such method.
  bool Bind(REALobject object) noexcept;
  static size_t Read(void* ctx, uint8_t* dst, size_t n) noexcept;
};

// A host object's "Write(data as String)": one host string per block.
struct StreamWriter {
  static constexpr char kMethod[] = "Write(data as String)";
  REALobject stream = nullptr;
  void (*fn)(REALobject, REALstring) = nullptr;
  bool Bind(REALobject object) noexcept;
  static bool Write(void* ctx, const uint8_t* data, size_t n) noexcept;
};

// ---- plug-in entry ------------------------------------------------------------

// Whether the host is one the codecs serve: 2011 and later, or the stand-in
// host (100).
bool HostServed() noexcept;
// Marks the importer and exporter console safe and registers both.
void RegisterCodec(REALclassDefinition* importer, REALclassDefinition* exporter) noexcept;

// A host string of the sink's bytes (one copy); null when the sink failed,
// is empty, or the host gives no string.
REALstring BuildString(const Sink& sink) noexcept;

}  // namespace kit

#endif
