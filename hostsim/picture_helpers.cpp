// Helpers by which host code (tests, tools) looks at and sets what it could
// see of a picture through Graphics and RGBSurface, and reaches the native
// bytes the converters work on (declared in picture.h).
#include <algorithm>
#include <cstring>

#include "picture_internal.h"

namespace hostsim {

using namespace pictures;

// Never throws itself: an object without picture data gives the defaults, and a picture without a
// surface gives depth, mask and locks while valid stays false and kind 0. It takes no lock on the
// pixels.
PictureInfo pictureInfo(Host& host, REALobject picture) {
  (void)host;
  PictureInfo info;
  PictureData* d = pictureData(picture);
  if (!d) return info;
  info.depth = d->depth;
  info.hasMask = d->mask != nullptr;
  info.descriptionLocks = d->descriptionLocks;
  if (!d->surface) return info;
  info.valid = true;
  info.kind = d->surface->kind;
  info.width = d->surface->width;
  info.height = d->surface->height;
  info.nativeBits = d->surface->bits;
  info.hasAlphaChannel = d->surface->alpha;
  return info;
}

std::vector<uint8_t> pictureBytes(Host& host, REALobject picture) {
  // surfaceOf throws for anything without pixels, so s is never null from here on.
  Surface* s = surfaceOf(host, picture);
  Rows rows(s);
  if (!rows.ok()) throw Error("hostsim: the picture's pixels cannot be reached (locked?)");
  // Rows are packed in the result: 3 pixels of 16 bits give 6 bytes, without the padding a DIB row
  // carries.
  const size_t rowBytes = static_cast<size_t>(s->width) * (s->bits / 8);
  std::vector<uint8_t> out(rowBytes * static_cast<size_t>(s->height));
  // Rows are copied one at a time because they need not be adjacent in memory; kind 10 stores them
  // bottom row first with gaps.
  for (int32_t y = 0; y < s->height; ++y) std::memcpy(&out[rowBytes * static_cast<size_t>(y)], rows.row(y), rowBytes);
  return out;
}

void setPictureBytes(Host& host, REALobject picture, const std::vector<uint8_t>& bytes) {
  Surface* s = surfaceOf(host, picture);
  const size_t rowBytes = static_cast<size_t>(s->width) * (s->bits / 8);
  // Checked before any pixel is written, so a wrong size leaves the picture unchanged and the loop
  // below cannot read past the end of bytes.
  if (bytes.size() != rowBytes * static_cast<size_t>(s->height)) throw Error("hostsim: setPictureBytes: wrong size");
  Rows rows(s);
  if (!rows.ok()) throw Error("hostsim: the picture's pixels cannot be reached (locked?)");
  for (int32_t y = 0; y < s->height; ++y) std::memcpy(rows.row(y), &bytes[rowBytes * static_cast<size_t>(y)], rowBytes);
}

Rgba pictureColour(Host& host, REALobject picture, int32_t x, int32_t y) {
  Surface* s = surfaceOf(host, picture);
  // Rows::pixel does no range check, so this test alone keeps the access inside the pixel memory.
  if (x < 0 || y < 0 || x >= s->width || y >= s->height) throw Error("hostsim: pictureColour outside the picture");
  Rows rows(s);
  if (!rows.ok()) throw Error("hostsim: the picture's pixels cannot be reached (locked?)");
  return decode(*s, rows.pixel(x, y));
}

// The colour may read back changed, as encode rounds to what the storage holds: on a console
// picture alpha 128 is stored as 63 and decodes as 129.
void setPictureColour(Host& host, REALobject picture, int32_t x, int32_t y, Rgba colour) {
  Surface* s = surfaceOf(host, picture);
  if (x < 0 || y < 0 || x >= s->width || y >= s->height) throw Error("hostsim: setPictureColour outside the picture");
  Rows rows(s);
  if (!rows.ok()) throw Error("hostsim: the picture's pixels cannot be reached (locked?)");
  encode(*s, rows.pixel(x, y), colour);
}

Obj newForeignPicture(Host& host, int32_t width, int32_t height, bool alphaChannel) {
  Host::Impl& I = host.impl();
  // This kind falls to the default branch of newSurface and is not in premultipliedStorage, hence
  // plain rows of 4-byte pixels with straight alpha.
  Obj p = Obj::adopt(newPictureObject(I, width, height, 32, alphaChannel, kForeignPictureKind));
  if (p && !pictureData(p.get())->surface) throw Error("hostsim: newForeignPicture: no pixels");
  return p;
}

void setPictureImageCount(Host& host, REALobject picture, RBInteger count) {
  (void)host;
  // Needs only the picture's data, so it also works on a picture without a surface.
  PictureData* d = pictureData(picture);
  if (!d) throw Error("hostsim: not a picture");
  d->imageCount = count;
}

void removePictureProperty(Host& host, const std::string& name) {
  Host::Impl& I = host.impl();
  auto* cls = const_cast<ClassInfo*>(gPictureClass);
  if (!cls) throw Error("hostsim: no Picture class");
  auto& props = cls->properties;
  // Only the first match is erased; a name that is not in the list throws instead of passing
  // silently.
  auto it = std::find_if(props.begin(), props.end(), [&](const PropInfo& p) { return iequals(p.name, name); });
  if (it == props.end()) throw Error("hostsim: Picture has no property " + name);
  props.erase(it);
  (void)I;
}

}  // namespace hostsim
