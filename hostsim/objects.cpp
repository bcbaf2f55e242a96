// Objects: instances and their reference counts, initializers and
// finalizers along the class chain, plug-in data, the host's teardown, and
// the Obj handle host code holds them by. The host's teardown (host.cpp)
// finalizes what is left.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace hostsim {

using namespace detail;

// ---- Impl ----
Host::Impl::Impl(Host& owner, HostOptions o)
    : host(owner), options(o), memoryBlockLimit(static_cast<size_t>(1) << 30) {}

// Destroys the containers only: the live table is keyed by raw pointers, so freeing the objects
// themselves is the work of teardown.
Host::Impl::~Impl() = default;

void Host::Impl::fault(const std::string& message) {
  if (faults.size() < 200) faults.push_back(message);
}

Object* Host::Impl::liveObject(REALobject o) const {
  // The pointer is only looked up, not dereferenced, so a stale one can be tested.
  auto* p = reinterpret_cast<Object*>(o);
  return (p && objects.count(p)) ? p : nullptr;
}

REALobject Host::Impl::newInstance(const ClassInfo* cls) {
  if (!cls || allocationFails()) return nullptr;
  auto* o = new (std::nothrow) Object;
  if (!o) return nullptr;
  // At least one byte is requested because calloc may return null for zero, which would look like
  // a failure.
  o->data = static_cast<uint8_t*>(std::calloc(std::max<size_t>(cls->totalSize, 1), 1));
  if (!o->data) {
    delete o;
    return nullptr;
  }
  o->cls = cls;
  o->serial = nextSerial++;
  // Entered before the initializers run, since they reach their data through the live table.
  objects.emplace(o, o->serial);
  auto obj = reinterpret_cast<REALobject>(o);
  std::vector<const ClassInfo*> chain;
  for (const ClassInfo* c = cls; c; c = c->super) chain.push_back(c);
  // Superclasses first, so a derived initializer finds its base data ready; destroy goes the other
  // way.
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
  // A finalizer may release its own object; ignoring that keeps destroy from starting again.
  if (p->dying) return;
  if (--p->refs == 0) destroy(p);
}

void Host::Impl::destroy(Object* o) {
  o->dying = true;
  auto obj = reinterpret_cast<REALobject>(o);
  for (const ClassInfo* c = o->cls; c; c = c->super)
    if (c->finalizer) c->finalizer(obj);
  // Removed only after the finalizers, which still need classData to find the object.
  objects.erase(o);
  std::free(o->data);
  delete o;
}

void* Host::Impl::classData(REALobject obj, const ClassInfo* cls) const {
  Object* o = liveObject(obj);
  if (!o || !cls || !isA(o, cls)) return nullptr;
  return o->data + cls->dataOffset;
}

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
  // Emptied before the release, so finalizers that reach this handle find nothing to release
  // twice.
  REALobject o = std::exchange(o_, nullptr);
  if (o && Host::exists()) Host::current().impl().unlock(o);
}

}  // namespace hostsim
