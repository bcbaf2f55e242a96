// A module of our own that registers classes, a module and an interface
// using every part of the registration vocabulary, and shared methods that
// exercise host entries from the module side, so the stand-in host can be
// tested the way real modules use it.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "rb_plugin.h"

namespace {

// Shared by the initializers, finalizers and constructors of both classes. It keeps growing until
// sharedClearLog empties it, so entries left by earlier objects stand in front of later ones.
std::string gLog;   // initializer / finalizer order, read with HsBase.Log()

// The comma goes in only when something is already logged, so the text has no leading comma after
// a clear: two calls give "init HsBase,Constructor()".
void logEvent(const char* what) {
  if (!gLog.empty()) gLog += ",";
  gLog += what;
}

// The length is passed explicitly, so a NUL inside s doesn't cut the string short. The caller owns
// the returned reference and must release it or hand it on.
REALstring utf8(const std::string& s) {
  return REALBuildString(s.data(), static_cast<RBInteger>(s.size()), kREALTextEncodingUTF8);
}

// Copies the bytes out, so the result stays valid after s is released. A null contents pointer
// becomes an empty string, which callers can't tell from a string of length zero.
std::string bytesOf(REALstring s) {
  size_t n = 0;
  const void* p = REALGetStringContents(s, &n);
  return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

// ---- HsBase ----
struct BaseData {
  // The numbers noted on the first two fields are byte offsets. The property table takes its
  // offsets from offsetof, so it follows a reordering by itself, but these notes do not.
  RBInteger intField;     // 0
  uint8_t boolField;      // sizeof(RBInteger)
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  int8_t i8;
  int16_t i16;
  int32_t i32;
  int64_t i64;
  double dbl;
  float sgl;
  RBColor color;
  void* ptr;
  // The four reference fields, str, obj, name and child, are released in baseFini; a new one has
  // to be added there too.
  REALstring str;         // standard String field
  REALobject obj;         // standard object field
  REALstring name;        // behind getter/setter functions
  REALobject child;
  RBInteger mode;
  // A 2 by 2 grid stored row by row: x=0, y=1 is element 2.
  RBColor pixels[4];
};

// Declared ahead because the functions below use its address as the key to their data, while its
// definition needs those functions and the tables built from them.
extern REALclassDefinition baseClass;

// Finds the HsBase part of an object by the address of baseClass. It also serves HsDerived
// objects, as derivedInit shows.
BaseData* base(REALobject o) { return static_cast<BaseData*>(REALGetClassData(o, &baseClass)); }

// The mode of 1 is more than a default: derivedInit looks for it to tell that this function has
// already run.
void baseInit(REALobject o) {
  logEvent("init HsBase");
  base(o)->mode = 1;
}

// Balances the references the object still holds. For name and child these are the locks taken in
// nameSet and childSet; leaving one out would keep that string or object alive after its owner is
// gone.
void baseFini(REALobject o) {
  logEvent("fini HsBase");
  BaseData* d = base(o);
  REALUnlockString(d->str);
  REALUnlockObject(d->obj);
  REALUnlockString(d->name);
  REALUnlockObject(d->child);
}

void baseCtor0(REALobject o) { logEvent("Constructor()"); base(o)->intField = 1; }
void baseCtor1(REALobject o, RBInteger a) { logEvent("Constructor(a)"); base(o)->intField = a; }
RBInteger baseAdd(REALobject, RBInteger x, RBInteger y) { return x + y; }
double baseScale(REALobject, double v, float f) { return v * f; }
// The casts on f and h keep the arithmetic signed. Without the one on h the whole sum would be
// worked out as uint64_t. With a = -1, h = 3 and the rest zero the result is 2, so a lost sign or
// a shifted argument shows.
int64_t baseMix(REALobject, int8_t a, uint8_t b, int16_t c, uint16_t d, int32_t e, uint32_t f, int64_t g, uint64_t h) {
  return a + b + c + d + e + static_cast<int64_t>(f) + g + static_cast<int64_t>(h);
}
// ByRef parameters arrive as pointers to the caller's variables, so the writes here are what the
// caller sees.
void baseSwap(REALobject, RBInteger* a, RBInteger* b) {
  RBInteger t = *a;
  *a = *b;
  *b = t;
}
// Covers three kinds of ByRef value at once. A v of 3 becomes 1.5, and odd is set to true whatever
// v was.
void baseHalve(REALobject, float* v, RBBoolean* odd, REALstring* label) {
  *v /= 2;
  *odd = true;
  // The label slot owns its string, so the old one is released before the pointer is overwritten.
  // The fresh reference from utf8 then belongs to the slot and is not released here.
  REALUnlockString(*label);
  *label = utf8("halved");
}
// The argument stays the caller's, while the result needs a reference of its own. Without the
// lock, releasing both would drop one reference too many.
REALstring baseEcho(REALobject, REALstring s) {
  REALLockString(s);
  return s;
}
// Follows the same ownership rule as baseEcho, for objects.
REALobject baseSame(REALobject, REALobject o) {
  REALLockObject(o);
  return o;
}
// Coordinates other than 0 and 1 give colour 0 instead of reading outside the array. The last
// valid one, (1, 1), is element 3.
RBColor basePixel(REALobject o, RBInteger x, RBInteger y) {
  if (x < 0 || x > 1 || y < 0 || y > 1) return 0;
  return base(o)->pixels[y * 2 + x];
}
// Writes outside the grid are dropped silently, with the same bounds as basePixel.
void baseSetPixel(REALobject o, RBInteger x, RBInteger y, RBColor c) {
  if (x < 0 || x > 1 || y < 0 || y > 1) return;
  base(o)->pixels[y * 2 + x] = c;
}
// Packs the arguments into separate decimal places, so the result shows which defaults were filled
// in. With a = 1 and the declared defaults 255 and true it is 1000 + 2550 + 1 = 3551.
RBInteger baseDefaults(REALobject, RBInteger a, uint8_t b, RBBoolean c) { return a * 1000 + b * 10 + (c ? 1 : 0); }
// With a = 1 and the declared defaults 0.5 and 65535 the result is 65536.5, which a double holds
// exactly.
double baseDefaultsF(REALobject, double a, float b, uint16_t c) { return a + b + c; }

// The unnamed RBInteger is the number from the property's table row, which this getter doesn't
// need. The lock gives the caller a reference of its own, apart from the one the field keeps.
REALstring nameGet(REALobject o, RBInteger) {
  REALstring s = base(o)->name;
  REALLockString(s);
  return s;
}
// The new string is locked before the old one is released. If the same string is assigned again
// and the field holds its last reference, the other order would free it before it is stored.
void nameSet(REALobject o, RBInteger, REALstring s) {
  REALLockString(s);
  REALUnlockString(base(o)->name);
  base(o)->name = s;
}
REALobject childGet(REALobject o, RBInteger) {
  REALobject c = base(o)->child;
  REALLockObject(c);
  return c;
}
// Locks before it unlocks for the same reason as nameSet: the new child may be the one already
// stored.
void childSet(REALobject o, RBInteger, REALobject c) {
  REALLockObject(c);
  REALUnlockObject(base(o)->child);
  base(o)->child = c;
}
RBInteger modeGet(REALobject o, RBInteger) { return base(o)->mode; }
void modeSet(REALobject o, RBInteger, RBInteger m) { base(o)->mode = m; }
// param comes from the property row, which passes 2 for Half, so an intField of 5 reads as 2.5.
// The casts prevent integer division, which would give 2.
double halfGet(REALobject o, RBInteger param) { return static_cast<double>(base(o)->intField) / static_cast<double>(param); }

// Shared methods that exercise entries from the module side.
REALobject sharedMake(RBInteger a) {
  // Creating the object and running its constructor are separate steps here: the constructor is
  // looked up and called by hand below.
  REALobject o = REALnewInstanceOfClass(&baseClass);
  if (!o) {
    // Host without PluginNewInstanceOfClass: look the class up by name.
    o = REALnewInstanceWithClass(REALGetClassRef("HsBase"));
  }
  if (!o) return nullptr;
  // The declaration text selects the overload with one parameter. The cast switches off type
  // checking, so the pointer type has to match baseCtor1: the object first, then the integer. If
  // the lookup finds nothing, the object is returned without a constructor call.
  auto ctor = reinterpret_cast<void (*)(REALobject, RBInteger)>(REALLoadObjectMethod(o, "Constructor(a as Integer)"));
  if (ctor) ctor(o, a);
  return o;
}
REALstring sharedLog() { return utf8(gLog); }
void sharedClearLog() { gLog.clear(); }
double sharedVersion() { return REALGetRBVersion(); }
RBBoolean sharedInRuntime() { return REALinRuntime(); }
// The temporary from bytesOf lives until the end of the full expression, so the pointer from
// c_str() is valid throughout the lookup. The one-line helpers below rely on this too.
RBBoolean sharedHasClass(REALstring name) { return REALGetClassRef(bytesOf(name).c_str()) != nullptr; }
RBBoolean sharedIsA(REALobject o, REALstring cls) { return REALObjectIsA(o, REALGetClassRef(bytesOf(cls).c_str())); }
// Looks the data up through a class reference found by name, whereas sharedBaseData goes through
// the address of the definition. This gives two routes to compare for one object.
void* sharedPluginData(REALobject o, REALstring cls) { return REALGetPluginData(o, REALGetClassRef(bytesOf(cls).c_str())); }
void* sharedBaseData(REALobject o) { return REALGetClassData(o, &baseClass); }
RBBoolean sharedHasMethod(REALobject o, REALstring decl) { return REALLoadObjectMethod(o, bytesOf(decl).c_str()) != nullptr; }

// Calls a host-code object through the interface declarations.
REALstring sharedGreet(REALobject g, REALstring who) {
  // The lookup returns an untyped pointer; the object itself becomes the first argument of the
  // call. If g has no such method the result is nil. Otherwise the reference that fn returns
  // passes straight on to the caller.
  auto fn = reinterpret_cast<REALstring (*)(REALobject, REALstring)>(
      REALLoadObjectMethod(g, "Greet(name as String) as String"));
  return fn ? fn(g, who) : nullptr;
}
// Returns -2 when h lacks the method, -1 when the run completes, and otherwise the row at which it
// was cancelled. With rows = 120 the handler sees 0, 50, 100 and then 120; a cancel at 100 returns
// 100.
RBInteger sharedProgress(REALobject h, RBInteger rows) {
  auto fn = reinterpret_cast<void (*)(REALobject, uint64_t, uint64_t, uint64_t, RBBoolean*)>(REALLoadObjectMethod(
      h, "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)"));
  if (!fn) return -2;
  RBBoolean cancel = false;
  for (RBInteger y = 0; y < rows; y += 50) {
    fn(h, static_cast<uint64_t>(y), static_cast<uint64_t>(rows), 0, &cancel);
    if (cancel) return y;
  }
  // Reports completion even if rows is not a multiple of 50. With rows = 0 it is the one call
  // made. Its cancel answer is ignored, since nothing is left to stop.
  fn(h, static_cast<uint64_t>(rows), static_cast<uint64_t>(rows), 0, &cancel);
  return -1;
}

// A MemoryBlock the way bitmapcore makes one.
REALobject sharedNewBlock(RBInteger bytes) {
  // The class is found by name because this module has no definition for it. As in sharedMake, the
  // constructor must be called separately to give the block its size.
  REALobject b = REALnewInstanceWithClass(REALGetClassRef("MemoryBlock"));
  if (!b) return nullptr;
  auto ctor = reinterpret_cast<void (*)(REALobject, RBInteger)>(REALLoadObjectMethod(b, "Constructor(bytes as Integer)"));
  if (ctor) ctor(b, bytes);
  return b;
}
// The address comes from the block's own conversion operator, found by its declaration. Nil means
// that the method was missing or that the operator itself returned nil.
void* sharedBlockAddress(REALobject b) {
  auto conv = reinterpret_cast<void* (*)(REALobject)>(REALLoadObjectMethod(b, "Operator_Convert() As Ptr"));
  return conv ? conv(b) : nullptr;
}

// FolderItem access the way the codecs do it.
REALstring sharedPathOf(REALobject f) {
  // Each outcome has its own text: "(no path)" if the property can't be read, "(not convertible)"
  // if there is no UTF-8 form, and otherwise the path. The early return has nothing to release.
  REALstring path = nullptr;
  if (!REALGetPropValueString(f, "NativePath", &path)) return utf8("(no path)");
  REALstringData data;
  std::string r = "(not convertible)";
  if (REALGetStringData(path, kREALTextEncodingUTF8, &data)) {
    // The bytes are copied with their explicit length before the data is disposed of, because
    // data.data must not be used after that.
    r.assign(static_cast<const char*>(data.data), data.length);
    REALDisposeStringData(&data);
  }
  // The property read handed over a reference, so it is released here on both the converted and
  // the unconverted route.
  REALUnlockString(path);
  return utf8(r);
}
// Keeps a failed property read (-1) apart from a file that does not exist (0).
RBInteger sharedFileState(REALobject f) {
  RBBoolean exists = false;
  if (!REALGetPropValueBoolean(f, "Exists", &exists)) return -1;
  return exists ? 1 : 0;
}
// True means that Delete was found and called, not that the file is gone; sharedFileState can tell
// that.
RBBoolean sharedDeleteFile(REALobject f) {
  auto del = reinterpret_cast<void (*)(REALobject)>(REALLoadObjectMethod(f, "Delete()"));
  if (!del) return false;
  del(f);
  return true;
}

// Empty fields are kept: "a,,b" gives three items and "a," gives two, the last one empty. An empty
// input gives no items at all, rather than one empty item.
REALarray sharedMakeArray(REALstring csv) {
  std::string s = bytesOf(csv);
  std::vector<std::string> items;
  size_t pos = 0;
  // s never changes in the loop, so this test only skips empty input; the loop ends at the break,
  // after the field with no comma behind it.
  while (!s.empty()) {
    size_t c = s.find(',', pos);
    items.push_back(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  // The host is given the highest index, not the count: three items pass 2, and none pass -1 for
  // an empty array.
  REALarray a = REALCreateArray(kREALArrayTypeString, static_cast<RBInteger>(items.size()) - 1);
  if (!a) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    REALstring v = utf8(items[i]);
    REALSetArrayValueString(a, static_cast<RBInteger>(i), v);
    // Releases the reference that utf8 created, once the value has been stored in the array.
    // Without it each item would leak one reference.
    REALUnlockString(v);
  }
  return a;
}

// Bytes of s in the encoding, as a raw string; nil when the host cannot.
REALstring sharedBytesIn(REALstring s, RBInteger encoding) {
  REALstringData data;
  if (!REALGetStringData(s, static_cast<uint32_t>(encoding), &data)) return nullptr;
  // The copy is built before the data is disposed of, because it reads from that buffer. No
  // encoding is passed, so the bytes go over without a label.
  REALstring r = REALBuildString(data.data, static_cast<RBInteger>(data.length));
  REALDisposeStringData(&data);
  return r;
}
// Units up to the terminating NUL of the string data (1 byte for UTF-8, 2 for UTF-16).
RBInteger sharedTerminatedLength(REALstring s, RBInteger encoding) {
  // Ignores the reported length and trusts only the terminator, so a NUL inside the text ends the
  // count early: "ab", NUL, "c" gives 2. A result of -1 means that the host could not supply the
  // encoding.
  REALstringData data;
  if (!REALGetStringData(s, static_cast<uint32_t>(encoding), &data)) return -1;
  RBInteger n = 0;
  // UTF-16 must be scanned in 16-bit units, since "a" already contains a zero byte there. A
  // character stored as a surrogate pair counts as two.
  if (encoding == kREALTextEncodingUTF16) {
    const auto* p = static_cast<const uint16_t*>(data.data);
    while (p[n]) ++n;
  } else {
    const auto* p = static_cast<const char*>(data.data);
    while (p[n]) ++n;
  }
  REALDisposeStringData(&data);
  return n;
}
REALstring sharedConvert(REALstring s, RBInteger encoding) { return REALConvertString(s, static_cast<uint32_t>(encoding)); }
RBInteger sharedEncodingOf(REALstring s) { return static_cast<RBInteger>(REALGetStringEncoding(s)); }
REALstring sharedConcat(REALstring a, REALstring b) { return REALAddStrings(a, b); }
// The odd start value shows whether the host wrote the length when it returned null. Null with
// length 0 gives -1, while null with n untouched gives -124. A non-null pointer gives the plain
// length.
RBInteger sharedLengthOf(REALstring s) {
  size_t n = 123;
  const void* p = REALGetStringContents(s, &n);
  return p ? static_cast<RBInteger>(n) : -static_cast<RBInteger>(n) - 1;
}
// The source holds ten digits, so length should not go beyond 10. For zero or a negative length
// the host gets a null pointer together with the length unchanged.
REALstring sharedBuild(RBInteger length, RBInteger encoding) {
  static const char bytes[] = "0123456789";
  return REALBuildStringWithEncoding(length > 0 ? bytes : nullptr, length, static_cast<uint32_t>(encoding));
}

// Property access by name from the module side.
RBInteger sharedIntProp(REALobject o, REALstring name) {
  // The success flag is ignored on purpose of the result: if the host writes nothing, -777 comes
  // back, so tests should not store that value in a property.
  RBInteger v = -777;
  REALGetPropValueInteger(o, bytesOf(name).c_str(), &v);
  return v;
}
RBBoolean sharedSetIntProp(REALobject o, REALstring name, RBInteger v) {
  return REALSetPropValueInteger(o, bytesOf(name).c_str(), v);
}
REALobject sharedObjProp(REALobject o, REALstring name) {
  // Nil stands both for a property that holds no object and for one that the host did not write.
  REALobject v = nullptr;
  REALGetPropValueObject(o, bytesOf(name).c_str(), &v);
  return v;
}

// Reaches toolsTwice through the host by module name and declaration instead of calling it
// directly. Doubling gives even numbers, so -1 can only mean that the lookup failed.
RBInteger sharedGlobalTwice(RBInteger x) {
  auto fn = reinterpret_cast<RBInteger (*)(RBInteger)>(REALLoadGlobalMethod("HsTools", "Twice(x as Integer) as Integer"));
  return fn ? fn(x) : -1;
}

RBBoolean sharedHasEntry(REALstring name) { return RBResolveEntry(bytesOf(name).c_str()) != nullptr; }

// Asks the host about `count` buffer allocations; bit i set = the i-th was refused.
RBInteger sharedBufferFailures(RBInteger count) {
  // The host is only asked; nothing is allocated here. With count = 4 and the second and fourth
  // refused, bits 1 and 3 are set and the result is 10. count must stay below the bit width of
  // RBInteger.
  RBInteger bits = 0;
  for (RBInteger i = 0; i < count; ++i)
    if (TestShouldFailAllocation(16)) bits |= RBInteger{1} << i;
  return bits;
}

// Deliberate misuse, for the ledger's fault reports.
void sharedOverRelease(REALobject o) {
  // No lock in this function matches either release, and that imbalance is its purpose, so it must
  // not be evened out.
  REALUnlockObject(o);
  REALUnlockObject(o);
}
void sharedKeepData(REALstring s) {
  REALstringData data;
  REALGetStringData(s, kREALTextEncodingUTF8, &data);   // never disposed
}

// The number after the accessors has two uses. For the standard accessors it is the field's offset
// in BaseData; for our own functions it arrives as their RBInteger argument, which is how Half
// gets its 2. A null setter makes a property read-only. IntField and ReadOnlyInt share one field,
// so a write to the first shows in the second.
REALproperty baseProperties[] = {
    {nullptr, "IntField", "Integer", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, intField), nullptr, 0, nullptr},
    {nullptr, "BoolField", "Boolean", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, boolField), nullptr, 0, nullptr},
    {nullptr, "U8", "UInt8", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, u8), nullptr, 0, nullptr},
    {nullptr, "U16", "UInt16", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, u16), nullptr, 0, nullptr},
    {nullptr, "U32", "UInt32", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, u32), nullptr, 0, nullptr},
    {nullptr, "U64", "UInt64", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, u64), nullptr, 0, nullptr},
    {nullptr, "I8", "Int8", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, i8), nullptr, 0, nullptr},
    {nullptr, "I16", "Int16", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, i16), nullptr, 0, nullptr},
    {nullptr, "I32", "Int32", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, i32), nullptr, 0, nullptr},
    {nullptr, "I64", "Int64", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, i64), nullptr, 0, nullptr},
    {nullptr, "Dbl", "Double", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, dbl), nullptr, 0, nullptr},
    {nullptr, "Sgl", "Single", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, sgl), nullptr, 0, nullptr},
    {nullptr, "Tint", "Color", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, color), nullptr, 0, nullptr},
    {nullptr, "Where", "Ptr", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, ptr), nullptr, 0, nullptr},
    {nullptr, "Text", "String", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, str), nullptr, 0, nullptr},
    {nullptr, "Thing", "Object", 4, REALstandardGetter, REALstandardSetter, offsetof(BaseData, obj), nullptr, 0, nullptr},
    {nullptr, "Name", "String", 4, reinterpret_cast<void*>(&nameGet), reinterpret_cast<void*>(&nameSet), 0, nullptr, 0, nullptr},
    {nullptr, "Child", "HsBase", 4, reinterpret_cast<void*>(&childGet), reinterpret_cast<void*>(&childSet), 0, nullptr, 0, nullptr},
    {nullptr, "Mode", "HsMode", 4, reinterpret_cast<void*>(&modeGet), reinterpret_cast<void*>(&modeSet), 0, nullptr, 0, nullptr},
    {nullptr, "Half", "Double", 4, reinterpret_cast<void*>(&halfGet), nullptr, 2, nullptr, 0, nullptr},
    {nullptr, "ReadOnlyInt", "Integer", 4, REALstandardGetter, nullptr, offsetof(BaseData, intField), nullptr, 0, nullptr},
};

