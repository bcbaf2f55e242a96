// rawbitmap: describe and convert image files with the plug-in modules,
// loaded into the stand-in host the way the real host loads them. Readers
// and writers are found by what the loaded classes declare, so a new codec
// module takes part as soon as it is loaded.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hostsim.h"
#include "progress.h"

namespace {

namespace fs = std::filesystem;
using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCanceled = 130;   // as shells report an interrupt
constexpr RBInteger kCanceled = -1;  // the codecs' CANCELED entry

// These strings are both searched for by declares() and used as call keys. The search compares
// whole strings, so spacing, case and parameter names must equal what the classes declare.
const char kOpenFromFile[] = "OpenFromFile(f as FolderItem) as RawBitmap";
const char kSaveToFile[] = "SaveToFile(image as RawBitmap,f as FolderItem)";
const char kFileExtensions[] = "FileExtensions() as String()";
const char kGetLastErrorCode[] = "GetLastErrorCode() as Integer";
const char kConvert[] = "Convert(imageFormat as RawBitmapFormat) as RawBitmap";

const char kHelp[] =
    "Usage: rawbitmap [--plugins DIR] COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  info FILE...\n"
    "      For each file: the reader that took it, width and height, the\n"
    "      RawBitmapFormat, bits per channel, whether it has alpha, the\n"
    "      resolution in dpi and the ICC profile's name and size.\n"
    "  convert IN OUT [--format NAME] [--rle] [--import-format NAME]\n"
    "      Reads IN with the first reader that takes it, converts it to the\n"
    "      RawBitmapFormat NAME when given (e.g. RGB, RGBA, g, RRGGBB), and\n"
    "      writes OUT with the writer whose FileExtensions list OUT's extension.\n"
    "      --rle writes run-length encoded data (writers with RLECompressed,\n"
    "      e.g. .tga).\n"
    "  formats\n"
    "      Lists the loaded readers and writers with their extensions, and\n"
    "      the RawBitmapFormat names.\n"
    "\n"
    "Options:\n"
    "  --plugins DIR   load the modules from DIR (default: beside this program)\n"
    "  --import-format RGB|RRGGBB|RGBf\n"
    "                  the format readers with a choice (Radiance .hdr) read\n"
    "                  into: 8-bit, 16-bit or float RGB (default RGB)\n"
    "  --help          show this text\n"
    "\n"
    "Long reads and writes by codecs that report progress (TGA) show a bar on\n"
    "standard error when it is a terminal; Ctrl-C cancels them (a cancelled\n"
    "OUT is removed).\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read, converted or\n"
    "written (the codec's ErrorMessage and ErrorValues entry are printed),\n"
    "2 for usage errors (unknown command or option, missing arguments,\n"
    "unknown format name, no writer for the extension), 130 when cancelled.\n";

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values,
  // which bytes above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Entries "NAME = value" of an enumeration, by value.
std::map<RBInteger, std::string> enumNames(Host& host, const std::string& cls, const std::string& enumName) {
  std::map<RBInteger, std::string> out;
  // An error from the host is swallowed and leaves the map empty, so callers show a number or a
  // fallback word instead of a name.
  try {
    for (const std::string& e : host.enumEntries(cls, enumName)) {
      // For "RGB = 0" the separator is found at 3, the name is the first three characters and the
      // number is parsed from position 6. An entry without the separator is skipped, and when two
      // entries share a value the later name replaces the earlier.
      size_t eq = e.find(" = ");
      if (eq == std::string::npos) continue;
      out[std::strtoll(e.c_str() + eq + 3, nullptr, 10)] = e.substr(0, eq);
    }
  } catch (const hostsim::Error&) {
  }
  return out;
}

bool declares(Host& host, const std::string& cls, const char* declaration) {
  std::vector<std::string> decls = host.methodDeclarations(cls);
  return std::find(decls.begin(), decls.end(), declaration) != decls.end();
}

// Extensions of codec classes that do not declare FileExtensions().
struct KnownExtension {
  const char* cls;
  const char* extension;
};
// A class may have several rows, one for each extension. Keep the leading dot: these are compared
// with fs::path::extension(), which includes it. The table is consulted only for classes that do
// not declare FileExtensions().
constexpr KnownExtension kKnownExtensions[] = {
    {"RawTgaImporter", ".tga"},
    {"RawTgaExporter", ".tga"},
    {"RawHDRImporter", ".hdr"},
    {"RawHDRImporter", ".pic"},
    {"RawHDRExporter", ".hdr"},
};

// The values of --import-format (readers with a DefaultImportFormat).
struct ImportFormatName {
  const char* name;
  RBInteger value;
};
// Values must not be negative, since -1 stands for "not given" in Codecs and in run().
constexpr ImportFormatName kImportFormats[] = {{"RGB", 0}, {"RRGGBB", 1}, {"RGBf", 2}};

// Matches importers as well as exporters, so findCodecs() asks for kSaveToFile too before it takes
// a class as a writer.
bool knownExtensions(const std::string& cls) {
  for (const KnownExtension& k : kKnownExtensions)
    if (cls == k.cls) return true;
  return false;
}

bool hasProperty(Host& host, const std::string& cls, const char* name) {
  std::vector<std::string> props = host.propertyNames(cls);
  return std::find(props.begin(), props.end(), name) != props.end();
}

// Both lists keep the host's registration order, and that order decides ties: the first suitable
// class wins in openImage() and cmdConvert().
struct Codecs {
  std::vector<std::string> readers;
  std::vector<std::string> writers;
  RBInteger importFormat = -1;  // --import-format, -1 when not given
};

// Every module in the directory, as files or unpacked packages, in the
// order the host loads them.
int loadModules(Host& host, const std::string& dir) {
  std::vector<std::string> names;
  try {
    names = Host::modulesIn(dir);
  } catch (const std::exception&) {
    std::fprintf(stderr, "rawbitmap: cannot read the plug-in folder %s\n", dir.c_str());
    return -1;
  }
  Host::setModuleDir(dir);
  int loaded = 0;
  for (const std::string& n : names) {
    try {
      host.load(n);
      ++loaded;
    } catch (const std::exception& e) {
      // One module that fails to load is reported and left out of the count, and the others still
      // get their turn.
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
    // A writer is chosen by extension alone, so one whose extensions cannot be learned is left
    // out. Readers need no such test, because openImage() falls back to trying them all.
    if (declares(host, name, kSaveToFile) && (declares(host, name, kFileExtensions) || knownExtensions(name)))
      c.writers.push_back(name);
  }
  return c;
}

// "message (ENTRY = code)" for a codec object after a failure.
std::string describeError(Host& host, const std::string& cls, const Obj& codec) {
  // Works on the same object that failed, as both the code and the message are read from its
  // state.
  RBInteger code = host.call<RBInteger>(codec.get(), kGetLastErrorCode);
  std::string message;
  try {
    Str m = host.get<Str>(codec.get(), "ErrorMessage");
    message = m.bytes();
  } catch (const hostsim::Error&) {
  }
  auto names = enumNames(host, cls, "ErrorValues");
  auto it = names.find(code);
  // Code -23 gets a name here even when the class's ErrorValues has no entry for it. With no
  // message either, the result is "Out of memory (OUT_OF_MEMORY = -23)".
  std::string entry = it != names.end() ? it->second : (code == -23 ? "OUT_OF_MEMORY" : "UNKNOWN");
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (message.empty()) message = code == -23 ? "Out of memory" : "Failed";
  return message + " (" + entry + " = " + std::to_string(code) + ")";
}

std::vector<std::string> stringArrayOf(Host& host, REALarray arr) {
  if (!arr) return {};
  // Not used by name, but it owns the array object until the function returns. The result is built
  // before locals are destroyed, so the strings are read while the array still exists.
  Obj hold = Obj::adopt(host.arrayObject(arr));
  return host.stringArray(arr);
}

// FileExtensions() of a codec object, or what kKnownExtensions says.
std::vector<std::string> extensionsOf(Host& host, const std::string& cls, const Obj& codec) {
  // Needs a live object because FileExtensions() is called on an instance; for a class that uses
  // the table the object is ignored.
  if (declares(host, cls, kFileExtensions)) return stringArrayOf(host, host.call<REALarray>(codec.get(), kFileExtensions));
  std::vector<std::string> out;
  for (const KnownExtension& k : kKnownExtensions)
    if (cls == k.cls) out.push_back(k.extension);
  return out;
}

// An empty bitmap means failure; canceled tells an interrupt apart from a file that no reader
// took.
struct Opened {
  Obj bitmap;
  std::string reader;
  bool canceled = false;
};

// The first reader that takes the file; prints every reader's refusal when
// none does.
Opened openImage(Host& host, const Codecs& codecs, const std::string& path, rbtool::Progress& progress) {
  std::vector<std::string> refusals;
  // Readers that list the file's extension are tried first.
  std::vector<std::string> order;
  const std::string ext = lower(fs::path(path).extension().string());
  // Pass 0 collects the readers that list the extension, pass 1 the others, each in registration
  // order. Every reader lands in exactly one pass. Without an extension nothing is listed, so pass
  // 0 adds none and pass 1 adds them all.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& cls : codecs.readers) {
      bool listed = false;
      if (!ext.empty()) {
        Obj probe = host.newObject(cls);
        for (const std::string& e : extensionsOf(host, cls, probe)) listed = listed || lower(e) == ext;
      }
      if (listed == (pass == 0)) order.push_back(cls);
    }
  }
  for (const std::string& cls : order) {
    // Each attempt has a fresh object, so the error described below belongs to this reader and
    // this file.
    Obj reader = host.newObject(cls);
    if (codecs.importFormat >= 0 && hasProperty(host, cls, "DefaultImportFormat"))
      host.set<RBInteger>(reader.get(), "DefaultImportFormat", codecs.importFormat);
    Obj f = host.folderItem(path);
    progress.attach(reader, "reading");
    Obj bm = host.call<Obj>(reader.get(), kOpenFromFile, f.get());
    // Must come before anything is printed, as it wipes the bar from the line, and it ends the
    // time in which Ctrl-C only asks for a cancel.
    progress.finish();
    // Both tests are needed. Ctrl-C may come too late for the codec to notice, and then a finished
    // image is still used; the code alone would not show that the user asked for it.
    if (rbtool::Progress::cancelRequested() && host.call<RBInteger>(reader.get(), kGetLastErrorCode) == kCanceled) {
      std::fprintf(stderr, "%s: canceled\n", path.c_str());
      return Opened{Obj(), cls, true};
    }
    // A bitmap that is returned but not valid counts as a refusal, and the next reader is tried.
    if (bm && host.get<bool>(bm.get(), "IsValid")) return Opened{std::move(bm), cls};
    // Kept back rather than printed, so a file that a later reader opens leaves no error output.
    refusals.push_back(cls + ": " + describeError(host, cls, reader));
  }
  std::fprintf(stderr, "%s: no reader could open it\n", path.c_str());
  for (const std::string& r : refusals) std::fprintf(stderr, "  %s\n", r.c_str());
  return Opened{};
}

