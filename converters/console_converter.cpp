// RawBitmapConverterConsole: RawBitmap <-> Picture for console programs,
// whose pictures are image objects with a table of row addresses and 7-bit
// transparency (kind 10).
#include <string.h>

#include "picture_host.h"
#include "picture_pixels.h"
#include "rb_client.h"

using namespace rbconv;

namespace {

constexpr uint32_t kConsolePictureKind = 10;
// Byte offset of the row table's address inside the host's image object.
constexpr size_t kRowTableOffset = 7256;

// A console picture's description, held locked while its rows are used.
struct ConsoleLock {
  REALobject picture = nullptr;
  REALpictureDescription description{};
  uint8_t* const* rows = nullptr;

  int32_t width() const noexcept { return description.width; }
  int32_t height() const noexcept { return description.height; }
};

// Locks the picture's description and finds its row table; false (nothing
// locked) for other kinds, sizes out of range or a missing table or row.
bool LockConsolePicture(REALobject picture, ConsoleLock* lock) noexcept {
  *lock = ConsoleLock{};
  if (!picture || !REALLockPictureDescription(picture, &lock->description)) return false;
  lock->picture = picture;
  const REALpictureDescription& d = lock->description;
  bool ok = d.pictureKind == kConsolePictureKind && d.pictureData && d.width >= 1 && d.height >= 1 &&
            d.width <= kMaxPictureSide && d.height <= kMaxPictureSide;
  if (ok) {
    memcpy(&lock->rows, static_cast<const uint8_t*>(d.pictureData) + kRowTableOffset, sizeof lock->rows);
    ok = lock->rows != nullptr;
    for (int32_t y = 0; ok && y < d.height; ++y) ok = lock->rows[y] != nullptr;
  }
  if (!ok) {
    REALUnlockPictureDescription(picture);
    *lock = ConsoleLock{};
  }
  return ok;
}

void UnlockConsolePicture(ConsoleLock* lock) noexcept {
  if (lock->picture) REALUnlockPictureDescription(lock->picture);
  *lock = ConsoleLock{};
}

bool UsableBitmap(const RawBitmapRecord* rec) noexcept {
  if (!rec || !rec->isValid || !rec->pixels) return false;
  if (rec->width < 1 || rec->height < 1 || rec->width > kMaxPictureSide || rec->height > kMaxPictureSide) return false;
  if (rec->pixelBytes < 1 || rec->rowBytes < rec->width * rec->pixelBytes) return false;
  return true;
}

// Pictures the bitmap with a separate mask picture; false when the mask
// cannot be made, reached or assigned.
bool ConvertWithMask(const RawBitmapRecord* rec, ToPictureRowFn fn, const BitmapLayout& layout, REALobject picture,
                     const ConsoleLock& pic) noexcept {
  REALobject mask = NewPicture(rec->width, rec->height, 32);
  if (!mask) return false;
  ConsoleLock maskLock;
  if (!LockConsolePicture(mask, &maskLock)) {
    REALUnlockObject(mask);
    return false;
  }
  bool ok = maskLock.width() >= rec->width && maskLock.height() >= rec->height;
  if (ok) {
    const int32_t w = static_cast<int32_t>(rec->width);
    for (int32_t y = 0; y < rec->height; ++y) fn(layout, rec->pixels + y * rec->rowBytes, pic.rows[y], maskLock.rows[y], w);
  }
  UnlockConsolePicture(&maskLock);
  ok = ok && SetPictureMask(picture, mask);
  REALUnlockObject(mask);
  return ok;
}

REALobject ToPicture(REALobject image) noexcept {
  if (!image) return nullptr;
  const RawBitmapRecord* rec = GetRawBitmapData(image);
  if (!rec || IsCMYKFormat(rec->imageFormat) || !UsableBitmap(rec)) return nullptr;

  const bool alphaPicture = (rec->channels == 2 || rec->channels == 4) && rec->hasAlpha;
  REALobject picture = alphaPicture ? NewAlphaPicture(rec->width, rec->height) : NewPicture(rec->width, rec->height, 32);
  if (!picture) return nullptr;
  ConsoleLock pic;
  if (!LockConsolePicture(picture, &pic)) {
    REALUnlockObject(picture);
    return nullptr;
  }
  bool ok = pic.width() >= rec->width && pic.height() >= rec->height;
  const int32_t w = static_cast<int32_t>(rec->width);
  const RBBlitRowFn blit = alphaPicture ? rec->blitRowToRGBA : rec->blitRowToRGB;
  BitmapLayout layout;
  if (!ok) {
    // The host made a picture smaller than asked for.
  } else if ((rec->isFloat || !rec->hasAlpha) && rec->blitRowToRGB && blit) {
    const RawBitmapRecord target = PictureRowDescriptor();
    for (int32_t y = 0; y < rec->height; ++y) blit(&target, pic.rows[y], rec, rec->pixels + y * rec->rowBytes, w);
  } else if (LayoutOf(*rec, &layout)) {
    const bool withMask = !alphaPicture && rec->hasAlpha && (rec->channels == 2 || rec->channels == 4);
    const PictureMode mode = alphaPicture ? PictureMode::Transparency7
                             : withMask   ? PictureMode::WithMask
                                          : PictureMode::Opaque;
    ToPictureRowFn fn = ChooseToPictureRow(layout, mode);
    if (!fn) {
      ok = false;
    } else if (withMask) {
      ok = ConvertWithMask(rec, fn, layout, picture, pic);
    } else {
      for (int32_t y = 0; y < rec->height; ++y) fn(layout, rec->pixels + y * rec->rowBytes, pic.rows[y], nullptr, w);
    }
  }
  UnlockConsolePicture(&pic);
  if (!ok) {
    REALUnlockObject(picture);
    return nullptr;
  }
  REALSetPropValueInteger(picture, "HorizontalResolution", rec->horizontalResolution);
  REALSetPropValueInteger(picture, "VerticalResolution", rec->verticalResolution);
  return picture;
}

REALobject FromPicture(REALobject image) noexcept {
  if (!image) return nullptr;
  if (ReadInteger(image, "ImageCount", 0) > 1) return nullptr;
  const RBInteger hres = ReadInteger(image, "HorizontalResolution", 72);
  const RBInteger vres = ReadInteger(image, "VerticalResolution", 72);
  const bool hasAlpha = ReadBoolean(image, "HasAlphaChannel", false);
  REALobject mask = hasAlpha ? nullptr : PictureMask(image);

  REALobject bitmap = nullptr;
  ConsoleLock pic, maskLock;
  bool ok = LockConsolePicture(image, &pic);
  if (ok && mask) {
    ok = LockConsolePicture(mask, &maskLock) && maskLock.width() >= pic.width() && maskLock.height() >= pic.height();
  }
  if (ok) {
    const int32_t w = pic.width(), h = pic.height();
    const bool withAlpha = hasAlpha || mask;
    const int32_t pixelBytes = withAlpha ? 4 : 3;
    bitmap = CreateRawBitmap(w, h, static_cast<RBInteger>(w) * pixelBytes, withAlpha ? kRBFormat_RGBA : kRBFormat_RGB);
    RawBitmapRecord* rec = bitmap ? GetRawBitmapData(bitmap) : nullptr;
    BitmapLayout layout;
    if (rec && rec->isValid && rec->pixels && rec->width == w && rec->height == h && rec->pixelBytes == pixelBytes &&
        rec->rowBytes >= static_cast<RBInteger>(w) * pixelBytes && LayoutOf(*rec, &layout) && layout.depth == 8) {
      // With a mask, opacity comes from the mask as on the desktop.
      const BitmapMode mode = hasAlpha ? BitmapMode::AlphaTransparency7
                              : mask   ? BitmapMode::AlphaFromMask
                                       : BitmapMode::Colour;
      for (int32_t y = 0; y < h; ++y) {
        FromPictureRow(mode, layout, pic.rows[y], mask ? maskLock.rows[y] : nullptr, rec->pixels + y * rec->rowBytes, w);
      }
      rec->horizontalResolution = hres;
      rec->verticalResolution = vres;
    } else {
      ok = false;
    }
  }
  UnlockConsolePicture(&maskLock);
  UnlockConsolePicture(&pic);
  if (mask) REALUnlockObject(mask);
  if (!ok && bitmap) {
    REALUnlockObject(bitmap);
    bitmap = nullptr;
  }
  return bitmap;
}

void NoOp(REALobject) noexcept {}

constexpr uint32_t kConsoleFlag = 8;

REALmethodDefinition gSharedMethods[] = {
    {reinterpret_cast<REALproc>(&ToPicture), nullptr, "ToPicture(image as RawBitmap) as Picture", kConsoleFlag, 0,
     nullptr},
    {reinterpret_cast<REALproc>(&FromPicture), nullptr, "FromPicture(image as Picture) as RawBitmap", kConsoleFlag, 0,
     nullptr},
};

REALclassDefinition gConverterClass = {
    kCurrentREALControlVersion,
    "RawBitmapConverterConsole",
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
  REALGetRBVersion();
  InitializeRawBitmapSupport();
  gConverterClass.mFlags |= kConsoleFlag;
  REALRegisterClass(&gConverterClass);
}