// The cast erases the function's type, so the compiler can't compare a function with the
// declaration beside it. Parameter order, widths and result type have to be kept in step by hand.
#define FN(f) reinterpret_cast<REALproc>(&(f))
// The second pointer is a setter: Pixel pairs basePixel with baseSetPixel, which takes the
// assigned value as its last argument. Unused borrows modeSet because its shape fits, an object
// and two integers, with the enum parameter arriving as the second.
REALmethodDefinition baseMethods[] = {
    {FN(baseCtor0), nullptr, "Constructor()", 4, 0, nullptr},
    {FN(baseCtor1), nullptr, "Constructor(a as Integer)", 4, 0, nullptr},
    {FN(baseAdd), nullptr, "Add(x as Integer, y as Integer) as Integer", 4, 0, nullptr},
    {FN(baseScale), nullptr, "Scale(v as Double, f as Single) as Double", 4, 0, nullptr},
    {FN(baseMix), nullptr,
     "Mix(a as Int8, b as UInt8, c as Int16, d as UInt16, e as Int32, f as UInt32, g as Int64, h as UInt64) as Int64", 4, 0,
     nullptr},
    {FN(baseSwap), nullptr, "Swap(ByRef a as Integer, ByRef b as Integer)", 4, 0, nullptr},
    {FN(baseHalve), nullptr, "Halve(ByRef v as Single, ByRef odd as Boolean, ByRef label as String)", 4, 0, nullptr},
    {FN(baseEcho), nullptr, "Echo(s as String) as String", 4, 0, nullptr},
    {FN(baseSame), nullptr, "Same(o as HsBase) as HsBase", 4, 0, nullptr},
    {FN(basePixel), FN(baseSetPixel), "Pixel(x as Integer, y as Integer) as Color", 4, 0, nullptr},
    {FN(baseDefaults), nullptr, "Defaults(a as Integer, b as UInt8 = 255, c as Boolean = true) as Integer", 4, 0, nullptr},
    {FN(baseDefaultsF), nullptr, "DefaultsF(a as Double, b as Single = 0.5, c as UInt16 = 65535) as Double", 4, 0, nullptr},
    {FN(modeSet), nullptr, "Unused(p as Integer, m as HsBase.HsMode)", 4, 0, nullptr},
};

