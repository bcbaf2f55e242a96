// Registration of classes, modules and interfaces, with the checks that make
// a malformed record fail loudly, and the lookups over what is registered.
#include <cctype>
#include <cstring>

#include "internal.h"

namespace hostsim {

using namespace detail;

namespace {

// Compared exactly by isScalarType, so a type has to arrive in lower case to match. A name added
// here also needs a row in the table in kindOfType, or its kind comes out as 0xFFFF.
const char* const kScalarTypes[] = {"integer", "int8",   "int16",  "int32", "int64",  "uint8",   "uint16",
                                    "uint32",  "uint64", "single", "double", "boolean", "color", "string",
                                    "ptr",     "object", "variant", "cstring", "wstring", "currency"};
// Host classes that may be named before they are registered.
const char* const kHostClassNames[] = {"memoryblock", "folderitem", "picture", "graphics"};

bool isScalarType(const std::string& t) {
  for (const char* s : kScalarTypes)
    if (t == s) return true;
  return false;
}

// Null and empty names fail. A dot fails too, which keeps it free as the separator between module
// and class in full names.
bool validName(const char* name) {
  if (!name || !*name) return false;
  // The cast matters: passing a negative char to isalpha is undefined behaviour.
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (const char* p = name; *p; ++p)
    if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
  return true;
}

// "NAME = value" with an integer value (decimal, or &h hexadecimal).
bool parseAssignment(const char* text, std::string* name, std::string* value) {
  if (!text) return false;
  std::string_view s(text);
  // Splits at the first '=', so "A = b=c" gives the name "A" and the value "b=c".
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) return false;
  *name = trim(s.substr(0, eq));
  *value = trim(s.substr(eq + 1));
  // Both outputs have been overwritten by now even when the result is false, so callers have to
  // discard them on failure.
  return validName(name->c_str()) && !value->empty();
}

}  // namespace

// Takes an optional sign, then an optional &h or &c prefix for base 16, then digits up to the end
// of the text: "-&hFF" gives -255. On failure *out is left untouched.
bool parseInteger(const std::string& text, int64_t* out) {
  std::string t = trim(text);
  bool neg = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    neg = t[i] == '-';
    ++i;
  }
  int base = 10;
  // The size test asks for at least one character after the prefix. A bare "&h" therefore stays in
  // base 10 and fails on the '&'.
  if (t.size() - i > 2 && t[i] == '&' && (t[i + 1] == 'h' || t[i + 1] == 'H' || t[i + 1] == 'c' || t[i + 1] == 'C')) {
    base = 16;
    i += 2;
  }
  // Catches empty text and a lone sign.
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Tested before multiplying, since unsigned overflow would wrap silently. The limit is the
    // full unsigned range: &h with sixteen F digits still passes and is -1 as a signed value,
    // while a seventeenth digit fails.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Records the error and returns, so the caller decides whether to skip the record or carry on, and
// one load can collect several errors. The prefix comes from loading, or is "host" when that is
// empty.
void Host::Impl::registrationError(const std::string& message) {
  loadErrors.push_back((loading.empty() ? std::string("host") : loading) + ": " + message);
}

// ---- lookups ----
const ClassInfo* Host::Impl::findClass(std::string_view name) const {
  // Keys are lower-cased full names, so a class inside a module is found as "module.class" and not
  // by its bare name.
  auto it = classByName.find(lower(name));
  return it == classByName.end() ? nullptr : it->second;
}

// A class reference is the address of a ClassInfo. It is looked up in classSet without being
// dereferenced, so an unknown reference gives null instead of a bad read.
const ClassInfo* Host::Impl::classFromRef(REALclassRef ref) const {
  auto* c = reinterpret_cast<const ClassInfo*>(ref);
  return classSet.count(c) ? c : nullptr;
}

// Keyed by the address of the definition record, so a copy of the record is not found.
const ClassInfo* Host::Impl::classFromDef(const REALclassDefinition* def) const {
  auto it = classByDef.find(def);
  return it == classByDef.end() ? nullptr : it->second;
}

const ModuleInfo* Host::Impl::findModule(std::string_view name) const {
  auto it = moduleByName.find(lower(name));
  return it == moduleByName.end() ? nullptr : it->second;
}

