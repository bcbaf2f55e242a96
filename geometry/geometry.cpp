// Host binding of the geometry value classes: registration records, the
// methods and computed properties, and the creation of new instances.
#include <stddef.h>

#include "geometry.h"
#include "rb_plugin.h"
#include "rb_register.h"

namespace {

// Exposes points, rectangles and byte ranges to the host as classes whose state is a plain record
// inside each object. The host enters through the functions listed in the property and method
// tables; they fetch the record, leave the arithmetic to geom, and change the record or return a
// result. New objects take one path, NewWithRecord, which overwrites the whole record of a fresh
// instance. PluginEntry registers the class definitions, which tie record sizes and tables
// together.
constexpr uint32_t kMember = REALconsoleSafeMember;

// Declared ahead because the record accessors need these addresses, while the definitions further
// down need the tables, which need the functions that use the accessors.
extern REALclassDefinition gPointClass;
extern REALclassDefinition gRectangleClass;
extern REALclassDefinition gRangeClass;

// Record type and class definition must belong together in these three accessors. Callers test the
// result for null before touching a field, also for object arguments that may be nil.
PointRecord* PointData(REALobject obj) noexcept { return rbreg::DataOf<PointRecord>(obj, &gPointClass); }
RectangleRecord* RectData(REALobject obj) noexcept { return rbreg::DataOf<RectangleRecord>(obj, &gRectangleClass); }
UInt8RangeRecord* RangeData(REALobject obj) noexcept { return rbreg::DataOf<UInt8RangeRecord>(obj, &gRangeClass); }

// 1 once the host is known to offer "PluginNewInstanceOfClass", 0 when it
// does not, -1 before the first look.
int gHasNewInstanceOfClass = -1;

// A new instance of one of our classes (initializer run, no constructor).
// Hosts without "PluginNewInstanceOfClass" get the class by its full name.
REALobject NewInstance(REALclassDefinition* def, const char* fullName) noexcept {
  // The lookup runs once and its answer is kept for later instances; PluginEntry sets the flag
  // back to -1 so that the next call asks again.
  if (gHasNewInstanceOfClass < 0)
    gHasNewInstanceOfClass = RBResolveEntry("PluginNewInstanceOfClass") ? 1 : 0;
  // The flag must be settled before this test: -1 would count as true and call the entry on a host
  // that lacks it.
  if (gHasNewInstanceOfClass) return REALnewInstanceOfClass(def);
  REALclassRef cls = REALGetClassRef(fullName);
  return cls ? REALnewInstanceWithClass(cls) : nullptr;
}

// Copies value over the whole record, so the result does not depend on what the initializer left
// there. def, fullName and data must name the same class, because data looks for a Record in the
// object made from the other two.
template <typename Record>
REALobject NewWithRecord(REALclassDefinition* def, const char* fullName, const Record& value,
                         Record* (*data)(REALobject)) noexcept {
  REALobject obj = NewInstance(def, fullName);
  if (!obj) return nullptr;
  Record* rec = data(obj);
  if (!rec) {  // not an instance we can fill: give nothing rather than a blank
    // The new reference is still held here on this path, so it has to be dropped or the blank
    // object would leak.
    REALUnlockObject(obj);
    return nullptr;
  }
  *rec = value;
  return obj;
}

// ---- Point -------------------------------------------------------------------

void Point_Constructor0(REALobject self) noexcept {
  if (PointRecord* p = PointData(self)) *p = PointRecord{0, 0};
}

void Point_Constructor2(REALobject self, RBInteger x, RBInteger y) noexcept {
  if (PointRecord* p = PointData(self)) *p = PointRecord{x, y};
}

REALobject NewPoint(const PointRecord& value) noexcept {
  return NewWithRecord(&gPointClass, "VantorelGeometry.Point", value, PointData);
}

// Getter of the Clone property: each read builds a separate Point, so later changes to the copy
// leave self as it was. The integer argument is not used.
REALobject Point_Clone(REALobject self, RBInteger) noexcept {
  const PointRecord* p = PointData(self);
  return p ? NewPoint(*p) : nullptr;
}

// A nil operand gives nil: there is nothing to add.
REALobject Point_Add(REALobject self, REALobject rval) noexcept {
  const PointRecord* a = PointData(self);
  const PointRecord* b = PointData(rval);
  if (!a || !b) return nullptr;
  return NewPoint(geom::PointSum(*a, *b));
}

// x and y need no code of their own: the standard accessors reach the record by offset, so the
// fields must keep the size of the declared Integer. Clone names a function instead and, without a
// setter, is read-only.
REALproperty gPointProperties[] = {
    {nullptr, "x", "Integer", kMember, REALstandardGetter, REALstandardSetter,
     offsetof(PointRecord, x), nullptr, 0, nullptr},
    {nullptr, "y", "Integer", kMember, REALstandardGetter, REALstandardSetter,
     offsetof(PointRecord, y), nullptr, 0, nullptr},
    {nullptr, "Clone", "VantorelGeometry.Point", kMember, reinterpret_cast<void*>(&Point_Clone),
     nullptr, 0, nullptr, 0, nullptr},
};

// The casts hide the C++ signatures from the compiler, so parameters and return types must be kept
// in step by hand with the declaration text given to the host.
REALmethodDefinition gPointMethods[] = {
    {reinterpret_cast<REALproc>(&Point_Constructor0), nullptr, "Constructor()", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Point_Constructor2), nullptr, "Constructor(x as Integer,y as Integer)",
     kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Point_Add), nullptr,
     "Operator_Add(rval as VantorelGeometry.Point) as VantorelGeometry.Point", kMember, 0, nullptr},
};

