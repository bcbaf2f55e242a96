// bitmapcore's PluginEntry: registers RawBitmapDescription, RawBitmap,
// RawBitmapMask, the colour classes and the reader/writer interfaces.
#include <cstddef>

#include "ops.h"
#include "rawbitmap_internal.h"

namespace {

constexpr uint32_t kMember = REALconsoleSafeMember;

// ---- RawBitmapDescription: four read-only fields, filled by readers --------

REALproperty gDescriptionProperties[] = {
    {nullptr, "Width", "Integer", kMember, REALstandardGetter, nullptr,
     offsetof(RawBitmapDescriptionRecord, width), nullptr, 0, nullptr},
    {nullptr, "Height", "Integer", kMember, REALstandardGetter, nullptr,
     offsetof(RawBitmapDescriptionRecord, height), nullptr, 0, nullptr},
    {nullptr, "HasAlphaChannel", "Boolean", kMember, REALstandardGetter, nullptr,
     offsetof(RawBitmapDescriptionRecord, hasAlpha), nullptr, 0, nullptr},
    {nullptr, "Depth", "Integer", kMember, REALstandardGetter, nullptr,
     offsetof(RawBitmapDescriptionRecord, depth), nullptr, 0, nullptr},
};

REALclassDefinition gDescriptionClass = {
    kCurrentREALControlVersion,
    "RawBitmapDescription",
    nullptr,
    sizeof(RawBitmapDescriptionRecord),
    0,
    nullptr,  // no initializer
    nullptr,  // no finalizer
    gDescriptionProperties,
    sizeof gDescriptionProperties / sizeof gDescriptionProperties[0],
    nullptr, 0,  // methods
    nullptr, 0,  // events
    nullptr, 0,  // event instances
    nullptr,     // interfaces
    nullptr, 0,  // attributes
    nullptr, 0,  // constants
    0,           // flags
    nullptr, 0,  // shared properties
    nullptr, 0,  // shared methods
    nullptr, 0,  // delegates
    nullptr, 0,  // enumerations
};

// ---- reader and writer interfaces (declarations only) ------------------------

#define RB_DECL(text) {nullptr, nullptr, text, kMember, 0, nullptr}

REALmethodDefinition gWriterMethods[] = {
    RB_DECL("SaveToFile(image as RawBitmap,f as FolderItem)"),
    RB_DECL("SaveToString(image as RawBitmap) as String"),
    RB_DECL("GetLastErrorCode() as Integer"),
};

REALmethodDefinition gWriterV2Methods[] = {
    RB_DECL("SaveToFile(image as RawBitmap,f as FolderItem)"),
    RB_DECL("SaveToString(image as RawBitmap) as String"),
    RB_DECL("GetLastErrorCode() as Integer"),
    RB_DECL("InternetMediaTypes() as String()"),
    RB_DECL("FileExtensions() as String()"),
    RB_DECL("UTI() as String"),
    RB_DECL("UTIDescription() as String"),
    RB_DECL("UTIConformsTo()"),
};

REALmethodDefinition gReaderMethods[] = {
    RB_DECL("OpenFromFile(f as FolderItem) as RawBitmap"),
    RB_DECL("OpenFromString(data as String) as RawBitmap"),
    RB_DECL("GetLastErrorCode() as Integer"),
};

REALmethodDefinition gReaderV2Methods[] = {
    RB_DECL("OpenFromFile(f as FolderItem) as RawBitmap"),
    RB_DECL("OpenFromString(data as String) as RawBitmap"),
    RB_DECL("GetLastErrorCode() as Integer"),
    RB_DECL("InternetMediaTypes() as String()"),
    RB_DECL("FileExtensions() as String()"),
    RB_DECL("ReadHeader(f as FolderItem) as RawBitmapDescription"),
    RB_DECL("ReadHeader(data as String) as RawBitmapDescription"),
    RB_DECL("UTI() as String"),
    RB_DECL("UTIDescription() as String"),
    RB_DECL("UTIConformsTo()"),
};

#undef RB_DECL

#define RB_INTERFACE(name, methods) \
  {kCurrentREALControlVersion, name, methods, sizeof methods / sizeof methods[0], nullptr, 0}

REALinterfaceDefinition gWriter = RB_INTERFACE("IRawBitmapWriter", gWriterMethods);
REALinterfaceDefinition gWriterV2 = RB_INTERFACE("IRawBitmapWriterV2", gWriterV2Methods);
REALinterfaceDefinition gReader = RB_INTERFACE("IRawBitmapReader", gReaderMethods);
REALinterfaceDefinition gReaderV2 = RB_INTERFACE("IRawBitmapReaderV2", gReaderV2Methods);

#undef RB_INTERFACE

}  // namespace

void PluginEntry() noexcept {
  // 1. The object lock entries the bitmap code keeps.
  RBBindObjectLocks();
  // 2. The host version (0 when the host cannot tell).
  const double hostVersion = REALGetRBVersion();
  // 3. Cached class references and method pointers start empty.
  RBClearBitmapCaches();
  ClearMaskCaches();
  ClearColorCaches();
  // 4. The classes; the description first so later declarations may name it.
  SetClassConsoleSafe(&gDescriptionClass);
  REALRegisterClass(&gDescriptionClass);
  SetClassConsoleSafe(RawBitmapClass());
  REALRegisterClass(RawBitmapClass());
  RegisterMaskClass();
  // 5. The colour module, or its classes one by one on older hosts.
  RegisterColorClasses(hostVersion);
  // 6. The interfaces the codecs implement.
  REALRegisterInterface(&gWriter);
  REALRegisterInterface(&gWriterV2);
  REALRegisterInterface(&gReader);
  REALRegisterInterface(&gReaderV2);
}