const InterfaceInfo* Host::Impl::findInterface(std::string_view name) const {
  auto it = interfaceByName.find(lower(name));
  return it == interfaceByName.end() ? nullptr : it->second;
}

const EnumInfo* Host::Impl::findEnum(const ClassInfo* cls, std::string_view name) const {
  // Starts at the class itself, so an enumeration declared there hides one of the same name in a
  // superclass.
  for (const ClassInfo* c = cls; c; c = c->super)
    for (const EnumInfo& e : c->enums)
      if (iequals(e.name, name)) return &e;
  return nullptr;
}

namespace {
// Walks like findEnum but yields the declaring class. canonicalType needs that so an inherited
// enumeration gets one name whichever subclass it is reached through.
const ClassInfo* enumOwner(const ClassInfo* cls, std::string_view name) {
  for (const ClassInfo* c = cls; c; c = c->super)
    for (const EnumInfo& e : c->enums)
      if (iequals(e.name, name)) return c;
  return nullptr;
}
const EnumInfo* moduleEnum(const ModuleInfo* m, std::string_view name) {
  if (!m) return nullptr;
  for (const EnumInfo& e : m->enums)
    if (iequals(e.name, name)) return &e;
  return nullptr;
}
}  // namespace

// Turns a type into a form that can be compared as text: scalars stay as they are, other types
// become "enum:", "class:" or "iface:" plus a name, and an unresolved type gets a leading "?". The
// answer depends on what is registered at the time of the call. Type text should be lower case,
// because scalar names are compared exactly and enumeration and interface names are copied as
// written.
std::string Host::Impl::canonicalType(const std::string& type, Scope scope) const {
  // The element type is resolved first, so an unknown array such as "foo()" becomes "?foo()" and
  // still shows the leading "?" that callers test.
  if (type.size() > 2 && type.compare(type.size() - 2, 2, "()") == 0)
    return canonicalType(type.substr(0, type.size() - 2), scope) + "()";
  if (isScalarType(type)) return type;
  // Splits at the last dot: "m.c.e" gives "m.c", which findClass can look up as a full name, and
  // "e", tried as an enumeration of that class.
  size_t dot = type.rfind('.');
  if (dot != std::string::npos) {
    std::string a = type.substr(0, dot), b = type.substr(dot + 1);
    if (const ClassInfo* ca = findClass(a))
      if (const ClassInfo* owner = enumOwner(ca, b)) return "enum:" + owner->lname + "." + b;
    if (const ClassInfo* c = findClass(type)) return "class:" + c->lname;
    // The bare-name fallback below applies only if no module of this name is registered. With the
    // module present, a class it lacks stays unknown instead of matching a top-level class.
    const ModuleInfo* m = findModule(a);
    if (m && moduleEnum(m, b)) return "enum:" + m->lname + "." + b;
    // Classes of a module registered one by one at top level (older hosts)
    // are still named with the module prefix in declarations.
    if (!m)
      if (const ClassInfo* c = findClass(b)) return "class:" + c->lname;
    return "?" + type;
  }
  // Undotted names resolve from the inside out: enumerations of the class and its superclasses,
  // then the module's enumerations and classes, then top-level classes and interfaces. A module's
  // class thus hides a top-level class of the same name.
  if (scope.cls)
    if (const ClassInfo* owner = enumOwner(scope.cls, type)) return "enum:" + owner->lname + "." + type;
  const ModuleInfo* m = scope.module ? scope.module : (scope.cls ? scope.cls->module : nullptr);
  if (m) {
    if (moduleEnum(m, type)) return "enum:" + m->lname + "." + type;
    if (const ClassInfo* c = findClass(m->lname + "." + type)) return "class:" + c->lname;
  }
  if (const ClassInfo* c = findClass(type)) return "class:" + c->lname;
  if (findInterface(type)) return "iface:" + type;
  // Yields the same text as a registered top-level class of that name, so the canonical form does
  // not change when the host class is registered later.
  for (const char* h : kHostClassNames)
    if (type == h) return "class:" + type;
  return "?" + type;
}

