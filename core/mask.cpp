// RawBitmapMask: construction of the five mask kinds, the Inverted property,
// the two fading factories and the class registration. The values are
// computed by the tables of mask_ops.cpp, which other plug-ins call through
// the record.
#include <string.h>

#include "mask_ops.h"
#include "ops.h"
#include "rawbitmap_internal.h"

namespace {

using Mask = RawBitmapMaskRecord;

extern REALclassDefinition gMaskClass;

// Class references looked up on first use (forgotten by ClearMaskCaches).
REALclassRef gPolygonClass = nullptr;
REALclassRef gMaskClassRef = nullptr;

// Where a "PolygonF" record keeps its point test: the record holds at byte
// 32 the address of a structure that holds the test's address at byte 384.
constexpr size_t kPolygonStructOffset = 32;
constexpr size_t kPolygonTestOffset = 384;

Mask* MaskData(REALobject obj) noexcept {
  return obj ? static_cast<Mask*>(REALGetClassData(obj, &gMaskClass)) : nullptr;
}

// The rectangle of (x, y, width, height); right and bottom are the unsigned
// 32-bit sums x + width - 1 and y + height - 1, so a zero width at x = 0
// reaches every non-negative column.
void SetRectangle(Mask* m, uint32_t x, uint32_t y, uint32_t width, uint32_t height) noexcept {
  m->left = x;
  m->top = y;
  m->right = static_cast<uint32_t>(x + width - 1u);
  m->bottom = static_cast<uint32_t>(y + height - 1u);
  m->operations = RBMaskTable(kMaskRectangle, false);
}

// The mask every unusable source falls back to: inside everywhere at the
// non-negative positions.
void SetFallback(Mask* m) noexcept { SetRectangle(m, 0, 0, 0, 0); }

void SetTone(Mask* m, uint8_t tone) noexcept {
  m->tone = tone;
  m->tone16 = static_cast<uint16_t>(tone * 257);
}

// Drops the sources a mask holds.
void ReleaseSources(Mask* m) noexcept {
  if (m->bitmapObject) REALUnlockObject(m->bitmapObject);
  if (m->polygonObject) REALUnlockObject(m->polygonObject);
  m->bitmapObject = nullptr;
  m->bitmapRecord = nullptr;
  m->polygonObject = nullptr;
  m->containsPoint = nullptr;
}

// The state every constructor starts from: what the initializer leaves,
// with the sources of an earlier constructor call released.
void Reset(Mask* m) noexcept {
  ReleaseSources(m);
  m->inverted = 0;
  m->channelOffset = 0;
  SetTone(m, 0);
  m->horizontalStart = m->verticalStart = m->horizontalWidth = m->verticalHeight = 0.0f;
  SetFallback(m);
}

// Switches to the variant of the current kind.
void SetVariant(Mask* m, bool inverted) noexcept {
  RBMaskKind kind;
  bool current;
  m->inverted = inverted ? 1 : 0;
  if (RBMaskTableKind(m->operations, &kind, &current)) m->operations = RBMaskTable(kind, inverted);
}

// ---- initializer and finalizer ---------------------------------------------

void Mask_Initialize(REALobject self) noexcept {
  Mask* m = MaskData(self);
  if (!m) return;
  m->bitmapObject = nullptr;
  m->bitmapRecord = nullptr;
  m->polygonObject = nullptr;
  m->containsPoint = nullptr;
  m->inverted = 0;
  SetTone(m, 0);
  // A mask that no constructor reaches still has a table to call.
  SetFallback(m);
}

void Mask_Finalize(REALobject self) noexcept {
  if (Mask* m = MaskData(self)) ReleaseSources(m);
}

// ---- rectangle ---------------------------------------------------------------

void Mask_ConstructRect(REALobject self, uint32_t x, uint32_t y, uint32_t width,
                        uint32_t height) noexcept {
  Mask* m = MaskData(self);
  if (!m) return;
  Reset(m);
  SetRectangle(m, x, y, width, height);
}

void Mask_ConstructRectTone(REALobject self, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height, uint8_t tone) noexcept {
  Mask* m = MaskData(self);
  if (!m) return;
  Reset(m);
  SetRectangle(m, x, y, width, height);
  SetTone(m, tone);
}

// ---- bitmap channel ----------------------------------------------------------

// The padding byte of the RGBX family, which belongs to no channel.
uint8_t PaddingOffset(const RawBitmapRecord* bm) noexcept {
  if (bm->imageFormat >= kFormat_RGBX && bm->imageFormat <= kFormat_XBGR)
    return bm->componentOffsets[3];
  return kNoChannel;
}

// Reads `bitmap` (a RawBitmap; anything else gives the fallback rectangle).
// The channel is the first one that is neither alpha nor padding.
RawBitmapRecord* BuildBitmapMask(Mask* m, REALobject bitmap) noexcept {
  RawBitmapRecord* bm = RawBitmapDataIfA(bitmap);
  if (!bm) return nullptr;
  REALLockObject(bitmap);
  m->bitmapObject = bitmap;
  m->bitmapRecord = bm;
  m->operations = RBMaskTable(bm->depth == 8 ? kMaskBitmap8 : kMaskBitmap16, false);
  m->channelOffset = 0;
  const uint8_t padding = PaddingOffset(bm);
  const RBInteger channels = bm->channels < 127 ? bm->channels : 127;
  for (RBInteger i = 0; i < channels; ++i) {
    if (i != bm->alphaOffset && i != padding) {
      m->channelOffset = static_cast<int8_t>(i);
      break;
    }
  }
  return bm;
}

void Mask_ConstructBitmap(REALobject self, REALobject bitmap) noexcept {
  Mask* m = MaskData(self);
  if (!m) return;
  Reset(m);
  BuildBitmapMask(m, bitmap);
}

// Same as the one-argument form followed by setting Inverted; also for the
// fallback of a missing bitmap, so that Inverted always tells the variant
// the values come from.
void Mask_ConstructBitmapInverted(REALobject self, REALobject bitmap, RBBoolean inverted) noexcept {
  Mask* m = MaskData(self);
  if (!m) return;
  Reset(m);
  BuildBitmapMask(m, bitmap);
  SetVariant(m, inverted);
}

// activeChannel counts channels; its byte offset is the index times the
// channel width (1, 2 or 4 bytes), so for 8-bit layouts index and offset are
// the same.
void Mask_ConstructBitmapChannel(REALobject self, REALobject bitmap, RBBoolean inverted,
                                 uint8_t activeChannel) noexcept {
  Mask* m = MaskData(self);
  if (!m) return;
  Reset(m);
  RawBitmapRecord* bm = BuildBitmapMask(m, bitmap);
  SetVariant(m, inverted);
  if (bm && activeChannel < bm->channels) {
    const int width = bm->depth == 32 ? 4 : bm->depth == 16 ? 2 : 1;
    const int offset = activeChannel * width;
    if (offset <= 127) m->channelOffset = static_cast<int8_t>(offset);
  }
}

// ---- polygon -----------------------------------------------------------------

REALclassRef PolygonClass() noexcept {
  if (!gPolygonClass) gPolygonClass = REALGetClassRef("PolygonF");
  return gPolygonClass;
}

// The provider's point test, or null when the object cannot serve.
RBContainsPointFn PointTestOf(REALobject provider) noexcept {
  if (!provider) return nullptr;
  REALclassRef cls = PolygonClass();
  if (!cls || !REALObjectIsA(provider, cls)) return nullptr;
  const uint8_t* record = static_cast<const uint8_t*>(REALGetPluginData(provider, cls));
  if (!record) return nullptr;
  const uint8_t* shape;
  memcpy(&shape, record + kPolygonStructOffset, sizeof shape);
  if (!shape) return nullptr;
  RBContainsPointFn test;
  memcpy(&test, shape + kPolygonTestOffset, sizeof test);
  return test;
}

void BuildPolygonMask(Mask* m, REALobject provider) noexcept {
  RBContainsPointFn test = PointTestOf(provider);
  if (!test) return;  // stays the fallback rectangle
  REALLockObject(provider);
  m->polygonObject = provider;
  m->containsPoint = test;
  m->operations = RBMaskTable(kMaskPolygon, false);
}

void Mask_ConstructPolygon(REALobject self, REALobject provider) noexcept {
  Mask* m = MaskData(self);
  if (!m) return;
  Reset(m);
  BuildPolygonMask(m, provider);
}

void Mask_ConstructPolygonTone(REALobject self, REALobject provider, uint8_t tone) noexcept {
  Mask* m = MaskData(self);
  if (!m) return;
  Reset(m);
  BuildPolygonMask(m, provider);
  SetTone(m, tone);
}

// ---- fading factories --------------------------------------------------------

REALobject NewFade(uint32_t start, uint32_t length, bool vertical) noexcept {
  if (length == 0) return nullptr;
  if (!gMaskClassRef) gMaskClassRef = REALGetClassRef("RawBitmapMask");
  if (!gMaskClassRef) return nullptr;
  REALobject obj = REALnewInstanceWithClass(gMaskClassRef);
  if (!obj) return nullptr;
  Mask* m = MaskData(obj);
  if (!m) {
    REALUnlockObject(obj);
    return nullptr;
  }
  const float s = static_cast<float>(start);
  const float l = static_cast<float>(length);
  m->horizontalStart = vertical ? 0.0f : s;
  m->horizontalWidth = vertical ? 0.0f : l;
  m->verticalStart = vertical ? s : 0.0f;
  m->verticalHeight = vertical ? l : 0.0f;
  m->operations = RBMaskTable(kMaskFade, false);
  return obj;
}

REALobject Mask_CreateHorizontalFade(uint32_t start, uint32_t width) noexcept {
  return NewFade(start, width, false);
}
REALobject Mask_CreateVerticalFade(uint32_t start, uint32_t height) noexcept {
  return NewFade(start, height, true);
}

// ---- Inverted ------------------------------------------------------------------

RBBoolean Mask_GetInverted(REALobject self, RBInteger) noexcept {
  const Mask* m = MaskData(self);
  return m && m->inverted != 0;
}

void Mask_SetInverted(REALobject self, RBInteger, RBBoolean value) noexcept {
  Mask* m = MaskData(self);
  if (!m || value == (m->inverted != 0)) return;
  SetVariant(m, value);
}

// ---- registration --------------------------------------------------------------

constexpr uint32_t kMember = REALconsoleSafeMember;

REALproperty gMaskProperties[] = {
    {nullptr, "Inverted", "Boolean", kMember, reinterpret_cast<void*>(&Mask_GetInverted),
     reinterpret_cast<void*>(&Mask_SetInverted), 0, nullptr, 0, nullptr},
};

REALmethodDefinition gMaskMethods[] = {
    {reinterpret_cast<REALproc>(&Mask_ConstructRect), nullptr,
     "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32)", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Mask_ConstructRectTone), nullptr,
     "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32, maskTone as UInt8)",
     kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Mask_ConstructBitmap), nullptr, "Constructor(bitMap as RawBitmap)",
     kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Mask_ConstructBitmapInverted), nullptr,
     "Constructor(bitMap as RawBitmap, inverted as Boolean)", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Mask_ConstructBitmapChannel), nullptr,
     "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)", kMember, 0,
     nullptr},
    {reinterpret_cast<REALproc>(&Mask_ConstructPolygon), nullptr,
     "Constructor(polygonProvider as Object)", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Mask_ConstructPolygonTone), nullptr,
     "Constructor(polygonProvider as Object, maskTone as UInt8)", kMember, 0, nullptr},
};

