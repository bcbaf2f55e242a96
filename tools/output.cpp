// Writing an output. A file is written into a private temporary folder
// beside it and renamed into place once the writer has finished without
// error, so a failure, Ctrl-C or SIGTERM leaves the old file (or none) and
// never a cut one. `-` writes to standard output.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tool.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rbtool {

namespace fs = std::filesystem;
using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

namespace {

// What the writer's failure means, with the reason when the image is one
// the writer cannot take.
std::string writeError(Host& host, const std::string& writerClass, const Obj& writer, const Obj& image) {
  std::string text = describeError(host, writerClass, writer);
  if (host.call<RBInteger>(writer.get(), kGetLastErrorCode) == -20) {
    auto spaces = enumNames(host, "RawBitmap", "ColorSpaces");
    auto it = spaces.find(host.get<RBInteger>(image.get(), "ColorSpace"));
    if (it != spaces.end()) text += "; " + writerClass + " cannot write " + it->second + " images";
  }
  return text;
}

// The writer's encoding of `image` in memory; nil after a failure.
Str encode(Host& host, const Obj& writer, const Obj& image, Progress& progress) {
  progress.attach(writer, "writing");
  Str s = host.call<Str>(writer.get(), kSaveToString, image.get());
  progress.finish();
  return s;
}

bool writeBytes(std::FILE* f, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
}

// The file a chain of symbolic links ends at: that file is replaced and the
// links stay.
std::string followLinks(const std::string& path) {
#if defined(_WIN32)
  return path;
#else
  fs::path p = path;
  for (int i = 0; i < 40; ++i) {
    struct stat lst {};
    if (lstat(p.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
    std::error_code ec;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
#endif
}

// A new folder "<dir>/.<name>.rawbitmap-XXXXXX" only this process uses.
std::string makeTemporaryFolder(const fs::path& dir, const std::string& name, std::string& error) {
  const std::string base = (dir / ("." + name + ".rawbitmap-")).string();
#if defined(_WIN32)
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base + std::to_string(_getpid()) + "-" + std::to_string(++counter) + "-" +
                            std::to_string(GetTickCount());
    if (CreateDirectoryA(candidate.c_str(), nullptr)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      error = std::error_code(int(GetLastError()), std::system_category()).message();
      return "";
    }
  }
  error = "no unused temporary name";
  return "";
#else
  std::string templ = base + "XXXXXX";
  if (!mkdtemp(templ.data())) {
    error = std::strerror(errno);
    return "";
  }
  return templ;
#endif
}

void removeFolder(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  setTemporaryOutput(nullptr, nullptr);
}

bool replace(const std::string& from, const std::string& to, std::string& error) {
#if defined(_WIN32)
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = std::error_code(int(GetLastError()), std::system_category()).message();
  return false;
#else
  // The new bytes reach the disk before the name points at them.
  int fd = open(from.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
#endif
}

bool writable(const std::string& path) {
#if defined(_WIN32)
  return _access(path.c_str(), 2) == 0;
#else
  return access(path.c_str(), W_OK) == 0;
#endif
}

}  // namespace

std::string outputProblem(const std::string& out) {
  if (out == "-") return "";
  const std::string target = followLinks(out);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!writable(target)) return std::strerror(errno ? errno : EACCES);
  return "";
}

WriteResult writeImage(Host& host, const std::string& writerClass, bool rle, const Obj& image, const std::string& out,
                       Progress& progress) {
  Obj writer = host.newObject(writerClass);
  if (rle) host.set<bool>(writer.get(), "RLECompressed", true);
  auto failed = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", out == "-" ? "(standard output)" : out.c_str(), what.c_str());
    return WriteResult::Failed;
  };
  auto canceled = [&]() {
    std::fprintf(stderr, "%s: canceled\n", out == "-" ? "(standard output)" : out.c_str());
    return WriteResult::Canceled;
  };

  if (std::string problem = outputProblem(out); !problem.empty()) return failed(problem);
  const std::string target = out == "-" ? out : followLinks(out);
  struct stat st {};
  const bool exists = out != "-" && ::stat(target.c_str(), &st) == 0;

  // Standard output, or a device or FIFO named as OUT: written as a stream.
  if (out == "-" || (exists && !S_ISREG(st.st_mode))) {
    Str bytes = encode(host, writer, image, progress);
    if (cancelRequested() && host.call<RBInteger>(writer.get(), kGetLastErrorCode) == kCanceled) return canceled();
    if (bytes.isNil() || host.call<RBInteger>(writer.get(), kGetLastErrorCode) != 0)
      return failed(writerClass + ": " + writeError(host, writerClass, writer, image));
    if (out == "-") {
#if defined(_WIN32)
      _setmode(_fileno(stdout), _O_BINARY);
#endif
      if (!writeBytes(stdout, bytes.bytes())) return failed(std::strerror(errno));
      return WriteResult::Ok;
    }
    std::FILE* f = std::fopen(target.c_str(), "wb");
    if (!f) return failed(std::strerror(errno));
    const bool ok = writeBytes(f, bytes.bytes());
    const int err = errno;
    std::fclose(f);
    return ok ? WriteResult::Ok : failed(std::strerror(err));
  }

  fs::path targetPath(target);
  fs::path dir = targetPath.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = targetPath.filename().string();
  std::string error;
  std::string tmpDir, tmpFile;
  {
    // A stop signal between creating the folder and registering it would
    // leave the folder behind: it waits until the handler knows it.
    StopSignalsHeld held;
    tmpDir = makeTemporaryFolder(dir, name, error);
    if (!tmpDir.empty()) {
      tmpFile = (fs::path(tmpDir) / name).string();
      setTemporaryOutput(tmpDir.c_str(), tmpFile.c_str());
    }
  }
  if (tmpDir.empty()) return failed("cannot create a temporary file beside it: " + error);

  progress.attach(writer, "writing");
  {
    Obj f = host.folderItem(tmpFile);
    host.call(writer.get(), kSaveToFile, image.get(), f.get());
  }
  progress.finish();
  const RBInteger code = host.call<RBInteger>(writer.get(), kGetLastErrorCode);
  if ((cancelRequested() && code == kCanceled) || interruptPending()) {
    removeFolder(tmpDir);
    if (interruptPending()) dieBySignal(SIGINT);
    return canceled();
  }
  if (code != 0) {
    removeFolder(tmpDir);
    return failed(writerClass + ": " + writeError(host, writerClass, writer, image));
  }
  struct stat written {};
  if (::stat(tmpFile.c_str(), &written) != 0) {
    removeFolder(tmpDir);
    return failed(writerClass + " reported success but wrote no file");
  }
#if !defined(_WIN32)
  if (exists) {
    // The replaced file's owner and permissions carry over, as far as this
    // process may set them (set-id bits only with the owner).
    const bool sameOwner = chown(tmpFile.c_str(), st.st_uid, st.st_gid) == 0;
    if (!sameOwner && chown(tmpFile.c_str(), uid_t(-1), st.st_gid) != 0) {
    }
    chmod(tmpFile.c_str(), st.st_mode & (sameOwner ? 07777 : 0777));
  }
#endif
  if (!replace(tmpFile, target, error)) {
    removeFolder(tmpDir);
    return failed("cannot replace it: " + error);
  }
  removeFolder(tmpDir);
  if (interruptPending()) dieBySignal(SIGINT);   // OUT is whole; the interrupt still ends the program
  return WriteResult::Ok;
}

}  // namespace rbtool