// ---- Rectangle ---------------------------------------------------------------

void Rect_Constructor0(REALobject self) noexcept {
  if (RectangleRecord* r = RectData(self)) *r = RectangleRecord{0, 0, 0, 0};
}

// Corners are stored as given, without sorting: x1 = 10 and x2 = 3 leave left at 10 and right at
// 3.
void Rect_Constructor4(REALobject self, RBInteger x1, RBInteger y1, RBInteger x2,
                       RBInteger y2) noexcept {
  if (RectangleRecord* r = RectData(self)) *r = RectangleRecord{x1, y1, x2, y2};
}

// A nil corner leaves the rectangle at 0, 0, 0, 0.
void Rect_ConstructorPoints(REALobject self, REALobject p1, REALobject p2) noexcept {
  RectangleRecord* r = RectData(self);
  // The coordinates are copied out of the points, so moving a point later does not move the
  // rectangle.
  const PointRecord* a = PointData(p1);
  const PointRecord* b = PointData(p2);
  if (!r) return;
  if (!a || !b) {
    *r = RectangleRecord{0, 0, 0, 0};
    return;
  }
  *r = RectangleRecord{a->x, a->y, b->x, b->y};
}

REALobject NewRect(const RectangleRecord& value) noexcept {
  return NewWithRecord(&gRectangleClass, "VantorelGeometry.Rectangle", value, RectData);
}

// Width is not a field: geom::Width works it out from the record on each read, so a write to Left
// or Right needs no further bookkeeping.
RBInteger Rect_GetWidth(REALobject self, RBInteger) noexcept {
  const RectangleRecord* r = RectData(self);
  return r ? geom::Width(*r) : 0;
}
void Rect_SetWidth(REALobject self, RBInteger, RBInteger w) noexcept {
  if (RectangleRecord* r = RectData(self)) geom::SetWidth(*r, w);
}
RBInteger Rect_GetHeight(REALobject self, RBInteger) noexcept {
  const RectangleRecord* r = RectData(self);
  return r ? geom::Height(*r) : 0;
}
void Rect_SetHeight(REALobject self, RBInteger, RBInteger h) noexcept {
  if (RectangleRecord* r = RectData(self)) geom::SetHeight(*r, h);
}
REALobject Rect_Clone(REALobject self, RBInteger) noexcept {
  const RectangleRecord* r = RectData(self);
  return r ? NewRect(*r) : nullptr;
}

