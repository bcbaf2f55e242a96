// BMP pixel decoding: the colour table, uncompressed and bit-field rows,
// run-length data, and the row kernels with their scalar references.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "bmp_internal.h"
#include "rb_alloc.h"

#include "swizzle.h"

namespace bmp {

using namespace detail;

// ---- colour table and rows -----------------------------------------------------

Status PixelDecoder::ReadPalette(Input& in) noexcept {
  // Both members are set before the early return because RowsStart reads them even when the image
  // has no colour table; the table then ends where it starts.
  paletteEnd_ = info_.paletteOffset;
  dataLength_ = in.Length();
  if (info_.paletteEntries == 0) return Status{};
  if (!in.SeekTo(info_.paletteOffset)) return fail(kUnsupportedFormat, kColorTable);
  const uint32_t entry = info_.paletteEntrySize;
  // Neither size is checked here: paletteEntries must be at most 256 and paletteEntrySize at most
  // 4 before this runs, or the read overruns raw.
  uint8_t raw[256 * 4];
  if (!in.Read(raw, static_cast<size_t>(info_.paletteEntries) * entry)) return fail(kUnsupportedFormat, kColorTable);
  for (uint32_t i = 0; i < info_.paletteEntries; ++i) {
    // Entries are stored blue, green, red. Swapping them once here lets the row kernels copy
    // palette bytes straight to RGB output. A fourth stored byte is skipped by the stride.
    palette_[i][0] = raw[i * entry + 2];
    palette_[i][1] = raw[i * entry + 1];
    palette_[i][2] = raw[i * entry + 0];
    palette_[i][3] = 0;
  }
  paletteEnd_ = info_.paletteOffset + static_cast<uint64_t>(info_.paletteEntries) * entry;
  return Status{};
}

// Uses the header's offset only if it lies at or past the end of the colour table and, when the
// length is known, before the end of the data. Otherwise the rows are taken to follow the table
// directly: with 256 four-byte entries from offset 54, an offset of 54 is replaced by 1078.
uint64_t PixelDecoder::RowsStart() const noexcept {
  const uint64_t offset = info_.dataOffset;
  if (offset >= paletteEnd_ && (dataLength_ < 0 || offset < static_cast<uint64_t>(dataLength_))) return offset;
  return paletteEnd_;
}

// Tells before decoding whether the pixel data can be complete. An unknown length passes, so a
// short stream shows up only while rows are read. Run-length data just has to start inside the
// input, since its size does not follow from the dimensions.
Status PixelDecoder::CheckData(const Input& in) noexcept {
  const int64_t length = in.Length();
  if (length < 0) return Status{};
  const uint64_t start = RowsStart();
  if (start >= static_cast<uint64_t>(length)) return fail(kUnsupportedFormat);
  if (info_.compression == Compression::RLE4 || info_.compression == Compression::RLE8 ||
      info_.compression == Compression::RLE24)
    return Status{};
  const uint64_t available = static_cast<uint64_t>(length) - start;
  // Dividing avoids the overflow that rowSize * rows could have. With 100 bytes and 3 rows the
  // limit is 33: a row of 32 passes, a row of 36 fails. rows must not be 0.
  if (info_.rowSize > available / info_.rows) return fail(kUnsupportedFormat);
  return Status{};
}

namespace {

// One channel of a bit-field pixel: mask, shift, largest value, and a table
// from value to 8 bits when the value is small enough for one.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  // 0 marks a channel without a mask; scale then returns absent.
  uint32_t max = 0;
  // Borrowed from the block DecodeUncompressed allocates and frees, so a Channel must not outlive
  // that call. Null means scale computes each value.
  const uint8_t* table = nullptr;
  uint8_t absent = 0;  // value when the mask is 0
  uint8_t scale(uint32_t pixel) const noexcept {
    if (max == 0) return absent;
    uint32_t v = (pixel & mask) >> shift;
    if (table) return table[v];
    // Rounds v * 255 / max to the nearest integer: for a 5-bit value of 16, (8160 + 31) / 62 gives
    // 132. The 64-bit arithmetic is needed because v may use all 32 bits.
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 510 + max) / (2 * static_cast<uint64_t>(max)));
  }
};