// A file that cannot be read does not stop the run: the remaining files are still described and
// the final status stays 1. A cancel ends it at once with 130.
int cmdInfo(Host& host, const Codecs& codecs, const std::vector<std::string>& files, rbtool::Progress& progress) {
  auto formats = enumNames(host, "RawBitmap", "RawBitmapFormat");
  int status = kExitOk;
  for (const std::string& path : files) {
    Opened o = openImage(host, codecs, path, progress);
    if (o.canceled) return kExitCanceled;
    if (!o.bitmap) {
      status = kExitFailed;
      continue;
    }
    // Borrowed from o, which must stay alive until the last property is read.
    REALobject bm = o.bitmap.get();
    auto i = [&](const char* p) { return host.get<RBInteger>(bm, p); };
    RBInteger format = i("ImageFormat");
    auto fit = formats.find(format);
    std::printf("%s\n", path.c_str());
    std::printf("  reader:     %s\n", o.reader.c_str());
    std::printf("  size:       %lld x %lld\n", static_cast<long long>(i("Width")), static_cast<long long>(i("Height")));
    // A format without a known name is shown as its number. The temporary from to_string lives
    // until printf returns, so its c_str() stays valid.
    std::printf("  format:     %s\n", fit != formats.end() ? fit->second.c_str() : std::to_string(format).c_str());
    std::printf("  depth:      %lld bits per channel%s\n", static_cast<long long>(i("Depth")),
                host.get<bool>(bm, "IsFloatPixelMap") ? " (float)" : "");
    std::printf("  alpha:      %s\n", host.get<bool>(bm, "HasAlphaChannel") ? "yes" : "no");
    std::printf("  resolution: %lld x %lld dpi\n", static_cast<long long>(i("HorizontalResolution")),
                static_cast<long long>(i("VerticalResolution")));
    if (host.get<bool>(bm, "HasICCColorProfile")) {
      Str name = host.get<Str>(bm, "ICCColorProfileName");
      Str data = host.get<Str>(bm, "ICCProfileData");
      std::printf("  profile:    %s, %zu bytes\n", name.isNil() ? "(no name)" : name.bytes().c_str(), data.bytes().size());
    } else {
      std::printf("  profile:    none\n");
    }
  }
  return status;
}

