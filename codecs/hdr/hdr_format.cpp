// Radiance RGBE header and scanline coding.
#include "hdr_format.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "cpu.h"
#include "hdr_export_simd.h"
#include "hdr_import_simd.h"
#include "rb_alloc.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "rb_client.h"

namespace hdr {

namespace {

constexpr size_t kFlatChunkPixels = 1024;
// Flat pixels checked for earlier-form runs at a time while expanding them.
constexpr size_t kFlatBlockPixels = 64;

// ---- reading -------------------------------------------------------------------

// Copies up to n bytes; fewer only at the end of the data (what is left is
// consumed).
inline size_t readBytes(kit::Source* s, void* dst, size_t n) noexcept { return s->ReadSome(dst, n); }

// ---- writing -------------------------------------------------------------------

bool writeBytes(Writer* s, const void* data, size_t n) noexcept {
  if (n == 0) return true;
  return s->sink && s->sink->Write(data, n);
}

// Scratch space kept across scanlines, so rows do not allocate.
uint8_t* scratch(Writer* s, size_t bytes) noexcept {
  if (s->scratchSize >= bytes) return s->scratch;
  if (s->scratchFailed) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(RBMalloc(bytes));
  if (!p) {
    s->scratchFailed = true;
    return nullptr;
  }
  RBFree(s->scratch);
  s->scratch = p;
  s->scratchSize = bytes;
  return p;
}

// Run-length coder of one plane, the reference form: a run is 4 to 127 equal
// bytes; a literal chunk 1 to 128 bytes; a short run of 2 or 3 equal bytes
// that reaches the next run (or the end) is coded as a run.
template <typename Out>
void rleEncode(const uint8_t* bytes, size_t n, Out& out) noexcept {
  size_t cur = 0;
  while (cur < n) {
    size_t begin = cur;
    size_t run = 0;
    size_t previous = 0;
    while (run < 4 && begin < n) {
      begin += run;
      previous = run;
      run = 1;
      while (begin + run < n && run < 127 && bytes[begin + run] == bytes[begin]) ++run;
    }
    if (previous > 1 && previous == begin - cur) {
      out.put(static_cast<uint8_t>(128 + previous), bytes[cur]);
      cur = begin;
    }
    while (cur < begin) {
      size_t k = begin - cur < 128 ? begin - cur : 128;
      out.literal(bytes + cur, k, bytes + n);
      cur += k;
    }
    if (run >= 4) {
      out.put(static_cast<uint8_t>(128 + run), bytes[begin]);
      cur += run;
    }
  }
}

// Index of the lowest set bit of a non-zero word.
inline int lowestBit(uint64_t v) noexcept {
#if defined(__GNUC__)
  return __builtin_ctzll(v);
#else
  int n = 0;
  while (!(v & 1)) {
    v >>= 1;
    ++n;
  }
  return n;
#endif
}

// Copies k <= 128 bytes between separate buffers: words, the last one
// overlapping the one before.
inline void copySmall(uint8_t* dst, const uint8_t* src, size_t k) noexcept {
  if (k >= 8) {
    for (size_t i = 0; i + 8 <= k; i += 8) memcpy(dst + i, src + i, 8);
    memcpy(dst + k - 8, src + k - 8, 8);
  } else if (k >= 4) {
    memcpy(dst, src, 4);
    memcpy(dst + k - 4, src + k - 4, 4);
  } else {
    for (size_t i = 0; i < k; ++i) dst[i] = src[i];
  }
}

// The same coding from bit masks. Before the first run of 4 or more, the
// reference walks segments of equal bytes all shorter than 4, so the run it
// stops at is the first place where 4 equal bytes begin, and the segment
// before it reaches back to cur only when cur .. begin is one short run. A
// window of the plane is marked once (bit i: bytes i .. i + 3 equal); the
// coder then finds each run's start and length from the bits, so the bytes
// are compared sixteen at a time in one pass and a segment costs a few bit
// scans. A gap of 128 or more starts with a full literal chunk, which needs
// no more of the plane than the next 128 bytes; a run is at most 127 bytes;
// so the window is moved on whenever fewer than kRleLookahead marked bytes
// are left ahead in it.
constexpr size_t kRleWindow = 32768;   // positions marked at once: a whole scanline plane
constexpr size_t kRleLookahead = 384;  // > 128 + 127 + the few unmarked at a window's end
constexpr size_t kRleWords = kRleWindow / 64;

// Marks the positions base .. base + kRleWindow of b (n > base bytes)
// where four equal bytes begin, into bits (kRleWords + 2 words; *words of
// them hold the window, the two after are clear). In a window that ends before the
// plane the last two positions stay unmarked (the coder never looks that
// far into it). Returns the window's end.
size_t markRuns(const uint8_t* b, size_t n, size_t base, uint64_t* bits, size_t* words) noexcept {
  const size_t end = n - base > kRleWindow ? base + kRleWindow : n;
  // First: bit i set where b[i] == b[i + 1] (i + 1 < n, and inside the window).
  const size_t pairs = (end < n ? end : n - 1) - base;
  const size_t used = (pairs + 63) / 64;
  size_t r = 0;
  const uint8_t* p = b + base;
#if RBK_X86
  if (rbk::AtLeast(rbk::Isa::kAVX2)) r = MarkPairsAvx2(p, pairs, bits);
#endif
  // The rest, and two clear words after the last: scans read them.
  for (size_t j = r / 64; j <= used + 1; ++j) bits[j] = 0;
#if defined(__SSE2__)
  for (; r + 16 <= pairs; r += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + r + 1));
    bits[r / 64] |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, c)))) << (r % 64);
  }
