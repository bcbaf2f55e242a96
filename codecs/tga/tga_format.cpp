#include "tga_format.h"

#include <stdlib.h>
#include <string.h>
#include "rb_alloc.h"
#include "cpu.h"
#include "swizzle.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Where this stays undefined, `#if TGA_X86` reads it as 0 and only the scalar pair comparison is
// built.
#define TGA_X86 1
#endif

namespace tga {

namespace {

// Assembled from single bytes, so the result is little-endian on any host and p needs no
// alignment.
inline uint16_t Load16(const uint8_t* p) noexcept { return uint16_t(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, uint16_t v) noexcept {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

// Needs 18 readable bytes. The 16-bit colour map fields sit at odd offsets 3 and 5, so the fields
// are loaded one by one rather than by laying a struct over the bytes. Nothing is validated here;
// ClassifyImage and Decode judge the values.
Header ParseHeader(const uint8_t* b) noexcept {
  Header h;
  h.idLength = b[0];
  h.colorMapType = b[1];
  h.imageType = b[2];
  h.colorMapFirst = Load16(b + 3);
  h.colorMapLength = Load16(b + 5);
  h.colorMapEntryBits = b[7];
  h.xOrigin = Load16(b + 8);
  h.yOrigin = Load16(b + 10);
  h.width = Load16(b + 12);
  h.height = Load16(b + 14);
  h.pixelDepth = b[16];
  h.descriptor = b[17];
  return h;
}

// The inverse of ParseHeader, with the same offsets: a change to one must be made in the other.
// Writes b[0] to b[17] and leaves no byte of the header unset.
void FormatHeader(const Header& h, uint8_t* b) noexcept {
  b[0] = h.idLength;
  b[1] = h.colorMapType;
  b[2] = h.imageType;
  Store16(b + 3, h.colorMapFirst);
  Store16(b + 5, h.colorMapLength);
  b[7] = h.colorMapEntryBits;
  Store16(b + 8, h.xOrigin);
  Store16(b + 10, h.yOrigin);
  Store16(b + 12, h.width);
  Store16(b + 14, h.height);
  b[16] = h.pixelDepth;
  b[17] = h.descriptor;
}

// Sizes are cut to 16 bits here, so 65536 would be stored as 0: the caller must have checked the
// range. Fields not set keep the defaults of Header.
Header WriterHeader(uint32_t width, uint32_t height, bool alpha, bool rle) noexcept {
  Header h;
  h.imageType = rle ? kTypeTrueColorRle : kTypeTrueColor;
  h.width = uint16_t(width);
  h.height = uint16_t(height);
  h.pixelDepth = alpha ? 32 : 24;
  h.descriptor = alpha ? (kDescriptorTopDown | 8) : kDescriptorTopDown;   // 8 alpha bits
  return h;
}

// Decides how pixels are stored and whether the result has alpha. A type outside the known ones
// gives kCompressionNotSupported; a known type with a depth or map entry size not handled gives
// kUnsupportedFormat.
ImageKind ClassifyImage(const Header& h) noexcept {
  ImageKind k;
  const uint8_t t = h.imageType;
  if (t > 8 && t != kTypeColorMappedRle && t != kTypeTrueColorRle && t != kTypeGrayRle) {
    k.status = kCompressionNotSupported;
    return k;
  }
  k.rle = t > 8;
  // Run-length types are the plain ones plus 8, so type 10 gives base 2, true colour.
  const uint8_t base = k.rle ? uint8_t(t - 8) : t;
  const unsigned depth = h.pixelDepth;
  // The low four descriptor bits count the alpha bits per pixel. The top bit of a 16-bit pixel is
  // taken as alpha only when that count is exactly 1; otherwise it is ignored.
  const bool oneAlphaBit = (h.descriptor & 15) == 1;
  // Depth decides here before the type does: any plain type up to 8 with 24 or 32 bits is read as
  // true colour. Among the run-length types only true colour is accepted at these depths.
  if ((depth == 24 || depth == 32) && (t <= 8 || t == kTypeTrueColorRle)) {
    k.kind = PixelKind::kTrueColor;
    k.storedBytes = depth / 8;
    k.alpha = depth == 32;
  } else if (base == kTypeTrueColor && (depth == 15 || depth == 16)) {
    k.alphaFromBit = depth == 16 && oneAlphaBit;
    k.kind = k.alphaFromBit ? PixelKind::kRgb555Alpha : PixelKind::kRgb555;
    k.storedBytes = 2;
    k.alpha = k.alphaFromBit;
  } else if (base == kTypeGray && (depth == 8 || depth == 16)) {
    k.kind = depth == 8 ? PixelKind::kGray : PixelKind::kGrayAlpha;
    k.storedBytes = depth / 8;
    k.alpha = depth == 16;
  } else if (base == kTypeColorMapped && depth == 8 && h.colorMapType == 1 &&
             (h.colorMapEntryBits == 15 || h.colorMapEntryBits == 16 || h.colorMapEntryBits == 24 ||
              h.colorMapEntryBits == 32)) {
    // The stored pixel is a one-byte index; whether there is alpha depends on the map's entries,
    // not on the pixel depth.
    k.kind = PixelKind::kMapped;
    k.storedBytes = 1;
    k.alphaFromBit = h.colorMapEntryBits == 16 && oneAlphaBit;
    k.alpha = h.colorMapEntryBits == 32 || k.alphaFromBit;
  } else {
    k.status = kUnsupportedFormat;
  }
  return k;
}

// Builds a table indexed directly by the pixel byte, each entry in blue, green, red, alpha order.
// With colorMapFirst 16 and colorMapLength 16, entries 16 to 31 are filled. Indices outside the
// map stay all zero, so a pixel using one reads as black, and as transparent where alpha is kept.
void ExpandColorMap(const uint8_t* map, const Header& h, bool alphaBit, uint8_t table[256][4]) noexcept {
  memset(table, 0, 256 * 4);
  // Rounded up to whole bytes: entries of 15 and 16 bits both take 2.
  const unsigned bytes = (unsigned(h.colorMapEntryBits) + 7) / 8;
  // Entries for indices from 256 on are left out, since a one-byte pixel cannot reach them.
  for (unsigned v = h.colorMapFirst; v < 256 && v - h.colorMapFirst < h.colorMapLength; ++v) {
    const uint8_t* e = map + size_t(v - h.colorMapFirst) * bytes;
    uint8_t* t = table[v];
    if (bytes == 2) {
      const uint32_t p = Load16(e);
      t[0] = Scale5(p & 31);
      t[1] = Scale5((p >> 5) & 31);
      t[2] = Scale5((p >> 10) & 31);
      t[3] = alphaBit ? ((p & 0x8000) ? 255 : 0) : 255;
    } else {
      t[0] = e[0];
      t[1] = e[1];
      t[2] = e[2];
      t[3] = bytes == 4 ? e[3] : 255;
    }
  }
}

// Writes 3 bytes per pixel, or 4 when the kind has alpha, so d needs width times that many. The
// return value is the OR of the alpha bytes written: 0 means every alpha in the row was 0, or that
// the kind gathers none. Decode combines it over the rows to detect an alpha bit that is never
// set.
uint8_t ExpandRow(const ImageKind& kind, const uint8_t* s, size_t width, const uint8_t (*table)[4],
                  uint8_t* d) noexcept {
  uint8_t alphaOr = 0;
  const size_t step = kind.alpha ? 4 : 3;
  switch (kind.kind) {
    case PixelKind::kGray:
      for (size_t x = 0; x < width; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
      break;
    case PixelKind::kGrayAlpha:
      for (size_t x = 0; x < width; ++x, s += 2, d += 4) {
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[1];
        alphaOr |= s[1];
      }
      break;
    case PixelKind::kRgb555:
    case PixelKind::kRgb555Alpha:
      for (size_t x = 0; x < width; ++x, s += 2, d += step) {
        const uint32_t p = Load16(s);
        d[0] = Scale5(p & 31);
        d[1] = Scale5((p >> 5) & 31);
        d[2] = Scale5((p >> 10) & 31);
        if (step == 4) {
          d[3] = (p & 0x8000) ? 255 : 0;
          alphaOr |= d[3];
        }
      }
      break;
    case PixelKind::kMapped:
      if (step == 4) {
        for (size_t x = 0; x < width; ++x, d += 4) {
          memcpy(d, table[s[x]], 4);
          alphaOr |= d[3];
        }
      } else {
        for (size_t x = 0; x < width; ++x, d += 3) memcpy(d, table[s[x]], 3);
      }
      break;
    case PixelKind::kTrueColor:
      memcpy(d, s, width * step);
      break;
  }
  return alphaOr;
}

// Swaps pixels from both ends inwards; of five, 0 and 4 then 1 and 3 change places and the middle
// one stays. The early return also keeps width - 1 from wrapping at zero. bpp must not exceed the
// 4 bytes of the temporary.
void ReversePixels(uint8_t* row, size_t width, unsigned bpp) noexcept {
  if (width < 2) return;
  uint8_t* a = row;
  uint8_t* b = row + (width - 1) * bpp;
  for (; a < b; a += bpp, b -= bpp) {
    uint8_t t[4];
    memcpy(t, a, bpp);
    memcpy(a, b, bpp);
    memcpy(b, t, bpp);
  }
}

uint64_t PlainFileBytes(uint32_t width, uint32_t height, bool alpha) noexcept {
  // Widened before multiplying, because 65535 x 65535 pixels do not fit in 32 bits once multiplied
  // by 4. A 2 x 2 image without alpha gives the header plus 12 bytes.
  return kHeaderBytes + uint64_t(width) * height * (alpha ? 4 : 3);
}

// ---- pixel kernels -----------------------------------------------------------

void SwapRedBlueScalar(const uint8_t* in, size_t width, unsigned bpp, uint8_t* out) noexcept {
  rbk::SwapRedBlueReference(in, out, width, bpp);
}

namespace {
bool gVectorKernels = rbk::AtLeast(rbk::Isa::kSSSE3);

// 3/4 of the last-level cache (never, when its size is unknown).
uint64_t AscendingStreamBytes() noexcept {
  static const uint64_t bytes = [] {
    const uint64_t cache = rbk::LastCacheBytes();
    return cache ? cache / 4 * 3 : UINT64_MAX;
  }();
  return bytes;
}
}  // namespace

bool HasVectorKernels() noexcept { return gVectorKernels; }

// Can turn the vector code off, but turns it on only where SSSE3 is present, since
// EqualNeighboursSsse3 must not run without it. This is a plain bool: switch it only while no
// other thread is coding.
void UseVectorKernels(bool on) noexcept { gVectorKernels = on && rbk::AtLeast(rbk::Isa::kSSSE3); }

void SwapRedBlue(const uint8_t* in, size_t width, unsigned bpp, uint8_t* out) noexcept {
  if (gVectorKernels) {
    // The rbk functions take the output second, unlike the row kernels here, which take it after
    // bpp.
    rbk::SwapRedBlue(in, out, width, bpp);
    return;
  }
  SwapRedBlueScalar(in, width, bpp, out);
}

// Takes pixels in stored order, blue first, and places each channel at the layout's offset. Alpha
// is written only when both sides have it; other bytes of the destination pixel are left
// untouched. The offsets must be below pixelBytes.
void StoreRowScalar(const uint8_t* s, size_t width, unsigned bpp, uint8_t* d, const PixelLayout& l) noexcept {
  const size_t step = l.pixelBytes;
  const bool alpha = bpp == 4 && l.alpha;
  for (size_t x = 0; x < width; ++x, s += bpp, d += step) {
    d[l.redOffset] = s[2];
    d[l.greenOffset] = s[1];
    d[l.blueOffset] = s[0];
    if (alpha) d[l.alphaOffset] = s[3];
  }
}

// The inverse of StoreRowScalar, with one addition: a gray layout has its single value, found at
// redOffset, repeated into all three colours. When 4 bytes are asked for and the layout has no
// alpha, the pixel is made opaque.
void GatherRowScalar(const uint8_t* s, size_t width, unsigned bpp, uint8_t* d, const PixelLayout& l) noexcept {
  const size_t step = l.pixelBytes;
  for (size_t x = 0; x < width; ++x, s += step, d += bpp) {
    if (l.gray) {
      d[0] = d[1] = d[2] = s[l.redOffset];
    } else {
      d[0] = s[l.blueOffset];
      d[1] = s[l.greenOffset];
      d[2] = s[l.redOffset];
    }
    if (bpp == 4) d[3] = l.alpha ? s[l.alphaOffset] : 255;
  }
}

namespace {

void SwapKernel(const uint8_t* in, size_t width, unsigned bpp, uint8_t* out, const PixelLayout&) noexcept {
  SwapRedBlue(in, width, bpp, out);
}
void SwapStreamKernel(const uint8_t* in, size_t width, unsigned bpp, uint8_t* out, const PixelLayout&) noexcept {
  rbk::SwapRedBlueStream(in, out, width, bpp);
}
void CopyKernel(const uint8_t* in, size_t width, unsigned bpp, uint8_t* out, const PixelLayout&) noexcept {
  memcpy(out, in, width * bpp);
}

// Layouts whose pixels are exactly the stored bytes, or the stored bytes
// with red and blue swapped.
enum class Match { kNone, kSame, kSwapped };
// Decides whether a row can be moved without looking at offsets per pixel. Three-byte pixels with
// blue, green, red at 0, 1, 2 are kSame; red, green, blue at 0, 1, 2 are kSwapped. Any padding
// byte, gray layout or difference in alpha gives kNone, because the fast kernels would then write
// or read the wrong bytes.
Match MatchLayout(const PixelLayout& l, unsigned bpp) noexcept {
  if (l.gray || l.pixelBytes != bpp || (bpp == 4) != l.alpha) return Match::kNone;
  if (bpp == 4 && l.alphaOffset != 3) return Match::kNone;
  if (l.greenOffset != 1) return Match::kNone;
  if (l.redOffset == 2 && l.blueOffset == 0) return Match::kSame;
  if (l.redOffset == 0 && l.blueOffset == 2) return Match::kSwapped;
  return Match::kNone;
}

}  // namespace

RowKernel SelectStoreKernel(const PixelLayout& layout, unsigned bpp) noexcept {
  switch (MatchLayout(layout, bpp)) {
    case Match::kSame: return CopyKernel;
    case Match::kSwapped: return SwapKernel;
    default: return StoreRowScalar;
  }
}

// Swapping red and blue undoes itself, so gathering can use the same two fast kernels as storing;
// only the general case differs.
RowKernel SelectGatherKernel(const PixelLayout& layout, unsigned bpp) noexcept {
  switch (MatchLayout(layout, bpp)) {
    case Match::kSame: return CopyKernel;
    case Match::kSwapped: return SwapKernel;
    default: return GatherRowScalar;
  }
}

// ---- run-length encoding -------------------------------------------------------

namespace {

// B is 3 or 4. The copies through memcpy avoid unaligned access, and the 3-byte form compares 2
// bytes and then 1, so it does not read past the last pixel of a row.
template <unsigned B>
inline bool SamePixel(const uint8_t* a, const uint8_t* b) noexcept {
  if constexpr (B == 4) {
    uint32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x == y;
  } else {
    uint16_t x, y;
    memcpy(&x, a, 2);
    memcpy(&y, b, 2);
    return x == y && a[2] == b[2];
  }
}

// Reference form: the packet rules applied pixel by pixel.
template <unsigned B>
size_t EncodeRleRowRef(const uint8_t* row, size_t n, uint8_t* out) noexcept {
  uint8_t* o = out;
  size_t i = 0;
  while (i < n) {
    const uint8_t* p = row + i * B;
    if (n - i == 1) {   // a last lone pixel is a literal of one
      *o++ = 0;
      memcpy(o, p, B);
      o += B;
      break;
    }
    // Pixels before the first pair of equal neighbours, at most 128; when the
    // row ends first, all but the last pixel.
    size_t k = 0;
    while (k < 128 && i + k + 1 < n && !SamePixel<B>(p + k * B, p + (k + 1) * B)) ++k;
    // A literal packet stores its count less one, with the top bit clear. For pixels A B C C C, k
    // stops at 2 before the equal pair, giving 1 A B; the run then gives 130 C. For A B C the last
    // pixel is left over and becomes its own literal: 1 A B 0 C.
    if (k > 0) {
      *o++ = uint8_t(k - 1);
      memcpy(o, p, k * B);
      o += k * B;
      i += k;
    } else {
      // With k at 0 and at least two pixels left, the first two are equal, so a run ends up with 2
      // to 128 pixels. Its packet byte, 127 + r, is the count less one with the top bit set: 129
      // to 255.
      size_t r = 1;
      while (r < 128 && i + r < n && SamePixel<B>(p, p + r * B)) ++r;
      *o++ = uint8_t(127 + r);
      memcpy(o, p, B);
      o += B;
      i += r;
    }
  }
  return size_t(o - out);
}

// Fast form: bit k of `eq` tells whether pixel k equals pixel k + 1, built
// without branches; packet lengths are then runs of clear bits (literals) or
// set bits (runs), found a word at a time.
template <unsigned B>
void EqualNeighboursScalar(const uint8_t* row, size_t n, uint64_t* eq) noexcept {
  const size_t pairs = n ? n - 1 : 0;
  for (size_t first = 0;; first += 64) {
    const size_t count = pairs > first ? std::min<size_t>(64, pairs - first) : 0;
    uint64_t acc = 0;
    const uint8_t* p = row + first * B;
    for (size_t j = 0; j < count; ++j, p += B) acc |= uint64_t(SamePixel<B>(p, p + B)) << j;
    eq[first / 64] = acc;
    // The loop ends on a word that is not full, so exactly 64 pairs give one full word and then an
    // empty one. `eq` must have room for pairs / 64 + 1 words.
    if (count < 64) break;
  }
}

#if TGA_X86
// Four pairs per step. 4-byte pixels: compare the row with itself one pixel
// on. 3-byte pixels: widen five pixels of one load to 4-byte lanes twice,
// shifted by a pixel, and compare the lanes. Loads stay inside the row; the
// rest of each word is done pixel by pixel.
template <unsigned B>
__attribute__((target("ssse3"))) void EqualNeighboursSsse3(const uint8_t* row, size_t n, uint64_t* eq) noexcept {
  const size_t pairs = n ? n - 1 : 0;
  // Steps start below this pixel: the last byte loaded is B*k + 19 (4-byte)
  // or 3*k + 15 (3-byte).
  const size_t vecLimit = B == 4 ? (n > 4 ? n - 4 : 0) : (n > 5 ? n - 5 : 0);
  // Both masks act on the same 16 loaded bytes: `lo` spreads pixels 0 to 3 over the lanes and `hi`
  // pixels 1 to 4. The -1 entries put zero in each lane's fourth byte, so it cannot affect the
  // comparison.
  const __m128i lo = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i hi = _mm_setr_epi8(3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 12, 13, 14, -1);
  for (size_t first = 0;; first += 64) {
    const size_t count = pairs > first ? std::min<size_t>(64, pairs - first) : 0;
    uint64_t acc = 0;
    size_t j = 0;
    // With 3-byte pixels, a row of 5 has 15 bytes, one too few for a load, and vecLimit is 0; a
    // row of 6 has 18 and allows one step at pixel 0. With 4-byte pixels, a row of 5 has exactly
    // the 20 bytes that one step reads.
    for (; j + 4 <= count && first + j < vecLimit; j += 4) {
      const uint8_t* p = row + (first + j) * B;
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i b;
      if constexpr (B == 4) {
        b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
      } else {
        b = _mm_shuffle_epi8(a, hi);
        a = _mm_shuffle_epi8(a, lo);
      }
      // The mask has one bit per lane, lowest lane first, so shifting by j puts the four results
      // where the scalar form would put them.
      acc |= uint64_t(uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))))) << j;
    }
    const uint8_t* p = row + (first + j) * B;
    for (; j < count; ++j, p += B) acc |= uint64_t(SamePixel<B>(p, p + B)) << j;
    eq[first / 64] = acc;
    if (count < 64) break;
  }
}
#endif

template <unsigned B>
inline void EqualNeighbours(const uint8_t* row, size_t n, uint64_t* eq) noexcept {
#if TGA_X86
  if (gVectorKernels) return EqualNeighboursSsse3<B>(row, n, eq);
#endif
  EqualNeighboursScalar<B>(row, n, eq);
}

// Consecutive bits equal to `ones` from bit i on, at most `limit`.
inline size_t BitRun(const uint64_t* eq, size_t i, size_t limit, bool ones) noexcept {
  // Counts trailing zeros word by word, inverting the word first when set bits are wanted. For
  // seven set bits from bit 60 on, the first word gives 4, the next 3, and the count stops there.
  // The caller must keep i + limit within the pairs recorded, or words not filled in would be
  // read.
  size_t c = 0;
  while (c < limit) {
    const size_t k = i + c;
    const size_t avail = 64 - (k & 63);
    uint64_t w = eq[k >> 6] >> (k & 63);
    if (ones) w = ~w;
    // The builtin is undefined for zero, so a word without a stopping bit is handled apart and
    // counts as all the bits it has left.
    size_t t = w ? size_t(__builtin_ctzll(w)) : avail;
    if (t > avail) t = avail;
    c += t;
    if (t < avail) break;
  }
  // Whole words are added at a time, so the count can pass the limit and is cut back here.
  return c < limit ? c : limit;
}

// Must give the same packets as EncodeRleRowRef: both limits and the order of the tests follow it.
// `eq` is scratch space, filled again for each row.
template <unsigned B>
size_t EncodeRleRowFast(const uint8_t* row, size_t n, uint8_t* out, uint64_t* eq) noexcept {
  EqualNeighbours<B>(row, n, eq);
  uint8_t* o = out;
  size_t i = 0;
  while (i < n) {
    const uint8_t* p = row + i * B;
    const size_t rest = n - 1 - i;   // pairs still ahead
    if (rest == 0) {
      *o++ = 0;
      memcpy(o, p, B);
      o += B;
      break;
    }
    // Stopping at `rest` keeps the row's last pixel out of the literal, as in the reference form.
    const size_t literal = BitRun(eq, i, rest < 128 ? rest : 128, false);
    if (literal > 0) {
      *o++ = uint8_t(literal - 1);
      memcpy(o, p, literal * B);
      o += literal * B;
      i += literal;
    } else {
      // Bit i is set here, or the literal would not be empty. A run of r pixels has r - 1 equal
      // pairs, so the limit of 127 pairs is the packet's 128 pixels.
      const size_t r = 1 + BitRun(eq, i, rest < 127 ? rest : 127, true);
      *o++ = uint8_t(127 + r);
      memcpy(o, p, B);
      o += B;
      i += r;
    }
  }
  return size_t(o - out);
}

}  // namespace

size_t EncodeRleRowReference(const uint8_t* row, size_t width, unsigned bpp, uint8_t* out) noexcept {
  return bpp == 4 ? EncodeRleRowRef<4>(row, width, out) : EncodeRleRowRef<3>(row, width, out);
}

// `out` must hold the worst case for the row and `scratch` one bit per pair of neighbours; Encode
// sizes them with RleRowBound and RleScratchBytes.
size_t EncodeRleRow(const uint8_t* row, size_t width, unsigned bpp, uint8_t* out, uint64_t* scratch) noexcept {
  return bpp == 4 ? EncodeRleRowFast<4>(row, width, out, scratch) : EncodeRleRowFast<3>(row, width, out, scratch);
}

// ---- decoding ----------------------------------------------------------------------

namespace {

constexpr size_t kLiteralBytes = 128 * 4;   // the largest literal packet

using Input = kit::Source;

// Packet state carried from row to row: a packet may go on into the next row.
struct RleState {
  uint32_t runLeft = 0;       // pixels still to repeat `value`
  uint32_t literalLeft = 0;   // pixels still to copy from `literal`
  // Points into the source's memory or the literal buffer, so the input must not be read again
  // until literalLeft is 0. ReadRleRow keeps to this by using up the packet before it looks for
  // another, even across rows.
  const uint8_t* literal = nullptr;
  uint8_t value[4] = {0, 0, 0, 0};   // in output order
};

template <unsigned B>
inline void FillPixels(uint8_t* d, const uint8_t* value, size_t n) noexcept {
  if constexpr (B == 4) {
    uint32_t v;
    memcpy(&v, value, 4);
    for (size_t i = 0; i < n; ++i) memcpy(d + 4 * i, &v, 4);
  } else if constexpr (B == 1) {
    memset(d, value[0], n);
  } else if constexpr (B == 2) {
    for (size_t i = 0; i < n; ++i) memcpy(d + 2 * i, value, 2);
  } else {
    // Ten pixels, for example, take two 12-byte patterns and then two single pixels.
    uint8_t pattern[12];   // four pixels at a time
    for (int k = 0; k < 4; ++k) memcpy(pattern + 3 * k, value, 3);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) memcpy(d + 3 * i, pattern, 12);
    for (; i < n; ++i) memcpy(d + 3 * i, value, 3);
  }
}

// Literal pixels to the output: as stored, or with red and blue swapped.
template <unsigned B, bool Swap>
inline void CopyPixels(uint8_t* d, const uint8_t* s, size_t n) noexcept {
  if constexpr (!Swap) {
    memcpy(d, s, n * B);
  } else if (n >= 16) {
    SwapRedBlue(s, n, B, d);
  } else {
    SwapRedBlueScalar(s, n, B, d);
  }
}

// The swap is done once per run, so FillPixels only has to repeat bytes already in output order.
template <unsigned B, bool Swap>
inline void StoreValue(RleState& st, const uint8_t* stored) noexcept {
  memcpy(st.value, stored, B);
  if constexpr (Swap) {
    st.value[0] = stored[2];
    st.value[2] = stored[0];
  }
}

// Fills one row of `width` pixels at `out` (stored order, or red and blue
// swapped); false when the data ends first. A packet that outlasts the row
// is kept in `st` for the next one.
template <unsigned B, bool Swap>
bool ReadRleRow(Input& in, RleState& st, uint8_t* out, size_t width, uint8_t* literalBuf) noexcept {
  // One packet byte and 128 pixels: 385 bytes for 3-byte pixels.
  constexpr size_t kMaxPacket = 1 + 128 * B;
  size_t x = 0;
  while (x < width) {
    // What is left of an earlier packet comes first. With rows of 10 pixels, a run of 25 fills two
    // rows and half of the third. A new packet is read only when both counts are 0, so they are
    // not set together.
    if (st.runLeft) {
      size_t n = std::min<size_t>(st.runLeft, width - x);
      FillPixels<B>(out + x * B, st.value, n);
      x += n;
      st.runLeft -= uint32_t(n);
      continue;
    }
    if (st.literalLeft) {
      size_t n = std::min<size_t>(st.literalLeft, width - x);
      CopyPixels<B, Swap>(out + x * B, st.literal, n);
      st.literal += n * B;
      x += n;
      st.literalLeft -= uint32_t(n);
      continue;
    }
    // Null does not yet mean the data has ended: near the end fewer bytes than the largest packet
    // may remain, and the slower path below reads exactly what the packet needs.
    const uint8_t* p = in.Window(kMaxPacket);
    if (p) {   // the whole packet is at hand: no checks per byte
      const uint8_t h = *p++;
      const uint32_t count = uint32_t(h & 0x7F) + 1;
      // A byte of 0x82 is a run of 3 pixels and takes 1 + B bytes of input, however long the run
      // is.
      if (h & 0x80) {
        StoreValue<B, Swap>(st, p);
        in.Consume(1 + B);
        st.runLeft = count;
      } else {
        in.Consume(1 + count * B);
        st.literal = p;
        st.literalLeft = count;
      }
      continue;
    }
    uint8_t h;
    if (!in.Byte(&h)) return false;
    const uint32_t count = uint32_t(h & 0x7F) + 1;
    if (h & 0x80) {
      uint8_t v[4];
      if (!in.Read(v, B)) return false;
      StoreValue<B, Swap>(st, v);
      st.runLeft = count;
    } else {
      const size_t bytes = count * B;
      // Used in place when the source can lend it, otherwise copied to literalBuf, whose 512 bytes
      // hold the largest packet at 4 bytes per pixel.
      const uint8_t* lit = in.Take(bytes);
      if (!lit) {
        if (!in.Read(literalBuf, bytes)) return false;
        lit = literalBuf;
      }
      st.literal = lit;
      st.literalLeft = count;
    }
  }
  return true;
}

using RleRowFn = bool (*)(Input&, RleState&, uint8_t*, size_t, uint8_t*) noexcept;

// Owns one allocation, freed on every way out; copying is disabled because two owners would free
// it twice. A size of 0 still allocates a byte, so null means failure even for a buffer that is
// not needed.
struct Buffer {
  explicit Buffer(size_t n) noexcept : p(static_cast<uint8_t*>(RBMalloc(n ? n : 1))) {}
  ~Buffer() { RBFree(p); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* p;
};

}  // namespace

DecodeResult Decode(kit::Source& in, const DecodeHooks& hooks) noexcept {
  DecodeResult res;

  uint8_t hb[kHeaderBytes];
  if (!in.Read(hb, kHeaderBytes)) return res.status = kParse, res;
  const Header h = ParseHeader(hb);
  if (h.idLength && !in.Read(nullptr, h.idLength)) return res.status = kParse, res;
  const ImageKind kind = ClassifyImage(h);
  if (kind.status == kCompressionNotSupported) return res.status = kind.status, res;
  // The colour map: read for colour-mapped images, skipped for the others.
  uint8_t table[256][4];
  const uint32_t cm = ColorMapBytes(h);
  if (kind.status == kOk && kind.kind == PixelKind::kMapped) {
    Buffer map(cm);
    if (!map.p) return res.status = kOutOfMemory, res;
    if (cm && !in.Read(map.p, cm)) return res.status = kParse, res;
    ExpandColorMap(map.p, h, kind.alphaFromBit, table);
  } else if (cm && !in.Read(nullptr, cm)) {
    return res.status = kParse, res;
  }
  if (kind.status != kOk) return res.status = kind.status, res;
  if (h.width == 0 || h.height == 0) return res.status = kParse, res;

  const unsigned bpp = kind.alpha ? 4 : 3;   // pixels as the row kernels take them
  const unsigned stored = kind.storedBytes;
  const size_t width = h.width, height = h.height;
  const size_t storedRow = width * stored;
  const bool rle = kind.rle;
  const bool expand = kind.kind != PixelKind::kTrueColor;
  const bool mirrored = (h.descriptor & kDescriptorRightToLeft) != 0;
  Buffer row(width * 4);
  Buffer wide(expand || mirrored ? width * 4 : 0);   // expanded or reversed pixels
  Buffer literal(rle ? kLiteralBytes : 0);
  if (!row.p || !wide.p || !literal.p) return res.status = kOutOfMemory, res;

  PixelLayout out;
  if (int st = hooks.create(hooks.ctx, h.width, h.height, bpp == 4, &out); st != kOk) return res.status = st, res;
  res.created = true;
  res.rle = rle;

  const bool topDown = (h.descriptor & kDescriptorTopDown) != 0;
  const bool swapped = MatchLayout(out, bpp) == Match::kSwapped;
  // Rows written at descending addresses (the bottom row stored first and
  // the bitmap's rows top first in memory, or the other way round) slow
  // ordinary stores badly once the image outgrows the caches; streaming
  // stores keep their speed. They come out of the swap kernel, so
  // run-length rows then go through the row buffer too.
  const bool descending = topDown ? out.rowBytes < 0 : out.rowBytes > 0;
  static_assert(kStreamingBytes == rbk::kSwapStreamBytes);
  const uint64_t bytes = uint64_t(width) * height * bpp;
  const bool stream = gVectorKernels && swapped && bytes >= kStreamingBytes &&
                      (descending || (!rle && bytes >= AscendingStreamBytes()));
  const RowKernel store = stream ? SwapStreamKernel : SelectStoreKernel(out, bpp);
  // Run-length rows of true colour go straight into the bitmap when it
  // takes the stored bytes with red and blue swapped (the formats the
  // decoder asks for) and the row is stored left to right.
  const bool direct = !expand && !mirrored && swapped && !stream;
  RleRowFn readRle;
  switch (stored) {
    case 1: readRle = ReadRleRow<1, false>; break;
    case 2: readRle = ReadRleRow<2, false>; break;
    case 3: readRle = direct ? ReadRleRow<3, true> : ReadRleRow<3, false>; break;
    default: readRle = direct ? ReadRleRow<4, true> : ReadRleRow<4, false>; break;
  }
  uint8_t alphaOr = 0;
  RleState rs;
  size_t i = 0;
  for (; i < height; ++i) {
    const size_t y = topDown ? i : height - 1 - i;
    uint8_t* dst = out.pixels + ptrdiff_t(y) * out.rowBytes;
    const uint8_t* pixels;
    if (rle) {
      if (!readRle(in, rs, direct ? dst : row.p, width, literal.p)) {
        res.status = kParse;
        break;
      }
      pixels = row.p;
    } else {
      pixels = in.Take(storedRow);   // in place when at hand
      if (!pixels) {
        if (!in.Read(row.p, storedRow)) {
          res.status = kParse;
          break;
        }
        pixels = row.p;
      }
    }
    if (!(rle && direct)) {   // (direct rows are in the bitmap already)
      if (expand) {
        alphaOr |= ExpandRow(kind, pixels, width, table, wide.p);
        pixels = wide.p;
      } else if (mirrored) {
        memcpy(wide.p, pixels, storedRow);
        pixels = wide.p;
      }
      if (mirrored) ReversePixels(wide.p, width, bpp);
      store(pixels, width, bpp, dst, out);
    }
    if (hooks.progress && i % 50 == 0 && hooks.progress(hooks.ctx, i, height)) {
      res.status = kCanceled;
      break;
    }
  }
  if (stream) rbk::StreamFence();
  if (res.status == kParse) return res;
  const size_t decoded = res.status == kCanceled ? i + 1 : height;
  if (kind.alphaFromBit && alphaOr == 0) {
    // No pixel sets the alpha bit: the image is opaque.
    for (size_t j = 0; j < decoded; ++j) {
      uint8_t* p = out.pixels + ptrdiff_t(topDown ? j : height - 1 - j) * out.rowBytes + out.alphaOffset;
      for (size_t x = 0; x < width; ++x) p[x * out.pixelBytes] = 255;
    }
  }
  if (res.status == kCanceled) {
    // Rows never read hold nothing but zeros.
    for (size_t j = i + 1; j < height; ++j) {
      const size_t y = topDown ? j : height - 1 - j;
      memset(out.pixels + ptrdiff_t(y) * out.rowBytes, 0, width * out.pixelBytes);
    }
    return res;
  }
  if (hooks.progress) hooks.progress(hooks.ctx, height, height);
  return res;
}

// ---- encoding ----------------------------------------------------------------------

int Encode(const PixelLayout& image, uint32_t width, uint32_t height, bool rle, kit::Sink& sink,
           const EncodeHooks& hooks) noexcept {
  const unsigned bpp = image.alpha ? 4 : 3;
  const size_t w = width;
  Buffer row(w * 4);
  Buffer packets(rle ? RleRowBound(w, bpp) : 0);
  Buffer scratch(rle ? RleScratchBytes(w) : 0);
  // Checked before `begin`, so running out of memory does not create or replace the target file.
  if (!row.p || !packets.p || !scratch.p) return kOutOfMemory;
  // kOk here does not mean that anything was written: ExporterSaveToFile sees that the target was
  // not made and turns it into kCouldNotCreateFile.
  if (hooks.begin && !hooks.begin(hooks.beginCtx)) return kOk;   // the caller keeps the reason

  uint8_t hb[kHeaderBytes];
  FormatHeader(WriterHeader(width, height, image.alpha, rle), hb);
  // Results of writes are not examined in this function. For files, the caller learns of a failure
  // from sink.Finish.
  sink.Write(hb, kHeaderBytes);

  // Rows already in stored order need no gathering: they are written or packed straight from the
  // bitmap.
  const bool same = MatchLayout(image, bpp) == Match::kSame;
  const RowKernel gather = SelectGatherKernel(image, bpp);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = image.pixels + ptrdiff_t(y) * image.rowBytes;
    const uint8_t* stored = src;
    // Plain rows go straight into the sink's memory where it lends it.
    uint8_t* room = !rle && !same ? sink.Room(w * bpp) : nullptr;
    if (room) {
      gather(src, w, bpp, room, image);
      // Commits exactly the size asked of Room, after the gather has filled it.
      sink.Commit(w * bpp);
    } else {
      if (!same) {
        gather(src, w, bpp, row.p, image);
        stored = row.p;
      }
      if (rle) {
        // Each row is packed on its own, so no packet written here runs into the next row,
        // although ReadRleRow accepts such packets.
        size_t n = EncodeRleRow(stored, w, bpp, packets.p, reinterpret_cast<uint64_t*>(scratch.p));
        sink.Write(packets.p, n);
      } else {
        sink.Write(stored, w * bpp);
      }
    }
    // A cancel leaves y + 1 rows written under a header that gives the full height.
    if (hooks.progress && y % 50 == 0 && hooks.progress(hooks.ctx, y, height)) return kCanceled;
  }
  if (hooks.progress) hooks.progress(hooks.ctx, height, height);
  return kOk;
}

}  // namespace tga