int cmdConvert(Host& host, const Codecs& codecs, const std::string& in, const std::string& out,
               const std::string& formatName, bool rle, rbtool::Progress& progress) {
  // Everything that is a usage error is checked before reading.
  RBInteger format = -1;
  if (!formatName.empty()) {
    // Names are matched with case, so "rgb" does not select RGB. The -1 set above doubles as "not
    // found", which is why the check below tests for a negative value.
    for (const auto& [value, name] : enumNames(host, "RawBitmap", "RawBitmapFormat"))
      if (name == formatName) format = value;
    if (format < 0) {
      std::fprintf(stderr, "rawbitmap: unknown format %s (see 'rawbitmap formats')\n", formatName.c_str());
      return kExitUsage;
    }
  }
  const std::string ext = lower(fs::path(out).extension().string());
  std::string writerClass;
  // The first writer that lists the extension is kept; the writerClass.empty() test stops later
  // ones from replacing it. An OUT without an extension matches none and ends as a usage error.
  for (const std::string& cls : codecs.writers) {
    Obj w = host.newObject(cls);
    for (const std::string& e : extensionsOf(host, cls, w))
      if (!ext.empty() && lower(e) == ext && writerClass.empty()) writerClass = cls;
  }
  if (writerClass.empty()) {
    std::fprintf(stderr, "rawbitmap: no loaded writer handles '%s' files\n", ext.c_str());
    return kExitUsage;
  }
  if (rle && !hasProperty(host, writerClass, "RLECompressed")) {
    std::fprintf(stderr, "rawbitmap: --rle: %s writes no run-length data\n", writerClass.c_str());
    return kExitUsage;
  }

  Opened o = openImage(host, codecs, in, progress);
  if (o.canceled) return kExitCanceled;
  if (!o.bitmap) return kExitFailed;
  Obj image = std::move(o.bitmap);
  // Skipped when the reader already delivered the wanted format, or when no format was named and
  // format is still -1.
  if (format >= 0 && host.get<RBInteger>(image.get(), "ImageFormat") != format) {
    Obj converted = host.call<Obj>(image.get(), kConvert, format);
    if (!converted || !host.get<bool>(converted.get(), "IsValid")) {
      std::fprintf(stderr, "%s: cannot convert to %s\n", in.c_str(), formatName.c_str());
      return kExitFailed;
    }
    image = std::move(converted);
  }
  Obj writer = host.newObject(writerClass);
  if (rle) host.set<bool>(writer.get(), "RLECompressed", true);
  Obj f = host.folderItem(out);
  progress.attach(writer, "writing");
  // Gives no result of its own; success is learned from GetLastErrorCode() afterwards, with 0
  // meaning written.
  host.call(writer.get(), kSaveToFile, image.get(), f.get());
  progress.finish();
  if (rbtool::Progress::cancelRequested() && host.call<RBInteger>(writer.get(), kGetLastErrorCode) == kCanceled) {
    std::error_code ec;
    // The error_code overload does not throw when the file cannot be removed or was not created,
    // so the exit status stays 130.
    fs::remove(out, ec);   // a cut file is of no use
    std::fprintf(stderr, "%s: canceled\n", out.c_str());
    return kExitCanceled;
  }
  // Reached for failures other than a confirmed cancel. OUT is left as the writer left it.
  if (host.call<RBInteger>(writer.get(), kGetLastErrorCode) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", out.c_str(), writerClass.c_str(),
                 describeError(host, writerClass, writer).c_str());
    return kExitFailed;
  }
  std::printf("%s -> %s (%s, %s)\n", in.c_str(), out.c_str(), o.reader.c_str(), writerClass.c_str());
  return kExitOk;
}