REALmethodDefinition gMaskSharedMethods[] = {
    {reinterpret_cast<REALproc>(&Mask_CreateHorizontalFade), nullptr,
     "CreateHorizontalFadingMask(start as UInt32, width as UInt32) as RawBitmapMask", kMember, 0,
     nullptr},
    {reinterpret_cast<REALproc>(&Mask_CreateVerticalFade), nullptr,
     "CreateVerticalFadingMask(start as UInt32, height as UInt32) as RawBitmapMask", kMember, 0,
     nullptr},
};

REALclassDefinition gMaskClass = [] {
  REALclassDefinition def{};
  def.version = kCurrentREALControlVersion;
  def.name = "RawBitmapMask";
  def.dataSize = sizeof(Mask);
  def.constructor = &Mask_Initialize;
  def.destructor = &Mask_Finalize;
  def.properties = gMaskProperties;
  def.propertyCount = sizeof gMaskProperties / sizeof gMaskProperties[0];
  def.methods = gMaskMethods;
  def.methodCount = sizeof gMaskMethods / sizeof gMaskMethods[0];
  def.sharedMethods = gMaskSharedMethods;
  def.sharedMethodCount = sizeof gMaskSharedMethods / sizeof gMaskSharedMethods[0];
  return def;
}();

}  // namespace

void ClearMaskCaches() noexcept {
  gPolygonClass = nullptr;
  gMaskClassRef = nullptr;
}

void RegisterMaskClass() noexcept {
  SetClassConsoleSafe(&gMaskClass);
  REALRegisterClass(&gMaskClass);
}
