/*
 * Paints rows of pixels with one repeated byte pattern and leaves the bytes outside the mask
 * alone. PrepareFill must succeed first: it expands the pixel into a FillPlan and picks the store
 * width from the processor level, and FillRow then reads that plan for each row. FillRow tries
 * streaming, 32-byte or 16-byte stores, which report the bytes written and the place k reached in
 * the pattern, and finishes the row bytewise from there. If no vector form wrote anything,
 * FillRowReference paints the whole row.
 */
#include "fill.h"

#include <cstring>

#include "cpu.h"

#if RBK_X86
#include <immintrin.h>
#endif

namespace rbk {

// Use the plan only after a true result: when no mask byte is set, it has already been partly
// written.
bool PrepareFill(const uint8_t* pixel, const uint8_t* mask, int pixelBytes, size_t totalBytes,
                 FillPlan* plan) noexcept {
  if (pixelBytes < 1 || pixelBytes > kFillMaxPixelBytes) return false;
  FillPlan& p = *plan;
  p.pixelBytes = pixelBytes;
  // Always a multiple of 32, so aligned vector steps end exactly on the period: 3-byte pixels give
  // 96 bytes, or three 32-byte vectors.
  p.period = static_cast<size_t>(32 * pixelBytes);
  int set = 0;
  for (int i = 0; i < pixelBytes; ++i) {
    p.mask[i] = mask[i] ? 0xFF : 0;
    // Bytes outside the mask become 0, so that OR-ing the pattern in cannot change the old value
    // kept there.
    p.pixel[i] = static_cast<uint8_t>(pixel[i] & p.mask[i]);
    set += mask[i] ? 1 : 0;
  }
  if (set == 0) return false;
  p.full = set == pixelBytes;
  // Filling one vector beyond the period lets Stream32 load 32 bytes from any offset within it.
  for (size_t i = 0; i < sizeof p.bytes; ++i) {
    p.bytes[i] = p.pixel[i % static_cast<size_t>(pixelBytes)];
    p.keep[i] = static_cast<uint8_t>(~p.mask[i % static_cast<size_t>(pixelBytes)]);
  }
  const Isa isa = Cpu();
  p.form = isa >= Isa::kAVX2 ? 2 : isa >= Isa::kSSSE3 ? 1 : 0;
  // Streaming writes whole vectors without reading the old bytes, so it needs a full pattern. The
  // size of the whole fill decides, not that of one row.
  p.stream = p.full && p.form == 2 && totalBytes >= kFillStreamBytes;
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
// Vectors of the pattern in order; `j` walks the period. Returns the bytes
// done.
__attribute__((target("ssse3"))) size_t Fill16(const FillPlan& p, uint8_t* d, size_t total, size_t* j) noexcept {
  size_t i = 0, k = 0;
  const size_t period = p.period;
  if (p.full) {
    for (; i + 16 <= total; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(p.bytes + k)));
      k += 16;
      if (k == period) k = 0;
    }
  } else {
    for (; i + 16 <= total; i += 16) {
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(p.keep + k));
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p.bytes + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_and_si128(old, keep), v));
      k += 16;
      if (k == period) k = 0;
    }
  }
  *j = k;
  return i;
}

__attribute__((target("avx2"))) size_t Fill32(const FillPlan& p, uint8_t* d, size_t total, size_t* j) noexcept {
  size_t i = 0, k = 0;
  const size_t period = p.period;
  if (p.full) {
    // The wrap is tested after each of the two vectors, because a period can hold an odd number of
    // them. Up to 63 bytes are left to the caller.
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
  } else {
    for (; i + 32 <= total; i += 32) {
      const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
      const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.keep + k));
      const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.bytes + k));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_or_si256(_mm256_and_si256(old, keep), v));
      k += 32;
      if (k == period) k = 0;
    }
  }
  *j = k;
  return i;
}

// Full pattern with aligned streaming stores: the bytes up to the first
// 32-byte boundary from the pattern, then whole vectors from offset `head`
// of the pattern (unaligned loads from the period buffer).
__attribute__((target("avx2"))) size_t Stream32(const FillPlan& p, uint8_t* d, size_t total, size_t* j) noexcept {
  // An address 20 bytes past a boundary gives a head of 12; the outer mask turns 32 into 0 for an
  // aligned address.
  const size_t head = (32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31;
  // Returns before anything is written, so FillRow can still try Fill32 on a short row.
  if (total < head + 64) return 0;
  std::memcpy(d, p.bytes, head);
  size_t i = head, k = head % p.period;
  const size_t period = p.period;
  for (; i + 32 <= total; i += 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.bytes + k)));
    k += 32;
    // k starts at `head` and can step over the period, so it is reduced, not reset: with period 96
    // and head 12 it goes 12, 44, 76, 108 and back to 12.
    if (k >= period) k -= period;
  }
  // Streaming stores are weakly ordered; the fence puts them before any later store.
  _mm_sfence();
  *j = k;
  return i;
}
#endif

}  // namespace

void FillRow(const FillPlan& plan, uint8_t* row, size_t count) noexcept {
  const size_t total = count * static_cast<size_t>(plan.pixelBytes);
  size_t done = 0, k = 0;
#if RBK_X86
  if (plan.stream) done = Stream32(plan, row, total, &k);
  if (!done && plan.form == 2) done = Fill32(plan, row, total, &k);
  if (!done && plan.form == 1) done = Fill16(plan, row, total, &k);
#endif
  if (done == 0) {
    FillRowReference(plan, row, count);
    return;
  }
  // The rest of the row (under one vector): the pattern continues at k.
  while (done < total) {
    // TailBytes does not wrap, so each piece stops at the end of the period and the next begins at
    // 0.
    const size_t n = total - done < plan.period - k ? total - done : plan.period - k;
    TailBytes(plan, row + done, k, n);
    done += n;
    k = 0;
  }
}

}  // namespace rbk
