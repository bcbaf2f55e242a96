// The stand-in host: loads plug-in modules, answers every host entry they
// resolve, and lets host code (tests, tools) create objects, call methods by
// declaration and read properties by name, as programs in the host language
// would. It keeps a ledger of live objects and strings and can inject faults.
//
// At most one Host exists at a time (modules get a plain resolver function).
//
// Ownership, as in the real host: arguments are borrowed. A module method,
// property setter or host-code callable that keeps an object or string it is
// given takes its own reference (REALLockObject / REALLockString); this holds
// for object values handed to property setters too. Everything a method or
// getter returns carries one reference for the caller, as do the outputs of
// REALGetPropValueString/Object, REALAddStrings, REALBuildString...,
// REALConvertString and REALnewInstance.... Obj and Str own one reference.
//
// C++ types for declared types: Integer and enumerations RBInteger; Int8..
// Int64 and UInt8..UInt64 the fixed-width types; Single float; Double double;
// Boolean bool; Color RBColor; String REALstring or Str; Ptr void*; classes,
// interfaces, Object, MemoryBlock, FolderItem, Picture REALobject or Obj;
// arrays "T()" REALarray; "ByRef T" a pointer to T's type; nullptr for nil.
//
// Host-side misuse (a declaration that does not parse, C++ types that do not
// agree with a declaration, an unknown class or member, a malformed
// registration record) throws hostsim::Error: it is a fault in the test or
// in our records, and must be loud.
#ifndef HOSTSIM_HOSTSIM_H
#define HOSTSIM_HOSTSIM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rb_sdk.h"

namespace hostsim {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Owning reference to a host object (one lock). Movable, not copyable;
// copy() takes another lock.
class Obj {
 public:
  Obj() = default;
  static Obj adopt(REALobject o) { Obj r; r.o_ = o; return r; }   // takes over a reference
  static Obj retain(REALobject o);                                // takes a new reference
  Obj(Obj&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  Obj& operator=(Obj&& other) noexcept;
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  ~Obj();
  REALobject get() const { return o_; }
  REALobject release() { return std::exchange(o_, nullptr); }      // hands the reference to the caller
  Obj copy() const { return retain(o_); }
  operator REALobject() const { return o_; }   // borrowed, for entry calls
  void reset();
  explicit operator bool() const { return o_ != nullptr; }
 private:
  REALobject o_ = nullptr;
};

// Owning reference to a host string.
class Str {
 public:
  Str() = default;
  static Str adopt(REALstring s) { Str r; r.s_ = s; return r; }
  static Str retain(REALstring s);
  Str(Str&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  Str& operator=(Str&& other) noexcept;
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  ~Str();
  REALstring get() const { return s_; }
  REALstring release() { return std::exchange(s_, nullptr); }
  operator REALstring() const { return s_; }   // borrowed, for entry calls
  bool isNil() const { return s_ == nullptr; }
  std::string bytes() const;       // stored bytes ("" for nil)
  uint32_t encoding() const;       // stored encoding (0 for nil)
 private:
  REALstring s_ = nullptr;
};

struct HostOptions {
  double version = 2019.01;   // REALGetRBVersion; 0 = the host reports no version
  bool inRuntime = true;      // REALinRuntime
  bool console = false;       // console host: pictures are kind 10
  int pictureKind = 14;       // desktop host: kind of new pictures (5, 7, 11 or 14)
};

// Counts of what is alive, for the leak ledger.
struct Ledger {
  size_t objects = 0;
  size_t strings = 0;   // strings and undisposed REALGetStringData blocks
  size_t faults = 0;    // misuse noticed by the host
  std::string report;   // one line per live object/string/fault, empty when none
  bool clean() const { return objects == 0 && strings == 0 && faults == 0; }
};

// What a class, module or interface registered, in registration order.
struct Registration {
  enum class Kind { Class, Module, Interface };
  struct Property {
    std::string name;
    std::string type;   // as registered
    bool readable = true;
    bool writable = true;
  };
  struct Method {
    std::string declaration;   // as registered
    bool assignable = false;   // also takes a value: obj.Pixel(x, y) = value
  };
  struct Enumeration {
    std::string name;
    std::vector<std::string> entries;   // "NAME = value"
  };
  Kind kind = Kind::Class;
  std::string name;                    // full name ("VantorelGeometry.Point")
  std::string superName;               // classes: full name of the superclass, "" when none
  std::vector<std::string> interfaces; // classes: the interfaces they implement
  std::vector<std::string> constants;  // "Name = value"
  std::vector<Enumeration> enums;
  std::vector<Property> properties;    // module properties are listed here too
  std::vector<Property> sharedProperties;
  std::vector<Method> methods;         // interfaces' methods too
  std::vector<Method> sharedMethods;   // module methods are listed here
  std::vector<std::string> classes;    // modules: full names of the classes inside
};

class Host;

// Describes a class defined by host code, with C++ callables as methods.
// Each method's callable type must agree with its declaration: the object
// first, then the declared parameters (ByRef T as T*), returning the declared
// result (objects and strings returned carry a reference for the caller).
class ClassBuilder {
 public:
  ClassBuilder& super(const std::string& superName);
  ClassBuilder& implements(const std::string& interfaceNames);   // ", "-separated
  ClassBuilder& data(size_t bytes);   // zero-filled per-object data (classData / REALGetPluginData)
  template <typename Sig, typename F>
  ClassBuilder& method(const std::string& declaration, F&& callable);
  void registerClass();   // checks declarations and interfaces; throws on mismatch
 private:
  friend class Host;
  ClassBuilder(Host& host, std::string name) : host_(&host), name_(std::move(name)) {}
  struct Pending;   // implementation detail
  Host* host_;
  std::string name_;
  std::string super_;
  std::string interfaces_;
  size_t dataSize_ = 0;
  std::vector<std::shared_ptr<Pending>> methods_;
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  ~Host();   // frees what host code still holds, unloads modules
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  static Host& current();   // throws Error when there is none
  static bool exists();

