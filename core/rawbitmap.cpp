// RawBitmap: the instance record's life (initializer, constructors,
// finalizer), its properties, the ICC profile members and the class
// registration record.
#include <cstdlib>
#include <cstring>

#include "ops.h"
#include "pixel_methods.h"
#include "rawbitmap_internal.h"
#include "rb_alloc.h"

namespace {

// ---- host look-ups, cached on first use (cleared by PluginEntry) ------------

using LockFn = void (*)(REALobject);
// Both pointers stay null until RBBindObjectLocks runs, and a name it cannot resolve stays null
// too. LockObject and UnlockObject then use the SDK calls, so a null here is a normal state.
LockFn gLockObject = nullptr;    // kept by PluginEntry step 1
LockFn gUnlockObject = nullptr;

// RBClearBitmapCaches resets the two class references and the two block pointers below, but not
// the lock pointers above, which RBBindObjectLocks sets.
REALclassRef gMemoryBlockClass = nullptr;
REALclassRef gRawBitmapClassRef = nullptr;
using BlockCtorFn = void (*)(REALobject, RBInteger);
using BlockPtrFn = void* (*)(REALobject);
// REALLoadObjectMethod needs an instance, so this pointer and the next can only be filled once a
// MemoryBlock object is at hand. The result then serves later blocks as well.
BlockCtorFn gBlockConstructor = nullptr;  // "Constructor(bytes as Integer)"
BlockPtrFn gBlockPointer = nullptr;       // "Operator_Convert() As Ptr"

// Takes one reference on the object. Each lock this code keeps must be paired with one
// UnlockObject, otherwise the block leaks or goes away while pixels still points into it.
void LockObject(REALobject o) noexcept {
  if (gLockObject) gLockObject(o);
  else REALLockObject(o);
}
void UnlockObject(REALobject o) noexcept {
  if (gUnlockObject) gUnlockObject(o);
  else REALUnlockObject(o);
}

REALclassRef MemoryBlockClass() noexcept {
  // A failed look-up leaves the cache null, so the next call asks the host again instead of
  // remembering the failure.
  if (!gMemoryBlockClass) gMemoryBlockClass = REALGetClassRef("MemoryBlock");
  return gMemoryBlockClass;
}

REALclassRef RawBitmapClassRef() noexcept {
  if (!gRawBitmapClassRef) gRawBitmapClassRef = REALGetClassRef("RawBitmap");
  return gRawBitmapClassRef;
}

// Address of a block's bytes, or null.
uint8_t* BlockAddress(REALobject block) noexcept {
  if (!gBlockPointer)
    gBlockPointer = reinterpret_cast<BlockPtrFn>(REALLoadObjectMethod(block, "Operator_Convert() As Ptr"));
  // The address belongs to the block and is valid only as long as a reference to the block is
  // held. AttachBuffer therefore stores it together with a locked block.
  return gBlockPointer ? static_cast<uint8_t*>(gBlockPointer(block)) : nullptr;
}

// A new host MemoryBlock of `bytes` bytes (the caller holds its reference),
// or null when the host gives none.
REALobject NewBlock(RBInteger bytes) noexcept {
  REALclassRef cls = MemoryBlockClass();
  if (!cls) return nullptr;
  REALobject block = REALnewInstanceWithClass(cls);
  if (!block) return nullptr;
  // The constructor is looked up on the new instance itself, since REALnewInstanceWithClass only
  // creates the object and the sized constructor has to be called by hand.
  if (!gBlockConstructor)
    gBlockConstructor = reinterpret_cast<BlockCtorFn>(REALLoadObjectMethod(block, "Constructor(bytes as Integer)"));
  if (!gBlockConstructor) {
    // Without a constructor the block has no storage of the requested size, so the reference from
    // its creation is given back before failing.
    UnlockObject(block);
    return nullptr;
  }
  gBlockConstructor(block, bytes);
  return block;
}

// Byte count of a caller's block, or -1 when the host cannot tell.
RBInteger BlockSize(REALobject block) noexcept {
  // AttachBuffer compares this with a positive byte count, so -1 fails its size check without a
  // separate error path.
  RBInteger size = -1;
  if (!REALGetPropValueInteger(block, "Size", &size)) return -1;
  return size;
}

// The builtin returns true on overflow, hence the negation: true here means the product is exact.
// After false the value in out must not be used.
inline bool Multiply(RBInteger a, RBInteger b, RBInteger* out) noexcept {
  return !__builtin_mul_overflow(a, b, out);
}

// Attaches the pixel buffer: the caller's block (one more lock taken, its
// size checked) or a new block of height x rowBytes bytes. On any failure
// nothing is kept and the record stays invalid.
bool AttachBuffer(RawBitmapRecord* bm, REALobject srcBlock, RBInteger width, RBInteger height,
                  RBInteger rowBytes) noexcept {
  RBInteger bytes;
  // The constructors have already required height >= 1 and a row at least as long as its pixels,
  // so the product is positive. With height 10 and rowBytes 48 it is 480.
  if (!Multiply(height, rowBytes, &bytes)) return false;
  REALobject block;
  if (srcBlock) {
    REALclassRef cls = MemoryBlockClass();
    // The type is checked first because BlockSize and BlockAddress use members of MemoryBlock,
    // which another class need not have.
    if (!cls || !REALObjectIsA(srcBlock, cls)) return false;
    RBInteger size = BlockSize(srcBlock);
    // A larger block is accepted and its tail is unused. For 480 needed bytes, a block of 480 or
    // 500 passes and one of 479 is refused.
    if (size < bytes) return false;
    uint8_t* p = BlockAddress(srcBlock);
    if (!p) return false;
    // The lock comes after the last check that can fail, so the refusals above have nothing to
    // undo. The finalizer releases it.
    LockObject(srcBlock);
    block = srcBlock;
    bm->pixels = p;
  } else {
    // The reference from creation becomes the record's own, so no second lock is taken here,
    // unlike for a caller's block.
    block = NewBlock(bytes);
    if (!block) return false;
    uint8_t* p = BlockAddress(block);
    if (!p) {
      // The new block is not in the record yet, so the finalizer would not release it and it has
      // to be released here.
      UnlockObject(block);
      return false;
    }
    bm->pixels = p;
  }
  // From here on nothing can fail, so isValid, memoryBlock and the dimensions change together. A
  // non-null memoryBlock is also what makes later constructor calls return at once.
  bm->isValid = 1;
  bm->memoryBlock = block;
  bm->width = width;
  bm->height = height;
  bm->rowBytes = rowBytes;
  return true;
}

// ---- initializer and finalizer ---------------------------------------------

void RawBitmap_Initialize(REALobject self) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  if (!bm) return;
  // The zeroed record is what the rest relies on: a null memoryBlock lets a constructor run, null
  // profile pointers mean no profile, and isValid 0 makes pixel calls do nothing.
  std::memset(bm, 0, sizeof *bm);
  // The two resolution properties read these fields directly by offset, so the defaults show even
  // on a bitmap whose constructor was refused.
  bm->horizontalResolution = 72;
  bm->verticalResolution = 72;
  bm->depth = 8;
}

