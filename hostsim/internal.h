// Private parts of the stand-in host: the class, object and string stores
// behind hostsim::Host, shared by the files of the library.
#ifndef HOSTSIM_INTERNAL_H
#define HOSTSIM_INTERNAL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host_memory.h"
#include "hostsim.h"

namespace hostsim {

// ---- declarations -------------------------------------------------------
// A parsed method declaration: "Name(p as T, ByRef q as U = 1) as R".
// Type names are kept lower-case without spaces ("rawbitmap.rawbitmapformat",
// "string()"); parameter names are kept for messages only.
struct Param {
  std::string name;
  std::string type;
  bool byRef = false;
  bool assigns = false;
  bool hasDefault = false;
  std::string defaultText;
};

struct Decl {
  std::string name;    // as written
  std::string lname;   // lower-case, for matching
  std::vector<Param> params;
  std::string result;  // "" when none
};

// Parses a declaration; false (and a reason in *error) when it is malformed.
bool parseDeclaration(std::string_view text, Decl* out, std::string* error);
bool parseTypeName(std::string_view text, std::string* out);
std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
std::string trim(std::string_view s);

// ---- registered things --------------------------------------------------
struct ClassInfo;
struct ModuleInfo;
struct InterfaceInfo;

// Where a declaration's type names are resolved: a class (its enumerations,
// its module's classes), a module, or the top level.
struct Scope {
  const ClassInfo* cls = nullptr;
  const ModuleInfo* module = nullptr;
};

struct MethodInfo {
  std::string text;           // declaration as registered
  Decl decl;
  void* fn = nullptr;         // entry point (null in interfaces)
  void* setter = nullptr;     // assignable methods: setter entry point
  uint32_t flags = 0;
  bool shared = false;
  Scope scope;
  // Host-code methods: C++ kinds the callable was declared with.
  std::vector<uint16_t> hostKinds;   // parameters after the object
  uint16_t hostResult = 0;
  bool hostDefined = false;
};

struct PropInfo {
  std::string name;
  std::string type;       // lower-case type name
  std::string typeText;   // as registered
  void* getter = nullptr;
  void* setter = nullptr;
  RBInteger param = 0;
  uint32_t flags = 0;
  const ClassInfo* owner = nullptr;
};

struct EnumInfo {
  std::string name;
  std::vector<std::string> entryNames;
  std::vector<RBInteger> values;
  std::vector<std::string> texts;   // entries as registered
};

struct ConstantInfo {
  std::string name;
  std::string value;
};

struct ClassInfo {
  std::string name;              // full name ("Module.Class" inside a module)
  std::string lname;
  const ClassInfo* super = nullptr;
  REALclassDefinition* def = nullptr;   // null for host-code classes
  size_t dataSize = 0;           // bytes this class adds
  size_t dataOffset = 0;         // where this class's block starts inside an object
  size_t totalSize = 0;          // bytes of an object's data, whole chain
  void (*initializer)(REALobject) = nullptr;
  void (*finalizer)(REALobject) = nullptr;
  std::vector<MethodInfo> methods;
  std::vector<MethodInfo> sharedMethods;
  std::vector<PropInfo> properties;
  std::vector<PropInfo> sharedProperties;
  std::vector<EnumInfo> enums;
  std::vector<ConstantInfo> constants;
  std::vector<const InterfaceInfo*> interfaces;
  const ModuleInfo* module = nullptr;
  uint32_t flags = 0;
  bool internal = false;         // host's own class not reachable by name (arrays)
  std::string origin;            // module file or "host"
  std::vector<std::shared_ptr<void>> keepAlive;   // host-code callables
};

struct InterfaceInfo {
  std::string name;
  std::string lname;
  std::vector<MethodInfo> methods;
};

struct ModuleInfo {
  std::string name;
  std::string lname;
  std::vector<MethodInfo> methods;
  std::vector<PropInfo> properties;
  std::vector<EnumInfo> enums;
  std::vector<ConstantInfo> constants;
  std::vector<ClassInfo*> classes;
};

// ---- objects and strings ------------------------------------------------
struct Object {
  const ClassInfo* cls = nullptr;
  long refs = 1;
  uint8_t* data = nullptr;     // totalSize bytes (at least 1), zero-filled at creation
  bool dying = false;          // finalizers running
  uint64_t serial = 0;
};

struct StringRec {
  long refs = 1;
  uint32_t encoding = 0;
  HostBytes bytes;
  uint64_t serial = 0;
};

// Converts bytes between the encodings the host knows; false when it cannot.
bool convertBytes(std::string_view in, uint32_t from, uint32_t to, std::string* out);

// ---- native (host) classes ----------------------------------------------
// The host's own classes (MemoryBlock, FolderItem, the string array, and
// Picture/Graphics in picture.cpp) are described by the same
// REALclassDefinition records a module would register, with static host
// functions as members; an installer registers them with
// Impl::registerNativeClass when a Host starts. Native members reach the host
// through Host::current().impl(). To add a native class: write an installer
// `void installX(Host::Impl&)` and add it to kNativeInstallers in native.cpp.
// An installer may also provide host entries (Impl::entryOverrides), e.g.
// "lockPictureDescription".
using NativeInstaller = void (*)(Host::Impl&);

// What a host class is made of. It is registered console-safe, without a
// superclass.
struct NativeClass {
  const char* name;
  uint32_t dataSize;
  void (*initializer)(REALobject);
  void (*finalizer)(REALobject);
  REALproperty* properties;
  uint32_t propertyCount;
  REALmethodDefinition* methods;
  uint32_t methodCount;
};
// Describes the class in a record kept with the Host (Impl::nativeDefs) and
// registers it (Impl::registerNativeClass).
const ClassInfo* registerHostClass(Host::Impl& I, const NativeClass& c, bool internal = false);

template <size_t N, typename T>
constexpr uint32_t countOf(T (&)[N]) {
  return static_cast<uint32_t>(N);
}

// Data of the host classes defined in native.cpp.
struct MemoryBlockData {
  uint8_t* bytes;   // from allocateHostMemory(size)
  size_t size;
};
struct FolderItemData {
  REALstring path;   // UTF-8, one reference held
};
struct StringArrayData {
  REALstring* items;   // count entries, each holding one reference or nil
  size_t count;
};

// ---- the host -------------------------------------------------------------
struct LoadedModule {
  std::string name;
  std::string path;
  void* handle = nullptr;
};

struct Host::Impl {
  explicit Impl(Host& owner, HostOptions o);
  ~Impl();

