// "Convert", "Clone" and "Unpremultiply" of RawBitmap, and the unpremultiply
// entries of the format handlers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert_kernels.h"
#include "ops.h"
#include "rawbitmap_internal.h"

namespace {

bool HasPixels(const RawBitmapRecord* bm) noexcept {
  return bm && bm->isValid && bm->pixels && bm->width > 0 && bm->height > 0 && bm->pixelBytes > 0;
}

// Relies on the CMYK formats occupying one unbroken run of values between these two constants.
bool IsCMYKFormat(RBInteger format) noexcept { return format >= kFormat_CMYK && format <= kFormat_CCMMYYKKAA; }

// Colour channels of a pixel (componentOffsets before the alpha entry), when
// all of them and the alpha lie inside the pixel.
bool AlphaLayout(const RawBitmapRecord* bm, int channelBytes, int* colours) noexcept {
  // The channels field includes alpha, so 2 to 5 channels means 1 to 4 colours.
  if (bm->channels < 2 || bm->channels > 5 || bm->alphaOffset == kNoChannel) return false;
  if (bm->alphaOffset + channelBytes > bm->pixelBytes) return false;
  for (RBInteger i = 0; i + 1 < bm->channels; ++i)
    if (bm->componentOffsets[i] + channelBytes > bm->pixelBytes) return false;
  *colours = static_cast<int>(bm->channels - 1);
  return true;
}

}  // namespace

void RBUnpremultiply8(RawBitmapRecord* bm) noexcept {
  // A cleared premultiplied flag ends the call here, which keeps a second call from dividing the
  // colours again.
  if (!bm || !bm->hasAlpha || !bm->premultiplied) return;
  if (!HasPixels(bm)) return;
  int colours = 0;
  if (!AlphaLayout(bm, 1, &colours)) return;
  const uint8_t* offs = bm->componentOffsets;
  const uint8_t ao = bm->alphaOffset;
  for (RBInteger y = 0; y < bm->height; ++y) {
    uint8_t* p = bm->pixels + y * bm->rowBytes;
    for (RBInteger x = 0; x < bm->width; ++x, p += bm->pixelBytes) {
      // Adding 1 rules out a zero divisor and keeps full alpha exact, as x 256 / 256 changes
      // nothing. Colour 64 at alpha 127 gives 16384 / 128 = 128. The result fits a byte as long as
      // the colour does not exceed its alpha.
      const uint32_t a1 = p[ao] + 1u;
      for (int c = 0; c < colours; ++c) p[offs[c]] = static_cast<uint8_t>((p[offs[c]] * 256u) / a1);
    }
  }
  // Cleared only after all rows are done; the early returns above leave the flag as it was.
  bm->premultiplied = 0;
}

void RBUnpremultiply16(RawBitmapRecord* bm) noexcept {
  if (!bm || !bm->hasAlpha || !bm->premultiplied) return;
  if (!HasPixels(bm)) return;
  int colours = 0;
  if (!AlphaLayout(bm, 2, &colours)) return;
  const uint8_t* offs = bm->componentOffsets;
  const uint8_t ao = bm->alphaOffset;
  auto load = [](const uint8_t* q) {
    uint16_t v;
    // Copied bytewise because a channel's address need not be even.
    std::memcpy(&v, q, 2);
    return v;
  };
  for (RBInteger y = 0; y < bm->height; ++y) {
    uint8_t* p = bm->pixels + y * bm->rowBytes;
    for (RBInteger x = 0; x < bm->width; ++x, p += bm->pixelBytes) {
      // The 8-bit scheme with 65536 in place of 256: full alpha again leaves the colour unchanged.
      const uint64_t a1 = load(p + ao) + 1u;
      for (int c = 0; c < colours; ++c) {
        uint16_t v = static_cast<uint16_t>((static_cast<uint64_t>(load(p + offs[c])) * 65536u) / a1);
        std::memcpy(p + offs[c], &v, 2);
      }
    }
  }
  bm->premultiplied = 0;
}

void RawBitmap_Unpremultiply(REALobject self) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  // The work depends on the format, so it goes through the format's handler; a format without an
  // entry is left alone.
  if (!HasPixels(bm) || !bm->formatHandler || !bm->formatHandler->unpremultiply) return;
  bm->formatHandler->unpremultiply(bm);
}

REALobject RawBitmap_Convert(REALobject self, RBInteger imageFormat) noexcept {
  RawBitmapRecord* src = RawBitmapData(self);
  if (!src) return nullptr;
  if (imageFormat == src->imageFormat) {
    // The same format yields the same object, not a copy. The lock gives the caller a reference of
    // its own to release.
    REALLockObject(self);
    return self;
  }
  // CMYK and the other colour spaces never convert into each other.
  if ((src->colorSpace == kSpaceCMYK) != IsCMYKFormat(imageFormat)) return nullptr;

  const bool valid = HasPixels(src);
  RawBitmapRecord* dst = nullptr;
  // A source without usable pixels still yields an object: a 0 x 0 bitmap in the requested format.
  REALobject out = RBNewRawBitmap(valid ? src->width : 0, valid ? src->height : 0, imageFormat, &dst);
  if (!out || !dst) return out;
  dst->horizontalResolution = src->horizontalResolution;
  dst->verticalResolution = src->verticalResolution;
  // A failed conversion releases the new bitmap and returns null, so the caller never receives a
  // half-made one.
  if (valid && HasPixels(dst) && !rbconv::ConvertPixels(*src, *dst)) {
    // No kernel for this pair: nothing is filled through a missing one.
    REALUnlockObject(out);
    return nullptr;
  }
  return out;
}

REALobject RawBitmap_Clone(REALobject self, RBBoolean addAlphaChannel) noexcept {
  RawBitmapRecord* src = RawBitmapData(self);
  if (!src) return nullptr;
  RBInteger format = src->imageFormat;
  if (addAlphaChannel && !src->hasAlpha) format = rbconv::AlphaVariant(format);
  // Compares the formats rather than the flag: if AlphaVariant hands back the same format, the
  // pixels are copied as they are.
  const bool addAlpha = format != src->imageFormat;

  const bool valid = HasPixels(src);
  RawBitmapRecord* dst = nullptr;
  REALobject out = RBNewRawBitmap(valid ? src->width : 0, valid ? src->height : 0, format, &dst);
  if (!out || !dst) return out;
  if (valid && HasPixels(dst)) {
    if (addAlpha)
      rbconv::CopyAddingAlpha(*src, *dst);
    else
      rbconv::CopyPixels(*src, *dst);
  }
  if (src->iccProfileData && src->iccProfileLength > 0) {
    RBSetICCProfile(dst, src->iccProfileName, src->iccProfileData, src->iccProfileLength);
    // Failure is detected by looking at the fields afterwards; a missing name counts only when the
    // source has one.
    if (!dst->iccProfileData || (src->iccProfileName && !dst->iccProfileName)) {
      REALUnlockObject(out);   // no memory for the profile: no clone without it
      return nullptr;
    }
  }
  dst->horizontalResolution = src->horizontalResolution;
  dst->verticalResolution = src->verticalResolution;
  dst->premultiplied = 0;
  return out;
}