void RawBitmap_Finalize(REALobject self) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  if (!bm) return;
  // A bitmap whose constructors were refused has no block, so there may be nothing to unlock. If a
  // script still holds the block through the MemoryBlock property, that reference keeps it alive.
  if (bm->memoryBlock) UnlockObject(bm->memoryBlock);
  bm->memoryBlock = nullptr;
  // The pixels lie inside the memory block, so they are dropped with it and never freed
  // separately.
  bm->pixels = nullptr;
  bm->isValid = 0;
  RBFree(bm->iccProfileName);
  RBFree(bm->iccProfileData);
  bm->iccProfileName = nullptr;
  bm->iccProfileData = nullptr;
  bm->iccProfileLength = 0;
}

// ---- channel constructors ------------------------------------------------------

void ChannelConstructor(REALobject self, RBInteger width, RBInteger height, RBInteger channels,
                        RBInteger rowBytes) noexcept {
  // Shared body of the three constructors without an image format. It checks the arguments, finds
  // the format and attaches the buffer before it writes the layout, so a refused call leaves the
  // record as it was.
  RawBitmapRecord* bm = RawBitmapData(self);
  if (!bm || bm->memoryBlock) return;  // a bitmap never takes a second buffer
  // The upper limit also protects the index into kFormatOfChannels below, which has entries up to
  // 4; entry 0 is only filler because a count of 0 is refused here.
  if (width < 1 || height < 1 || channels < 1 || channels > 4) return;
  RBInteger minRow;
  // Each channel takes one byte, so width 100 with 3 channels needs 300 bytes per row: 304 is
  // accepted with 4 bytes of padding, 299 is refused. minRow is read only when the product did not
  // overflow.
  if (!Multiply(width, channels, &minRow) || rowBytes < minRow) return;
  static constexpr RBInteger kFormatOfChannels[5] = {0, kFormat_g, kFormat_gA, kFormat_RGB, kFormat_RGBA};
  const RBFormatInfo* f = RBFindFormat(kFormatOfChannels[channels]);
  // The buffer is attached last among the steps that can fail; afterwards the layout can be filled
  // in without an error path.
  if (!f || !AttachBuffer(bm, nullptr, width, height, rowBytes)) return;
  // A format constructor refused earlier may have stored its format's table
  // row; nothing of it belongs to this layout.
  bm->keyOffset = 0;
  bm->isFloat = 0;
  bm->blitRowToRGB = nullptr;
  bm->blitRowToRGBA = nullptr;
  bm->channels = channels;
  bm->depth = 8;
  // With 8 bits per channel, bytes per pixel and channel count are the same number.
  bm->pixelBytes = channels;
  bm->imageFormat = f->format;
  bm->formatHandler = f->handler;
  bm->redOffset = f->redOffset;
  bm->greenOffset = f->greenOffset;
  bm->blueOffset = f->blueOffset;
  bm->alphaOffset = f->alphaOffset;
  bm->hasAlpha = f->hasAlpha;
  bm->colorSpace = f->colorSpace;
  std::memcpy(bm->componentOffsets, f->componentOffsets, sizeof bm->componentOffsets);
  // No blit callbacks and no key offset: these layouts are set up as the
  // format constructor's table row minus those fields.
}