// Shared methods get no object in front of their arguments: sharedMake takes only a, while
// baseCtor1 takes the object and then a.
REALmethodDefinition baseShared[] = {
    {FN(sharedBufferFailures), nullptr, "BufferFailures(count as Integer) as Integer", 4, 0, nullptr},
    {FN(sharedHasEntry), nullptr, "HasEntry(name as String) as Boolean", 4, 0, nullptr},
    {FN(sharedMake), nullptr, "Make(a as Integer) as HsBase", 4, 0, nullptr},
    {FN(sharedLog), nullptr, "Log() as String", 4, 0, nullptr},
    {FN(sharedClearLog), nullptr, "ClearLog()", 4, 0, nullptr},
    {FN(sharedVersion), nullptr, "Version() as Double", 4, 0, nullptr},
    {FN(sharedInRuntime), nullptr, "InRuntime() as Boolean", 4, 0, nullptr},
    {FN(sharedHasClass), nullptr, "HasClass(name as String) as Boolean", 4, 0, nullptr},
    {FN(sharedIsA), nullptr, "IsA(o as Object, cls as String) as Boolean", 4, 0, nullptr},
    {FN(sharedPluginData), nullptr, "PluginData(o as Object, cls as String) as Ptr", 4, 0, nullptr},
    {FN(sharedBaseData), nullptr, "BaseData(o as Object) as Ptr", 4, 0, nullptr},
    {FN(sharedHasMethod), nullptr, "HasMethod(o as Object, decl as String) as Boolean", 4, 0, nullptr},
    {FN(sharedGreet), nullptr, "Greet(g as IHsGreeter, who as String) as String", 4, 0, nullptr},
    {FN(sharedProgress), nullptr, "Progress(h as Object, rows as Integer) as Integer", 4, 0, nullptr},
    {FN(sharedNewBlock), nullptr, "NewBlock(bytes as Integer) as MemoryBlock", 4, 0, nullptr},
    {FN(sharedBlockAddress), nullptr, "BlockAddress(b as MemoryBlock) as Ptr", 4, 0, nullptr},
    {FN(sharedPathOf), nullptr, "PathOf(f as FolderItem) as String", 4, 0, nullptr},
    {FN(sharedFileState), nullptr, "FileState(f as FolderItem) as Integer", 4, 0, nullptr},
    {FN(sharedDeleteFile), nullptr, "DeleteFile(f as FolderItem) as Boolean", 4, 0, nullptr},
    {FN(sharedMakeArray), nullptr, "MakeArray(csv as String) as String()", 4, 0, nullptr},
    {FN(sharedBytesIn), nullptr, "BytesIn(s as String, encoding as Integer) as String", 4, 0, nullptr},
    {FN(sharedTerminatedLength), nullptr, "TerminatedLength(s as String, encoding as Integer) as Integer", 4, 0, nullptr},
    {FN(sharedConvert), nullptr, "Convert(s as String, encoding as Integer) as String", 4, 0, nullptr},
    {FN(sharedEncodingOf), nullptr, "EncodingOf(s as String) as Integer", 4, 0, nullptr},
    {FN(sharedConcat), nullptr, "Concat(a as String, b as String) as String", 4, 0, nullptr},
    {FN(sharedLengthOf), nullptr, "LengthOf(s as String) as Integer", 4, 0, nullptr},
    {FN(sharedBuild), nullptr, "Build(length as Integer, encoding as Integer) as String", 4, 0, nullptr},
    {FN(sharedIntProp), nullptr, "IntProp(o as Object, name as String) as Integer", 4, 0, nullptr},
    {FN(sharedSetIntProp), nullptr, "SetIntProp(o as Object, name as String, v as Integer) as Boolean", 4, 0, nullptr},
    {FN(sharedObjProp), nullptr, "ObjProp(o as Object, name as String) as Object", 4, 0, nullptr},
    {FN(sharedGlobalTwice), nullptr, "GlobalTwice(x as Integer) as Integer", 4, 0, nullptr},
    {FN(sharedOverRelease), nullptr, "OverRelease(o as Object)", 4, 0, nullptr},
    {FN(sharedKeepData), nullptr, "KeepData(s as String)", 4, 0, nullptr},
};