// An empty type, meaning no result, is kVoid; 0xFFFF means the type could not be resolved.
uint16_t Host::Impl::kindOfType(const std::string& type, Scope scope) const {
  if (type.empty()) return kVoid;
  std::string c = canonicalType(type, scope);
  // Arrays have to be tested before the prefixes: "class:x()" also begins with "class:" and would
  // otherwise be taken for kObject.
  if (c.size() > 2 && c.compare(c.size() - 2, 2, "()") == 0) return c[0] == '?' ? 0xFFFF : kArray;
  if (c[0] == '?') return 0xFFFF;
  // Enumerations are stored as Integer, so their width follows RBInteger: kI64 when it has 8
  // bytes, otherwise kI32.
  if (c.rfind("enum:", 0) == 0) return sizeof(RBInteger) == 8 ? kI64 : kI32;
  if (c.rfind("class:", 0) == 0 || c.rfind("iface:", 0) == 0) return kObject;
  static const std::pair<const char*, uint16_t> table[] = {
      {"integer", sizeof(RBInteger) == 8 ? kI64 : kI32},
      {"int8", kI8}, {"int16", kI16}, {"int32", kI32}, {"int64", kI64}, {"uint8", kU8}, {"uint16", kU16},
      {"uint32", kU32}, {"uint64", kU64}, {"single", kF32}, {"double", kF64}, {"boolean", kBool},
      {"color", kU32}, {"string", kString}, {"ptr", kPtr}, {"object", kObject}, {"variant", kObject},
      {"cstring", kPtr}, {"wstring", kPtr}, {"currency", kI64}};
  for (const auto& e : table)
    if (c == e.first) return e.second;
  return 0xFFFF;
}

// Compares a wanted declaration with a registered method, or with its setter when assignForm is
// set. Types on both sides are resolved in the registered method's scope, so the wanted text may
// use the short names valid there.
bool Host::Impl::declMatches(const Decl& want, const MethodInfo& have, bool assignForm) const {
  if (want.lname != have.decl.lname) return false;
  auto same = [&](const std::string& a, const std::string& b) {
    // An empty type matches only another empty one. Two unresolved types do match if their text is
    // equal, because both turn into the same "?" form.
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return canonicalType(a, have.scope) == canonicalType(b, have.scope);
  };
  const auto& hp = have.decl.params;
  if (!assignForm) {
    if (want.params.size() != hp.size()) return false;
    for (size_t i = 0; i < hp.size(); ++i) {
      if (want.params[i].byRef != hp[i].byRef || want.params[i].assigns != hp[i].assigns) return false;
      if (!same(want.params[i].type, hp[i].type)) return false;
    }
    return same(want.result, have.decl.result);
  }
  // "Pixel(x as Integer, y as Integer, assigns value as Color)" against an
  // assignable "Pixel(x as Integer, y as Integer) as Color".
  if (!have.setter || want.params.empty() || !want.params.back().assigns || !want.result.empty()) return false;
  // In the Pixel example the wanted form has 3 parameters and the method 2. The first two are
  // compared pair by pair, and the third, the assigned value, is held against the result type
  // Color.
  if (want.params.size() != hp.size() + 1 || have.decl.result.empty()) return false;
  for (size_t i = 0; i < hp.size(); ++i) {
    if (want.params[i].byRef != hp[i].byRef || hp[i].assigns) return false;
    if (!same(want.params[i].type, hp[i].type)) return false;
  }
  return same(want.params.back().type, have.decl.result);
}

// The class is searched before its superclasses, so an override is found first. The result points
// into the class's method vector and stays valid only while that vector does not grow.
const MethodInfo* Host::Impl::findMethod(const ClassInfo* cls, const Decl& want, bool assignForm) const {
  for (const ClassInfo* c = cls; c; c = c->super)
    for (const MethodInfo& m : c->methods)
      if (declMatches(want, m, assignForm)) return &m;
  return nullptr;
}

// Shared methods live in a vector of their own and are matched in the plain form, so a shared
// setter is not found through this lookup.
const MethodInfo* Host::Impl::findSharedMethod(const ClassInfo* cls, const Decl& want) const {
  for (const ClassInfo* c = cls; c; c = c->super)
    for (const MethodInfo& m : c->sharedMethods)
      if (declMatches(want, m, false)) return &m;
  return nullptr;
}

