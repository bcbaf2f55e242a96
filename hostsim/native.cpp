// The host's own classes: MemoryBlock, FolderItem and the string array.
// Each is a class definition record like a module's, whose members are
// static host functions; see the note on native classes in internal.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "internal.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace hostsim {

namespace {

// Implements the built-in memory, file path and string array objects as plain functions behind
// class records, and registers those records when a host starts. A member receives only the
// object, finds the host through the current Host, and asks it for its class's data block; a null
// answer means the object is dead or of another class, and the member then does nothing or returns
// an empty value. Data blocks start zero-filled, so finalizers and constructors can treat null
// pointers as nothing held. The class pointers stored in the host during installation must be set
// before any of these lookups can succeed.
Host::Impl& hostImpl() { return Host::current().impl(); }

// ---- MemoryBlock ----
MemoryBlockData* blockData(REALobject o) { return hostImpl().memoryBlock(o); }

// Runs while the object is still in the live table, which is why the lookup works here. The size
// goes back with the pointer because freeHostMemory takes both.
void memoryBlockFinalize(REALobject o) {
  if (MemoryBlockData* d = blockData(o)) {
    freeHostMemory(d->bytes, d->size);
    d->bytes = nullptr;
    d->size = 0;
  }
}

// A block that cannot be had (negative size, over the limit, out of memory
// or an injected failure) exists but holds no memory: its address is nil and
// its size 0.
void memoryBlockConstructor(REALobject o, RBInteger bytes) {
  Host::Impl& I = hostImpl();
  MemoryBlockData* d = I.memoryBlock(o);
  if (!d) return;
  // Releases what an earlier constructor call left, so running the constructor twice on one object
  // does not leak. Since this comes before the checks, a refused second call leaves the block
  // empty, not with its old contents.
  freeHostMemory(d->bytes, d->size);
  d->bytes = nullptr;
  d->size = 0;
  if (bytes < 0) return;
  size_t n = static_cast<size_t>(bytes);
  if (I.memoryBlockLimit && n > I.memoryBlockLimit) return;
  // Counted after the size checks, so a negative or over-limit request does not use up a position
  // of the injected failure.
  if (I.allocationFails()) return;
  d->bytes = static_cast<uint8_t*>(allocateHostMemory(n));
  // The size is set only once memory is there, keeping a nil address paired with size 0.
  if (d->bytes) d->size = n;
}

void* memoryBlockAddress(REALobject o) {
  MemoryBlockData* d = blockData(o);
  return d ? d->bytes : nullptr;
}

RBInteger memoryBlockSize(REALobject o, RBInteger) {
  MemoryBlockData* d = blockData(o);
  return d ? static_cast<RBInteger>(d->size) : 0;
}

// The casts drop the function types, so the compiler cannot compare a declaration text with its
// function; a change to one must be made in the other by hand.
REALmethodDefinition memoryBlockMethods[] = {
    {reinterpret_cast<REALproc>(&memoryBlockConstructor), nullptr, "Constructor(bytes as Integer)", 0, 0, nullptr},
    {reinterpret_cast<REALproc>(&memoryBlockAddress), nullptr, "Operator_Convert() As Ptr", 0, 0, nullptr},
};
REALproperty memoryBlockProperties[] = {
    {nullptr, "Size", "Integer", 0, reinterpret_cast<void*>(&memoryBlockSize), nullptr, 0, nullptr, 0, nullptr},
};

// ---- FolderItem ----
FolderItemData* folderData(REALobject o) {
  Host::Impl& I = hostImpl();
  return static_cast<FolderItemData*>(I.classData(o, I.folderItemClass));
}

void folderItemFinalize(REALobject o) {
  if (FolderItemData* d = folderData(o)) {
    hostImpl().unlockString(d->path);
    d->path = nullptr;
  }
}

void folderItemConstructor(REALobject o, REALstring path) {
  FolderItemData* d = folderData(o);
  if (!d) return;
  Host::Impl& I = hostImpl();
  std::string utf8;
  // A path that is nil or no live string leaves utf8 empty. When the bytes cannot be converted
  // they are kept as they are, though still labelled UTF-8 below.
  if (StringRec* s = I.liveString(path)) {
    if (!convertBytes(s->bytes, s->encoding, kREALTextEncodingUTF8, &utf8)) utf8.assign(s->bytes);
  }
  // The old string is released last, after the new one is in place; on the first call it is null.
  REALstring old = d->path;
  d->path = I.newString(utf8, kREALTextEncodingUTF8);
  I.unlockString(old);
}

std::string pathOf(REALobject o) {
  FolderItemData* d = folderData(o);
  if (!d || !d->path) return {};
  StringRec* s = hostImpl().liveString(d->path);
  return s ? std::string(s->bytes) : std::string();
}

#if defined(_WIN32)
std::wstring widePath(const std::string& s) {
  std::string w16;
  if (!convertBytes(s, kREALTextEncodingUTF8, kREALTextEncodingUTF16, &w16)) return {};
  // The size is in bytes and a UTF-16 unit takes two, so the 6 bytes of a three-letter name give a
  // length of 3.
  return std::wstring(reinterpret_cast<const wchar_t*>(w16.data()), w16.size() / 2);
}
#endif

REALstring folderItemNativePath(REALobject o, RBInteger) {
  FolderItemData* d = folderData(o);
  if (!d || !d->path) return nullptr;
  // The caller receives a reference of its own, while the object keeps the one in its data until
  // it is finalized or given another path.
  hostImpl().lockString(d->path);
  return d->path;
}

bool folderItemExists(REALobject o, RBInteger) {
  std::string p = pathOf(o);
  if (p.empty()) return false;
#if defined(_WIN32)
  return GetFileAttributesW(widePath(p).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
#endif
}

void folderItemDelete(REALobject o) {
  std::string p = pathOf(o);
  if (p.empty()) return;
#if defined(_WIN32)
  DeleteFileW(widePath(p).c_str());
#else
  std::remove(p.c_str());
#endif
}

REALmethodDefinition folderItemMethods[] = {
    {reinterpret_cast<REALproc>(&folderItemConstructor), nullptr, "Constructor(path as String)", 0, 0, nullptr},
    {reinterpret_cast<REALproc>(&folderItemDelete), nullptr, "Delete()", 0, 0, nullptr},
};
REALproperty folderItemProperties[] = {
    {nullptr, "NativePath", "String", 0, reinterpret_cast<void*>(&folderItemNativePath), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Exists", "Boolean", 0, reinterpret_cast<void*>(&folderItemExists), nullptr, 0, nullptr, 0, nullptr},
};

// ---- string array ----
void stringArrayFinalize(REALobject o) {
  Host::Impl& I = hostImpl();
  auto* d = static_cast<StringArrayData*>(I.classData(o, I.stringArrayClass));
  if (!d) return;
  for (size_t i = 0; i < d->count; ++i) I.unlockString(d->items[i]);
  std::free(d->items);
  d->items = nullptr;
  d->count = 0;
}

RBInteger stringArrayUbound(REALobject o, RBInteger) {
  Host::Impl& I = hostImpl();
  auto* d = static_cast<StringArrayData*>(I.classData(o, I.stringArrayClass));
  // The last index, not the count: 3 items give 2, an empty array gives -1, and so does an object
  // that is no string array.
  return d ? static_cast<RBInteger>(d->count) - 1 : -1;
}

REALproperty stringArrayProperties[] = {
    {nullptr, "LastIndex", "Integer", 0, reinterpret_cast<void*>(&stringArrayUbound), nullptr, 0, nullptr, 0, nullptr},
};

void installMemoryBlock(Host::Impl& I) {
  I.memoryBlockClass = registerHostClass(
      I, {"MemoryBlock", sizeof(MemoryBlockData), nullptr, &memoryBlockFinalize, memoryBlockProperties,
          countOf(memoryBlockProperties), memoryBlockMethods, countOf(memoryBlockMethods)});
}

void installFolderItem(Host::Impl& I) {
  I.folderItemClass = registerHostClass(
      I, {"FolderItem", sizeof(FolderItemData), nullptr, &folderItemFinalize, folderItemProperties,
          countOf(folderItemProperties), folderItemMethods, countOf(folderItemMethods)});
}

void installStringArray(Host::Impl& I) {
  I.stringArrayClass = registerHostClass(I,
                                         {"StringArray", sizeof(StringArrayData), nullptr, &stringArrayFinalize,
                                          stringArrayProperties, countOf(stringArrayProperties), nullptr, 0},
                                         true);
  // Renamed only after registration under the plain identifier, so reports that print the class
  // name show the array type.
  if (I.stringArrayClass) const_cast<ClassInfo*>(I.stringArrayClass)->name = "String()";
}

}  // namespace

void installPicture(Host::Impl& I);   // picture.cpp: Picture, Graphics and the picture entries

namespace {

// Every native class of the host, installed in this order when a Host starts.
const NativeInstaller kNativeInstallers[] = {
    &installMemoryBlock,
    &installFolderItem,
    &installStringArray,
    &installPicture,
};

}  // namespace

// The record lives on the heap behind a unique_ptr, so the pointer given to registration stays
// valid when nativeDefs grows. The name and member tables are stored as pointers, not copied, and
// must therefore outlive the Host; the callers pass literals and static arrays.
const ClassInfo* registerHostClass(Host::Impl& I, const NativeClass& c, bool internal) {
  auto d = std::make_unique<REALclassDefinition>();
  d->version = kCurrentREALControlVersion;
  d->name = c.name;
  d->dataSize = c.dataSize;
  d->constructor = c.initializer;
  d->destructor = c.finalizer;
  d->properties = c.properties;
  d->propertyCount = c.propertyCount;
  d->methods = c.methods;
  d->methodCount = c.methodCount;
  d->mFlags = REALconsoleSafe;
  I.nativeDefs.push_back(std::move(d));
  return I.registerNativeClass(I.nativeDefs.back().get(), internal);
}

void Host::Impl::installNative() {
  for (NativeInstaller install : kNativeInstallers) install(*this);
  // Registration collects its errors instead of throwing, so they are gathered here into one
  // message. The list is emptied before the throw.
  if (!loadErrors.empty()) {
    std::string msg = "hostsim: host classes failed to register:";
    for (const std::string& e : loadErrors) msg += "\n  " + e;
    loadErrors.clear();
    throw Error(msg);
  }
}

MemoryBlockData* Host::Impl::memoryBlock(REALobject o) const {
  return static_cast<MemoryBlockData*>(classData(o, memoryBlockClass));
}

StringArrayData* Host::Impl::stringArray(REALarray a) const {
  return static_cast<StringArrayData*>(classData(reinterpret_cast<REALobject>(a), stringArrayClass));
}

REALobject Host::Impl::newMemoryBlockObject(RBInteger bytes) {
  // A block can use two counted allocations, one for the object and one for its bytes. With the
  // failure armed at 1 the result is nil; at 2 it is an object with address nil and size 0.
  REALobject o = newInstance(memoryBlockClass);
  if (o) memoryBlockConstructor(o, bytes);
  return o;
}

Obj Host::folderItem(const std::string& nativePath) {
  Obj f = Obj::adopt(impl_->newInstance(impl_->folderItemClass));
  if (!f) return f;
  auto* d = static_cast<FolderItemData*>(impl_->classData(f.get(), impl_->folderItemClass));
  // newInstance runs initializers but not the declared constructor, so the path is stored
  // directly. The field is still null, and there is no old string to release.
  d->path = impl_->newString(nativePath, kREALTextEncodingUTF8);
  return f;
}

Obj Host::newStringArray(const std::vector<std::string>& items) {
  // The cast comes before the subtraction so that an empty list gives -1 in signed arithmetic;
  // three items give an upper bound of 2.
  REALarray a = entries::REALCreateArray(kREALArrayTypeString, static_cast<RBInteger>(items.size()) - 1);
  Obj arr = Obj::adopt(reinterpret_cast<REALobject>(a));
  if (!arr) return arr;
  StringArrayData* d = impl_->stringArray(a);
  for (size_t i = 0; i < items.size(); ++i) d->items[i] = impl_->newString(items[i], kREALTextEncodingUTF8);
  return arr;
}

}  // namespace hostsim