// Two arguments give a tightly packed RGBA bitmap: width 100 makes rows of 400 bytes. If the
// product overflows, the record stays untouched and invalid.
void RawBitmap_Constructor2(REALobject self, RBInteger width, RBInteger height) noexcept {
  RBInteger rowBytes;
  if (!Multiply(width, 4, &rowBytes)) return;
  ChannelConstructor(self, width, height, 4, rowBytes);
}

// The channel count is not checked before the multiplication. A count of 0, a negative one or 5
// passes this point and is refused by ChannelConstructor.
void RawBitmap_Constructor3(REALobject self, RBInteger width, RBInteger height, RBInteger channels) noexcept {
  RBInteger rowBytes;
  if (!Multiply(width, channels, &rowBytes)) return;
  ChannelConstructor(self, width, height, channels, rowBytes);
}

// The row length is taken literally. A rowBytes of 0 is refused here, whereas the format
// constructor reads 0 as tightly packed.
void RawBitmap_Constructor4(REALobject self, RBInteger width, RBInteger height, RBInteger channels,
                            RBInteger rowBytes) noexcept {
  ChannelConstructor(self, width, height, channels, rowBytes);
}

// ---- properties ------------------------------------------------------------------

RawBitmapRecord* Rec(REALobject self) noexcept { return RawBitmapData(self); }

