// RawBitmapConverter: RawBitmap <-> Picture for desktop programs.
#include "picture_convert.h"
#include "picture_lock.h"
#include "win32_layer.h"

using namespace rbconv;

namespace {

double gHostVersion = 0;

bool Premultiplies(uint32_t kind) noexcept {
  // GDI+ pictures are locked as premultiplied ARGB, like the plain kind.
  return kind == kPictureKindPremultiplied || kind == kPictureKindGdiPlus;
}

// Desktop pictures: native pixels by picture kind, alpha straight or
// premultiplied as the kind stores it.
struct DesktopAccess {
  using Lock = PictureLock;
  static bool lock(REALobject picture, Lock* lock) noexcept { return LockPicturePixels(picture, lock); }
  static void unlock(Lock* lock) noexcept { UnlockPicturePixels(lock); }
  static PictureMode alphaPictureMode(const Lock& pic) noexcept {
    return Premultiplies(pic.kind()) ? PictureMode::Premultiplied : PictureMode::Straight;
  }
  static BitmapMode alphaBitmapMode(const Lock& pic) noexcept {
    return Premultiplies(pic.kind()) ? BitmapMode::AlphaPremultiplied : BitmapMode::AlphaStraight;
  }
};

REALobject ToPicture(REALobject image, RBBoolean favorAlphaChannelOverMask) noexcept {
  return BitmapToPicture<DesktopAccess>(image, favorAlphaChannelOverMask);
}

REALobject FromPicture(REALobject image) noexcept {
  if (!image) return nullptr;
  if (ReadInteger(image, "ImageCount", 0) > 1) return nullptr;
  const bool hasAlpha = ReadBoolean(image, "HasAlphaChannel", false);

  REALobject working = EnsurePictureDepth(image, hasAlpha ? 32 : 24, gHostVersion);
  if (!working) return nullptr;
  const RBInteger hres = ReadInteger(image, "HorizontalResolution", 72);
  const RBInteger vres = ReadInteger(image, "VerticalResolution", 72);
  REALobject bitmap = PictureToBitmap<DesktopAccess>(working, image, hasAlpha, hres, vres);   // mask: the original's
  REALUnlockObject(working);
  return bitmap;
}

REALmethodDefinition gSharedMethods[] = {
    {reinterpret_cast<REALproc>(&ToPicture), nullptr,
     "ToPicture(image as RawBitmap, favorAlphaChannelOverMask as Boolean = false) as Picture", 0, 0, nullptr},
    {reinterpret_cast<REALproc>(&FromPicture), nullptr, "FromPicture(image as Picture) as RawBitmap", 0, 0, nullptr},
};

REALclassDefinition gConverterClass = ConverterClass("RawBitmapConverter", gSharedMethods);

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
