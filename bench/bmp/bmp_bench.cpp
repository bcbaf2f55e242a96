// BMP decode and encode of 4096 x 4096 pictures at 24 and 32 bits: through
// the importer and exporter on the stand-in host, the byte-level reader
// alone, stb_image / stb_image_write on the same bytes, and memcpy of the
// same bytes as the floor.
//
// Fresh memory costs page faults on first touch, which every call that
// returns a new bitmap or string pays. So the byte-level coders and stb are
// measured twice: into memory reused ("fresh:0"; stb_image gets a
// pre-touched arena for its result, stb_image_write a buffer it keeps) and
// into new memory each call ("fresh:1"). The importer and exporter on the
// host always make a new bitmap or string. Both encoders' output buffers
// come from the codec kit's blocks (huge pages for large ones on Linux).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_scratch.h"

#include "stb_arena.h"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "bmp_format.h"
#include "hostsim.h"

// The host binding linked in with the stream helpers wants a module entry.
void PluginEntry() noexcept {}

namespace {

constexpr int kSide = 4096;

struct Fixture {
  std::unique_ptr<hostsim::Host> host;
  hostsim::Obj importer, exporter;
  std::string file[2];       // encoded 24- and 32-bit files
  std::string path[2];       // the same on disk
  std::vector<uint8_t> rgb[2];  // the pictures: RGB and RGBA
  hostsim::Obj bitmap[2];
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->host = std::make_unique<hostsim::Host>();
    fx->host->load("bitmapcore");
    fx->host->load("bmpcodec");
    fx->importer = fx->host->newObject("RawBMPImporter");
    fx->exporter = fx->host->newObject("RawBMPExporter");
    for (int a = 0; a < 2; ++a) {
      const int pb = a ? 4 : 3;
      fx->bitmap[a] = fx->host->construct(
          "RawBitmap",
          "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
          "RawBitmapFormat)",
          nullptr, RBInteger{kSide}, RBInteger{kSide}, RBInteger{0}, RBInteger{a ? 5 : 3});
      hostsim::Obj block = fx->host->get<hostsim::Obj>(fx->bitmap[a].get(), "MemoryBlock");
      uint8_t* p = fx->host->memoryBlockData(block.get());
      fx->rgb[a].resize(static_cast<size_t>(kSide) * kSide * pb);
      for (size_t i = 0; i < fx->rgb[a].size(); ++i) fx->rgb[a][i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
      if (a)
        for (size_t i = 3; i < fx->rgb[a].size(); i += 4) fx->rgb[a][i] |= 1;  // real alpha
      memcpy(p, fx->rgb[a].data(), fx->rgb[a].size());
      hostsim::Str s = fx->host->call<hostsim::Str>(fx->exporter.get(), "SaveToString(image as RawBitmap) as String",
                                                    fx->bitmap[a].get());
      fx->file[a] = s.bytes();
      fx->path[a] = BenchScratchFile("bench_" + std::to_string(a) + ".bmp");
      FILE* out = fopen(fx->path[a].c_str(), "wb");
      fwrite(fx->file[a].data(), 1, fx->file[a].size(), out);
      fclose(out);
    }
    return fx;
  }();
  return *f;
}

void setBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Memcpy(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& src = f.file[state.range(0)];
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, src.size());
}

void BM_DecodeString(benchmark::State& state) {
  Fixture& f = fixture();
  hostsim::Str s = f.host->string(f.file[state.range(0)], 0);
  for (auto _ : state) {
    hostsim::Obj bm = f.host->call<hostsim::Obj>(f.importer.get(), "OpenFromString(data as String) as RawBitmap", s.get());
    if (!bm) state.SkipWithError("decode failed");
  }
  setBytes(state, f.file[state.range(0)].size());
}

void BM_DecodeFile(benchmark::State& state) {
  Fixture& f = fixture();
  hostsim::Obj item = f.host->folderItem(f.path[state.range(0)]);
  for (auto _ : state) {
    hostsim::Obj bm = f.host->call<hostsim::Obj>(f.importer.get(), "OpenFromFile(f as FolderItem) as RawBitmap", item.get());
    if (!bm) state.SkipWithError("decode failed");
  }
  setBytes(state, f.file[state.range(0)].size());
}

// The floor of every decode that returns a new bitmap: making one and
// touching its pixels once.
void BM_NewBitmap(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    hostsim::Obj bm = f.host->construct(
        "RawBitmap",
        "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
        "RawBitmapFormat)",
        nullptr, RBInteger{kSide}, RBInteger{kSide}, RBInteger{0}, RBInteger{state.range(0) ? 5 : 3});
    hostsim::Obj block = f.host->get<hostsim::Obj>(bm.get(), "MemoryBlock");
    memset(f.host->memoryBlockData(block.get()), 1, f.rgb[state.range(0)].size());
    benchmark::ClobberMemory();
  }
  setBytes(state, f.file[state.range(0)].size());
}

