// The Host: module loading, objects, property access, calls from host code,
// host-code classes, the ledger and fault injection.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace hostsim {

using namespace detail;
namespace fs = std::filesystem;

namespace {

Host* gCurrent = nullptr;
std::string gModuleDir;

#if defined(_WIN32)
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}
#endif

std::string executableDir() {
#if defined(_WIN32)
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  if (n == 0 || n >= 32768) return ".";
  std::string path = narrow(buf);
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
#elif defined(__APPLE__)
  char buf[4096];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) return ".";
  std::string path = buf;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
#else
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.find_last_of('/');
  return slash == std::string::npos ? "." : buf.substr(0, slash);
#endif
}

std::string moduleDir() {
  if (!gModuleDir.empty()) return gModuleDir;
  if (const char* env = std::getenv("RB_MODULE_DIR"); env && *env) return env;
  return executableDir();
}

bool pointerKind(uint16_t k) { return k == kObject || k == kString || k == kArray || k == kPtr; }

// Whether a value of C++ kind `given` may stand where `declared` is expected.
bool accepts(uint16_t declared, uint16_t given) {
  if (declared == given) return true;
  if (given == kNil) return pointerKind(declared);
  return declared == kArray && given == kObject;   // Obj holding an array
}

template <typename T>
T callGetter(void* fn, REALobject o, RBInteger param) {
  return reinterpret_cast<T (*)(REALobject, RBInteger)>(fn)(o, param);
}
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
  static const char* const names[] = {"void",   "bool",   "int8_t", "uint8_t", "int16_t", "uint16_t",
                                      "int32_t", "uint32_t", "int64_t", "uint64_t", "float",  "double",
                                      "void*",  "REALobject/Obj", "REALstring/Str", "REALarray", "nullptr"};
  if (kind == 0xFFFF) return "(unknown type)";
  uint16_t base = kind & 0xFF;
  std::string name = base <= kNil ? names[base] : "?";
  return (kind & kByRef) ? name + "*" : name;
}

// ---- Impl ----
Host::Impl::Impl(Host& owner, HostOptions o)
    : host(owner), options(o), memoryBlockLimit(static_cast<size_t>(1) << 30) {}

Host::Impl::~Impl() = default;

void Host::Impl::fault(const std::string& message) {
  if (faults.size() < 200) faults.push_back(message);
}

Object* Host::Impl::liveObject(REALobject o) const {
  auto* p = reinterpret_cast<Object*>(o);
  return (p && objects.count(p)) ? p : nullptr;
}

bool Host::Impl::allocationFails() {
  ++allocations;
  if (failAt > 0 && allocations == failAt) {
    ++failures;
    return true;
  }
  return false;
}

bool Host::Impl::bufferAllocationFails() {
  ++bufferAllocations;
  if (bufferFailAt > 0 && bufferAllocations == bufferFailAt) {
    ++bufferFailures;
    return true;
  }
  return false;
}

REALobject Host::Impl::newInstance(const ClassInfo* cls) {
  if (!cls || allocationFails()) return nullptr;
  auto* o = new (std::nothrow) Object;
  if (!o) return nullptr;
  o->data = static_cast<uint8_t*>(std::calloc(std::max<size_t>(cls->totalSize, 1), 1));
  if (!o->data) {
    delete o;
    return nullptr;
  }
  o->cls = cls;
  o->serial = nextSerial++;
  objects.emplace(o, o->serial);
  auto obj = reinterpret_cast<REALobject>(o);
  std::vector<const ClassInfo*> chain;
  for (const ClassInfo* c = cls; c; c = c->super) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)->initializer) (*it)->initializer(obj);
  return obj;
}

void Host::Impl::lock(REALobject o) {
  if (!o) return;
  Object* p = liveObject(o);
  if (!p) {
    if (!tearingDown) fault("REALLockObject on an object that is not alive");
    return;
  }
  if (p->dying) {
    fault("REALLockObject on a " + p->cls->name + " being freed");
    return;
  }
  ++p->refs;
}