// Searches instance properties; sharedProperties is not looked at.
const PropInfo* Host::Impl::findProperty(const ClassInfo* cls, std::string_view name) const {
  for (const ClassInfo* c = cls; c; c = c->super)
    for (const PropInfo& p : c->properties)
      if (iequals(p.name, name)) return &p;
  return nullptr;
}

// A class counts as its own ancestor, and a null object or class gives false.
bool Host::Impl::isA(const Object* o, const ClassInfo* cls) const {
  if (!o || !cls) return false;
  for (const ClassInfo* c = o->cls; c; c = c->super)
    if (c == cls) return true;
  return false;
}

// Claims made by a superclass count for the subclass. Interfaces are compared by address, so iface
// has to be the registered record.
bool Host::Impl::implements(const ClassInfo* cls, const InterfaceInfo* iface) const {
  for (const ClassInfo* c = cls; c; c = c->super)
    for (const InterfaceInfo* i : c->interfaces)
      if (i == iface) return true;
  return false;
}

// ---- registration ----
void Host::Impl::checkType(const std::string& type, Scope scope, const std::string& where) {
  if (canonicalType(type, scope)[0] != '?') return;
  // With no load in progress the verdict is given at once instead of being left for finishLoad.
  if (loading.empty()) {
    registrationError(where + ": unknown type \"" + type + "\"");
    return;
  }
  // Declarations may name classes the same module registers later; what is
  // still unknown when the module's entry returns is an error.
  deferredChecks.push_back([this, type, scope, where] {
    if (canonicalType(type, scope)[0] == '?') registrationError(where + ": unknown type \"" + type + "\"");
  });
}

// Parses and checks the records and appends them to out. A record without a declaration, or with
// one that does not parse, is skipped; other errors are reported and the method is kept.
void Host::Impl::addMethods(std::vector<MethodInfo>& out, REALmethodDefinition* defs, uint32_t count, bool shared,
                            Scope scope, const std::string& where, bool inInterface) {
  if (count && !defs) {
    registrationError(where + ": " + std::to_string(count) + " methods but no method records");
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const REALmethodDefinition& d = defs[i];
    std::string at = where + " method " + std::to_string(i);
    if (!d.declaration) {
      registrationError(at + ": no declaration");
      continue;
    }
    MethodInfo m;
    m.text = d.declaration;
    std::string err;
    if (!parseDeclaration(m.text, &m.decl, &err)) {
      registrationError(at + ": " + err);
      continue;
    }
    // From here on, messages quote the declaration instead of the index.
    at = where + " \"" + m.text + "\"";
    m.fn = reinterpret_cast<void*>(d.function);
    m.setter = reinterpret_cast<void*>(d.setterFunction);
    m.flags = d.mFlags;
    m.shared = shared;
    m.scope = scope;
    // Interface records describe methods without implementing them, so a missing function is an
    // error only for classes and modules.
    if (!inInterface && !m.fn) registrationError(at + ": no function");
    if (inInterface && m.setter) registrationError(at + ": interface method with a setter");
    // declMatches compares the assigned value with the result type, so without one the setter
    // could not be matched.
    if (m.setter && m.decl.result.empty()) registrationError(at + ": a setter needs a result type");
    for (const Param& p : m.decl.params) {
      checkType(p.type, scope, at);
      if (p.hasDefault && !p.byRef) {
        // Defaults must be literals of the parameter's type.
        std::string t = p.type;
        int64_t iv;
        bool ok = true;
        // The test depends on the type: a boolean takes true or false in any case, single and
        // double take any non-empty text, and a string takes anything. Other types need what
        // parseInteger reads, such as 5 or &hFF, unless the type resolves to a class.
        if (t == "boolean") ok = iequals(p.defaultText, "true") || iequals(p.defaultText, "false");
        else if (t == "single" || t == "double") ok = !p.defaultText.empty();
        else if (t != "string") ok = parseInteger(p.defaultText, &iv) || canonicalType(t, scope).rfind("class:", 0) == 0;
        if (!ok) registrationError(at + ": default value \"" + p.defaultText + "\" does not fit " + p.type);
      }
    }
    if (!m.decl.result.empty()) checkType(m.decl.result, scope, at);
    // Overloads may share a name if the parameter count, a type or a by-reference mark differs;
    // the result type does not count. Types are compared as written, not in canonical form. A
    // duplicate is reported but still appended, and lookups then return the earlier one.
    for (const MethodInfo& prev : out) {
      if (prev.decl.lname != m.decl.lname || prev.decl.params.size() != m.decl.params.size()) continue;
      bool same = true;
      for (size_t k = 0; k < m.decl.params.size() && same; ++k)
        same = prev.decl.params[k].type == m.decl.params[k].type && prev.decl.params[k].byRef == m.decl.params[k].byRef;
      if (same) registrationError(at + ": registered twice (also \"" + prev.text + "\")");
    }
    out.push_back(std::move(m));
  }
}

