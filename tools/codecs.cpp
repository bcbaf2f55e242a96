// The loaded modules and what their classes declare: readers, writers,
// extensions, error entries and the RawBitmapFormat names.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "tool.h"

namespace rbtool {

namespace fs = std::filesystem;
using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

namespace {

// Extensions of codec classes that do not declare FileExtensions().
struct KnownExtension {
  const char* cls;
  const char* extension;
};
// One row pairs one class with one extension, so a class with two extensions has two rows, as
// RawHDRImporter does. Extensions keep their leading dot, the form writerFor compares.
constexpr KnownExtension kKnownExtensions[] = {
    {"RawTgaImporter", ".tga"},
    {"RawTgaExporter", ".tga"},
    {"RawHDRImporter", ".hdr"},
    {"RawHDRImporter", ".pic"},
    {"RawHDRExporter", ".hdr"},
};

bool knownExtensions(const std::string& cls) {
  for (const KnownExtension& k : kKnownExtensions)
    if (cls == k.cls) return true;
  return false;
}

// A null array gives an empty list. `hold` is destroyed only after the returned vector is built,
// so the array stays held while its strings are read.
std::vector<std::string> stringArrayOf(Host& host, REALarray arr) {
  if (!arr) return {};
  Obj hold = Obj::adopt(host.arrayObject(arr));
  return host.stringArray(arr);
}

}  // namespace

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool sameName(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// Maps value to name. An entry "NAME = 12" is split at " = ", and eq + 3 steps over those three
// characters to give key 12. Entries without the separator are skipped, and a later entry with the
// same value replaces the earlier one. A host error leaves the map as filled so far, so callers
// must expect missing names.
std::map<RBInteger, std::string> enumNames(Host& host, const std::string& cls, const std::string& enumName) {
  std::map<RBInteger, std::string> out;
  try {
    for (const std::string& e : host.enumEntries(cls, enumName)) {
      size_t eq = e.find(" = ");
      if (eq == std::string::npos) continue;
      out[std::strtoll(e.c_str() + eq + 3, nullptr, 10)] = e.substr(0, eq);
    }
  } catch (const hostsim::Error&) {
  }
  return out;
}

// The text must match a registered declaration character for character, so a change in spacing or
// parameter names makes this false.
bool declares(Host& host, const std::string& cls, const char* declaration) {
  std::vector<std::string> decls = host.methodDeclarations(cls);
  return std::find(decls.begin(), decls.end(), declaration) != decls.end();
}

bool hasProperty(Host& host, const std::string& cls, const char* name) {
  std::vector<std::string> props = host.propertyNames(cls);
  return std::find(props.begin(), props.end(), name) != props.end();
}

// Every module in the directory, as files or unpacked packages, in the
// order the host loads them (bitmapcore and streamiface first: the others
// name their classes and interfaces).
int loadModules(Host& host, const std::string& dir) {
  std::vector<std::string> names;
  try {
    names = Host::modulesIn(dir);
  } catch (const std::exception&) {
    std::fprintf(stderr, "rawbitmap: cannot read the plug-in folder %s\n", dir.c_str());
    // -1 tells an unreadable folder from 0, a folder from which nothing loaded.
    return -1;
  }
  Host::setModuleDir(dir);
  int loaded = 0;
  for (const std::string& n : names) {
    // The try sits inside the loop, so one module that fails to load does not stop the ones after
    // it.
    try {
      host.load(n);
      ++loaded;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rawbitmap: skipping module %s: %s\n", n.c_str(), e.what());
    }
  }
  return loaded;
}

Codecs findCodecs(Host& host) {
  Codecs c;
  for (const std::string& name : host.registrationOrder()) {
    if (!host.hasClass(name)) continue;
    if (declares(host, name, kOpenFromFile)) c.readers.push_back(name);
    // writerFor picks a writer by extension alone, so a class whose extensions are neither
    // declared nor in the table is left out.
    if (declares(host, name, kSaveToFile) && (declares(host, name, kFileExtensions) || knownExtensions(name)))
      c.writers.push_back(name);
  }
  return c;
}

std::string describeError(Host& host, const std::string& cls, const Obj& codec) {
  RBInteger code = host.call<RBInteger>(codec.get(), kGetLastErrorCode);
  std::string message;
  try {
    Str m = host.get<Str>(codec.get(), "ErrorMessage");
    message = m.bytes();
  } catch (const hostsim::Error&) {
  }
  auto names = enumNames(host, cls, "ErrorValues");
  auto it = names.find(code);
  // With code -23, no message and no matching entry, the result is "Out of memory (OUT_OF_MEMORY =
  // -23)".
  std::string entry = it != names.end() ? it->second : (code == -23 ? "OUT_OF_MEMORY" : "UNKNOWN");
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (message.empty()) message = code == -23 ? "Out of memory" : "Failed";
  return message + " (" + entry + " = " + std::to_string(code) + ")";
}

std::vector<std::string> extensionsOf(Host& host, const std::string& cls) {
  if (declares(host, cls, kFileExtensions)) {
    // FileExtensions() is called on an instance, so this creates a codec on each such call.
    Obj codec = host.newObject(cls);
    return stringArrayOf(host, host.call<REALarray>(codec.get(), kFileExtensions));
  }
  std::vector<std::string> out;
  for (const KnownExtension& k : kKnownExtensions)
    if (cls == k.cls) out.push_back(k.extension);
  return out;
}

RBInteger formatByName(Host& host, const std::string& name) {
  auto formats = enumNames(host, "RawBitmap", "RawBitmapFormat");
  // An exact match wins over one that differs only in case, hence two passes. In both, the lowest
  // value wins, since the map is sorted by value.
  for (const auto& [value, n] : formats)
    if (n == name) return value;
  for (const auto& [value, n] : formats)
    if (sameName(n, name)) return value;
  return -1;
}

std::string formatName(Host& host, RBInteger format) {
  auto formats = enumNames(host, "RawBitmap", "RawBitmapFormat");
  auto it = formats.find(format);
  return it != formats.end() ? it->second : std::to_string(format);
}

std::string writerFor(Host& host, const Codecs& codecs, const std::string& ext) {
  if (ext.empty() || ext == ".") return "";
  // "TGA" and ".tga" both become ".tga" here. The first writer in registration order that lists it
  // is taken.
  const std::string want = ext[0] == '.' ? lower(ext) : "." + lower(ext);
  for (const std::string& cls : codecs.writers)
    for (const std::string& e : extensionsOf(host, cls))
      if (lower(e) == want) return cls;
  return "";
}

}  // namespace rbtool
