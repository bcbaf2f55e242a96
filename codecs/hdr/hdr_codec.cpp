// Decoding RGBE pictures into bitmaps and encoding bitmaps as RGBE.
#include "hdr_codec.h"

#include <stdlib.h>
#include <string.h>

#include "cpu.h"
#include "hdr_export_simd.h"
#include "hdr_import_simd.h"
#include "hdr_transfer.h"
#include "rb_alloc.h"
#include "rb_client.h"

namespace hdr {

namespace {

const char kNoMemoryText[] = "unable to allocate buffer space";

int setError(ErrorState err, RBInteger code, const char* message) noexcept {
  kit::SetError(err, static_cast<int>(code), message);
  return -1;
}

// Error slot over the object's message, for the format layer.
ErrorSlot slotFor(ErrorState err) noexcept {
  ErrorSlot slot;
  slot.state = err;
  slot.text[0] = 0;
  return slot;
}

REALobject failDecode(ErrorState err, RBInteger code, ErrorKind kind, const char* detail) noexcept {
  ErrorSlot slot = slotFor(err);
  ReportError(kind, detail, &slot);
  kit::SetErrorCode(err, static_cast<int>(code));
  return nullptr;
}

RBInteger pixelBytesFor(RBInteger importFormat) noexcept {
  switch (importFormat) {
    case kImportRGB: return 3;
    case kImportRRGGBB: return 6;
    case kImportRGBf: return 12;
    default: return 0;
  }
}

// ---- import kernels ---------------------------------------------------------------
// Source pixel j: bytes at j, n + j, 2n + j, 3n + j (planar) or 4j .. 4j + 3.

struct Source {
  const uint8_t* r;
  const uint8_t* g;
  const uint8_t* b;
  const uint8_t* e;
  size_t stride;
};

inline Source sourceOf(const uint8_t* rgbe, bool planar, size_t count) noexcept {
  if (planar) return Source{rgbe, rgbe + count, rgbe + 2 * count, rgbe + 3 * count, 1};
  return Source{rgbe, rgbe + 1, rgbe + 2, rgbe + 3, 4};
}

void importRow8(Source s, size_t count, uint8_t* dst, ptrdiff_t step) noexcept {
  const uint8_t* t = DisplayTable8();
  for (size_t j = 0, i = 0; j < count; ++j, i += s.stride, dst += step) {
    uint32_t e = static_cast<uint32_t>(s.e[i]) << 8;
    dst[0] = t[e | s.r[i]];
    dst[1] = t[e | s.g[i]];
    dst[2] = t[e | s.b[i]];
  }
}

void importRow16(Source s, size_t count, uint8_t* dst, ptrdiff_t step) noexcept {
  const uint16_t* t = DisplayTable16();
  for (size_t j = 0, i = 0; j < count; ++j, i += s.stride, dst += step) {
    uint32_t e = static_cast<uint32_t>(s.e[i]) << 8;
    uint16_t px[3] = {t[e | s.r[i]], t[e | s.g[i]], t[e | s.b[i]]};
    memcpy(dst, px, sizeof(px));
  }
}

void importRowFloat(Source s, size_t count, uint8_t* dst, ptrdiff_t step, bool stream) noexcept {
  const float* t = DisplayTableFloat();
  size_t j = 0, i = 0;
#if RBK_X86
  // Pixels side by side (the usual orientation).
  if (step == 12 && rbk::AtLeast(rbk::Isa::kAVX2)) {
    j = ImportFloatRowAvx2(s.r, s.stride == 1, count, t, dst, stream);
    i = j * s.stride;
    dst += 12 * j;
  }
#else
  (void)stream;
#endif
  for (; j < count; ++j, i += s.stride, dst += step) {
    uint32_t e = static_cast<uint32_t>(s.e[i]) << 8;
    float px[3] = {t[e | s.r[i]], t[e | s.g[i]], t[e | s.b[i]]};
    memcpy(dst, px, sizeof(px));
  }
}

// ---- export kernels ---------------------------------------------------------------

// Stores a word's bytes lowest first, whatever the byte order.
inline void store8(uint8_t* p, uint64_t v) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  memcpy(p, &v, 8);
}

// Where a row's RGBE bytes go: planes (byte k of pixel j at k * count + j)
// or pixels stored flat (4 * j + k).
struct PlanarOut {
  uint8_t* p;
  size_t n;
  uint8_t* Bytes() const noexcept { return p; }
  size_t PlaneStride() const noexcept { return n; }
  static constexpr bool kPlanar = true;
  // Eight pixels from j: the bytes of each plane in a word, first pixel lowest.
  void put8(size_t j, uint64_t r, uint64_t g, uint64_t b, uint64_t e) const noexcept {
    store8(p + j, r);
    store8(p + n + j, g);
    store8(p + 2 * n + j, b);
    store8(p + 3 * n + j, e);
  }
  void put(size_t j, uint32_t r, uint32_t g, uint32_t b, uint32_t e) const noexcept {
    p[j] = static_cast<uint8_t>(r);
    p[n + j] = static_cast<uint8_t>(g);
    p[2 * n + j] = static_cast<uint8_t>(b);
    p[3 * n + j] = static_cast<uint8_t>(e);
  }
};

struct FlatOut {
  uint8_t* p;
  uint8_t* Bytes() const noexcept { return p; }
  size_t PlaneStride() const noexcept { return 0; }
  static constexpr bool kPlanar = false;
  void put8(size_t, uint64_t, uint64_t, uint64_t, uint64_t) const noexcept {}  // not used
  void put(size_t j, uint32_t r, uint32_t g, uint32_t b, uint32_t e) const noexcept {
    const uint8_t px[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                           static_cast<uint8_t>(e)};
    memcpy(p + 4 * j, px, 4);
  }
};

// FloatToRgbe for finite values in 0 .. the RGBE maximum: the mantissa
// scale m * 256 / v is exactly 2^(8 - e), built from v's exponent bits.
template <typename Out>
inline void putRgbe(float r, float g, float b, const Out& out, size_t j) noexcept {
  float v = r > g ? r : g;
  if (b > v) v = b;
  if (static_cast<double>(v) < 1e-32) {
    out.put(j, 0, 0, 0, 0);
    return;
  }
  uint32_t bits;
  memcpy(&bits, &v, sizeof(bits));
  uint32_t ef = bits >> 23;
  uint32_t sbits = (261u - ef) << 23;
  float s;
  memcpy(&s, &sbits, sizeof(s));
  out.put(j, static_cast<uint32_t>(static_cast<int>(r * s)), static_cast<uint32_t>(static_cast<int>(g * s)),
          static_cast<uint32_t>(static_cast<int>(b * s)), ef + 2);
}

// The same from the top bits of the three linear values (see LinearTopOf),
// when the largest is 0 or above LinearTopBlack(): the values are scaled by
// an exact power of two and truncated, which keeps only the top bits.
inline uint32_t mantissaAt(uint32_t top, uint32_t e) noexcept {
  uint32_t d = e - (top >> 7);
  d = d < 8 ? d : 8;  // 8 and more: nothing is left
  return (0x80u | (top & 0x7Fu)) >> d;
}

template <typename Out>
inline void putRgbeFromTops(uint32_t r, uint32_t g, uint32_t b, const Out& out, size_t j) noexcept {
  uint32_t m = r > g ? r : g;
  if (b > m) m = b;
  const uint32_t e = m >> 7;
  const uint32_t keep = m != 0 ? 0xFFu : 0u;  // black: four zero bytes
  out.put(j, mantissaAt(r, e) & keep, mantissaAt(g, e) & keep, mantissaAt(b, e) & keep, (e + 2) & keep);
}

inline uint16_t load16(const uint8_t* p) noexcept {
  uint16_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// NaN and negatives carry no light (DisplayToLinear already limits the rest).
inline float lightOf(float v) noexcept { return v > 0.0f ? v : 0.0f; }

inline float memoLinear(LinearMemo* memo, float v) noexcept {
  uint32_t bits;
  memcpy(&bits, &v, sizeof(bits));
  // Two slots per value, so a few values sharing a slot do not take turns.
  uint32_t slot = ((bits * 0x9E3779B1u) >> 19) & ~1u;
  if (memo->key[slot] == bits) return memo->value[slot];
  if (memo->key[slot + 1] == bits) return memo->value[slot + 1];
  memo->key[slot + 1] = memo->key[slot];
  memo->value[slot + 1] = memo->value[slot];
  memo->key[slot] = bits;
  memo->value[slot] = DisplayToLinear(v);
  return memo->value[slot];
}

}  // namespace

RBInteger BitmapFormatFor(RBInteger importFormat) noexcept {
  switch (importFormat) {
    case kImportRGB: return kRBFormat_RGB;
    case kImportRRGGBB: return kRBFormat_RRGGBB;
    case kImportRGBf: return kRBFormat_RGBf;
    default: return -1;
  }
}

bool PictureSize(int32_t width, int32_t height, int32_t orientation, RBInteger pixelBytes,
                    RBInteger* pictureWidth, RBInteger* pictureHeight) noexcept {
  if (width <= 0 || height <= 0 || pixelBytes <= 0) return false;
  // One plane buffer (4 bytes per pixel) and a float row (12) per scanline.
  if (static_cast<uint64_t>(width) > SIZE_MAX / 12) return false;
  bool columns = orientation >= kPosXNegY;
  RBInteger w = columns ? height : width;
  RBInteger h = columns ? width : height;
  if (w > INTPTR_MAX / pixelBytes) return false;
  RBInteger rowBytes = w * pixelBytes;
  if (rowBytes > INTPTR_MAX / h) return false;
  *pictureWidth = w;
  *pictureHeight = h;
  return true;
}

void ImportRow(RBInteger importFormat, const uint8_t* rgbe, bool planar, size_t count, uint8_t* dst,
                  ptrdiff_t step, bool stream) noexcept {
  Source s = sourceOf(rgbe, planar, count);
  switch (importFormat) {
    case kImportRGB: importRow8(s, count, dst, step); break;
    case kImportRRGGBB: importRow16(s, count, dst, step); break;
    case kImportRGBf: importRowFloat(s, count, dst, step, stream); break;
    default: break;
  }
}

REALobject DecodeImage(ErrorState err, int32_t width, int32_t height, int32_t orientation,
                          RBInteger importFormat, kit::Source* stream) noexcept {
  RBInteger format = BitmapFormatFor(importFormat);
  if (format < 0) {
    setError(err, kInvalidParameter, "Unknown import format");
    return nullptr;
  }
  RBInteger pixelBytes = pixelBytesFor(importFormat);
  RBInteger pictureWidth = 0, pictureHeight = 0;
  if (!PictureSize(width, height, orientation, pixelBytes, &pictureWidth, &pictureHeight)) {
    return failDecode(err, kUnsupportedFormat, kFormatError, "invalid image size");
  }
  // Data too short for the scanlines the header claims ends in a read error
  // anyway; telling it now spares allocating a picture it cannot fill.
  int64_t remaining = stream->Remaining();
  uint64_t least = MinScanlineBytes(width);
  if (remaining >= 0 && static_cast<uint64_t>(remaining) / least < static_cast<uint64_t>(height)) {
    return failDecode(err, kUnsupportedFormat, kReadError, nullptr);
  }

  // The bitmap first: scanlines in the earlier run form take a few bytes
  // however wide they are, so the data no longer bounds the width, and the
  // bitmap core refuses what it cannot hold before the plane buffer is
  // sized from it.
  REALobject bitmap = CreateRawBitmap(pictureWidth, pictureHeight, 0, format);
  RawBitmapRecord* bm = bitmap ? GetRawBitmapData(bitmap) : nullptr;
  if (!bm || !bm->isValid || !bm->pixels || bm->width != pictureWidth || bm->height != pictureHeight ||
      bm->pixelBytes != pixelBytes || bm->rowBytes < pictureWidth * pixelBytes) {
    if (bitmap) REALUnlockObject(bitmap);
    return failDecode(err, kOutOfMemory, kOtherError, kNoMemoryText);
  }
  size_t w = static_cast<size_t>(width);
  uint8_t* planes = static_cast<uint8_t*>(RBMalloc(4 * w));
  if (!planes) {
    REALUnlockObject(bitmap);
    return failDecode(err, kOutOfMemory, kOtherError, kNoMemoryText);
  }

  ErrorSlot slot = slotFor(err);
  const bool streamRows = StreamImport(static_cast<uint64_t>(bm->rowBytes) * static_cast<uint64_t>(pictureHeight));
  const ptrdiff_t pb = static_cast<ptrdiff_t>(pixelBytes);
  const ptrdiff_t rb = static_cast<ptrdiff_t>(bm->rowBytes);
  const RBInteger lastX = pictureWidth - 1, lastY = pictureHeight - 1;
  for (int32_t s = 0; s < height; ++s) {
    bool planar = false;
    const uint8_t* rgbe = planes;
    if (ReadScanlineRgbeInPlace(stream, planes, width, &rgbe, &planar, &slot) != 0) {
      RBFree(planes);
      REALUnlockObject(bitmap);
      kit::SetErrorCode(err, kUnsupportedFormat);
      return nullptr;
    }
    // Where scanline s lands. Rows: -Y runs top to bottom, +X left to
    // right. The forms that start with X store columns (+X left to right);
    // down a column the files written in these forms run +Y top to bottom,
    // and readers of them agree, so that is how they are placed.
    RBInteger x = 0, y = 0;
    ptrdiff_t step = pb;
    switch (orientation) {
      default:
      case kNegYPosX: y = s; break;
      case kNegYNegX: y = s; x = lastX; step = -pb; break;
      case kPosYNegX: y = lastY - s; x = lastX; step = -pb; break;
      case kPosYPosX: y = lastY - s; break;
      case kPosXNegY: x = s; y = lastY; step = -rb; break;
      case kPosXPosY: x = s; step = rb; break;
      case kNegXPosY: x = lastX - s; step = rb; break;
      case kNegXNegY: x = lastX - s; y = lastY; step = -rb; break;
    }
    uint8_t* dst = bm->pixels + y * rb + x * pb;
    ImportRow(importFormat, rgbe, planar, w, dst, step, streamRows);
  }
  RBFree(planes);

  uint8_t* data = static_cast<uint8_t*>(RBMalloc(kBuiltInSrgbProfileLength));
  char* name = static_cast<char*>(RBMalloc(sizeof(kBuiltInSrgbProfileName)));
  if (!data || !name) {
    RBFree(data);
    RBFree(name);
    REALUnlockObject(bitmap);
    return failDecode(err, kOutOfMemory, kOtherError, kNoMemoryText);
  }
  memcpy(data, BuiltInSrgbProfile(), kBuiltInSrgbProfileLength);
  memcpy(name, kBuiltInSrgbProfileName, sizeof(kBuiltInSrgbProfileName));
  // The bitmap owns these from now on and frees them with the C heap.
  RBFree(bm->iccProfileData);
  RBFree(bm->iccProfileName);
  bm->iccProfileData = data;
  bm->iccProfileLength = kBuiltInSrgbProfileLength;
  bm->iccProfileName = name;
  return bitmap;
}

EncodePath ChooseEncodePath(const RawBitmapRecord* bm) noexcept {
  if ((bm->colorSpace == kRBColorSpaceGray || bm->colorSpace == kRBColorSpaceRGB) && !bm->isFloat) {
    bool eight = bm->depth == 8;
    if (bm->colorSpace == kRBColorSpaceGray) return eight ? kEncodeGray8 : kEncodeGray16;
    return eight ? kEncodeRgb8 : kEncodeRgb16;
  }
  if (bm->imageFormat == kRBFormat_RGBf) return kEncodeFloat;
  return kEncodeNone;
}

bool BitmapUsable(const RawBitmapRecord* bm, EncodePath path) noexcept {
  if (!bm || !bm->isValid || !bm->pixels || path == kEncodeNone) return false;
  if (bm->width < 1 || bm->height < 1 || bm->width > INT32_MAX || bm->height > INT32_MAX) return false;
  RBInteger pb = bm->pixelBytes;
  if (pb < 1 || bm->width > INTPTR_MAX / pb || bm->rowBytes < bm->width * pb) return false;
  switch (path) {
    case kEncodeFloat:
      return bm->width <= INTPTR_MAX / 12 && bm->rowBytes >= bm->width * 12 && pb >= 12;
    case kEncodeGray8: return bm->componentOffsets[0] + 1 <= pb;
    case kEncodeGray16: return bm->componentOffsets[0] + 2 <= pb;
    case kEncodeRgb8:
    case kEncodeRgb16: {
      RBInteger size = path == kEncodeRgb8 ? 1 : 2;
      for (int k = 0; k < 3; ++k) {
        if (bm->componentOffsets[k] + size > pb) return false;
      }
      return true;
    }
    default: return false;
  }
}

void LinearMemoInit(LinearMemo* memo) noexcept {
  // Every slot starts as a true entry: the bits of one NaN and its value.
  const uint32_t bits = 0xFFFFFFFFu;
  float v;
  memcpy(&v, &bits, sizeof(v));
  const float value = DisplayToLinear(v);
  for (uint32_t i = 0; i < LinearMemo::kSize; ++i) {
    memo->key[i] = bits;
    memo->value[i] = value;
  }
}

namespace {

#if RBK_X86
// LinearTopTable() in the form the vector export adds to: (top + 1) << 16
// less the step, so that adding a sample's low bits and cutting the low
// half gives its top bits << 16; 0xFFFF0000 for keys it does not settle.
// Keyed on a sample's bits >> kLinearTopShift taken as a signed word, for
// every sample: samples from 1 to below infinity meet the entry of 1; NaN
// and negatives (keys below 0) entries of 0, which no low bits lift to a
// top bit; infinity shares its key with NaNs, so that key is left to the
// formula. Only the entries from 0 to that one are written (about half a
// megabyte); the half for negatives is never written to.
constexpr uint32_t kSumsKeys = 0x20000;  // the keys of either sign: 2^31 >> kLinearTopShift
constexpr uint32_t kSumsInfinity = 0x7F800000u >> kLinearTopShift;
uint32_t gLinearTopSums[2 * kSumsKeys];

const uint32_t* linearTopSums() noexcept {
  // Built once, on first use from any thread.
  static const bool built = [] {
    const uint32_t* t = LinearTopTable();
    uint32_t* sums = gLinearTopSums + kSumsKeys;
    for (uint32_t k = 0; k <= kLinearTopKeys; ++k) {
      const uint32_t top = t[k] >> 16, step = t[k] & 0xFFFF;
      sums[k] = top == kLinearTopNone ? 0xFFFF0000u : ((top + 1) << 16) - step;
    }
    for (uint32_t k = kLinearTopKeys + 1; k < kSumsInfinity; ++k) sums[k] = sums[kLinearTopKeys];
    sums[kSumsInfinity] = 0xFFFF0000u;
    return true;
  }();
  (void)built;
  return gLinearTopSums + kSumsKeys;
}
#endif

// Keys the float table does not settle, and values close to black.
template <typename Out>
__attribute__((noinline)) void floatPixelByFormula(const uint8_t* row, const Out out, size_t j,
                                                   LinearMemo* memo) noexcept {
  float px[3];
  memcpy(px, row, sizeof(px));
  if (memo) {
    putRgbe(lightOf(memoLinear(memo, px[0])), lightOf(memoLinear(memo, px[1])), lightOf(memoLinear(memo, px[2])), out,
            j);
  } else {
    putRgbe(lightOf(DisplayToLinear(px[0])), lightOf(DisplayToLinear(px[1])), lightOf(DisplayToLinear(px[2])), out, j);
  }
}

template <typename Out>
void exportRow(const RawBitmapRecord* bm, EncodePath path, const uint8_t* row, size_t count, const Out out,
               LinearMemo* memo) noexcept {
  const size_t pb = static_cast<size_t>(bm->pixelBytes);
  const uint8_t c0 = bm->componentOffsets[0], c1 = bm->componentOffsets[1], c2 = bm->componentOffsets[2];
  switch (path) {
    case kEncodeGray8: {
      const uint8_t* te = RgbeExponentTable8();
      const uint8_t* const* tm = RgbeMantissaRows8();
      for (size_t j = 0; j < count; ++j, row += pb) {
        uint32_t v = row[c0];
        uint32_t m = tm[v][v];
        out.put(j, m, m, m, te[v]);
      }
      break;
    }
    case kEncodeRgb8: {
      const uint8_t* te = RgbeExponentTable8();
      const uint8_t* const* tm = RgbeMantissaRows8();
      size_t j = 0;
#if RBK_X86
      if (rbk::AtLeast(rbk::Isa::kAVX2)) {
        const uint8_t offsets[3] = {c0, c1, c2};
        j = ExportRgb8RowAvx2(row, count, pb, offsets, LinearTable8(), LinearPairTable8(), out.Bytes(),
                              out.PlaneStride());
        row += pb * j;
      }
#endif
      // Planes: eight pixels a step, each plane's eight bytes stored as one word.
      for (; Out::kPlanar && j + 8 <= count; j += 8) {
        uint64_t wr = 0, wg = 0, wb = 0, we = 0;
        for (unsigned k = 0; k < 8; ++k, row += pb) {
          uint32_t r = row[c0], g = row[c1], b = row[c2];
          uint32_t m = r > g ? r : g;
          if (b > m) m = b;
          const uint8_t* t = tm[m];
          wr |= static_cast<uint64_t>(t[r]) << (8 * k);
          wg |= static_cast<uint64_t>(t[g]) << (8 * k);
          wb |= static_cast<uint64_t>(t[b]) << (8 * k);
          we |= static_cast<uint64_t>(te[m]) << (8 * k);
        }
        out.put8(j, wr, wg, wb, we);
      }
      for (; j < count; ++j, row += pb) {
        uint32_t r = row[c0], g = row[c1], b = row[c2];
        uint32_t m = r > g ? r : g;
        if (b > m) m = b;
        const uint8_t* t = tm[m];
        out.put(j, t[r], t[g], t[b], te[m]);
      }
      break;
    }
    case kEncodeGray16: {
      const float* t = LinearTable16();
      for (size_t j = 0; j < count; ++j, row += pb) {
        float v = t[load16(row + c0)];
        putRgbe(v, v, v, out, j);
      }
      break;
    }
    case kEncodeRgb16: {
      const float* t = LinearTable16();
      for (size_t j = 0; j < count; ++j, row += pb) {
        putRgbe(t[load16(row + c0)], t[load16(row + c1)], t[load16(row + c2)], out, j);
      }
      break;
    }
    case kEncodeFloat: {
      const uint32_t* t = LinearTopTable();
      const uint32_t black = LinearTopBlack();
      size_t j = 0;
#if RBK_X86
      if (rbk::AtLeast(rbk::Isa::kAVX2)) {
        const uint32_t* sums = linearTopSums();
        uint8_t* const at = out.Bytes();
        const size_t planeStride = out.PlaneStride();
        const auto groups = rbk::AtLeast(rbk::Isa::kAVX512) ? ExportFloatRowAvx512 : ExportFloatRowAvx2;
        while (count - j >= 8) {
          j += groups(row + 12 * j, count - j, sums, black, at + (planeStride ? j : 4 * j), planeStride);
          if (count - j < 8) break;
          // A group the table does not settle.
          for (size_t k = 0; k < 8; ++k, ++j) floatPixelByFormula(row + 12 * j, out, j, memo);
        }
        row += 12 * j;
      }
#endif
      for (; j < count; ++j, row += 12) {
        uint32_t b0, b1, b2;
        memcpy(&b0, row, 4);
        memcpy(&b1, row + 4, 4);
        memcpy(&b2, row + 8, 4);
        const uint32_t r = LinearTopOf(t, b0), g = LinearTopOf(t, b1), b = LinearTopOf(t, b2);
        uint32_t m = r > g ? r : g;
        if (b > m) m = b;
        if (__builtin_expect(m != kLinearTopNone && (m == 0 || m > black), 1)) {
          putRgbeFromTops(r, g, b, out, j);
        } else {
          floatPixelByFormula(row, out, j, memo);
        }
      }
      break;
    }
    default:
      for (size_t j = 0; j < count; ++j) out.put(j, 0, 0, 0, 0);
      break;
  }
}

}  // namespace

void ExportRow(const RawBitmapRecord* bm, EncodePath path, const uint8_t* row, size_t count, uint8_t* planes,
                  LinearMemo* memo) noexcept {
  exportRow(bm, path, row, count, PlanarOut{planes, count}, memo);
}

void ExportRowFlat(const RawBitmapRecord* bm, EncodePath path, const uint8_t* row, size_t count,
                      uint8_t* pixels) noexcept {
  exportRow(bm, path, row, count, FlatOut{pixels}, nullptr);
}

int EncodeImage(ErrorState err, const RawBitmapRecord* bm, EncodePath path, Writer* stream) noexcept {
  size_t w = static_cast<size_t>(bm->width);
  uint8_t* planes = static_cast<uint8_t*>(RBMalloc(4 * w));
  if (!planes) return setError(err, kCouldNotWrite, "Write error");
  ErrorSlot slot{};
  const int32_t width = static_cast<int32_t>(bm->width);
  // Widths the run-length form cannot carry are stored flat: the pixels go
  // out as the kernel lays them, without planes in between.
  const bool flat = !RleWidth(width);
  int rc = 0;
  for (RBInteger y = 0; y < bm->height; ++y) {
    const uint8_t* row = bm->pixels + y * bm->rowBytes;
    int written;
    if (flat) {
      // Straight into the output where the sink has room for the row.
      if (uint8_t* room = ScanlineFlatRoom(stream, width)) {
        ExportRowFlat(bm, path, row, w, room);
        CommitScanlineFlat(stream, width);
        continue;
      }
      ExportRowFlat(bm, path, row, w, planes);
      written = WriteScanlineFlat(stream, planes, width, &slot);
    } else {
      ExportRow(bm, path, row, w, planes);
      written = WriteScanlineRgbe(stream, planes, width, &slot);
    }
    if (written != 0) {
      rc = setError(err, kCouldNotWrite, "Write error");
      break;
    }
  }
  RBFree(planes);
  return rc;
}

}  // namespace hdr
