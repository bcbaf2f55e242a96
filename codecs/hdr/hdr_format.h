// Radiance RGBE pictures at the byte level: the text header, the resolution
// line, and scanlines stored flat or in the planar run-length form. Knows
// nothing of RawBitmap: it moves between a byte stream and rows of linear
// float RGB triples (or the RGBE bytes themselves, for the codec's fast
// paths). Reading goes through a kit source, writing through a kit sink;
// failures build the caller's error text and return -1.
#ifndef HDR_FORMAT_H
#define HDR_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "codec_kit.h"
#include "rb_plugin.h"

namespace hdr {

// ---- header ------------------------------------------------------------------

enum : uint32_t {
  kValidProgramType = 1,
  kValidGamma = 2,
  kValidExposure = 4,
  kValidOrientation = 8,
};

// What the header says besides the image size.
struct HeaderInfo {
  uint32_t valid;        // kValid... bits
  char programType[16];  // word after "#?", NUL-terminated
  float gamma;           // "GAMMA=" value
  float exposure;        // "EXPOSURE=" value
  int32_t orientation;   // 1..8, the resolution-line form that matched
};

// Resolution-line forms, in the order they are tried; the code is the index
// + 1. The first number is always reported as the height (scanlines in the
// stream), the second as the width (pixels per scanline).
enum Orientation : int32_t {
  kNegYPosX = 1,  // "-Y %d +X %d"  rows top to bottom, left to right (the usual form)
  kNegYNegX = 2,  // "-Y %d -X %d"
  kPosYNegX = 3,  // "+Y %d -X %d"
  kPosYPosX = 4,  // "+Y %d +X %d"
  kPosXNegY = 5,  // "+X %d -Y %d"  scanlines are columns
  kPosXPosY = 6,  // "+X %d +Y %d"
  kNegXPosY = 7,  // "-X %d +Y %d"
  kNegXNegY = 8,  // "-X %d -Y %d"
};

// ---- errors ------------------------------------------------------------------

enum ErrorKind { kReadError, kWriteError, kFormatError, kOtherError };

// Where a failure's text goes: the message of `state` (may be null) and a
// copy of the bytes in `text`.
struct ErrorSlot {
  kit::ErrorState* state;
  char text[128];
};

// Builds "HDR read error", "HDR write error", "HDR bad file format: %s\n" or
// "HDR error: %s\n" into the slot. Always returns -1.
int ReportError(ErrorKind kind, const char* detail, ErrorSlot* slot) noexcept;

// ---- writing -----------------------------------------------------------------

// A sink and the scratch space kept across scanlines, so rows do not
// allocate. WriterRelease frees the scratch (not the sink).
struct Writer {
  kit::Sink* sink;
  uint8_t* scratch;      // malloc, or null
  size_t scratchSize;
  bool scratchFailed;    // scratch could not be had; stay on the flat form
};

Writer WriterOver(kit::Sink* sink) noexcept;
void WriterRelease(Writer* writer) noexcept;

// ---- header lines ------------------------------------------------------------

enum { kLineBytes = 128 };

// One header line: up to 127 bytes, ending after a line feed (kept), NUL
// terminated. From a file, like the standard line read (zero bytes are kept);
// from memory a zero byte ends the line without being consumed. False when no
// byte could be had.
bool ReadLine(kit::Source* stream, char line[kLineBytes]) noexcept;

// Parses the header and the resolution line; on success the stream stands at
// the first pixel byte. Numbers beyond the 32-bit range are saturated.
int ReadHeader(kit::Source* stream, int32_t* width, int32_t* height, HeaderInfo* info,
                  ErrorSlot* err) noexcept;

// Writes the header and "-Y %d +X %d" with height and width.
int WriteHeader(Writer* stream, int32_t width, int32_t height, const HeaderInfo* info,
                   ErrorSlot* err) noexcept;

// Matches one resolution line against the eight forms; the orientation code,
// or 0 when none converts two integers.
int32_t ParseResolution(const char* line, int32_t* first, int32_t* second) noexcept;

// ---- pixels ------------------------------------------------------------------

void FloatToRgbe(float r, float g, float b, uint8_t rgbe[4]) noexcept;
void RgbeToFloat(const uint8_t rgbe[4], float* r, float* g, float* b) noexcept;

// Scanlines in the run-length form have widths 8 .. 32767.
inline bool RleWidth(int64_t width) noexcept { return width >= 8 && width <= 0x7fff; }

// Least number of bytes one scanline of this width takes in any form.
uint64_t MinScanlineBytes(int64_t width) noexcept;

// Flat pixels in the earlier Radiance run form: a pixel whose three
// mantissas are 1 repeats the previous pixel (exponent << shift) times, the
// shift growing by 8 with each such pixel in a row. `state` carries the
// pixels filled so far and the shift from call to call within a scanline.
struct FlatState {
  size_t filled;
  unsigned shift;
};
// Decodes up to `count` pixels of `in` into `out` (4 * width bytes,
// interleaved), stopping once the scanline is full; *used tells the input
// pixels taken. False on a run before the scanline's first pixel or past its
// end.
bool ExpandFlatPixels(const uint8_t* in, size_t count, uint8_t* out, size_t width, FlatState* state,
                         size_t* used) noexcept;

// One scanline into a float row of width RGB triples; `planes` (4 * width
// bytes) is lent by the caller.
int ReadScanline(kit::Source* stream, float* row, int32_t width, uint8_t* planes, ErrorSlot* err) noexcept;
// count flat RGBE pixels into a float row.
int ReadFlat(kit::Source* stream, float* row, int32_t count, ErrorSlot* err) noexcept;

// One scanline as RGBE bytes into `planes` (4 * width bytes). *planar tells
// the layout: true = byte k of pixel j at k * width + j, false = at 4 * j + k.
int ReadScanlineRgbe(kit::Source* stream, uint8_t* planes, int32_t width, bool* planar,
                        ErrorSlot* err) noexcept;

// The same, but a flat scanline whose bytes are all at hand in the source
// and hold no earlier-form runs is not copied: *rgbe then points at them in
// the source (interleaved, valid until the source is next used); otherwise
// at `planes`, which holds the scanline as ReadScanlineRgbe leaves it.
int ReadScanlineRgbeInPlace(kit::Source* stream, uint8_t* planes, int32_t width, const uint8_t** rgbe,
                               bool* planar, ErrorSlot* err) noexcept;

// Whether any of n flat pixels is an earlier-form run (mantissas 1, 1, 1).
bool HasFlatRuns(const uint8_t* pixels, size_t n) noexcept;

int WriteScanline(Writer* stream, const float* row, int32_t width, ErrorSlot* err) noexcept;
int WriteFlat(Writer* stream, const float* row, int32_t count, ErrorSlot* err) noexcept;
// One scanline from planar RGBE bytes (byte k of pixel j at k * width + j):
// run-length coded for widths 8 .. 32767, flat otherwise.
int WriteScanlineRgbe(Writer* stream, const uint8_t* planes, int32_t width, ErrorSlot* err) noexcept;

// One scanline of flat RGBE pixels (4 * width bytes), stored as they are.
int WriteScanlineFlat(Writer* stream, const uint8_t* pixels, int32_t width, ErrorSlot* err) noexcept;

// Room in the sink for one flat scanline of width pixels (4 * width bytes),
// so a row can be coded straight into the output; commit it with
// CommitScanlineFlat. Null when the sink offers none (a stream, a full
// file buffer, memory run out): write through WriteScanlineFlat then.
uint8_t* ScanlineFlatRoom(Writer* stream, int32_t width) noexcept;
void CommitScanlineFlat(Writer* stream, int32_t width) noexcept;

// Makes sure the scratch space WriteScanlineRgbe needs for this width is
// there, so a run of scanlines is coded alike from the first to the last
// (without it a scanline falls back to the flat form). False when it cannot
// be had.
bool ReserveScanline(Writer* stream, int32_t width) noexcept;

// Run-length codes one plane of n bytes and writes it.
int WriteRleBytes(Writer* stream, const uint8_t* bytes, size_t n, ErrorSlot* err) noexcept;
// The same coding into `out`, which holds at least RleBound(n) bytes;
// returns the bytes produced.
size_t RleEncode(const uint8_t* bytes, size_t n, uint8_t* out) noexcept;
// The coder written as the search for runs is usually stated; gives the same
// bytes as RleEncode, slower.
size_t RleEncodeReference(const uint8_t* bytes, size_t n, uint8_t* out) noexcept;
inline size_t RleBound(size_t n) noexcept { return n + n / 128 + 2; }

}  // namespace hdr

#endif
