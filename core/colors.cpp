// The VantorelColors classes GenericColor, RGBColor and CMYKColor: data
// blocks, twin-keeping setters, conversions, comparison, factories and
// their registration (as a module on hosts from 2013.04, else one by one).
#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "colors_kernels.h"
#include "ops.h"

namespace {

// Declared ahead because the data accessors need the addresses of these definitions, while the
// definitions at the end need the method tables built on those accessors.
extern REALclassDefinition gGenericClass;
extern REALclassDefinition gRGBClass;
extern REALclassDefinition gCMYKClass;

// Class references for new colour objects, looked up on first use.
REALclassRef gRGBRef = nullptr;
REALclassRef gCMYKRef = nullptr;

// Null for a nil object or one without an RGB block; the callers below test for it before touching
// a field.
RGBColorRecord* RGBData(REALobject obj) noexcept {
  return obj ? static_cast<RGBColorRecord*>(REALGetClassData(obj, &gRGBClass)) : nullptr;
}
CMYKColorRecord* CMYKData(REALobject obj) noexcept {
  return obj ? static_cast<CMYKColorRecord*>(REALGetClassData(obj, &gCMYKClass)) : nullptr;
}

// The conversions an object points at (the shared table if it has none).
const ColorConversionTable* ConversionsOf(REALobject obj) noexcept {
  // The table pointer sits in the block belonging to GenericColor, not in the RGB or CMYK block,
  // so it is fetched with the base class definition.
  const GenericColorRecord* g =
      obj ? static_cast<GenericColorRecord*>(REALGetClassData(obj, &gGenericClass)) : nullptr;
  // The result is never null, so callers use its slots without a test.
  return g && g->conversions ? g->conversions : RBColorConversions();
}

// The class by its full name inside the module; on hosts where the classes
// were registered at top level, by its plain name.
REALclassRef LookUp(REALclassRef* cache, const char* fullName, const char* plainName) noexcept {
  // The second name is tried only when the first gives null. If both fail the cache stays null, so
  // a later call tries again.
  if (!*cache) *cache = REALGetClassRef(fullName);
  if (!*cache) *cache = REALGetClassRef(plainName);
  return *cache;
}

// A new colour object and its data block; nil when the host gives none.
template <typename Record>
REALobject NewColor(REALclassRef cls, Record* (*data)(REALobject), Record** out) noexcept {
  // On this return and the next, *out is left unwritten, so callers must test the returned object
  // before using their record pointer.
  if (!cls) return nullptr;
  REALobject obj = REALnewInstanceWithClass(cls);
  if (!obj) return nullptr;
  *out = data(obj);
  if (!*out) {
    // The new object is of no use without its block; unlocking gives up the reference just
    // obtained, which would otherwise leak.
    REALUnlockObject(obj);
    return nullptr;
  }
  return obj;
}

REALobject NewRGB(RGBColorRecord** out) noexcept {
  return NewColor(LookUp(&gRGBRef, "VantorelColors.RGBColor", "RGBColor"), RGBData, out);
}
REALobject NewCMYK(CMYKColorRecord** out) noexcept {
  return NewColor(LookUp(&gCMYKRef, "VantorelColors.CMYKColor", "CMYKColor"), CMYKData, out);
}

// ---- GenericColor ------------------------------------------------------------

void Generic_Initialize(REALobject self) noexcept {
  // The block borrows a pointer to a table with static lifetime, so nothing has to be freed when
  // the object goes.
  auto* g = static_cast<GenericColorRecord*>(REALGetClassData(self, &gGenericClass));
  if (g) g->conversions = RBColorConversions();
}

// Empty because the setup happens in Generic_Initialize. It exists to back the protected
// Constructor entry in gGenericMethods.
void Generic_Constructor(REALobject) noexcept {}

// ---- twin-keeping setters ------------------------------------------------------
// Each setter stores its field and the twin of the other width.

template <typename Record>
unsigned char* BlockOf(REALobject self) noexcept {
  // Any record type other than RGBColorRecord takes the CMYK branch, so a third colour record
  // would need its own case here.
  if constexpr (std::is_same_v<Record, RGBColorRecord>)
    return reinterpret_cast<unsigned char*>(RGBData(self));
  else
    return reinterpret_cast<unsigned char*>(CMYKData(self));
}

// The offsets are template arguments, so each property gets its own plain function whose address
// fits the property table. Setting Red8 to 128 writes 128 at offset 0 and the twin 128 x 257 =
// 32896 at offset 4.
template <typename Record, size_t Off8, size_t Off16>
void Set8(REALobject self, RBInteger, uint8_t value) noexcept {
  unsigned char* block = BlockOf<Record>(self);
  if (!block) return;
  const uint16_t twin = ColorTo16(value);
  block[Off8] = value;
  // Copied bytewise because the target is addressed through a byte pointer, which avoids writing
  // through a cast uint16_t pointer.
  memcpy(block + Off16, &twin, sizeof twin);
}

// The 16-bit value is kept exactly and its twin is truncated: 1000 gives 1000 / 257 = 3. Writing
// that 3 back through Set8 would turn the wide field into 771, so a round trip through the narrow
// property loses precision.
template <typename Record, size_t Off8, size_t Off16>
void Set16(REALobject self, RBInteger, uint16_t value) noexcept {
  unsigned char* block = BlockOf<Record>(self);
  if (!block) return;
  memcpy(block + Off16, &value, sizeof value);
  block[Off8] = ColorTo8(value);
}

constexpr uint32_t kMember = REALconsoleSafeMember;

// Builds the row of an 8-bit property. The standard getter reads the field directly at the given
// offset, so only the setter needs code, to keep the twin in step. The type name in the row must
// match the width of the field.
#define RB_TWIN_PROPS(Record, name8, field8, name16, field16)                                  \
  {nullptr, name8, "UInt8", kMember, REALstandardGetter,                                       \
   reinterpret_cast<void*>(                                                                    \
       &Set8<Record, offsetof(Record, field8), offsetof(Record, field16)>),                    \
   offsetof(Record, field8), nullptr, 0, nullptr}

// The 16-bit counterpart. The template arguments keep the order narrow offset, then wide offset;
// swapped, the setter would write two bytes over the 8-bit fields.
#define RB_TWIN_PROPS16(Record, name16, field16, field8)                                       \
  {nullptr, name16, "UInt16", kMember, REALstandardGetter,                                     \
   reinterpret_cast<void*>(                                                                    \
       &Set16<Record, offsetof(Record, field8), offsetof(Record, field16)>),                   \
   offsetof(Record, field16), nullptr, 0, nullptr}

// ---- RGBColor ------------------------------------------------------------------

void RGB_Initialize(REALobject self) noexcept {
  if (RGBColorRecord* c = RGBData(self)) RBRGBInitial(c);
}

// Replaces all eight fields of the existing object. For 0x80FF0000 the transparency 128 becomes
// alpha8 = 127 and alpha16 = 32639, with red at 255 and 65535.
void RGB_FromColor(REALobject self, RBColor value) noexcept {
  if (RGBColorRecord* c = RGBData(self)) RBRGBFromColor(c, value);
}

RBColor RGB_ToColor(REALobject self) noexcept {
  const RGBColorRecord* c = RGBData(self);
  // Built from the 8-bit fields, so the finer part of the 16-bit values is dropped. Without a data
  // block the result 0 reads as opaque black.
  return c ? RBRGBToColor(c) : 0;
}

// 0 when equal, -1 otherwise (no ordering); alpha takes part.
RBInteger RGB_Compare(REALobject self, REALobject value) noexcept {
  // The identity test comes first, so an object equals itself without its data being read.
  if (value == self) return 0;
  const RGBColorRecord* a = RGBData(self);
  const RGBColorRecord* b = RGBData(value);
  // A nil argument ends here and counts as different.
  if (!a || !b) return -1;
  // The wide fields are enough, since each setter and factory here keeps the narrow ones in step
  // with them. Red16 values 1000 and 1001 share Red8 = 3 and still compare as different.
  return a->red16 == b->red16 && a->green16 == b->green16 && a->blue16 == b->blue16 &&
                 a->alpha16 == b->alpha16
             ? 0
             : -1;
}

// Leaves self unchanged and fills a new object through the table self points at. Opaque red
// (65535, 0, 0) has complements 0, 1, 1, so key is 0, cyan 0, and magenta and yellow 65535. The
// conversion writes both widths and copies alpha, so no initial value of the new colour shows
// through.
REALobject RGB_ToCMYK(REALobject self) noexcept {
  const RGBColorRecord* c = RGBData(self);
  if (!c) return nullptr;
  CMYKColorRecord* out;
  REALobject obj = NewCMYK(&out);
  if (obj) ConversionsOf(self)->rgbToCmyk(c, out);
  return obj;
}

// A shared method, hence no self parameter. The initialiser is positional: four narrow values,
// then their four wide twins in the same order.
REALobject RGB_From8(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) noexcept {
  RGBColorRecord* c;
  REALobject obj = NewRGB(&c);
  if (!obj) return nullptr;
  *c = RGBColorRecord{red,           green,           blue,           alpha,
                      ColorTo16(red), ColorTo16(green), ColorTo16(blue), ColorTo16(alpha)};
  return obj;
}

// Keeps the wide values as given and truncates the narrow ones, the same rule as Set16, so a
// colour from this factory equals one built property by property.
REALobject RGB_From16(uint16_t red, uint16_t green, uint16_t blue, uint16_t alpha) noexcept {
  RGBColorRecord* c;
  REALobject obj = NewRGB(&c);
  if (!obj) return nullptr;
  *c = RGBColorRecord{ColorTo8(red), ColorTo8(green), ColorTo8(blue), ColorTo8(alpha),
                      red,           green,           blue,           alpha};
  return obj;
}

// Both rows of a component work on the same pair of fields, so a value set through one name is
// seen at once through the other.
REALproperty gRGBProperties[] = {
    RB_TWIN_PROPS(RGBColorRecord, "Red8", red8, "Red16", red16),
    RB_TWIN_PROPS(RGBColorRecord, "Green8", green8, "Green16", green16),
    RB_TWIN_PROPS(RGBColorRecord, "Blue8", blue8, "Blue16", blue16),
    RB_TWIN_PROPS(RGBColorRecord, "Alpha8", alpha8, "Alpha16", alpha16),
    RB_TWIN_PROPS16(RGBColorRecord, "Red16", red16, red8),
    RB_TWIN_PROPS16(RGBColorRecord, "Green16", green16, green8),
    RB_TWIN_PROPS16(RGBColorRecord, "Blue16", blue16, blue8),
    RB_TWIN_PROPS16(RGBColorRecord, "Alpha16", alpha16, alpha8),
};

// The function pointers are cast to REALproc, so the compiler can't check them against the
// declaration strings. A change to a function's parameters or result must be made in its string
// too. The two Operator_Convert entries differ in direction: the one with a parameter reads a
// Color into the object, the other returns one.
REALmethodDefinition gRGBMethods[] = {
    {reinterpret_cast<REALproc>(&RGB_FromColor), nullptr, "Operator_Convert(value As Color)",
     kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&RGB_ToColor), nullptr, "Operator_Convert() As Color", kMember, 0,
     nullptr},
    {reinterpret_cast<REALproc>(&RGB_Compare), nullptr,
     "Operator_Compare(value As VantorelColors.RGBColor) As Integer", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&RGB_ToCMYK), nullptr,
     "ToCMYKColor() As VantorelColors.CMYKColor", kMember, 0, nullptr},
};

