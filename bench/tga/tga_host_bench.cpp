// RawTgaImporter / RawTgaExporter on 4096 x 4096 images through the
// stand-in host, as host code calls them: every decode creates a new
// RawBitmap (a fresh host MemoryBlock), every string save builds a new host
// string. Compare with tga_format_bench for the coding alone.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench_scratch.h"
#include "hostsim.h"

namespace {

using hostsim::Host;
using hostsim::Obj;
using hostsim::Str;

// Drives the TGA importer and exporter through the simulated host, so that object creation and
// method dispatch are timed along with the coding. TheHost loads the modules once, and Image and
// Encoded cache the bitmaps and encoded strings that serve as input. The benchmarks fetch this
// input and create the importer or exporter before their loops, leaving the host call and the
// release of its result inside. Methods are found by their full signature text, so those strings
// must match what the modules declare.
constexpr RBInteger kSize = 4096;
constexpr const char* kFormatCtor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,"
    "imageFormat as RawBitmapFormat)";

// The lambda runs on the first call alone, so the modules are loaded once and the same host serves
// all benchmarks here.
Host& TheHost() {
  static std::unique_ptr<Host> host = [] {
    auto h = std::make_unique<Host>();
    h->load("bitmapcore");
    h->load("streamiface");
    h->load("tgacodec");
    return h;
  }();
  return *host;
}

// Segments of flat colour and noise, as in tga_format_bench.
Obj& Image(bool alpha) {
  static Obj images[2];
  Obj& bm = images[alpha];
  if (bm) return bm;
  Host& host = TheHost();
  // The fill below walks p through the block without looking at row starts, so it needs rows
  // without padding: 12288 bytes for RGB, 16384 for RGBA.
  bm = host.construct("RawBitmap", kFormatCtor, Obj(), kSize, kSize, RBInteger(0),
                      host.enumValue("RawBitmap", "RawBitmapFormat", alpha ? "RGBA" : "RGB"));
  Obj block = host.get<Obj>(bm.get(), "MemoryBlock");
  uint8_t* p = host.memoryBlockData(block.get());
  const unsigned bpp = alpha ? 4 : 3;
  // Same seed and same order of draws as in tga_format_bench, so both programs code identical
  // pixels and their times can be set side by side.
  std::mt19937 rng(1234);
  for (RBInteger y = 0; y < kSize; ++y) {
    RBInteger x = 0;
    while (x < kSize) {
      RBInteger len = std::min<RBInteger>(1 + rng() % 64, kSize - x);
      bool flat = rng() % 2;
      uint32_t c = rng();
      for (RBInteger i = 0; i < len; ++i, ++x, p += bpp) {
        uint32_t v = flat ? c : rng();
        memcpy(p, &v, bpp);
      }
    }
  }
  return bm;
}

Obj Exporter(bool rle) {
  Host& host = TheHost();
  Obj e = host.newObject("RawTgaExporter");
  host.set<bool>(e.get(), "RLECompressed", rle);
  return e;
}

Str& Encoded(bool alpha, bool rle) {
  static Str cache[2][2];
  Str& s = cache[alpha][rle];
  // A nil string marks a combination not encoded yet. The exporter is needed for that one save and
  // is released at the end of this block.
  if (s.isNil()) {
    Obj e = Exporter(rle);
    s = TheHost().call<Str>(e.get(), "SaveToString(image as RawBitmap) as String", Image(alpha));
  }
  return s;
}

// Writes the file anew on each call, since the benchmark deletes it when done and the library may
// run a benchmark function several times to settle the iteration count. For alpha with run-length
// the name is bench_32_rle.tga.
std::string FilePath(bool alpha, bool rle) {
  std::string p = BenchScratchFile("bench_" + std::to_string(alpha ? 32 : 24) + (rle ? "_rle" : "") + ".tga");
  FILE* f = fopen(p.c_str(), "wb");
  std::string bytes = Encoded(alpha, rle).bytes();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return p;
}

void SetBytes(benchmark::State& state, bool alpha) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * (alpha ? 4 : 3));
}

void BM_HostOpenFromString(benchmark::State& state) {
  bool alpha = state.range(0) == 32, rle = state.range(1) != 0;
  Host& host = TheHost();
  Str& data = Encoded(alpha, rle);
  Obj imp = host.newObject("RawTgaImporter");
  for (auto _ : state) {
    // The bitmap goes out of scope at the end of the pass, so its release is timed too and no more
    // than one decoded image is held at once.
    Obj bm = host.call<Obj>(imp.get(), "OpenFromString(data as String) as RawBitmap", data);
    if (!bm) state.SkipWithError("open failed");
  }
  SetBytes(state, alpha);
}
BENCHMARK(BM_HostOpenFromString)->ArgsProduct({{24, 32}, {0, 1}})->ArgNames({"bits", "rle"})->Unit(benchmark::kMillisecond);

void BM_HostOpenFromFile(benchmark::State& state) {
  bool alpha = state.range(0) == 32, rle = state.range(1) != 0;
  Host& host = TheHost();
  std::string path = FilePath(alpha, rle);
  Obj imp = host.newObject("RawTgaImporter");
  Obj f = host.folderItem(path);
  for (auto _ : state) {
    Obj bm = host.call<Obj>(imp.get(), "OpenFromFile(f as FolderItem) as RawBitmap", f);
    if (!bm) state.SkipWithError("open failed");
  }
  // Removed after the loop, because each pass reads the same file.
  std::filesystem::remove(path);
  SetBytes(state, alpha);
}
BENCHMARK(BM_HostOpenFromFile)->ArgsProduct({{24, 32}, {0, 1}})->ArgNames({"bits", "rle"})->Unit(benchmark::kMillisecond);

void BM_HostSaveToString(benchmark::State& state) {
  bool alpha = state.range(0) == 32, rle = state.range(1) != 0;
  Host& host = TheHost();
  Obj& bm = Image(alpha);
  Obj exp = Exporter(rle);
  for (auto _ : state) {
    // s is released at the end of the pass, so a string save pays for a new result each time. The
    // exporter and bitmap are reused.
    Str s = host.call<Str>(exp.get(), "SaveToString(image as RawBitmap) as String", bm);
    if (s.isNil()) state.SkipWithError("save failed");
  }
  SetBytes(state, alpha);
}
BENCHMARK(BM_HostSaveToString)->ArgsProduct({{24, 32}, {0, 1}})->ArgNames({"bits", "rle"})->Unit(benchmark::kMillisecond);

void BM_HostSaveToFile(benchmark::State& state) {
  bool alpha = state.range(0) == 32, rle = state.range(1) != 0;
  Host& host = TheHost();
  Obj& bm = Image(alpha);
  Obj exp = Exporter(rle);
  std::string path = BenchScratchFile("bench_out.tga");
  Obj f = host.folderItem(path);
  // The same path is saved to in each pass, so after the first one the exporter meets an existing
  // file.
  for (auto _ : state) host.call<void>(exp.get(), "SaveToFile(image as RawBitmap,f as FolderItem)", bm, f);
  std::filesystem::remove(path);
  SetBytes(state, alpha);
}
BENCHMARK(BM_HostSaveToFile)->ArgsProduct({{24, 32}, {0, 1}})->ArgNames({"bits", "rle"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
