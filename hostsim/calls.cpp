// Host code reaching modules' members: properties read and written by name
// and calls by declaration, with their arguments' and results' C++ types
// checked against what the declaration implies.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace hostsim {

using namespace detail;

namespace {

// These are the kinds nil can stand for. resolveCall also uses the set to decide which results a
// caller may leave untaken, with kPtr then ruled out separately.
bool pointerKind(uint16_t k) { return k == kObject || k == kString || k == kArray || k == kPtr; }

// Whether a value of C++ kind `given` may stand where `declared` is expected.
bool accepts(uint16_t declared, uint16_t given) {
  if (declared == given) return true;
  // Nil fits only a by-value pointer kind: accepts(kString, kNil) holds, accepts(kI32, kNil) does
  // not. A by-reference kind carries the kByRef bit, so it passes only through the equality test
  // above.
  if (given == kNil) return pointerKind(declared);
  return declared == kArray && given == kObject;   // Obj holding an array
}

// T must be exactly the type the entry point returns, because fn is cast to that signature and
// called through it. withValueType supplies the matching T.
template <typename T>
T callGetter(void* fn, REALobject o, RBInteger param) {
  return reinterpret_cast<T (*)(REALobject, RBInteger)>(fn)(o, param);
}
// Copies the value out of untyped storage before the call, so in needs sizeof(T) readable bytes
// but no particular alignment.
template <typename T>
void callSetter(void* fn, REALobject o, RBInteger param, const void* in) {
  T v;
  std::memcpy(&v, in, sizeof(T));
  reinterpret_cast<void (*)(REALobject, RBInteger, T)>(fn)(o, param, v);
}
template <typename T>
void storeGetter(void* fn, REALobject o, RBInteger param, void* out) {
  T v = callGetter<T>(fn, o, param);
  std::memcpy(out, &v, sizeof(T));
}

// Calls f with a value of the C++ type a property of value kind `kind`
// holds; false for kinds no property has.
template <typename F>
bool withValueType(uint16_t kind, F&& f) {
  // The value passed to f only carries its type, which callers recover with decltype. kVoid, kNil
  // and kinds with the kByRef bit reach the default, and f is then not called.
  switch (kind) {
    case kBool: f(bool{}); return true;
    case kI8: f(int8_t{}); return true;
    case kU8: f(uint8_t{}); return true;
    case kI16: f(int16_t{}); return true;
    case kU16: f(uint16_t{}); return true;
    case kI32: f(int32_t{}); return true;
    case kU32: f(uint32_t{}); return true;
    case kI64: f(int64_t{}); return true;
    case kU64: f(uint64_t{}); return true;
    case kF32: f(float{}); return true;
    case kF64: f(double{}); return true;
    case kPtr: f(static_cast<void*>(nullptr)); return true;
    case kObject: f(REALobject{}); return true;
    case kString: f(REALstring{}); return true;
    case kArray: f(REALarray{}); return true;
    default: return false;
  }
}

}  // namespace

std::string kindName(uint16_t kind) {
  // Indexed by kind number, so the order must follow the kind constants, with kNil last.
  static const char* const names[] = {"void",   "bool",   "int8_t", "uint8_t", "int16_t", "uint16_t",
                                      "int32_t", "uint32_t", "int64_t", "uint64_t", "float",  "double",
                                      "void*",  "REALobject/Obj", "REALstring/Str", "REALarray", "nullptr"};
  // Tested before masking, since 0xFFFF & 0xFF is 255 and would otherwise come out as an unnamed
  // kind.
  if (kind == 0xFFFF) return "(unknown type)";
  uint16_t base = kind & 0xFF;
  std::string name = base <= kNil ? names[base] : "?";
  return (kind & kByRef) ? name + "*" : name;
}

