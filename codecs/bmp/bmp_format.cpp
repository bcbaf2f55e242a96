// BMP reading and writing at the byte level.
#include "bmp_format.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "rb_alloc.h"

#include "swizzle.h"

namespace bmp {

namespace {

// Building the value from single bytes makes the result independent of alignment and of the host's
// byte order.
inline uint16_t le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before its shift, because as an int, p[3] << 24 would overflow
// for bytes from 0x80 up.
inline uint32_t le32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// Stores the low 16 bits, low byte first; higher bits of v are dropped.
inline void put16(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

const char kIncorrectHeaderSize[] = "Incorrect header size";
const char kIncorrectMagic[] = "Incorrect magic number in header";
const char kIncorrectInfoHeader[] = "Incorrect bitmap header size";
const char kUnsupportedHeader[] = "Unsupported bitmap header";
const char kUnsupportedBitCount[] = "Unsupported bit count";
const char kInvalidImageSize[] = "Invalid image size";
const char kColorTable[] = "Error reading color table";

constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

Status fail(int code, const char* message = nullptr) noexcept { return Status{code, message}; }

// Headers of these sizes give the compression values 3 and 4 another meaning, so
// classifyCompression() has to tell them apart.
bool isOS2Header(uint32_t size) noexcept { return size == 12 || size == 16 || size == 64; }

// Compression values, and what each one is called when it is refused.
Status classifyCompression(Info* info) noexcept {
  const uint32_t c = info->compressionField;
  const uint16_t bits = info->bitCount;
  const bool os2 = isOS2Header(info->headerSize);
  switch (c) {
    case 0:
      // Plain 16-bit pixels take the bit-field path, and the masks set here replace those that a
      // longer header may have carried. Plain 32-bit pixels keep Compression::None, which
      // decodeUncompressed() reads as blue, green, red, alpha without looking at the masks.
      info->compression = bits == 16 ? Compression::BitFields : Compression::None;
      if (bits == 16) {  // 5-5-5 unless masks say otherwise
        info->masks[0] = 0x7C00;
        info->masks[1] = 0x03E0;
        info->masks[2] = 0x001F;
        info->masks[3] = 0;
      }
      return Status{};
    case 1:
      // Tying RLE8 to 8 bits and RLE4 to 4 keeps outputAlpha false for both, and decodeRLE()
      // counts on that when it writes 3 bytes a pixel.
      if (bits != 8) return fail(kUnsupportedFormat, "Unsupported compression: RLE8 needs 8 bits per pixel");
      info->compression = Compression::RLE8;
      return Status{};
    case 2:
      if (bits != 4) return fail(kUnsupportedFormat, "Unsupported compression: RLE4 needs 4 bits per pixel");
      info->compression = Compression::RLE4;
      return Status{};
    case 3:
      // Past this test, value 3 is treated like 6. The two differ in how many mask bytes
      // readHeader() takes after a 40-byte header.
      if (os2) return fail(kUnsupportedFormat, "Unsupported compression: OS/2 Huffman 1D");
      [[fallthrough]];
    case 6:
      if (bits != 16 && bits != 32)
        return fail(kUnsupportedFormat, "Unsupported compression: bit fields need 16 or 32 bits per pixel");
      info->compression = Compression::BitFields;
      return Status{};
    case 4:
      return fail(kUnsupportedFormat, os2 ? "Unsupported compression: OS/2 RLE24" : "Unsupported compression: JPEG");
    case 5:
      return fail(kUnsupportedFormat, "Unsupported compression: PNG");
    default:
      return fail(kUnsupportedFormat, "Unsupported compression");
  }
}

}  // namespace

// ---- input -------------------------------------------------------------------

bool Input::read(void* dst, size_t n) noexcept {
  // From memory this is all or nothing: a request past the end fails and leaves position_ alone. A
  // stream may deliver a part; position_ then counts the bytes that came and the result is false.
  // decodeRLE() relies on that count when the length is unknown.
  if (n == 0) return true;
  if (inMemory()) {
    // position_ is compared first so that the subtraction can't wrap, and n is held against what
    // is left so that position_ + n is never formed.
    if (length_ < 0 || position_ > static_cast<uint64_t>(length_) || n > static_cast<uint64_t>(length_) - position_)
      return false;
    memcpy(dst, memory_ + position_, n);
    position_ += n;
    return true;
  }
  if (!read_) return false;
  size_t got = read_(dst, 1, n, stream_);
  position_ += got;
  return got == n;
}

// With data in memory the result points straight into it, nothing is copied, and scratch may be
// null. For a stream, scratch must hold n bytes, and the row it returns lasts until scratch is
// filled again.
const uint8_t* Input::fetch(size_t n, uint8_t* scratch) noexcept {
  if (inMemory()) {
    if (length_ < 0 || position_ > static_cast<uint64_t>(length_) || n > static_cast<uint64_t>(length_) - position_)
      return nullptr;
    const uint8_t* p = memory_ + position_;
    position_ += n;
    return p;
  }
  return read(scratch, n) ? scratch : nullptr;
}

bool Input::seekTo(uint64_t offset) noexcept {
  // Going to the current place succeeds without calling seek_, so a stream that can't seek still
  // works as long as its parts are wanted one right after the other.
  if (offset == position_) return true;
  if (inMemory()) {
    if (length_ < 0 || offset > static_cast<uint64_t>(length_)) return false;
    position_ = offset;
    return true;
  }
  if (length_ >= 0 && offset > static_cast<uint64_t>(length_)) return false;
  // seek_ takes a long, which has 32 bits on some platforms. A larger offset is refused here, as
  // the cast below could change its value.
  if (!seek_ || offset > static_cast<uint64_t>(LONG_MAX)) return false;
  if (seek_(stream_, static_cast<long>(offset), SEEK_SET) != 0) return false;
  // Updated after the seek has worked, so a failed one leaves the recorded position unchanged.
  position_ = offset;
  return true;
}

// ---- headers -----------------------------------------------------------------

Status readHeader(Input& in, Info* info) noexcept {
  *info = Info{};
  uint8_t fh[14];
  if (!in.read(fh, sizeof fh)) return fail(kUnsupportedFormat, kIncorrectHeaderSize);
  info->magic = le16(fh);
  info->fileSize = le32(fh + 2);
  // Kept as read, with no check here; rowsStart() decides later whether the offset can be used.
  info->dataOffset = le32(fh + 10);
  switch (info->magic) {
    case 0x4D42: case 0x4142: case 0x4943: case 0x5043: case 0x5450: break;
    default: return fail(kUnsupportedFormat, kIncorrectMagic);
  }

  // The info header, laid out as the 124-byte variant; absent fields stay 0.
  uint8_t h[124] = {};
  // The first four bytes give the header's own size, which selects how much more to read. Since h
  // is zero-filled at its full length, the fixed offsets used below can be read for the shorter
  // headers too.
  if (!in.read(h, 4)) return fail(kUnsupportedFormat, kIncorrectInfoHeader);
  info->headerSize = le32(h);
  uint32_t extraMaskBytes = 0;
  switch (info->headerSize) {
    case 12: {
      // The 12-byte form stores its sizes as unsigned 16-bit numbers, so the height can't be
      // negative and the rows run bottom up. Its colour entries have 3 bytes.
      if (!in.read(h + 4, 8)) return fail(kUnsupportedFormat, kIncorrectInfoHeader);
      info->width = le16(h + 4);
      info->height = le16(h + 6);
      info->planes = le16(h + 8);
      info->bitCount = le16(h + 10);
      info->paletteEntrySize = 3;
      break;
    }
    case 16: case 40: case 52: case 56: case 64: case 108: case 124: {
      if (!in.read(h + 4, info->headerSize - 4)) return fail(kUnsupportedFormat, kIncorrectInfoHeader);
      info->width = static_cast<int32_t>(le32(h + 4));
      info->height = static_cast<int32_t>(le32(h + 8));
      info->planes = le16(h + 12);
      info->bitCount = le16(h + 14);
      // A 16-byte header ends with bitCount, so for it these fields keep the values from Info{}.
      if (info->headerSize >= 40) {
        info->compressionField = le32(h + 16);
        info->imageSize = le32(h + 20);
        info->xPelsPerMeter = static_cast<int32_t>(le32(h + 24));
        info->yPelsPerMeter = static_cast<int32_t>(le32(h + 28));
        info->colorsUsed = le32(h + 32);
        info->colorsImportant = le32(h + 36);
      }
      if (info->headerSize != 64) {  // the OS/2 2.x tail holds other fields
        // With a 40-byte header these offsets fall in the zero-filled part of h. Masks that follow
        // such a header are read below and replace the zeros.
        for (int i = 0; i < 4; ++i) info->masks[i] = le32(h + 40 + 4 * i);
        info->csType = le32(h + 56);
        info->profileOffset = le32(h + 112);
        info->profileSize = le32(h + 116);
      }
      // A 40-byte header with bit fields is followed by its masks.
      if (info->headerSize == 40 && (info->compressionField == 3 || info->compressionField == 6)) {
        // Compression 3 brings three masks and 6 brings a fourth for alpha. The count is kept
        // because these bytes lie between the header and the colour table and so move
        // paletteOffset.
        extraMaskBytes = info->compressionField == 6 ? 16 : 12;
        uint8_t m[16] = {};
        if (!in.read(m, extraMaskBytes)) return fail(kUnsupportedFormat, kIncorrectInfoHeader);
        for (uint32_t i = 0; i < extraMaskBytes / 4; ++i) info->masks[i] = le32(m + 4 * i);
      }
      if (info->headerSize == 52) info->masks[3] = 0;  // red, green and blue only
      break;
    }
    default:
      return fail(kUnsupportedFormat, kUnsupportedHeader);
  }

  switch (info->bitCount) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return fail(kUnsupportedFormat, kUnsupportedBitCount);
  }
  // Has to come after the masks are read, since it overwrites them for plain 16-bit pixels.
  Status s = classifyCompression(info);
  if (!s.ok()) return s;