void Rect_Offset(REALobject self, RBInteger dx, RBInteger dy) noexcept {
  if (RectangleRecord* r = RectData(self)) geom::Offset(*r, dx, dy);
}
void Rect_Inset(REALobject self, RBInteger x, RBInteger y) noexcept {
  if (RectangleRecord* r = RectData(self)) geom::Inset(*r, x, y);
}
RBBoolean Rect_Contains(REALobject self, RBInteger x, RBInteger y) noexcept {
  const RectangleRecord* r = RectData(self);
  return r && geom::Contains(*r, x, y);
}
// Overload of Contains for a Point. A nil point gives False, and the order of the && tests keeps p
// from being read before it is checked.
RBBoolean Rect_ContainsPoint(REALobject self, REALobject pt) noexcept {
  const RectangleRecord* r = RectData(self);
  const PointRecord* p = PointData(pt);
  return r && p && geom::Contains(*r, p->x, p->y);
}
// Without a record the answer is True, whereas Contains and Equal then say False.
RBBoolean Rect_IsEmpty(REALobject self) noexcept {
  const RectangleRecord* r = RectData(self);
  return !r || geom::IsEmpty(*r);
}
// The result is a new Rectangle. A nil r2 gives nil rather than a copy of self, so callers joining
// several rectangles must start from a real one.
REALobject Rect_Union(REALobject self, REALobject r2) noexcept {
  const RectangleRecord* a = RectData(self);
  const RectangleRecord* b = RectData(r2);
  if (!a || !b) return nullptr;
  return NewRect(geom::Union(*a, *b));
}
RBBoolean Rect_Equal(REALobject self, REALobject r2) noexcept {
  const RectangleRecord* a = RectData(self);
  const RectangleRecord* b = RectData(r2);
  return a && b && geom::Equal(*a, *b);
}

// The four edges are written straight into the record, in whatever order the values fall. Width
// and Height go through functions that do not use an offset, hence the 0.
REALproperty gRectangleProperties[] = {
    {nullptr, "Left", "Integer", kMember, REALstandardGetter, REALstandardSetter,
     offsetof(RectangleRecord, left), nullptr, 0, nullptr},
    {nullptr, "Top", "Integer", kMember, REALstandardGetter, REALstandardSetter,
     offsetof(RectangleRecord, top), nullptr, 0, nullptr},
    {nullptr, "Right", "Integer", kMember, REALstandardGetter, REALstandardSetter,
     offsetof(RectangleRecord, right), nullptr, 0, nullptr},
    {nullptr, "Bottom", "Integer", kMember, REALstandardGetter, REALstandardSetter,
     offsetof(RectangleRecord, bottom), nullptr, 0, nullptr},
    {nullptr, "Width", "Integer", kMember, reinterpret_cast<void*>(&Rect_GetWidth),
     reinterpret_cast<void*>(&Rect_SetWidth), 0, nullptr, 0, nullptr},
    {nullptr, "Height", "Integer", kMember, reinterpret_cast<void*>(&Rect_GetHeight),
     reinterpret_cast<void*>(&Rect_SetHeight), 0, nullptr, 0, nullptr},
    {nullptr, "Clone", "VantorelGeometry.Rectangle", kMember, reinterpret_cast<void*>(&Rect_Clone),
     nullptr, 0, nullptr, 0, nullptr},
};

REALmethodDefinition gRectangleMethods[] = {
    {reinterpret_cast<REALproc>(&Rect_Constructor0), nullptr, "Constructor()", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_Constructor4), nullptr,
     "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_ConstructorPoints), nullptr,
     "Constructor(p1 as VantorelGeometry.Point,p2 as VantorelGeometry.Point)", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_Offset), nullptr, "Offset(dx as Integer, dy as Integer)",
     kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_Inset), nullptr, "Inset(x as Integer, y as Integer)", kMember,
     0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_Contains), nullptr,
     "Contains(x as Integer, y as Integer) as Boolean", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_ContainsPoint), nullptr,
     "Contains(pt as VantorelGeometry.Point) as Boolean", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_IsEmpty), nullptr, "IsEmpty() as Boolean", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_Union), nullptr,
     "Union(r2 as VantorelGeometry.Rectangle) as VantorelGeometry.Rectangle", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Rect_Equal), nullptr,
     "Equal(r2 as VantorelGeometry.Rectangle) as Boolean", kMember, 0, nullptr},
};

// ---- UInt8Range --------------------------------------------------------------