// Bad names and missing entry arrays drop the enumeration. A wrong base type or a repeated name is
// reported, but the enumeration is kept.
void Host::Impl::addEnums(std::vector<EnumInfo>& out, REALenum* defs, uint32_t count, const std::string& where) {
  if (count && !defs) {
    registrationError(where + ": " + std::to_string(count) + " enumerations but no records");
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const REALenum& d = defs[i];
    if (!validName(d.name)) {
      registrationError(where + " enumeration " + std::to_string(i) + ": bad name");
      continue;
    }
    EnumInfo e;
    e.name = d.name;
    std::string at = where + " enumeration " + e.name;
    if (!d.type || !iequals(d.type, "Integer")) registrationError(at + ": base type must be Integer");
    if (d.fieldCount && !d.fields) {
      registrationError(at + ": entries missing");
      continue;
    }
    for (uint32_t k = 0; k < d.fieldCount; ++k) {
      std::string name, value;
      int64_t v;
      // An entry without an explicit integer value is rejected; values are not counted up from the
      // previous entry.
      if (!d.fields[k] || !parseAssignment(d.fields[k], &name, &value) || !parseInteger(value, &v)) {
        registrationError(at + ": entry " + std::to_string(k) + " is not \"NAME = value\"");
        continue;
      }
      for (const std::string& n : e.entryNames)
        if (iequals(n, name)) registrationError(at + ": entry " + name + " twice");
      // Names, values and texts run in parallel, so they have to grow together. A rejected entry
      // adds to none of them, which is why a stored index can be lower than k.
      e.entryNames.push_back(name);
      e.values.push_back(static_cast<RBInteger>(v));
      e.texts.push_back(d.fields[k]);
    }
    for (const EnumInfo& prev : out)
      if (iequals(prev.name, e.name)) registrationError(at + ": registered twice");
    out.push_back(std::move(e));
  }
}

// Values stay as trimmed text here; unlike enumeration entries, they are not parsed as numbers.
void Host::Impl::addConstants(std::vector<ConstantInfo>& out, REALconstant* defs, uint32_t count,
                              const std::string& where) {
  if (count && !defs) {
    registrationError(where + ": " + std::to_string(count) + " constants but no records");
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ConstantInfo c;
    if (!parseAssignment(defs[i].declaration, &c.name, &c.value)) {
      registrationError(where + " constant " + std::to_string(i) + ": not \"Name = value\"");
      continue;
    }
    out.push_back(std::move(c));
  }
}

namespace {
// Gives the bytes one value occupies in the class data. The 0 for other kinds, including the
// 0xFFFF of an unresolved type, tells registerClass that no field can hold it.
size_t kindSize(uint16_t k) {
  switch (k) {
    case kBool: case kI8: case kU8: return 1;
    case kI16: case kU16: return 2;
    case kI32: case kU32: case kF32: return 4;
    case kI64: case kU64: case kF64: return 8;
    case kPtr: case kObject: case kString: case kArray: return sizeof(void*);
    default: return 0;
  }
}
}  // namespace

// Makes kindSize, which is local to this file, available to the rest of the host.
size_t fieldSize(uint16_t kind) { return kindSize(kind); }