  // INT32_MIN has no positive counterpart in int32_t, so it must be ruled out before the height is
  // negated. Refusing a height of 0 keeps rows above 0, which checkData() and decodedSizeFits()
  // need for their divisions.
  if (info->width <= 0 || info->height == 0 || info->height == INT32_MIN)
    return fail(kUnsupportedFormat, kInvalidImageSize);
  info->topDown = info->height < 0;
  info->rows = static_cast<uint32_t>(info->topDown ? -info->height : info->height);
  info->outputAlpha = info->bitCount == 32;
  // Rows are padded to whole 32-bit words. Five pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes. The product is formed in 64 bits, which hold the largest width times 32.
  info->rowSize = (static_cast<uint64_t>(static_cast<uint32_t>(info->width)) * info->bitCount + 31) / 32 * 4;
  info->paletteOffset = 14 + static_cast<uint64_t>(info->headerSize) + extraMaskBytes;
  if (info->bitCount <= 8) {
    uint32_t full = 1u << info->bitCount;
    // A colorsUsed of 0 stands for a full table, and a larger count than the pixels can index is
    // cut. This keeps paletteEntries at 256 or less, which is what readPalette() has room for.
    uint32_t n = info->colorsUsed ? info->colorsUsed : full;
    info->paletteEntries = n < full ? n : full;
    // A default-sized table that the pixel data offset cuts short (OS/2
    // files with fewer entries): keep the entries that lie before the rows.
    const uint64_t end = info->paletteOffset + static_cast<uint64_t>(info->paletteEntries) * info->paletteEntrySize;
    // With a 12-byte header and 8-bit pixels, the table starts at 26 and a full one would end at
    // 26 + 768 = 794. A data offset of 74 leaves (74 - 26) / 3 = 16 entries. An explicit
    // colorsUsed is not shortened this way.
    if (info->colorsUsed == 0 && info->dataOffset > info->paletteOffset && info->dataOffset < end)
      info->paletteEntries = static_cast<uint32_t>((info->dataOffset - info->paletteOffset) / info->paletteEntrySize);
  }
  return Status{};
}

// Computes the size of the decoded image with no padding between rows. The limit is the smaller of
// INTPTR_MAX and SIZE_MAX, so that offsets into the buffer also fit a signed type. bytes may be
// null and is written on success only.
bool decodedSizeFits(const Info& info, size_t* bytes) noexcept {
  const uint64_t bpp = info.outputAlpha ? 4 : 3;
  const uint64_t row = static_cast<uint64_t>(static_cast<uint32_t>(info.width)) * bpp;
  const uint64_t limit = static_cast<uint64_t>(INTPTR_MAX) < SIZE_MAX ? static_cast<uint64_t>(INTPTR_MAX) : SIZE_MAX;
  if (row == 0 || info.rows == 0 || row > limit / info.rows) return false;
  if (bytes) *bytes = static_cast<size_t>(row * info.rows);
  return true;
}

// An inch is 0.0254 metres, so 11811 becomes 299.9994 and rounds to 300. Zero and negative values
// count as no resolution and give 72, the value that pelsPerMeterFromDpi() writes back as 0.
RBInteger dpiFromPelsPerMeter(int32_t field) noexcept {
  if (field <= 0) return 72;
  return static_cast<RBInteger>(llround(field * 0.0254));
}

// ---- colour table and rows -----------------------------------------------------

Status PixelDecoder::readPalette(Input& in) noexcept {
  paletteEnd_ = info_.paletteOffset;
  dataLength_ = in.length();
  if (info_.paletteEntries == 0) return Status{};
  if (!in.seekTo(info_.paletteOffset)) return fail(kUnsupportedFormat, kColorTable);
  const uint32_t entry = info_.paletteEntrySize;
  uint8_t raw[256 * 4];
  if (!in.read(raw, static_cast<size_t>(info_.paletteEntries) * entry)) return fail(kUnsupportedFormat, kColorTable);
  for (uint32_t i = 0; i < info_.paletteEntries; ++i) {
    palette_[i][0] = raw[i * entry + 2];
    palette_[i][1] = raw[i * entry + 1];
    palette_[i][2] = raw[i * entry + 0];
    palette_[i][3] = 0;
  }
  // Moved past the table once all entries are in. If the read fails, paletteEnd_ stays at the
  // start of the table, as set above.
  paletteEnd_ = info_.paletteOffset + static_cast<uint64_t>(info_.paletteEntries) * entry;
  return Status{};
}

uint64_t PixelDecoder::rowsStart() const noexcept {
  const uint64_t offset = info_.dataOffset;
  // An offset of 0, one inside the colour table, or one beyond a known length is replaced by the
  // end of the table, where the rows begin when there is no gap.
  if (offset >= paletteEnd_ && (dataLength_ < 0 || offset < static_cast<uint64_t>(dataLength_))) return offset;
  return paletteEnd_;
}

Status PixelDecoder::checkData(const Input& in) noexcept {
  const int64_t length = in.length();
  // With an unknown length there is nothing to compare, so the check passes, and a stream that is
  // too short shows up later as a failed fetch or as incomplete run-length codes.
  if (length < 0) return Status{};
  const uint64_t start = rowsStart();
  if (start >= static_cast<uint64_t>(length)) return fail(kUnsupportedFormat);
  if (info_.compression == Compression::RLE4 || info_.compression == Compression::RLE8) return Status{};
  const uint64_t available = static_cast<uint64_t>(length) - start;
  if (info_.rowSize > available / info_.rows) return fail(kUnsupportedFormat);
  return Status{};
}

namespace {

// One channel of a bit-field pixel: mask, shift, largest value, and a table
// from value to 8 bits when the value is small enough for one.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  const uint8_t* table = nullptr;
  uint8_t absent = 0;  // value when the mask is 0
  // table holds the results of the same division, worked out ahead by decodeUncompressed(), so
  // both paths return the same value for the same pixel.
  uint8_t scale(uint32_t pixel) const noexcept {
    if (max == 0) return absent;
    uint32_t v = (pixel & mask) >> shift;
    if (table) return table[v];
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 510 + max) / (2 * static_cast<uint64_t>(max)));
  }
};