// The two default alphas mean the same opacity, as 255 x 257 = 65535.
REALmethodDefinition gRGBSharedMethods[] = {
    {reinterpret_cast<REALproc>(&RGB_From8), nullptr,
     "From8BitComponents(red as UInt8, green as UInt8, blue as UInt8, alpha as UInt8 = 255) as "
     "VantorelColors.RGBColor",
     kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&RGB_From16), nullptr,
     "From16BitComponents(red as UInt16, green as UInt16, blue as UInt16, alpha as UInt16 = 65535) "
     "as VantorelColors.RGBColor",
     kMember, 0, nullptr},
};

// ---- CMYKColor -----------------------------------------------------------------

void CMYK_Initialize(REALobject self) noexcept {
  if (CMYKColorRecord* c = CMYKData(self)) RBCMYKInitial(c);
}

// Alpha does not take part.
RBInteger CMYK_Compare(REALobject self, REALobject value) noexcept {
  if (value == self) return 0;
  const CMYKColorRecord* a = CMYKData(self);
  const CMYKColorRecord* b = CMYKData(value);
  if (!a || !b) return -1;
  // Two colours that differ in alpha alone therefore give 0 here, whereas RGB_Compare gives -1 for
  // them.
  return a->cyan16 == b->cyan16 && a->magenta16 == b->magenta16 && a->yellow16 == b->yellow16 &&
                 a->key16 == b->key16
             ? 0
             : -1;
}

