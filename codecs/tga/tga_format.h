// TGA byte-level coding, independent of the host: the 18-byte header, byte
// sources and sinks, the row readers (plain and run-length), the run-length
// row encoder and the pixel kernels that move rows between the file's
// blue-green-red(-alpha) order and a bitmap's channel offsets.
//
// Nothing here allocates per pixel or per row; every function is noexcept.
#ifndef TGA_FORMAT_H
#define TGA_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "codec_kit.h"

namespace tga {

// Result codes: the kit's, shared by the importer's and the exporter's
// ErrorValues.
using namespace kit::codes;

// ---- header ----------------------------------------------------------------
constexpr size_t kHeaderBytes = 18;
constexpr uint8_t kTypeTrueColor = 2;
constexpr uint8_t kTypeTrueColorRle = 10;
constexpr uint8_t kTypeColorMapped = 1;
constexpr uint8_t kTypeGray = 3;
constexpr uint8_t kTypeColorMappedRle = 9;
constexpr uint8_t kTypeGrayRle = 11;
constexpr uint8_t kDescriptorTopDown = 0x20;   // first stored row is the top row
constexpr uint8_t kDescriptorRightToLeft = 0x10;   // first stored pixel of a row is its rightmost
constexpr uint32_t kMaxDimension = 65535;      // what the 16-bit size fields hold

struct Header {
  uint8_t idLength = 0;
  uint8_t colorMapType = 0;
  uint8_t imageType = 0;
  uint16_t colorMapFirst = 0;
  uint16_t colorMapLength = 0;
  uint8_t colorMapEntryBits = 0;
  uint16_t xOrigin = 0;
  uint16_t yOrigin = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixelDepth = 0;
  uint8_t descriptor = 0;
};

Header ParseHeader(const uint8_t* bytes) noexcept;              // 18 bytes, little-endian
void FormatHeader(const Header& header, uint8_t* bytes) noexcept;  // 18 bytes
// Bytes of colour map that follow the identification field.
inline uint32_t ColorMapBytes(const Header& h) noexcept {
  return uint32_t(h.colorMapLength) * ((uint32_t(h.colorMapEntryBits) + 7) / 8);
}
// What the pixels of an accepted image are, from its header.
enum class PixelKind : uint8_t {
  kTrueColor,     // 24 or 32 bits: blue, green, red (, alpha) as the bitmap takes them
  kGray,          // 8 bits of grey
  kGrayAlpha,     // 16 bits: grey, alpha
  kRgb555,        // 15 or 16 bits, little-endian 5-5-5 (blue lowest)
  kRgb555Alpha,   // 16 bits, the 16th bit as alpha
  kMapped,        // 8-bit indices into the colour map
};

struct ImageKind {
  int status = kOk;           // kOk, kCompressionNotSupported or kUnsupportedFormat
  PixelKind kind = PixelKind::kTrueColor;
  unsigned storedBytes = 0;   // bytes per stored pixel (1 .. 4)
  bool alpha = false;         // decoded as RGBA (else RGB)
  // Alpha from one bit (of pixels or colour-map entries): an image in which
  // no pixel sets it is opaque.
  bool alphaFromBit = false;
  bool rle = false;           // run-length coded (types 9, 10, 11)
};

// Classifies a header: image types 2 and 10 of 15, 16, 24 and 32 bits
// (24 and 32 bits also under the other types up to 8, read uncompressed),
// grey types 3 and 11 of 8 and 16 bits, colour-mapped types 1 and 9 of 8-bit
// indices into maps of 15, 16, 24 or 32 bits. Other types above 8 are
// kCompressionNotSupported, other depths kUnsupportedFormat.
ImageKind ClassifyImage(const Header& h) noexcept;

// 5-bit channel to 8 bits: round(v x 255 / 31).
inline uint8_t Scale5(uint32_t v) noexcept { return uint8_t((v * 510 + 31) / 62); }

// The colour table of a colour-mapped image: entry v for index v is
// colour-map entry v - first (stored entries at `map`, the header's length
// and entry size), as blue, green, red, alpha (255 where the entry has no
// alpha; bit 15 of a 16-bit entry when `alphaBit`). Indices outside the map
// give all-zero entries, like the BMP reader's table beyond its entries.
void ExpandColorMap(const uint8_t* map, const Header& h, bool alphaBit, uint8_t table[256][4]) noexcept;

// Expands one row of `width` stored pixels of a kind other than kTrueColor
// into pixels of 3 (blue, green, red) or 4 (and alpha) bytes as
// `kind.alpha` says. Returns the OR of the alpha bytes written.
uint8_t ExpandRow(const ImageKind& kind, const uint8_t* stored, size_t width, const uint8_t (*table)[4],
                  uint8_t* out) noexcept;

// Reverses the order of `width` pixels of `bpp` bytes in place (rows stored
// right to left).
void ReversePixels(uint8_t* row, size_t width, unsigned bpp) noexcept;

// Header of a file as this codec writes it.
Header WriterHeader(uint32_t width, uint32_t height, bool alpha, bool rle) noexcept;

// ---- pixel layouts -----------------------------------------------------------
// Where a bitmap keeps its channels: byte offsets inside a pixel of
// `pixelBytes` bytes. Used for decoding into and encoding from bitmaps.
struct PixelLayout {
  uint8_t* pixels = nullptr;
  ptrdiff_t rowBytes = 0;
  size_t pixelBytes = 0;
  uint8_t redOffset = 0;
  uint8_t greenOffset = 1;
  uint8_t blueOffset = 2;
  uint8_t alphaOffset = 3;
  bool gray = false;    // encoding: one gray channel at redOffset
  bool alpha = false;   // has an alpha channel at alphaOffset
};

// Row kernels. `stored` holds `width` pixels of `bpp` bytes (3: B,G,R;
// 4: B,G,R,A). The scalar forms are the reference; the dispatching forms pick
// a fast path once per call when the layout allows it and give the same bytes.
void StoreRowScalar(const uint8_t* stored, size_t width, unsigned bpp, uint8_t* dstRow,
                    const PixelLayout& layout) noexcept;
void GatherRowScalar(const uint8_t* srcRow, size_t width, unsigned bpp, uint8_t* stored,
                     const PixelLayout& layout) noexcept;

using RowKernel = void (*)(const uint8_t* in, size_t width, unsigned bpp, uint8_t* out,
                           const PixelLayout& layout) noexcept;
// Kernel that writes stored pixels into rows of `layout`.
RowKernel SelectStoreKernel(const PixelLayout& layout, unsigned bpp) noexcept;
// Kernel that reads rows of `layout` into stored pixels.
RowKernel SelectGatherKernel(const PixelLayout& layout, unsigned bpp) noexcept;

// Swaps the first and third byte of every pixel (BGR <-> RGB, BGRA <-> RGBA).
void SwapRedBlueScalar(const uint8_t* in, size_t width, unsigned bpp, uint8_t* out) noexcept;
void SwapRedBlue(const uint8_t* in, size_t width, unsigned bpp, uint8_t* out) noexcept;
// Whether the dispatching kernels use vector instructions (when the processor
// has them). UseVectorKernels(false) selects the scalar forms, for tests and
// measurements; UseVectorKernels(true) restores the default.
bool HasVectorKernels() noexcept;
void UseVectorKernels(bool on) noexcept;

// ---- run-length coding -------------------------------------------------------
// Worst case of one encoded row: one packet header per pixel.
constexpr size_t RleRowBound(size_t width, unsigned bpp) noexcept { return width * (bpp + 1); }
// Encodes one row of `width` pixels of `bpp` bytes; returns the bytes written
// to `out`, which holds at least RleRowBound(width, bpp) bytes. Packets never
// cross the row. `scratch` holds RleScratchBytes(width) bytes, 8-aligned.
constexpr size_t RleScratchBytes(size_t width) noexcept { return (width / 64 + 1) * 8; }
size_t EncodeRleRow(const uint8_t* row, size_t width, unsigned bpp, uint8_t* out, uint64_t* scratch) noexcept;
// The same packets, found pixel by pixel (reference form).
size_t EncodeRleRowReference(const uint8_t* row, size_t width, unsigned bpp, uint8_t* out) noexcept;

// ---- decoding and encoding ---------------------------------------------------
// The decoder reads a kit source of any kind. A memory source is read in
// place; a buffered one through its read-ahead; an exact one (host stream
// objects) is asked for exactly the bytes needed, in file order: 18 header
// bytes, the identification field, the colour map, then one request per
// plain row, or per packet header byte, run value and literal group.
//
// It asks its host layer for the bitmap once the header is accepted, and
// reports progress every 50 rows.
struct DecodeHooks {
  void* ctx = nullptr;
  // Makes the bitmap (format RGB without alpha, RGBA with) and describes its
  // pixels; returns kOk or the failure (kOutOfMemory).
  int (*create)(void* ctx, uint32_t width, uint32_t height, bool alpha, PixelLayout* out) noexcept = nullptr;
  // Null when nobody listens. Returns true to cancel.
  bool (*progress)(void* ctx, uint64_t value, uint64_t total) noexcept = nullptr;
};

struct DecodeResult {
  int status = kOk;     // kOk, kCanceled (bitmap partly filled), or a failure
  bool created = false; // create() succeeded: the host layer owns a bitmap
  bool rle = false;     // the accepted image was run-length encoded
};

DecodeResult Decode(kit::Source& source, const DecodeHooks& hooks) noexcept;
// Decoded images of at least this many bytes whose rows go to descending
// addresses (stored bottom row first into a bitmap laid out top row first,
// or the reverse) are written with streaming stores; so are uncompressed
// ones going to ascending addresses once they outgrow 3/4 of the last-level
// cache (their output would only push out the input still to be read).
constexpr uint64_t kStreamingBytes = uint64_t{8} << 20;

struct EncodeHooks {
  void* ctx = nullptr;
  bool (*progress)(void* ctx, uint64_t value, uint64_t total) noexcept = nullptr;
  // Called once the encoder holds every buffer it needs, before the first
  // block (a file is only made when the save can go ahead); false stops the
  // encoder, the caller keeping the reason. Null: always ready.
  bool (*begin)(void* beginCtx) noexcept = nullptr;
  void* beginCtx = nullptr;
};

// Writes the header block, then one block per row, top row first. The
// layout must be valid for width x height pixels; width and height 1..65535.
// Returns kOk, kCanceled or kOutOfMemory (buffers); write failures are the
// sink's to record (the rows after one are dropped).
int Encode(const PixelLayout& image, uint32_t width, uint32_t height, bool rle, kit::Sink& sink,
           const EncodeHooks& hooks) noexcept;

// Bytes a plain (uncompressed) file of this size takes: a size hint for sinks.
uint64_t PlainFileBytes(uint32_t width, uint32_t height, bool alpha) noexcept;

}  // namespace tga

#endif