Channel makeChannel(uint32_t mask, uint8_t absent) noexcept {
  Channel c;
  c.mask = mask;
  c.absent = absent;
  if (mask) {
    while (!((mask >> c.shift) & 1)) ++c.shift;
    // The largest value the shifted channel can take: 0xF800 gives shift 11 and max 31.
    c.max = mask >> c.shift;
  }
  return c;
}

struct RowContext {
  const uint8_t (*palette)[4];
  Channel ch[4];
  uint8_t alphaOr;
};

using DecodeRowFn = void (*)(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept;

void rowIndexed8(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  for (size_t x = 0; x < width; ++x, dst += 3) {
    const uint8_t* e = ctx.palette[src[x]];
    dst[0] = e[0];
    dst[1] = e[1];
    dst[2] = e[2];
  }
}

// For 4 bits the shifts are 4 and then 0, so the high half of a byte is the left pixel. A width of
// 3 reads two bytes and leaves the low half of the second unused.
template <int Bits>
void rowIndexedPacked(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  constexpr int perByte = 8 / Bits;
  constexpr unsigned mask = (1u << Bits) - 1;
  size_t x = 0;
  while (x < width) {
    unsigned byte = *src++;
    for (int k = 0; k < perByte && x < width; ++k, ++x, dst += 3) {
      const uint8_t* e = ctx.palette[(byte >> (8 - Bits * (k + 1))) & mask];
      dst[0] = e[0];
      dst[1] = e[1];
      dst[2] = e[2];
    }
  }
}

void rowBGR24(RowContext&, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  decodeRowBGR24(src, dst, width);
}

// The OR over all rows lets decodeUncompressed() tell a real alpha channel from one that is zero
// throughout.
void rowBGRA32(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  ctx.alphaOr |= decodeRowBGRA32(src, dst, width);
}

void rowBGRX32(RowContext&, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  decodeRowBGRA32(src, dst, width);
  for (size_t x = 0; x < width; ++x) dst[4 * x + 3] = 255;
}

void rowFields16(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  for (size_t x = 0; x < width; ++x, src += 2, dst += 3) {
    uint32_t p = le16(src);
    dst[0] = ctx.ch[0].scale(p);
    dst[1] = ctx.ch[1].scale(p);
    dst[2] = ctx.ch[2].scale(p);
  }
}

// Output has 4 bytes a pixel even when there is no alpha mask; ch[3] then returns 255 for each
// pixel.
void rowFields32(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  uint8_t alphaOr = 0;
  for (size_t x = 0; x < width; ++x, src += 4, dst += 4) {
    uint32_t p = le32(src);
    dst[0] = ctx.ch[0].scale(p);
    dst[1] = ctx.ch[1].scale(p);
    dst[2] = ctx.ch[2].scale(p);
    dst[3] = ctx.ch[3].scale(p);
    alphaOr |= dst[3];
  }
  ctx.alphaOr |= alphaOr;
}

}  // namespace

