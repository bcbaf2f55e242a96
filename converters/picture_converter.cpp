// RawBitmapConverter: RawBitmap <-> Picture for desktop programs.
#include <string.h>

#include "picture_host.h"
#include "picture_lock.h"
#include "picture_pixels.h"
#include "rb_client.h"
#include "win32_layer.h"

using namespace rbconv;

namespace {

double gHostVersion = 0;

// True when the record describes a readable bitmap the pictures can hold.
bool UsableBitmap(const RawBitmapRecord* rec) noexcept {
  if (!rec || !rec->isValid || !rec->pixels) return false;
  if (rec->width < 1 || rec->height < 1 || rec->width > kMaxPictureSide || rec->height > kMaxPictureSide) return false;
  if (rec->pixelBytes < 1 || rec->rowBytes < rec->width * rec->pixelBytes) return false;
  return true;
}

void CopyResolution(REALobject picture, const RawBitmapRecord* rec) noexcept {
  REALSetPropValueInteger(picture, "HorizontalResolution", rec->horizontalResolution);
  REALSetPropValueInteger(picture, "VerticalResolution", rec->verticalResolution);
}

bool Premultiplies(uint32_t kind) noexcept {
  // GDI+ pictures are locked as premultiplied ARGB, like the plain kind.
  return kind == kPictureKindPremultiplied || kind == kPictureKindGdiPlus;
}

// Draws every row of the bitmap into the locked picture (and mask).
void ConvertRows(const RawBitmapRecord* rec, ToPictureRowFn fn, const BitmapLayout& layout, const PictureLock& pic,
                 const PictureLock* mask) noexcept {
  const int32_t w = static_cast<int32_t>(rec->width);
  for (int32_t y = 0; y < rec->height; ++y) {
    fn(layout, rec->pixels + y * rec->rowBytes, pic.row(y), mask ? mask->row(y) : nullptr, w);
  }
}

// Pictures the bitmap with a separate mask picture; false when the mask
// cannot be made, locked or assigned (nothing of it is then kept).
bool ConvertWithMask(const RawBitmapRecord* rec, ToPictureRowFn fn, const BitmapLayout& layout, REALobject picture,
                     const PictureLock& pic) noexcept {
  REALobject mask = NewPicture(rec->width, rec->height, 32);
  if (!mask) return false;
  PictureLock maskLock;
  if (!LockPicturePixels(mask, &maskLock)) {
    REALUnlockObject(mask);
    return false;
  }
  if (maskLock.width() < rec->width || maskLock.height() < rec->height) {
    UnlockPicturePixels(&maskLock);
    REALUnlockObject(mask);
    return false;
  }
  ConvertRows(rec, fn, layout, pic, &maskLock);
  UnlockPicturePixels(&maskLock);
  const bool assigned = SetPictureMask(picture, mask);
  REALUnlockObject(mask);
  return assigned;
}

REALobject ToPicture(REALobject image, RBBoolean favorAlphaChannelOverMask) noexcept {
  if (!image) return nullptr;
  const RawBitmapRecord* rec = GetRawBitmapData(image);
  if (!rec || IsCMYKFormat(rec->imageFormat) || !UsableBitmap(rec)) return nullptr;

  const bool alphaPicture =
      favorAlphaChannelOverMask && (rec->channels == 2 || rec->channels == 4) && rec->hasAlpha;
  REALobject picture = alphaPicture ? NewAlphaPicture(rec->width, rec->height) : NewPicture(rec->width, rec->height, 32);
  if (!picture) return nullptr;
  PictureLock pic;
  if (!LockPicturePixels(picture, &pic)) {
    REALUnlockObject(picture);
    return nullptr;
  }
  bool ok = pic.width() >= rec->width && pic.height() >= rec->height;

  const RBBlitRowFn blit = alphaPicture ? rec->blitRowToRGBA : rec->blitRowToRGB;
  BitmapLayout layout;
  if (!ok) {
    // The host made a picture smaller than asked for.
  } else if ((rec->isFloat || !rec->hasAlpha) && rec->blitRowToRGB && blit) {
    const RawBitmapRecord target = PictureRowDescriptor();
    const int32_t w = static_cast<int32_t>(rec->width);
    for (int32_t y = 0; y < rec->height; ++y) blit(&target, pic.row(y), rec, rec->pixels + y * rec->rowBytes, w);
  } else if (LayoutOf(*rec, &layout)) {
    const bool withMask = !alphaPicture && rec->hasAlpha && (rec->channels == 2 || rec->channels == 4);
    const PictureMode mode = alphaPicture ? (Premultiplies(pic.kind()) ? PictureMode::Premultiplied : PictureMode::Straight)
                             : withMask   ? PictureMode::WithMask
                                          : PictureMode::Opaque;
    ToPictureRowFn fn = ChooseToPictureRow(layout, mode);
    if (!fn) {
      ok = false;
    } else if (withMask) {
      ok = ConvertWithMask(rec, fn, layout, picture, pic);
    } else {
      ConvertRows(rec, fn, layout, pic, nullptr);
    }
  }
  // Any other layout keeps the picture's pixels as the host made them.
  UnlockPicturePixels(&pic);
  if (!ok) {
    REALUnlockObject(picture);
    return nullptr;
  }
  CopyResolution(picture, rec);
  return picture;
}

// The new bitmap's record when it is the 8-bit layout asked for.
RawBitmapRecord* NewBitmapRecord(REALobject bitmap, int32_t width, int32_t height, int32_t pixelBytes,
                                 BitmapLayout* layout) noexcept {
  if (!bitmap) return nullptr;
  RawBitmapRecord* rec = GetRawBitmapData(bitmap);
  if (!rec || !rec->isValid || !rec->pixels || rec->width != width || rec->height != height ||
      rec->pixelBytes != pixelBytes || rec->rowBytes < width * pixelBytes || !LayoutOf(*rec, layout) ||
      layout->depth != 8) {
    return nullptr;
  }
  return rec;
}

REALobject FromPicture(REALobject image) noexcept {
  if (!image) return nullptr;
  if (ReadInteger(image, "ImageCount", 0) > 1) return nullptr;
  const bool hasAlpha = ReadBoolean(image, "HasAlphaChannel", false);

  REALobject working = EnsurePictureDepth(image, hasAlpha ? 32 : 24, gHostVersion);
  if (!working) return nullptr;
  const RBInteger hres = ReadInteger(image, "HorizontalResolution", 72);
  const RBInteger vres = ReadInteger(image, "VerticalResolution", 72);
  REALobject mask = hasAlpha ? nullptr : PictureMask(working);

  REALobject bitmap = nullptr;
  PictureLock pic, maskLock;
  bool ok = LockPicturePixels(working, &pic);
  if (ok && mask) {
    ok = LockPicturePixels(mask, &maskLock) && maskLock.width() >= pic.width() && maskLock.height() >= pic.height();
  }
  if (ok) {
    const int32_t w = pic.width(), h = pic.height();
    const bool withAlpha = hasAlpha || mask;
    const int32_t pixelBytes = withAlpha ? 4 : 3;
    bitmap = CreateRawBitmap(w, h, static_cast<RBInteger>(w) * pixelBytes, withAlpha ? kRBFormat_RGBA : kRBFormat_RGB);
    BitmapLayout layout;
    RawBitmapRecord* rec = NewBitmapRecord(bitmap, w, h, pixelBytes, &layout);
    if (rec) {
      const BitmapMode mode = hasAlpha ? (Premultiplies(pic.kind()) ? BitmapMode::AlphaPremultiplied
                                                                     : BitmapMode::AlphaStraight)
                              : mask   ? BitmapMode::AlphaFromMask
                                       : BitmapMode::Colour;
      for (int32_t y = 0; y < h; ++y) {
        FromPictureRow(mode, layout, pic.row(y), mask ? maskLock.row(y) : nullptr, rec->pixels + y * rec->rowBytes, w);
      }
      rec->horizontalResolution = hres;
      rec->verticalResolution = vres;
    } else {
      ok = false;
    }
  }
  UnlockPicturePixels(&maskLock);
  UnlockPicturePixels(&pic);
  REALUnlockObject(working);
  if (mask) REALUnlockObject(mask);
  if (!ok && bitmap) {
    REALUnlockObject(bitmap);
    bitmap = nullptr;
  }
  return bitmap;
}

void NoOp(REALobject) noexcept {}

REALmethodDefinition gSharedMethods[] = {
    {reinterpret_cast<REALproc>(&ToPicture), nullptr,
     "ToPicture(image as RawBitmap, favorAlphaChannelOverMask as Boolean = false) as Picture", 0, 0, nullptr},
    {reinterpret_cast<REALproc>(&FromPicture), nullptr, "FromPicture(image as Picture) as RawBitmap", 0, 0, nullptr},
};

REALclassDefinition gConverterClass = {
    kCurrentREALControlVersion,
    "RawBitmapConverter",
    nullptr,
    1,
    0,
    &NoOp,
    &NoOp,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    0,
    0,
    nullptr,
    0,
    gSharedMethods,
    sizeof gSharedMethods / sizeof gSharedMethods[0],
    nullptr,
    0,
    nullptr,
    0,
};

}  // namespace

void PluginEntry() noexcept {
  ResetPictureCaches();
  rbwin::Reset();
  // GDI+ is only there in a built application, not in the design environment.
  SetGdiPlusEntries(nullptr, nullptr);
  if (REALinRuntime()) LoadGdiPlus();
  gHostVersion = REALGetRBVersion();
  InitializeRawBitmapSupport();
  REALRegisterClass(&gConverterClass);
}
