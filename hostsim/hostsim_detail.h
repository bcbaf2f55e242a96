// Template definitions of hostsim.h: the C++ type of every argument and
// result is turned into a kind code, the host resolves the declaration and
// checks the kinds against it, then the entry point is called with exactly
// the C++ types the declaration implies.
#ifndef HOSTSIM_HOSTSIM_DETAIL_H
#define HOSTSIM_HOSTSIM_DETAIL_H

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace hostsim {
namespace detail {

enum class CallModeTag { Instance, Shared, Constructor, Assign };

// Kinds of values crossing the host boundary. kByRef marks "pointer to".
enum K : uint16_t {
  kVoid = 0, kBool, kI8, kU8, kI16, kU16, kI32, kU32, kI64, kU64, kF32, kF64,
  kPtr, kObject, kString, kArray, kNil,
  kByRef = 0x100,
};

template <typename T>
inline constexpr bool kDependentFalse = false;

template <typename T>
constexpr uint16_t scalarKind() {
  if constexpr (std::is_same_v<T, bool>) return kBool;
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return sizeof(T) == 1 ? kI8 : sizeof(T) == 2 ? kI16 : sizeof(T) == 4 ? kI32 : kI64;
  else if constexpr (std::is_integral_v<T>)
    return sizeof(T) == 1 ? kU8 : sizeof(T) == 2 ? kU16 : sizeof(T) == 4 ? kU32 : kU64;
  else if constexpr (std::is_same_v<T, float>) return kF32;
  else if constexpr (std::is_same_v<T, double>) return kF64;
  else if constexpr (std::is_same_v<T, void*>) return kPtr;
  else if constexpr (std::is_same_v<T, REALobject>) return kObject;
  else if constexpr (std::is_same_v<T, REALstring>) return kString;
  else if constexpr (std::is_same_v<T, REALarray>) return kArray;
  else return 0xFFFF;
}

// Kind of a C++ argument or result type.
template <typename T>
constexpr uint16_t kindOf() {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_void_v<U>) return kVoid;
  else if constexpr (std::is_same_v<U, Obj>) return kObject;
  else if constexpr (std::is_same_v<U, Str>) return kString;
  else if constexpr (std::is_same_v<U, std::nullptr_t>) return kNil;
  else if constexpr (scalarKind<U>() != 0xFFFF) return scalarKind<U>();
  else if constexpr (std::is_pointer_v<U> && scalarKind<std::remove_cv_t<std::remove_pointer_t<U>>>() != 0xFFFF)
    return static_cast<uint16_t>(kByRef | scalarKind<std::remove_cv_t<std::remove_pointer_t<U>>>());
  else static_assert(kDependentFalse<U>, "type cannot cross the host boundary");
}

// The C ABI value handed to an entry point for a C++ argument.
inline REALobject raw(const Obj& o) { return o.get(); }
inline REALstring raw(const Str& s) { return s.get(); }
inline void* raw(std::nullptr_t) { return nullptr; }
template <typename T>
inline T raw(T v) { return v; }
template <typename T>
using RawT = decltype(raw(std::declval<const T&>()));

// A default value the host substitutes for an omitted trailing parameter.
struct DefaultArg {
  uint16_t kind = kVoid;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

struct Resolved {
  void* fn = nullptr;
  int omitted = 0;
  DefaultArg defaults[2];
  uint16_t resultKind = kVoid;   // declared result
};

// Non-template halves (host.cpp). Throw Error on any disagreement.
Resolved resolveCall(Host& host, REALobject self, const std::string* className, std::string_view declaration,
                     CallModeTag mode, const uint16_t* argKinds, size_t argc, uint16_t resultKind);
void readProperty(Host& host, REALobject self, const std::string& name, uint16_t kind, void* out);
void writeProperty(Host& host, REALobject self, const std::string& name, uint16_t kind, const void* in);
void releaseResult(Host& host, uint16_t kind, void* value);
Obj newObjectFor(Host& host, const std::string& className);
[[noreturn]] void callableFailed(const char* what) noexcept;

// Calls the entry point with the C ABI types.
template <typename RawR, bool Shared, typename... P>
RawR invokeRaw(void* fn, REALobject self, P... p) {
  if constexpr (Shared) {
    return reinterpret_cast<RawR (*)(P...)>(fn)(p...);
  } else {
    return reinterpret_cast<RawR (*)(REALobject, P...)>(fn)(self, p...);
  }
}

// Calls f with the default value in the argument slot of its declared type.
// Integer kinds narrower than 64 bits travel in a pointer-sized slot on every
// target (the value extended as its declared type would be), so the slot
// types are only intptr_t, int64_t, float and double; this keeps the number
// of instantiations per call site small.
template <typename F>
decltype(auto) withDefault(const DefaultArg& d, F&& f) {
  switch (d.kind) {
    case kF32: return f(static_cast<float>(d.d));
    case kF64: return f(d.d);
    case kI64: case kU64:
      if constexpr (sizeof(intptr_t) < sizeof(int64_t)) return f(d.i);
      [[fallthrough]];
    default: return f(static_cast<intptr_t>(d.i));
  }
}

template <typename RawR, bool Shared, typename... P>
RawR invokeWithDefaults(const Resolved& r, REALobject self, P... p) {
  if (r.omitted == 0) return invokeRaw<RawR, Shared>(r.fn, self, p...);
  if (r.omitted == 1)
    return withDefault(r.defaults[0], [&](auto d0) -> RawR { return invokeRaw<RawR, Shared>(r.fn, self, p..., d0); });
  return withDefault(r.defaults[0], [&](auto d0) -> RawR {
    return withDefault(r.defaults[1],
                       [&](auto d1) -> RawR { return invokeRaw<RawR, Shared>(r.fn, self, p..., d0, d1); });
  });
}

template <typename R>
struct ResultTraits {
  using Raw = R;
  static R wrap(Raw v) { return v; }
};
template <>
struct ResultTraits<Obj> {
  using Raw = REALobject;
  static Obj wrap(Raw v) { return Obj::adopt(v); }
};
template <>
struct ResultTraits<Str> {
  using Raw = REALstring;
  static Str wrap(Raw v) { return Str::adopt(v); }
};

template <typename R, bool Shared, typename... A>
R callResolved(Host& host, const Resolved& r, REALobject self, const A&... args) {
  if constexpr (std::is_void_v<R>) {
    // A declared object or string result is released when the caller does not take it.
    if (r.resultKind == kObject || r.resultKind == kString || r.resultKind == kArray) {
      void* v = invokeWithDefaults<void*, Shared>(r, self, raw(args)...);
      releaseResult(host, r.resultKind, v);
      return;
    }
    invokeWithDefaults<void, Shared>(r, self, raw(args)...);
  } else {
    using T = ResultTraits<R>;
    return T::wrap(invokeWithDefaults<typename T::Raw, Shared>(r, self, raw(args)...));
  }
}

// Trampolines: plain functions that forward to a stored C++ callable, so a
// module can call a host-code method through a function pointer.
template <typename Sig>
struct Trampolines;

template <typename R, typename... A>
struct Trampolines<R(A...)> {
  static constexpr int kSlots = 64;
  static std::function<R(A...)>* slots() {
    static std::function<R(A...)> s[kSlots];
    return s;
  }
  static bool* used() {
    static bool u[kSlots];
    return u;
  }
  template <int I>
  static R call(A... a) noexcept {
    try {
      return slots()[I](a...);
    } catch (const std::exception& e) {
      callableFailed(e.what());
    } catch (...) {
      callableFailed("unknown exception");
    }
  }
  template <int... I>
  static void* const* table(std::integer_sequence<int, I...>) {
    static void* const t[] = {reinterpret_cast<void*>(&call<I>)...};
    return t;
  }
  // Stores the callable in a free slot; the returned handle frees the slot.
  template <typename F>
  static std::shared_ptr<void> bind(F&& f, void** fn) {
    int slot = 0;
    while (slot < kSlots && used()[slot]) ++slot;
    if (slot == kSlots) throw Error("hostsim: no free trampoline slot for this method signature");
    used()[slot] = true;
    slots()[slot] = std::function<R(A...)>(std::forward<F>(f));
    *fn = table(std::make_integer_sequence<int, kSlots>())[slot];
    return std::shared_ptr<void>(static_cast<void*>(used() + slot), [slot](void*) {
      slots()[slot] = nullptr;
      used()[slot] = false;
    });
  }
};

template <typename Sig>
struct SigKinds;
template <typename T>
inline constexpr bool kCType = !std::is_same_v<std::remove_cv_t<T>, Obj> && !std::is_same_v<std::remove_cv_t<T>, Str> &&
                               !std::is_same_v<std::remove_cv_t<T>, std::nullptr_t> && !std::is_reference_v<T>;

template <typename R, typename... A>
struct SigKinds<R(A...)> {
  // A module calls the callable through a plain function pointer: only C
  // types can cross (REALobject, REALstring, scalars, pointers).
  static_assert(kCType<R> && (kCType<A> && ...), "host-code method signatures take C types (REALobject, not Obj)");
  static std::vector<uint16_t> params() { return {kindOf<A>()...}; }
  static uint16_t result() { return kindOf<R>(); }
};

}  // namespace detail

struct ClassBuilder::Pending {
  std::string declaration;
  std::vector<uint16_t> kinds;   // C++ kinds of the callable's parameters, object first
  uint16_t result = 0;
  void* fn = nullptr;
  std::shared_ptr<void> slot;
};

template <typename Sig, typename F>
ClassBuilder& ClassBuilder::method(const std::string& declaration, F&& callable) {
  auto p = std::make_shared<Pending>();
  p->declaration = declaration;
  p->kinds = detail::SigKinds<Sig>::params();
  p->result = detail::SigKinds<Sig>::result();
  p->slot = detail::Trampolines<Sig>::bind(std::forward<F>(callable), &p->fn);
  methods_.push_back(std::move(p));
  return *this;
}

template <typename... A>
Obj Host::construct(const std::string& className, std::string_view ctorDeclaration, const A&... args) {
  Obj o = detail::newObjectFor(*this, className);
  if (!o) return o;   // the host could not create it (injected failure)
  const uint16_t kinds[] = {detail::kindOf<A>()..., 0};
  detail::Resolved r = detail::resolveCall(*this, o.get(), &className, ctorDeclaration, detail::CallModeTag::Constructor,
                                           kinds, sizeof...(A), detail::kVoid);
  detail::callResolved<void, false>(*this, r, o.get(), args...);
  return o;
}

template <typename R, typename... A>
R Host::call(REALobject self, std::string_view declaration, const A&... args) {
  const uint16_t kinds[] = {detail::kindOf<A>()..., 0};
  detail::Resolved r = detail::resolveCall(*this, self, nullptr, declaration, detail::CallModeTag::Instance, kinds,
                                           sizeof...(A), detail::kindOf<R>());
  return detail::callResolved<R, false>(*this, r, self, args...);
}

template <typename R, typename... A>
R Host::callShared(const std::string& className, std::string_view declaration, const A&... args) {
  const uint16_t kinds[] = {detail::kindOf<A>()..., 0};
  detail::Resolved r = detail::resolveCall(*this, nullptr, &className, declaration, detail::CallModeTag::Shared, kinds,
                                           sizeof...(A), detail::kindOf<R>());
  return detail::callResolved<R, true>(*this, r, nullptr, args...);
}

template <typename... A>
void Host::assign(REALobject self, std::string_view declaration, const A&... argsThenValue) {
  const uint16_t kinds[] = {detail::kindOf<A>()..., 0};
  detail::Resolved r = detail::resolveCall(*this, self, nullptr, declaration, detail::CallModeTag::Assign, kinds,
                                           sizeof...(A), detail::kVoid);
  r.omitted = 0;
  detail::invokeRaw<void, false>(r.fn, self, detail::raw(argsThenValue)...);
}

template <typename T>
T Host::get(REALobject self, const std::string& property) {
  using Raw = typename detail::ResultTraits<T>::Raw;
  Raw v{};
  detail::readProperty(*this, self, property, detail::kindOf<T>(), &v);
  return detail::ResultTraits<T>::wrap(v);
}

template <typename T>
void Host::set(REALobject self, const std::string& property, const T& value) {
  auto v = detail::raw(value);
  detail::writeProperty(*this, self, property, detail::kindOf<T>(), &v);
}

}  // namespace hostsim

#endif
