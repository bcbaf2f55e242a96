/*
 * Creates host pictures, reaches their masks and reads their properties through method pointers
 * found by declaration text. The pointers sit in file-wide variables shared by all callers: null
 * means not looked up yet, so a failed lookup is tried again on the next call. ResetPictureCaches
 * puts them back to null, and PluginEntry runs it before it registers the converter class.
 */
#include "picture_host.h"

namespace rbconv {

namespace {

// The object comes first, then the declared parameters in order. Load casts without checking, so
// each type has to match its declaration string below.
typedef void (*Constructor2_fn)(REALobject self, RBInteger width, RBInteger height);
typedef void (*Constructor3_fn)(REALobject self, RBInteger width, RBInteger height, RBInteger depth);
typedef REALobject (*MaskGetter_fn)(REALobject self, RBBoolean create);
typedef void (*MaskSetter_fn)(REALobject self, REALobject mask);

const char kConstructor2[] = "Constructor(width as Integer, height as Integer)";
const char kConstructor3[] = "Constructor(width as Integer, height as Integer, Depth as Integer)";
const char kMaskGetter[] = "Mask(Create as Boolean) as Picture";
const char kMaskSetter[] = "Mask(assigns newMask as Picture)";

REALclassRef gPictureClass = nullptr;
Constructor2_fn gConstructor2 = nullptr;
Constructor3_fn gConstructor3 = nullptr;
MaskGetter_fn gMaskGetter = nullptr;
MaskSetter_fn gMaskSetter = nullptr;

// A new instance of the host's Picture class, before any constructor.
REALobject NewInstance() noexcept {
  if (!gPictureClass) gPictureClass = REALGetClassRef("Picture");
  if (!gPictureClass) return nullptr;
  return REALnewInstanceWithClass(gPictureClass);
}

template <typename Fn>
Fn Load(Fn* cache, REALobject object, const char* declaration) noexcept {
  if (!*cache) *cache = reinterpret_cast<Fn>(REALLoadObjectMethod(object, declaration));
  return *cache;
}

}  // namespace

void ResetPictureCaches() noexcept {
  gPictureClass = nullptr;
  gConstructor2 = nullptr;
  gConstructor3 = nullptr;
  gMaskGetter = nullptr;
  gMaskSetter = nullptr;
}

REALobject NewAlphaPicture(RBInteger width, RBInteger height) noexcept {
  REALobject picture = NewInstance();
  if (!picture) return nullptr;
  Constructor2_fn ctor = Load(&gConstructor2, picture, kConstructor2);
  if (!ctor) {
    // The instance already exists although no constructor ran, so its one reference is given back
    // here.
    REALUnlockObject(picture);
    return nullptr;
  }
  ctor(picture, width, height);
  return picture;
}

REALobject NewPicture(RBInteger width, RBInteger height, RBInteger depth) noexcept {
  REALobject picture = NewInstance();
  if (!picture) return nullptr;
  Constructor3_fn ctor = Load(&gConstructor3, picture, kConstructor3);
  if (!ctor) {
    REALUnlockObject(picture);
    return nullptr;
  }
  ctor(picture, width, height, depth);
  return picture;
}

REALobject PictureMask(REALobject picture) noexcept {
  MaskGetter_fn getter = Load(&gMaskGetter, picture, kMaskGetter);
  // False for Create asks for an existing mask only. A missing accessor also gives nil, so callers
  // cannot tell the two cases apart.
  return getter ? getter(picture, false) : nullptr;
}

bool SetPictureMask(REALobject picture, REALobject mask) noexcept {
  MaskSetter_fn setter = Load(&gMaskSetter, picture, kMaskSetter);
  if (!setter) return false;
  setter(picture, mask);
  return true;
}

RBInteger ReadInteger(REALobject object, const char* name, RBInteger fallback) noexcept {
  RBInteger value = fallback;
  // The fallback is stored again so that nothing a failed read left in value is returned.
  if (!REALGetPropValueInteger(object, name, &value)) value = fallback;
  return value;
}

bool ReadBoolean(REALobject object, const char* name, bool fallback) noexcept {
  RBBoolean value = fallback;
  if (!REALGetPropValueBoolean(object, name, &value)) value = fallback;
  return value;
}

}  // namespace rbconv