// The unnamed second parameter is the param value of the property row, which these getters do not
// need. Before a constructor has succeeded the width is 0 from the initializer.
RBInteger GetWidth(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b ? b->width : 0; }
RBInteger GetHeight(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b ? b->height : 0; }
RBInteger GetChannels(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b ? b->channels : 0; }
// 0 is also the value of GRAY, so it does not show by itself that the bitmap is unusable; IsValid
// tells that.
RBInteger GetColorSpace(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b ? b->colorSpace : 0; }
RBBoolean GetHasAlpha(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b && b->hasAlpha; }
RBInteger GetRowBytes(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b ? b->rowBytes : 0; }
RBInteger GetDepth(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b ? b->depth : 0; }
RBInteger GetPixelBytes(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b ? b->pixelBytes : 0; }
RBBoolean GetIsValid(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b && b->isValid; }
// As with the colour space, 0 is a real entry (g), and the format constructor stores the format
// even if it later refuses the size. Only IsValid shows whether there are pixels.
RBInteger GetImageFormat(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b ? b->imageFormat : 0; }
RBBoolean GetPremultiplied(REALobject self, RBInteger) noexcept { auto* b = Rec(self); return b && b->premultiplied; }

REALobject GetMemoryBlock(REALobject self, RBInteger) noexcept {
  RawBitmapRecord* b = Rec(self);
  if (!b || !b->memoryBlock) return nullptr;
  // The lock is the reference handed to the caller. Without it, the caller's release would use up
  // the record's own reference and leave pixels dangling.
  LockObject(b->memoryBlock);
  return b->memoryBlock;
}

RBBoolean GetHasICCProfile(REALobject self, RBInteger) noexcept {
  RawBitmapRecord* b = Rec(self);
  // Only the data counts: a name alone gives false. A stored profile of length 0 gives true,
  // because RBSetICCProfile still allocates one byte for it.
  return b && b->iccProfileData != nullptr;
}

REALstring GetICCProfileName(REALobject self, RBInteger) noexcept {
  RawBitmapRecord* b = Rec(self);
  if (!b || !b->iccProfileName) return nullptr;
  // The strlen relies on the terminator that RBSetICCProfile copies along with the name.
  return REALBuildStringWithEncoding(b->iccProfileName, static_cast<RBInteger>(std::strlen(b->iccProfileName)),
                                     kREALTextEncodingUTF8);
}

REALstring GetICCProfileData(REALobject self, RBInteger) noexcept {
  RawBitmapRecord* b = Rec(self);
  if (!b || !b->iccProfileData || b->iccProfileLength <= 0) return nullptr;
  // The profile is binary, so it goes out with an explicit length and raw encoding; zero bytes
  // inside it do not end the string.
  return REALBuildStringWithEncoding(b->iccProfileData, b->iccProfileLength, kREALTextEncodingRaw);
}

// ---- ICC profile methods -----------------------------------------------------------

void RawBitmap_ClearICCColorProfile(REALobject self) noexcept {
  RawBitmapRecord* b = Rec(self);
  if (!b) return;
  RBFree(b->iccProfileName);
  RBFree(b->iccProfileData);
  // The pointers must be cleared after freeing, since the finalizer and RBSetICCProfile free
  // whatever they find here.
  b->iccProfileName = nullptr;
  b->iccProfileData = nullptr;
  b->iccProfileLength = 0;
  b->iccReserved32 = 0;
  b->iccReserved8 = 0;
}

void RawBitmap_CopyICCColorProfileFrom(REALobject self, REALobject source) noexcept {
  // Copying a bitmap's profile onto itself would change nothing, so it ends here. A null source
  // leaves the current profile in place.
  if (!source || source == self) return;
  RawBitmapRecord* b = Rec(self);
  // The source is an argument from the caller, so its class is checked before its record is read.
  RawBitmapRecord* s = RawBitmapDataIfA(source);
  if (!b || !s) return;
  // A source without a profile passes null for name and data, which removes the target's profile
  // as well.
  RBSetICCProfile(b, s->iccProfileName, s->iccProfileData, s->iccProfileLength);
}

