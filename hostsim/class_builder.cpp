// Classes host code defines (ClassBuilder): methods given as C++ callables,
// checked against their declarations and registered like a module's class.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace hostsim {

using namespace detail;

// ---- host-code classes ----
ClassBuilder& ClassBuilder::super(const std::string& superName) {
  // A later call replaces the earlier name. It is looked up only in registerClass, so the
  // superclass must be registered by then.
  super_ = superName;
  return *this;
}

// Calls add up: "A" followed by "B" gives "A, B", which registerClass splits at the commas.
ClassBuilder& ClassBuilder::implements(const std::string& interfaceNames) {
  interfaces_ = interfaces_.empty() ? interfaceNames : interfaces_ + ", " + interfaceNames;
  return *this;
}

ClassBuilder& ClassBuilder::data(size_t bytes) {
  dataSize_ = bytes;
  return *this;
}

// Checks the collected class and adds it to the host. The name is published early and withdrawn on
// failure; the other registries are touched only after every check has passed.
void ClassBuilder::registerClass() {
  Host::Impl& I = host_->impl();
  auto fail = [&](const std::string& why) { throw Error("hostsim: class " + name_ + ": " + why); };
  if (name_.empty()) fail("no name");
  // Classes, interfaces and modules share one set of names.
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
  // Rounds the superclass's size up to a multiple of 16, so this class's data starts aligned after
  // the inherited data: 20 gives 32, 32 stays 32, and 0 stays 0.
  c->dataOffset = (base + 15) & ~static_cast<size_t>(15);
  c->totalSize = c->dataOffset + c->dataSize;
  c->origin = "host code";
  Scope scope{c, nullptr};
  // The class's own name may appear in its declarations.
  I.classByName[c->lname] = c;
  // info frees the class when an exception leaves this method, so the map entry must go first or
  // it would dangle.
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
      // kinds[0] is the object itself, which is why parameter i is compared with kinds[i + 1]
      // below.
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
      // Only methods already added to this class are compared, so repeating a superclass's
      // declaration is not an error here.
      for (const MethodInfo& prev : c->methods)
        if (I.declMatches(m.decl, prev, false)) fail(at + "declared twice");
      m.hostKinds.assign(p->kinds.begin() + 1, p->kinds.end());
      m.hostResult = p->result;
      c->methods.push_back(std::move(m));
      // The class holds the slot itself, because methods_ is cleared at the end.
      c->keepAlive.push_back(p->slot);
    }
    size_t pos = 0;
    // For "A, B" the passes yield "A" and "B", then pos moves past the size and the loop ends. A
    // trailing comma yields an empty name, which fails as unknown.
    while (!interfaces_.empty() && pos <= interfaces_.size()) {
      size_t comma = interfaces_.find(',', pos);
      if (comma == std::string::npos) comma = interfaces_.size();
      std::string n = trim(std::string_view(interfaces_).substr(pos, comma - pos));
      pos = comma + 1;
      const InterfaceInfo* i = I.findInterface(n);
      if (!i) fail("unknown interface \"" + n + "\"");
      c->interfaces.push_back(i);
    }
    // Runs after the method loop, since it searches the methods that loop added.
    for (const InterfaceInfo* i : c->interfaces)
      for (const MethodInfo& im : i->methods)
        if (!I.findMethod(c, im.decl, false)) fail("claims " + i->name + " but lacks \"" + im.text + "\"");
  } catch (...) {
    undo();
    throw;
  }
  // Ownership moves to the host; c still points to the same object and remains usable below.
  I.classes.push_back(std::move(info));
  I.classSet.insert(c);
  I.order.push_back(c->name);
  methods_.clear();
}

}  // namespace hostsim
