// Reaching the pixels of a desktop host picture: its native description by
// kind (5 packed DIB in movable memory, 7 DIB section, 11 GDI+ bitmap, 14
// plain premultiplied pixels), and redrawing a picture that is too shallow.
#ifndef CONVERTERS_PICTURE_LOCK_H
#define CONVERTERS_PICTURE_LOCK_H

#include <stdint.h>

#include "rb_plugin.h"
#include "win32_abi.h"

namespace rbconv {

enum : uint32_t {
  kPictureKindGlobalDIB = 5,
  kPictureKindDIBSection = 7,
  kPictureKindGdiPlus = 11,
  kPictureKindPremultiplied = 14,
};

// One picture's pixels held open between LockPicturePixels and
// UnlockPicturePixels.
struct PictureLock {
  REALobject picture = nullptr;
  REALpictureDescription description{};
  uint8_t* firstRow = nullptr;          // row 0 (the top row)
  void* globalMemory = nullptr;         // kind 5: what GlobalLock returned
  const RBWinBitmapInfoHeader* header = nullptr;   // kinds 5 and 7
  void* bitmapHandle = nullptr;         // kind 7
  RBWinDibSection section{};            // kind 7
  void* gdiplusBitmap = nullptr;        // kind 11
  RBGdipBitmapData* lockData = nullptr; // kind 11: allocated per lock
  int32_t rowDistance = 0;              // bytes from one row to the next (may be negative)

  uint32_t kind() const noexcept { return description.pictureKind; }
  int32_t width() const noexcept { return description.width; }
  int32_t height() const noexcept { return description.height; }
  uint8_t* row(int32_t y) const noexcept { return firstRow + static_cast<intptr_t>(y) * rowDistance; }
};

// Keeps the GDI+ lock functions (null when GDI+ is not available).
void SetGdiPlusEntries(RBGdipBitmapLockBits_fn lockBits, RBGdipBitmapUnlockBits_fn unlockBits) noexcept;
// Loads "GdiPlus.dll" (kept loaded) and takes its two lock functions.
void LoadGdiPlus() noexcept;

// Locks the picture's pixels. True only when the pixels can be read and
// written as width x height pixels of 4 bytes, rows rowDistance apart; on
// false nothing stays locked or allocated.
bool LockPicturePixels(REALobject picture, PictureLock* lock) noexcept;
void UnlockPicturePixels(PictureLock* lock) noexcept;

// A picture at least `depth` bits deep (24 or 32) showing `picture`: the
// picture itself with one more reference, or a new picture it was drawn
// into; nil on failure. The caller holds the reference returned.
REALobject EnsurePictureDepth(REALobject picture, int32_t depth, double hostVersion) noexcept;

}  // namespace rbconv

#endif