int cmdFormats(Host& host, const Codecs& codecs) {
  auto list = [&](const char* title, const std::vector<std::string>& classes) {
    std::printf("%s:\n", title);
    for (const std::string& cls : classes) {
      // Created only so that extensionsOf() has an instance to ask.
      Obj o = host.newObject(cls);
      std::string exts;
      for (const std::string& e : extensionsOf(host, cls, o)) exts += (exts.empty() ? "" : " ") + e;
      std::printf("  %-22s %s\n", cls.c_str(), exts.c_str());
    }
  };
  list("readers", codecs.readers);
  list("writers", codecs.writers);
  std::printf("RawBitmapFormat names:\n ");
  // The map is ordered by key, so the names come out by ascending enumeration value.
  for (const auto& [value, name] : enumNames(host, "RawBitmap", "RawBitmapFormat")) std::printf(" %s", name.c_str());
  std::printf("\n");
  return kExitOk;
}

// Returns the exit status so that callers can report and leave in one statement.
int usage(const char* problem) {
  std::fprintf(stderr, "rawbitmap: %s\nTry 'rawbitmap --help'.\n", problem);
  return kExitUsage;
}

std::string programDir(const char* argv0) {
  std::error_code ec;
#if !defined(_WIN32)
  // The link names the running executable even when argv[0] is a bare name found through PATH.
  // Where /proc does not exist, ec is set and argv[0] is resolved against the current directory
  // instead.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.parent_path().string();
#endif
  fs::path p = fs::absolute(fs::path(argv0), ec);
  return ec ? std::string(".") : p.parent_path().string();
}

