// The conversion both converters run between a RawBitmap and a picture whose
// rows they can reach. What differs between the desktop and the console is
// how a picture's rows are locked and how its alpha is stored; each module
// names that in an access type:
//
//   struct Access {
//     using Lock = ...;   // width(), height(), row(y)
//     static bool lock(REALobject picture, Lock* lock) noexcept;   // false: nothing held
//     static void unlock(Lock* lock) noexcept;                      // also fine on an empty lock
//     static PictureMode alphaPictureMode(const Lock& lock) noexcept;
//     static BitmapMode alphaBitmapMode(const Lock& lock) noexcept;
//   };
#ifndef CONVERTERS_PICTURE_CONVERT_H
#define CONVERTERS_PICTURE_CONVERT_H

#include <stdint.h>

#include "picture_host.h"
#include "picture_pixels.h"
#include "rb_client.h"
#include "rb_register.h"

namespace rbconv {

// True when the record describes a readable bitmap the pictures can hold.
inline bool UsableBitmap(const RawBitmapRecord* rec) noexcept {
  if (!rec || !rec->isValid || !rec->pixels) return false;
  if (rec->width < 1 || rec->height < 1 || rec->width > kMaxPictureSide || rec->height > kMaxPictureSide) return false;
  if (rec->pixelBytes < 1 || rec->rowBytes < rec->width * rec->pixelBytes) return false;
  return true;
}

// The new bitmap's record when it is the 8-bit layout asked for.
inline RawBitmapRecord* NewBitmapRecord(REALobject bitmap, int32_t width, int32_t height, int32_t pixelBytes,
                                        BitmapLayout* layout) noexcept {
  if (!bitmap) return nullptr;
  RawBitmapRecord* rec = GetRawBitmapData(bitmap);
  if (!rec || !rec->isValid || !rec->pixels || rec->width != width || rec->height != height ||
      rec->pixelBytes != pixelBytes || rec->rowBytes < static_cast<RBInteger>(width) * pixelBytes ||
      !LayoutOf(*rec, layout) || layout->depth != 8) {
    return nullptr;
  }
  return rec;
}

// Draws every row of the bitmap into the locked picture (and mask).
template <class Lock>
void ConvertRows(const RawBitmapRecord* rec, ToPictureRowFn fn, const BitmapLayout& layout, const Lock& pic,
                 const Lock* mask) noexcept {
  const int32_t w = static_cast<int32_t>(rec->width);
  for (int32_t y = 0; y < rec->height; ++y) {
    fn(layout, rec->pixels + y * rec->rowBytes, pic.row(y), mask ? mask->row(y) : nullptr, w);
  }
  EndToPictureRows();
}

// Pictures the bitmap with a separate mask picture; false when the mask
// cannot be made, locked or assigned (nothing of it is then kept).
template <class Access>
bool ConvertWithMask(const RawBitmapRecord* rec, ToPictureRowFn fn, const BitmapLayout& layout, REALobject picture,
                     const typename Access::Lock& pic) noexcept {
  REALobject mask = NewPicture(rec->width, rec->height, 32);
  if (!mask) return false;
  typename Access::Lock maskLock;
  if (!Access::lock(mask, &maskLock)) {
    REALUnlockObject(mask);
    return false;
  }
  if (maskLock.width() < rec->width || maskLock.height() < rec->height) {
    Access::unlock(&maskLock);
    REALUnlockObject(mask);
    return false;
  }
  ConvertRows(rec, fn, layout, pic, &maskLock);
  Access::unlock(&maskLock);
  const bool assigned = SetPictureMask(picture, mask);
  REALUnlockObject(mask);
  return assigned;
}

// ToPicture: a new picture showing the bitmap, or nil. `alphaAllowed` false
// keeps the bitmap's alpha as a mask instead of an alpha channel.
template <class Access>
REALobject BitmapToPicture(REALobject image, bool alphaAllowed) noexcept {
  if (!image) return nullptr;
  const RawBitmapRecord* rec = GetRawBitmapData(image);
  if (!rec || IsCMYKFormat(rec->imageFormat) || !UsableBitmap(rec)) return nullptr;

  const bool alphaPicture = alphaAllowed && (rec->channels == 2 || rec->channels == 4) && rec->hasAlpha;
  REALobject picture = alphaPicture ? NewAlphaPicture(rec->width, rec->height) : NewPicture(rec->width, rec->height, 32);
  if (!picture) return nullptr;
  typename Access::Lock pic;
  if (!Access::lock(picture, &pic)) {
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
    const PictureMode mode = alphaPicture ? Access::alphaPictureMode(pic)
                             : withMask   ? PictureMode::WithMask
                                          : PictureMode::Opaque;
    ToPictureRowFn fn = ChooseToPictureRow(layout, mode);
    if (!fn) {
      ok = false;
    } else if (withMask) {
      ok = ConvertWithMask<Access>(rec, fn, layout, picture, pic);
    } else {
      ConvertRows(rec, fn, layout, pic, static_cast<const typename Access::Lock*>(nullptr));
    }
  }
  // Any other layout keeps the picture's pixels as the host made them.
  Access::unlock(&pic);
  if (!ok) {
    REALUnlockObject(picture);
    return nullptr;
  }
  REALSetPropValueInteger(picture, "HorizontalResolution", rec->horizontalResolution);
  REALSetPropValueInteger(picture, "VerticalResolution", rec->verticalResolution);
  return picture;
}

// FromPicture once the caller has the picture to read (`working`) and the
// properties of the picture it was given: a new RGB or RGBA bitmap, or nil.
// Opacity comes from the alpha channel, else from the mask of `original`
// (the picture given, which a redrawn working picture does not carry), if
// any.
template <class Access>
REALobject PictureToBitmap(REALobject working, REALobject original, bool hasAlpha, RBInteger hres,
                           RBInteger vres) noexcept {
  REALobject mask = hasAlpha ? nullptr : PictureMask(original);

  REALobject bitmap = nullptr;
  typename Access::Lock pic, maskLock;
  bool ok = Access::lock(working, &pic);
  if (ok && mask) {
    ok = Access::lock(mask, &maskLock) && maskLock.width() >= pic.width() && maskLock.height() >= pic.height();
  }
  if (ok) {
    const int32_t w = pic.width(), h = pic.height();
    const bool withAlpha = hasAlpha || mask;
    const int32_t pixelBytes = withAlpha ? 4 : 3;
    bitmap = CreateRawBitmap(w, h, static_cast<RBInteger>(w) * pixelBytes, withAlpha ? kRBFormat_RGBA : kRBFormat_RGB);
    BitmapLayout layout;
    RawBitmapRecord* rec = NewBitmapRecord(bitmap, w, h, pixelBytes, &layout);
    if (rec) {
      const BitmapMode mode = hasAlpha ? Access::alphaBitmapMode(pic)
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
  Access::unlock(&maskLock);
  Access::unlock(&pic);
  if (mask) REALUnlockObject(mask);
  if (!ok && bitmap) {
    REALUnlockObject(bitmap);
    bitmap = nullptr;
  }
  return bitmap;
}

}  // namespace rbconv

// The class record both converters register: a one-byte instance, empty
// initializer and finalizer, the conversions as shared methods.
inline void ConverterNoOp(REALobject) noexcept {}
template <size_t N>
constexpr REALclassDefinition ConverterClass(const char* name, REALmethodDefinition (&sharedMethods)[N]) noexcept {
  return rbreg::Class({
      .name = name,
      .dataSize = 1,
      .constructor = &ConverterNoOp,
      .destructor = &ConverterNoOp,
      .sharedMethods = sharedMethods,
  });
}

#endif
