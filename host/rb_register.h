// The registration builder: class, enumeration and module records from
// designated initialisers, every count taken from its array (std::size), so
// a member added to an array is registered without touching a number.
//
//   REALclassDefinition gClass = rbreg::Class({
//       .name = "RawBMPImporter",
//       .dataSize = sizeof(CodecData),
//       .constructor = Init,
//       .properties = gProperties,
//       .methods = gMethods,
//   });
#ifndef RB_REGISTER_H
#define RB_REGISTER_H

#include <stddef.h>
#include <stdint.h>

#include <iterator>

#include "rb_plugin.h"

namespace rbreg {

// An array and its length; empty by default.
template <typename T>
struct List {
  T* items = nullptr;
  uint32_t count = 0;
  constexpr List() noexcept = default;
  template <size_t N>
  constexpr List(T (&array)[N]) noexcept : items(array), count(static_cast<uint32_t>(std::size(array))) {}
};

// What a class declares; fields left out are empty. Keep this order when
// naming fields (designated initialisers).
struct ClassSpec {
  const char* name = nullptr;
  const char* superName = nullptr;
  uint32_t dataSize = 0;
  void (*constructor)(REALobject) = nullptr;
  void (*destructor)(REALobject) = nullptr;
  List<REALproperty> properties = {};
  List<REALmethodDefinition> methods = {};
  const char* interfaces = nullptr;
  List<REALconstant> constants = {};
  uint32_t flags = 0;
  List<REALproperty> sharedProperties = {};
  List<REALmethodDefinition> sharedMethods = {};
  List<REALenum> enums = {};
};

constexpr REALclassDefinition Class(const ClassSpec& s) noexcept {
  REALclassDefinition d{};
  d.version = kCurrentREALControlVersion;
  d.name = s.name;
  d.superName = s.superName;
  d.dataSize = s.dataSize;
  d.constructor = s.constructor;
  d.destructor = s.destructor;
  d.properties = s.properties.items;
  d.propertyCount = s.properties.count;
  d.methods = s.methods.items;
  d.methodCount = s.methods.count;
  d.interfaces = s.interfaces;
  d.constants = s.constants.items;
  d.constantCount = s.constants.count;
  d.mFlags = s.flags;
  d.sharedProperties = s.sharedProperties.items;
  d.sharedPropertyCount = s.sharedProperties.count;
  d.sharedMethods = s.sharedMethods.items;
  d.sharedMethodCount = s.sharedMethods.count;
  d.enums = s.enums.items;
  d.enumCount = s.enums.count;
  return d;
}

// An enumeration of "NAME = value" entries over Integer.
template <size_t N>
constexpr REALenum Enum(const char* name, const char* (&entries)[N]) noexcept {
  return REALenum{name, "Integer", 0, entries, static_cast<uint32_t>(std::size(entries))};
}

struct ModuleSpec {
  const char* name = nullptr;
  List<REALclassDefinition*> classes = {};
};

constexpr REALmoduleDefinition Module(const ModuleSpec& s) noexcept {
  REALmoduleDefinition d{};
  d.version = kCurrentREALControlVersion;
  d.name = s.name;
  d.classes = s.classes.items;
  d.classCount = s.classes.count;
  return d;
}

// The instance record a class adds to `object`; null for nil or for an
// object that is not of the class.
template <typename T>
T* DataOf(REALobject object, REALclassDefinition* def) noexcept {
  return object ? static_cast<T*>(REALGetClassData(object, def)) : nullptr;
}

}  // namespace rbreg

#endif
