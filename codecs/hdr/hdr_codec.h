// Between RGBE scanlines and RawBitmap pixels: decoding a whole picture
// into a new bitmap (upright, whatever the resolution line's orientation)
// and encoding a bitmap's rows. Errors go to the calling object's LastError
// and ErrorMessage.
#ifndef HDR_CODEC_H
#define HDR_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "hdr_format.h"
#include "records.h"

namespace hdr {

// Importer formats ("RawHDRImporter.ImportFormat").
enum ImportFormat : RBInteger { kImportRGB = 0, kImportRRGGBB = 1, kImportRGBf = 2 };

// Error codes of the importer and exporter ("ErrorValues"): the kit's.
using namespace kit::codes;

// The error state of one importer or exporter object.
using ErrorState = kit::ErrorState*;

// The sRGB profile every imported bitmap gets, and its name.
constexpr int32_t kBuiltInSrgbProfileLength = 588;
constexpr char kBuiltInSrgbProfileName[] = "sRGB built-in";
const uint8_t* BuiltInSrgbProfile() noexcept;

// RawBitmapFormat an import format gives, or -1 for a value that is none.
RBInteger BitmapFormatFor(RBInteger importFormat) noexcept;

// Picture size of a header: the bitmap's width and height for the
// orientation, after checking that the scanlines, the plane buffer and the
// bitmap of `pixelBytes` per pixel can be sized. False for sizes to refuse.
bool PictureSize(int32_t width, int32_t height, int32_t orientation, RBInteger pixelBytes,
                    RBInteger* pictureWidth, RBInteger* pictureHeight) noexcept;

// Reads every scanline after the header into a new bitmap of the import
// format, upright, with the built-in profile attached. Nil on failure, with
// the error set (-9 for size and pixel data faults, -23 when memory or the
// bitmap cannot be had, -2 for an unknown import format).
REALobject DecodeImage(ErrorState err, int32_t width, int32_t height, int32_t orientation,
                          RBInteger importFormat, kit::Source* stream) noexcept;

// How a bitmap's rows are read for export.
enum EncodePath { kEncodeNone, kEncodeGray8, kEncodeRgb8, kEncodeGray16, kEncodeRgb16, kEncodeFloat };

EncodePath ChooseEncodePath(const RawBitmapRecord* bm) noexcept;

// Whether the record describes a usable pixel buffer for the path: valid,
// sizes that the header can carry, samples inside each pixel and row.
bool BitmapUsable(const RawBitmapRecord* bm, EncodePath path) noexcept;

// Writes the rows of a checked bitmap as scanlines (the header is written by
// the caller). 0, or -1 with the error set (-30 "Write error").
int EncodeImage(ErrorState err, const RawBitmapRecord* bm, EncodePath path, Writer* stream) noexcept;

// Row kernels, exposed for tests and benchmarks. Import: RGBE bytes of one
// scanline (planar or interleaved) to `count` pixels at dst, dst + step, ...
// With `stream`, the kernels that can store around the caches do.
void ImportRow(RBInteger importFormat, const uint8_t* rgbe, bool planar, size_t count, uint8_t* dst,
                  ptrdiff_t step, bool stream = false) noexcept;
// Whether a picture of this many bytes is imported with `stream`: one
// larger than a last-level cache pushes its own first rows out of it before
// they are read, so keeping them there gains nothing and costs reading each
// line in before it is written.
inline bool StreamImport(uint64_t pictureBytes) noexcept { return pictureBytes >= (uint64_t{32} << 20); }
// Remembered DisplayToLinear results of float samples, by their bits: the
// formula's exact values, for the samples the export table leaves to it.
struct LinearMemo {
  enum { kSize = 8192 };  // pairs of slots
  uint32_t key[kSize];
  float value[kSize];
};
void LinearMemoInit(LinearMemo* memo) noexcept;

// Export: one bitmap row to planar RGBE bytes (byte k of pixel j at k * count
// + j). The float path takes the few samples its table does not settle
// through `memo` when given.
void ExportRow(const RawBitmapRecord* bm, EncodePath path, const uint8_t* row, size_t count,
                  uint8_t* planes, LinearMemo* memo = nullptr) noexcept;
// The same bytes stored flat (pixel j at 4 * j), for scanlines written flat.
void ExportRowFlat(const RawBitmapRecord* bm, EncodePath path, const uint8_t* row, size_t count,
                      uint8_t* pixels) noexcept;

}  // namespace hdr

#endif
