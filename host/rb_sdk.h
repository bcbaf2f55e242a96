// The binary contract between the host and every plug-in module: value types,
// the registration records a module hands to the host, and the table of host
// entries a module may resolve by name. Both the plug-in side (host/) and the
// stand-in host (hostsim/) are built from this one header.
//
// Lifetime rules that hold throughout:
//  - Registration records are static data owned by the module; the host keeps
//    pointers into them for as long as the module is loaded.
//  - Every object or string returned to a caller carries one reference that
//    passes to the caller. Arguments are borrowed: a callee that keeps an
//    argument takes its own reference (REALLockObject / REALLockString).
#ifndef RB_SDK_H
#define RB_SDK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- value types -----------------------------------------------------------
typedef intptr_t RBInteger;   // host "Integer": as wide as a pointer
typedef uint32_t RBColor;     // host "Color": 0xTTRRGGBB, TT = transparency
typedef bool RBBoolean;       // host "Boolean"

typedef struct REALobjectStruct* REALobject;        // any host object
typedef struct REALstringStruct* REALstring;        // reference-counted string
typedef struct REALclassRefStruct* REALclassRef;    // a registered class
typedef struct REALarrayStruct* REALarray;          // host array object
typedef REALobject REALpicture;
typedef REALobject REALgraphics;
typedef REALobject REALmemoryBlock;
typedef REALobject REALfolderItem;

// Resolver handed to REALPluginMain: entry name -> function address or null.
typedef void* (*REALResolver)(const char* entryName);

// Text encodings understood by the string entries.
enum {
  kREALTextEncodingRaw = 0,           // bytes, no encoding
  kREALTextEncodingUTF16 = 0x100,     // UTF-16, native byte order
  kREALTextEncodingUTF8 = 0x08000100, // UTF-8
};

// Element types for REALCreateArray.
enum { kREALArrayTypeString = 8 };

#define kCurrentREALControlVersion 13

// Getter or setter value meaning "the host reads or writes the instance
// record field at the property's offset itself, with the property's type".
#define REALstandardGetter ((void*)(intptr_t)-1)
#define REALstandardSetter ((void*)(intptr_t)-1)

// Class flag: usable in console (non-GUI) applications.
#define REALconsoleSafe 4

// Member flags.
enum {
  REALconsoleSafeMember = 4,   // member usable in console applications
  REALScopeProtected = 128,
};

// ---- registration records --------------------------------------------------
typedef void (*REALproc)(void);

typedef struct REALproperty {
  const char* group;       // editor group; null
  const char* name;        // property name, e.g. "Width"
  const char* type;        // type as host source text, e.g. "Integer"
  uint32_t flags;          // member flags
  void* getter;            // T getter(REALobject, RBInteger param), or REALstandardGetter
  void* setter;            // void setter(REALobject, RBInteger param, T), REALstandardSetter, or null (read-only)
  RBInteger param;         // field offset for the standard marker, else passed to getter/setter (0)
  void* editor;            // null
  uint32_t enumCount;      // editor enumeration entries; 0
  const char** enumEntries;// null
} REALproperty;

typedef struct REALmethodDefinition {
  REALproc function;       // instance: R f(REALobject self, params...); shared: R f(params...); null in interfaces
  REALproc setterFunction; // assignable method: void f(REALobject self, params..., value); else null
  const char* declaration; // e.g. "Pixel(x as Integer, y as Integer) as Color"
  uint32_t mFlags;         // member flags
  uint32_t attributeCount; // 0
  void* attributes;        // null
} REALmethodDefinition;

typedef struct REALconstant {
  const char* declaration; // "Name = value", e.g. "Version = 7.5"
  const char* defaultValue;// null
  uint32_t mFlags;         // 36 for "Version" constants
} REALconstant;

typedef struct REALenum {
  const char* name;        // enumeration name
  const char* type;        // base type, "Integer"
  uint32_t mFlags;         // 0
  const char** fields;     // entries "NAME = value"
  uint32_t fieldCount;
} REALenum;