// ---- registration record -------------------------------------------------------------

template <typename F>
inline void* Fn(F f) noexcept {
  // The host's tables hold untyped pointers, so the compiler no longer checks the signature. The
  // declared type in each row has to match the C++ function by hand.
  return reinterpret_cast<void*>(f);
}
template <typename F>
inline REALproc Proc(F f) noexcept {
  return reinterpret_cast<REALproc>(f);
}

constexpr uint32_t kMember = REALconsoleSafeMember;

// A null setter after the getter makes a property read-only. Rows with REALstandardGetter have no
// function of their own: the host reads the field at the given offset, so the field's size must
// fit the declared type.
REALproperty gProperties[] = {
    {nullptr, "Width", "Integer", kMember, Fn(GetWidth), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Height", "Integer", kMember, Fn(GetHeight), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Channels", "Integer", kMember, Fn(GetChannels), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "ColorSpace", "ColorSpaces", kMember, Fn(GetColorSpace), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "HasAlphaChannel", "Boolean", kMember, Fn(GetHasAlpha), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "RowBytes", "Integer", kMember, Fn(GetRowBytes), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Depth", "Integer", kMember, Fn(GetDepth), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "PixelBytes", "Integer", kMember, Fn(GetPixelBytes), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "IsValid", "Boolean", kMember, Fn(GetIsValid), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "HorizontalResolution", "Integer", kMember, REALstandardGetter, nullptr,
     offsetof(RawBitmapRecord, horizontalResolution), nullptr, 0, nullptr},
    {nullptr, "VerticalResolution", "Integer", kMember, REALstandardGetter, nullptr,
     offsetof(RawBitmapRecord, verticalResolution), nullptr, 0, nullptr},
    {nullptr, "MemoryBlock", "MemoryBlock", kMember, Fn(GetMemoryBlock), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "ImageFormat", "RawBitmapFormat", kMember, Fn(GetImageFormat), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "HasICCColorProfile", "Boolean", kMember, Fn(GetHasICCProfile), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "ICCColorProfileName", "String", kMember, Fn(GetICCProfileName), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "IsFloatPixelMap", "Boolean", kMember, REALstandardGetter, nullptr, offsetof(RawBitmapRecord, isFloat),
     nullptr, 0, nullptr},
    {nullptr, "ICCProfileData", "String", kMember, Fn(GetICCProfileData), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Premultiplied", "Boolean", kMember, Fn(GetPremultiplied), nullptr, 0, nullptr, 0, nullptr},
};

// The host calls by the declaration text, so its parameter types and order must match the C++
// function after self. Pixel and PixelAlpha fill the second slot with a setter, which receives the
// assigned value as its last argument.
REALmethodDefinition gMethods[] = {
    {Proc(RawBitmap_Constructor2), nullptr, "Constructor(width as Integer,height as Integer)", kMember, 0, nullptr},
    {Proc(RawBitmap_Constructor3), nullptr, "Constructor(width as Integer,height as Integer,channels as Integer)",
     kMember, 0, nullptr},
    {Proc(RawBitmap_Constructor4), nullptr,
     "Constructor(width as Integer,height as Integer,channels as Integer,rowBytes as Integer)", kMember, 0, nullptr},
    {Proc(RawBitmap_FormatConstructor), nullptr,
     "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
     "RawBitmapFormat)",
     kMember, 0, nullptr},
    {Proc(RawBitmap_Pixel), Proc(RawBitmap_SetPixel), "Pixel(x as Integer, y as Integer) as Color", kMember, 0,
     nullptr},
    {Proc(RawBitmap_FillRect), nullptr,
     "FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)", kMember, 0,
     nullptr},
    {Proc(RawBitmap_DrawLine), nullptr,
     "DrawLine(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)", kMember, 0, nullptr},
    {Proc(RawBitmap_DrawLineAntialiased), nullptr,
     "DrawLineAntialiased(x1 as Integer, y1 as Integer,x2 as Integer, y2 as Integer, lineColor as Color)", kMember,
     0, nullptr},
    {Proc(RawBitmap_DrawBitmap), nullptr, "DrawBitmap(source as RawBitmap, x as Integer, y as Integer)", kMember, 0,
     nullptr},
    {Proc(RawBitmap_PixelAlpha), Proc(RawBitmap_SetPixelAlpha), "PixelAlpha(x as Integer, y as Integer) as UInt8",
     kMember, 0, nullptr},
    {Proc(RawBitmap_FillRectAlpha), nullptr,
     "FillRectAlpha(x as Integer, y as Integer,width as Integer, height as Integer, alpha as UInt8)", kMember, 0,
     nullptr},
    {Proc(RawBitmap_CopyICCColorProfileFrom), nullptr, "CopyICCColorProfileFrom(source as RawBitmap)", kMember, 0,
     nullptr},
    {Proc(RawBitmap_ClearICCColorProfile), nullptr, "ClearICCColorProfile()", kMember, 0, nullptr},
    {Proc(RawBitmap_Clone), nullptr, "Clone(addAlphaChannel as Boolean) as RawBitmap", kMember, 0, nullptr},
    {Proc(RawBitmap_Convert), nullptr, "Convert(imageFormat as RawBitmapFormat) as RawBitmap", 0, 0, nullptr},
    {Proc(RawBitmap_Unpremultiply), nullptr, "Unpremultiply()", 0, 0, nullptr},
    {Proc(RawBitmap_GetPixelComponents), nullptr,
     "GetPixelComponents(x as Integer, y as Integer, ByRef r as Single, ByRef g as Single, ByRef b as Single, ByRef "
     "k as Single, ByRef a as Single)",
     kMember, 0, nullptr},
    {Proc(RawBitmap_SetPixelComponents), nullptr,
     "SetPixelComponents(x as Integer, y as Integer, r as Single, g as Single, b as Single, k as Single, a as "
     "Single)",
     kMember, 0, nullptr},
};

// The numbers are what scripts pass as imageFormat and what reaches RBFindFormat, so they must
// agree with the format table. They are not contiguous (16 is followed by 20, 23 by 30) and cannot
// serve as array indexes.
const char* gFormatEntries[] = {
    "g = 0",     "gA = 1",        "Ag = 2",       "RGB = 3",       "BGR = 4",       "RGBA = 5",
    "ARGB = 6",  "BGRA = 7",      "ABGR = 8",     "RGBX = 9",      "XRGB = 10",     "BGRX = 11",
    "XBGR = 12", "CMYK = 13",     "CMYKA = 14",   "CCMMYYKK = 15", "CCMMYYKKAA = 16", "RRGGBB = 20",
    "RRGGBBAA = 21", "gg = 22",   "ggAA = 23",    "RGBf = 30",
};
// These values are what the ColorSpace property returns from the record.
const char* gColorSpaceEntries[] = {"GRAY = 0", "RGB = 1", "CMYK = 2", "UNKNOWN = 30"};

REALenum gEnums[] = {
    {"RawBitmapFormat", "Integer", 0, gFormatEntries, sizeof gFormatEntries / sizeof gFormatEntries[0]},
    {"ColorSpaces", "Integer", 0, gColorSpaceEntries, sizeof gColorSpaceEntries / sizeof gColorSpaceEntries[0]},
};

// The initializer is positional, so the null and 0 entries must stay in place. The host allocates
// sizeof(RawBitmapRecord) bytes per instance, and the address of this definition is the key by
// which RawBitmapData finds them.
REALclassDefinition gRawBitmapClass = {
    kCurrentREALControlVersion,
    "RawBitmap",
    nullptr,
    sizeof(RawBitmapRecord),
    0,
    RawBitmap_Initialize,
    RawBitmap_Finalize,
    gProperties,
    sizeof gProperties / sizeof gProperties[0],
    gMethods,
    sizeof gMethods / sizeof gMethods[0],
    nullptr, 0,  // events
    nullptr, 0,  // event instances
    nullptr,     // interfaces
    nullptr, 0,  // attributes
    nullptr, 0,  // constants
    0,           // flags (console-safe is added before registration)
    nullptr, 0,  // shared properties
    nullptr, 0,  // shared methods
    nullptr, 0,  // delegates
    gEnums,
    sizeof gEnums / sizeof gEnums[0],
};

// A row added or dropped by accident stops the build here. An intended change to the table has to
// change the count too.
static_assert(sizeof gProperties / sizeof gProperties[0] == 18, "18 properties");
static_assert(sizeof gMethods / sizeof gMethods[0] == 18, "18 methods");
static_assert(sizeof gFormatEntries / sizeof gFormatEntries[0] == 22, "22 formats");

}  // namespace