// Parses the whole command line and rejects misuse before any module is loaded, so usage errors
// are reported even when the plug-in folder is missing.
int run(int argc, char** argv) {
  std::string pluginDir;
  std::string formatName;
  std::string importFormatName;
  bool rle = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes effect as soon as it is reached, so it works without a command, but a bad option
    // before it is reported first.
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if (a == "--plugins") {
      // The next argument is taken as the value whatever it looks like, even if it begins with a
      // dash.
      if (++i >= argc) return usage("--plugins needs a folder");
      pluginDir = argv[i];
    } else if (a == "--format") {
      if (++i >= argc) return usage("--format needs a RawBitmapFormat name");
      formatName = argv[i];
    } else if (a == "--rle") {
      rle = true;
    } else if (a == "--import-format") {
      if (++i >= argc) return usage("--import-format needs RGB, RRGGBB or RGBf");
      importFormatName = argv[i];
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      // A lone "-" does not get here and is kept as an ordinary argument.
      return usage(("unknown option " + a).c_str());
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return usage("no command given");
  // The first argument that is not an option is the command, so options may stand before or after
  // it.
  const std::string command = args[0];
  args.erase(args.begin());
  if (command != "info" && command != "convert" && command != "formats")
    return usage(("unknown command " + command).c_str());
  if (command == "info" && args.empty()) return usage("info needs at least one file");
  if (command == "convert" && args.size() != 2) return usage("convert needs IN and OUT");
  if (command == "formats" && !args.empty()) return usage("formats takes no arguments");
  if (!formatName.empty() && command != "convert") return usage("--format belongs to convert");
  if (rle && command != "convert") return usage("--rle belongs to convert");
  RBInteger importFormat = -1;
  for (const ImportFormatName& f : kImportFormats)
    if (importFormatName == f.name) importFormat = f.value;
  // An empty name matches no table row and leaves -1, which is fine when the option was not given;
  // only a non-empty name without a match is an error.
  if (!importFormatName.empty() && importFormat < 0)
    return usage(("unknown import format " + importFormatName + " (RGB, RRGGBB or RGBf)").c_str());
  if (!importFormatName.empty() && command == "formats") return usage("--import-format belongs to info and convert");

  // Declared before the objects that use it, so it is destroyed last. Progress keeps a reference
  // to it and releases its handler in its destructor.
  Host host;
  if (loadModules(host, pluginDir.empty() ? programDir(argv[0]) : pluginDir) <= 0) {
    std::fprintf(stderr, "rawbitmap: no modules could be loaded\n");
    return kExitFailed;
  }
  if (!host.hasClass("RawBitmap")) {
    std::fprintf(stderr, "rawbitmap: bitmapcore is not among the loaded modules\n");
    return kExitFailed;
  }
  // Has to follow loadModules(), because it looks only at classes already registered.
  Codecs codecs = findCodecs(host);
  codecs.importFormat = importFormat;
  rbtool::Progress progress(host);
  if (command == "info") return cmdInfo(host, codecs, args, progress);
  if (command == "convert") return cmdConvert(host, codecs, args[0], args[1], formatName, rle, progress);
  return cmdFormats(host, codecs);
}

}  // namespace

// Exceptions derived from std::exception that escape run() end as one line on standard error and
// status 1 instead of terminating the program.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rawbitmap: %s\n", e.what());
    return kExitFailed;
  }
}