// A null record, a bad name or a duplicate stops registration before anything is stored. Later
// errors, and a version mismatch, are only recorded and the class stays registered. Nothing is
// returned, so callers look at whether classes has grown.
void Host::Impl::registerClass(REALclassDefinition* def, const ModuleInfo* module, const std::string& origin) {
  if (!def) {
    registrationError("class definition is null");
    return;
  }
  if (!validName(def->name)) {
    registrationError("class with a missing or malformed name");
    return;
  }
  std::string full = module ? module->name + "." + def->name : std::string(def->name);
  std::string where = "class " + full;
  if (def->version != kCurrentREALControlVersion)
    registrationError(where + ": version " + std::to_string(def->version) + ", expected 13");
  // Interfaces and modules are checked only for top-level classes. A module's class has a dot in
  // its full name, which validName keeps out of interface and module names.
  if (findClass(full) || (!module && (findInterface(full) || findModule(full)))) {
    registrationError(where + ": name registered twice");
    return;
  }
  // classByDef holds one class per record, and the record has a single forSystemUse slot, so it
  // cannot serve two classes.
  if (classByDef.count(def)) {
    registrationError(where + ": definition record registered twice");
    return;
  }
  auto info = std::make_unique<ClassInfo>();
  ClassInfo* c = info.get();
  c->name = full;
  c->lname = lower(full);
  c->def = def;
  c->module = module;
  c->origin = origin;
  c->flags = def->mFlags;
  c->initializer = def->constructor;
  c->finalizer = def->destructor;
  c->dataSize = def->dataSize;
  if (def->superName && *def->superName) {
    // The superclass is sought in the same module first, then by the name as given. It has to be
    // registered already, even during a load, because the data layout below needs its size. An
    // unknown one is reported and the class goes on without a superclass.
    const ClassInfo* s = module ? findClass(module->name + "." + def->superName) : nullptr;
    if (!s) s = findClass(def->superName);
    if (!s) registrationError(where + ": unknown superclass \"" + std::string(def->superName) + "\"");
    c->super = s;
  }
  size_t base = c->super ? c->super->totalSize : 0;
  // Rounds the superclass size up to a multiple of 16, and this class's data starts there. With a
  // base of 20, (20 + 15) & ~15 gives 32; adding a dataSize of 8 makes totalSize 40.
  c->dataOffset = (base + 15) & ~static_cast<size_t>(15);
  c->totalSize = c->dataOffset + c->dataSize;
  // Only ownership moves into the vector. The object stays where it is on the heap, so c remains
  // valid.
  classes.push_back(std::move(info));
  // Entered in the lookups before the members are processed, so that they can name the class
  // itself.
  classByName[c->lname] = c;
  classByDef[def] = c;
  classSet.insert(c);
  // Classes of a module are left out, since the module's own name is already in the list.
  if (!module) order.push_back(full);
  // Writes into the caller's record. This is the same address that classFromRef looks for in
  // classSet.
  def->forSystemUse = reinterpret_cast<RBInteger>(c);

  Scope scope{c, module};
  // Enumerations come before properties and methods, whose types may name them. In the other
  // order, checkType would report them as unknown when no load is in progress.
  addEnums(c->enums, def->enums, def->enumCount, where);
  addConstants(c->constants, def->constants, def->constantCount, where);
  auto addProps = [&](std::vector<PropInfo>& out, REALproperty* props, uint32_t count, bool shared) {
    if (count && !props) {
      registrationError(where + ": " + std::to_string(count) + " properties but no records");
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const REALproperty& d = props[i];
      if (!validName(d.name)) {
        registrationError(where + " property " + std::to_string(i) + ": missing or malformed name");
        continue;
      }
      PropInfo p;
      p.name = d.name;
      std::string at = where + " property " + p.name;
      if (!d.type || !parseTypeName(d.type, &p.type)) {
        registrationError(at + ": missing or malformed type");
        continue;
      }
      p.typeText = d.type;
      p.getter = d.getter;
      p.setter = d.setter;
      p.param = d.param;
      p.flags = d.flags;
      p.owner = c;
      checkType(p.type, scope, at);
      if (!p.getter && !p.setter) registrationError(at + ": neither getter nor setter");
      // With a standard accessor, param is a byte offset into this class's own data, so the field
      // has to fit inside dataSize.
      if (p.getter == REALstandardGetter || p.setter == REALstandardSetter) {
        if (shared) registrationError(at + ": standard field access on a shared property");
        uint16_t k = kindOfType(p.type, scope);
        size_t size = kindSize(k);
        // The range test first makes sure param is not above dataSize, so the subtraction cannot
        // wrap. With 16 bytes of data, an 8-byte double fits at offset 8 but not at 12, where 4
        // bytes are left.
        if (size == 0) {
          // Enumerations are Integer fields; unknown types were reported above.
          if (canonicalType(p.type, scope)[0] != '?')
            registrationError(at + ": type " + p.typeText + " cannot be a standard field");
        } else if (p.param < 0 || static_cast<size_t>(p.param) > c->dataSize ||
                   size > c->dataSize - static_cast<size_t>(p.param)) {
          registrationError(at + ": field at offset " + std::to_string(p.param) + " of " + std::to_string(size) +
                            " bytes lies outside the class data (" + std::to_string(c->dataSize) + " bytes)");
        }
      }
      for (const PropInfo& prev : out)
        if (iequals(prev.name, p.name)) registrationError(at + ": registered twice");
      out.push_back(std::move(p));
    }
  };
  addProps(c->properties, def->properties, def->propertyCount, false);
  addProps(c->sharedProperties, def->sharedProperties, def->sharedPropertyCount, true);
  addMethods(c->methods, def->methods, def->methodCount, false, scope, where, false);
  addMethods(c->sharedMethods, def->sharedMethods, def->sharedMethodCount, true, scope, where, false);
  if (def->eventCount || def->eventInstanceCount || def->delegateCount)
    registrationError(where + ": events and delegates are not supported");
  if (def->interfaces && *def->interfaces) {
    std::string list = def->interfaces;
    size_t pos = 0;
    // The <= lets the loop see an empty name after a trailing comma: for "A," the second pass
    // starts at pos 2, equal to the size, and reports it. After the last name pos is size + 1,
    // which ends the loop.
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      std::string name = trim(std::string_view(list).substr(pos, comma - pos));
      pos = comma + 1;
      if (name.empty()) {
        registrationError(where + ": empty name in interface list \"" + list + "\"");
        continue;
      }
      // Unlike types in declarations, an interface has to be registered before the class that
      // claims it.
      const InterfaceInfo* i = findInterface(name);
      if (!i) registrationError(where + ": unknown interface \"" + name + "\"");
      else c->interfaces.push_back(i);
    }
    // During a load, method signatures may name classes that are still to come, and comparing them
    // too early could miss a match.
    if (loading.empty()) checkInterfaces(*c);
    else deferredChecks.push_back([this, c] { checkInterfaces(*c); });
  }
}

