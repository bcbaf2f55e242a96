// The BMP writer: layout, row encoders and the 24/32-bit uncompressed file.
#include <limits.h>
#include <math.h>
#include <string.h>

#include "bmp_internal.h"

namespace bmp {

using namespace detail;

// ---- writer --------------------------------------------------------------------

bool PelsPerMeterFromDpi(RBInteger dpi, int32_t* field) noexcept {
  // Stored as 0, which the reading side takes as 72 again. Computed, 72 would become 2834 and lose
  // its fraction.
  if (dpi == 72) {
    *field = 0;
    return true;
  }
  // 96 dpi gives 3779.53 and is stored as 3779.
  const double v = trunc(static_cast<double>(dpi) / 2.54 * 100.0);
  // Checked while still a double, because converting a value int32_t cannot hold is undefined
  // behaviour.
  if (!(v >= static_cast<double>(INT32_MIN) && v <= static_cast<double>(INT32_MAX))) return false;
  *field = static_cast<int32_t>(v);
  return true;
}

Status PlanLayout(const Image& image, Layout* layout) noexcept {
  *layout = Layout{};
  if (image.width < 1 || image.height < 1 || !image.pixels) return fail(kInvalidParameter, "Image is not valid");
  // Both header fields are signed 32-bit. The limit also keeps the products below within 64 bits.
  if (image.width > INT32_MAX || image.height > INT32_MAX) return fail(kInvalidParameter, "Image too large for BMP");
  layout->bytesPerPixel = image.alpha ? 4 : 3;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes make 15, plus 3 is 18, and
  // clearing the low two bits leaves 16.
  const uint64_t row = (static_cast<uint64_t>(image.width) * layout->bytesPerPixel + 3) & ~static_cast<uint64_t>(3);
  const uint64_t imageSize = row * static_cast<uint64_t>(image.height);  // < 2^33 * 2^31
  // Leaving room for the header here means the sum stored in fileSize cannot wrap.
  if (row > UINT32_MAX || imageSize > UINT32_MAX - kWrittenHeaderBytes || row > SIZE_MAX)
    return fail(kInvalidParameter, "Image too large for BMP");
  if (!PelsPerMeterFromDpi(image.horizontalResolution, &layout->xPelsPerMeter) ||
      !PelsPerMeterFromDpi(image.verticalResolution, &layout->yPelsPerMeter))
    return fail(kInvalidParameter, "Resolution out of range for BMP");
  // Sizes are stored only once every check has passed, so a failed call leaves these three at 0.
  layout->rowSize = static_cast<uint32_t>(row);
  layout->imageSize = static_cast<uint32_t>(imageSize);
  layout->fileSize = static_cast<uint32_t>(imageSize + kWrittenHeaderBytes);
  return Status{};
}

// Writes exactly width pixels and no padding, which WriteImage adds. Gray and alpha are
// independent: a gray image may still get a fourth byte.
void EncodeRowGeneric(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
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
  // Exchanging the first and third byte is its own inverse, so the decoding kernel also encodes.
  DecodeRowBGR24(src, dst, static_cast<size_t>(image.width));
}
void encodeRGBA(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
  // The kernel returns the OR of the alpha bytes, which writing has no use for.
  DecodeRowBGRA32(src, dst, static_cast<size_t>(image.width));
}
void encodeCopy3(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
  memcpy(dst, src, static_cast<size_t>(image.width) * 3);
}
void encodeCopy4(const Image& image, const uint8_t* src, uint8_t* dst) noexcept {
  memcpy(dst, src, static_cast<size_t>(image.width) * 4);
}

// Asks for the `bytes` at `p` ahead of use. The rows go last row first, so
// each row starts below the one before, which the processor's own
// prefetching does not follow.
void prefetchRow(const uint8_t* p, size_t bytes) noexcept {
  for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(p + i);
}

bool offsetsAre(const Image& im, int r, int g, int b) noexcept {
  return im.redOffset == r && im.greenOffset == g && im.blueOffset == b;
}

}  // namespace

