#include "fill.h"

#include <cstring>

#include "cpu.h"

#if RBK_X86
#include <immintrin.h>
#endif

namespace rbk {

size_t FillStreamThreshold() noexcept {
  const size_t cache = LastCacheBytes();
  return cache ? cache / 4 * 3 : kFillStreamBytes;
}

bool PrepareFill(const uint8_t* pixel, const uint8_t* mask, int pixelBytes, size_t totalBytes,
                 FillPlan* plan) noexcept {
  if (pixelBytes < 1 || pixelBytes > kFillMaxPixelBytes) return false;
  FillPlan& p = *plan;
  p.pixelBytes = pixelBytes;
  const size_t pb = static_cast<size_t>(pixelBytes);
  p.period = 32 * pb;
  int set = 0;
  for (int i = 0; i < pixelBytes; ++i) {
    p.mask[i] = mask[i] ? 0xFF : 0;
    p.pixel[i] = static_cast<uint8_t>(pixel[i] & p.mask[i]);
    set += mask[i] ? 1 : 0;
  }
  if (set == 0) return false;
  p.full = set == pixelBytes;
  for (size_t i = 0; i < sizeof p.bytes; ++i) {
    p.bytes[i] = p.pixel[i % pb];
    p.keep[i] = static_cast<uint8_t>(~p.mask[i % pb]);
  }
  // rep stos stores one register over and over: the pattern must repeat
  // within it.
  const size_t wordBytes = sizeof(void*) == 8 ? 8 : 4;
  p.wordBytes = wordBytes % pb == 0 ? static_cast<int>(wordBytes) : 0;
  p.word = 0;
  std::memcpy(&p.word, p.bytes, wordBytes);
  // About 8 KiB (well inside the first-level cache, which rep movsb reads
  // back): a whole number of pixels and of lines, so source and destination
  // sit alike within their lines.
  size_t line = 64;
  while (line % pb) line += 64;
  p.chunk = line * (8192 / line > 0 ? 8192 / line : 1);

  const Isa isa = Cpu();
  p.form = isa >= Isa::kAVX2 ? 2 : isa >= Isa::kSSSE3 ? 1 : 0;
  // A full pattern is stored as memset would: block stores where the
  // processor makes them fast, else vector loops that stream past the cache
  // above the threshold. rep stos keeps pace with memset at every size (it
  // is what memset runs); the run copied by rep movsb did so up to a few
  // times the cache and fell behind streaming stores beyond.
  p.stores = FillStores::kVector;
  if (p.full && p.form > 0) {
    const size_t stream = FillStreamThreshold();
    if (FastStrings() && (p.wordBytes || totalBytes < 3 * stream)) p.stores = FillStores::kStrings;
    else if (p.form == 2 && totalBytes >= stream) p.stores = FillStores::kStream;
  }
  return true;
}

void FillRowReference(const FillPlan& plan, uint8_t* row, size_t count) noexcept {
  const size_t pb = static_cast<size_t>(plan.pixelBytes);
  for (size_t i = 0; i < count; ++i, row += pb)
    for (size_t k = 0; k < pb; ++k)
      if (plan.mask[k]) row[k] = plan.pixel[k];
}

namespace {

// The bytes from `offset` on (within one period), as far as `n` bytes.
void TailBytes(const FillPlan& p, uint8_t* d, size_t offset, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) {
    const size_t k = offset + i;
    if (p.full) d[i] = p.bytes[k];
    else d[i] = static_cast<uint8_t>((d[i] & p.keep[k]) | p.bytes[k]);
  }
}

#if RBK_X86
// Merges read every line they write. The processor's own prefetch runs too
// short a way ahead to keep memory busy; asking for each line well ahead
// brought large merges near the speed of memset. The request stays inside
// the row, so the start of each row goes without: in rows under 24 KiB,
// whose ends may lie close to the next row's start, the processor's
// prefetch did better alone (it runs on across the row's end; the requests
// within the row held it back). Rows filled one at a time ask 8 KiB ahead
// (24 KiB left most of a 40 KB row unrequested: a third slower); one run
// of a whole bitmap asks 24 KiB ahead (8 KiB lost a few percent on 64 MiB).
constexpr size_t kFetchRowBytes = 24576;
constexpr size_t kFetchRunBytes = size_t{1} << 20;

inline size_t FetchAhead(size_t total) noexcept { return total >= kFetchRunBytes ? 24576 : 8192; }

// One vector of the merged pattern at `d`, the pattern at `phase`.
__attribute__((target("ssse3"), always_inline)) inline void Merge16(const FillPlan& p, uint8_t* d,
                                                                     size_t phase) noexcept {
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.keep + phase));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.bytes + phase));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_and_si128(old, keep), v));
}

__attribute__((target("avx2"), always_inline)) inline void Merge32(const FillPlan& p, uint8_t* d,
                                                                    size_t phase) noexcept {
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.keep + phase));
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.bytes + phase));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(_mm256_and_si256(old, keep), v));
}