#endif
  for (; r < pairs; ++r) bits[r / 64] |= static_cast<uint64_t>(p[r] == p[r + 1]) << (r % 64);
  // Then: four equal bytes from i where the pairs at i, i + 1 and i + 2 are.
  for (size_t j = 0; j < used; ++j) {
    const uint64_t e = bits[j], next = bits[j + 1];
    bits[j] = e & ((e >> 1) | (next << 63)) & ((e >> 2) | (next << 62));
  }
  *words = used;
  return end;
}

// The lowest set bit of the pair of words (w0 first), for a pair with one;
// picked by a select rather than a branch, since segments end in either
// word about as often.
inline size_t lowestOfTwo(uint64_t w0, uint64_t w1) noexcept {
  const uint64_t top = uint64_t{1} << 63;
  const size_t a = static_cast<size_t>(lowestBit(w0 | top));
  const size_t b = 64 + static_cast<size_t>(lowestBit(w1 | top));
  return w0 ? a : b;
}

// The first marked position from `from` (relative to the window), or
// `none` when the window has none left.
inline size_t nextMarked(const uint64_t* bits, size_t words, size_t from, size_t none) noexcept {
  size_t j = from / 64;
  const uint64_t w0 = bits[j] & (~uint64_t{0} << (from % 64)), w1 = bits[j + 1];  // j <= words: clear past the window
  if (__builtin_expect((w0 | w1) != 0, 1)) return 64 * j + lowestOfTwo(w0, w1);
  for (j += 2; j < words; ++j) {
    if (bits[j]) return 64 * j + static_cast<size_t>(lowestBit(bits[j]));
  }
  return none;
}

// Marked positions in a row from `from` (which is marked), counted up to
// `most`.
inline size_t markedRow(const uint64_t* bits, size_t from, size_t most) noexcept {
  size_t j = from / 64;
  const uint64_t w0 = ~bits[j] & (~uint64_t{0} << (from % 64)), w1 = ~bits[j + 1];
  size_t row;
  if (__builtin_expect((w0 | w1) != 0, 1)) {
    row = 64 * j + lowestOfTwo(w0, w1) - from;
  } else {
    j += 2;
    uint64_t word;
    while (!(word = ~bits[j])) ++j;  // the word after the window is unmarked
    row = 64 * j + static_cast<size_t>(lowestBit(word)) - from;
  }
  return row < most ? row : most;
}

// A coder's output: a copy of a small one's state (a pointer or two), which
// can live in registers where the caller's could be changed by any byte
// stored, given back at the end; a larger one in place.
template <typename Out, bool kCopy = sizeof(Out) <= 2 * sizeof(void*)>
struct LocalOut {
  explicit LocalOut(Out& to) noexcept : out(to), to_(to) {}
  ~LocalOut() { to_ = out; }
  Out out;
  Out& to_;
};
template <typename Out>
struct LocalOut<Out, false> {
  explicit LocalOut(Out& to) noexcept : out(to) {}
  Out& out;
};

template <typename Out>
void rleEncodeMarked(const uint8_t* b, size_t n, Out& to) noexcept {
  LocalOut<Out> local(to);
  Out& out = local.out;
  uint64_t bits[kRleWords + 2];
  size_t base = 0, end = 0, words = 0;
  size_t cur = 0;
  bool chunked = false;  // a literal chunk of 128 came just before (no short run then)
  while (cur < n) {
    if (end < n && cur + kRleLookahead > end) {
      base = cur;
      end = markRuns(b, n, base, bits, &words);
    }
    const size_t begin = base + nextMarked(bits, words, cur - base, end - base);
    const size_t gap = begin - cur;
    if (gap >= 128) {
      out.literal(b + cur, 128, b + n);
      cur += 128;
      chunked = true;
      continue;
    }
    if (!chunked && (gap == 2 || gap == 3) && b[cur + 1] == b[cur] && b[cur + gap - 1] == b[cur]) {
      out.put(static_cast<uint8_t>(128 + gap), b[cur]);
    } else {
      out.literalOrNone(b + cur, gap, b + n);
    }
    chunked = false;
    cur = begin;
    if (begin < n) {
      const size_t run = markedRow(bits, begin - base, 124) + 3;
      out.put(static_cast<uint8_t>(128 + run), b[begin]);
      cur += run;
    }
  }
}