// Each entry carries its value in the text, with a negative and a hexadecimal one among them (&h7F
// is 127). The count of 4 in baseEnums is written by hand and must follow this list.
const char* modeEntries[] = {"Off = 0", "On = 1", "Auto = -5", "Big = &h7F"};
REALenum baseEnums[] = {{"HsMode", "Integer", 0, modeEntries, 4}};
REALconstant baseConstants[] = {{"Version = 7.5", nullptr, 36}, {"Greeting = \"hi\"", nullptr, 0}};

// The fields are filled by position, so a value left out shifts all that follow. Properties,
// methods and shared methods are counted with sizeof, but the 2 for constants and the 1 for enums
// are literals to be updated by hand.
REALclassDefinition baseClass = {
    kCurrentREALControlVersion, "HsBase", nullptr, sizeof(BaseData), 0, &baseInit, &baseFini,
    baseProperties, sizeof(baseProperties) / sizeof(baseProperties[0]),
    baseMethods, sizeof(baseMethods) / sizeof(baseMethods[0]),
    nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
    baseConstants, 2, 0, nullptr, 0,
    baseShared, sizeof(baseShared) / sizeof(baseShared[0]),
    nullptr, 0, baseEnums, 1};

// ---- HsDerived: subclass implementing IHsGreeter ----
struct DerivedData {
  RBInteger greetings;
  uint8_t tag;
};
extern REALclassDefinition derivedClass;
// An HsDerived object has two separate data blocks: this one, and the BaseData that base() finds
// for the same object.
DerivedData* derived(REALobject o) { return static_cast<DerivedData*>(REALGetClassData(o, &derivedClass)); }