// findMethod also walks the superclasses, so an inherited method satisfies the claim. Only the
// class's own claims are checked here; those of a superclass were handled when it was registered.
void Host::Impl::checkInterfaces(const ClassInfo& cls) {
  for (const InterfaceInfo* i : cls.interfaces)
    for (const MethodInfo& im : i->methods)
      if (!findMethod(&cls, im.decl, false))
        registrationError("class " + cls.name + " claims " + i->name + " but lacks \"" + im.text + "\"");
}

void Host::Impl::registerInterface(REALinterfaceDefinition* def) {
  if (!def) {
    registrationError("interface definition is null");
    return;
  }
  if (!validName(def->name)) {
    registrationError("interface with a missing or malformed name");
    return;
  }
  std::string where = std::string("interface ") + def->name;
  if (def->version != kCurrentREALControlVersion)
    registrationError(where + ": version " + std::to_string(def->version) + ", expected 13");
  // Top-level classes, interfaces and modules share one set of names, compared without regard to
  // case.
  if (findInterface(def->name) || findClass(def->name) || findModule(def->name)) {
    registrationError(where + ": name registered twice");
    return;
  }
  auto info = std::make_unique<InterfaceInfo>();
  info->name = def->name;
  info->lname = lower(def->name);
  InterfaceInfo* ip = info.get();
  interfaces.push_back(std::move(info));
  interfaceByName[ip->lname] = ip;
  order.push_back(ip->name);
  // The empty scope means types resolve as top-level or dotted names only. This comes after the
  // interface is in the map, so its methods can name the interface itself.
  addMethods(ip->methods, def->methods, def->methodCount, false, Scope{}, where, true);
}

