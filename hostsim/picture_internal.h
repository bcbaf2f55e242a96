// Internals of the stand-in host's pictures, shared by the surface store
// (picture_surface.cpp), the Picture and Graphics classes and the entries
// (picture.cpp) and the helpers for host code (picture_helpers.cpp).
#ifndef HOSTSIM_PICTURE_INTERNAL_H
#define HOSTSIM_PICTURE_INTERNAL_H

#include <cstdint>
#include <string>

#include "internal.h"
#include "picture.h"
#include "win32_pictures.h"

namespace hostsim {
namespace pictures {

// The native storage of a picture, of one of the kinds picture.h lists.
struct Surface {
  uint32_t kind = 0;
  int32_t width = 0, height = 0;
  int bits = 32;              // bits per native pixel: 32 or 16
  bool alpha = false;
  bool console = false;
  void* native = nullptr;     // what the description hands out
  uint8_t* pixels = nullptr;  // kinds 7, 10, 14 and foreign: the pixel memory
  int32_t stride = 0;         // kinds 7, 14 and foreign
  uint8_t* image = nullptr;   // kind 10: the image object
  uint8_t** rows = nullptr;   // kind 10: the row table
};

// Kinds 11 and 14 with an alpha channel keep premultiplied pixels.
bool premultipliedStorage(const Surface& s);

// New storage (nullptr when the size is out of range or memory runs out).
Surface* newSurface(uint32_t kind, int32_t width, int32_t height, bool alpha, int32_t depth);
// Frees the storage; *problem tells of native locks still held.
void freeSurface(Surface* s, std::string* problem);

// The host's own access to a surface's rows, held for one operation.
class Rows {
 public:
  explicit Rows(Surface* s);
  ~Rows();
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  bool ok() const { return ok_; }
  uint8_t* row(int32_t y) const { return s_->kind == 10 ? s_->rows[y] : base_ + static_cast<intptr_t>(y) * stride_; }
  uint8_t* pixel(int32_t x, int32_t y) const { return row(y) + static_cast<size_t>(x) * (s_->bits / 8); }

 private:
  Surface* s_;
  uint8_t* base_ = nullptr;
  intptr_t stride_ = 0;
  RBGdipBitmapData lock_{};
  bool ok_ = false;
};

// A native pixel as straight-alpha colour, and a colour stored as drawing would.
Rgba decode(const Surface& s, const uint8_t* px);
void encode(const Surface& s, uint8_t* px, Rgba c);
// New pictures: transparent with an alpha channel, opaque white without.
void fillInitial(Surface* s);

// What the Picture class keeps per object.
struct PictureData {
  Surface* surface;
  REALobject mask;          // one reference held
  RBInteger horizontalResolution;
  RBInteger verticalResolution;
  RBInteger imageCount;
  int32_t depth;
  int32_t descriptionLocks;
};

extern const ClassInfo* gPictureClass;

// The data of a live Picture of the current host; nullptr otherwise.
PictureData* pictureData(REALobject o);
// A new Picture with storage of `kind` (the host's kind when 0).
REALobject newPictureObject(Host::Impl& I, int32_t width, int32_t height, int32_t depth, bool alpha, uint32_t kind);
// The storage of a picture; throws Error for other objects and pictures without pixels.
Surface* surfaceOf(Host& host, REALobject picture);

}  // namespace pictures
}  // namespace hostsim

#endif