  // ---- modules ----
  // Directory searched for module files (default: $RB_MODULE_DIR, else the
  // directory of the running executable).
  static void setModuleDir(const std::string& dir);
  // Loads a module from the module directory and calls REALPluginMain. The
  // module is the file <dir>/<name>.so (.dll on Windows), or else, as the
  // host installs plug-ins, the unpacked package <dir>/<name>.xojo_plugin:
  // the library in <module>/Build Resources/<platform folder>/ inside it.
  void load(const std::string& moduleName);
  // The modules load() finds in a directory (files and packages with a
  // library for this platform), in an order they load in: bitmapcore and
  // streamiface first (the others name their classes and interfaces), then
  // by name. Throws Error when the directory cannot be read.
  static std::vector<std::string> modulesIn(const std::string& dir);
  // The package folder of the running platform, spelt as the host spells it
  // ("Linux x86-64", "Linux X86", "Windows x86-64", "Windows", "Mac x86-64").
  static const char* platformFolder();
  // Entries the resolver will not give out (e.g. "PluginNewInstanceOfClass").
  // Modules resolve an entry on its first use and keep it, so hide entries
  // before loading (or at least before the module first uses them).
  void hideEntry(const std::string& entryName);
  const HostOptions& options() const;

  // ---- classes and objects ----
  bool hasClass(const std::string& name) const;
  bool hasInterface(const std::string& name) const;
  REALclassRef classRef(const std::string& name) const;   // nil when unknown
  // New object (initializers run, no constructor).
  Obj newObject(const std::string& className);
  // New object, then the constructor with this declaration (looked up
  // along the class chain). The object is released when the call fails.
  template <typename... A>
  Obj construct(const std::string& className, std::string_view ctorDeclaration, const A&... args);
  // Instance method by declaration ("Width() as Integer"). Parameters may be
  // omitted from the end where the declaration gives default values (at most
  // two, of scalar types). With R = void an object or string result is
  // released; a scalar result must be taken with its type.
  template <typename R = void, typename... A>
  R call(REALobject self, std::string_view declaration, const A&... args);
  // Shared method of a class (or method of a module) by declaration.
  template <typename R = void, typename... A>
  R callShared(const std::string& className, std::string_view declaration, const A&... args);
  // Setter of an assignable method: obj.Pixel(x, y) = value. The declaration
  // is the method's ("Pixel(x as Integer, y as Integer) as Color") or the
  // setter form ("Mask(assigns newMask as Picture)").
  template <typename... A>
  void assign(REALobject self, std::string_view declaration, const A&... argsThenValue);
  // Properties by name (getter/setter functions or the standard field).
  // get<Obj>/get<Str> adopt the reference the getter returns.
  template <typename T>
  T get(REALobject self, const std::string& property);
  template <typename T>
  void set(REALobject self, const std::string& property, const T& value);
  // Value of "Name = value" entries of an enumeration of a class (e.g.
  // enumValue("RawBitmap", "RawBitmapFormat", "RGBA") == 5), and of constants.
  RBInteger enumValue(const std::string& className, const std::string& enumName, const std::string& entry) const;
  std::vector<std::string> enumEntries(const std::string& className, const std::string& enumName) const;
  std::string constantValue(const std::string& className, const std::string& constantName) const;
  bool isA(REALobject obj, const std::string& className) const;
  std::string className(REALobject obj) const;
  int refCount(REALobject obj) const;
  // Registered declarations, for checks of registration order.
  std::vector<std::string> methodDeclarations(const std::string& className) const;
  std::vector<std::string> propertyNames(const std::string& className) const;
  std::vector<std::string> interfaceDeclarations(const std::string& interfaceName) const;
  std::vector<std::string> registrationOrder() const;   // classes, modules, interfaces as registered
  std::vector<std::string> sharedMethodDeclarations(const std::string& className) const;
  // Everything registered under a name (a class, a module or an interface),
  // as registered, e.g. for generated documentation. Throws Error when
  // nothing has that name.
  Registration describe(const std::string& name) const;
  ClassBuilder defineClass(const std::string& name);
  // Data block of a class inside an object (as REALGetPluginData); null when
  // the object is not of that class.
  void* classData(REALobject obj, const std::string& className) const;