void Host::Impl::unlock(REALobject o) {
  if (!o) return;
  Object* p = liveObject(o);
  if (!p) {
    if (!tearingDown) fault("REALUnlockObject on an object that is not alive");
    return;
  }
  if (p->dying) return;
  if (--p->refs == 0) destroy(p);
}

void Host::Impl::destroy(Object* o) {
  o->dying = true;
  auto obj = reinterpret_cast<REALobject>(o);
  for (const ClassInfo* c = o->cls; c; c = c->super)
    if (c->finalizer) c->finalizer(obj);
  objects.erase(o);
  std::free(o->data);
  delete o;
}

void* Host::Impl::classData(REALobject obj, const ClassInfo* cls) const {
  Object* o = liveObject(obj);
  if (!o || !cls || !isA(o, cls)) return nullptr;
  return o->data + cls->dataOffset;
}

void Host::Impl::teardown() {
  tearingDown = true;
  // Finalizers first (newest objects first), so that what a finalizer
  // releases is still there; then the memory.
  for (bool more = true; more;) {
    more = false;
    std::vector<Object*> live;
    for (auto& [o, serial] : objects)
      if (!o->dying) live.push_back(o);
    std::sort(live.begin(), live.end(), [](Object* a, Object* b) { return a->serial > b->serial; });
    for (Object* o : live) {
      if (!objects.count(o) || o->dying) continue;
      more = true;
      o->dying = true;
      auto obj = reinterpret_cast<REALobject>(o);
      for (const ClassInfo* c = o->cls; c; c = c->super)
        if (c->finalizer) c->finalizer(obj);
    }
  }
  for (auto& [o, serial] : objects) {
    std::free(o->data);
    delete o;
  }
  objects.clear();
  for (auto& [s, serial] : strings) delete s;
  strings.clear();
  // Host-code callables may hold Obj/Str; what they release is gone already.
  for (auto& c : classes) c->keepAlive.clear();
  for (auto& [d, what] : stringData) std::free(const_cast<void*>(d));
  stringData.clear();
  methodCache.clear();
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
#if defined(_WIN32)
    if (it->handle) FreeLibrary(static_cast<HMODULE>(it->handle));
#else
    if (it->handle) dlclose(it->handle);
#endif
  }
  modules.clear();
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
  const PropInfo* p = I.findProperty((*o)->cls, name);
  if (!p) {
    *error = (*o)->cls->name + " has no property " + std::string(name);
    return nullptr;
  }
  *pk = I.kindOfType(p->type, Scope{p->owner, p->owner->module});
  return p;
}
}  // namespace

bool Host::Impl::readProperty(REALobject obj, std::string_view name, uint16_t kind, void* out, std::string* error) {
  Object* o;
  uint16_t pk;
  const PropInfo* p = objectProperty(*this, obj, name, &o, &pk, error);
  if (!p) return false;
  if (kind != pk && !(kind == kObject && pk == kArray)) {
    *error = o->cls->name + "." + p->name + " is " + p->typeText + " (" + kindName(pk) + "), read as " + kindName(kind);
    return false;
  }
  if (!p->getter) {
    *error = o->cls->name + "." + p->name + " cannot be read";
    return false;
  }
  if (p->getter == REALstandardGetter) {
    const uint8_t* field = o->data + p->owner->dataOffset + p->param;
    if (pk == kBool) {
      bool b = field[0] != 0;
      std::memcpy(out, &b, sizeof b);
      return true;
    }
    std::memcpy(out, field, fieldSize(pk));
    if (pk == kString) {
      REALstring s;
      std::memcpy(&s, out, sizeof s);
      lockString(s);
    } else if (pk == kObject || pk == kArray) {
      REALobject v;
      std::memcpy(&v, out, sizeof v);
      lock(v);
    }
    return true;
  }
  const bool typed = withValueType(pk, [&](auto v) {
    storeGetter<decltype(v)>(p->getter, obj, p->param, out);
  });
  if (!typed) {
    *error = "unsupported property type " + p->typeText;
    return false;
  }
  return true;
}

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
      lockString(now);
      std::memcpy(field, &now, sizeof now);
      unlockString(old);
    } else if (pk == kObject || pk == kArray) {
      REALobject now, old;
      std::memcpy(&now, in, sizeof now);
      std::memcpy(&old, field, sizeof old);
      lock(now);
      std::memcpy(field, &now, sizeof now);
      unlock(old);
    } else {
      std::memcpy(field, in, fieldSize(pk));
    }
    return true;
  }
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
      return end && *end == '\0' && end != t.c_str();
    }
    default:
      return false;
  }
}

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