// Copies 64 bytes between separate buffers.
inline void copy64(uint8_t* dst, const uint8_t* src) noexcept {
#if defined(__SSE2__)
  for (size_t i = 0; i < 64; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
#else
  memcpy(dst, src, 64);
#endif
}

inline void copy128(uint8_t* dst, const uint8_t* src) noexcept {
  copy64(dst, src);
  copy64(dst + 64, src + 64);
}

// Codes into memory up to `end`. A literal chunk is copied as a whole 128
// bytes where both buffers have them (what lies past the chunk is written
// over by the codes after it, or is past the codes): one size, no branches.
struct BufferOut {
  uint8_t* p;
  uint8_t* end;
  void put(uint8_t code, uint8_t value) noexcept {
    p[0] = code;
    p[1] = value;
    p += 2;
  }
  void literal(const uint8_t* src, size_t k, const uint8_t* srcEnd) noexcept {
    *p++ = static_cast<uint8_t>(k);
    if (end - p >= 128 && srcEnd - src >= 128) {
      copy128(p, src);
    } else {
      copySmall(p, src, k);
    }
    p += k;
  }
  // A literal of k bytes, nothing for none: where the whole-chunk copy fits,
  // written either way and kept or not (runs back to back are as common as
  // a literal between them); its first half always, the second when used.
  void literalOrNone(const uint8_t* src, size_t k, const uint8_t* srcEnd) noexcept {
    if (end - p >= 129 && srcEnd - src >= 128) {
      p[0] = static_cast<uint8_t>(k);
      copy64(p + 1, src);
      if (k > 64) copy64(p + 65, src + 64);
      p += k + (k != 0);
    } else if (k) {
      literal(src, k, srcEnd);
    }
  }
};

// Codes straight to a stream through a small buffer; remembers a failure.
struct StreamOut {
  explicit StreamOut(Writer* stream) noexcept : s(stream) {}
  Writer* s;
  uint8_t buf[512];
  size_t used = 0;
  bool failed = false;
  void flush() noexcept {
    if (!failed && used && !writeBytes(s, buf, used)) failed = true;
    used = 0;
  }
  void room(size_t k) noexcept {
    if (used + k > sizeof(buf)) flush();
  }
  void put(uint8_t code, uint8_t value) noexcept {
    room(2);
    buf[used++] = code;
    buf[used++] = value;
  }
  void literal(const uint8_t* src, size_t k, const uint8_t*) noexcept {
    room(k + 1);
    buf[used++] = static_cast<uint8_t>(k);
    memcpy(buf + used, src, k);
    used += k;
  }
  void literalOrNone(const uint8_t* src, size_t k, const uint8_t* srcEnd) noexcept {
    if (k) literal(src, k, srcEnd);
  }
};

// The gap before a run (or the end): literal chunks, or a short run when
// the whole gap is 2 or 3 equal bytes and no full chunk came first.
template <typename Out>
__attribute__((always_inline)) inline void putGap(const uint8_t* b, size_t n, size_t cur, size_t gap,
                                                  Out& out) noexcept {
  if (__builtin_expect(gap >= 128, 0)) {
    do {
      out.literal(b + cur, 128, b + n);
      cur += 128;
      gap -= 128;
    } while (gap >= 128);
    if (gap) out.literal(b + cur, gap, b + n);
  } else if ((gap == 2 || gap == 3) && b[cur + 1] == b[cur] && b[cur + gap - 1] == b[cur]) {
    out.put(static_cast<uint8_t>(128 + gap), b[cur]);
  } else {
    out.literalOrNone(b + cur, gap, b + n);
  }
}

// The coder for planes of at most kRleWindow bytes (every scanline plane),
// from the runs alone. The runs the reference codes are the stretches of 4
// or more equal bytes, each cut into pieces of 127 (a piece of fewer than 4
// left over goes to the gap after it), with the bytes between as gaps: a
// stretch of marked positions s .. t is a run of t - s + 4 bytes. The
// stretch starts and the places just past their ends alternate, so one bit
// stream of both gives them in pairs. They are pulled out a block of words
// at a time, four per word without a branch (more only for busy words), so
// coding a run depends on no search that came before.
#if defined(__SSE2__)
// For every byte, the positions of its set bits (lowest first) and their count.
struct ByteBits {
  alignas(8) uint8_t at[256][8];
  uint8_t count[256];
  constexpr ByteBits() noexcept : at{}, count{} {
    for (uint32_t v = 0; v < 256; ++v) {
      uint8_t n = 0;
      for (uint8_t i = 0; i < 8; ++i) {
        if (v >> i & 1) at[v][n++] = i;
      }
      count[v] = n;
    }
  }
};
constexpr ByteBits kByteBits;
#endif

template <typename Out>
void rleEncodeRuns(const uint8_t* b, size_t n, Out& to) noexcept {
  if (n == 0) return;
  LocalOut<Out> local(to);
  Out& out = local.out;
  uint64_t bits[kRleWords + 2];
  size_t words = 0;
  markRuns(b, n, 0, bits, &words);
  constexpr size_t kBlockWords = 32;
  uint16_t at[64 * kBlockWords + 8];  // positions below 64 * (kRleWords + 1): 16 bits hold them
  size_t have = 0;                     // positions in `at` not yet paired
  size_t cur = 0;
  uint64_t previous = 0, previousEnds = 0;  // the word before's marks and stretch ends
  const uint64_t top = uint64_t{1} << 63;
  // Through the word after the last, where a stretch ending on the last bit is past.
  for (size_t j0 = 0; j0 <= words; j0 += kBlockWords) {
    const size_t j1 = j0 + kBlockWords < words + 1 ? j0 + kBlockWords : words + 1;
    for (size_t j = j0; j < j1; ++j) {
      const uint64_t f = bits[j], next = bits[j + 1];
      const uint64_t starts = f & ~((f << 1) | (previous >> 63));
      const uint64_t ends = f & ~((f >> 1) | (next << 63));
      uint64_t w = starts | (ends << 1) | (previousEnds >> 63);
      previous = f;
      previousEnds = ends;
      const uint32_t base = static_cast<uint32_t>(64 * j);
#if defined(__SSE2__)
      // A byte at a time from the table of each byte's set bits: no branch
      // however busy the word (eight stored, as many kept as are set).
      for (uint32_t k = 0; k < 64; k += 8) {
        const uint32_t byte = static_cast<uint32_t>(w >> k) & 0xFF;
        const __m128i spots = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kByteBits.at[byte])), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + have),
                         _mm_add_epi16(spots, _mm_set1_epi16(static_cast<short>(base + k))));
        have += kByteBits.count[byte];
      }
      (void)top;