Channel makeChannel(uint32_t mask, uint8_t absent) noexcept {
  Channel c;
  c.mask = mask;
  c.absent = absent;
  // A zero mask has no lowest set bit, so the shift search would never end on it.
  if (mask) {
    while (!((mask >> c.shift) & 1)) ++c.shift;
    // Mask 0x7E0 gives shift 5 and max 63.
    c.max = mask >> c.shift;
  }
  return c;
}

// State the kernels share over all rows of one decode: the lookup data goes in, the alpha summary
// comes out.
struct RowContext {
  const uint8_t (*palette)[4];
  Channel ch[4];
  // OR of the alpha bytes seen so far. It stays 0 only while no nonzero alpha has been recorded,
  // which decides the opaque fix after the last row.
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

template <int Bits>
void rowIndexedPacked(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  constexpr int perByte = 8 / Bits;
  constexpr unsigned mask = (1u << Bits) - 1;
  size_t x = 0;
  while (x < width) {
    unsigned byte = *src++;
    // The width test also ends the inner loop, so unused low bits of a row's last byte produce no
    // pixels.
    for (int k = 0; k < perByte && x < width; ++k, ++x, dst += 3) {
      // The leftmost pixel sits in the highest bits. With 2 bits a pixel, byte 0xB4 yields indices
      // 2, 3, 1, 0.
      const uint8_t* e = ctx.palette[(byte >> (8 - Bits * (k + 1))) & mask];
      dst[0] = e[0];
      dst[1] = e[1];
      dst[2] = e[2];
    }
  }
}

void rowBGR24(RowContext&, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  DecodeRowBGR24(src, dst, width);
}

void rowBGRA32(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  ctx.alphaOr |= DecodeRowBGRA32(src, dst, width);
}

// For pixels whose fourth byte has no alpha mask: the swap may leave anything there, so a second
// pass makes it opaque. The returned OR is ignored for the same reason.
void rowBGRX32(RowContext&, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  DecodeRowBGRA32(src, dst, width);
  for (size_t x = 0; x < width; ++x) dst[4 * x + 3] = 255;
}

// Streaming-store forms of the two above, for images larger than the caches.
void rowBGR24Stream(RowContext&, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  rbk::SwapRedBlueStream(src, dst, width, 3);
}

void rowBGRA32Stream(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  ctx.alphaOr |= rbk::SwapRedBlueAlphaOrStream(src, dst, width);
}

void rowFields16(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  for (size_t x = 0; x < width; ++x, src += 2, dst += 3) {
    uint32_t p = le16(src);
    dst[0] = ctx.ch[0].scale(p);
    dst[1] = ctx.ch[1].scale(p);
    dst[2] = ctx.ch[2].scale(p);
  }
}

// Bit fields with alpha, from 16- or 32-bit stored pixels.
template <unsigned StoredBytes>
void rowFieldsAlpha(RowContext& ctx, const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  uint8_t alphaOr = 0;
  for (size_t x = 0; x < width; ++x, src += StoredBytes, dst += 4) {
    uint32_t p = StoredBytes == 2 ? le16(src) : le32(src);
    dst[0] = ctx.ch[0].scale(p);
    dst[1] = ctx.ch[1].scale(p);
    dst[2] = ctx.ch[2].scale(p);
    // Without an alpha mask this is 255, so alphaOr ends up nonzero and the channel is left alone.
    dst[3] = ctx.ch[3].scale(p);
    alphaOr |= dst[3];
  }
  ctx.alphaOr |= alphaOr;
}

}  // namespace