// A tag of 7 therefore records that HsBase was initialized before HsDerived.
void derivedInit(REALobject o) {
  logEvent("init HsDerived");
  // The base's initializer ran first.
  if (base(o) && base(o)->mode == 1) derived(o)->tag = 7;
}
void derivedFini(REALobject) { logEvent("fini HsDerived"); }
REALstring derivedGreet(REALobject o, REALstring who) {
  derived(o)->greetings++;
  return utf8("hello " + bytesOf(who));
}
RBInteger derivedCount(REALobject o) { return derived(o)->greetings; }
// Multiplying makes the override visible: Add(3, 4) is 12 here and 7 in HsBase.
RBInteger derivedAdd(REALobject, RBInteger x, RBInteger y) { return x * y; }   // overrides HsBase.Add
// Widens the one-byte field to the Integer that the property declares. A standard getter for
// Integer would read a full RBInteger at that offset.
RBInteger derivedTag(REALobject o, RBInteger) { return derived(o)->tag; }

REALproperty derivedProperties[] = {
    {nullptr, "Greetings", "Integer", 4, REALstandardGetter, nullptr, offsetof(DerivedData, greetings), nullptr, 0, nullptr},
    {nullptr, "Tag", "Integer", 4, reinterpret_cast<void*>(&derivedTag), nullptr, 0, nullptr, 0, nullptr},
};
REALmethodDefinition derivedMethods[] = {
    {FN(derivedGreet), nullptr, "Greet(name as String) as String", 4, 0, nullptr},
    {FN(derivedCount), nullptr, "Count() as Integer", 4, 0, nullptr},
    {FN(derivedAdd), nullptr, "Add(x as Integer, y as Integer) as Integer", 4, 0, nullptr},
};
// The superclass and the interface are given by name, so both are registered before this class in
// PluginEntry. Greet and Count in derivedMethods use the same declarations as the interface. The
// counts 2 and 3 are literals.
REALclassDefinition derivedClass = {
    kCurrentREALControlVersion, "HsDerived", "HsBase", sizeof(DerivedData), 0, &derivedInit, &derivedFini,
    derivedProperties, 2, derivedMethods, 3,
    nullptr, 0, nullptr, 0, "IHsGreeter", nullptr, 0,
    nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};