#else
      for (int i = 0; i < 4; ++i) {
        at[have] = static_cast<uint16_t>(base + static_cast<uint32_t>(lowestBit(w | top)));
        have += w != 0;
        w &= w - 1;
      }
      while (w) {
        at[have++] = static_cast<uint16_t>(base + static_cast<uint32_t>(lowestBit(w)));
        w &= w - 1;
      }
#endif
    }
    size_t i = 0;
    for (; i + 1 < have; i += 2) {
      const size_t start = at[i];
      putGap(b, n, cur, start - cur, out);
      size_t left = at[i + 1] - start + 3;
      const uint8_t value = b[start];
      cur = start;
      while (__builtin_expect(left > 127, 0)) {
        out.put(255, value);
        cur += 127;
        left -= 127;
      }
      if (left >= 4) {
        out.put(static_cast<uint8_t>(128 + left), value);
        cur += left;
      }
    }
    if (i < have) at[0] = at[i];
    have -= i;
  }
  putGap(b, n, cur, n - cur, out);
}

template <typename Out>
void rleEncodeFast(const uint8_t* b, size_t n, Out& out) noexcept {
  if (n <= kRleWindow) {
    rleEncodeRuns(b, n, out);
  } else {
    rleEncodeMarked(b, n, out);
  }
}

// Powers 2^(E - 136) for every exponent byte; 0 for exponent 0.
struct ExponentTable {
  float f[256];
  ExponentTable() noexcept {
    f[0] = 0.0f;
    for (int e = 1; e < 256; ++e) f[e] = ldexpf(1.0f, e - 136);
  }
};
const ExponentTable kExponents;

// Largest value RGBE can hold: mantissa 255 at exponent byte 255 (255 * 2^119).
constexpr float kRgbeMax = 0x1.fep+126f;

inline float sanitize(float x) noexcept {
  // NaN and negatives carry no light; larger values saturate instead of
  // wrapping the exponent byte.
  if (!(x > 0.0f)) return 0.0f;
  return x < kRgbeMax ? x : kRgbeMax;
}

// Interleaves planar RGBE bytes and writes them flat, a chunk at a time.
int writeFlatFromPlanes(Writer* s, const uint8_t* planes, int32_t width, ErrorSlot* err) noexcept {
  uint8_t buf[4 * kFlatChunkPixels];
  size_t w = static_cast<size_t>(width);
  for (size_t j = 0; j < w;) {
    size_t k = w - j < kFlatChunkPixels ? w - j : kFlatChunkPixels;
    for (size_t i = 0; i < k; ++i) {
      buf[4 * i + 0] = planes[j + i];
      buf[4 * i + 1] = planes[w + j + i];
      buf[4 * i + 2] = planes[2 * w + j + i];
      buf[4 * i + 3] = planes[3 * w + j + i];
    }
    if (!writeBytes(s, buf, 4 * k)) return ReportError(kWriteError, nullptr, err);
    j += k;
  }
  return 0;
}

// Writes a scanline's four planes (w bytes each) run-length coded, built in
// `out`, which has room for 4 + 4 * RleBound(w) bytes.
int writeRleFromPlanes(Writer* s, const uint8_t* planes, size_t w, uint8_t* out, ErrorSlot* err) noexcept {
  // Straight into the sink where it has room for the bound, else through `out`.
  uint8_t* room = s->sink ? s->sink->Room(4 + 4 * RleBound(w)) : nullptr;
  if (room) {
    room[0] = 2;
    room[1] = 2;
    room[2] = static_cast<uint8_t>(w >> 8);
    room[3] = static_cast<uint8_t>(w & 255);
    BufferOut o{room + 4, room + 4 + 4 * RleBound(w)};
    for (size_t k = 0; k < 4; ++k) rleEncodeFast(planes + k * w, w, o);
    s->sink->Commit(static_cast<size_t>(o.p - room));
    return 0;
  }
  if (s->sink && s->sink->Failed()) return ReportError(kWriteError, nullptr, err);
  out[0] = 2;
  out[1] = 2;
  out[2] = static_cast<uint8_t>(w >> 8);
  out[3] = static_cast<uint8_t>(w & 255);
  BufferOut o{out + 4, out + 4 + 4 * RleBound(w)};
  for (size_t k = 0; k < 4; ++k) rleEncodeFast(planes + k * w, w, o);
  if (!writeBytes(s, out, static_cast<size_t>(o.p - out))) return ReportError(kWriteError, nullptr, err);
  return 0;
}

