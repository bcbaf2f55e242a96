// The Host: its life, module loading, questions about what is registered,
// and the host classes host code reaches directly (MemoryBlock, arrays).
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

// The one Host alive, not owned here: the constructor sets it and the destructor clears it.
Host* gCurrent = nullptr;
// Belongs to the process rather than to a Host, so it can be set before one is made and outlasts
// it.
std::string gModuleDir;

#if defined(_WIN32)
std::wstring widen(const std::string& s) {
  // MultiByteToWideChar treats a source length of 0 as an error, so empty text is answered here.
  // For the rest, the first call only measures and the second one fills.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  // A source length of -1 makes the count include the terminator: "abc" gives 4 and a string of 3.
  // A count of 0 means failure and 1 means empty text, and both give an empty string.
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
  // A return value equal to the buffer size means the path was cut short, so it is not used. The
  // current folder stands in whenever the location is not known.
  if (n == 0 || n >= 32768) return ".";
  std::string path = narrow(buf);
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
#elif defined(__APPLE__)
  char buf[4096];
  uint32_t size = sizeof buf;
  // A nonzero result means the buffer is too small for the path.
  if (_NSGetExecutablePath(buf, &size) != 0) return ".";
  std::string path = buf;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
#else
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  // readlink writes no terminator and returns the byte count, so the buffer is cut to that length.
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.find_last_of('/');
  return slash == std::string::npos ? "." : buf.substr(0, slash);
#endif
}

// A folder given to setModuleDir() goes first, then RB_MODULE_DIR, then the folder of the
// executable. An environment variable that is set but empty counts as not set.
std::string moduleDir() {
  if (!gModuleDir.empty()) return gModuleDir;
  if (const char* env = std::getenv("RB_MODULE_DIR"); env && *env) return env;
  return executableDir();
}

}  // namespace