// ---- properties ----
namespace {
// The property `name` of the live object `obj`, with the object and the
// property's value kind; null, with *error saying why, when there is none.
const PropInfo* objectProperty(const Host::Impl& I, REALobject obj, std::string_view name, Object** o, uint16_t* pk,
                               std::string* error) {
  *o = I.liveObject(obj);
  if (!*o) {
    *error = obj ? "not a live object" : "nil object";
    return nullptr;
  }
  // The type name is later resolved in the scope of p->owner, not of the object's own class,
  // because the declaration was written there.
  const PropInfo* p = I.findProperty((*o)->cls, name);
  if (!p) {
    *error = (*o)->cls->name + " has no property " + std::string(name);
    return nullptr;
  }
  *pk = I.kindOfType(p->type, Scope{p->owner, p->owner->module});
  return p;
}
}  // namespace

// Needs out to have room for a value of the property's kind. On false *error is set and *out is
// untouched. A string, object or array read through the standard getter comes back with a lock
// that belongs to the caller.
bool Host::Impl::readProperty(REALobject obj, std::string_view name, uint16_t kind, void* out, std::string* error) {
  Object* o;
  uint16_t pk;
  const PropInfo* p = objectProperty(*this, obj, name, &o, &pk, error);
  if (!p) return false;
  // An exact match is required, except that an array may be read as an object. Nil is not allowed
  // as it is for writing, since a read needs a real destination type.
  if (kind != pk && !(kind == kObject && pk == kArray)) {
    *error = o->cls->name + "." + p->name + " is " + p->typeText + " (" + kindName(pk) + "), read as " + kindName(kind);
    return false;
  }
  if (!p->getter) {
    *error = o->cls->name + "." + p->name + " cannot be read";
    return false;
  }
  // The standard getter is recognised by its address and not called; the value is copied straight
  // from the object's data.
  if (p->getter == REALstandardGetter) {
    // param is an offset within the owner's block, and dataOffset says where that block starts.
    // With dataOffset 32 and param 8 the field is at data + 40.
    const uint8_t* field = o->data + p->owner->dataOffset + p->param;
    if (pk == kBool) {
      // Any nonzero byte counts as true. Copying a byte such as 2 directly into a bool would give
      // it an invalid representation.
      bool b = field[0] != 0;
      std::memcpy(out, &b, sizeof b);
      return true;
    }
    std::memcpy(out, field, fieldSize(pk));
    if (pk == kString) {
      REALstring s;
      std::memcpy(&s, out, sizeof s);
      // Locks the copy, so the caller's reference stays valid if the property is overwritten
      // later.
      lockString(s);
    } else if (pk == kObject || pk == kArray) {
      REALobject v;
      std::memcpy(&v, out, sizeof v);
      lock(v);
    }
    return true;
  }
  // The lambda is instantiated once for each value type, and the switch on pk picks the one whose
  // signature matches the getter.
  const bool typed = withValueType(pk, [&](auto v) {
    storeGetter<decltype(v)>(p->getter, obj, p->param, out);
  });
  if (!typed) {
    *error = "unsupported property type " + p->typeText;
    return false;
  }
  return true;
}

// Mirrors readProperty, but accepts also lets nil through for pointer kinds. In that case in must
// still point to a pointer-sized null, because the full pointer is copied from it.
bool Host::Impl::writeProperty(REALobject obj, std::string_view name, uint16_t kind, const void* in, std::string* error) {
  Object* o;
  uint16_t pk;
  const PropInfo* p = objectProperty(*this, obj, name, &o, &pk, error);
  if (!p) return false;
  if (!accepts(pk, kind)) {
    *error = o->cls->name + "." + p->name + " is " + p->typeText + " (" + kindName(pk) + "), written as " + kindName(kind);
    return false;
  }
  if (!p->setter) {
    *error = o->cls->name + "." + p->name + " is read-only";
    return false;
  }
  if (p->setter == REALstandardSetter) {
    uint8_t* field = o->data + p->owner->dataOffset + p->param;
    if (pk == kBool) {
      bool b;
      std::memcpy(&b, in, sizeof b);
      field[0] = b ? 1 : 0;
    } else if (pk == kString) {
      REALstring now, old;
      std::memcpy(&now, in, sizeof now);
      std::memcpy(&old, field, sizeof old);
      // The new value is locked before the old one is unlocked. If both are the same string and
      // the field holds its last reference, the reverse order would free it while it is being
      // stored. The field is also updated first, so it never refers to a released string.
      lockString(now);
      std::memcpy(field, &now, sizeof now);
      unlockString(old);
    } else if (pk == kObject || pk == kArray) {
      REALobject now, old;
      std::memcpy(&now, in, sizeof now);
      std::memcpy(&old, field, sizeof old);
      // Same order as for strings, and for the same reason: lock, store, then unlock the old
      // reference.
      lock(now);
      std::memcpy(field, &now, sizeof now);
      unlock(old);
    } else {
      std::memcpy(field, in, fieldSize(pk));
    }
    return true;
  }
  // A setter of the module's own receives the value as it is; no lock is taken or dropped on its
  // behalf here.
  const bool typed = withValueType(pk, [&](auto v) {
    callSetter<decltype(v)>(p->setter, obj, p->param, in);
  });
  if (!typed) {
    *error = "unsupported property type " + p->typeText;
    return false;
  }
  return true;
}