// The rest of a flat scanline, earlier-form runs expanded: only the bytes
// the scanline takes are consumed, since a run may end it early.
int readFlatPixels(kit::Source* s, uint8_t* out, size_t width, FlatState* state, ErrorSlot* err) noexcept {
  while (state->filled < width) {
    const uint8_t* at = nullptr;
    const size_t avail = s->Available(&at);
    size_t used = 0;
    bool ok;
    if (avail >= 4 && at) {
      const size_t want = width - state->filled;
      ok = ExpandFlatPixels(at, avail / 4 < want ? avail / 4 : want, out, width, state, &used);
      s->Consume(4 * used);
    } else {
      uint8_t px[4];
      if (readBytes(s, px, 4) != 4) return ReportError(kReadError, nullptr, err);
      ok = ExpandFlatPixels(px, 1, out, width, state, &used);
    }
    if (!ok) return ReportError(kFormatError, "bad scanline data", err);
  }
  return 0;
}

inline bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A "%d" conversion: white space, an optional sign, digits. Values beyond the
// 32-bit range saturate. Null when no digit follows.
const char* scanInt(const char* p, int32_t* out) noexcept {
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return nullptr;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < (int64_t{1} << 40)) v = v * 10 + (*p - '0');
    ++p;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = static_cast<int32_t>(v);
  return p;
}

// "NAME=%g": the prefix at the start of the line, then one number.
bool scanKeyFloat(const char* line, const char* key, float* out) noexcept {
  size_t n = strlen(key);
  if (strncmp(line, key, n) != 0) return false;
  float v = 0.0f;
  if (sscanf(line + n, "%g", &v) != 1) return false;
  *out = v;
  return true;
}

}  // namespace

// ---- errors --------------------------------------------------------------------

int ReportError(ErrorKind kind, const char* detail, ErrorSlot* slot) noexcept {
  if (!slot) return -1;
  const char* d = detail ? detail : "";
  switch (kind) {
    case kReadError: snprintf(slot->text, sizeof(slot->text), "HDR read error"); break;
    case kWriteError: snprintf(slot->text, sizeof(slot->text), "HDR write error"); break;
    case kFormatError: snprintf(slot->text, sizeof(slot->text), "HDR bad file format: %s\n", d); break;
    default: snprintf(slot->text, sizeof(slot->text), "HDR error: %s\n", d); break;
  }
  kit::SetErrorMessage(slot->state, slot->text);
  return -1;
}

// ---- writer ----------------------------------------------------------------------

Writer WriterOver(kit::Sink* sink) noexcept {
  Writer w{};
  w.sink = sink;
  return w;
}

void WriterRelease(Writer* writer) noexcept {
  RBFree(writer->scratch);
  writer->scratch = nullptr;
  writer->scratchSize = 0;
}

// ---- header --------------------------------------------------------------------

bool ReadLine(kit::Source* stream, char line[kLineBytes]) noexcept {
  size_t n = 0;
  if (stream->InMemory()) {
    const uint8_t* at = nullptr;
    const size_t avail = stream->Available(&at);
    while (n < kLineBytes - 1 && n < avail) {
      char c = static_cast<char>(at[n]);
      if (c == 0) break;
      line[n++] = c;
      if (c == '\n') break;
    }
    stream->Consume(n);
  } else {
    uint8_t c;
    while (n < kLineBytes - 1 && stream->Byte(&c)) {
      line[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
  }
  if (n == 0) return false;
  line[n] = 0;
  return true;
}

int32_t ParseResolution(const char* line, int32_t* first, int32_t* second) noexcept {
  static const char kForms[8][4] = {{'-', 'Y', '+', 'X'}, {'-', 'Y', '-', 'X'}, {'+', 'Y', '-', 'X'},
                                    {'+', 'Y', '+', 'X'}, {'+', 'X', '-', 'Y'}, {'+', 'X', '+', 'Y'},
                                    {'-', 'X', '+', 'Y'}, {'-', 'X', '-', 'Y'}};
  for (int i = 0; i < 8; ++i) {
    const char* f = kForms[i];
    const char* p = line;
    if (p[0] != f[0] || p[1] != f[1]) continue;
    int32_t a, b;
    p = scanInt(p + 2, &a);
    if (!p) continue;
    while (isSpace(*p)) ++p;
    if (p[0] != f[2] || p[1] != f[3]) continue;
    p = scanInt(p + 2, &b);
    if (!p) continue;
    *first = a;
    *second = b;
    return i + 1;
  }
  return 0;
}

int ReadHeader(kit::Source* stream, int32_t* width, int32_t* height, HeaderInfo* info,
                  ErrorSlot* err) noexcept {
  info->valid = 0;
  info->programType[0] = 0;
  info->gamma = 1.0f;
  info->exposure = 1.0f;
  info->orientation = 0;

  char line[kLineBytes];
  if (!ReadLine(stream, line)) return ReportError(kReadError, nullptr, err);
  if (line[0] == '#' && line[1] == '?') {
    info->valid |= kValidProgramType;
    size_t n = 0;
    for (const char* p = line + 2; n < 15 && *p && !isSpace(*p); ++p) info->programType[n++] = *p;
    info->programType[n] = 0;
    if (!ReadLine(stream, line)) return ReportError(kReadError, nullptr, err);
  }

  // Radiance leaves the FORMAT line out of many files: its absence means
  // 32-bit_rle_rgbe. A header that names only other formats is refused.
  bool formatFound = false;
  bool otherFormat = false;
  while (line[0] != 0 && line[0] != '\n') {
    float v;
    if (strcmp(line, "FORMAT=32-bit_rle_rgbe\n") == 0) {
      formatFound = true;
    } else if (strncmp(line, "FORMAT=", 7) == 0) {
      otherFormat = true;
    } else if (scanKeyFloat(line, "GAMMA=", &v)) {
      info->gamma = v;
      info->valid |= kValidGamma;
    } else if (scanKeyFloat(line, "EXPOSURE=", &v)) {
      info->exposure = v;
      info->valid |= kValidExposure;
    }
    if (!ReadLine(stream, line)) return ReportError(kReadError, nullptr, err);
  }
  if (!formatFound && otherFormat) return ReportError(kFormatError, "no FORMAT specifier found", err);
  if (strcmp(line, "\n") != 0) {
    printf("Found '%s'\n", line);
    return ReportError(kFormatError, "missing blank line after FORMAT specifier", err);
  }

  if (!ReadLine(stream, line)) return ReportError(kReadError, nullptr, err);
  int32_t first = 0, second = 0;
  int32_t code = ParseResolution(line, &first, &second);
  if (code == 0) return ReportError(kFormatError, "missing image size specifier", err);
  *height = first;
  *width = second;
  info->valid |= kValidOrientation;
  info->orientation = code;
  return 0;
}

int WriteHeader(Writer* stream, int32_t width, int32_t height, const HeaderInfo* info,
                   ErrorSlot* err) noexcept {
  char buf[2048];
  const char* program = (info->valid & kValidProgramType) ? info->programType : "RADIANCE";
  int n = snprintf(buf, sizeof(buf), "#?%.15s\n", program);
  if (info->valid & kValidGamma) n += snprintf(buf + n, sizeof(buf) - n, "GAMMA=%g\n", info->gamma);
  if (info->valid & kValidExposure) n += snprintf(buf + n, sizeof(buf) - n, "EXPOSURE=%g\n", info->exposure);
  n += snprintf(buf + n, sizeof(buf) - n, "FORMAT=32-bit_rle_rgbe\n\n");
  n += snprintf(buf + n, sizeof(buf) - n, "-Y %d +X %d\n", static_cast<int>(height), static_cast<int>(width));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf) || !writeBytes(stream, buf, static_cast<size_t>(n))) {
    return ReportError(kWriteError, nullptr, err);
  }
  return 0;
}