// BGR to RGB, 3 bytes a pixel; BGRA to RGBA with the OR of the alpha bytes.
void decodeRowBGR24Reference(const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  rbk::SwapRedBlueReference(src, dst, width, 3);
}

uint8_t decodeRowBGRA32Reference(const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  return rbk::SwapRedBlueAlphaOrReference(src, dst, width);
}

void decodeRowBGR24(const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  rbk::SwapRedBlue(src, dst, width, 3);
}

uint8_t decodeRowBGRA32(const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  return rbk::SwapRedBlueAlphaOr(src, dst, width);
}

Status PixelDecoder::decode(Input& in, const Target& target) noexcept {
  if (info_.compression == Compression::RLE4 || info_.compression == Compression::RLE8)
    return decodeRLE(in, target);
  return decodeUncompressed(in, target);
}

Status PixelDecoder::decodeUncompressed(Input& in, const Target& target) noexcept {
  const size_t width = static_cast<uint32_t>(info_.width);
  const size_t bpp = info_.outputAlpha ? 4 : 3;
  // Where size_t has 32 bits, a header that passed readHeader() can still describe a row too large
  // for a buffer.
  if (info_.rowSize > SIZE_MAX) return fail(kOutOfMemory);
  const size_t rowSize = static_cast<size_t>(info_.rowSize);

  RowContext ctx{};
  ctx.palette = palette_;
  DecodeRowFn kernel = nullptr;
  uint8_t* tables = nullptr;
  bool fixAlpha = false;  // an all-zero alpha channel is padding: make it opaque
  switch (info_.bitCount) {
    case 1: kernel = rowIndexedPacked<1>; break;
    case 2: kernel = rowIndexedPacked<2>; break;
    case 4: kernel = rowIndexedPacked<4>; break;
    case 8: kernel = rowIndexed8; break;
    case 24: kernel = rowBGR24; break;
    case 32:
      if (info_.compression == Compression::None) {
        kernel = rowBGRA32;
        fixAlpha = true;
        break;
      }
      if (info_.masks[0] == 0xFF0000 && info_.masks[1] == 0xFF00 && info_.masks[2] == 0xFF &&
          (info_.masks[3] == 0 || info_.masks[3] == 0xFF000000u)) {
        // Without an alpha mask, rowBGRX32 writes 255 itself, so the pass that repairs alpha is
        // not needed.
        kernel = info_.masks[3] ? rowBGRA32 : rowBGRX32;
        fixAlpha = info_.masks[3] != 0;
        break;
      }
      [[fallthrough]];
    case 16: {
      size_t tableBytes = 0;
      for (int i = 0; i < 4; ++i) {
        ctx.ch[i] = makeChannel(info_.masks[i], i == 3 ? 255 : 0);
        // One byte for each value from 0 to max. Channels wider than 16 bits get no table and are
        // divided pixel by pixel in scale().
        if (ctx.ch[i].max && ctx.ch[i].max <= 0xFFFF) tableBytes += ctx.ch[i].max + 1;
      }
      if (tableBytes) {
        tables = static_cast<uint8_t*>(RBMalloc(tableBytes));
        if (!tables) return fail(kOutOfMemory);
        uint8_t* t = tables;
        for (int i = 0; i < 4; ++i) {
          Channel& c = ctx.ch[i];
          if (!c.max || c.max > 0xFFFF) continue;
          // With max at most 65535, v * 510 + max stays near 33 million, so 32 bits are enough
          // here, unlike in scale().
          for (uint32_t v = 0; v <= c.max; ++v) t[v] = static_cast<uint8_t>((v * 510u + c.max) / (2u * c.max));
          c.table = t;
          t += c.max + 1;
        }
      }
      kernel = info_.bitCount == 16 ? rowFields16 : rowFields32;
      // 16-bit pixels are written as 3 bytes with no alpha, so the alpha pass must not run for
      // them even if a fourth mask is present.
      fixAlpha = info_.bitCount == 32 && info_.masks[3] != 0;
      break;
    }
    default:
      return fail(kUnsupportedFormat, kUnsupportedBitCount);
  }

  Status result{};
  uint8_t* scratch = nullptr;
  if (!in.seekTo(rowsStart())) {
    result = fail(kUnsupportedFormat);
  } else if (!in.inMemory() && !(scratch = static_cast<uint8_t*>(RBMalloc(rowSize ? rowSize : 1)))) {
    result = fail(kOutOfMemory);
  } else {
    for (uint32_t m = 0; m < info_.rows; ++m) {
      // Each fetch moves the input on by a whole padded row, while the kernel reads just the bytes
      // that width needs.
      const uint8_t* src = in.fetch(rowSize, scratch);
      if (!src) {
        result = fail(kUnsupportedFormat);
        break;
      }
      const size_t row = info_.topDown ? m : info_.rows - 1 - m;
      kernel(ctx, src, target.pixels + static_cast<ptrdiff_t>(row) * target.rowBytes, width);
    }
  }
  // This has to wait until the last row, since a single nonzero alpha byte anywhere shows that the
  // channel is in use. fixAlpha is set for 32-bit pixels only, so bpp is 4 here and p starts at
  // the alpha byte of the first pixel.
  if (result.ok() && fixAlpha && ctx.alphaOr == 0) {
    for (uint32_t y = 0; y < info_.rows; ++y) {
      uint8_t* p = target.pixels + static_cast<ptrdiff_t>(y) * target.rowBytes + 3;
      for (size_t x = 0; x < width; ++x) p[x * bpp] = 255;
    }
  }
  RBFree(scratch);
  RBFree(tables);
  return result;
}