// Vector loops over a whole row of at least one vector. The part under one
// vector at the end is one more vector ending at the row's end, over bytes
// already written: storing the pattern again changes nothing (merged bytes
// included, as the kept ones are read back unchanged).
__attribute__((target("ssse3"))) void Fill16(const FillPlan& p, uint8_t* d, size_t total) noexcept {
  size_t i = 0, k = 0;
  const size_t period = p.period;
  if (p.full) {
    for (; i + 16 <= total; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(p.bytes + k)));
      k += 16;
      if (k == period) k = 0;
    }
    if (i < total)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + total - 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.bytes + (total - 16) % period)));
  } else {
    const size_t ahead = FetchAhead(total);
    const size_t fetched = total >= kFetchRowBytes ? total - ahead : 0;
    for (; i + 64 <= fetched; i += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(d + i + ahead), _MM_HINT_T0);
      for (int v = 0; v < 4; ++v) {
        Merge16(p, d + i + 16 * v, k);
        k += 16;
        if (k == period) k = 0;
      }
    }
    for (; i + 16 <= total; i += 16) {
      Merge16(p, d + i, k);
      k += 16;
      if (k == period) k = 0;
    }
    if (i < total) Merge16(p, d + total - 16, (total - 16) % period);
  }
}

__attribute__((target("avx2"))) void Fill32(const FillPlan& p, uint8_t* d, size_t total) noexcept {
  size_t i = 0, k = 0;
  const size_t period = p.period;
  if (p.full) {
    for (; i + 64 <= total; i += 64) {
      const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.bytes + k));
      k += 32;
      if (k == period) k = 0;
      const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.bytes + k));
      k += 32;
      if (k == period) k = 0;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
    }
    if (i + 32 <= total) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(p.bytes + k)));
      i += 32;
    }
    if (i < total)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + total - 32),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.bytes + (total - 32) % period)));
  } else {
    const size_t ahead = FetchAhead(total);
    const size_t fetched = total >= kFetchRowBytes ? total - ahead : 0;
    for (; i + 64 <= fetched; i += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(d + i + ahead), _MM_HINT_T0);
      Merge32(p, d + i, k);
      k += 32;
      if (k == period) k = 0;
      Merge32(p, d + i + 32, k);
      k += 32;
      if (k == period) k = 0;
    }
    for (; i + 32 <= total; i += 32) {
      Merge32(p, d + i, k);
      k += 32;
      if (k == period) k = 0;
    }
    if (i < total) Merge32(p, d + total - 32, (total - 32) % period);
  }
}

// Full pattern with aligned streaming stores from the first 32-byte
// boundary; the ends are ordinary stores (one vector each, overlapping).
// False when the row is too short to bother.
__attribute__((target("avx2"))) bool Stream32(const FillPlan& p, uint8_t* d, size_t total) noexcept {
  const size_t head = (32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31;
  if (total < head + 64) return false;
  const size_t period = p.period;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_load_si256(reinterpret_cast<const __m256i*>(p.bytes)));
  size_t i = head, k = head;
  for (; i + 32 <= total; i += 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.bytes + k)));
    k += 32;
    if (k >= period) k -= period;
  }
  _mm_sfence();
  if (i < total)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + total - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.bytes + (total - 32) % period)));
  return true;
}

// rep stos of the pattern word over the row, then the bytes under a word
// (the row starts a pixel, which starts the word, and pixels divide it).
void StoreWords(const FillPlan& p, uint8_t* d, size_t total) noexcept {
  const size_t wb = static_cast<size_t>(p.wordBytes);
  size_t n = total / wb;
  void* at = d;
#if defined(__x86_64__)
  asm volatile("rep stosq" : "+D"(at), "+c"(n) : "a"(p.word) : "memory");
#else
  asm volatile("rep stosl" : "+D"(at), "+c"(n) : "a"(static_cast<uint32_t>(p.word)) : "memory");
#endif
  std::memcpy(d + total / wb * wb, p.bytes, total % wb);
}

// Forward byte copy, in order by definition: with `from` a whole number of
// pattern runs behind `to`, it continues the pattern stored before it.
void CopyOn(uint8_t* to, const uint8_t* from, size_t n) noexcept {
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
}

void VectorRow(const FillPlan& p, uint8_t* d, size_t total) noexcept {
  if (p.form == 2) Fill32(p, d, total);
  else Fill16(p, d, total);
}
#endif

}  // namespace

void FillRow(const FillPlan& plan, uint8_t* row, size_t count) noexcept {
  const size_t total = count * static_cast<size_t>(plan.pixelBytes);
  if (plan.full && plan.pixelBytes == 1) {
    std::memset(row, plan.pixel[0], total);
    return;
  }
#if RBK_X86
  if (plan.form > 0 && total >= 32) {
    if (plan.full && plan.stores == FillStores::kStrings && total >= kFillStringBytes) {
      if (plan.wordBytes) {
        StoreWords(plan, row, total);
        return;
      }
      if (total > plan.chunk) {
        VectorRow(plan, row, plan.chunk);
        CopyOn(row + plan.chunk, row, total - plan.chunk);
        return;
      }
    }
    if (plan.full && plan.stores == FillStores::kStream && plan.form == 2 && Stream32(plan, row, total)) return;
    VectorRow(plan, row, total);
    return;
  }
#endif
  if (total < 32 && total > 0) {
    TailBytes(plan, row, 0, total);
    return;
  }
  FillRowReference(plan, row, count);
}

}  // namespace rbk