// ---- pixels --------------------------------------------------------------------

void FloatToRgbe(float r, float g, float b, uint8_t rgbe[4]) noexcept {
  r = sanitize(r);
  g = sanitize(g);
  b = sanitize(b);
  float v = r > g ? r : g;
  if (b > v) v = b;
  if (static_cast<double>(v) < 1e-32) {
    rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
    return;
  }
  int e = 0;
  float m = frexpf(v, &e);
  float s = m * 256.0f / v;
  rgbe[0] = static_cast<uint8_t>(static_cast<int>(r * s));
  rgbe[1] = static_cast<uint8_t>(static_cast<int>(g * s));
  rgbe[2] = static_cast<uint8_t>(static_cast<int>(b * s));
  rgbe[3] = static_cast<uint8_t>(e + 128);
}

void RgbeToFloat(const uint8_t rgbe[4], float* r, float* g, float* b) noexcept {
  float f = kExponents.f[rgbe[3]];
  *r = rgbe[0] * f;
  *g = rgbe[1] * f;
  *b = rgbe[2] * f;
}

uint64_t MinScanlineBytes(int64_t width) noexcept {
  if (width <= 0) return 0;
  uint64_t w = static_cast<uint64_t>(width);
  // Flat: one pixel, then earlier-form runs of up to 255 << 8k pixels.
  uint64_t pixels = 1, covered = 1;
  for (unsigned shift = 0; covered < w; shift += 8, ++pixels) covered += uint64_t{255} << shift;
  const uint64_t flat = 4 * pixels;
  if (!RleWidth(width)) return flat;
  // Marker, then per plane runs of at most 127 bytes in 2 code bytes.
  const uint64_t planar = 4 + 4 * 2 * ((w + 126) / 127);
  return planar < flat ? planar : flat;
}

bool ExpandFlatPixels(const uint8_t* in, size_t count, uint8_t* out, size_t width, FlatState* state,
                         size_t* used) noexcept {
  size_t i = 0;
  size_t filled = state->filled;
  unsigned shift = state->shift;
  bool ok = true;
  while (ok && i < count && filled < width) {
    // A block of pixels without runs is copied whole; one with a run goes
    // pixel by pixel.
    size_t k = count - i < width - filled ? count - i : width - filled;
    if (k > kFlatBlockPixels) k = kFlatBlockPixels;
    if (!HasFlatRuns(in + 4 * i, k)) {
      memcpy(out + 4 * filled, in + 4 * i, 4 * k);
      i += k;
      filled += k;
      shift = 0;
      continue;
    }
    for (const size_t blockEnd = i + k; i < blockEnd && filled < width; ++i) {
      const uint8_t* p = in + 4 * i;
      if (p[0] != 1 || p[1] != 1 || p[2] != 1) {
        memcpy(out + 4 * filled, p, 4);
        ++filled;
        shift = 0;
        continue;
      }
      // Repeats the previous pixel (exponent << shift) times.
      const uint64_t n = shift < 40 ? uint64_t{p[3]} << shift : (p[3] ? UINT64_MAX : 0);
      if (filled == 0 || n > width - filled) {
        ok = false;
        break;
      }
      const uint8_t* prev = out + 4 * (filled - 1);
      for (uint64_t r = 0; r < n; ++r, ++filled) memcpy(out + 4 * filled, prev, 4);
      if (shift < 40) shift += 8;
    }
  }
  state->filled = filled;
  state->shift = shift;
  *used = i;
  return ok;
}

