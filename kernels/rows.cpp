#include "rows.h"

#include <cstring>

#include "channel_rules.h"
#include "cpu.h"
#include "rows_plan.h"

namespace rbk {

namespace {

// Reads one channel as 8 bits whatever the depth. The offset is in bytes, and memcpy allows
// channels that are not aligned.
inline uint8_t Channel(Depth depth, const uint8_t* p, int offset) noexcept {
  if (depth == Depth::k8) return p[offset];
  if (depth == Depth::k16) {
    uint16_t v;
    std::memcpy(&v, p + offset, 2);
    return Narrow16(v);
  }
  float f;
  std::memcpy(&f, p + offset, 4);
  return FloatToByte(f);
}

// The same integers as trunc(((255 - a) d + s a) / 255.0).
inline uint8_t Blend8(uint32_t d, uint32_t s, uint32_t a) noexcept {
  // The weights add up to 255, so the result fits a byte: d = 100, s = 200, a = 128 gives 38300 /
  // 255 = 150. Alpha 0 returns d and 255 returns s.
  return static_cast<uint8_t>(((255 - a) * d + s * a) / 255);
}

// Computes x + y - xy on alphas scaled to 0..1 and truncates: 128 over 128 gives about 191.7,
// stored as 191. The single-precision steps are part of the result, so regrouping them could
// change the last bit.
inline uint8_t CombineAlpha(uint8_t a8, uint8_t da) noexcept {
  const float x = static_cast<float>(a8) / 255.0f;
  const float y = static_cast<float>(da) / 255.0f;
  const float s = x + y;
  const float p = x * y;
  const float t = s - p;
  const float u = t * 255.0f;
  return static_cast<uint8_t>(static_cast<int>(u));
}

// ((s16 / 257) a8 + d (255 - a8)) / 255: product and sum in single
// precision, the division in double.
inline uint8_t BlendWide(uint8_t d, uint16_t s16, uint8_t a) noexcept {
  // Keeps the fraction that Narrow16 would drop, so a 16-bit source can give a slightly different
  // result from Blend8.
  const float q = static_cast<float>(s16) / 257.0f;
  const float p = q * static_cast<float>(a);
  const float sum = p + static_cast<float>(d * (255 - a));
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(sum) / 255.0));
}