// The reverse of RGB_ToCMYK, also into a new object. With key at 65535 the fraction k is 1, each
// ink is multiplied by 0, and red, green and blue all come out 0 whatever the inks are.
REALobject CMYK_ToRGB(REALobject self) noexcept {
  const CMYKColorRecord* c = CMYKData(self);
  if (!c) return nullptr;
  RGBColorRecord* out;
  REALobject obj = NewRGB(&out);
  if (obj) ConversionsOf(self)->cmykToRgb(c, out);
  return obj;
}

// The literal 0 among the initialisers takes the place of the padding byte, which sits between
// alpha8 and cyan16 so that the wide fields start at offset 6.
REALobject CMYK_From8(uint8_t cyan, uint8_t magenta, uint8_t yellow, uint8_t key,
                      uint8_t alpha) noexcept {
  CMYKColorRecord* c;
  REALobject obj = NewCMYK(&c);
  if (!obj) return nullptr;
  *c = CMYKColorRecord{cyan,          magenta, yellow, key, alpha, 0, ColorTo16(cyan),
                       ColorTo16(magenta), ColorTo16(yellow), ColorTo16(key), ColorTo16(alpha)};
  return obj;
}

// Here too the 0 stands for the padding byte. A cyan of 40000 is stored as it is, with 40000 / 257
// = 155 as its twin.
REALobject CMYK_From16(uint16_t cyan, uint16_t magenta, uint16_t yellow, uint16_t key,
                       uint16_t alpha) noexcept {
  CMYKColorRecord* c;
  REALobject obj = NewCMYK(&c);
  if (!obj) return nullptr;
  *c = CMYKColorRecord{ColorTo8(cyan), ColorTo8(magenta), ColorTo8(yellow), ColorTo8(key),
                       ColorTo8(alpha), 0, cyan, magenta, yellow, key, alpha};
  return obj;
}