int ReadScanlineRgbe(kit::Source* stream, uint8_t* planes, int32_t width, bool* planar,
                        ErrorSlot* err) noexcept {
  *planar = false;
  if (width <= 0) return 0;
  size_t w = static_cast<size_t>(width);
  FlatState flat{0, 0};
  if (!RleWidth(width)) return readFlatPixels(stream, planes, w, &flat, err);
  uint8_t head[4];
  if (readBytes(stream, head, 4) != 4) return ReportError(kReadError, nullptr, err);
  if (head[0] != 2 || head[1] != 2 || head[2] >= 128) {
    size_t used = 0;
    if (!ExpandFlatPixels(head, 1, planes, w, &flat, &used)) {
      return ReportError(kFormatError, "bad scanline data", err);
    }
    return readFlatPixels(stream, planes, w, &flat, err);
  }
  if ((static_cast<size_t>(head[2]) << 8 | head[3]) != w) {
    return ReportError(kFormatError, "wrong scanline width", err);
  }
#if RBK_X86
  const bool fast = rbk::AtLeast(rbk::Isa::kAVX2);
#endif
  for (size_t k = 0; k < 4; ++k) {
    uint8_t* p = planes + k * w;
    uint8_t* const end = p + w;
    while (p < end) {
      // Codes wholly inside the bytes at hand are decoded in place; the
      // general reads below handle the rest (and refill).
      const uint8_t* in = nullptr;
      size_t avail = stream->Available(&in);
      const uint8_t* const base = in;
      if (avail >= 130) {
#if RBK_X86
        if (fast) {
          size_t made = 0;
          in += DecodeRunsAvx2(in, avail, p, static_cast<size_t>(end - p), &made);
          p += made;
        }
#endif
        const uint8_t* const stop = base + avail - 129;
        while (p < end && in < stop) {
          size_t count = in[0];
          size_t left = static_cast<size_t>(end - p);
          if (count > 128) {
            count -= 128;
            if (count > left) {
              stream->Consume(static_cast<size_t>(in - base) + 2);
              return ReportError(kFormatError, "bad scanline data", err);
            }
            memset(p, in[1], count);
            in += 2;
          } else {
            if (count == 0 || count > left) {
              stream->Consume(static_cast<size_t>(in - base) + 2);
              return ReportError(kFormatError, "bad scanline data", err);
            }
            copySmall(p, in + 1, count);
            in += 1 + count;
          }
          p += count;
        }
        stream->Consume(static_cast<size_t>(in - base));
        continue;
      }
      uint8_t code[2];
      if (!stream->Read(code, 2)) return ReportError(kReadError, nullptr, err);
      size_t count = code[0];
      size_t left = static_cast<size_t>(end - p);
      if (count > 128) {
        count -= 128;
        if (count > left) return ReportError(kFormatError, "bad scanline data", err);
        memset(p, code[1], count);
        p += count;
      } else {
        if (count == 0 || count > left) return ReportError(kFormatError, "bad scanline data", err);
        *p++ = code[1];
        if (--count) {
          if (readBytes(stream, p, count) != count) return ReportError(kReadError, nullptr, err);
          p += count;
        }
      }
    }
  }
  *planar = true;
  return 0;
}

bool HasFlatRuns(const uint8_t* pixels, size_t n) noexcept {
  size_t j = 0;
#if defined(__SSE2__)
  // Four pixels at a time: the three mantissa bytes of each against 1, 1, 1.
  const __m128i low3 = _mm_set1_epi32(0x00FFFFFF), ones = _mm_set1_epi32(0x00010101);
  __m128i any = _mm_setzero_si128();
  for (; j + 4 <= n; j += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * j));
    any = _mm_or_si128(any, _mm_cmpeq_epi32(_mm_and_si128(v, low3), ones));
  }
  if (_mm_movemask_epi8(any)) return true;
#endif
  bool found = false;
  for (; j < n; ++j) {
    const uint8_t* p = pixels + 4 * j;
    found |= p[0] == 1 && p[1] == 1 && p[2] == 1;
  }
  return found;
}

int ReadScanlineRgbeInPlace(kit::Source* stream, uint8_t* planes, int32_t width, const uint8_t** rgbe,
                               bool* planar, ErrorSlot* err) noexcept {
  *rgbe = planes;
  if (width > 0 && static_cast<uint64_t>(width) <= SIZE_MAX / 4) {
    const size_t w = static_cast<size_t>(width);
    const uint8_t* at = stream->Window(4 * w);
    // Flat, as ReadScanlineRgbe tells it from the first four bytes; without
    // runs the scanline is exactly its 4 * width bytes.
    if (at && !(RleWidth(width) && at[0] == 2 && at[1] == 2 && at[2] < 128) && !HasFlatRuns(at, w)) {
      stream->Consume(4 * w);
      *planar = false;
      *rgbe = at;
      return 0;
    }
  }
  return ReadScanlineRgbe(stream, planes, width, planar, err);
}