// The module is entered in the lookups first, then its members are added, and its classes come
// last, when the enumerations they may refer to are known.
void Host::Impl::registerModule(REALmoduleDefinition* def) {
  if (!def) {
    registrationError("module definition is null");
    return;
  }
  if (!validName(def->name)) {
    registrationError("module with a missing or malformed name");
    return;
  }
  std::string where = std::string("module ") + def->name;
  if (def->version != kCurrentREALControlVersion)
    registrationError(where + ": version " + std::to_string(def->version) + ", expected 13");
  if (findModule(def->name) || findClass(def->name) || findInterface(def->name)) {
    registrationError(where + ": name registered twice");
    return;
  }
  auto info = std::make_unique<ModuleInfo>();
  ModuleInfo* m = info.get();
  m->name = def->name;
  m->lname = lower(def->name);
  moduleDefs.push_back(std::move(info));
  moduleByName[m->lname] = m;
  order.push_back(m->name);
  Scope scope{nullptr, m};
  addEnums(m->enums, def->enums, def->enumCount, where);
  addConstants(m->constants, def->constants, def->constantCount, where);
  // Marked as shared because a module has no instance to call them on.
  addMethods(m->methods, def->methods, def->methodCount, true, scope, where, false);
  if (def->propertyCount) {
    if (!def->properties) registrationError(where + ": properties missing");
    else
      for (uint32_t i = 0; i < def->propertyCount; ++i) {
        const REALproperty& d = def->properties[i];
        PropInfo p;
        if (!validName(d.name) || !d.type || !parseTypeName(d.type, &p.type)) {
          registrationError(where + " property " + std::to_string(i) + ": malformed");
          continue;
        }
        if (d.getter == REALstandardGetter || d.setter == REALstandardSetter)
          registrationError(where + " property " + d.name + ": a module has no instance data for standard fields");
        p.name = d.name;
        p.typeText = d.type;
        p.getter = d.getter;
        p.setter = d.setter;
        checkType(p.type, scope, where + " property " + p.name);
        m->properties.push_back(std::move(p));
      }
  }
  if (def->structureCount || def->delegateCount) registrationError(where + ": structures and delegates are not supported");
  if (def->classCount && !def->classes) {
    registrationError(where + ": classes missing");
    return;
  }
  for (uint32_t i = 0; i < def->classCount; ++i) {
    // registerClass adds at most one class, so growth means success and the new class is the last
    // one.
    size_t before = classes.size();
    registerClass(def->classes[i], m, loading.empty() ? "host" : loading);
    if (classes.size() > before) m->classes.push_back(classes.back().get());
  }
}

// Returns null when the record was rejected; the reason is then in the recorded errors.
const ClassInfo* Host::Impl::registerNativeClass(REALclassDefinition* def, bool internalClass) {
  size_t before = classes.size();
  registerClass(def, nullptr, "host");
  if (classes.size() == before) return nullptr;
  ClassInfo* c = classes.back().get();
  c->internal = internalClass;
  // With a null module, registerClass has just appended this name as the last entry, so the pop
  // removes exactly that one.
  order.pop_back();   // registrationOrder() lists what modules and host code registered
  // An internal class can no longer be found by name, and the name becomes free again, but
  // classFromRef and classFromDef still find it.
  if (internalClass) classByName.erase(c->lname);
  return c;
}

// Runs the checks put off during the load. loading should still hold the module's name at this
// point, because registrationError reads it for the prefix.
void Host::Impl::finishLoad(const std::string& moduleName) {
  // Taken out of the member first, so a check that defers another one cannot disturb the loop. The
  // clear() is needed because a moved-from vector has no guaranteed content.
  auto checks = std::move(deferredChecks);
  deferredChecks.clear();
  for (auto& check : checks) check();
  if (pluginVersion != kCurrentREALControlVersion)
    registrationError("announced plug-in version " + std::to_string(pluginVersion) + ", expected 13");
  (void)moduleName;
}

}  // namespace hostsim