Resolved resolveCall(Host& host, REALobject self, const std::string* className, std::string_view declaration,
                     CallModeTag mode, const uint16_t* argKinds, size_t argc, uint16_t resultKind) {
  Host::Impl& I = host.impl();
  const ClassInfo* cls = nullptr;
  const ModuleInfo* mod = nullptr;
  if (mode == CallModeTag::Shared) {
    cls = I.findClass(*className);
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
    rm.method = m;
    rm.viaSetter = viaSetter;
    for (const Param& p : m->decl.params) {
      uint16_t k = I.kindOfType(p.type, m->scope);
      if (k == 0xFFFF) throw Error("hostsim: \"" + m->text + "\": unknown type " + p.type);
      rm.expected.push_back(p.byRef ? static_cast<uint16_t>(k | kByRef) : k);
    }
    rm.result = I.kindOfType(m->decl.result, m->scope);
    if (rm.result == 0xFFFF) throw Error("hostsim: \"" + m->text + "\": unknown result type " + m->decl.result);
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
    if (mode == CallModeTag::Assign) throw Error("hostsim: " + where() + ": assign needs every argument and the value");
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
  if (resultKind == kVoid) {
    if (declaredResult != kVoid && !pointerKind(declaredResult))
      throw Error("hostsim: " + where() + ": the " + kindName(declaredResult) + " result must be taken");
    if (declaredResult == kPtr) throw Error("hostsim: " + where() + ": the Ptr result must be taken");
  } else if (!accepts(declaredResult, resultKind) || resultKind == kNil) {
    throw Error("hostsim: " + where() + ": result is " + kindName(declaredResult) + ", taken as " + kindName(resultKind));
  }
  return r;
}

void readProperty(Host& host, REALobject self, const std::string& name, uint16_t kind, void* out) {
  std::string err;
  if (!host.impl().readProperty(self, name, kind, out, &err)) throw Error("hostsim: get " + name + ": " + err);
}

void writeProperty(Host& host, REALobject self, const std::string& name, uint16_t kind, const void* in) {
  std::string err;
  if (!host.impl().writeProperty(self, name, kind, in, &err)) throw Error("hostsim: set " + name + ": " + err);
}

void releaseResult(Host& host, uint16_t kind, void* value) {
  if (!value) return;
  if (kind == kString) host.impl().unlockString(static_cast<REALstring>(value));
  else host.impl().unlock(static_cast<REALobject>(value));
}

Obj newObjectFor(Host& host, const std::string& className) { return host.newObject(className); }

void callableFailed(const char* what) noexcept {
  std::fprintf(stderr, "hostsim: a host-code method called from a module threw: %s\n", what ? what : "?");
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

// ---- Obj ----
Obj Obj::retain(REALobject o) {
  if (o) Host::current().impl().lock(o);
  return adopt(o);
}

Obj& Obj::operator=(Obj&& other) noexcept {
  if (this != &other) {
    REALobject old = std::exchange(o_, std::exchange(other.o_, nullptr));
    if (old) Obj::adopt(old);   // released by the temporary
  }
  return *this;
}

Obj::~Obj() { reset(); }

void Obj::reset() {
  REALobject o = std::exchange(o_, nullptr);
  if (o && Host::exists()) Host::current().impl().unlock(o);
}

// ---- Host ----
Host::Host(HostOptions options) {
  if (gCurrent) throw Error("hostsim: only one Host can exist at a time");
  impl_ = std::make_unique<Impl>(*this, options);
  gCurrent = this;
  try {
    impl_->installNative();
  } catch (...) {
    impl_->teardown();
    impl_.reset();
    gCurrent = nullptr;
    throw;
  }
}

Host::~Host() {
  impl_->teardown();
  impl_.reset();
  gCurrent = nullptr;
}

Host& Host::current() {
  if (!gCurrent) throw Error("hostsim: no Host exists");
  return *gCurrent;
}

bool Host::exists() { return gCurrent != nullptr; }

void Host::setModuleDir(const std::string& dir) { gModuleDir = dir; }

const char* Host::platformFolder() {
#if defined(__APPLE__)
  return "Mac x86-64";
#elif defined(_WIN64)
  return "Windows x86-64";
#elif defined(_WIN32)
  return "Windows";
#elif defined(__x86_64__)
  return "Linux x86-64";
#else
  return "Linux X86";
#endif
}

namespace {

#if defined(_WIN32)
const char* const kLibrarySuffix = ".dll";
#elif defined(__APPLE__)
const char* const kLibrarySuffix = ".dylib";
#else
const char* const kLibrarySuffix = ".so";
#endif
const char* const kPackageSuffix = ".xojo_plugin";

// Paths are UTF-8 throughout the host; std::filesystem takes them as such.
fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
std::string fromPath(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The library the host would load from an unpacked package folder: in each
// module folder inside, "Build Resources/<platform>/" holds it; a library
// named after the package is taken before any other. "" when there is none.
std::string packageLibrary(const fs::path& package, const std::string& name) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (const auto& module : fs::directory_iterator(package, ec)) {
    std::error_code ec2;
    if (!module.is_directory(ec2)) continue;
    fs::path folder = module.path() / "Build Resources" / Host::platformFolder();
    for (const auto& f : fs::directory_iterator(folder, ec2)) {
      std::string file = fromPath(f.path().filename());
      if (endsWith(file, kLibrarySuffix) && isFile(f.path())) found.push_back(f.path());
    }
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  for (const fs::path& f : found)
    if (fromPath(f.filename()) == name + kLibrarySuffix) return fromPath(f);
  return fromPath(found.front());
}

// Where load() finds a module: the bare file first, then the package.
std::string moduleFile(const std::string& dir, const std::string& name) {
  fs::path bare = toPath(dir) / toPath(name + kLibrarySuffix);
  if (isFile(bare)) return fromPath(bare);
  fs::path package = toPath(dir) / toPath(name + kPackageSuffix);
  std::string lib = packageLibrary(package, name);
  return lib.empty() ? fromPath(bare) : lib;   // a missing module is reported under its file name
}

}  // namespace

std::vector<std::string> Host::modulesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(toPath(dir), ec)) {
    const std::string file = fromPath(entry.path().filename());
    std::string name;
    if (endsWith(file, kLibrarySuffix) && isFile(entry.path()))
      name = file.substr(0, file.size() - std::strlen(kLibrarySuffix));
    else if (endsWith(file, kPackageSuffix)) {
      std::string stem = file.substr(0, file.size() - std::strlen(kPackageSuffix));
      if (!packageLibrary(entry.path(), stem).empty()) name = stem;
    }
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (ec) throw Error("hostsim: cannot read the folder " + dir);
  auto rank = [](const std::string& n) { return n == "bitmapcore" ? 0 : n == "streamiface" ? 1 : 2; };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
  });
  return names;
}

