// Reading an input: a regular file by its path, anything else (standard
// input, a pipe, a FIFO, a device) read once into memory and offered to the
// readers as a string, since a stream can be read only once. Readers are
// tried in the order the file's first bytes fit their signatures, so a
// failure is reported by the reader the file belongs to.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "tool.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace rbtool {

namespace fs = std::filesystem;
using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

namespace {

// The first bytes a reader's files start with; readers not listed here
// (TGA has no signature) may take any file.
struct Signature {
  const char* cls;
  const char* magic[6];
};
constexpr Signature kSignatures[] = {
    {"RawBMPImporter", {"BM", "BA", "CI", "CP", "PT", nullptr}},
    {"RawHDRImporter", {"#?", nullptr}},
};

enum class Fit { Yes, Unknown, No };

Fit fitOf(const std::string& cls, const std::string& head) {
  for (const Signature& s : kSignatures) {
    if (cls != s.cls) continue;
    for (const char* const* m = s.magic; *m; ++m)
      if (head.compare(0, std::strlen(*m), *m) == 0) return Fit::Yes;
    return Fit::No;
  }
  return Fit::Unknown;
}

// Streams are read into memory up to this size.
constexpr size_t kMaxStreamBytes = sizeof(void*) >= 8 ? size_t(1) << 30 : size_t(256) << 20;
constexpr size_t kHeadBytes = 64;

struct Source {
  bool inMemory = false;
  std::string bytes;   // everything (in memory) or the first bytes (a file)
  std::string error;   // why it cannot be read; empty when it can
};

// Reads `f` up to its end, or up to `limit` bytes and one more.
bool readAll(std::FILE* f, size_t limit, std::string& out, std::string& error) {
  try {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      if (out.size() + n > limit) {
        error = "more than " + std::to_string(limit >> 20) + " MiB; save it to a file first";
        return false;
      }
      out.append(chunk, n);
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  if (std::ferror(f)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

Source readSource(const std::string& path) {
  Source s;
  if (path == "-") {
    s.inMemory = true;
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    readAll(stdin, kMaxStreamBytes, s.bytes, s.error);
    return s;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    s.error = std::strerror(errno);
    return s;
  }
  if (S_ISDIR(st.st_mode)) {
    s.error = std::strerror(EISDIR);
    return s;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    s.error = std::strerror(errno);
    return s;
  }
  if (S_ISREG(st.st_mode)) {
    s.bytes.resize(kHeadBytes);
    s.bytes.resize(std::fread(s.bytes.data(), 1, kHeadBytes, f));
  } else {
    s.inMemory = true;
    readAll(f, kMaxStreamBytes, s.bytes, s.error);
  }
  std::fclose(f);
  return s;
}

// Standard output belongs to the tool's own output (an image, JSON lines):
// whatever a reader prints while it runs goes to standard error instead.
class StdoutToStderr {
 public:
  StdoutToStderr() {
    std::fflush(stdout);
#if defined(_WIN32)
    saved_ = _dup(1);
    if (saved_ >= 0) _dup2(2, 1);
#else
    saved_ = dup(1);
    if (saved_ >= 0) dup2(2, 1);
#endif
  }
  ~StdoutToStderr() {
    std::fflush(stdout);
    if (saved_ < 0) return;
#if defined(_WIN32)
    _dup2(saved_, 1);
    _close(saved_);
#else
    dup2(saved_, 1);
    close(saved_);
#endif
  }
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

Opened openImage(Host& host, const Codecs& codecs, const std::string& path, Progress& progress) {
  Source src = readSource(path);
  const std::string shown = path == "-" ? "(standard input)" : path;
  if (!src.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", shown.c_str(), src.error.c_str());
    Opened o;
    o.error = src.error;
    return o;
  }

  // Readers whose signature fits, then those without one (listing the
  // file's extension first), then the rest; the rest only when none fits.
  const std::string ext = path == "-" ? std::string() : lower(fs::path(path).extension().string());
  std::vector<std::string> order;
  bool anyFits = false;
  for (const std::string& cls : codecs.readers)
    if (fitOf(cls, src.bytes) == Fit::Yes) {
      order.push_back(cls);
      anyFits = true;
    }
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& cls : codecs.readers) {
      if (fitOf(cls, src.bytes) != Fit::Unknown) continue;
      bool listed = false;
      if (!ext.empty())
        for (const std::string& e : extensionsOf(host, cls)) listed = listed || lower(e) == ext;
      if (listed == (pass == 0)) order.push_back(cls);
    }
  if (!anyFits)
    for (const std::string& cls : codecs.readers)
      if (fitOf(cls, src.bytes) == Fit::No) order.push_back(cls);

  Str data;
  if (src.inMemory) {
    data = host.string(src.bytes, kREALTextEncodingRaw);
    std::string().swap(src.bytes);
  }
  std::vector<std::string> refusals;
  StdoutToStderr redirect;
  for (const std::string& cls : order) {
    if (src.inMemory && !declares(host, cls, kOpenFromString)) {
      if (!anyFits || fitOf(cls, "") != Fit::Unknown) refusals.push_back(cls + ": cannot read from a stream");
      continue;
    }
    Obj reader = host.newObject(cls);
    if (codecs.importFormat >= 0 && hasProperty(host, cls, "DefaultImportFormat"))
      host.set<RBInteger>(reader.get(), "DefaultImportFormat", codecs.importFormat);
    progress.attach(reader, "reading");
    Obj bm;
    if (src.inMemory) {
      bm = host.call<Obj>(reader.get(), kOpenFromString, data.get());
    } else {
      Obj f = host.folderItem(path);
      bm = host.call<Obj>(reader.get(), kOpenFromFile, f.get());
    }
    progress.finish();
    if (cancelRequested() && host.call<RBInteger>(reader.get(), kGetLastErrorCode) == kCanceled) {
      std::fprintf(stderr, "%s: canceled\n", shown.c_str());
      return Opened{Obj(), cls, true, ""};
    }
    if (bm && host.get<bool>(bm.get(), "IsValid")) return Opened{std::move(bm), cls, false, ""};
    // When the file fits a signature, only the readers it fits speak.
    if (!anyFits || fitOf(cls, "") != Fit::Unknown) refusals.push_back(cls + ": " + describeError(host, cls, reader));
  }
  Opened failed;
  if (anyFits && refusals.size() == 1) {
    std::fprintf(stderr, "%s: %s\n", shown.c_str(), refusals[0].c_str());
    failed.error = refusals[0];
  } else {
    std::fprintf(stderr, "%s: no reader could open it\n", shown.c_str());
    failed.error = "no reader could open it";
    for (const std::string& r : refusals) {
      std::fprintf(stderr, "  %s\n", r.c_str());
      failed.error += "; " + r;
    }
  }
  return failed;
}

}  // namespace rbtool