// ---- shared with the other bitmapcore sources ------------------------------------------

REALclassDefinition* RawBitmapClass() noexcept { return &gRawBitmapClass; }

// Does not check the class, so self must be known to be a RawBitmap, as in the registered methods.
// For objects passed in as arguments use RawBitmapDataIfA.
RawBitmapRecord* RawBitmapData(REALobject self) noexcept {
  if (!self) return nullptr;
  return static_cast<RawBitmapRecord*>(REALGetClassData(self, &gRawBitmapClass));
}

RawBitmapRecord* RawBitmapDataIfA(REALobject obj) noexcept {
  if (!obj) return nullptr;
  REALclassRef cls = RawBitmapClassRef();
  // A failed class look-up counts as a mismatch, so callers get null rather than a record of
  // unknown type.
  if (!cls || !REALObjectIsA(obj, cls)) return nullptr;
  return RawBitmapData(obj);
}

void RBBindObjectLocks() noexcept {
  // A name that does not resolve gives null, and the wrappers then fall back to the SDK functions.
  gLockObject = reinterpret_cast<LockFn>(RBResolveEntry("REALLockObject"));
  gUnlockObject = reinterpret_cast<LockFn>(RBResolveEntry("REALUnlockObject"));
}

// Drops what was looked up from the host so that the next use fetches it again. The method
// pointers go together with the class they were loaded from.
void RBClearBitmapCaches() noexcept {
  gMemoryBlockClass = nullptr;
  gRawBitmapClassRef = nullptr;
  gBlockConstructor = nullptr;
  gBlockPointer = nullptr;
}