Status PixelDecoder::decodeRLE(Input& in, const Target& target) noexcept {
  const size_t width = static_cast<uint32_t>(info_.width);
  const uint32_t rows = info_.rows;
  // Pixels the codes skip stay black.
  for (uint32_t y = 0; y < rows; ++y) memset(target.pixels + static_cast<ptrdiff_t>(y) * target.rowBytes, 0, width * 3);

  if (!in.seekTo(rowsStart())) return fail(kUnsupportedFormat);
  // The compressed bytes: the rest of the data, which is really there.
  const uint8_t* data = nullptr;
  uint8_t* owned = nullptr;
  size_t n = 0;
  const int64_t remaining = in.remaining();
  if (in.inMemory()) {
    if (remaining < 0) return fail(kUnsupportedFormat);
    n = static_cast<size_t>(remaining);
    // In-memory codes are used in place, so owned stays null and the input keeps the bytes; no
    // scratch buffer is needed for that.
    data = in.fetch(n, nullptr);
  } else if (remaining >= 0) {
    if (static_cast<uint64_t>(remaining) > SIZE_MAX) return fail(kOutOfMemory);
    n = static_cast<size_t>(remaining);
    owned = static_cast<uint8_t*>(RBMalloc(n ? n : 1));
    if (!owned) return fail(kOutOfMemory);
    if (!in.read(owned, n)) {
      RBFree(owned);
      return fail(kUnsupportedFormat);
    }
    data = owned;
  } else {
    // Length unknown: read what there is, growing the buffer.
    size_t cap = 0;
    for (;;) {
      if (n == cap) {
        size_t next = cap ? cap * 2 : 65536;
        if (next < cap) break;
        uint8_t* grown = static_cast<uint8_t*>(RBRealloc(owned, next));
        if (!grown) {
          RBFree(owned);
          return fail(kOutOfMemory);
        }
        owned = grown;
        cap = next;
      }
      uint64_t before = in.position();
      // The last read of a stream usually comes up short and returns false, so the result is not
      // tested. The change in position() tells how many bytes arrived, and none at all ends the
      // loop.
      in.read(owned + n, cap - n);
      size_t got = static_cast<size_t>(in.position() - before);
      if (got == 0) break;
      n += got;
    }
    data = owned;
  }
  if (!data && n) {
    RBFree(owned);
    return fail(kUnsupportedFormat);
  }

  const bool rle4 = info_.compression == Compression::RLE4;
  size_t p = 0;
  size_t x = 0;
  uint32_t y = 0;
  bool complete = false;
  // Draws one pixel and steps x, also when x is past the row's end. y has no check of its own: the
  // loop test keeps it below rows, and each code that changes y goes straight back to that test.
  auto put = [&](unsigned index) {
    if (x < width) {
      uint8_t* d = target.pixels + static_cast<ptrdiff_t>(info_.topDown ? y : rows - 1 - y) * target.rowBytes + x * 3;
      const uint8_t* e = palette_[index];
      d[0] = e[0];
      d[1] = e[1];
      d[2] = e[2];
    }
    ++x;
  };
  while (y < rows) {
    // p never passes n, since each step is checked or cut first, so n - p can't wrap.
    if (n - p < 2) break;  // data ran out before the image was complete
    const unsigned count = data[p], value = data[p + 1];
    p += 2;
    if (count > 0) {
      // A run; pixels past the row's end are dropped.
      unsigned todo = count;
      // Must come before width - x below, which would wrap for an x past the end.
      if (x >= width) {
        x += todo;
        continue;
      }
      // At x 8 in a row of 10, a count of 5 is cut to 2 drawn pixels. The other 3 are added to x
      // afterwards, giving 13; a run doesn't carry on in the next row.
      if (x + todo > width) todo = static_cast<unsigned>(width - x);
      // An RLE4 run alternates the two halves of its byte, high half first: count 5 with value
      // 0x37 paints the indices 3, 7, 3, 7, 3.
      for (unsigned i = 0; i < todo; ++i) put(rle4 ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
      x += count - todo;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
      continue;
    }
    if (value == 1) {  // end of bitmap
      complete = true;
      break;
    }
    if (value == 2) {  // delta
      if (n - p < 2) break;
      // Moves right and onward without drawing, so the skipped pixels keep the black set at the
      // start. If y ends up past the last row, the loop stops and the image counts as complete.
      x += data[p];
      y += data[p + 1];
      p += 2;
      continue;
    }
    // Absolute mode: `value` pixels follow, padded to a 16-bit boundary.
    const size_t bytes = rle4 ? (value + 1) / 2 : value;
    // Five RLE4 pixels take (5 + 1) / 2 = 3 bytes, padded to 4. Counts here start at 3, as 0, 1
    // and 2 were taken by the codes above.
    const size_t padded = (bytes + 1) & ~static_cast<size_t>(1);
    if (n - p < bytes) break;
    for (unsigned i = 0; i < value; ++i) {
      if (x >= width) {
        x += value - i;
        break;
      }
      put(rle4 ? ((i & 1) ? (data[p + i / 2] & 15) : (data[p + i / 2] >> 4)) : data[p + i]);
    }
    // The padding byte may be missing at the very end of the data. Only the pixel bytes were
    // required above, so the step is cut to what is left.
    p += padded <= n - p ? padded : n - p;
  }
  if (y >= rows) complete = true;
  RBFree(owned);
  return complete ? Status{} : fail(kUnsupportedFormat);
}

// Returns the profile in a new buffer that the caller releases with RBFree(), or null. Null also
// covers an image with no profile, so outOfMemory, which may itself be null, is what sets a failed
// allocation apart. The input is left behind the profile, and reading the rows later needs a seek.
uint8_t* readEmbeddedProfile(Input& in, const Info& info, uint32_t* size, bool* outOfMemory) noexcept {
  *size = 0;
  if (outOfMemory) *outOfMemory = false;
  if (info.headerSize != 124 || info.csType != kProfileEmbedded || info.profileSize == 0) return nullptr;
  if (info.profileSize > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  const int64_t length = in.length();
  // The stored offset counts from the info header, which begins at byte 14. The sum is formed in
  // 64 bits so that a large offset can't wrap.
  const uint64_t start = 14 + static_cast<uint64_t>(info.profileOffset);
  // The profile has to lie wholly inside the known length before memory is asked for, so the size
  // field alone can't lead to a large allocation. An unknown length gives null.
  if (length < 0 || start > static_cast<uint64_t>(length) ||
      info.profileSize > static_cast<uint64_t>(length) - start)
    return nullptr;
  if (!in.seekTo(start)) return nullptr;
  uint8_t* data = static_cast<uint8_t*>(RBMalloc(info.profileSize));
  if (!data) {
    if (outOfMemory) *outOfMemory = true;
    return nullptr;
  }
  if (!in.read(data, info.profileSize)) {
    RBFree(data);
    return nullptr;
  }
  *size = info.profileSize;
  return data;
}

// ---- writer --------------------------------------------------------------------

bool pelsPerMeterFromDpi(RBInteger dpi, int32_t* field) noexcept {
  // The reader reports 72 for a field of 0, so 72 is stored as 0 and comes back unchanged.
  if (dpi == 72) {
    *field = 0;
    return true;
  }
  // 300 dpi is 11811.02 pixels per metre, cut to 11811, which dpiFromPelsPerMeter() rounds back to
  // 300.
  const double v = trunc(static_cast<double>(dpi) / 2.54 * 100.0);
  // The range is tested on the double, because converting a value outside int32_t would be
  // undefined.
  if (!(v >= static_cast<double>(INT32_MIN) && v <= static_cast<double>(INT32_MAX))) return false;
  *field = static_cast<int32_t>(v);
  return true;
}

// Has to succeed before writeImage() is called, which takes the sizes from layout with no checks
// of its own. The limits make sure that the row, image and file sizes fit the 32-bit header
// fields.
Status planLayout(const Image& image, Layout* layout) noexcept {
  *layout = Layout{};
  if (image.width < 1 || image.height < 1 || !image.pixels) return fail(kInvalidParameter, "Image is not valid");
  if (image.width > INT32_MAX || image.height > INT32_MAX) return fail(kInvalidParameter, "Image too large for BMP");
  layout->bytesPerPixel = image.alpha ? 4 : 3;
  // Rounds up to a multiple of 4: five pixels of 3 bytes give (15 + 3) & ~3 = 16.
  const uint64_t row = (static_cast<uint64_t>(image.width) * layout->bytesPerPixel + 3) & ~static_cast<uint64_t>(3);
  const uint64_t imageSize = row * static_cast<uint64_t>(image.height);  // < 2^33 * 2^31
  if (row > UINT32_MAX || imageSize > UINT32_MAX - kWrittenHeaderBytes || row > SIZE_MAX)
    return fail(kInvalidParameter, "Image too large for BMP");
  if (!pelsPerMeterFromDpi(image.horizontalResolution, &layout->xPelsPerMeter) ||
      !pelsPerMeterFromDpi(image.verticalResolution, &layout->yPelsPerMeter))
    return fail(kInvalidParameter, "Resolution out of range for BMP");
  layout->rowSize = static_cast<uint32_t>(row);
  layout->imageSize = static_cast<uint32_t>(imageSize);
  layout->fileSize = static_cast<uint32_t>(imageSize + kWrittenHeaderBytes);
  return Status{};
}

// Handles any pixel layout by taking each channel from its offset. Gray images have their one
// value read at redOffset and repeated for all three colours. The padding at the end of the row is
// not touched.
void encodeRowGeneric(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
  const size_t width = static_cast<size_t>(image.width);
  for (size_t x = 0; x < width; ++x, src += image.pixelBytes) {
    if (image.gray) {
      dst[0] = dst[1] = dst[2] = src[image.redOffset];
    } else {
      dst[0] = src[image.blueOffset];
      dst[1] = src[image.greenOffset];
      dst[2] = src[image.redOffset];
    }
    if (image.alpha) {
      dst[3] = src[image.alphaOffset];
      dst += 4;
    } else {
      dst += 3;
    }
  }
}

namespace {

// RGB and RGBA swap the same way BGR and BGRA decode.
void encodeRGB(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
  decodeRowBGR24(src, dst, static_cast<size_t>(image.width));
}
// Swapping red and blue is its own inverse, so the decoder's kernel serves here. The alpha OR it
// returns has no use when writing.
void encodeRGBA(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
  decodeRowBGRA32(src, dst, static_cast<size_t>(image.width));
}
// The source is already blue first, so the bytes are in file order.
void encodeCopy3(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
  memcpy(dst, src, static_cast<size_t>(image.width) * 3);
}
void encodeCopy4(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
  memcpy(dst, src, static_cast<size_t>(image.width) * 4);
}

bool offsetsAre(const Image& im, int r, int g, int b) noexcept {
  return im.redOffset == r && im.greenOffset == g && im.blueOffset == b;
}

}  // namespace

// The fast paths need an exact match: no gaps between pixels, and alpha last if there is one. Gray
// images are kept out because encodeRowGeneric() reads redOffset alone for them. Four-byte pixels
// without alpha also go there, since their fourth byte has to be left out.
EncodeRowFn chooseEncodeRow(const Image& image) noexcept {
  if (!image.gray) {
    if (image.pixelBytes == 3 && !image.alpha) {
      if (offsetsAre(image, 0, 1, 2)) return encodeRGB;
      if (offsetsAre(image, 2, 1, 0)) return encodeCopy3;
    }
    if (image.pixelBytes == 4 && image.alpha && image.alphaOffset == 3) {
      if (offsetsAre(image, 0, 1, 2)) return encodeRGBA;
      if (offsetsAre(image, 2, 1, 0)) return encodeCopy4;
    }
  }
  return encodeRowGeneric;
}

Status writeImage(const Image& image, const Layout& layout, uint8_t* rowBuffer, void* sink,
                  RBWriteFn write) noexcept {
  uint8_t h[kWrittenHeaderBytes] = {};
  put16(h + 0, 0x4D42);
  put32(h + 2, layout.fileSize);
  put32(h + 10, kWrittenHeaderBytes);
  put32(h + 14, 40);
  put32(h + 18, static_cast<uint32_t>(image.width));
  // A positive height announces rows from the bottom up, which is the order of the loop below; the
  // two must change together.
  put32(h + 22, static_cast<uint32_t>(image.height));
  put16(h + 26, 1);
  put16(h + 28, layout.bytesPerPixel * 8);
  put32(h + 30, 0);
  put32(h + 34, layout.imageSize);
  put32(h + 38, static_cast<uint32_t>(layout.xPelsPerMeter));
  put32(h + 42, static_cast<uint32_t>(layout.yPelsPerMeter));
  // write takes a size and a count as fwrite does. The header goes out as one item, so success is
  // 1, while rows go out as single bytes and must return rowSize.
  if (write(h, sizeof h, 1, sink) != 1) return fail(kCouldNotWrite, "Could not write");

  const EncodeRowFn encode = chooseEncodeRow(image);
  const size_t used = static_cast<size_t>(image.width) * layout.bytesPerPixel;
  // encode fills exactly used bytes, so clearing the rest once serves all rows. For five pixels of
  // 3 bytes, used is 15 and one byte is cleared.
  memset(rowBuffer + used, 0, layout.rowSize - used);  // padding, never overwritten
  // y is signed so that it can drop below 0 and end the loop after row 0.
  for (int64_t y = image.height - 1; y >= 0; --y) {
    encode(image, image.pixels + static_cast<ptrdiff_t>(y) * image.rowBytes, rowBuffer);
    if (write(rowBuffer, 1, layout.rowSize, sink) != layout.rowSize) return fail(kCouldNotWrite, "Could not write");
  }
  return Status{};
}

}  // namespace bmp