// ---- calls from host code ----
namespace detail {

namespace {
// Turns the default's source text into a value for an omitted argument. Only boolean, integer and
// floating-point literals can be substituted; string, object, pointer and by-reference parameters
// give false, which resolveCall reports as an error.
bool parseDefault(const Param& p, uint16_t kind, DefaultArg* out) {
  out->kind = kind;
  const std::string& t = p.defaultText;
  switch (kind) {
    case kBool:
      if (iequals(t, "true")) out->i = 1;
      else if (iequals(t, "false")) out->i = 0;
      else return false;
      return true;
    case kI8: case kU8: case kI16: case kU16: case kI32: case kU32: case kI64: case kU64: {
      int64_t v;
      if (!parseInteger(t, &v)) return false;
      // The value as the parameter's type holds it, extended to the slot.
      switch (kind) {
        // Narrowing wraps to the parameter's width: 300 as kU8 becomes 44, and -1 as kU16 becomes
        // 65535.
        case kI8: v = static_cast<int8_t>(v); break;
        case kU8: v = static_cast<uint8_t>(v); break;
        case kI16: v = static_cast<int16_t>(v); break;
        case kU16: v = static_cast<uint16_t>(v); break;
        case kI32: v = static_cast<int32_t>(v); break;
        case kU32: v = static_cast<uint32_t>(v); break;
        default: break;
      }
      out->i = v;
      out->u = static_cast<uint64_t>(v);
      return true;
    }
    case kF32: case kF64: {
      char* end = nullptr;
      out->d = std::strtod(t.c_str(), &end);
      // The whole text must be a number: "1.5x" stops before the terminator, and an empty text
      // leaves end at the start.
      return end && *end == '\0' && end != t.c_str();
    }
    default:
      return false;
  }
}

// Lists methods that share the wanted name, whatever their parameters, to help explain a failed
// match. For a class the superclasses are searched too; for a module cls is null and that loop
// does not run.
std::string candidates(const Host::Impl& I, const ClassInfo* cls, const ModuleInfo* mod, const Decl& want, bool shared) {
  std::string r;
  auto add = [&](const std::vector<MethodInfo>& ms) {
    for (const MethodInfo& m : ms)
      if (m.decl.lname == want.lname) r += "\n  candidate: \"" + m.text + "\"" + (m.setter ? " (assignable)" : "");
  };
  if (mod) add(mod->methods);
  for (const ClassInfo* c = cls; c; c = c->super) add(shared ? c->sharedMethods : c->methods);
  (void)I;
  return r;
}
}  // namespace

// Finds the entry point for a declaration, then checks argument and result kinds before anything
// is called. The owner and method lookup comes first and its outcome is cached; argument count,
// defaults and kinds are checked anew on each call. className is read only in Shared mode and self
// only in the others. Failures throw Error.
Resolved resolveCall(Host& host, REALobject self, const std::string* className, std::string_view declaration,
                     CallModeTag mode, const uint16_t* argKinds, size_t argc, uint16_t resultKind) {
  Host::Impl& I = host.impl();
  const ClassInfo* cls = nullptr;
  const ModuleInfo* mod = nullptr;
  if (mode == CallModeTag::Shared) {
    cls = I.findClass(*className);
    // An internal class counts as not found, which lets a module of that name answer instead.
    if (cls && cls->internal) cls = nullptr;
    if (!cls) mod = I.findModule(*className);
    if (!cls && !mod) throw Error("hostsim: no class or module named " + *className);
  } else {
    Object* o = I.liveObject(self);
    if (!o) throw Error(std::string("hostsim: call of \"") + std::string(declaration) + "\" on " +
                        (self ? "an object that is not alive" : "a nil object"));
    cls = o->cls;
  }
  const std::string owner = cls ? cls->name : mod->name;

  // The key joins the owner's address, the mode and the declaration exactly as written, so two
  // spellings of one declaration get separate entries. The mode belongs in it because the same
  // text can lead to the setter in Assign mode and to the method itself in Instance mode. A failed
  // lookup throws before it is stored.
  std::string key = std::to_string(reinterpret_cast<uintptr_t>(cls ? static_cast<const void*>(cls) : mod)) + "|" +
                    std::to_string(static_cast<int>(mode)) + "|" + std::string(declaration);
  auto cached = I.methodCache.find(key);
  if (cached == I.methodCache.end()) {
    const MethodInfo* m = nullptr;
    bool viaSetter = false;
    Decl want;
    std::string err;
    if (!parseDeclaration(declaration, &want, &err)) throw Error("hostsim: " + err);
    switch (mode) {
      case CallModeTag::Instance:
        m = I.findMethod(cls, want, false);
        break;
      case CallModeTag::Constructor:
        if (want.lname != "constructor") throw Error("hostsim: \"" + std::string(declaration) + "\" is no constructor");
        m = I.findMethod(cls, want, false);
        break;
      case CallModeTag::Shared:
        if (cls) {
          m = I.findSharedMethod(cls, want);
        } else {
          for (const MethodInfo& mm : mod->methods)
            if (I.declMatches(want, mm, false)) {
              m = &mm;
              break;
            }
        }
        break;
      case CallModeTag::Assign:
        // An assignment can be declared in two ways. With a final "assigns" parameter, a method
        // declared that way is preferred and a setter is the fallback. Without one, the text
        // declares the assignable method itself, and its result type is the type of the value.
        if (!want.params.empty() && want.params.back().assigns) {
          m = I.findMethod(cls, want, false);
          if (!m) {
            m = I.findMethod(cls, want, true);
            viaSetter = m != nullptr;
          }
        } else {
          m = I.findMethod(cls, want, false);
          if (m && !m->setter) throw Error("hostsim: " + owner + " \"" + m->text + "\" is not assignable");
          viaSetter = m != nullptr;
        }
        break;
    }
    if (!m)
      throw Error("hostsim: " + owner + " has no " + (mode == CallModeTag::Shared ? "shared " : "") +
                  "method matching \"" + std::string(declaration) + "\"" +
                  candidates(I, cls, mod, want, mode == CallModeTag::Shared));
    // Kinds the entry point takes, from the matched declaration.
    Host::Impl::ResolvedMethod rm;
    // The cache keeps a pointer into the owner's method list, so that list must not be reallocated
    // or destroyed while the entry exists.
    rm.method = m;
    rm.viaSetter = viaSetter;
    for (const Param& p : m->decl.params) {
      uint16_t k = I.kindOfType(p.type, m->scope);
      // Checked before kByRef is added, while the unknown marker can still be recognised.
      if (k == 0xFFFF) throw Error("hostsim: \"" + m->text + "\": unknown type " + p.type);
      rm.expected.push_back(p.byRef ? static_cast<uint16_t>(k | kByRef) : k);
    }
    rm.result = I.kindOfType(m->decl.result, m->scope);
    if (rm.result == 0xFFFF) throw Error("hostsim: \"" + m->text + "\": unknown result type " + m->decl.result);
    // A setter takes the value after the method's own parameters and returns nothing. For "F(a as
    // T) as R" the expected kinds become T, R and the result becomes void.
    if (viaSetter) {
      rm.expected.push_back(rm.result);
      rm.result = kVoid;
    }
    cached = I.methodCache.emplace(key, std::move(rm)).first;
  }
  const MethodInfo* m = cached->second.method;
  const bool viaSetter = cached->second.viaSetter;
  const std::vector<uint16_t>& expected = cached->second.expected;
  const uint16_t declaredResult = cached->second.result;

  Resolved r;
  r.fn = viaSetter ? m->setter : m->fn;
  r.resultKind = declaredResult;
  if (!r.fn) throw Error("hostsim: \"" + m->text + "\" has no entry point");
  auto where = [&] { return owner + " \"" + m->text + "\""; };
  if (argc > expected.size())
    throw Error("hostsim: " + where() + " takes " + std::to_string(expected.size()) + " arguments, given " +
                std::to_string(argc));
  if (argc < expected.size()) {
    size_t omitted = expected.size() - argc;
    // Besides being a rule for callers, this keeps the loop below within params, since a call
    // through a setter expects one more argument than the declaration has parameters.
    if (mode == CallModeTag::Assign) throw Error("hostsim: " + where() + ": assign needs every argument and the value");
    // Bounds i - argc below to 0 or 1. With three expected and one given, params[1] goes to
    // defaults[0] and params[2] to defaults[1].
    if (omitted > 2) throw Error("hostsim: " + where() + ": at most two trailing arguments may be omitted");
    for (size_t i = argc; i < expected.size(); ++i) {
      const Param& p = m->decl.params[i];
      if (!p.hasDefault) throw Error("hostsim: " + where() + ": parameter " + p.name + " has no default value");
      if (!parseDefault(p, expected[i], &r.defaults[i - argc]))
        throw Error("hostsim: " + where() + ": cannot substitute the default of " + p.name + " (" + kindName(expected[i]) +
                    ")");
    }
    r.omitted = static_cast<int>(omitted);
  }
  for (size_t i = 0; i < argc; ++i)
    if (!accepts(expected[i], argKinds[i]))
      throw Error("hostsim: " + where() + ": argument " + std::to_string(i + 1) + " (" + m->decl.params[std::min(i, m->decl.params.size() - 1)].name +
                  ") needs " + kindName(expected[i]) + ", given " + kindName(argKinds[i]));
  // kVoid here means the caller ignores the result. That is allowed for void, string, object and
  // array results, and r.resultKind still holds the declared kind so the caller can tell what came
  // back.
  if (resultKind == kVoid) {
    if (declaredResult != kVoid && !pointerKind(declaredResult))
      throw Error("hostsim: " + where() + ": the " + kindName(declaredResult) + " result must be taken");
    if (declaredResult == kPtr) throw Error("hostsim: " + where() + ": the Ptr result must be taken");
  } else if (!accepts(declaredResult, resultKind) || resultKind == kNil) {
    // kNil is refused explicitly, because accepts would let it stand for a pointer result although
    // it names no type to take the result as.
    throw Error("hostsim: " + where() + ": result is " + kindName(declaredResult) + ", taken as " + kindName(resultKind));
  }
  return r;
}

// Turns the false and message of Host::Impl::readProperty into an Error, so callers need no status
// check.
void readProperty(Host& host, REALobject self, const std::string& name, uint16_t kind, void* out) {
  std::string err;
  if (!host.impl().readProperty(self, name, kind, out, &err)) throw Error("hostsim: get " + name + ": " + err);
}

void writeProperty(Host& host, REALobject self, const std::string& name, uint16_t kind, const void* in) {
  std::string err;
  if (!host.impl().writeProperty(self, name, kind, in, &err)) throw Error("hostsim: set " + name + ": " + err);
}

// Drops one reference. Null is ignored, and every kind other than kString is unlocked as an
// object, so kind must be a string, object or array kind.
void releaseResult(Host& host, uint16_t kind, void* value) {
  if (!value) return;
  if (kind == kString) host.impl().unlockString(static_cast<REALstring>(value));
  else host.impl().unlock(static_cast<REALobject>(value));
}

Obj newObjectFor(Host& host, const std::string& className) { return host.newObject(className); }

// Ends the process rather than let a C++ exception unwind into the module that made the call. The
// flush gets the message out first, because abort need not flush streams.
void callableFailed(const char* what) noexcept {
  std::fprintf(stderr, "hostsim: a host-code method called from a module threw: %s\n", what ? what : "?");
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

}  // namespace hostsim