// ---- interface ----
REALmethodDefinition greeterMethods[] = {
    {nullptr, nullptr, "Greet(name as String) as String", 4, 0, nullptr},
    {nullptr, nullptr, "Count() as Integer", 4, 0, nullptr},
};
// The interface's methods have null function pointers, as they only state what an implementing
// class must declare.
REALinterfaceDefinition greeterInterface = {kCurrentREALControlVersion, "IHsGreeter", greeterMethods, 2, nullptr, 0};

// ---- module HsTools with a nested class ----
struct InnerData {
  RBInteger level;
};
extern REALclassDefinition innerClass;
RBInteger toolsTwice(RBInteger x) { return 2 * x; }
// The enum parameter arrives as a plain RBInteger, matching the Integer type given in toolsEnums.
void innerSetLevel(REALobject o, RBInteger level) {
  static_cast<InnerData*>(REALGetClassData(o, &innerClass))->level = level;
}
REALobject innerPeer(REALobject o) {
  REALLockObject(o);
  return o;
}
// The type is written "Level" here but "HsTools.Level" in SetLevel, so a host has to resolve both
// the short and the qualified name. With no setter, the field changes through innerSetLevel.
REALproperty innerProperties[] = {
    {nullptr, "Level", "Level", 4, REALstandardGetter, nullptr, offsetof(InnerData, level), nullptr, 0, nullptr},
};
REALmethodDefinition innerMethods[] = {
    {FN(innerSetLevel), nullptr, "SetLevel(level as HsTools.Level)", 4, 0, nullptr},
    {FN(innerPeer), nullptr, "Peer() as HsTools.Inner", 4, 0, nullptr},
};
// Has no initializer or finalizer, as its data holds no references to release. It reaches the host
// through toolsClasses, not through a REALRegisterClass call of its own.
REALclassDefinition innerClass = {
    kCurrentREALControlVersion, "Inner", nullptr, sizeof(InnerData), 0, nullptr, nullptr,
    innerProperties, 1, innerMethods, 2,
    nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
    nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
// Holds pointers rather than copies, so the registered definition is the same one whose address
// innerSetLevel uses to find its data.
REALclassDefinition* toolsClasses[] = {&innerClass};
REALmethodDefinition toolsMethods[] = {{FN(toolsTwice), nullptr, "Twice(x as Integer) as Integer", 4, 0, nullptr}};
const char* levelEntries[] = {"Low = 1", "High = 9"};
REALenum toolsEnums[] = {{"Level", "Integer", 0, levelEntries, 2}};
REALconstant toolsConstants[] = {{"Answer = 42", nullptr, 0}};
REALmoduleDefinition toolsModule = {kCurrentREALControlVersion, "HsTools", toolsMethods, 1, toolsConstants, 1,
                                    nullptr, 0, nullptr, 0, toolsEnums, 1, nullptr, 0, nullptr, 0, toolsClasses, 1};
#undef FN

}  // namespace

// The order matters: the interface and HsBase come before HsDerived, which names both, and HsBase
// is marked console safe before it is registered. The definitions are globals, so their addresses
// stay valid after this returns. Being noexcept, the function ends the process if an exception
// tries to leave it.
void PluginEntry() noexcept {
  REALRegisterInterface(&greeterInterface);
  SetClassConsoleSafe(&baseClass);
  REALRegisterClass(&baseClass);
  REALRegisterClass(&derivedClass);
  REALRegisterModule(&toolsModule);
}