typedef struct REALclassDefinition {
  uint32_t version;                 // kCurrentREALControlVersion
  const char* name;                 // class name
  const char* superName;            // superclass name, or null
  uint32_t dataSize;                // bytes of the per-object record this class adds
  RBInteger forSystemUse;           // filled by the host at registration; used by REALGetClassData
  void (*constructor)(REALobject);  // initializer: runs for every new object before any Constructor; optional
  void (*destructor)(REALobject);   // finalizer: runs when the object is freed; optional
  REALproperty* properties;
  uint32_t propertyCount;
  REALmethodDefinition* methods;    // constructors are methods named "Constructor"
  uint32_t methodCount;
  void* events;                     // none in this system
  uint32_t eventCount;
  void* eventInstances;
  uint32_t eventInstanceCount;
  const char* interfaces;           // implemented interfaces, ", "-separated, or null
  void* attributes;
  uint32_t attributeCount;
  REALconstant* constants;
  uint32_t constantCount;
  uint32_t mFlags;                  // class flags (REALconsoleSafe, ...)
  REALproperty* sharedProperties;
  uint32_t sharedPropertyCount;
  REALmethodDefinition* sharedMethods;
  uint32_t sharedMethodCount;
  void* delegates;
  uint32_t delegateCount;
  REALenum* enums;
  uint32_t enumCount;
} REALclassDefinition;

typedef struct REALinterfaceDefinition {
  uint32_t version;                 // kCurrentREALControlVersion
  const char* name;                 // interface name
  REALmethodDefinition* methods;    // declarations only (function null)
  uint32_t methodCount;
  void* attributes;
  uint32_t attributeCount;
} REALinterfaceDefinition;

typedef struct REALmoduleDefinition {
  uint32_t version;                 // kCurrentREALControlVersion
  const char* name;                 // module name; nested classes are "Module.Class"
  REALmethodDefinition* methods;
  uint32_t methodCount;
  REALconstant* constants;
  uint32_t constantCount;
  REALproperty* properties;
  uint32_t propertyCount;
  void* structures;
  uint32_t structureCount;
  REALenum* enums;
  uint32_t enumCount;
  void* attributes;
  uint32_t attributeCount;
  void* delegates;
  uint32_t delegateCount;
  REALclassDefinition** classes;    // classes that live inside the module
  uint32_t classCount;
} REALmoduleDefinition;

// Bytes of a string in a requested encoding; released with REALDisposeStringData.
typedef struct REALstringData {
  const void* data;   // owned by the host until disposed
  size_t length;      // bytes
  uint32_t encoding;
} REALstringData;

// A picture's native pixel description (REALLockPictureDescription).
typedef struct REALpictureDescription {
  uint32_t pictureKind;  // native kind code (5, 7, 10, 11, 14)
  void* pictureData;     // kind-dependent: handle, object or pixels
  int32_t width;
  int32_t height;
  int32_t depth;
} REALpictureDescription;

