// RawBitmapConverterConsole: RawBitmap <-> Picture for console programs,
// whose pictures are image objects with a table of row addresses and 7-bit
// transparency (kind 10).
#include <string.h>

#include "picture_convert.h"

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
  uint8_t* row(int32_t y) const noexcept { return rows[y]; }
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

// Console pictures: rows from the image object's table, alpha stored in
// 7 bits.
struct ConsoleAccess {
  using Lock = ConsoleLock;
  static bool lock(REALobject picture, Lock* lock) noexcept { return LockConsolePicture(picture, lock); }
  static void unlock(Lock* lock) noexcept { UnlockConsolePicture(lock); }
  static PictureMode alphaPictureMode(const Lock&) noexcept { return PictureMode::Transparency7; }
  static BitmapMode alphaBitmapMode(const Lock&) noexcept { return BitmapMode::AlphaTransparency7; }
};

REALobject ToPicture(REALobject image) noexcept { return BitmapToPicture<ConsoleAccess>(image, true); }

REALobject FromPicture(REALobject image) noexcept {
  if (!image) return nullptr;
  if (ReadInteger(image, "ImageCount", 0) > 1) return nullptr;
  const RBInteger hres = ReadInteger(image, "HorizontalResolution", 72);
  const RBInteger vres = ReadInteger(image, "VerticalResolution", 72);
  const bool hasAlpha = ReadBoolean(image, "HasAlphaChannel", false);
  return PictureToBitmap<ConsoleAccess>(image, image, hasAlpha, hres, vres);
}

constexpr uint32_t kConsoleFlag = 8;

REALmethodDefinition gSharedMethods[] = {
    {reinterpret_cast<REALproc>(&ToPicture), nullptr, "ToPicture(image as RawBitmap) as Picture", kConsoleFlag, 0,
     nullptr},
    {reinterpret_cast<REALproc>(&FromPicture), nullptr, "FromPicture(image as Picture) as RawBitmap", kConsoleFlag, 0,
     nullptr},
};

REALclassDefinition gConverterClass = ConverterClass("RawBitmapConverterConsole", gSharedMethods);

}  // namespace

void PluginEntry() noexcept {
  ResetPictureCaches();
  REALGetRBVersion();
  InitializeRawBitmapSupport();
  gConverterClass.mFlags |= kConsoleFlag;
  REALRegisterClass(&gConverterClass);
}
