// BMP byte-level reading and writing, independent of the host: header
// parsing and validation, colour tables, uncompressed, bit-field and
// run-length pixel decoding into an 8-bit RGB or RGBA buffer, and the
// 24/32-bit uncompressed writer. The host classes (bmp_codec.cpp) sit on top.
#ifndef BMP_FORMAT_H
#define BMP_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "codec_kit.h"
#include "rb_client.h"

namespace bmp {

using kit::Status;
using namespace kit::codes;
using Input = kit::Source;

enum class Compression { None, RLE8, RLE4, RLE24, BitFields };

// Everything the headers say, as read, and what follows from it.
struct Info {
  // file header
  uint16_t magic = 0;
  uint32_t fileSize = 0;
  uint32_t dataOffset = 0;
  // info header (fields a variant lacks stay 0)
  uint32_t headerSize = 0;
  int32_t width = 0;   // as stored (12-byte headers: unsigned 16-bit)
  int32_t height = 0;  // as stored; negative: top-down
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compressionField = 0;
  uint32_t imageSize = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t colorsUsed = 0;
  uint32_t colorsImportant = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  uint32_t csType = 0;
  uint32_t profileOffset = 0;  // from the start of the info header
  uint32_t profileSize = 0;

  // derived by ReadHeader
  Compression compression = Compression::None;
  uint32_t rows = 0;            // |height|
  bool topDown = false;
  bool outputAlpha = false;     // decoded as RGBA (32-bit files, 16-bit bit fields with an alpha mask)
  uint32_t paletteEntrySize = 4;
  uint32_t paletteEntries = 0;  // entries to read (at most 2^bitCount)
  uint64_t paletteOffset = 0;   // where the colour table starts
  uint64_t rowSize = 0;         // stored bytes per row (uncompressed)
};

// Steps 1-3: file header, magic, info header (and bit-field masks that
// follow a 40-byte header). Validates what makes a file undecodable:
// header size, bit count, compression, image size. On success the input
// stands at the colour table.
Status ReadHeader(Input& in, Info* info) noexcept;

// Destination rows: 8-bit RGB (3 bytes a pixel) or RGBA (4).
struct Target {
  uint8_t* pixels = nullptr;
  ptrdiff_t rowBytes = 0;
};

// Sizes checked before anything is allocated: the buffer a decoded image
// needs (false when it does not fit the platform's sizes) and, for
// uncompressed data, that the rows can be there at all.
bool DecodedSizeFits(const Info& info, size_t* bytes) noexcept;

// Colour table, rows (from the pixel data offset when it is usable) and
// decoding into `target`, whose size is info.width x info.rows. Reads the
// colour table first; call after ReadHeader.
class PixelDecoder {
 public:
  explicit PixelDecoder(const Info& info) noexcept : info_(info) {}
  // Reads the colour table. -9 "Error reading color table" when short.
  Status ReadPalette(Input& in) noexcept;
  // Checks, without allocating, that the pixel data can be there: a file
  // too short for its uncompressed rows fails here (-9, no message).
  Status CheckData(const Input& in) noexcept;
  // Decodes every row. Requires ReadPalette and CheckData first.
  Status Decode(Input& in, const Target& target) noexcept;

 private:
  Status DecodeUncompressed(Input& in, const Target& target) noexcept;
  Status DecodeRLE(Input& in, const Target& target) noexcept;
  uint64_t RowsStart() const noexcept;

  const Info& info_;
  uint8_t palette_[256][4] = {};  // red, green, blue, 0 per entry; black beyond those read
  uint64_t paletteEnd_ = 0;
  int64_t dataLength_ = -1;
};

// Resolution in dots per inch from pixels per metre (0 or less: 72).
RBInteger DpiFromPelsPerMeter(int32_t field) noexcept;

// The embedded ICC profile, when the header names one that lies inside the
// data: a copy (caller frees with RBFree) and its size; null otherwise, with
// *outOfMemory (when given) telling a profile that could not be copied.
uint8_t* ReadEmbeddedProfile(Input& in, const Info& info, uint32_t* size, bool* outOfMemory = nullptr) noexcept;

// Pixel data offset: pixel data follows a 54-byte header without table.
constexpr uint32_t kWrittenHeaderBytes = 54;

// What the writer needs of an 8-bit bitmap.
struct Image {
  const uint8_t* pixels = nullptr;
  ptrdiff_t rowBytes = 0;
  int64_t width = 0;
  int64_t height = 0;
  int pixelBytes = 0;
  uint8_t redOffset = 0, greenOffset = 0, blueOffset = 0, alphaOffset = 0;
  bool gray = false;   // gray colour space: the byte at redOffset three times
  bool alpha = false;  // write 32 bits with the byte at alphaOffset
  RBInteger horizontalResolution = 72;
  RBInteger verticalResolution = 72;
};

// File layout the writer produces for `image`; false (with -2) when the BMP
// fields cannot hold it.
struct Layout {
  uint32_t bytesPerPixel = 3;
  uint32_t rowSize = 0;
  uint32_t imageSize = 0;
  uint32_t fileSize = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
};
Status PlanLayout(const Image& image, Layout* layout) noexcept;

// Pixels per metre stored for a resolution: 0 for 72 dpi, else
// trunc(dpi / 2.54 x 100). False when out of the field's range.
bool PelsPerMeterFromDpi(RBInteger dpi, int32_t* field) noexcept;

// Writes the 54-byte header and the rows (last row first) into `sink`.
// `rowBuffer` must hold layout.rowSize bytes. -30 "Could not write" when
// the sink fails.
Status WriteImage(const Image& image, const Layout& layout, uint8_t* rowBuffer, kit::Sink& sink) noexcept;

// Row kernels, exposed for the tests that hold fast paths to their scalar
// reference. Destination is RGB(A) with fixed offsets 0,1,2(,3).
void DecodeRowBGR24(const uint8_t* src, uint8_t* dst, size_t width) noexcept;
void DecodeRowBGR24Reference(const uint8_t* src, uint8_t* dst, size_t width) noexcept;
// Returns the OR of the alpha bytes.
uint8_t DecodeRowBGRA32(const uint8_t* src, uint8_t* dst, size_t width) noexcept;
uint8_t DecodeRowBGRA32Reference(const uint8_t* src, uint8_t* dst, size_t width) noexcept;
// Decoded images of at least this many bytes are written with streaming
// stores (the row kernels' streaming swaps, for 24- and 32-bit rows).
constexpr uint64_t kStreamingBytes = uint64_t{8} << 20;
// Encoder side: one source row into BMP byte order (B, G, R(, A)). The
// kernel is chosen once per image; the generic one addresses channels
// through the offsets and is the reference for the others.
using EncodeRowFn = void (*)(const Image& image, const uint8_t* src, uint8_t* dst) noexcept;
void EncodeRowGeneric(const Image& image, const uint8_t* src, uint8_t* dst) noexcept;
EncodeRowFn ChooseEncodeRow(const Image& image) noexcept;

}  // namespace bmp

#endif