void Host::load(const std::string& moduleName) {
  std::string path = moduleFile(moduleDir(), moduleName);
  for (const LoadedModule& m : impl_->modules)
    if (m.path == path) throw Error("hostsim: module " + moduleName + " is already loaded");
  void* handle = nullptr;
  void* entry = nullptr;
#if defined(_WIN32)
  std::wstring wide = widen(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';   // LoadLibraryW wants backslashes
  HMODULE h = LoadLibraryW(wide.c_str());
  if (!h) throw Error("hostsim: cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
  handle = h;
  entry = reinterpret_cast<void*>(GetProcAddress(h, "REALPluginMain"));
  if (!entry) {
    FreeLibrary(h);
    throw Error("hostsim: " + path + " does not export REALPluginMain");
  }
#else
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    throw Error("hostsim: cannot load " + path + ": " + (e ? e : "?"));
  }
  entry = dlsym(handle, "REALPluginMain");
  if (!entry) {
    dlclose(handle);
    throw Error("hostsim: " + path + " does not export REALPluginMain");
  }
#endif
  impl_->modules.push_back({moduleName, path, handle});
  impl_->loading = moduleName;
  impl_->loadErrors.clear();
  impl_->deferredChecks.clear();
  impl_->pluginVersion = 0;
  reinterpret_cast<REALPluginMain_fn>(entry)(&hostResolve);
  impl_->finishLoad(moduleName);
  impl_->loading.clear();
  if (!impl_->loadErrors.empty()) {
    std::string msg = "hostsim: registration of " + moduleName + " failed:";
    for (const std::string& e : impl_->loadErrors) msg += "\n  " + e;
    impl_->loadErrors.clear();
    throw Error(msg);
  }
}

void Host::hideEntry(const std::string& entryName) { impl_->hidden.insert(entryName); }

const HostOptions& Host::options() const { return impl_->options; }

bool Host::hasClass(const std::string& name) const {
  const ClassInfo* c = impl_->findClass(name);
  return c && !c->internal;
}

bool Host::hasInterface(const std::string& name) const { return impl_->findInterface(name) != nullptr; }

REALclassRef Host::classRef(const std::string& name) const {
  const ClassInfo* c = impl_->findClass(name);
  return c && !c->internal ? reinterpret_cast<REALclassRef>(const_cast<ClassInfo*>(c)) : nullptr;
}

Obj Host::newObject(const std::string& className) {
  const ClassInfo* c = impl_->findClass(className);
  if (!c || c->internal) throw Error("hostsim: no class named " + className);
  return Obj::adopt(impl_->newInstance(c));
}

namespace {
const EnumInfo* enumOf(const Host::Impl& I, const std::string& owner, const std::string& enumName) {
  if (const ClassInfo* c = I.findClass(owner)) return I.findEnum(c, enumName);
  if (const ModuleInfo* m = I.findModule(owner))
    for (const EnumInfo& e : m->enums)
      if (iequals(e.name, enumName)) return &e;
  return nullptr;
}
}  // namespace

RBInteger Host::enumValue(const std::string& className, const std::string& enumName, const std::string& entry) const {
  const EnumInfo* e = enumOf(*impl_, className, enumName);
  if (!e) throw Error("hostsim: no enumeration " + className + "." + enumName);
  for (size_t i = 0; i < e->entryNames.size(); ++i)
    if (iequals(e->entryNames[i], entry)) return e->values[i];
  throw Error("hostsim: enumeration " + className + "." + enumName + " has no entry " + entry);
}

std::vector<std::string> Host::enumEntries(const std::string& className, const std::string& enumName) const {
  const EnumInfo* e = enumOf(*impl_, className, enumName);
  if (!e) throw Error("hostsim: no enumeration " + className + "." + enumName);
  return e->texts;
}

std::string Host::constantValue(const std::string& className, const std::string& constantName) const {
  const std::vector<ConstantInfo>* list = nullptr;
  if (const ClassInfo* c = impl_->findClass(className)) list = &c->constants;
  else if (const ModuleInfo* m = impl_->findModule(className)) list = &m->constants;
  if (!list) throw Error("hostsim: no class or module named " + className);
  for (const ConstantInfo& c : *list)
    if (iequals(c.name, constantName)) return c.value;
  throw Error("hostsim: " + className + " has no constant " + constantName);
}

bool Host::isA(REALobject obj, const std::string& className) const {
  Object* o = impl_->liveObject(obj);
  if (!o) return false;
  if (const ClassInfo* c = impl_->findClass(className)) return impl_->isA(o, c);
  if (const InterfaceInfo* i = impl_->findInterface(className)) return impl_->implements(o->cls, i);
  return false;
}

std::string Host::className(REALobject obj) const {
  Object* o = impl_->liveObject(obj);
  return o ? o->cls->name : std::string();
}

int Host::refCount(REALobject obj) const {
  Object* o = impl_->liveObject(obj);
  return o ? static_cast<int>(o->refs) : 0;
}

namespace {
const ClassInfo* needClass(const Host::Impl& I, const std::string& name) {
  const ClassInfo* c = I.findClass(name);
  if (!c) throw Error("hostsim: no class named " + name);
  return c;
}
}  // namespace

std::vector<std::string> Host::methodDeclarations(const std::string& className) const {
  std::vector<std::string> r;
  for (const MethodInfo& m : needClass(*impl_, className)->methods) r.push_back(m.text);
  return r;
}

std::vector<std::string> Host::sharedMethodDeclarations(const std::string& className) const {
  std::vector<std::string> r;
  if (const ModuleInfo* m = impl_->findModule(className); m && !impl_->findClass(className)) {
    for (const MethodInfo& mm : m->methods) r.push_back(mm.text);
    return r;
  }
  for (const MethodInfo& m : needClass(*impl_, className)->sharedMethods) r.push_back(m.text);
  return r;
}

std::vector<std::string> Host::propertyNames(const std::string& className) const {
  std::vector<std::string> r;
  for (const PropInfo& p : needClass(*impl_, className)->properties) r.push_back(p.name);
  return r;
}

std::vector<std::string> Host::interfaceDeclarations(const std::string& interfaceName) const {
  const InterfaceInfo* i = impl_->findInterface(interfaceName);
  if (!i) throw Error("hostsim: no interface named " + interfaceName);
  std::vector<std::string> r;
  for (const MethodInfo& m : i->methods) r.push_back(m.text);
  return r;
}

std::vector<std::string> Host::registrationOrder() const { return impl_->order; }

namespace {
std::vector<Registration::Property> describeProperties(const std::vector<PropInfo>& props) {
  std::vector<Registration::Property> r;
  for (const PropInfo& p : props) r.push_back({p.name, p.typeText, p.getter != nullptr, p.setter != nullptr});
  return r;
}
std::vector<Registration::Method> declarations(const std::vector<MethodInfo>& methods) {
  std::vector<Registration::Method> r;
  for (const MethodInfo& m : methods) r.push_back({m.text, m.setter != nullptr});
  return r;
}
void describeShared(Registration& r, const std::vector<ConstantInfo>& constants, const std::vector<EnumInfo>& enums) {
  for (const ConstantInfo& c : constants) r.constants.push_back(c.name + " = " + c.value);
  for (const EnumInfo& e : enums) r.enums.push_back({e.name, e.texts});
}
}  // namespace

Registration Host::describe(const std::string& name) const {
  Registration r;
  if (const ClassInfo* c = impl_->findClass(name); c && !c->internal) {
    r.kind = Registration::Kind::Class;
    r.name = c->name;
    if (c->super) r.superName = c->super->name;
    for (const InterfaceInfo* i : c->interfaces) r.interfaces.push_back(i->name);
    describeShared(r, c->constants, c->enums);
    r.properties = describeProperties(c->properties);
    r.sharedProperties = describeProperties(c->sharedProperties);
    r.methods = declarations(c->methods);
    r.sharedMethods = declarations(c->sharedMethods);
  } else if (const ModuleInfo* m = impl_->findModule(name)) {
    r.kind = Registration::Kind::Module;
    r.name = m->name;
    describeShared(r, m->constants, m->enums);
    r.properties = describeProperties(m->properties);
    r.sharedMethods = declarations(m->methods);
    for (const ClassInfo* k : m->classes) r.classes.push_back(k->name);
  } else if (const InterfaceInfo* i = impl_->findInterface(name)) {
    r.kind = Registration::Kind::Interface;
    r.name = i->name;
    r.methods = declarations(i->methods);
  } else {
    throw Error("hostsim: nothing registered as " + name);
  }
  return r;
}

void* Host::classData(REALobject obj, const std::string& className) const {
  const ClassInfo* c = impl_->findClass(className);
  return c ? impl_->classData(obj, c) : nullptr;
}

ClassBuilder Host::defineClass(const std::string& name) { return ClassBuilder(*this, name); }

// ---- host-code classes ----
ClassBuilder& ClassBuilder::super(const std::string& superName) {
  super_ = superName;
  return *this;
}

ClassBuilder& ClassBuilder::implements(const std::string& interfaceNames) {
  interfaces_ = interfaces_.empty() ? interfaceNames : interfaces_ + ", " + interfaceNames;
  return *this;
}

ClassBuilder& ClassBuilder::data(size_t bytes) {
  dataSize_ = bytes;
  return *this;
}

void ClassBuilder::registerClass() {
  Host::Impl& I = host_->impl();
  auto fail = [&](const std::string& why) { throw Error("hostsim: class " + name_ + ": " + why); };
  if (name_.empty()) fail("no name");
  if (I.findClass(name_) || I.findInterface(name_) || I.findModule(name_)) fail("name registered twice");
  const ClassInfo* super = nullptr;
  if (!super_.empty()) {
    super = I.findClass(super_);
    if (!super || super->internal) fail("unknown superclass " + super_);
  }
  auto info = std::make_unique<ClassInfo>();
  ClassInfo* c = info.get();
  c->name = name_;
  c->lname = lower(name_);
  c->super = super;
  c->dataSize = dataSize_;
  size_t base = super ? super->totalSize : 0;
  c->dataOffset = (base + 15) & ~static_cast<size_t>(15);
  c->totalSize = c->dataOffset + c->dataSize;
  c->origin = "host code";
  Scope scope{c, nullptr};
  // The class's own name may appear in its declarations.
  I.classByName[c->lname] = c;
  auto undo = [&] { I.classByName.erase(c->lname); };
  try {
    for (const auto& p : methods_) {
      MethodInfo m;
      m.text = p->declaration;
      std::string err;
      if (!parseDeclaration(m.text, &m.decl, &err)) fail(err);
      m.fn = p->fn;
      m.scope = scope;
      m.hostDefined = true;
      const std::string at = "\"" + m.text + "\": ";
      if (p->kinds.empty() || p->kinds[0] != kObject) fail(at + "the callable must take the object (REALobject) first");
      if (p->kinds.size() - 1 != m.decl.params.size())
        fail(at + "the callable takes " + std::to_string(p->kinds.size() - 1) + " parameters after the object, the declaration " +
             std::to_string(m.decl.params.size()));
      for (size_t i = 0; i < m.decl.params.size(); ++i) {
        const Param& prm = m.decl.params[i];
        uint16_t k = I.kindOfType(prm.type, scope);
        if (k == 0xFFFF) fail(at + "unknown type " + prm.type);
        if (prm.byRef) k = static_cast<uint16_t>(k | kByRef);
        if (k != p->kinds[i + 1])
          fail(at + "parameter " + prm.name + " is " + kindName(k) + " but the callable takes " + kindName(p->kinds[i + 1]));
      }
      uint16_t rk = I.kindOfType(m.decl.result, scope);
      if (rk == 0xFFFF) fail(at + "unknown result type " + m.decl.result);
      if (rk != p->result) fail(at + std::string("the result is ") + kindName(rk) + " but the callable returns " + kindName(p->result));
      for (const MethodInfo& prev : c->methods)
        if (I.declMatches(m.decl, prev, false)) fail(at + "declared twice");
      m.hostKinds.assign(p->kinds.begin() + 1, p->kinds.end());
      m.hostResult = p->result;
      c->methods.push_back(std::move(m));
      c->keepAlive.push_back(p->slot);
    }
    size_t pos = 0;
    while (!interfaces_.empty() && pos <= interfaces_.size()) {
      size_t comma = interfaces_.find(',', pos);
      if (comma == std::string::npos) comma = interfaces_.size();
      std::string n = trim(std::string_view(interfaces_).substr(pos, comma - pos));
      pos = comma + 1;
      const InterfaceInfo* i = I.findInterface(n);
      if (!i) fail("unknown interface \"" + n + "\"");
      c->interfaces.push_back(i);
    }
    for (const InterfaceInfo* i : c->interfaces)
      for (const MethodInfo& im : i->methods)
        if (!I.findMethod(c, im.decl, false)) fail("claims " + i->name + " but lacks \"" + im.text + "\"");
  } catch (...) {
    undo();
    throw;
  }
  I.classes.push_back(std::move(info));
  I.classSet.insert(c);
  I.order.push_back(c->name);
  methods_.clear();
}

// ---- host classes ----
Obj Host::newMemoryBlock(size_t bytes) {
  if (bytes > static_cast<size_t>(INTPTR_MAX)) return Obj();
  Obj block = Obj::adopt(impl_->newMemoryBlockObject(static_cast<RBInteger>(bytes)));
  if (block && !impl_->memoryBlock(block.get())->bytes) block.reset();
  return block;
}

uint8_t* Host::memoryBlockData(REALobject block) const {
  MemoryBlockData* d = impl_->memoryBlock(block);
  return d ? d->bytes : nullptr;
}

size_t Host::memoryBlockSize(REALobject block) const {
  MemoryBlockData* d = impl_->memoryBlock(block);
  return d ? d->size : 0;
}

std::vector<std::string> Host::stringArray(REALarray arr) const {
  StringArrayData* d = impl_->stringArray(arr);
  if (!d) throw Error("hostsim: not a string array");
  std::vector<std::string> r;
  for (size_t i = 0; i < d->count; ++i) r.push_back(bytes(d->items[i]));
  return r;
}

REALobject Host::arrayObject(REALarray arr) const { return reinterpret_cast<REALobject>(arr); }

// ---- ledger and faults ----
namespace {
std::string preview(const std::string& bytes) {
  std::string r;
  for (size_t i = 0; i < bytes.size() && i < 40; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      r += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      r += b;
    }
  }
  if (bytes.size() > 40) r += "...";
  return r;
}
}  // namespace