  // ---- strings ----
  Str string(std::string_view bytes, uint32_t encoding = kREALTextEncodingUTF8);
  static std::string bytes(REALstring s);   // stored bytes, "" for nil

  // ---- host classes ----
  Obj newMemoryBlock(size_t bytes);   // zero-filled; nil when a fault is injected
  uint8_t* memoryBlockData(REALobject block) const;
  size_t memoryBlockSize(REALobject block) const;
  Obj folderItem(const std::string& nativePath);
  Obj newStringArray(const std::vector<std::string>& items);   // array of UTF-8 strings, as an object
  std::vector<std::string> stringArray(REALarray arr) const;   // elements of a string array
  REALobject arrayObject(REALarray arr) const;                 // the array as an object, for Obj

  // ---- ledger and faults ----
  Ledger ledger() const;
  // The n-th instance creation or MemoryBlock allocation from now fails
  // (1 = the next one); 0 disables. failuresSeen() counts injected failures.
  void failAllocationAt(long n);
  long allocationsSeen() const;     // creations and block allocations since the last failAllocationAt
  long failuresSeen() const;
  // The same for the buffers modules allocate for themselves (row buffers,
  // tables, profile copies): modules built with tests (RB_ALLOC_HOOK,
  // host/rb_alloc.h) ask the host before each one. Counted apart from the
  // creations and blocks above.
  void failBufferAllocationAt(long n);
  long bufferAllocationsSeen() const;
  long bufferFailuresSeen() const;
  void setMemoryBlockLimit(size_t bytes);   // blocks above this size cannot be had; 0 = no limit (default 1 GiB)
  // Misuse by modules the host noticed (unlocking what is not alive, string
  // data never disposed, ...); the ledger reports them too.
  std::vector<std::string> faults() const;
  // Declarations modules asked for with REALLoadObjectMethod /
  // REALLoadGlobalMethod that matched nothing.
  std::vector<std::string> failedLookups() const;

  struct Impl;
  Impl& impl() { return *impl_; }
 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostsim

#include "hostsim_detail.h"   // template definitions

#endif
