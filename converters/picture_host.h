// The host's Picture class as both converters call it: the two constructors
// and the mask accessors, looked up by declaration on the first picture that
// needs them and kept (one set of caches per module).
#ifndef CONVERTERS_PICTURE_HOST_H
#define CONVERTERS_PICTURE_HOST_H

#include "rb_plugin.h"

namespace rbconv {

// Largest picture side the converters handle (the host's own limit for
// redrawing pictures).
constexpr int32_t kMaxPictureSide = 32767;

// Forgets the class reference and method entry points (PluginEntry).
void ResetPictureCaches() noexcept;

// A new picture with an alpha channel ("Constructor(width as Integer,
// height as Integer)"), or nil. The caller holds the only reference.
REALobject NewAlphaPicture(RBInteger width, RBInteger height) noexcept;

// A new picture without alpha channel of the given depth ("Constructor(width
// as Integer, height as Integer, Depth as Integer)"), or nil.
REALobject NewPicture(RBInteger width, RBInteger height, RBInteger depth) noexcept;

// The picture's mask if it has one (Mask(false)); nil otherwise. The caller
// holds the reference returned.
REALobject PictureMask(REALobject picture) noexcept;

// Assigns `mask` as the picture's mask; false when the host offers no setter.
bool SetPictureMask(REALobject picture, REALobject mask) noexcept;

// Property reads with the fallbacks the converters use when a read fails.
RBInteger ReadInteger(REALobject object, const char* name, RBInteger fallback) noexcept;
bool ReadBoolean(REALobject object, const char* name, bool fallback) noexcept;

// True for the CMYK layouts, which have no picture form.
inline bool IsCMYKFormat(RBInteger format) noexcept { return format >= 13 && format <= 16; }

}  // namespace rbconv

#endif
