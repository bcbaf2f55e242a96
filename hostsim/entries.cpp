// Host entries as modules resolve them by name. Each acts on the current
// Host, is noexcept and turns anything unexpected into a zero result (and a
// fault in the ledger where it is the module's misuse).
#include <cstdlib>
#include <cstring>
#include <limits>

#include "internal.h"

namespace hostsim {

using namespace detail;

namespace {

// Unlike Host::current(), which throws without a Host, this gives null, so noexcept callers can
// test a pointer instead of catching.
Host::Impl* current() noexcept { return Host::exists() ? &Host::current().impl() : nullptr; }

// The return type is that of the callable, worked out from an unevaluated call, so current() is
// not run for it. Every entry that touches the Host passes through here: with no Host the callable
// is skipped and a value-initialized result comes back, which is null for a pointer, 0 for a
// number and false for a boolean.
template <typename F>
auto guarded(const char* entry, F&& f) noexcept -> decltype(f(*current())) {
  using R = decltype(f(*current()));
  Host::Impl* I = current();
  if (!I) {
    if constexpr (!std::is_void_v<R>) return R{};
    else return;
  }
  try {
    return f(*I);
  } catch (const std::exception& e) {
    // Building the message allocates and can throw in its turn. An exception leaving a noexcept
    // function ends the process, so a fault that cannot be written is dropped.
    try {
      I->fault(std::string(entry) + " failed: " + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  // Reached only after an exception was caught, as the normal path has already returned.
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace

namespace entries {

// Host::load() sets the stored version to 0 before it calls the module's main function, so a
// module that does not call this leaves 0.
void RegisterPluginVersion(int32_t version) noexcept {
  guarded("RegisterPluginVersion", [&](Host::Impl& I) { I.pluginVersion = version; });
}

double REALGetRBVersion(void) noexcept {
  return guarded("REALGetRBVersion", [&](Host::Impl& I) { return I.options.version; });
}

RBBoolean REALinRuntime(void) noexcept {
  return guarded("REALinRuntime", [&](Host::Impl& I) -> RBBoolean { return I.options.inRuntime; });
}

void REALRegisterClass(REALclassDefinition* def) noexcept {
  // While Host::load() runs a module, loading holds that module's name; outside a load it is empty
  // and the class is put down to "host".
  guarded("PluginRegisterClass", [&](Host::Impl& I) { I.registerClass(def, nullptr, I.loading.empty() ? "host" : I.loading); });
}

void REALRegisterModule(REALmoduleDefinition* def) noexcept {
  guarded("PluginRegisterModule", [&](Host::Impl& I) { I.registerModule(def); });
}

void REALRegisterInterface(REALinterfaceDefinition* def) noexcept {
  guarded("PluginRegisterInterface", [&](Host::Impl& I) { I.registerInterface(def); });
}

REALclassRef REALGetClassRef(const char* name) noexcept {
  // The reference handed out is the address of the ClassInfo itself, so a ClassInfo must not move
  // while modules may hold references. An internal class is answered like an unknown one, as in
  // Host::classRef().
  return guarded("pluginObjectType", [&](Host::Impl& I) -> REALclassRef {
    if (!name) return nullptr;
    const ClassInfo* c = I.findClass(name);
    if (!c || c->internal) return nullptr;
    return reinterpret_cast<REALclassRef>(const_cast<ClassInfo*>(c));
  });
}

REALobject REALnewInstanceWithClass(REALclassRef cls) noexcept {
  return guarded("CreateInstance", [&](Host::Impl& I) -> REALobject {
    const ClassInfo* c = I.classFromRef(cls);
    if (!c) {
      // A null reference quietly yields null, so a module may pass on a failed lookup unchecked;
      // only a non-null value that is no class reference is recorded as misuse.
      if (cls) I.fault("CreateInstance with something that is no class reference");
      return nullptr;
    }
    return I.newInstance(c);
  });
}

REALobject REALnewInstanceOfClass(REALclassDefinition* def) noexcept {
  return guarded("PluginNewInstanceOfClass", [&](Host::Impl& I) -> REALobject {
    const ClassInfo* c = I.classFromDef(def);
    if (!c) {
      // The class is found by the address of the module's definition struct, so the module must
      // pass the same struct it registered. A null definition gives null without a fault.
      if (def) I.fault("PluginNewInstanceOfClass with a class definition that is not registered");
      return nullptr;
    }
    return I.newInstance(c);
  });
}

void* REALGetPluginData(REALobject obj, REALclassRef cls) noexcept {
  // Same lookup as REALGetClassData below, but starting from a class reference instead of a
  // definition; both end in classData().
  return guarded("PluginGetPluginData", [&](Host::Impl& I) -> void* { return I.classData(obj, I.classFromRef(cls)); });
}

void* REALGetClassData(REALobject obj, REALclassDefinition* def) noexcept {
  return guarded("PluginGetClassData", [&](Host::Impl& I) -> void* { return I.classData(obj, I.classFromDef(def)); });
}

RBBoolean REALObjectIsA(REALobject obj, REALclassRef cls) noexcept {
  return guarded("RuntimeObjectIsa",
                 [&](Host::Impl& I) -> RBBoolean { return I.isA(I.liveObject(obj), I.classFromRef(cls)); });
}

void* REALLoadObjectMethod(REALobject obj, const char* declaration) noexcept {
  // Turns a declaration text into a raw function pointer that the module calls itself. A
  // declaration that cannot be parsed or matches nothing goes to failedLookups, not into the fault
  // ledger, since asking for an absent method is no misuse.
  return guarded("REALLoadObjectMethod", [&](Host::Impl& I) -> void* {
    Object* o = I.liveObject(obj);
    if (!o || !declaration) {
      // Only a non-null object that is not alive is a fault; a null object or declaration just
      // gives null.
      if (obj && !o) I.fault("REALLoadObjectMethod on an object that is not alive");
      return nullptr;
    }
    Decl want;
    std::string err;
    if (!parseDeclaration(declaration, &want, &err)) {
      I.failedLookups.push_back(o->cls->name + ": " + err);
      return nullptr;
    }
    // The ordinary form is tried first. The assigning form is tried only when the last parameter
    // is marked as assigned, and then the setter pointer is returned instead of fn.
    if (const MethodInfo* m = I.findMethod(o->cls, want, false)) return m->fn;
    if (!want.params.empty() && want.params.back().assigns)
      if (const MethodInfo* m = I.findMethod(o->cls, want, true)) return m->setter;
    I.failedLookups.push_back(o->cls->name + ": \"" + declaration + "\"");
    return nullptr;
  });
}

void* REALLoadGlobalMethod(const char* moduleName, const char* declaration) noexcept {
  // Searches the modules in the order of moduleDefs and returns the first match, then falls back
  // to the shared methods of a class with the given name.
  return guarded("REALLoadGlobalMethod", [&](Host::Impl& I) -> void* {
    if (!declaration) return nullptr;
    Decl want;
    std::string err;
    if (!parseDeclaration(declaration, &want, &err)) {
      I.failedLookups.push_back(err);
      return nullptr;
    }
    for (const auto& m : I.moduleDefs) {
      // A null module name skips this filter, so every module is searched and the first matching
      // method wins.
      if (moduleName && !iequals(m->name, moduleName)) continue;
      for (const MethodInfo& mm : m->methods)
        if (I.declMatches(want, mm, false)) return mm.fn;
    }
    // Reached only when no module had the method, so a module's method goes before a shared method
    // of a class with the same name. Without a name there is no class to look in.
    if (moduleName)
      if (const ClassInfo* c = I.findClass(moduleName))
        if (const MethodInfo* mm = I.findSharedMethod(c, want)) return mm->fn;
    I.failedLookups.push_back(std::string(moduleName ? moduleName : "(any module)") + ": \"" + declaration + "\"");
    return nullptr;
  });
}

void REALLockObject(REALobject obj) noexcept {
  guarded("REALLockObject", [&](Host::Impl& I) { I.lock(obj); });
}

void REALUnlockObject(REALobject obj) noexcept {
  guarded("REALUnlockObject", [&](Host::Impl& I) { I.unlock(obj); });
}

void REALLockString(REALstring str) noexcept {
  guarded("REALLockString", [&](Host::Impl& I) { I.lockString(str); });
}

void REALUnlockString(REALstring str) noexcept {
  guarded("REALUnlockString", [&](Host::Impl& I) { I.unlockString(str); });
}

REALstring REALBuildStringWithEncoding(const void* data, RBInteger length, uint32_t encoding) noexcept {
  return guarded("REALBuildStringWithEncoding", [&](Host::Impl& I) -> REALstring {
    // A length of exactly 1073741824 (2 to the power 30) still passes; one byte more is a fault.
    // Both length checks come before the cast to size_t, which would turn -1 into a huge count.
    if (length > (RBInteger{1} << 30)) {
      I.fault("REALBuildStringWithEncoding with a length of " + std::to_string(length) + " bytes");
      return nullptr;
    }
    if (length < 0 || (length > 0 && !data)) {
      I.fault("REALBuildStringWithEncoding with " + std::string(length < 0 ? "a negative length" : "no data"));
      return nullptr;
    }
    // Null data gets this far only with a length of 0, which makes a valid empty view.
    return I.newString(std::string_view(static_cast<const char*>(data), static_cast<size_t>(length)), encoding);
  });
}

const void* REALGetStringContents(REALstring str, size_t* length) noexcept {
  return guarded("StringGetCString", [&](Host::Impl& I) -> const void* {
    // Cleared before the checks, so the early returns below leave a length of 0 rather than
    // whatever the caller had there.
    if (length) *length = 0;
    if (!str) return nullptr;
    StringRec* s = I.liveString(str);
    if (!s) {
      I.fault("StringGetCString on a string that is not alive");
      return nullptr;
    }
    if (length) *length = s->bytes.size();
    // The pointer is to the string's own bytes, not a copy: it must not be freed and is good only
    // while the string lives. Text may contain NUL bytes, so callers should go by the length.
    return s->bytes.c_str();
  });
}

uint32_t REALGetStringEncoding(REALstring str) noexcept {
  return guarded("REALGetStringEncoding", [&](Host::Impl& I) -> uint32_t {
    StringRec* s = I.liveString(str);
    // A null string and one that is not alive both give 0, but only the second is a fault.
    if (!s && str) I.fault("REALGetStringEncoding on a string that is not alive");
    return s ? s->encoding : 0u;
  });
}

// The bytes handed out are followed by two NUL bytes, so they can serve as
// a C string in either encoding.
RBBoolean REALGetStringData(REALstring str, uint32_t encoding, REALstringData* out) noexcept {
  // The caller receives a separate malloc'd copy that does not depend on the string's life and has
  // to go back through REALDisposeStringData. The out struct is filled only at the very end, so a
  // failure leaves it untouched.
  return guarded("PluginGetStringData", [&](Host::Impl& I) -> RBBoolean {
    if (!out) return false;
    std::string_view bytes;
    // A null string counts as empty UTF-8 text and takes the same path as any other, ending in a
    // block that holds just the two NUL bytes, with length 0.
    uint32_t from = kREALTextEncodingUTF8;
    if (str) {
      StringRec* s = I.liveString(str);
      if (!s) {
        I.fault("PluginGetStringData on a string that is not alive");
        return false;
      }
      bytes = s->bytes;
      from = s->encoding;
    }
    std::string converted;
    if (!convertBytes(bytes, from, encoding, &converted)) return false;
    // For "abc" in UTF-8 the block has 5 bytes while the length reported is 3. A single NUL would
    // not end UTF-16 text, whose units are two bytes wide.
    auto* block = static_cast<char*>(std::malloc(converted.size() + 2));
    if (!block) return false;
    std::memcpy(block, converted.data(), converted.size());
    block[converted.size()] = block[converted.size() + 1] = 0;
    // The block's address is the key by which REALDisposeStringData recognizes it. Blocks still
    // listed when the Host goes are freed in teardown().
    I.stringData.emplace(block, converted);
    out->data = block;
    out->length = converted.size();
    out->encoding = encoding;
    return true;
  });
}

void REALDisposeStringData(REALstringData* data) noexcept {
  guarded("PluginDisposeStringData", [&](Host::Impl& I) {
    if (!data || !data->data) return;
    auto it = I.stringData.find(data->data);
    // Only addresses in the table are passed to free(), so a foreign pointer ends as a fault
    // instead of damaging the heap.
    if (it == I.stringData.end()) {
      I.fault("PluginDisposeStringData on data the host did not hand out (or disposed twice)");
      return;
    }
    std::free(const_cast<void*>(it->first));
    I.stringData.erase(it);
    // With the pointer cleared, a second dispose through the same struct stops at the first check
    // without a fault. A copy of the struct still has the old address and goes on to the lookup.
    data->data = nullptr;
    data->length = 0;
  });
}

REALstring REALConvertString(REALstring str, uint32_t encoding) noexcept {
  return guarded("REALConvertString", [&](Host::Impl& I) -> REALstring {
    // Null stays null and is no fault. A failed conversion also gives null, without a ledger
    // entry; otherwise the result is a new string, even if the encoding is already the one wanted.
    if (!str) return nullptr;
    StringRec* s = I.liveString(str);
    if (!s) {
      I.fault("REALConvertString on a string that is not alive");
      return nullptr;
    }
    std::string converted;
    if (!convertBytes(s->bytes, s->encoding, encoding, &converted)) return nullptr;
    return I.newString(converted, encoding);
  });
}

REALstring REALAddStrings(REALstring a, REALstring b) noexcept {
  return guarded("RuntimeAddString", [&](Host::Impl& I) -> REALstring {
    StringRec* sa = I.liveString(a);
    StringRec* sb = I.liveString(b);
    // The lookup gives null for a null string as well as for a dead one, so the arguments tell
    // them apart. Past this check a null record means the argument was null, which counts as
    // empty.
    if ((a && !sa) || (b && !sb)) {
      I.fault("RuntimeAddString on a string that is not alive");
      return nullptr;
    }
    if (!sa && !sb) return nullptr;
    // When the left side has no text, the right side is copied with its own encoding: "" in UTF-8
    // plus "x" in UTF-16 gives UTF-16. If the left is empty and the right is null, the test on sb
    // sends it to the next line, which keeps the left encoding.
    if (!sa || (sa->bytes.empty() && sb)) return I.newString(sb->bytes, sb->encoding);
    if (!sb || sb->bytes.empty()) return I.newString(sa->bytes, sa->encoding);
    std::string tail;
    // The left string decides the encoding. "ab" in UTF-8 plus "c" in UTF-16 turns the tail into
    // one byte and gives three bytes of UTF-8. If the tail cannot be converted, its bytes are
    // appended as they are and the result is marked raw, since no single encoding describes it.
    const bool converted = convertBytes(sb->bytes, sb->encoding, sa->encoding, &tail);
    HostBytes joined;
    joined.reserve(sa->bytes.size() + (converted ? tail.size() : sb->bytes.size()));
    joined.append(sa->bytes);
    if (converted) joined.append(tail);
    else joined.append(sb->bytes);
    return I.newString(std::move(joined), converted ? sa->encoding : uint32_t{kREALTextEncodingRaw});
  });
}

namespace {
// Reads a property of any integer kind into an RBInteger.
bool readInteger(Host::Impl& I, REALobject obj, const char* name, RBInteger* out) {
  Object* o = I.liveObject(obj);
  if (!o || !name) return false;
  const PropInfo* p = I.findProperty(o->cls, name);
  if (!p) return false;
  // The type is resolved in the scope of the class that declares the property, which may be a
  // superclass of the object's class, because that is where the type's name was written.
  uint16_t k = I.kindOfType(p->type, Scope{p->owner, p->owner->module});
  // All members start at the same address, so readProperty can write a value of any integer width
  // and the member matching the kind reads it back with the right sign. The byte FF read as i8 is
  // -1, read as u8 it is 255.
  union {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
  } v{};
  std::string err;
  // Other kinds are turned away before the read, so nothing but an integer of at most eight bytes
  // is ever written into the union.
  switch (k) {
    case kI8: case kU8: case kI16: case kU16: case kI32: case kU32: case kI64: case kU64: break;
    default: return false;
  }
  if (!I.readProperty(obj, name, k, &v, &err)) return false;
  switch (k) {
    case kI8: *out = v.i8; break;
    case kU8: *out = v.u8; break;
    case kI16: *out = v.i16; break;
    case kU16: *out = v.u16; break;
    case kI32: *out = v.i32; break;
    case kU32: *out = static_cast<RBInteger>(v.u32); break;
    case kI64: *out = static_cast<RBInteger>(v.i64); break;
    // Only kU64 is left here. RBInteger is signed, so the largest unsigned value, all bits set,
    // comes out as -1.
    default: *out = static_cast<RBInteger>(v.u64); break;
  }
  return true;
}
}  // namespace

RBBoolean REALGetPropValueString(REALobject obj, const char* name, REALstring* out) noexcept {
  return guarded("REALGetPropValueString", [&](Host::Impl& I) -> RBBoolean {
    if (!out || !name) return false;
    // Read into a local first and copied on success only, so a failed read leaves the caller's
    // variable as it was. The other getters do the same.
    REALstring v = nullptr;
    std::string err;
    if (!I.readProperty(obj, name, kString, &v, &err)) return false;
    *out = v;
    return true;
  });
}

RBBoolean REALGetPropValueBoolean(REALobject obj, const char* name, RBBoolean* out) noexcept {
  return guarded("REALGetPropValueBool", [&](Host::Impl& I) -> RBBoolean {
    if (!out || !name) return false;
    // The property is read as a plain bool and then assigned, so readProperty need not know how
    // wide RBBoolean is.
    bool v = false;
    std::string err;
    if (!I.readProperty(obj, name, kBool, &v, &err)) return false;
    *out = v;
    return true;
  });
}

RBBoolean REALGetPropValueInteger(REALobject obj, const char* name, RBInteger* out) noexcept {
  return guarded("REALGetPropValueInteger", [&](Host::Impl& I) -> RBBoolean {
    if (!out) return false;
    // Needs no starting value: readInteger sets it on every path that returns true. A null name is
    // turned away in there too.
    RBInteger v;
    if (!readInteger(I, obj, name, &v)) return false;
    *out = v;
    return true;
  });
}

RBBoolean REALGetPropValueObject(REALobject obj, const char* name, REALobject* out) noexcept {
  return guarded("REALGetPropValueObject", [&](Host::Impl& I) -> RBBoolean {
    if (!out || !name) return false;
    REALobject v = nullptr;
    std::string err;
    if (!I.readProperty(obj, name, kObject, &v, &err)) return false;
    *out = v;
    return true;
  });
}

RBBoolean REALSetPropValueInteger(REALobject obj, const char* name, RBInteger value) noexcept {
  return guarded("REALSetPropValueInteger", [&](Host::Impl& I) -> RBBoolean {
    Object* o = I.liveObject(obj);
    if (!o || !name) return false;
    const PropInfo* p = I.findProperty(o->cls, name);
    if (!p) return false;
    uint16_t k = I.kindOfType(p->type, Scope{p->owner, p->owner->module});
    std::string err;
    // The generic parameter gives v exactly the type cast to below, so the address passed on
    // points to as many bytes as kind k calls for.
    auto put = [&](auto v) { return I.writeProperty(obj, name, k, &v, &err); };
    switch (k) {
      case kI8: return put(static_cast<int8_t>(value));
      // The casts keep the low bits and do not check the range: 300 written to an unsigned 8-bit
      // property is stored as 44.
      case kU8: return put(static_cast<uint8_t>(value));
      case kI16: return put(static_cast<int16_t>(value));
      case kU16: return put(static_cast<uint16_t>(value));
      case kI32: return put(static_cast<int32_t>(value));
      case kU32: return put(static_cast<uint32_t>(value));
      case kI64: return put(static_cast<int64_t>(value));
      case kU64: return put(static_cast<uint64_t>(value));
      default: return false;
    }
  });
}

// Picture entries: answered by the picture support when it is installed
// (Impl::entryOverrides); without it no picture has a description.
RBBoolean REALLockPictureDescription(REALpicture pic, REALpictureDescription* out) noexcept {
  (void)pic;
  (void)out;
  return false;
}

// There is nothing to release, as the lock above never succeeds.
void REALUnlockPictureDescription(REALpicture pic) noexcept { (void)pic; }

// Draws nothing. The full parameter list is still needed, because the entry table casts the
// function to its declared type.
void RuntimeGraphicsDrawPicture(REALgraphics g, REALpicture pic, RBInteger x, RBInteger y, RBInteger w1, RBInteger h1,
                                RBInteger sx, RBInteger sy, RBInteger w2, RBInteger h2) noexcept {
  (void)g, (void)pic, (void)x, (void)y, (void)w1, (void)h1, (void)sx, (void)sy, (void)w2, (void)h2;
}

REALarray REALCreateArray(int32_t elementType, RBInteger upperBound) noexcept {
  return guarded("REALCreateArray", [&](Host::Impl& I) -> REALarray {
    if (elementType != kREALArrayTypeString || !I.stringArrayClass) return nullptr;
    // The bound is the last index, not the count: -1 makes an empty array and 4 makes five slots.
    // The largest bound allowed is 16777215, which gives 16777216 slots.
    if (upperBound < -1 || upperBound >= (RBInteger{1} << 24)) return nullptr;
    REALobject a = I.newInstance(I.stringArrayClass);
    if (!a) return nullptr;
    auto* d = static_cast<StringArrayData*>(I.classData(a, I.stringArrayClass));
    size_t count = static_cast<size_t>(upperBound + 1);
    if (count) {
      // calloc clears the slots, so each one starts as a null string and REALSetArrayValueString
      // finds a null old value there. An empty array has no block at all.
      d->items = static_cast<REALstring*>(std::calloc(count, sizeof(REALstring)));
      if (!d->items) {
        I.unlock(a);
        return nullptr;
      }
    }
    // Set only once the slots exist, so the count never promises more than items can hold.
    d->count = count;
    // A string array is an ordinary object under another pointer type; Host::arrayObject() casts
    // it back.
    return reinterpret_cast<REALarray>(a);
  });
}

void REALSetArrayValueString(REALarray arr, RBInteger index, REALstring value) noexcept {
  guarded("REALSetArrayValueString", [&](Host::Impl& I) {
    StringArrayData* d = I.stringArray(arr);
    if (!d) {
      I.fault("REALSetArrayValueString on something that is no string array");
      return;
    }
    if (index < 0 || static_cast<size_t>(index) >= d->count) {
      // The count is made signed before 1 is taken off, so an empty array is reported as 0..-1 and
      // not with a huge wrapped number.
      I.fault("REALSetArrayValueString index " + std::to_string(index) + " outside 0.." +
              std::to_string(static_cast<long long>(d->count) - 1));
      return;
    }
    // A null value is allowed and empties the slot.
    if (value && !I.liveString(value)) {
      I.fault("REALSetArrayValueString with a string that is not alive");
      return;
    }
    // The new string is locked before the old one is unlocked. If the slot already holds this same
    // string and has the last reference, the other order would free it just before it is stored
    // again.
    I.lockString(value);
    REALstring old = d->items[index];
    d->items[index] = value;
    I.unlockString(old);
  });
}

RBBoolean TestShouldFailAllocation(size_t) noexcept {
  // The size asked for plays no part; the Host alone decides.
  return guarded("TestShouldFailAllocation", [&](Host::Impl& I) -> RBBoolean { return I.bufferAllocationFails(); });
}

}  // namespace entries

namespace {

// Pairs the name a module asks for with the function's address, stored untyped so that functions
// of all signatures fit one table.
struct EntryRecord {
  const char* name;
  void* fn;
};

// The static_cast to the declared function type makes the compiler reject an entry whose signature
// differs from the list. Without it the reinterpret_cast would hide the mismatch until a module
// made the call.
#define HOSTSIM_ENTRY_RECORD(R, name, entry, params, args) \
  {entry, reinterpret_cast<void*>(static_cast<name##_fn>(&entries::name))},
const EntryRecord kEntries[] = {RB_HOST_ENTRIES(HOSTSIM_ENTRY_RECORD)};
#undef HOSTSIM_ENTRY_RECORD

}  // namespace

// Handed to each module's main function as its only way to the entries. The order is hidden names,
// then overrides, then the built-in table; names must match exactly, including case.
void* hostResolve(const char* entryName) noexcept {
  Host::Impl* I = current();
  if (!I || !entryName) return nullptr;
  try {
    std::string name(entryName);
    // Checked before the overrides, so a hidden name stays unresolved even when an override is
    // installed for it.
    if (I->hidden.count(name)) return nullptr;
    auto o = I->entryOverrides.find(name);
    if (o != I->entryOverrides.end()) return o->second;
  } catch (...) {
    return nullptr;
  }
  for (const EntryRecord& e : kEntries)
    if (std::strcmp(e.name, entryName) == 0) return e.fn;
  return nullptr;
}

}  // namespace hostsim
