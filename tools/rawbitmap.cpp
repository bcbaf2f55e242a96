// rawbitmap: describe, convert and compare image files with the plug-in
// modules, loaded into the stand-in host the way the real host loads them.
// Readers and writers are found by what the loaded classes declare, so a new
// codec module takes part as soon as it is loaded.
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

namespace {

namespace fs = std::filesystem;
using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;
using namespace rbtool;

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
  Invocation inv = parseArgs(argc, argv);
  if (inv.exitNow >= 0) return inv.exitNow;
  const Options& opts = inv.opts;
  const std::string& command = inv.command;
  std::vector<std::string>& args = inv.args;
  installSignalHandlers();
  Session s;
  if (!startSession(s, opts, argv[0], inv.importFormat)) return command == "compare" ? kExitUsage : kExitFailed;
  Host& host = *s.host;
  if (inv.batch) {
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
  if (command == "compare") return runCompare(host, s.codecs, args[0], args[1], inv.tolerance, opts.quiet, progress);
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
