// The importers reading files: the same decoders as the string targets, but
// through the file readers (standard I/O or system calls, read-ahead
// buffers, seeks). The input is written to a scratch file and opened by the
// importer its first bytes suggest: a BMP magic number gives RawBMPImporter
// (whole image and header only), "#?" gives RawHDRImporter (the size picks
// the import format), anything else RawTgaImporter.
#include <cstdio>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#define RB_GETPID _getpid
#else
#include <unistd.h>
#define RB_GETPID getpid
#endif

#include "harness.h"

namespace {

const std::string& scratchPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("rb_fuzz_open_file_" + std::to_string(RB_GETPID()) + ".bin")).string();
  return path;
}

bool writeScratch(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool bmpMagic(const uint8_t* d, size_t n) {
  if (n < 2) return false;
  const unsigned m = d[0] | (d[1] << 8);
  return m == 0x4D42 || m == 0x4142 || m == 0x4943 || m == 0x5043 || m == 0x5450;
}

}  // namespace

FUZZ_ENTRY {
  if (!writeScratch(data, size)) return 0;
  const bool bmp = bmpMagic(data, size);
  const bool hdr = !bmp && size >= 2 && data[0] == '#' && data[1] == '?';
  fuzz::runInput({"bitmapcore", "streamiface", "bmpcodec", "tgacodec", "hdrcodec"}, data, size, [&](hostsim::Host& h) {
    hostsim::Obj f = h.folderItem(scratchPath());
    if (bmp) {
      hostsim::Obj importer = h.newObject("RawBMPImporter");
      fuzz::injectFailure(h);
      hostsim::Obj bitmap = h.call<hostsim::Obj>(importer.get(), "OpenFromFile(f as FolderItem) as RawBitmap", f.get());
      hostsim::Obj description =
          h.call<hostsim::Obj>(importer.get(), "ReadHeader(f as FolderItem) as RawBitmapDescription", f.get());
    } else if (hdr) {
      hostsim::Obj importer = h.newObject("RawHDRImporter");
      fuzz::injectFailure(h);
      hostsim::Obj bitmap = h.call<hostsim::Obj>(
          importer.get(), "OpenFromFile(f as FolderItem, format as RawHDRImporter.ImportFormat) as RawBitmap", f.get(),
          RBInteger(size % 3));
    } else {
      hostsim::Obj importer = h.newObject("RawTgaImporter");
      fuzz::injectFailure(h);
      hostsim::Obj bitmap = h.call<hostsim::Obj>(importer.get(), "OpenFromFile(f as FolderItem) as RawBitmap", f.get());
    }
  });
  return 0;
}