// BGR to RGB, 3 bytes a pixel; BGRA to RGBA with the OR of the alpha bytes.
void DecodeRowBGR24Reference(const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  rbk::SwapRedBlueReference(src, dst, width, 3);
}

uint8_t DecodeRowBGRA32Reference(const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  return rbk::SwapRedBlueAlphaOrReference(src, dst, width);
}

void DecodeRowBGR24(const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  rbk::SwapRedBlue(src, dst, width, 3);
}

uint8_t DecodeRowBGRA32(const uint8_t* src, uint8_t* dst, size_t width) noexcept {
  return rbk::SwapRedBlueAlphaOr(src, dst, width);
}

// ReadPalette must have run first, since both paths find the pixel data through RowsStart, which
// uses the table end and length stored there.
Status PixelDecoder::Decode(Input& in, const Target& target) noexcept {
  if (info_.compression == Compression::RLE4 || info_.compression == Compression::RLE8 ||
      info_.compression == Compression::RLE24)
    return DecodeRLE(in, target);
  return DecodeUncompressed(in, target);
}

Status PixelDecoder::DecodeUncompressed(Input& in, const Target& target) noexcept {
  const size_t width = static_cast<uint32_t>(info_.width);
  const size_t bpp = info_.outputAlpha ? 4 : 3;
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
      // Without masks nothing says whether the fourth byte is alpha or padding, so it is decoded
      // as alpha and judged once all rows are in.
      if (info_.compression == Compression::None) {
        kernel = rowBGRA32;
        fixAlpha = true;
        break;
      }
      // Masks that describe plain BGRA or BGRX byte order take the swap kernels; other layouts
      // fall through to the per-channel code.
      if (info_.masks[0] == 0xFF0000 && info_.masks[1] == 0xFF00 && info_.masks[2] == 0xFF &&
          (info_.masks[3] == 0 || info_.masks[3] == 0xFF000000u)) {
        kernel = info_.masks[3] ? rowBGRA32 : rowBGRX32;
        fixAlpha = info_.masks[3] != 0;
        break;
      }
      [[fallthrough]];
    case 16: {
      size_t tableBytes = 0;
      for (int i = 0; i < 4; ++i) {
        // A missing colour mask decodes as 0, a missing alpha mask as opaque.
        ctx.ch[i] = makeChannel(info_.masks[i], i == 3 ? 255 : 0);
        // The tables share one block, back to back: 5-6-5 needs 32 + 64 + 32 = 128 bytes. Channels
        // with a max above 0xFFFF get none, which bounds the block and keeps the 32-bit products
        // below from overflowing.
        if (ctx.ch[i].max && ctx.ch[i].max <= 0xFFFF) tableBytes += ctx.ch[i].max + 1;
      }
      if (tableBytes) {
        tables = static_cast<uint8_t*>(RBMalloc(tableBytes));
        if (!tables) return fail(kOutOfMemory);
        uint8_t* t = tables;
        for (int i = 0; i < 4; ++i) {
          Channel& c = ctx.ch[i];
          // Has to match the test in the sizing loop, or t would run past the block.
          if (!c.max || c.max > 0xFFFF) continue;
          for (uint32_t v = 0; v <= c.max; ++v) t[v] = static_cast<uint8_t>((v * 510u + c.max) / (2u * c.max));
          c.table = t;
          t += c.max + 1;
        }
      }
      // 32-bit pixels are written as four bytes whatever outputAlpha says, so it must be set for
      // them; 16-bit pixels follow it.
      kernel = info_.bitCount == 32 ? rowFieldsAlpha<4> : info_.outputAlpha ? rowFieldsAlpha<2> : rowFields16;
      fixAlpha = info_.masks[3] != 0;
      break;
    }
    default:
      return fail(kUnsupportedFormat, kUnsupportedBitCount);
  }

  // Images larger than the caches: streaming stores.
  static_assert(kStreamingBytes == rbk::kSwapStreamBytes);
  const bool streaming = static_cast<uint64_t>(width) * bpp * info_.rows >= kStreamingBytes;
  // Kernels other than these two have no streaming form and stay as chosen.
  if (streaming && kernel == rowBGR24) kernel = rowBGR24Stream;
  if (streaming && kernel == rowBGRA32) kernel = rowBGRA32Stream;

  Status result{};
  uint8_t* scratch = nullptr;
  // From here on failures go into result instead of returning, so that scratch and tables are
  // freed at the end.
  if (!in.SeekTo(RowsStart())) {
    result = fail(kUnsupportedFormat);
  } else if (!in.InMemory() && !(scratch = static_cast<uint8_t*>(RBMalloc(rowSize ? rowSize : 1)))) {
    result = fail(kOutOfMemory);
  } else {
    for (uint32_t m = 0; m < info_.rows; ++m) {
      const uint8_t* src = in.Fetch(rowSize, scratch);
      if (!src) {
        // Rows already written stay in the target, but the decode as a whole fails.
        result = fail(kUnsupportedFormat);
        break;
      }
      // Stored rows run bottom to top unless topDown is set: of 3 rows, the first stored one lands
      // in row 2.
      const size_t row = info_.topDown ? m : info_.rows - 1 - m;
      kernel(ctx, src, target.pixels + static_cast<ptrdiff_t>(row) * target.rowBytes, width);
    }
    // Streaming stores are weakly ordered, so they are fenced before the pixels are handed on.
    // This also runs after a short read broke the loop.
    if (streaming) rbk::StreamFence();
  }
  // Can only be decided after the last row, as a single nonzero alpha byte anywhere means the
  // channel is real.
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