// A shortcut needs source and output pixels of the same size and layout. A 4-byte source written
// without alpha, for instance, has a byte to drop and takes the generic kernel.
EncodeRowFn ChooseEncodeRow(const Image& image) noexcept {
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
  return EncodeRowGeneric;
}

Status WriteImage(const Image& image, const Layout& layout, uint8_t* rowBuffer, kit::Sink& sink) noexcept {
  // Bytes 6 to 9 and 46 to 53 are not set below and rely on this zeroing.
  uint8_t h[kWrittenHeaderBytes] = {};
  put16(h + 0, 0x4D42);
  put32(h + 2, layout.fileSize);
  put32(h + 10, kWrittenHeaderBytes);
  put32(h + 14, 40);
  put32(h + 18, static_cast<uint32_t>(image.width));
  // A positive height declares the rows bottom-up, so it must agree with the loop below, which
  // starts at the last row.
  put32(h + 22, static_cast<uint32_t>(image.height));
  put16(h + 26, 1);
  put16(h + 28, layout.bytesPerPixel * 8);
  put32(h + 30, 0);
  put32(h + 34, layout.imageSize);
  put32(h + 38, static_cast<uint32_t>(layout.xPelsPerMeter));
  put32(h + 42, static_cast<uint32_t>(layout.yPelsPerMeter));
  if (!sink.Write(h, sizeof h)) return fail(kCouldNotWrite, "Could not write");

  const EncodeRowFn encode = ChooseEncodeRow(image);
  const size_t used = static_cast<size_t>(image.width) * layout.bytesPerPixel;
  // The layout must come from PlanLayout for this same image; otherwise used could exceed rowSize
  // and the difference would wrap.
  const size_t padding = layout.rowSize - used;
  memset(rowBuffer + used, 0, padding);  // padding, never overwritten
  // The threshold counts source bytes: 1920 x 1080 at 4 bytes is 8294400, just under 8388608, so
  // it runs without prefetching.
  const size_t srcBytes = static_cast<size_t>(image.width) * image.pixelBytes;
  // Small images stay in the caches anyway.
  const bool prefetch = static_cast<uint64_t>(srcBytes) * static_cast<uint64_t>(image.height) >= kStreamingBytes;
  // Large images: the row in pieces, each asking for the same piece of the
  // next row to be read meanwhile.
  constexpr size_t kPiece = 256;
  const size_t width = static_cast<size_t>(image.width);
  // The kernels take their pixel count from the image, so a copy with a smaller width makes them
  // encode just a part of the row.
  Image piece = image;
  auto encodeRow = [&](const uint8_t* src, uint8_t* dst, const uint8_t* next) noexcept {
    if (!next) return encode(image, src, dst);
    for (size_t x = 0; x < width; x += kPiece) {
      // The last piece takes the remainder: 600 pixels go as 256, 256 and 88.
      const size_t n = width - x < kPiece ? width - x : kPiece;
      prefetchRow(next + x * image.pixelBytes, n * image.pixelBytes);
      piece.width = static_cast<int64_t>(n);
      encode(piece, src + x * image.pixelBytes, dst + x * layout.bytesPerPixel);
    }
  };
  for (int64_t y = image.height - 1; y >= 0; --y) {
    const uint8_t* src = image.pixels + static_cast<ptrdiff_t>(y) * image.rowBytes;
    // Row 0 has no successor, and stepping back from it would leave the pixel buffer.
    const uint8_t* next = prefetch && y > 0 ? src - image.rowBytes : nullptr;
    // Straight into the sink's memory where it lends it (strings, the file
    // buffer); else through the row buffer.
    if (uint8_t* dst = sink.Room(layout.rowSize)) {
      encodeRow(src, dst, next);
      // Lent memory was not cleared like rowBuffer, so its padding is zeroed for each row.
      if (padding) memset(dst + used, 0, padding);
      sink.Commit(layout.rowSize);
      continue;
    }
    // Room also returns null once the sink has failed; the Write below then reports it.
    encodeRow(src, rowBuffer, next);
    if (!sink.Write(rowBuffer, layout.rowSize)) return fail(kCouldNotWrite, "Could not write");
  }
  return Status{};
}

}  // namespace bmp