void Range_Constructor0(REALobject self) noexcept {
  if (UInt8RangeRecord* r = RangeData(self)) *r = UInt8RangeRecord{0, 0};
}
void Range_Constructor2(REALobject self, uint8_t minimum, uint8_t maximum) noexcept {
  if (UInt8RangeRecord* r = RangeData(self)) *r = geom::MakeRange(minimum, maximum);
}
uint8_t Range_GetMinimum(REALobject self, RBInteger) noexcept {
  const UInt8RangeRecord* r = RangeData(self);
  return r ? r->minimum : 0;
}
// The setter hands geom the whole record rather than one field, so both bounds are at hand when
// one of them changes.
void Range_SetMinimum(REALobject self, RBInteger, uint8_t v) noexcept {
  if (UInt8RangeRecord* r = RangeData(self)) geom::SetMinimum(*r, v);
}
uint8_t Range_GetMaximum(REALobject self, RBInteger) noexcept {
  const UInt8RangeRecord* r = RangeData(self);
  return r ? r->maximum : 0;
}
void Range_SetMaximum(REALobject self, RBInteger, uint8_t v) noexcept {
  if (UInt8RangeRecord* r = RangeData(self)) geom::SetMaximum(*r, v);
}
RBBoolean Range_Equal(REALobject self, REALobject r2) noexcept {
  const UInt8RangeRecord* a = RangeData(self);
  const UInt8RangeRecord* b = RangeData(r2);
  return a && b && geom::Equal(*a, *b);
}

// Unlike x or Left, the bounds do not use the standard setter: a direct write by offset would
// bypass geom::SetMinimum and geom::SetMaximum. The accessors take uint8_t to match the declared
// UInt8.
REALproperty gRangeProperties[] = {
    {nullptr, "Minimum", "UInt8", kMember, reinterpret_cast<void*>(&Range_GetMinimum),
     reinterpret_cast<void*>(&Range_SetMinimum), 0, nullptr, 0, nullptr},
    {nullptr, "Maximum", "UInt8", kMember, reinterpret_cast<void*>(&Range_GetMaximum),
     reinterpret_cast<void*>(&Range_SetMaximum), 0, nullptr, 0, nullptr},
};

REALmethodDefinition gRangeMethods[] = {
    {reinterpret_cast<REALproc>(&Range_Constructor0), nullptr, "Constructor()", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Range_Constructor2), nullptr,
     "Constructor(minimum as UInt8,maximum as UInt8)", kMember, 0, nullptr},
    {reinterpret_cast<REALproc>(&Range_Equal), nullptr, "Equal(r2 as UInt8Range) as Boolean",
     kMember, 0, nullptr},
};

// ---- registration ------------------------------------------------------------

REALclassDefinition gPointClass = rbreg::Class({
    .name = "Point",
    .dataSize = sizeof(PointRecord),
    .properties = gPointProperties,
    .methods = gPointMethods,
});
// dataSize comes from sizeof, so a field added to the record gets its room in the object; scripts
// see it once it also has a property entry.
REALclassDefinition gRectangleClass = rbreg::Class({
    .name = "Rectangle",
    .dataSize = sizeof(RectangleRecord),
    .properties = gRectangleProperties,
    .methods = gRectangleMethods,
});
REALclassDefinition gRangeClass = rbreg::Class({
    .name = "UInt8Range",
    .dataSize = sizeof(UInt8RangeRecord),
    .properties = gRangeProperties,
    .methods = gRangeMethods,
});

// UInt8Range is registered on its own, outside the module.
REALclassDefinition* gModuleClasses[] = {&gPointClass, &gRectangleClass};

REALmoduleDefinition gGeometryModule = rbreg::Module({.name = "VantorelGeometry", .classes = gModuleClasses});

}  // namespace

// Each class is marked console-safe before the call that registers it: Point and Rectangle through
// the module, UInt8Range by itself. The cached entry lookup is cleared first, so it is made anew
// for the host now loading the plugin.
void PluginEntry() noexcept {
  gHasNewInstanceOfClass = -1;
  SetClassConsoleSafe(&gPointClass);
  SetClassConsoleSafe(&gRectangleClass);
  REALRegisterModule(&gGeometryModule);
  SetClassConsoleSafe(&gRangeClass);
  REALRegisterClass(&gRangeClass);
}
