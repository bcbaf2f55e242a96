// BMP headers: the file and info headers, their validation, and the
// embedded ICC profile.
#include <limits.h>
#include <math.h>
#include <string.h>

#include "bmp_internal.h"
#include "rb_alloc.h"

namespace bmp {

using namespace detail;

namespace {

// Turns the 14-byte file header and the info header after it into an Info that the other functions
// here work from. ReadHeader reads strictly forward, has classifyCompression choose the decoding
// method, then derives orientation, row size and colour table extent from the validated fields.
// DecodedSizeFits does its size check on that Info alone, while ReadEmbeddedProfile goes back to
// the input and seeks in it. Refusals by ReadHeader carry kUnsupportedFormat and a message.
const char kIncorrectHeaderSize[] = "Incorrect header size";
const char kIncorrectMagic[] = "Incorrect magic number in header";
const char kIncorrectInfoHeader[] = "Incorrect bitmap header size";
const char kUnsupportedHeader[] = "Unsupported bitmap header";

constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

// Header size is the sole sign of the OS/2 family, and it decides what compression values 3 and 4
// mean. The 12- and 16-byte forms have no compression field, so theirs stays 0 and the distinction
// matters for 64.
bool isOS2Header(uint32_t size) noexcept { return size == 12 || size == 16 || size == 64; }

// Compression values, and what each one is called when it is refused.
Status classifyCompression(Info* info) noexcept {
  const uint32_t c = info->compressionField;
  const uint16_t bits = info->bitCount;
  const bool os2 = isOS2Header(info->headerSize);
  switch (c) {
    case 0:
      info->compression = bits == 16 ? Compression::BitFields : Compression::None;
      if (bits == 16) {  // 5-5-5 unless masks say otherwise
        info->masks[0] = 0x7C00;
        info->masks[1] = 0x03E0;
        info->masks[2] = 0x001F;
        info->masks[3] = 0;
      }
      return Status{};
    case 1:
      if (bits != 8) return fail(kUnsupportedFormat, "Unsupported compression: RLE8 needs 8 bits per pixel");
      info->compression = Compression::RLE8;
      return Status{};
    case 2:
      if (bits != 4) return fail(kUnsupportedFormat, "Unsupported compression: RLE4 needs 4 bits per pixel");
      info->compression = Compression::RLE4;
      return Status{};
    // Value 3 is Huffman under an OS/2 header and bit fields otherwise, so the OS/2 case must be
    // refused before falling through to the check shared with 6.
    case 3:
      if (os2) return fail(kUnsupportedFormat, "Unsupported compression: OS/2 Huffman 1D");
      [[fallthrough]];
    case 6:
      if (bits != 16 && bits != 32)
        return fail(kUnsupportedFormat, "Unsupported compression: bit fields need 16 or 32 bits per pixel");
      info->compression = Compression::BitFields;
      return Status{};
    // The same number again has two meanings: RLE24 under an OS/2 header, JPEG under the others.
    case 4:
      if (!os2) return fail(kUnsupportedFormat, "Unsupported compression: JPEG");
      if (bits != 24) return fail(kUnsupportedFormat, "Unsupported compression: RLE24 needs 24 bits per pixel");
      info->compression = Compression::RLE24;
      return Status{};
    case 5:
      return fail(kUnsupportedFormat, "Unsupported compression: PNG");
    default:
      return fail(kUnsupportedFormat, "Unsupported compression");
  }
}

}  // namespace

// ---- headers -----------------------------------------------------------------

Status ReadHeader(Input& in, Info* info) noexcept {
  *info = Info{};
  uint8_t fh[14];
  if (!in.Read(fh, sizeof fh)) return fail(kUnsupportedFormat, kIncorrectHeaderSize);
  info->magic = le16(fh);
  info->fileSize = le32(fh + 2);
  info->dataOffset = le32(fh + 10);
  // The two signature bytes are read little-endian, so a file starting with "BM" gives 0x4D42.
  switch (info->magic) {
    case 0x4D42: case 0x4142: case 0x4943: case 0x5043: case 0x5450: break;
    default: return fail(kUnsupportedFormat, kIncorrectMagic);
  }

  // The info header, laid out as the 124-byte variant; absent fields stay 0.
  uint8_t h[124] = {};
  // The size field comes first and selects the variant, so it is read alone before the rest of the
  // header.
  if (!in.Read(h, 4)) return fail(kUnsupportedFormat, kIncorrectInfoHeader);
  info->headerSize = le32(h);
  uint32_t extraMaskBytes = 0;
  switch (info->headerSize) {
    case 12: {
      if (!in.Read(h + 4, 8)) return fail(kUnsupportedFormat, kIncorrectInfoHeader);
      // These fields are unsigned 16-bit, so a 12-byte header can't give a negative height and its
      // rows are bottom-up.
      info->width = le16(h + 4);
      info->height = le16(h + 6);
      info->planes = le16(h + 8);
      info->bitCount = le16(h + 10);
      info->paletteEntrySize = 3;
      break;
    }
    case 16: case 40: case 52: case 56: case 64: case 108: case 124: {
      // The case labels bound this read: the largest accepted size, 124, exactly fills h. A new
      // size above that needs a larger buffer.
      if (!in.Read(h + 4, info->headerSize - 4)) return fail(kUnsupportedFormat, kIncorrectInfoHeader);
      info->width = static_cast<int32_t>(le32(h + 4));
      info->height = static_cast<int32_t>(le32(h + 8));
      info->planes = le16(h + 12);
      info->bitCount = le16(h + 14);
      // A 16-byte header ends after the bit count, leaving compression at 0 and colorsUsed at 0,
      // which later means a full-sized table.
      if (info->headerSize >= 40) {
        info->compressionField = le32(h + 16);
        info->imageSize = le32(h + 20);
        info->xPelsPerMeter = static_cast<int32_t>(le32(h + 24));
        info->yPelsPerMeter = static_cast<int32_t>(le32(h + 28));
        info->colorsUsed = le32(h + 32);
        info->colorsImportant = le32(h + 36);
      }
      if (info->headerSize != 64) {  // the OS/2 2.x tail holds other fields
        for (int i = 0; i < 4; ++i) info->masks[i] = le32(h + 40 + 4 * i);
        info->csType = le32(h + 56);
        info->profileOffset = le32(h + 112);
        info->profileSize = le32(h + 116);
      }
      // A 40-byte header with bit fields is followed by its masks.
      if (info->headerSize == 40 && (info->compressionField == 3 || info->compressionField == 6)) {
        // These bytes also push the colour table back: with 12 of them paletteOffset becomes 14 +
        // 40 + 12 = 66.
        extraMaskBytes = info->compressionField == 6 ? 16 : 12;
        uint8_t m[16] = {};
        if (!in.Read(m, extraMaskBytes)) return fail(kUnsupportedFormat, kIncorrectInfoHeader);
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
  // Must follow the mask reading, because the uncompressed 16-bit case stores its own masks over
  // what was read.
  Status s = classifyCompression(info);
  if (!s.ok()) return s;

  // INT32_MIN is refused because negating it below would overflow.
  if (info->width <= 0 || info->height == 0 || info->height == INT32_MIN)
    return fail(kUnsupportedFormat, kInvalidImageSize);
  info->topDown = info->height < 0;
  info->rows = static_cast<uint32_t>(info->topDown ? -info->height : info->height);
  info->outputAlpha = info->bitCount == 32 ||
                      (info->bitCount == 16 && info->compression == Compression::BitFields && info->masks[3] != 0);
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, 12 bytes. The 64-bit product can't overflow for any accepted width and bit count.
  info->rowSize = (static_cast<uint64_t>(static_cast<uint32_t>(info->width)) * info->bitCount + 31) / 32 * 4;
  info->paletteOffset = 14 + static_cast<uint64_t>(info->headerSize) + extraMaskBytes;
  if (info->bitCount <= 8) {
    uint32_t full = 1u << info->bitCount;
    // A count of 0 means the full table, and larger counts are clamped, so 300 at 8 bits becomes
    // 256 and fits the decoder's palette.
    uint32_t n = info->colorsUsed ? info->colorsUsed : full;
    info->paletteEntries = n < full ? n : full;
    // A default-sized table that the pixel data offset cuts short (OS/2
    // files with fewer entries): keep the entries that lie before the rows.
    const uint64_t end = info->paletteOffset + static_cast<uint64_t>(info->paletteEntries) * info->paletteEntrySize;
    // With a 12-byte header at 8 bits the table would span 26 to 794; a data offset of 74 leaves
    // (74 - 26) / 3 = 16 entries. An explicit colorsUsed is not shortened.
    if (info->colorsUsed == 0 && info->dataOffset > info->paletteOffset && info->dataOffset < end)
      info->paletteEntries = static_cast<uint32_t>((info->dataOffset - info->paletteOffset) / info->paletteEntrySize);
  }
  return Status{};
}

bool DecodedSizeFits(const Info& info, size_t* bytes) noexcept {
  const uint64_t bpp = info.outputAlpha ? 4 : 3;
  const uint64_t row = static_cast<uint64_t>(static_cast<uint32_t>(info.width)) * bpp;
  // The cap is the smaller of INTPTR_MAX and SIZE_MAX, so offsets into the buffer also fit a
  // signed pointer difference.
  const uint64_t limit = static_cast<uint64_t>(INTPTR_MAX) < SIZE_MAX ? static_cast<uint64_t>(INTPTR_MAX) : SIZE_MAX;
  // Dividing the limit avoids a product that could wrap. With a 32-bit limit of 2147483647, 30000
  // x 30000 RGB has rows of 90000 bytes against 71582 allowed, and is refused with *bytes
  // untouched.
  if (row == 0 || info.rows == 0 || row > limit / info.rows) return false;
  if (bytes) *bytes = static_cast<size_t>(row * info.rows);
  return true;
}

RBInteger DpiFromPelsPerMeter(int32_t field) noexcept {
  if (field <= 0) return 72;
  // One inch is 0.0254 m, so 2835 gives 72.009 and rounds to 72. Positive fields below 20 round to
  // 0.
  return static_cast<RBInteger>(llround(field * 0.0254));
}

uint8_t* ReadEmbeddedProfile(Input& in, const Info& info, uint32_t* size, bool* outOfMemory) noexcept {
  *size = 0;
  if (outOfMemory) *outOfMemory = false;
  if (info.headerSize != 124 || info.csType != kProfileEmbedded || info.profileSize == 0) return nullptr;
  if (info.profileSize > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  const int64_t length = in.Length();
  // The stored offset counts from the info header, hence the 14 bytes added for the file header.
  const uint64_t start = 14 + static_cast<uint64_t>(info.profileOffset);
  // The start is checked first so that the subtraction can't wrap. In a 1000-byte input,
  // profileOffset 900 starts at 914 and leaves room for at most 86 bytes.
  if (length < 0 || start > static_cast<uint64_t>(length) ||
      info.profileSize > static_cast<uint64_t>(length) - start)
    return nullptr;
  if (!in.SeekTo(start)) return nullptr;
  uint8_t* data = static_cast<uint8_t*>(RBMalloc(info.profileSize));
  if (!data) {
    if (outOfMemory) *outOfMemory = true;
    return nullptr;
  }
  // A failed read frees the buffer and leaves *outOfMemory false, so it looks the same as having
  // no profile. The input's position is not restored on any path after the seek.
  if (!in.Read(data, info.profileSize)) {
    RBFree(data);
    return nullptr;
  }
  *size = info.profileSize;
  return data;
}

}  // namespace bmp