// Unlike ChannelConstructor, this writes the layout before checking the size. A refused call
// therefore leaves format fields behind, but memoryBlock stays null and isValid 0, so another
// constructor may still run.
void RawBitmap_FormatConstructor(REALobject self, REALobject srcBlock, RBInteger width, RBInteger height,
                                 RBInteger rowBytes, RBInteger imageFormat) noexcept {
  RawBitmapRecord* bm = RawBitmapData(self);
  if (!bm || bm->memoryBlock) return;  // a bitmap never takes a second buffer
  // These defaults are what an unknown imageFormat leaves behind: no channel offsets, depth 8 and
  // RGB.
  bm->redOffset = bm->greenOffset = bm->blueOffset = bm->alphaOffset = bm->keyOffset = kNoChannel;
  bm->depth = 8;
  bm->colorSpace = kSpaceRGB;
  const RBFormatInfo* f = RBFindFormat(imageFormat);
  if (!f) return;
  bm->pixelBytes = f->pixelBytes;
  bm->channels = f->channels;
  bm->formatHandler = f->handler;
  bm->redOffset = f->redOffset;
  bm->greenOffset = f->greenOffset;
  bm->blueOffset = f->blueOffset;
  bm->alphaOffset = f->alphaOffset;
  bm->keyOffset = f->keyOffset;
  bm->hasAlpha = f->hasAlpha;
  bm->depth = f->depth;
  bm->colorSpace = f->colorSpace;
  std::memcpy(bm->componentOffsets, f->componentOffsets, sizeof bm->componentOffsets);
  bm->isFloat = f->isFloat;
  bm->blitRowToRGB = f->blitRowToRGB;
  bm->blitRowToRGBA = f->blitRowToRGBA;
  bm->imageFormat = imageFormat;
  RBInteger minRow;
  // The row length counts whole pixels in bytes, not channels, so deeper formats are covered by
  // the table's pixelBytes.
  if (!Multiply(width, f->pixelBytes, &minRow)) return;
  // Zero means tightly packed. With width 10 and 4 bytes per pixel it becomes 40; a given 48
  // leaves 8 bytes of padding per row, and 39 is refused below.
  if (rowBytes == 0) rowBytes = minRow;
  if (width < 1 || height < 1 || rowBytes < minRow) return;
  // The result is not passed on, as a constructor returns nothing; callers learn of a failure from
  // isValid. A null srcBlock makes AttachBuffer allocate a new block.
  AttachBuffer(bm, srcBlock, width, height, rowBytes);
}

