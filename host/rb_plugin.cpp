// Entry caching for the plug-in side of the binding. Module-local: every
// module carries its own copy of the resolver and the cache.
#include "rb_plugin.h"

#include <type_traits>

#include "rb_alloc.h"

namespace {

enum EntryIndex {
#define RB_ENTRY_INDEX(R, name, entry, params, args) kEntry_##name,
  RB_HOST_ENTRIES(RB_ENTRY_INDEX)
#undef RB_ENTRY_INDEX
  kEntryCount
};

REALResolver gResolver = nullptr;
void* gCache[kEntryCount];
bool gResolved[kEntryCount];

void* cachedEntry(int index, const char* entryName) noexcept {
  if (!gResolved[index]) {
    gCache[index] = gResolver ? gResolver(entryName) : nullptr;
    gResolved[index] = true;
  }
  return gCache[index];
}

template <typename T>
T zeroValue() noexcept {
  if constexpr (!std::is_void_v<T>) return T{};
}

}  // namespace

void RBSetResolver(REALResolver resolver) noexcept {
  gResolver = resolver;
  RBAllocSetResolver(resolver);
  for (int i = 0; i < kEntryCount; ++i) {
    gCache[i] = nullptr;
    gResolved[i] = false;
  }
}

void* RBResolveEntry(const char* entryName) noexcept {
  return gResolver ? gResolver(entryName) : nullptr;
}

// Each wrapper forwards to the resolved entry, or yields a zero value.
#define RB_DEFINE_WRAPPER(R, name, entry, params, args)                  \
  R name params noexcept {                                               \
    auto fn = reinterpret_cast<name##_fn>(cachedEntry(kEntry_##name, entry)); \
    if (!fn) return zeroValue<R>();                                      \
    return fn args;                                                      \
  }
RB_HOST_ENTRIES(RB_DEFINE_WRAPPER)
#undef RB_DEFINE_WRAPPER

#if defined(_WIN32)
#define RB_EXPORT extern "C" __declspec(dllexport)
#else
#define RB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

RB_EXPORT void REALPluginMain(REALResolver resolver) noexcept {
  RBSetResolver(resolver);
  RegisterPluginVersion(kCurrentREALControlVersion);
  PluginEntry();
}