int ReadScanline(kit::Source* stream, float* row, int32_t width, uint8_t* planes, ErrorSlot* err) noexcept {
  bool planar = false;
  if (ReadScanlineRgbe(stream, planes, width, &planar, err) != 0) return -1;
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  for (size_t j = 0; j < w; ++j) {
    uint8_t px[4];
    if (planar) {
      px[0] = planes[j];
      px[1] = planes[w + j];
      px[2] = planes[2 * w + j];
      px[3] = planes[3 * w + j];
    } else {
      memcpy(px, planes + 4 * j, 4);
    }
    RgbeToFloat(px, row + 3 * j, row + 3 * j + 1, row + 3 * j + 2);
  }
  return 0;
}

int ReadFlat(kit::Source* stream, float* row, int32_t count, ErrorSlot* err) noexcept {
  uint8_t buf[4 * kFlatChunkPixels];
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  for (size_t j = 0; j < n;) {
    size_t k = n - j < kFlatChunkPixels ? n - j : kFlatChunkPixels;
    if (readBytes(stream, buf, 4 * k) != 4 * k) return ReportError(kReadError, nullptr, err);
    for (size_t i = 0; i < k; ++i, ++j) RgbeToFloat(buf + 4 * i, row + 3 * j, row + 3 * j + 1, row + 3 * j + 2);
  }
  return 0;
}

int WriteFlat(Writer* stream, const float* row, int32_t count, ErrorSlot* err) noexcept {
  uint8_t buf[4 * kFlatChunkPixels];
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  for (size_t j = 0; j < n;) {
    size_t k = n - j < kFlatChunkPixels ? n - j : kFlatChunkPixels;
    for (size_t i = 0; i < k; ++i, ++j) FloatToRgbe(row[3 * j], row[3 * j + 1], row[3 * j + 2], buf + 4 * i);
    if (!writeBytes(stream, buf, 4 * k)) return ReportError(kWriteError, nullptr, err);
  }
  return 0;
}

size_t RleEncode(const uint8_t* bytes, size_t n, uint8_t* out) noexcept {
  BufferOut o{out, out + RleBound(n)};
  rleEncodeFast(bytes, n, o);
  return static_cast<size_t>(o.p - out);
}

size_t RleEncodeReference(const uint8_t* bytes, size_t n, uint8_t* out) noexcept {
  BufferOut o{out, out};  // exact copies only
  rleEncode(bytes, n, o);
  return static_cast<size_t>(o.p - out);
}

int WriteRleBytes(Writer* stream, const uint8_t* bytes, size_t n, ErrorSlot* err) noexcept {
  StreamOut o(stream);
  rleEncodeFast(bytes, n, o);
  o.flush();
  if (o.failed) return ReportError(kWriteError, nullptr, err);
  return 0;
}

bool ReserveScanline(Writer* stream, int32_t width) noexcept {
  if (!RleWidth(width)) return true;
  return scratch(stream, 4 + 4 * RleBound(static_cast<size_t>(width))) != nullptr;
}

int WriteScanlineRgbe(Writer* stream, const uint8_t* planes, int32_t width, ErrorSlot* err) noexcept {
  if (width <= 0) return 0;
  size_t w = static_cast<size_t>(width);
  uint8_t* out = RleWidth(width) ? scratch(stream, 4 + 4 * RleBound(w)) : nullptr;
  if (!out) return writeFlatFromPlanes(stream, planes, width, err);
  return writeRleFromPlanes(stream, planes, w, out, err);
}

uint8_t* ScanlineFlatRoom(Writer* stream, int32_t width) noexcept {
  if (width <= 0 || !stream->sink) return nullptr;
  return stream->sink->Room(4 * static_cast<size_t>(width));
}

void CommitScanlineFlat(Writer* stream, int32_t width) noexcept {
  stream->sink->Commit(4 * static_cast<size_t>(width));
}

int WriteScanlineFlat(Writer* stream, const uint8_t* pixels, int32_t width, ErrorSlot* err) noexcept {
  if (width <= 0) return 0;
  if (!writeBytes(stream, pixels, 4 * static_cast<size_t>(width))) return ReportError(kWriteError, nullptr, err);
  return 0;
}

int WriteScanline(Writer* stream, const float* row, int32_t width, ErrorSlot* err) noexcept {
  if (width <= 0) return 0;
  size_t w = static_cast<size_t>(width);
  uint8_t* buf = RleWidth(width) ? scratch(stream, 4 * w + 4 + 4 * RleBound(w)) : nullptr;
  if (!buf) return WriteFlat(stream, row, width, err);
  uint8_t* planes = buf;
  uint8_t* out = buf + 4 * w;
  for (size_t j = 0; j < w; ++j) {
    uint8_t px[4];
    FloatToRgbe(row[3 * j], row[3 * j + 1], row[3 * j + 2], px);
    planes[j] = px[0];
    planes[w + j] = px[1];
    planes[2 * w + j] = px[2];
    planes[3 * w + j] = px[3];
  }
  return writeRleFromPlanes(stream, planes, w, out, err);
}

}  // namespace hdr