  void installNative();   // registers the host's own classes (native.cpp)
  void teardown();        // frees every object and string, unloads the modules

  Host& host;
  HostOptions options;
  std::vector<LoadedModule> modules;
  std::set<std::string> hidden;
  std::map<std::string, void*> entryOverrides;

  // registration
  std::vector<std::unique_ptr<ClassInfo>> classes;
  std::vector<std::unique_ptr<InterfaceInfo>> interfaces;
  std::vector<std::unique_ptr<ModuleInfo>> moduleDefs;
  std::unordered_map<std::string, ClassInfo*> classByName;        // lower-case full name
  std::unordered_map<std::string, InterfaceInfo*> interfaceByName;
  std::unordered_map<std::string, ModuleInfo*> moduleByName;
  std::unordered_map<const REALclassDefinition*, ClassInfo*> classByDef;
  std::unordered_set<const ClassInfo*> classSet;
  std::vector<std::string> order;
  std::string loading;                  // module file being loaded, "" otherwise
  std::vector<std::string> loadErrors;  // registration errors of the current load
  std::vector<std::function<void()>> deferredChecks;
  int32_t pluginVersion = 0;

  // objects and strings
  std::unordered_map<Object*, uint64_t> objects;
  std::unordered_map<StringRec*, uint64_t> strings;
  std::unordered_map<const void*, std::string> stringData;   // REALGetStringData blocks not yet disposed
  uint64_t nextSerial = 1;
  bool tearingDown = false;
  std::vector<std::string> faults;
  std::vector<std::string> failedLookups;

  // faults
  long failAt = 0;
  long allocations = 0;
  long failures = 0;
  long bufferFailAt = 0;     // the same for the modules' own buffers (TestShouldFailAllocation)
  long bufferAllocations = 0;
  long bufferFailures = 0;
  size_t memoryBlockLimit;

  // host classes
  const ClassInfo* memoryBlockClass = nullptr;
  const ClassInfo* folderItemClass = nullptr;
  const ClassInfo* stringArrayClass = nullptr;
  std::vector<std::unique_ptr<REALclassDefinition>> nativeDefs;

