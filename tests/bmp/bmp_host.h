// Host code helpers for the BMP tests: a stand-in host with bitmapcore and
// bmpcodec loaded, the codec calls by declaration, and the pixels of a
// bitmap through its MemoryBlock, as host programs reach them.
#ifndef TESTS_BMP_HOST_H
#define TESTS_BMP_HOST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"
#include "hostsim.h"
#include "scratch_dir.h"

namespace bmptest {

using rbdecl::kFormatCtor;
using rbdecl::kOpenFromFile;
using rbdecl::kOpenFromString;
using rbdecl::kSaveToFile;
using rbdecl::kSaveToString;
using rbdecl::kReadHeaderFile;
using rbdecl::kReadHeaderString;

// Host with the modules; the leak ledger must be empty when a test ends.
class BmpHostTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "bmpcodec"}; }

  hostsim::Obj importer() { return host().newObject("RawBMPImporter"); }
  hostsim::Obj exporter() { return host().newObject("RawBMPExporter"); }
  hostsim::Str bytesString(const std::vector<uint8_t>& b) {
    return host().string(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), 0);
  }
  hostsim::Obj openString(const hostsim::Obj& imp, const std::vector<uint8_t>& b) {
    hostsim::Str s = bytesString(b);
    return host().call<hostsim::Obj>(imp.get(), kOpenFromString, s.get());
  }
  hostsim::Obj openFile(const hostsim::Obj& imp, const std::string& path) {
    hostsim::Obj f = host().folderItem(path);
    return host().call<hostsim::Obj>(imp.get(), kOpenFromFile, f.get());
  }
  RBInteger lastError(const hostsim::Obj& codec) { return host().get<RBInteger>(codec.get(), "LastError"); }
  std::string errorMessage(const hostsim::Obj& codec) {
    hostsim::Str s = host().get<hostsim::Str>(codec.get(), "ErrorMessage");
    return s.isNil() ? "<nil>" : s.bytes();
  }
  RBInteger intProp(const hostsim::Obj& o, const char* name) { return host().get<RBInteger>(o.get(), name); }
  bool boolProp(const hostsim::Obj& o, const char* name) { return host().get<bool>(o.get(), name); }

  hostsim::Obj newBitmap(RBInteger w, RBInteger h, RBInteger format) {
    return host().construct("RawBitmap", kFormatCtor, nullptr, w, h, RBInteger{0}, format);
  }
  // Pixel bytes of row y of a bitmap, through its MemoryBlock.
  uint8_t* row(const hostsim::Obj& bitmap, RBInteger y) {
    hostsim::Obj block = host().get<hostsim::Obj>(bitmap.get(), "MemoryBlock");
    if (!block) return nullptr;
    return host().memoryBlockData(block.get()) + y * intProp(bitmap, "RowBytes");
  }
  // Tightly packed pixel bytes of the whole bitmap.
  std::vector<uint8_t> pixels(const hostsim::Obj& bitmap) {
    const RBInteger w = intProp(bitmap, "Width"), h = intProp(bitmap, "Height"), pb = intProp(bitmap, "PixelBytes");
    std::vector<uint8_t> out;
    for (RBInteger y = 0; y < h; ++y) {
      const uint8_t* r = row(bitmap, y);
      out.insert(out.end(), r, r + w * pb);
    }
    return out;
  }

};

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A scratch directory per test process.
inline std::string scratchPath(const std::string& name) {
  static const std::filesystem::path dir = NewScratchDir("rb_bmp_test_");
  return (dir / name).string();
}

}  // namespace bmptest

#endif