// The offsets come from offsetof, so the order of the rows is independent of the record's layout.
REALproperty gCMYKProperties[] = {
    RB_TWIN_PROPS(CMYKColorRecord, "Cyan8", cyan8, "Cyan16", cyan16),
    RB_TWIN_PROPS(CMYKColorRecord, "Magenta8", magenta8, "Magenta16", magenta16),
    RB_TWIN_PROPS(CMYKColorRecord, "Yellow8", yellow8, "Yellow16", yellow16),
    RB_TWIN_PROPS(CMYKColorRecord, "Key8", key8, "Key16", key16),
    RB_TWIN_PROPS(CMYKColorRecord, "Alpha8", alpha8, "Alpha16", alpha16),
    RB_TWIN_PROPS16(CMYKColorRecord, "Cyan16", cyan16, cyan8),
    RB_TWIN_PROPS16(CMYKColorRecord, "Magenta16", magenta16, magenta8),
    RB_TWIN_PROPS16(CMYKColorRecord, "Yellow16", yellow16, yellow8),
    RB_TWIN_PROPS16(CMYKColorRecord, "Key16", key16, key8),
    RB_TWIN_PROPS16(CMYKColorRecord, "Alpha16", alpha16, alpha8),
};

// There is no Operator_Convert here; a CMYK colour reaches a host Color by way of ToRGBColor and
// the RGB conversion.
REALmethodDefinition gCMYKMethods[] = {
    {reinterpret_cast<REALproc>(&CMYK_ToRGB), nullptr, "ToRGBColor() As VantorelColors.RGBColor",
     kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&CMYK_Compare), nullptr,
     "Operator_Compare(value As VantorelColors.CMYKColor) As Integer", kMember, 0, nullptr},
};