inline uint16_t Load16(const uint8_t* p) noexcept {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// True when a channel starts on a multiple of its own size and lies wholly inside the pixel.
bool Inside(int offset, int bytes, int pixelBytes) noexcept {
  return offset >= 0 && offset % bytes == 0 && offset + bytes <= pixelBytes;
}

// The packed 8-bit blend's shuffles (rows_simd.inc): each 16-byte part of a
// 48-byte, 16-pixel run of 3-byte destination pixels is one of three
// patterns, its source bytes taken from one 16-byte load at 8 x pattern
// (2-byte pixels) or two at 16 x pattern and 16 past it (4-byte pixels).
bool PreparePacked(const RowJob& job, RowPlan& p) noexcept {
  const Shape& S = job.src;
  const Shape& D = job.dst;
  const int p8 = S.pixelBytes;
  const int sCol[3] = {S.r, S.g, S.b};
  for (int pat = 0; pat < 3; ++pat) {
    const int base[2] = {p8 == 2 ? 8 * pat : 16 * pat, 16 * pat + 16};
    const int loads = p8 == 2 ? 1 : 2;
    for (int b = 0; b < 16; ++b) {
      const int at = 16 * pat + b, px = at / 3, pos = at % 3;
      const int c = pos == D.r ? 0 : pos == D.g ? 1 : 2;
      const int want[2] = {px * p8 + sCol[c], px * p8 + S.a};
      for (int w = 0; w < 2; ++w) {
        bool found = false;
        for (int l = 0; l < 2; ++l) {
          const int i = want[w] - base[l];
          const bool here = !found && l < loads && i >= 0 && i < 16;
          (w ? p.packedAlpha : p.packedColour)[l][pat][b] = here ? static_cast<uint8_t>(i) : 0x80;
          found = found || here;
        }
        if (!found) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Offsets are used unchecked, so r, g and b must lie inside both pixels, and the destination's a
// as well when writeAlpha is set.
void RunRowReference(const RowJob& job, const uint8_t* src, uint8_t* dst, size_t count) noexcept {
  const Shape& S = job.src;
  const Shape& D = job.dst;
  const size_t spb = static_cast<size_t>(S.pixelBytes), dpb = static_cast<size_t>(D.pixelBytes);
  for (size_t i = 0; i < count; ++i, src += spb, dst += dpb) {
    // A source without alpha counts as opaque.
    const uint8_t a8 = S.a >= 0 ? Channel(job.depth, src, S.a) : 255;
    switch (job.op) {
      case RowOp::kCopy:
      case RowOp::kTransparency7: {
        const uint8_t r = Channel(job.depth, src, S.r), g = Channel(job.depth, src, S.g),
                      b = Channel(job.depth, src, S.b);
        dst[D.r] = r;
        dst[D.g] = g;
        dst[D.b] = b;
        // kTransparency7 stores inverted alpha in 7 bits: 255 becomes 0, 128 becomes 63 and 0
        // becomes 127.
        if (job.writeAlpha)
          dst[D.a] = job.op == RowOp::kCopy ? a8 : static_cast<uint8_t>(127u - (a8 >> 1));
        break;
      }
      case RowOp::kPremultiply: {
        // Using alpha + 1 lets a shift replace the division and keeps opaque pixels exact: 256 x r
        // >> 8 is r. With alpha 128, a value of 200 becomes 25800 >> 8 = 100.
        const uint32_t a1 = a8 + 1u;
        const uint8_t r = Channel(job.depth, src, S.r), g = Channel(job.depth, src, S.g),
                      b = Channel(job.depth, src, S.b);
        dst[D.r] = static_cast<uint8_t>((a1 * r) >> 8);
        dst[D.g] = static_cast<uint8_t>((a1 * g) >> 8);
        dst[D.b] = static_cast<uint8_t>((a1 * b) >> 8);
        if (job.writeAlpha) dst[D.a] = a8;
        break;
      }
      case RowOp::kUnpremultiply: {
        // The + 1 also avoids dividing by zero at alpha 0. Results stay within a byte when no
        // colour exceeds its alpha. Truncation makes the round trip inexact: 100 at alpha 128
        // gives 25600 / 129 = 198, not 200.
        const uint32_t a1 = a8 + 1u;
        const uint8_t r = Channel(job.depth, src, S.r), g = Channel(job.depth, src, S.g),
                      b = Channel(job.depth, src, S.b);
        dst[D.r] = static_cast<uint8_t>((r * 256u) / a1);
        dst[D.g] = static_cast<uint8_t>((g * 256u) / a1);
        dst[D.b] = static_cast<uint8_t>((b * 256u) / a1);
        if (job.writeAlpha) dst[D.a] = a8;
        break;
      }
      case RowOp::kBlend: {
        const uint8_t r = Channel(job.depth, src, S.r), g = Channel(job.depth, src, S.g),
                      b = Channel(job.depth, src, S.b);
        dst[D.r] = Blend8(dst[D.r], r, a8);
        dst[D.g] = Blend8(dst[D.g], g, a8);
        dst[D.b] = Blend8(dst[D.b], b, a8);
        if (job.writeAlpha) dst[D.a] = CombineAlpha(a8, dst[D.a]);
        break;
      }
      case RowOp::kBlendWide: {
        // Colours are loaded as 16-bit values without looking at job.depth, so this op is meant
        // for 16-bit sources. Alpha has already been narrowed to 8 bits.
        dst[D.r] = BlendWide(dst[D.r], Load16(src + S.r), a8);
        dst[D.g] = BlendWide(dst[D.g], Load16(src + S.g), a8);
        dst[D.b] = BlendWide(dst[D.b], Load16(src + S.b), a8);
        if (job.writeAlpha) dst[D.a] = CombineAlpha(a8, dst[D.a]);
        break;
      }
    }
  }
}

void PrepareRow(const RowJob& job, RowPlan* plan) noexcept {
  RowPlan& p = *plan;
  std::memset(static_cast<void*>(&p), 0, sizeof p);
  p.job = job;
  p.form = 0;
  const int cb = job.depth == Depth::k8 ? 1 : job.depth == Depth::k16 ? 2 : 4;
  const Shape& S = job.src;
  const Shape& D = job.dst;
  // Shapes the vector forms take; anything else runs the reference.
  if (S.pixelBytes < 1 || S.pixelBytes % cb) return;
  const int p8 = S.pixelBytes / cb;
  if (p8 > 4 || (job.depth == Depth::kFloat && p8 != 3)) return;
  if (!Inside(S.r, cb, S.pixelBytes) || !Inside(S.g, cb, S.pixelBytes) || !Inside(S.b, cb, S.pixelBytes)) return;
  if (S.a >= 0 && !Inside(S.a, cb, S.pixelBytes)) return;
  if (D.pixelBytes != 3 && D.pixelBytes != 4) return;
  const int dOff[4] = {D.r, D.g, D.b, job.writeAlpha ? D.a : -1};
  for (int c = 0; c < 4; ++c) {
    if (c == 3 && dOff[c] < 0) continue;
    if (dOff[c] < 0 || dOff[c] >= D.pixelBytes) return;
    for (int k = 0; k < c; ++k)
      if (dOff[k] == dOff[c]) return;
  }
  // The op's source shapes with a vector form.
  const bool alphaShape = p8 == 2 || p8 == 4;
  switch (job.op) {
    case RowOp::kCopy: break;
    case RowOp::kBlend:
    case RowOp::kPremultiply:
    case RowOp::kTransparency7:
      if (job.depth == Depth::kFloat || !alphaShape) return;
      break;
    case RowOp::kBlendWide:
      if (job.depth != Depth::k16 || p8 != 4 || S.a < 0) return;
      break;
    case RowOp::kUnpremultiply:
      if (job.depth != Depth::k8 || p8 != 4) return;
      break;
  }
  const int sOff[4] = {S.r, S.g, S.b, S.a};
  // Lane order: r, g, b, a, or straight in the destination's order where the
  // op needs no destination lanes (or is the 8-bit blend) and the
  // destination has 4 bytes (the alpha lane then sits in the byte alpha goes
  // to, or in the byte kept).
  p.direct = D.pixelBytes == 4 &&
             (job.op == RowOp::kCopy || job.op == RowOp::kPremultiply || job.op == RowOp::kTransparency7 ||
              (job.op == RowOp::kBlend && job.depth == Depth::k8));
  int pos[4] = {0, 1, 2, 3};
  if (p.direct) {
    pos[0] = D.r;
    pos[1] = D.g;
    pos[2] = D.b;
    pos[3] = job.writeAlpha ? D.a : 6 - D.r - D.g - D.b;
  }
  for (int px = 0; px < 4; ++px) {
    for (int c = 0; c < 4; ++c) {
      p.toCanon[px * 4 + pos[c]] = sOff[c] >= 0 ? static_cast<uint8_t>(px * p8 + sOff[c] / cb) : 0x80;
      p.fromDst[px * 4 + c] = dOff[c] >= 0 ? static_cast<uint8_t>(px * D.pixelBytes + dOff[c]) : 0x80;
      if (c == 3) p.alphaMask[px * 4 + pos[c]] = 0xFF;
      else p.colourMask[px * 4 + pos[c]] = 0xFF;
    }
    if (S.a < 0) p.constA[px * 4 + pos[3]] = 255;
  }
  for (int k = 0; k < 16; ++k) p.spread[k] = k % 2 ? 0x80 : static_cast<uint8_t>((k / 8) * 8 + 2 * pos[3]);
  for (int k = 0; k < 16; ++k) p.toDst[k] = 0x80;
  for (int px = 0; px < 4; ++px)
    for (int c = 0; c < 4; ++c)
      if (dOff[c] >= 0) p.toDst[px * D.pixelBytes + dOff[c]] = static_cast<uint8_t>(px * 4 + (p.direct ? dOff[c] : c));
  if (D.pixelBytes == 4)
    for (int k = 0; k < 16; ++k)
      if (p.toDst[k] == 0x80) {
        p.keepMask[k] = 0xFF;
        p.keep = 1;
      }
  for (int j = 0; j < 16; ++j) {
    p.dstWordsLo[j] = j % 2 ? 0x80 : p.fromDst[j / 2];
    p.dstWordsHi[j] = j % 2 ? 0x80 : p.fromDst[8 + j / 2];
    p.dstAlpha32[j] = j % 4 ? 0x80 : p.fromDst[j + 3];
  }
  if (D.pixelBytes == 3) {
    p.narrowIsDst = 1;
    for (int k = 0; k < 16; ++k) {
      p.narrowToDst[k] = p.toDst[k] == 0x80 ? 0x80 : p.toCanon[p.toDst[k]];
      if (k < 12 && p.narrowToDst[k] != k) p.narrowIsDst = 0;
    }
  }
  if (job.op == RowOp::kPremultiply && job.depth == Depth::k16 && p8 == 4 && S.a >= 0 && D.pixelBytes == 4)
    for (int j = 0; j < 16; ++j) {
      const int word = j / 2, px = word / 4;
      const bool alpha = word % 4 == S.a / 2;
      p.premulSpread[j] = j % 2 || alpha ? 0x80 : static_cast<uint8_t>(px * 8 + S.a + 1);
      p.premulAdd[j] = static_cast<uint8_t>(alpha ? (j % 2 ? 1 : 0) : (j % 2 ? 0 : 1));
      const int db = j % 4;
      const int sOffset = db == D.r ? S.r : db == D.g ? S.g : db == D.b ? S.b : job.writeAlpha && db == D.a ? S.a : -1;
      p.premulToDst[j] = sOffset < 0 ? 0x80 : static_cast<uint8_t>(j / 4 * 4 + sOffset / 2);
    }
  if (job.op == RowOp::kBlendWide)
    for (int j = 0; j < 2; ++j)
      for (int c = 0; c < 4; ++c) {
        p.wide[j * 8 + 2 * c] = static_cast<uint8_t>(j * 8 + sOff[c]);
        p.wide[j * 8 + 2 * c + 1] = static_cast<uint8_t>(j * 8 + sOff[c] + 1);
      }
  if (job.op == RowOp::kBlend && job.depth == Depth::k8 && D.pixelBytes == 3 && S.a >= 0)
    p.packed = PreparePacked(job, p);
  p.srcBytes = static_cast<uint8_t>(S.pixelBytes);
  p.narrowBytes = static_cast<uint8_t>(p8);
  p.dstBytes = static_cast<uint8_t>(D.pixelBytes);
  p.srcAlpha = S.a >= 0;
  p.writeAlpha = job.writeAlpha;
  p.op = static_cast<uint8_t>(job.op);
  p.depth = static_cast<uint8_t>(job.depth);
  const Isa isa = Cpu();
  p.form = isa >= Isa::kAVX512 ? 3 : isa >= Isa::kAVX2 ? 2 : isa >= Isa::kSSSE3 ? 1 : 0;
}

void RunRow(const RowPlan& plan, const uint8_t* src, uint8_t* dst, size_t count) noexcept {
  size_t done = 0;
#if RBK_X86
  if (plan.form == 3) {
    done = avx512::Run(plan, src, dst, count);
    const size_t sb = plan.job.src.pixelBytes, db = plan.job.dst.pixelBytes;
    if (done < count) done += avx2::Run(plan, src + done * sb, dst + done * db, count - done);
  } else if (plan.form == 2) {
    done = avx2::Run(plan, src, dst, count);
  } else if (plan.form == 1) {
    done = ssse3::Run(plan, src, dst, count);
  }
#endif
  if (done < count)
    RunRowReference(plan.job, src + done * static_cast<size_t>(plan.job.src.pixelBytes),
                    dst + done * static_cast<size_t>(plan.job.dst.pixelBytes), count - done);
}

namespace {

bool SameShape(const Shape& a, const Shape& b) noexcept {
  return a.pixelBytes == b.pixelBytes && a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
// Must compare every field PrepareRow depends on. A new field left out here would let a stale plan
// run for a different job.
bool SameJob(const RowJob& a, const RowJob& b) noexcept {
  return a.depth == b.depth && a.op == b.op && a.writeAlpha == b.writeAlpha && SameShape(a.src, b.src) &&
         SameShape(a.dst, b.dst);
}

// The plan of the last job run on this thread: callers that hand over one
// row at a time (the row blit callbacks) repeat the same job for every row
// of a bitmap, so the plan is made once per bitmap rather than per row.
// It also follows the run of consecutive rows (each destination row within
// a few row lengths of the last one): once the bytes read and written by the
// run pass half of the last-level cache, the rows store past the cache (the
// cache is shared with the other cores: a frame of 3/4 of it converted
// faster so, as its source then stays in the cache for the next time); and
// where the last run of the job got that far, the next one does so from its
// first row (a bitmap converted again, or the next of a series of the same
// size).
struct CachedPlan {
  RowPlan plan;
  Isa isa = Isa::kScalar;
  bool valid = false;
  bool lastRunLong = false;
  uintptr_t lastDst = 0;
  size_t runBytes = 0;
};

size_t StreamThreshold() noexcept {
  static const size_t bytes = [] {
    const size_t cache = LastCacheBytes();
    return cache ? cache / 2 : SIZE_MAX;
  }();
  return bytes;
}

}  // namespace

namespace {

void RunCached(const RowJob& job, const uint8_t* src, uint8_t* dst, size_t count, uint8_t unfenced) noexcept {
  if (count < 4) {
    RunRowReference(job, src, dst, count);
    return;
  }
  static thread_local CachedPlan cache;
  const Isa isa = Cpu();
  if (!cache.valid || cache.isa != isa || !SameJob(cache.plan.job, job)) {
    PrepareRow(job, &cache.plan);
    cache.isa = isa;
    cache.valid = true;
    cache.lastRunLong = false;
    cache.runBytes = 0;
  }
  const size_t dstBytes = count * static_cast<size_t>(job.dst.pixelBytes);
  const size_t bytes = count * static_cast<size_t>(job.src.pixelBytes) + dstBytes;
  const uintptr_t at = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t gap = at > cache.lastDst ? at - cache.lastDst : cache.lastDst - at;
  const size_t threshold = StreamThreshold();
  if (gap > 4 * dstBytes) {
    cache.lastRunLong = cache.runBytes >= threshold;
    cache.runBytes = bytes;
  } else {
    cache.runBytes = cache.runBytes > SIZE_MAX - bytes ? SIZE_MAX : cache.runBytes + bytes;
  }
  cache.lastDst = at;
  cache.plan.stream = cache.lastRunLong || cache.runBytes >= threshold ? static_cast<uint8_t>(1 | unfenced) : 0;
  RunRow(cache.plan, src, dst, count);
}

}  // namespace

void RunRow(const RowJob& job, const uint8_t* src, uint8_t* dst, size_t count) noexcept {
  RunCached(job, src, dst, count, 0);
}

void RunRowFenceLater(const RowJob& job, const uint8_t* src, uint8_t* dst, size_t count) noexcept {
  RunCached(job, src, dst, count, kStreamUnfenced);
}

}  // namespace rbk
