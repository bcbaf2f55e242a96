// Plug-in side of the host binding, compiled into every module. Each REAL...
// call resolves its host entry by name on first use and caches it; an entry
// the host does not offer makes the call do nothing and yield zero or nil.
#ifndef RB_PLUGIN_H
#define RB_PLUGIN_H

#include "rb_sdk.h"

#define RB_DECLARE_WRAPPER(R, name, entry, params, args) R name params noexcept;
RB_HOST_ENTRIES(RB_DECLARE_WRAPPER)
#undef RB_DECLARE_WRAPPER

// Strings from bytes; without an encoding the bytes are raw.
inline REALstring REALBuildString(const void* data, RBInteger length,
                                  uint32_t encoding = kREALTextEncodingRaw) noexcept {
  return REALBuildStringWithEncoding(data, length, encoding);
}

// Marks a class usable in console applications; call before registering it.
inline void SetClassConsoleSafe(REALclassDefinition* def) noexcept { def->mFlags |= REALconsoleSafe; }

// Resolves an entry by name without caching (for entries outside the table).
void* RBResolveEntry(const char* entryName) noexcept;

// Installs the host's resolver and forgets every cached entry.
void RBSetResolver(REALResolver resolver) noexcept;

// Defined by each module: registers its classes. Called by REALPluginMain.
void PluginEntry() noexcept;

#endif