// ---- host entries ----------------------------------------------------------
// X(ReturnType, SdkName, "entry name", (parameter list), (argument names))
// The plug-in side resolves each by its entry name on first use; a name the
// host does not know makes the call do nothing and yield zero or nil.
#define RB_HOST_ENTRIES(X) \
  X(void, RegisterPluginVersion, "RegisterPluginVersion", (int32_t version), (version)) \
  X(double, REALGetRBVersion, "REALGetRBVersion", (void), ()) \
  X(RBBoolean, REALinRuntime, "REALinRuntime", (void), ()) \
  X(void, REALRegisterClass, "PluginRegisterClass", (REALclassDefinition* def), (def)) \
  X(void, REALRegisterModule, "PluginRegisterModule", (REALmoduleDefinition* def), (def)) \
  X(void, REALRegisterInterface, "PluginRegisterInterface", (REALinterfaceDefinition* def), (def)) \
  X(REALclassRef, REALGetClassRef, "pluginObjectType", (const char* name), (name)) \
  X(REALobject, REALnewInstanceWithClass, "CreateInstance", (REALclassRef cls), (cls)) \
  X(REALobject, REALnewInstanceOfClass, "PluginNewInstanceOfClass", (REALclassDefinition* def), (def)) \
  X(void*, REALGetPluginData, "PluginGetPluginData", (REALobject obj, REALclassRef cls), (obj, cls)) \
  X(void*, REALGetClassData, "PluginGetClassData", (REALobject obj, REALclassDefinition* def), (obj, def)) \
  X(RBBoolean, REALObjectIsA, "RuntimeObjectIsa", (REALobject obj, REALclassRef cls), (obj, cls)) \
  X(void*, REALLoadObjectMethod, "REALLoadObjectMethod", (REALobject obj, const char* declaration), (obj, declaration)) \
  X(void*, REALLoadGlobalMethod, "REALLoadGlobalMethod", (const char* moduleName, const char* declaration), (moduleName, declaration)) \
  X(void, REALLockObject, "REALLockObject", (REALobject obj), (obj)) \
  X(void, REALUnlockObject, "REALUnlockObject", (REALobject obj), (obj)) \
  X(void, REALLockString, "REALLockString", (REALstring str), (str)) \
  X(void, REALUnlockString, "REALUnlockString", (REALstring str), (str)) \
  X(REALstring, REALBuildStringWithEncoding, "REALBuildStringWithEncoding", (const void* data, RBInteger length, uint32_t encoding), (data, length, encoding)) \
  X(const void*, REALGetStringContents, "StringGetCString", (REALstring str, size_t* length), (str, length)) \
  X(uint32_t, REALGetStringEncoding, "REALGetStringEncoding", (REALstring str), (str)) \
  X(RBBoolean, REALGetStringData, "PluginGetStringData", (REALstring str, uint32_t encoding, REALstringData* out), (str, encoding, out)) \
  X(void, REALDisposeStringData, "PluginDisposeStringData", (REALstringData* data), (data)) \
  X(REALstring, REALConvertString, "REALConvertString", (REALstring str, uint32_t encoding), (str, encoding)) \
  X(REALstring, REALAddStrings, "RuntimeAddString", (REALstring a, REALstring b), (a, b)) \
  X(RBBoolean, REALGetPropValueString, "REALGetPropValueString", (REALobject obj, const char* name, REALstring* out), (obj, name, out)) \
  X(RBBoolean, REALGetPropValueBoolean, "REALGetPropValueBool", (REALobject obj, const char* name, RBBoolean* out), (obj, name, out)) \
  X(RBBoolean, REALGetPropValueInteger, "REALGetPropValueInteger", (REALobject obj, const char* name, RBInteger* out), (obj, name, out)) \
  X(RBBoolean, REALGetPropValueObject, "REALGetPropValueObject", (REALobject obj, const char* name, REALobject* out), (obj, name, out)) \
  X(RBBoolean, REALSetPropValueInteger, "REALSetPropValueInteger", (REALobject obj, const char* name, RBInteger value), (obj, name, value)) \
  X(RBBoolean, REALLockPictureDescription, "lockPictureDescription", (REALpicture pic, REALpictureDescription* out), (pic, out)) \
  X(void, REALUnlockPictureDescription, "unlockPictureDescription", (REALpicture pic), (pic)) \
  X(REALarray, REALCreateArray, "REALCreateArray", (int32_t elementType, RBInteger upperBound), (elementType, upperBound)) \
  X(void, REALSetArrayValueString, "REALSetArrayValueString", (REALarray arr, RBInteger index, REALstring value), (arr, index, value)) \
  X(void, RuntimeGraphicsDrawPicture, "RuntimeGraphicsDrawPicture", (REALgraphics g, REALpicture pic, RBInteger x, RBInteger y, RBInteger w1, RBInteger h1, RBInteger sx, RBInteger sy, RBInteger w2, RBInteger h2), (g, pic, x, y, w1, h1, sx, sy, w2, h2)) \
  /* Test hosts only (modules built with RB_ALLOC_HOOK ask it before each */ \
  /* buffer allocation, host/rb_alloc.h); true: fail this allocation.     */ \
  X(RBBoolean, TestShouldFailAllocation, "TestShouldFailAllocation", (size_t bytes), (bytes))

// Signature of each entry, e.g. REALGetRBVersion_fn.
#define RB_DECLARE_ENTRY_TYPE(R, name, entry, params, args) typedef R(*name##_fn) params;
RB_HOST_ENTRIES(RB_DECLARE_ENTRY_TYPE)
#undef RB_DECLARE_ENTRY_TYPE

// The one symbol every module exports.
typedef void (*REALPluginMain_fn)(REALResolver resolver);

#ifdef __cplusplus
}
#endif

#endif