REALobject RBNewRawBitmap(RBInteger width, RBInteger height, RBInteger imageFormat,
                          RawBitmapRecord** record) noexcept {
  // Cleared first, so the early returns below leave the caller with a null record and not an old
  // pointer.
  if (record) *record = nullptr;
  REALclassRef cls = RawBitmapClassRef();
  if (!cls) return nullptr;
  REALobject obj = REALnewInstanceWithClass(cls);
  if (!obj) return nullptr;
  // No source block and a row length of 0: the bitmap gets its own tightly packed buffer.
  RawBitmap_FormatConstructor(obj, nullptr, width, height, 0, imageFormat);
  if (record) *record = RawBitmapData(obj);
  // The object is returned even if the constructor refused the size or format, so the caller must
  // test isValid in the record. The caller holds the reference and has to release it.
  return obj;
}

void RBSetICCProfile(RawBitmapRecord* bm, const char* name, const void* data, int32_t length) noexcept {
  // Works in three steps: copy the arguments, check both copies, then replace the old profile.
  // Null for both name and data ends with no profile.
  if (!bm) return;
  // Copies first: the arguments may point into the current profile.
  char* newName = nullptr;
  if (name) {
    // The terminator is counted in, because the name getter measures the stored string with
    // strlen.
    const size_t n = std::strlen(name) + 1;
    newName = static_cast<char*>(RBMalloc(n));
    if (newName) std::memcpy(newName, name, n);
  }
  uint8_t* newData = nullptr;
  int32_t newLength = 0;
  // A negative length is treated as no data: the old data is dropped and the length becomes 0,
  // while a given name is still stored.
  if (data && length >= 0) {
    // At least one byte is requested, so that a null result can only mean failure and an empty
    // profile still has a non-null pointer.
    newData = static_cast<uint8_t*>(RBMalloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (newData) {
      if (length > 0) std::memcpy(newData, data, static_cast<size_t>(length));
      newLength = length;
    }
  }
  // Without memory for both copies the profile stays as it was: never half
  // a profile. Callers that need it check the record.
  if ((name && !newName) || (data && length >= 0 && !newData)) {
    RBFree(newName);
    RBFree(newData);
    return;
  }
  // The old buffers go only now, after the arguments have been copied; freeing them earlier would
  // destroy the source when a caller passes this record's own pointers.
  RBFree(bm->iccProfileName);
  RBFree(bm->iccProfileData);
  bm->iccProfileName = newName;
  bm->iccProfileData = newData;
  bm->iccProfileLength = newLength;
}