// The byte-level reader into a buffer that already exists (fresh:0) or a
// new one each call (fresh:1).
void BM_DecodeRows(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& file = f.file[state.range(0)];
  const bool fresh = state.range(1) != 0;
  std::vector<uint8_t> reused(fresh ? 0 : f.rgb[state.range(0)].size());
  for (auto _ : state) {
    std::unique_ptr<uint8_t, decltype(&FreshFree)> made(
        fresh ? static_cast<uint8_t*>(FreshMalloc(f.rgb[state.range(0)].size())) : nullptr, &FreshFree);
    uint8_t* out = fresh ? made.get() : reused.data();
    bmp::Input in(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    bmp::Info info;
    bmp::ReadHeader(in, &info);
    bmp::PixelDecoder d(info);
    d.ReadPalette(in);
    d.CheckData(in);
    d.Decode(in, bmp::Target{out, static_cast<ptrdiff_t>(kSide * (state.range(0) ? 4 : 3))});
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  setBytes(state, file.size());
}

void BM_StbDecode(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& file = f.file[state.range(0)];
  if (gArena.empty()) gArena.assign(static_cast<size_t>(kSide) * kSide * 4, 1);
  gArenaOn = state.range(1) == 0;
  for (auto _ : state) {
    int w, h, n;
    unsigned char* p = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(file.data()),
                                             static_cast<int>(file.size()), &w, &h, &n, state.range(0) ? 4 : 3);
    if (!p) state.SkipWithError("stb failed");
    benchmark::DoNotOptimize(p);
    stbi_image_free(p);
  }
  gArenaOn = false;
  setBytes(state, file.size());
}

void BM_EncodeString(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    hostsim::Str s = f.host->call<hostsim::Str>(f.exporter.get(), "SaveToString(image as RawBitmap) as String",
                                                f.bitmap[state.range(0)].get());
    if (s.isNil()) state.SkipWithError("encode failed");
  }
  setBytes(state, f.file[state.range(0)].size());
}

// The byte-level writer into a buffer that already exists (fresh:0) or a
// new one each call (fresh:1).
void BM_EncodeRows(benchmark::State& state) {
  Fixture& f = fixture();
  const int a = static_cast<int>(state.range(0));
  const bool fresh = state.range(1) != 0;
  bmp::Image im;
  im.pixels = f.rgb[a].data();
  im.rowBytes = kSide * (a ? 4 : 3);
  im.width = im.height = kSide;
  im.pixelBytes = a ? 4 : 3;
  im.redOffset = 0;
  im.greenOffset = 1;
  im.blueOffset = 2;
  im.alphaOffset = a ? 3 : 255;
  im.alpha = a != 0;
  bmp::Layout layout;
  bmp::PlanLayout(im, &layout);
  std::vector<uint8_t> row(layout.rowSize);
  kit::Sink out(layout.fileSize);
  for (auto _ : state) {
    std::unique_ptr<kit::Sink> made(fresh ? new kit::Sink(layout.fileSize) : nullptr);
    kit::Sink& sink = fresh ? *made : out;
    sink.Clear();
    bmp::WriteImage(im, layout, row.data(), sink);
    benchmark::DoNotOptimize(sink.Data());
    benchmark::ClobberMemory();
  }
  setBytes(state, f.file[a].size());
}

void stbSink(void* context, void* data, int size) {
  auto* v = static_cast<StbBytes*>(context);
  v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// stb_image_write into a buffer it keeps (fresh:0) or into a new one each
// call (fresh:1), as each SaveToString makes a new string; its memory is
// placed as our sinks' is (stb_bytes.h).
void BM_StbEncode(benchmark::State& state) {
  Fixture& f = fixture();
  const int comp = state.range(0) ? 4 : 3;
  const bool fresh = state.range(1) != 0;
  StbBytes kept;
  kept.reserve(f.file[state.range(0)].size() + 1024);
  for (auto _ : state) {
    StbBytes made;
    if (fresh) made.reserve(f.file[state.range(0)].size() + 1024);
    StbBytes& out = fresh ? made : kept;
    out.clear();
    if (!stbi_write_bmp_to_func(stbSink, &out, kSide, kSide, comp, f.rgb[state.range(0)].data()))
      state.SkipWithError("stb write failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, f.file[state.range(0)].size());
}

}  // namespace

// Arguments: alpha (0 = 24 bits, 1 = 32 bits), and where given fresh memory per call.
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewBitmap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRows)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"alpha", "fresh"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeString)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbDecode)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"alpha", "fresh"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRows)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"alpha", "fresh"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeString)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbEncode)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"alpha", "fresh"})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