// Brings the whole compressed stream into memory first, because codes vary in length, then walks
// it with a cursor (x, y) where y counts rows in stored order. Output is three bytes a pixel, so
// the target must have no alpha.
Status PixelDecoder::DecodeRLE(Input& in, const Target& target) noexcept {
  const size_t width = static_cast<uint32_t>(info_.width);
  const uint32_t rows = info_.rows;
  // Pixels the codes skip stay black.
  for (uint32_t y = 0; y < rows; ++y) memset(target.pixels + static_cast<ptrdiff_t>(y) * target.rowBytes, 0, width * 3);

  if (!in.SeekTo(RowsStart())) return fail(kUnsupportedFormat);
  // The compressed bytes: the rest of the data, which is really there.
  const uint8_t* data = nullptr;
  // Stays null for in-memory input, where data is not ours to free; otherwise each exit below must
  // free it.
  uint8_t* owned = nullptr;
  size_t n = 0;
  const int64_t remaining = in.Remaining();
  if (in.InMemory()) {
    if (remaining < 0) return fail(kUnsupportedFormat);
    n = static_cast<size_t>(remaining);
    data = in.Fetch(n, nullptr);
  } else if (remaining >= 0) {
    if (static_cast<uint64_t>(remaining) > SIZE_MAX) return fail(kOutOfMemory);
    n = static_cast<size_t>(remaining);
    // Asking for at least one byte means null can only signal failure.
    owned = static_cast<uint8_t*>(RBMalloc(n ? n : 1));
    if (!owned) return fail(kOutOfMemory);
    if (!in.Read(owned, n)) {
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
        // Doubling has wrapped around; reading stops and the bytes gathered so far are decoded.
        if (next < cap) break;
        uint8_t* grown = static_cast<uint8_t*>(RBRealloc(owned, next));
        // A failed reallocation leaves the old block allocated, so it is freed here.
        if (!grown) {
          RBFree(owned);
          return fail(kOutOfMemory);
        }
        owned = grown;
        cap = next;
      }
      const size_t got = in.ReadSome(owned + n, cap - n);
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
  // RLE24 (OS/2): codes as RLE8, each pixel three bytes (blue, green, red).
  const bool rle24 = info_.compression == Compression::RLE24;
  // p never passes n, which keeps the unsigned n - p tests below valid. x may pass the width;
  // nothing is drawn there until an end-of-line code resets it.
  size_t p = 0;
  size_t x = 0;
  uint32_t y = 0;
  bool complete = false;
  // Checks x only: y is below rows here because the loop tests it before each code and no code
  // draws after changing it.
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
  auto putColor = [&](const uint8_t* bgr) {
    if (x < width) {
      uint8_t* d = target.pixels + static_cast<ptrdiff_t>(info_.topDown ? y : rows - 1 - y) * target.rowBytes + x * 3;
      d[0] = bgr[2];
      d[1] = bgr[1];
      d[2] = bgr[0];
    }
    ++x;
  };
  while (y < rows) {
    if (n - p < 2) break;  // data ran out before the image was complete
    const unsigned count = data[p], value = data[p + 1];
    p += 2;
    if (count > 0 && rle24) {
      // A run of one colour: the code's second byte and two more.
      if (n - p < 2) break;
      const uint8_t bgr[3] = {static_cast<uint8_t>(value), data[p], data[p + 1]};
      p += 2;
      unsigned done = 0;
      for (; done < count && x < width; ++done) putColor(bgr);
      x += count - done;   // pixels past the row's end are dropped
      continue;
    }
    if (count > 0) {
      // A run; pixels past the row's end are dropped.
      unsigned todo = count;
      // Handled apart because width - x below would wrap around for x beyond the width.
      if (x >= width) {
        x += todo;
        continue;
      }
      if (x + todo > width) todo = static_cast<unsigned>(width - x);
      // In RLE4 the two nibbles alternate, high one first: count 5 with value 0x1A draws 1, 10, 1,
      // 10, 1.
      for (unsigned i = 0; i < todo; ++i) put(rle4 ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
      // put has already advanced x by the clipped length; adding the rest leaves x where the full
      // run ends. At width 10, a run of 5 from x = 8 draws 2 pixels and ends at 13.
      x += count - todo;
      continue;
    }
    // Reaching the width does not start a new row; y changes only here and in a delta.
    if (value == 0) {  // end of line
      x = 0;
      ++y;
      continue;
    }
    // Valid before the last row too: the pixels not reached keep the black fill.
    if (value == 1) {  // end of bitmap
      complete = true;
      break;
    }
    if (value == 2) {  // delta
      if (n - p < 2) break;
      // The move is relative and x is kept: 5, 2 from (3, 0) leads to (8, 2). A delta past the
      // last row ends the loop and counts as complete.
      x += data[p];
      y += data[p + 1];
      p += 2;
      continue;
    }
    // Absolute mode: `value` pixels follow, padded to a 16-bit boundary.
    const size_t bytes = rle4 ? (value + 1) / 2 : rle24 ? 3 * static_cast<size_t>(value) : value;
    // Five RLE4 pixels take 3 bytes and are padded to 4.
    const size_t padded = (bytes + 1) & ~static_cast<size_t>(1);
    // Only the pixel bytes must be present; a missing final pad byte is tolerated, and the step
    // after the loop stops p at n.
    if (n - p < bytes) break;
    for (unsigned i = 0; i < value; ++i) {
      if (x >= width) {
        // i pixels have already moved x, so this brings the total advance to value.
        x += value - i;
        break;
      }
      if (rle24) {
        putColor(data + p + 3 * i);
      } else {
        put(rle4 ? ((i & 1) ? (data[p + i / 2] & 15) : (data[p + i / 2] >> 4)) : data[p + i]);
      }
    }
    p += padded <= n - p ? padded : n - p;
  }
  // Covers streams that fill all rows but carry no end-of-bitmap code.
  if (y >= rows) complete = true;
  RBFree(owned);
  return complete ? Status{} : fail(kUnsupportedFormat);
}

}  // namespace bmp
