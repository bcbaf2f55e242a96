// rawbitmap: describe, convert and compare image files with the plug-in
// modules, loaded into the stand-in host the way the real host loads them.
// Readers and writers are found by what the loaded classes declare, so a new
// codec module takes part as soon as it is loaded.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tool.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#ifndef RB_VERSION_STRING
#define RB_VERSION_STRING "unknown"
#endif

namespace {

namespace fs = std::filesystem;
using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;
using namespace rbtool;

const char kHelp[] =
    "Usage: rawbitmap [OPTIONS] COMMAND ARGUMENTS...\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--json]\n"
    "      For each file: the reader that took it, width and height, the\n"
    "      RawBitmapFormat, bits per channel, whether it has alpha, the\n"
    "      resolution in dpi and the ICC profile's name and size. --json prints\n"
    "      one JSON object per file and line instead.\n"
    "  convert IN OUT [--format NAME] [--rle] [--import-format NAME]\n"
    "      Reads IN with the reader it belongs to, converts it to the\n"
    "      RawBitmapFormat NAME when given (e.g. RGB, RGBA, g, RRGGBB), and\n"
    "      writes OUT with the writer whose FileExtensions list OUT's extension.\n"
    "      OUT is written beside its final name and renamed into place: after\n"
    "      a failure or an interrupt it is the old file, or absent.\n"
    "      --rle writes run-length encoded data (writers with RLECompressed,\n"
    "      e.g. .tga).\n"
    "  convert IN - --to EXT\n"
    "      The same, written to standard output by the writer of EXT.\n"
    "  convert --to EXT [-o DIR] [-j N] FILE...\n"
    "      Converts every FILE to EXT, each written beside it (or into DIR,\n"
    "      made when missing) under its name with the new extension. N worker\n"
    "      processes run side by side (default: one per CPU); a bar counts the\n"
    "      files on a terminal; a failure does not stop the others, a\n"
    "      summary line ends the run, and the exit status is 1 when any file\n"
    "      failed. With --to every argument is an input (IN - aside).\n"
    "  compare A B [--tolerance N]\n"
    "      Reads both images and prints how many pixels differ and the largest\n"
    "      difference of a channel, in the images' own depth (images of\n"
    "      different formats are compared in a common one). Differences up to\n"
    "      N are accepted. Exit status as cmp: 0 same, 1 different, 2 trouble.\n"
    "  formats\n"
    "      Lists the loaded readers and writers with their extensions, and\n"
    "      the RawBitmapFormat names.\n"
    "\n"
    "A FILE or IN of '-' is standard input. Pipes, FIFOs and devices are read\n"
    "once into memory. Readers are tried in the order the file's first bytes\n"
    "fit their signatures (BMP, HDR; TGA has none).\n"
    "\n"
    "Options:\n"
    "  --plugins DIR   load the modules from DIR (default: beside this program)\n"
    "  --format NAME   the RawBitmapFormat convert writes (any case)\n"
    "  --to EXT        the writer, by extension (bmp, tga, hdr; any case)\n"
    "  -o DIR          where convert --to writes its files\n"
    "  -j N            worker processes of convert --to\n"
    "  --import-format RGB|RRGGBB|RGBf\n"
    "                  the format readers with a choice (Radiance .hdr) read\n"
    "                  into: 8-bit, 16-bit or float RGB (default RGB)\n"
    "  -q, --quiet     no progress bar, no line per converted file, no\n"
    "                  summary when all went well, no compare line\n"
    "  --json          info as JSON\n"
    "  --tolerance N   compare: the largest channel difference accepted\n"
    "  --version       print the version\n"
    "  --help          show this text\n"
    "  --              end of options: what follows are file names\n"
    "\n"
    "Long reads and writes by codecs that report progress (TGA) show a bar on\n"
    "standard error when it is a terminal; Ctrl-C cancels them. Ctrl-C or\n"
    "SIGTERM at any other time ends the program, leaving no partial OUT.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read, converted or\n"
    "written (the codec's ErrorMessage and ErrorValues entry are printed, or\n"
    "the system's reason), 2 for usage errors (unknown command or option,\n"
    "missing arguments, unknown format name, no writer for the extension),\n"
    "130 when interrupted. compare: 0, 1 or 2 as above.\n";

struct ImportFormatName {
  const char* name;
  RBInteger value;
};
constexpr ImportFormatName kImportFormats[] = {{"RGB", 0}, {"RRGGBB", 1}, {"RGBf", 2}};

int usage(const std::string& problem) {
  std::fprintf(stderr, "rawbitmap: %s\nTry 'rawbitmap --help'.\n", problem.c_str());
  return kExitUsage;
}

std::string programDir(const char* argv0) {
  std::error_code ec;
#if defined(_WIN32)
  char buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (n > 0 && n < sizeof buf) return fs::path(std::string(buf, n)).parent_path().string();
#else
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.parent_path().string();
#endif
  fs::path p = fs::absolute(fs::path(argv0), ec);
  return ec ? std::string(".") : p.parent_path().string();
}

// ---- JSON ----
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c < 0x80) {
      out += char(c);
    } else {
      // Valid UTF-8 passes; any other byte is taken as Latin-1.
      size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool valid = len > 0 && i + len <= s.size();
      for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (valid && len == 3) {
        const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      }
      if (valid && len == 4) {
        const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
        valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      }
      if (valid) {
        out.append(s, i, len);
        i += len - 1;
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  return out + "\"";
}

// ---- info ----
int cmdInfo(Host& host, const Codecs& codecs, const std::vector<std::string>& files, bool json, Progress& progress) {
  int status = kExitOk;
  for (const std::string& path : files) {
    Opened o = openImage(host, codecs, path, progress);
    if (o.canceled) return kExitCanceled;
    if (!o.bitmap) {
      status = kExitFailed;
      if (json) std::printf("{\"file\":%s,\"error\":%s}\n", jsonString(path).c_str(), jsonString(o.error).c_str());
      continue;
    }
    REALobject bm = o.bitmap.get();
    auto i = [&](const char* p) { return static_cast<long long>(host.get<RBInteger>(bm, p)); };
    const std::string format = formatName(host, host.get<RBInteger>(bm, "ImageFormat"));
    const bool isFloat = host.get<bool>(bm, "IsFloatPixelMap");
    const bool alpha = host.get<bool>(bm, "HasAlphaChannel");
    const bool hasProfile = host.get<bool>(bm, "HasICCColorProfile");
    Str profileName, profileData;
    if (hasProfile) {
      profileName = host.get<Str>(bm, "ICCColorProfileName");
      profileData = host.get<Str>(bm, "ICCProfileData");
    }
    if (json) {
      std::string profile = "null";
      if (hasProfile)
        profile = "{\"name\":" + (profileName.isNil() ? std::string("null") : jsonString(profileName.bytes())) +
                  ",\"size\":" + std::to_string(profileData.bytes().size()) + "}";
      std::printf(
          "{\"file\":%s,\"reader\":%s,\"width\":%lld,\"height\":%lld,\"format\":%s,\"depth\":%lld,\"float\":%s,"
          "\"alpha\":%s,\"resolution\":{\"horizontal\":%lld,\"vertical\":%lld},\"profile\":%s}\n",
          jsonString(path).c_str(), jsonString(o.reader).c_str(), i("Width"), i("Height"), jsonString(format).c_str(),
          i("Depth"), isFloat ? "true" : "false", alpha ? "true" : "false", i("HorizontalResolution"),
          i("VerticalResolution"), profile.c_str());
      continue;
    }
    std::printf("%s\n", path.c_str());
    std::printf("  reader:     %s\n", o.reader.c_str());
    std::printf("  size:       %lld x %lld\n", i("Width"), i("Height"));
    std::printf("  format:     %s\n", format.c_str());
    std::printf("  depth:      %lld bits per channel%s\n", i("Depth"), isFloat ? " (float)" : "");
    std::printf("  alpha:      %s\n", alpha ? "yes" : "no");
    std::printf("  resolution: %lld x %lld dpi\n", i("HorizontalResolution"), i("VerticalResolution"));
    if (hasProfile)
      std::printf("  profile:    %s, %zu bytes\n", profileName.isNil() ? "(no name)" : profileName.bytes().c_str(),
                  profileData.bytes().size());
    else
      std::printf("  profile:    none\n");
  }
  return status;
}

// ---- convert ----
// Why Convert gave nothing: the colour spaces, or the pair of layouts.
std::string whyNoConversion(Host& host, RBInteger from, RBInteger to) {
  auto spaceOf = [](RBInteger f) { return f >= 13 && f <= 16 ? 2 : (f <= 2 || f == 22 || f == 23) ? 0 : 1; };
  const char* names[] = {"gray", "RGB", "CMYK"};
  const int a = spaceOf(from), b = spaceOf(to);
  std::string text = formatName(host, from) + " cannot be converted to " + formatName(host, to);
  if ((a == 2) != (b == 2))
    text += std::string(" (") + names[a] + " and " + names[b] + " do not convert into each other)";
  else
    text += " (no conversion between these layouts)";
  return text;
}

int cmdConvert(Host& host, const Codecs& codecs, const Options& opts, const std::string& in, const std::string& out,
               Progress& progress) {
  // Everything that is a usage error is checked before reading.
  RBInteger format = -1;
  if (!opts.formatName.empty()) {
    format = formatByName(host, opts.formatName);
    if (format < 0) return usage("unknown format " + opts.formatName + " (see 'rawbitmap formats')");
  }
  const std::string ext = !opts.to.empty() ? "." + opts.to : fs::path(out).extension().string();
  const std::string writerClass = writerFor(host, codecs, ext);
  if (writerClass.empty()) {
    std::fprintf(stderr, "rawbitmap: no loaded writer handles '%s' files\n", lower(ext).c_str());
    return kExitUsage;
  }
  if (opts.rle && !hasProperty(host, writerClass, "RLECompressed")) {
    std::fprintf(stderr, "rawbitmap: --rle: %s writes no run-length data\n", writerClass.c_str());
    return kExitUsage;
  }
  if (std::string problem = outputProblem(out); !problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", out.c_str(), problem.c_str());
    return kExitFailed;
  }

  Opened o = openImage(host, codecs, in, progress);
  if (o.canceled) return kExitCanceled;
  if (!o.bitmap) return kExitFailed;
  Obj image = std::move(o.bitmap);
  const RBInteger own = host.get<RBInteger>(image.get(), "ImageFormat");
  if (format >= 0 && own != format) {
    Obj converted = host.call<Obj>(image.get(), kConvert, format);
    if (!converted || !host.get<bool>(converted.get(), "IsValid")) {
      std::fprintf(stderr, "%s: cannot convert: %s\n", in.c_str(), whyNoConversion(host, own, format).c_str());
      return kExitFailed;
    }
    image = std::move(converted);
  }
  switch (writeImage(host, writerClass, opts.rle, image, out, progress)) {
    case WriteResult::Canceled:
      return kExitCanceled;
    case WriteResult::Failed:
      return kExitFailed;
    case WriteResult::Ok:
      break;
  }
  if (!opts.quiet && out != "-")
    std::printf("%s -> %s (%s, %s)\n", in.c_str(), out.c_str(), o.reader.c_str(), writerClass.c_str());
  return kExitOk;
}

int cmdFormats(Host& host, const Codecs& codecs) {
  auto list = [&](const char* title, const std::vector<std::string>& classes) {
    std::printf("%s:\n", title);
    for (const std::string& cls : classes) {
      std::string exts;
      for (const std::string& e : extensionsOf(host, cls)) exts += (exts.empty() ? "" : " ") + e;
      std::printf("  %-22s %s\n", cls.c_str(), exts.c_str());
    }
  };
  list("readers", codecs.readers);
  list("writers", codecs.writers);
  std::printf("RawBitmapFormat names:\n ");
  for (const auto& [value, name] : enumNames(host, "RawBitmap", "RawBitmapFormat")) std::printf(" %s", name.c_str());
  std::printf("\n");
  return kExitOk;
}

// The host with every module, or nullptr after printing why not.
struct Session {
  std::unique_ptr<Host> host;
  Codecs codecs;
};

bool startSession(Session& s, const Options& opts, const char* argv0, RBInteger importFormat) {
  s.host = std::make_unique<Host>();
  if (loadModules(*s.host, opts.pluginDir.empty() ? programDir(argv0) : opts.pluginDir) <= 0) {
    std::fprintf(stderr, "rawbitmap: no modules could be loaded\n");
    return false;
  }
  if (!s.host->hasClass("RawBitmap")) {
    std::fprintf(stderr, "rawbitmap: bitmapcore is not among the loaded modules\n");
    return false;
  }
  s.codecs = findCodecs(*s.host);
  s.codecs.importFormat = importFormat;
  return true;
}

int run(int argc, char** argv) {
  Options opts;
  bool worker = false;   // one file of a batch: convert IN OUT with --to
  std::vector<std::string> args;
  std::vector<std::string> given;   // options seen, for the checks by command
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (endOfOptions || a == "-" || a.empty() || a[0] != '-') {
      args.push_back(a);
      continue;
    }
    std::string value;
    bool hasValue = false;
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      hasValue = true;
    } else if (a.size() > 2 && a[0] == '-' && a[1] != '-' && (a[1] == 'j' || a[1] == 'o')) {
      value = a.substr(2);   // -j4, -oDIR
      a = a.substr(0, 2);
      hasValue = true;
    }
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    const bool takesValue = a == "--plugins" || a == "--format" || a == "--import-format" || a == "--to" ||
                            a == "-o" || a == "-j" || a == "--tolerance";
    if (hasValue && !takesValue) return usage(a + " takes no value");
    if (a == "--") {
      endOfOptions = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if (a == "--version") {
      std::printf("rawbitmap %s\n", RB_VERSION_STRING);
      return kExitOk;
    } else if (takesValue) {
      if (!take()) return usage(a + " needs a value");
      if (a == "--plugins") opts.pluginDir = value;
      if (a == "--format") opts.formatName = value;
      if (a == "--import-format") opts.importFormatName = value;
      if (a == "--to") opts.to = !value.empty() && value[0] == '.' ? value.substr(1) : value;
      if (a == "-o") opts.outDir = value;
      if (a == "--tolerance") opts.tolerance = value;
      if (a == "-j") {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || errno || n < 1 || n > 256) return usage("-j needs a number of workers, 1 to 256");
        opts.jobs = int(n);
      }
      given.push_back(a);
    } else if (a == "--rle") {
      opts.rle = true;
      given.push_back(a);
    } else if (a == "-q" || a == "--quiet") {
      opts.quiet = true;
    } else if (a == "--json") {
      opts.json = true;
      given.push_back(a);
    } else if (a == "--worker") {
      worker = true;
    } else {
      return usage("unknown option " + a);
    }
  }
  if (args.empty()) return usage("no command given");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command != "info" && command != "convert" && command != "formats" && command != "compare")
    return usage("unknown command " + command);

  // Which options belong to which command.
  struct Belongs {
    const char* option;
    const char* commands;
  };
  const Belongs belongs[] = {{"--format", " convert "}, {"--rle", " convert "},      {"--to", " convert "},
                             {"-o", " convert "},       {"-j", " convert "},         {"--json", " info "},
                             {"--tolerance", " compare "}, {"--import-format", " info convert compare "}};
  for (const std::string& g : given)
    for (const Belongs& b : belongs)
      if (g == b.option && std::string(b.commands).find(" " + command + " ") == std::string::npos)
        return usage(g + " belongs to" + std::string(b.commands).substr(0, std::string(b.commands).size() - 1));

  RBInteger importFormat = -1;
  for (const ImportFormatName& f : kImportFormats)
    if (importFormat < 0 && sameName(opts.importFormatName, f.name)) importFormat = f.value;
  if (!opts.importFormatName.empty() && importFormat < 0)
    return usage("unknown import format " + opts.importFormatName + " (RGB, RRGGBB or RGBf)");

  double tolerance = 0;
  if (!opts.tolerance.empty()) {
    char* end = nullptr;
    tolerance = std::strtod(opts.tolerance.c_str(), &end);
    if (*end || !std::isfinite(tolerance) || tolerance < 0) return usage("--tolerance needs a number, 0 or more");
  }

  bool batch = false;
  if (command == "info" && args.empty()) return usage("info needs at least one file");
  if (command == "formats" && !args.empty()) return usage("formats takes no arguments");
  if (command == "compare" && args.size() != 2) return usage("compare needs A and B");
  if (command == "convert") {
    if (opts.to.empty()) {
      if (!opts.outDir.empty() || opts.jobs) return usage("-o and -j belong to convert --to EXT FILE...");
      if (args.size() != 2) return usage("convert needs IN and OUT");
      if (args[1] == "-") return usage("writing to standard output needs --to EXT");
    } else if (worker || (args.size() == 2 && args[1] == "-" && opts.outDir.empty() && !opts.jobs)) {
      if (args.size() != 2) return usage("convert needs IN and OUT");
    } else {
      batch = true;
      if (args.empty()) return usage("convert --to EXT needs at least one file");
      for (const std::string& f : args)
        if (f == "-") return usage("convert --to EXT FILE... reads no standard input (use convert - - --to EXT)");
    }
  }

  installSignalHandlers();
  Session s;
  if (!startSession(s, opts, argv[0], importFormat)) return command == "compare" ? kExitUsage : kExitFailed;
  Host& host = *s.host;
  if (batch) {
    // Usage errors once, before any worker starts.
    if (!opts.formatName.empty() && formatByName(host, opts.formatName) < 0)
      return usage("unknown format " + opts.formatName + " (see 'rawbitmap formats')");
    const std::string writerClass = writerFor(host, s.codecs, opts.to);
    if (writerClass.empty()) {
      std::fprintf(stderr, "rawbitmap: no loaded writer handles '.%s' files\n", lower(opts.to).c_str());
      return kExitUsage;
    }
    if (opts.rle && !hasProperty(host, writerClass, "RLECompressed")) {
      std::fprintf(stderr, "rawbitmap: --rle: %s writes no run-length data\n", writerClass.c_str());
      return kExitUsage;
    }
    // What each worker is told besides its two files.
    std::vector<std::string> workerArgs = {"--worker", "--plugins",
                                           opts.pluginDir.empty() ? programDir(argv[0]) : opts.pluginDir, "--to",
                                           opts.to};
    if (!opts.formatName.empty()) workerArgs.insert(workerArgs.end(), {"--format", opts.formatName});
    if (!opts.importFormatName.empty()) workerArgs.insert(workerArgs.end(), {"--import-format", opts.importFormatName});
    if (opts.rle) workerArgs.push_back("--rle");
    if (opts.quiet) workerArgs.push_back("-q");
    s.host.reset();   // the workers have hosts of their own
    return runBatch(opts, args, workerArgs, argv[0]);
  }
  Progress progress(host, !opts.quiet);
  if (command == "info") return cmdInfo(host, s.codecs, args, opts.json, progress);
  if (command == "convert") return cmdConvert(host, s.codecs, opts, args[0], args[1], progress);
  if (command == "compare") return runCompare(host, s.codecs, args[0], args[1], tolerance, opts.quiet, progress);
  return cmdFormats(host, s.codecs);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rawbitmap: %s\n", e.what());
    return kExitFailed;
  }
}
