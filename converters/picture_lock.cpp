/*
 * Opens a picture's native pixels as rows of 4-byte pixels, and redraws pictures that are too
 * shallow. LockPicturePixels locks the host's description, LockKind finds the first row and row
 * distance for the picture's kind, and RowsFit checks that geometry before success is reported.
 * The PictureLock carries what UnlockPicturePixels needs to undo this in reverse. The two GDI+
 * function pointers are shared by the file and must be set before a GDI+ picture can be locked.
 * EnsurePictureDepth works apart from this, with its own short description lock.
 */
#include "picture_lock.h"

#include <stdlib.h>
#include <string.h>

#include "picture_host.h"
#include "win32_layer.h"

namespace rbconv {

namespace {

RBGdipBitmapLockBits_fn gLockBits = nullptr;
RBGdipBitmapUnlockBits_fn gUnlockBits = nullptr;

constexpr uint32_t kLockReadWrite = kRBGdipImageLockModeRead | kRBGdipImageLockModeWrite;

typedef void (*DrawPicture_fn)(REALobject graphics, REALobject picture, double x, double y, double w1,
                               double h1, double sx, double sy, double w2, double h2);

const char kDrawPicture[] =
    "DrawPicture(image as Picture,x as Double,y as Double,w1 as Double,h1 as Double,"
    "sx as Double,sy as Double,w2 as Double,h2 as Double)";

// Widened before the sign changes, so INT32_MIN gives 2147483648 instead of overflowing.
int64_t Magnitude(int32_t v) noexcept { return v < 0 ? -static_cast<int64_t>(v) : v; }

// True when rows 0..height-1 of width 4-byte pixels, rowDistance apart, fit
// in `extent` bytes from the first row (extent < 0: not known).
bool RowsFit(const PictureLock& lock, int64_t extent) noexcept {
  const int32_t w = lock.width(), h = lock.height();
  if (!lock.firstRow || w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
  const int64_t rowBytes = static_cast<int64_t>(w) * 4;
  const int64_t distance = Magnitude(lock.rowDistance);
  // Rows closer together than their own pixels would overlap; the sign of the distance does not
  // matter here.
  if (distance < rowBytes) return false;
  // The last row counts without its padding: 10 x 3 pixels with rows 48 bytes apart span 48 x 2 +
  // 40 = 136 bytes.
  const int64_t span = distance * (h - 1) + rowBytes;
  if (span > static_cast<int64_t>(PTRDIFF_MAX)) return false;
  return extent < 0 || span <= extent;
}

// Rows of a packed DIB or DIB section: biSizeImage / height apart.
bool DIBRows(PictureLock* lock, const RBWinBitmapInfoHeader* header) noexcept {
  if (header->biBitCount != 24 && header->biBitCount != 32) return false;
  // LockKind has already refused heights below 1, so the divisor is not zero. A 10 x 3 picture
  // with biSizeImage 120 gives 40; a biSizeImage of 0 gives 0, which RowsFit then refuses.
  const uint32_t distance = header->biSizeImage / static_cast<uint32_t>(lock->height());
  if (distance > static_cast<uint32_t>(INT32_MAX)) return false;
  lock->rowDistance = static_cast<int32_t>(distance);
  return true;
}

// Needs the description already locked. On false it has undone its own locks and allocations, but
// the description lock is left for LockPicturePixels to release.
bool LockKind(PictureLock* lock) noexcept {
  const REALpictureDescription& d = lock->description;
  if (d.width < 1 || d.height < 1 || d.width > kMaxPictureSide || d.height > kMaxPictureSide) return false;
  switch (d.pictureKind) {
    case kPictureKindGdiPlus: {
      if (!gLockBits || !gUnlockBits || !d.pictureData) return false;
      lock->gdiplusBitmap = d.pictureData;
      // Allocated separately because the same structure must be passed to the unlock call; the
      // lock owns it until then.
      lock->lockData = static_cast<RBGdipBitmapData*>(calloc(1, sizeof(RBGdipBitmapData)));
      if (!lock->lockData) return false;
      // A null rectangle means the whole bitmap. Asking for PARGB makes GDI+ present premultiplied
      // 32-bit pixels whatever format the bitmap itself has.
      if (gLockBits(lock->gdiplusBitmap, nullptr, kLockReadWrite, kRBGdipPixelFormat32bppPARGB, lock->lockData) !=
          kRBGdipOk) {
        free(lock->lockData);
        lock->lockData = nullptr;
        return false;
      }
      const RBGdipBitmapData& data = *lock->lockData;
      lock->firstRow = static_cast<uint8_t*>(data.Scan0);
      lock->rowDistance = data.Stride;
      // The bits are locked by now, so a refusal has to unlock them and free the structure. No
      // byte size is reported, hence the extent of -1.
      if (data.Width < static_cast<uint32_t>(d.width) || data.Height < static_cast<uint32_t>(d.height) ||
          !RowsFit(*lock, -1)) {
        gUnlockBits(lock->gdiplusBitmap, lock->lockData);
        free(lock->lockData);
        lock->lockData = nullptr;
        return false;
      }
      return true;
    }
    case kPictureKindDIBSection: {
      lock->bitmapHandle = d.pictureData;
      // GetObject returns the number of bytes it filled in. A bitmap that is not a DIB section
      // fills just the smaller bitmap structure, so the comparison turns it away.
      if (rbwin::GetObjectA(lock->bitmapHandle, static_cast<int>(sizeof lock->section), &lock->section) !=
          static_cast<int>(sizeof lock->section)) {
        return false;
      }
      lock->header = &lock->section.dsBmih;
      lock->firstRow = static_cast<uint8_t*>(lock->section.dsBm.bmBits);
      if (!DIBRows(lock, lock->header)) return false;
      const RBWinBitmap& bm = lock->section.dsBm;
      if (bm.bmWidth < d.width || Magnitude(bm.bmHeight) < d.height || bm.bmWidthBytes < 0) return false;
      // The row distance came from biSizeImage, the extent comes from bmWidthBytes, so the two
      // descriptions must agree. For 10 x 3 at 32 bits the span is 40 x 2 + 40 = 120, and the
      // extent is 40 x 3 = 120.
      return RowsFit(*lock, static_cast<int64_t>(bm.bmWidthBytes) * Magnitude(bm.bmHeight));
    }
    case kPictureKindPremultiplied:
      lock->firstRow = static_cast<uint8_t*>(d.pictureData);
      // Rows are taken as packed. The width is at most 32767 here, so the product cannot overflow.
      lock->rowDistance = d.width * 4;
      return RowsFit(*lock, -1);
    case kPictureKindGlobalDIB: {
      void* memory = rbwin::GlobalLock(d.pictureData);
      if (!memory) return false;
      const RBWinBitmapInfoHeader* header = static_cast<const RBWinBitmapInfoHeader*>(memory);
      lock->globalMemory = memory;
      lock->header = header;
      lock->firstRow = static_cast<uint8_t*>(memory) + sizeof(RBWinBitmapInfoHeader);
      // The biSize test comes first because firstRow assumes exactly this header size. DIBRows
      // must run before RowsFit, which reads the row distance it sets.
      if (header->biSize != sizeof(RBWinBitmapInfoHeader) || header->biWidth < d.width ||
          Magnitude(header->biHeight) < d.height || !DIBRows(lock, header) ||
          !RowsFit(*lock, header->biSizeImage)) {
        // LockPicturePixels clears the whole structure after a failure, so the memory has to be
        // unlocked while its handle is still at hand.
        rbwin::GlobalUnlock(d.pictureData);
        lock->globalMemory = nullptr;
        lock->header = nullptr;
        return false;
      }
      return true;
    }
    default:
      // A kind of unknown meaning: its data cannot be reached safely.
      return false;
  }
}

}  // namespace

void SetGdiPlusEntries(RBGdipBitmapLockBits_fn lockBits, RBGdipBitmapUnlockBits_fn unlockBits) noexcept {
  // Both or neither: a lock needs its unlock.
  const bool both = lockBits && unlockBits;
  gLockBits = both ? lockBits : nullptr;
  gUnlockBits = both ? unlockBits : nullptr;
}

void LoadGdiPlus() noexcept {
  static const char16_t kName[] = u"GdiPlus.dll";
  void* library = rbwin::LoadLibraryW(kName);
  if (!library) {
    SetGdiPlusEntries(nullptr, nullptr);
    return;
  }
  // The library is not freed, since the stored pointers are valid only while it stays loaded. If
  // either export is missing, both pointers end up null and GDI+ pictures are refused.
  SetGdiPlusEntries(reinterpret_cast<RBGdipBitmapLockBits_fn>(rbwin::GetProcAddress(library, "GdipBitmapLockBits")),
                    reinterpret_cast<RBGdipBitmapUnlockBits_fn>(rbwin::GetProcAddress(library, "GdipBitmapUnlockBits")));
}

bool LockPicturePixels(REALobject picture, PictureLock* lock) noexcept {
  *lock = PictureLock{};
  if (!picture) return false;
  // A non-null picture marks the lock as held. UnlockPicturePixels does nothing without it, so
  // unlocking after a failure or a second time has no effect.
  lock->picture = picture;
  if (!REALLockPictureDescription(picture, &lock->description)) {
    *lock = PictureLock{};   // nothing to unlock later
    return false;
  }
  if (!LockKind(lock)) {
    REALUnlockPictureDescription(picture);
    *lock = PictureLock{};
    return false;
  }
  return true;
}

void UnlockPicturePixels(PictureLock* lock) noexcept {
  if (!lock->picture) return;
  switch (lock->kind()) {
    case kPictureKindGdiPlus:
      if (gUnlockBits && lock->lockData) gUnlockBits(lock->gdiplusBitmap, lock->lockData);
      free(lock->lockData);
      break;
    case kPictureKindDIBSection:
    case kPictureKindPremultiplied:
      break;
    // Kind 5 ends up here. The two kinds above hold nothing beyond the description lock.
    default:
      if (lock->globalMemory) rbwin::GlobalUnlock(lock->description.pictureData);
      break;
  }
  // Released last, because the steps above still use the data the description refers to.
  REALUnlockPictureDescription(lock->picture);
  *lock = PictureLock{};
}

// Reads the depth from the native data, then shares or redraws. A 32-bit picture asked for 24 is
// returned as it is; a 24-bit DIB section asked for 32 is redrawn.
REALobject EnsurePictureDepth(REALobject picture, int32_t depth, double hostVersion) noexcept {
  if (!picture) return nullptr;
  REALpictureDescription d{};
  if (!REALLockPictureDescription(picture, &d)) return nullptr;
  int32_t current = 0;   // 0: unknown kind, always redrawn
  switch (d.pictureKind) {
    case kPictureKindDIBSection: {
      RBWinDibSection section{};
      if (rbwin::GetObjectA(d.pictureData, static_cast<int>(sizeof section), &section) ==
          static_cast<int>(sizeof section)) {
        current = section.dsBmih.biBitCount;
      }
      break;
    }
    case kPictureKindGlobalDIB: {
      void* memory = rbwin::GlobalLock(d.pictureData);
      if (!memory) {
        REALUnlockPictureDescription(picture);
        return nullptr;
      }
      current = static_cast<const RBWinBitmapInfoHeader*>(memory)->biBitCount;
      rbwin::GlobalUnlock(d.pictureData);
      break;
    }
    case kPictureKindGdiPlus:
    case kPictureKindPremultiplied:
      current = 32;
      break;
    default:
      break;
  }
  if (current >= depth) {
    REALUnlockPictureDescription(picture);
    // The extra reference lets the caller release the result the same way whether it is the
    // original or a new picture.
    REALLockObject(picture);
    return picture;
  }
  // With the sizes taken, the description is released once here, so the exits below need not do
  // it.
  const int32_t width = d.width, height = d.height;
  REALUnlockPictureDescription(picture);
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return nullptr;

  REALobject redrawn = depth == 32 ? NewAlphaPicture(width, height) : NewPicture(width, height, depth);
  if (!redrawn) return nullptr;
  REALobject graphics = nullptr;
  if (!REALGetPropValueObject(redrawn, "Graphics", &graphics) || !graphics) {
    REALUnlockObject(redrawn);
    return nullptr;
  }
  bool drawn = false;
  // Hosts from 2018.02 on draw through the Graphics method; older ones
  // through their drawing entry.
  if (hostVersion + 1e-9 >= 2018.02) {
    auto draw = reinterpret_cast<DrawPicture_fn>(REALLoadObjectMethod(graphics, kDrawPicture));
    if (draw) {
      // Both rectangles start at 0, 0 and have the same size, so the picture is drawn without
      // scaling.
      draw(graphics, picture, 0, 0, width, height, 0, 0, width, height);
      drawn = true;
    }
  } else if (RBResolveEntry("RuntimeGraphicsDrawPicture")) {
    RuntimeGraphicsDrawPicture(graphics, picture, 0, 0, width, height, 0, 0, width, height);
    drawn = true;
  }
  REALUnlockObject(graphics);
  if (!drawn) {
    REALUnlockObject(redrawn);
    return nullptr;
  }
  return redrawn;
}

}  // namespace rbconv