// Frees every object (finalizers run, newest first) and string, then
// unloads the modules.
void Host::Impl::teardown() {
  // Raised before the first finalizer runs, so Host code reached from finalizers can tell that the
  // Host is going down.
  tearingDown = true;
  // Finalizers first (newest objects first), so that what a finalizer
  // releases is still there; then the memory.
  for (bool more = true; more;) {
    more = false;
    // Works on a copy of the list, since finalizers may add or remove objects and so disturb a
    // loop over the table itself.
    std::vector<Object*> live;
    for (auto& [o, serial] : objects)
      if (!o->dying) live.push_back(o);
    std::sort(live.begin(), live.end(), [](Object* a, Object* b) { return a->serial > b->serial; });
    for (Object* o : live) {
      // An earlier finalizer in this pass may have released this object. The table is asked first
      // because the pointer may already be dangling; only then may o->dying be read.
      if (!objects.count(o) || o->dying) continue;
      more = true;
      // Set before the finalizers run, so neither a later pass nor a nested release seen by this
      // loop starts them again.
      o->dying = true;
      auto obj = reinterpret_cast<REALobject>(o);
      // Goes from the object's own class up to the root, so a subclass cleans up while the data of
      // its superclasses is still intact.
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
  // These are the blocks from REALGetStringData that no module gave back.
  for (auto& [d, what] : stringData) std::free(const_cast<void*>(d));
  stringData.clear();
  methodCache.clear();
  // Modules go last, because the finalizers above are code inside them. The latest loaded goes
  // first, so a module that uses an earlier one never outlives it.
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
#if defined(_WIN32)
    if (it->handle) FreeLibrary(static_cast<HMODULE>(it->handle));
#else
    if (it->handle) dlclose(it->handle);
#endif
  }
  modules.clear();
}

// ---- Host ----
Host::Host(HostOptions options) {
  // Thrown before anything is changed, so the Host that already exists is not disturbed.
  if (gCurrent) throw Error("hostsim: only one Host can exist at a time");
  impl_ = std::make_unique<Impl>(*this, options);
  // Set before installNative(), so that whatever this calls can already find the Host through
  // current().
  gCurrent = this;
  try {
    impl_->installNative();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so its steps are
    // repeated here, in the same order.
    impl_->teardown();
    impl_.reset();
    gCurrent = nullptr;
    throw;
  }
}

Host::~Host() {
  // gCurrent stays set until teardown is over: finalizers in modules call the entries, which find
  // the Host through it and would otherwise do nothing and return zero.
  impl_->teardown();
  impl_.reset();
  gCurrent = nullptr;
}

Host& Host::current() {
  if (!gCurrent) throw Error("hostsim: no Host exists");
  return *gCurrent;
}

bool Host::exists() { return gCurrent != nullptr; }

// Takes effect at the next load(); modules already loaded stay. An empty string brings back the
// search through RB_MODULE_DIR and the executable's folder.
void Host::setModuleDir(const std::string& dir) { gModuleDir = dir; }

// Gives the folder name that packageLibrary() looks for under "Build Resources". _WIN64 has to be
// tested before _WIN32, since 64-bit Windows defines both.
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
  // Going through char8_t fixes the encoding. On Windows a path made from plain char would be read
  // in the system code page and names outside ASCII would break.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
std::string fromPath(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}
bool endsWith(const std::string& s, const std::string& tail) {
  // The text must be longer than the suffix, so a file called just ".so" does not match and
  // cutting the suffix off never leaves an empty name.
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool isFile(const fs::path& p) {
  // With an error code, a missing or unreadable path counts as no file instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The library the host would load from an unpacked package folder: in each
// module folder inside, "Build Resources/<platform>/" holds it; a library
// named after the package is taken before any other. "" when there is none.
std::string packageLibrary(const fs::path& package, const std::string& name) {
  // If the package folder is missing or cannot be opened, the loop has nothing to visit and the
  // result is "".
  std::error_code ec;
  std::vector<fs::path> found;
  for (const auto& module : fs::directory_iterator(package, ec)) {
    // A separate code for each module folder, so one without a folder for this platform is passed
    // over and the others are still searched.
    std::error_code ec2;
    if (!module.is_directory(ec2)) continue;
    fs::path folder = module.path() / "Build Resources" / Host::platformFolder();
    for (const auto& f : fs::directory_iterator(folder, ec2)) {
      std::string file = fromPath(f.path().filename());
      if (endsWith(file, kLibrarySuffix) && isFile(f.path())) found.push_back(f.path());
    }
  }
  if (found.empty()) return {};
  // Directory order is unspecified; sorting makes the fallback to the first library the same on
  // every run. With aaa.so and foo.so in one folder, package foo takes foo.so, while package bar
  // takes aaa.so.
  std::sort(found.begin(), found.end());
  for (const fs::path& f : found)
    if (fromPath(f.filename()) == name + kLibrarySuffix) return fromPath(f);
  return fromPath(found.front());
}

// Where load() finds a module: the bare file first, then the package.
std::string moduleFile(const std::string& dir, const std::string& name) {
  fs::path bare = toPath(dir) / toPath(name + kLibrarySuffix);
  if (isFile(bare)) return fromPath(bare);
  // On 64-bit Linux, "foo" in /m means /m/foo.so first, then the .so files in "Build
  // Resources/Linux x86-64" inside each folder of /m/foo.xojo_plugin.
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
    // Takes the same two forms as moduleFile(), so the names listed can be passed to load(). A
    // package without a library for this platform is left out.
    if (endsWith(file, kLibrarySuffix) && isFile(entry.path()))
      name = file.substr(0, file.size() - std::strlen(kLibrarySuffix));
    else if (endsWith(file, kPackageSuffix)) {
      std::string stem = file.substr(0, file.size() - std::strlen(kPackageSuffix));
      if (!packageLibrary(entry.path(), stem).empty()) name = stem;
    }
    // A module there both as a bare file and as a package is listed once.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // The code is set when the folder cannot be opened, in which case the loop above had no entries
  // to visit.
  if (ec) throw Error("hostsim: cannot read the folder " + dir);
  // Puts bitmapcore first and streamiface second, with the rest by name: zeta, streamiface, alpha,
  // bitmapcore become bitmapcore, streamiface, alpha, zeta.
  auto rank = [](const std::string& n) { return n == "bitmapcore" ? 0 : n == "streamiface" ? 1 : 2; };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
  });
  return names;
}

// Finds the library, opens it, runs its REALPluginMain and then reports what went wrong during
// registration as one error. The order matters, as the entries called from inside the module rely
// on the state set just before the call.
void Host::load(const std::string& moduleName) {
  std::string path = moduleFile(moduleDir(), moduleName);
  // Compared by resolved file, not by name. The system would hand back the library already open,
  // and its classes would be registered a second time.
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
  // The library is not in the modules list yet, so teardown() would not release it; it has to be
  // closed here.
  if (!entry) {
    FreeLibrary(h);
    throw Error("hostsim: " + path + " does not export REALPluginMain");
  }
#else
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call; RTLD_LOCAL
  // keeps one module's symbols from satisfying those of another.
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
  // Listed before its code runs, so teardown() unloads the library even if registration fails.
  impl_->modules.push_back({moduleName, path, handle});
  // Names the owner of the classes the module registers. The fields reset after it belong to a
  // single load and must not carry over from the one before.
  impl_->loading = moduleName;
  impl_->loadErrors.clear();
  impl_->deferredChecks.clear();
  impl_->pluginVersion = 0;
  reinterpret_cast<REALPluginMain_fn>(entry)(&hostResolve);
  // Runs while loading still names the module and before the errors are read, so problems found at
  // this stage are reported as well.
  impl_->finishLoad(moduleName);
  impl_->loading.clear();
  // The module stays in the list after a failure: its library is kept until teardown() and a
  // second load() of it is refused.
  if (!impl_->loadErrors.empty()) {
    std::string msg = "hostsim: registration of " + moduleName + " failed:";
    for (const std::string& e : impl_->loadErrors) msg += "\n  " + e;
    impl_->loadErrors.clear();
    throw Error(msg);
  }
}

// Affects later lookups only; a module that has already resolved the entry keeps its pointer.
void Host::hideEntry(const std::string& entryName) { impl_->hidden.insert(entryName); }

const HostOptions& Host::options() const { return impl_->options; }

bool Host::hasClass(const std::string& name) const {
  const ClassInfo* c = impl_->findClass(name);
  // Internal classes are treated as absent here, as in classRef(), newObject() and describe().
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
  // A class with the owner's name settles the matter: if it lacks the enumeration, a module of the
  // same name is not tried.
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
  // entryNames and values run in parallel, so the index of the name, compared without regard to
  // case, is also that of its value.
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
  // As with enumerations, a class goes before a module of the same name. The pointer refers to the
  // list in place, so nothing is copied.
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
  // The name is tried as a class first, and as an interface only if there is no such class.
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
  // 0 stands for an object that is not alive, so tests can ask about one that has been released
  // without an exception.
  return o ? static_cast<int>(o->refs) : 0;
}

namespace {
// Lets internal classes through, unlike hasClass(), so the listing functions below work for them
// too.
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
  // A module's methods count as shared because they need no object. A class of the same name takes
  // precedence, and if neither exists needClass() throws.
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
  // The two flags tell whether the property can be read and written, judged by which accessors
  // were registered.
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
  // An internal class does not end the search: the name is then tried as a module and after that
  // as an interface.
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
    // Module properties go into the plain list, while module methods go into the shared one,
    // matching sharedMethodDeclarations().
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

// ---- host classes ----
Obj Host::newMemoryBlock(size_t bytes) {
  // A larger size would turn negative in the cast to RBInteger. The answer is an empty Obj, not an
  // exception.
  if (bytes > static_cast<size_t>(INTPTR_MAX)) return Obj();
  Obj block = Obj::adopt(impl_->newMemoryBlockObject(static_cast<RBInteger>(bytes)));
  // The object can exist although its memory could not be had. It is dropped in that case, so
  // callers need only test the Obj.
  if (block && !impl_->memoryBlock(block.get())->bytes) block.reset();
  return block;
}

uint8_t* Host::memoryBlockData(REALobject block) const {
  MemoryBlockData* d = impl_->memoryBlock(block);
  // Something that is no memory block gives null, and a size of 0 from memoryBlockSize().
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

// Undoes the cast made in REALCreateArray. It is the same object, and no reference is added.
REALobject Host::arrayObject(REALarray arr) const { return reinterpret_cast<REALobject>(arr); }

}  // namespace hostsim