REALmethodDefinition gCMYKSharedMethods[] = {
    {reinterpret_cast<REALproc>(&CMYK_From8), nullptr,
     "From8BitComponents(cyan as UInt8, magenta as UInt8, yellow as UInt8, key as UInt8, alpha as "
     "UInt8 = 255) as VantorelColors.CMYKColor",
     kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&CMYK_From16), nullptr,
     "From16BitComponents(cyan as UInt16, magenta as UInt16, yellow as UInt16, key as UInt16, alpha "
     "as UInt16 = 65535) as VantorelColors.CMYKColor",
     kMember, 0, nullptr},
};

#undef RB_TWIN_PROPS
#undef RB_TWIN_PROPS16

// ---- registration ----------------------------------------------------------------

REALmethodDefinition gGenericMethods[] = {
    {reinterpret_cast<REALproc>(&Generic_Constructor), nullptr, "Constructor()",
     REALScopeProtected | REALconsoleSafeMember, 0, nullptr},
};

// Taking the tables by reference to array lets the compiler deduce their lengths, so a row can be
// added without touching a count. The definition keeps bare pointers to the tables, which must
// therefore outlive it, as the globals passed below do. dataSize must be the size of the record
// that init fills.
template <size_t NP, size_t NM, size_t NS>
REALclassDefinition ColorClass(const char* name, uint32_t dataSize, void (*init)(REALobject),
                               REALproperty (&props)[NP], REALmethodDefinition (&methods)[NM],
                               REALmethodDefinition (&shared)[NS]) {
  REALclassDefinition def{};
  def.version = kCurrentREALControlVersion;
  def.name = name;
  // Deriving from GenericColor is what gives these objects the base block that ConversionsOf
  // reads.
  def.superName = "GenericColor";
  def.dataSize = dataSize;
  def.constructor = init;
  def.properties = props;
  def.propertyCount = static_cast<uint32_t>(NP);
  def.methods = methods;
  def.methodCount = static_cast<uint32_t>(NM);
  def.mFlags = REALconsoleSafe;
  def.sharedMethods = shared;
  def.sharedMethodCount = static_cast<uint32_t>(NS);
  return def;
}

// Besides describing the class, the address of this object is the key passed to REALGetClassData,
// so it must be this same object that gets registered. The method count is written by hand and
// must follow gGenericMethods.
REALclassDefinition gGenericClass = [] {
  REALclassDefinition def{};
  def.version = kCurrentREALControlVersion;
  def.name = "GenericColor";
  def.dataSize = sizeof(GenericColorRecord);
  def.constructor = &Generic_Initialize;
  def.methods = gGenericMethods;
  def.methodCount = 1;
  def.mFlags = REALconsoleSafe;
  return def;
}();

REALclassDefinition gRGBClass = ColorClass("RGBColor", sizeof(RGBColorRecord), &RGB_Initialize,
                                           gRGBProperties, gRGBMethods, gRGBSharedMethods);
REALclassDefinition gCMYKClass = ColorClass("CMYKColor", sizeof(CMYKColorRecord),
                                            &CMYK_Initialize, gCMYKProperties, gCMYKMethods,
                                            gCMYKSharedMethods);

// The base class stands first because the other two name it as their superclass, and the
// one-by-one registration follows this order.
REALclassDefinition* gColorClasses[] = {&gGenericClass, &gRGBClass, &gCMYKClass};

// classCount is a literal and has to change together with gColorClasses.
REALmoduleDefinition gColorModule = [] {
  REALmoduleDefinition def{};
  def.version = kCurrentREALControlVersion;
  def.name = "VantorelColors";
  def.classes = gColorClasses;
  def.classCount = 3;
  return def;
}();

constexpr double kModuleHostVersion = 2013.04;

}  // namespace

// Makes the next NewRGB or NewCMYK ask the host for its class again instead of using a reference
// found earlier. The class definitions themselves stay as they are.
void ClearColorCaches() noexcept {
  gRGBRef = nullptr;
  gCMYKRef = nullptr;
}

// The branch taken decides the names the classes go by: inside the module they are
// VantorelColors.RGBColor and so on, otherwise plain RGBColor. LookUp tries both forms, so object
// creation needs no record of which branch ran. The host is handed pointers to globals, which stay
// in place after this call returns.
void RegisterColorClasses(double hostVersion) noexcept {
  if (hostVersion >= kModuleHostVersion) {
    REALRegisterModule(&gColorModule);
    return;
  }
  for (REALclassDefinition* def : gColorClasses) REALRegisterClass(def);
}