Ledger Host::ledger() const {
  Ledger l;
  std::vector<std::pair<uint64_t, std::string>> lines;
  for (const auto& [o, serial] : impl_->objects) {
    ++l.objects;
    std::string line = "object #" + std::to_string(serial) + " " + o->cls->name + " refs=" + std::to_string(o->refs);
    if (o->cls == impl_->memoryBlockClass) {
      auto* d = reinterpret_cast<MemoryBlockData*>(o->data + o->cls->dataOffset);
      line += " size=" + std::to_string(d->size);
    } else if (o->cls == impl_->folderItemClass) {
      auto* d = reinterpret_cast<FolderItemData*>(o->data + o->cls->dataOffset);
      line += " path=\"" + preview(bytes(d->path)) + "\"";
    }
    lines.emplace_back(serial, line);
  }
  for (const auto& [s, serial] : impl_->strings) {
    ++l.strings;
    char enc[16];
    std::snprintf(enc, sizeof enc, "0x%x", static_cast<unsigned>(s->encoding));
    lines.emplace_back(serial, "string #" + std::to_string(serial) + " \"" + preview(s->bytes) + "\" (" +
                                   std::to_string(s->bytes.size()) + " bytes, encoding " + enc +
                                   ") refs=" + std::to_string(s->refs));
  }
  for (const auto& [d, what] : impl_->stringData) {
    ++l.strings;
    lines.emplace_back(UINT64_MAX - 1, "string data never disposed: \"" + preview(what) + "\"");
  }
  std::sort(lines.begin(), lines.end());
  for (auto& [serial, line] : lines) l.report += line + "\n";
  for (const std::string& f : impl_->faults) {
    ++l.faults;
    l.report += "fault: " + f + "\n";
  }
  return l;
}

void Host::failAllocationAt(long n) {
  impl_->failAt = n;
  impl_->allocations = 0;
  impl_->failures = 0;
}

long Host::allocationsSeen() const { return impl_->allocations; }
long Host::failuresSeen() const { return impl_->failures; }
void Host::failBufferAllocationAt(long n) {
  impl_->bufferFailAt = n;
  impl_->bufferAllocations = 0;
  impl_->bufferFailures = 0;
}
long Host::bufferAllocationsSeen() const { return impl_->bufferAllocations; }
long Host::bufferFailuresSeen() const { return impl_->bufferFailures; }
void Host::setMemoryBlockLimit(size_t bytes) { impl_->memoryBlockLimit = bytes; }
std::vector<std::string> Host::faults() const { return impl_->faults; }
std::vector<std::string> Host::failedLookups() const { return impl_->failedLookups; }

}  // namespace hostsim
