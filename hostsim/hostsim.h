// The stand-in host: loads plug-in modules, answers every host entry they
// resolve, and lets host code (tests, tools) create objects, call methods by
// declaration and read properties by name, as programs in the host language
// would. It keeps a ledger of live objects and strings and can inject faults.
//
// At most one Host exists at a time (modules get a plain resolver function).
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
  size_t strings = 0;
  std::string report;   // one line per live object/string, empty when none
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
  std::vector<std::shared_ptr<Pending>> methods_;
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  ~Host();   // frees what host code still holds, unloads modules
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  static Host& current();

  // ---- modules ----
  // Directory searched for module files (default: $RB_MODULE_DIR, else the
  // directory of the running executable).
  static void setModuleDir(const std::string& dir);
  // Loads <dir>/<name>.so (.dll on Windows) and calls REALPluginMain.
  void load(const std::string& moduleName);
  // Entries the resolver will not give out (e.g. "PluginNewInstanceOfClass").
  void hideEntry(const std::string& entryName);
  const HostOptions& options() const;

  // ---- classes and objects ----
  bool hasClass(const std::string& name) const;
  bool hasInterface(const std::string& name) const;
  REALclassRef classRef(const std::string& name) const;   // nil when unknown
  // New object (initializers run, no constructor).
  Obj newObject(const std::string& className);
  // New object, then the constructor with this declaration.
  template <typename... A>
  Obj construct(const std::string& className, std::string_view ctorDeclaration, A... args);
  // Instance method by declaration ("Width() as Integer"). Parameters may be
  // omitted from the end where the declaration gives default values.
  template <typename R = void, typename... A>
  R call(REALobject self, std::string_view declaration, A... args);
  // Shared method of a class by declaration.
  template <typename R = void, typename... A>
  R callShared(const std::string& className, std::string_view declaration, A... args);
  // Setter of an assignable method: obj.Pixel(x, y) = value.
  template <typename... A>
  void assign(REALobject self, std::string_view declaration, A... argsThenValue);
  // Properties by name (getter/setter functions or the standard field).
  template <typename T>
  T get(REALobject self, const std::string& property);
  template <typename T>
  void set(REALobject self, const std::string& property, T value);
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
  ClassBuilder defineClass(const std::string& name);

  // ---- strings ----
  Str string(std::string_view bytes, uint32_t encoding = kREALTextEncodingUTF8);
  static std::string bytes(REALstring s);   // stored bytes, "" for nil

  // ---- host classes ----
  Obj newMemoryBlock(size_t bytes);   // zero-filled; nil when a fault is injected
  uint8_t* memoryBlockData(REALobject block) const;
  size_t memoryBlockSize(REALobject block) const;
  Obj folderItem(const std::string& nativePath);
  std::vector<std::string> stringArray(REALarray arr) const;   // elements of a string array
  REALobject arrayObject(REALarray arr) const;                 // the array as an object, for Obj

  // ---- ledger and faults ----
  Ledger ledger() const;
  // The n-th instance creation or MemoryBlock allocation from now fails
  // (1 = the next one); 0 disables. failuresSeen() counts injected failures.
  void failAllocationAt(long n);
  long allocationsSeen() const;     // creations and block allocations since the last failAllocationAt
  void setMemoryBlockLimit(size_t bytes);   // blocks above this size cannot be had; 0 = no limit

  struct Impl;
  Impl& impl() { return *impl_; }
 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostsim

#include "hostsim_detail.h"   // template definitions

#endif