  // Calls from host code already resolved: key = class pointer + mode + declaration.
  struct ResolvedMethod {
    const MethodInfo* method = nullptr;
    bool viaSetter = false;
    std::vector<uint16_t> expected;   // kinds the entry point takes
    uint16_t result = 0;              // kind it returns
  };
  std::unordered_map<std::string, ResolvedMethod> methodCache;

  // ---- registration ----
  void registrationError(const std::string& message);
  void registerClass(REALclassDefinition* def, const ModuleInfo* module, const std::string& origin);
  void registerInterface(REALinterfaceDefinition* def);
  void registerModule(REALmoduleDefinition* def);
  const ClassInfo* registerNativeClass(REALclassDefinition* def, bool internal = false);
  void checkType(const std::string& type, Scope scope, const std::string& where);
  void addMethods(std::vector<MethodInfo>& out, REALmethodDefinition* defs, uint32_t count, bool shared, Scope scope,
                  const std::string& where, bool inInterface);
  void addEnums(std::vector<EnumInfo>& out, REALenum* defs, uint32_t count, const std::string& where);
  void addConstants(std::vector<ConstantInfo>& out, REALconstant* defs, uint32_t count, const std::string& where);
  void checkInterfaces(const ClassInfo& cls);
  void finishLoad(const std::string& moduleName);

  // ---- lookup ----
  const ClassInfo* findClass(std::string_view name) const;
  const ClassInfo* classFromRef(REALclassRef ref) const;
  const ClassInfo* classFromDef(const REALclassDefinition* def) const;
  const ModuleInfo* findModule(std::string_view name) const;
  const InterfaceInfo* findInterface(std::string_view name) const;
  const EnumInfo* findEnum(const ClassInfo* cls, std::string_view name) const;
  // Canonical form of a type name in a scope: "enum:<owner>.<name>",
  // "class:<name>", "iface:<name>", a built-in name, "T()" for arrays, or
  // "?<name>" when unknown.
  std::string canonicalType(const std::string& type, Scope scope) const;
  uint16_t kindOfType(const std::string& type, Scope scope) const;   // detail::K value, 0xFFFF unknown
  bool declMatches(const Decl& want, const MethodInfo& have, bool assignForm) const;
  const MethodInfo* findMethod(const ClassInfo* cls, const Decl& want, bool assignForm) const;
  const MethodInfo* findSharedMethod(const ClassInfo* cls, const Decl& want) const;
  const PropInfo* findProperty(const ClassInfo* cls, std::string_view name) const;
  bool isA(const Object* o, const ClassInfo* cls) const;
  bool implements(const ClassInfo* cls, const InterfaceInfo* iface) const;

  // ---- objects ----
  Object* liveObject(REALobject o) const;   // null when o is no live object
  bool allocationFails();                   // counts one allocation; true when it is the injected failure
  bool bufferAllocationFails();             // the same for a module's own buffer
  REALobject newInstance(const ClassInfo* cls);
  void lock(REALobject o);
  void unlock(REALobject o);
  void destroy(Object* o);
  void* classData(REALobject o, const ClassInfo* cls) const;
  void fault(const std::string& message);

  // ---- strings ----
  StringRec* liveString(REALstring s) const;
  REALstring newString(std::string_view bytes, uint32_t encoding);
  REALstring newString(HostBytes&& bytes, uint32_t encoding);
  void lockString(REALstring s);
  void unlockString(REALstring s);

  // ---- property access ----
  bool readProperty(REALobject o, std::string_view name, uint16_t kind, void* out, std::string* error);
  bool writeProperty(REALobject o, std::string_view name, uint16_t kind, const void* in, std::string* error);

  // ---- host classes ----
  REALobject newMemoryBlockObject(RBInteger bytes);
  MemoryBlockData* memoryBlock(REALobject o) const;
  StringArrayData* stringArray(REALarray a) const;
};

std::string kindName(uint16_t kind);
size_t fieldSize(uint16_t kind);   // bytes of a standard field of that kind, 0 if none
bool parseInteger(const std::string& text, int64_t* out);   // decimal, &h or &c
void* hostResolve(const char* entryName) noexcept;          // the resolver handed to modules
namespace entries {
REALarray REALCreateArray(int32_t elementType, RBInteger upperBound) noexcept;
}

}  // namespace hostsim

#endif
