// Radiance HDR coding speed beside stb_image (stbi_loadf_from_memory) and
// stb_image_write (stbi_write_hdr_to_func) on the same pictures.
//
// Run-length: 4096 x 2048. Flat: every scanline flat; for decoding the same
// 4096 x 2048 picture stored flat, for encoding 32768 x 256 (both writers
// store widths above 32767 flat), the same number of pixels.
//
// Ours goes through the stand-in host as host code calls it
// (OpenFromString / SaveToString, a new bitmap or string per call), and, to
// show the kernels alone, through the format layer. stb_image gets the same
// bytes from memory and returns a float buffer; stb_image_write gets the
// linear floats of the same picture.
//
// Fresh memory costs page faults on first touch, so decoding is measured
// into memory reused ("fresh:0": a buffer kept across calls; stb_image's
// result from a pre-touched arena) and into memory new for each call, both
// sides alike: "fresh:1" as the host allocates a bitmap (hostsim's large
// blocks, mapped on 2 MiB pages where the system has them; stb_image's
// result through STBI_MALLOC from the same allocator), which is what
// OpenFromString pays, and "fresh:2" from the C heap (4 KiB pages).
// Encoding goes into a buffer kept (fresh:0) or new each call (fresh:1).
//
// The picture: rows of segments 1..64 pixels long, each one flat colour or
// noise, over eight stops of brightness (both runs and literals).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_memory.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
namespace {
// stb_image allocates with STBI_MALLOC. Its result (the one allocation of
// the picture's size) comes from where gResult says; the rest from the C heap.
enum class ResultMemory { kHeap, kHost, kArena };
ResultMemory gResult = ResultMemory::kHeap;
size_t gResultBytes = 0;
std::vector<unsigned char> gArena;  // pre-touched, for kArena
void* gHostBlock = nullptr;         // the result while it lives, for kHost
void* BenchMalloc(size_t n) {
  if (n == gResultBytes && gResult == ResultMemory::kArena) return gArena.data();
  if (n == gResultBytes && gResult == ResultMemory::kHost && !gHostBlock) return gHostBlock = hostsim::allocateHostMemory(n);
  return malloc(n);
}
void BenchFree(void* p) {
  if (!p || (!gArena.empty() && p == gArena.data())) return;
  if (p == gHostBlock) {
    hostsim::freeHostMemory(p, gResultBytes);
    gHostBlock = nullptr;
    return;
  }
  free(p);
}
void* BenchRealloc(void* p, size_t n) {
  if (p && ((!gArena.empty() && p == gArena.data()) || p == gHostBlock)) abort();   // the result is never grown
  return realloc(p, n);
}
}  // namespace
#define STBI_MALLOC(sz) BenchMalloc(sz)
#define STBI_REALLOC(p, newsz) BenchRealloc(p, newsz)
#define STBI_FREE(p) BenchFree(p)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_HDR
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "hdr_codec.h"
#include "hdr_format.h"
#include "hdr_transfer.h"
#include "hostsim.h"
#include "rb_client.h"
#include "stb_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int width, height;
  std::vector<float> linear;  // RGB triples
  Bytes display8;             // the same picture as 8-bit display samples (RGB)
};

Picture makePicture(int width, int height) {
  Picture p{width, height, std::vector<float>(size_t(width) * height * 3), Bytes(size_t(width) * height * 3)};
  std::mt19937 rng(42);
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      int len = 1 + int(rng() % 64);
      bool noise = rng() % 2;
      uint8_t base[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      for (int i = 0; i < len && x < width; ++i, ++x) {
        for (int c = 0; c < 3; ++c) {
          uint8_t v = noise ? uint8_t(rng()) : base[c];
          size_t at = (size_t(y) * width + x) * 3 + c;
          p.display8[at] = v;
          p.linear[at] = hdr::LinearFrom8(v);
        }
      }
    }
  }
  return p;
}

const Picture& rlePicture() {
  static Picture p = makePicture(4096, 2048);
  return p;
}
const Picture& flatPicture() {
  static Picture p = makePicture(32768, 256);
  return p;
}

std::string header(int width, int height) {
  return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
}

// The 4096 x 2048 picture as an RGBE file, run-length or flat.
const std::string& fileBytes(bool rle) {
  static std::string files[2];
  std::string& f = files[rle];
  if (!f.empty()) return f;
  const Picture& p = rlePicture();
  f = header(p.width, p.height);
  kit::Sink sink(1 << 20);
  hdr::Writer s = hdr::WriterOver(&sink);
  hdr::ErrorSlot err{};
  for (int y = 0; y < p.height; ++y) {
    const float* row = p.linear.data() + size_t(y) * p.width * 3;
    if (rle) {
      hdr::WriteScanline(&s, row, p.width, &err);
    } else {
      hdr::WriteFlat(&s, row, p.width, &err);
    }
  }
  f.append(reinterpret_cast<const char*>(sink.Data()), sink.Size());
  hdr::WriterRelease(&s);
  return f;
}

// One host with bitmapcore and hdrcodec for the whole run.
struct HostState {
  hostsim::Host host;
  hostsim::Obj importer, exporter;
  HostState() {
    host.setMemoryBlockLimit(0);
    host.load("bitmapcore");
    host.load("hdrcodec");
    importer = host.newObject("RawHDRImporter");
    exporter = host.newObject("RawHDRExporter");
  }
};
HostState& hostState() {
  static HostState* s = new HostState();  // kept to the end of the process
  return *s;
}

void setPixels(benchmark::State& state, const Picture& p) {
  state.SetItemsProcessed(int64_t(state.iterations()) * p.width * p.height);
}

// ---- decoding -----------------------------------------------------------------------

void BM_StbLoadf(benchmark::State& state) {
  const std::string& f = fileBytes(state.range(0));
  const Picture& p = rlePicture();
  gResultBytes = size_t(p.width) * p.height * 3 * sizeof(float);
  const int64_t fresh = state.range(1);
  if (fresh == 0) gArena.assign(gResultBytes, 1);
  gResult = fresh == 0 ? ResultMemory::kArena : fresh == 1 ? ResultMemory::kHost : ResultMemory::kHeap;
  for (auto _ : state) {
    int x, y, n;
    float* px = stbi_loadf_from_memory(reinterpret_cast<const stbi_uc*>(f.data()), int(f.size()), &x, &y, &n, 3);
    benchmark::DoNotOptimize(px);
    benchmark::ClobberMemory();
    stbi_image_free(px);
  }
  gResult = ResultMemory::kHeap;
  setPixels(state, p);
}

void BM_OpenFromString(benchmark::State& state) {
  HostState& h = hostState();
  hostsim::Str data = h.host.string(fileBytes(state.range(0)), kREALTextEncodingRaw);
  RBInteger format = state.range(1);
  hdr::DisplayTable8();
  hdr::DisplayTable16();
  hdr::DisplayTableFloat();
  for (auto _ : state) {
    hostsim::Obj bm = h.host.call<hostsim::Obj>(
        h.importer.get(), "OpenFromString(data as String, format as RawHDRImporter.ImportFormat) as RawBitmap", data,
        format);
    if (!bm) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bm.get());
  }
  setPixels(state, rlePicture());
}

// New memory for one decode, as BM_StbLoadf gets it: from the host's
// allocator (fresh:1) or the C heap (fresh:2).
struct FreshBlock {
  FreshBlock(int64_t fresh, size_t bytes)
      : host(fresh == 1),
        size(bytes),
        p(static_cast<uint8_t*>(host ? hostsim::allocateHostMemory(bytes) : malloc(bytes))) {}
  ~FreshBlock() {
    if (host) {
      hostsim::freeHostMemory(p, size);
    } else {
      free(p);
    }
  }
  FreshBlock(const FreshBlock&) = delete;
  FreshBlock& operator=(const FreshBlock&) = delete;
  bool host;
  size_t size;
  uint8_t* p;
};

// The format layer and the row kernel alone, into memory reused (fresh:0)
// or new each call (fresh:1, fresh:2), as DecodeImage runs them.
void BM_DecodeKernels(benchmark::State& state) {
  const std::string& f = fileBytes(state.range(0));
  RBInteger format = state.range(1);
  const int64_t fresh = state.range(2);
  const Picture& p = rlePicture();
  const size_t pb = format == hdr::kImportRGB ? 3 : format == hdr::kImportRRGGBB ? 6 : 12;
  const size_t bytes = size_t(p.width) * p.height * pb;
  const bool stream = hdr::StreamImport(bytes);
  Bytes reused(fresh ? 0 : bytes), planes(4 * size_t(p.width));
  uint8_t warm[12];
  hdr::ImportRow(format, planes.data(), true, 1, warm, 0);   // tables made before timing
  for (auto _ : state) {
    std::unique_ptr<FreshBlock> made(fresh ? new FreshBlock(fresh, bytes) : nullptr);
    uint8_t* out = fresh ? made->p : reused.data();
    kit::Source s(f.data(), f.size());
    int32_t w, h;
    hdr::HeaderInfo info;
    hdr::ErrorSlot err{};
    hdr::ReadHeader(&s, &w, &h, &info, &err);
    for (int32_t y = 0; y < h; ++y) {
      bool planar;
      const uint8_t* rgbe;
      hdr::ReadScanlineRgbeInPlace(&s, planes.data(), w, &rgbe, &planar, &err);
      hdr::ImportRow(format, rgbe, planar, size_t(w), out + size_t(y) * w * pb, ptrdiff_t(pb), stream);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  setPixels(state, p);
}

// ---- encoding -----------------------------------------------------------------------

void appendTo(void* context, void* data, int size) {
  auto* out = static_cast<StbBytes*>(context);
  const uint8_t* b = static_cast<const uint8_t*>(data);
  out->insert(out->end(), b, b + size);
}

const Picture& encodePicture(int64_t rle) { return rle ? rlePicture() : flatPicture(); }

// Into a buffer it keeps (fresh:0) or a new one each call (fresh:1), from
// the kit's blocks as our sinks are.
void BM_StbWriteHdr(benchmark::State& state) {
  const Picture& p = encodePicture(state.range(0));
  const bool fresh = state.range(1) != 0;
  StbBytes kept;
  kept.reserve(size_t(p.width) * p.height * 4 + 4096);
  for (auto _ : state) {
    StbBytes made;
    if (fresh) made.reserve(size_t(p.width) * p.height * 4 + 4096);
    StbBytes& out = fresh ? made : kept;
    out.clear();
    stbi_write_hdr_to_func(appendTo, &out, p.width, p.height, 3, p.linear.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setPixels(state, p);
}

void BM_SaveToString(benchmark::State& state) {
  HostState& h = hostState();
  const Picture& p = encodePicture(state.range(0));
  RBInteger format = state.range(1);
  hostsim::Obj bm = h.host.construct(
      "RawBitmap",
      "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
      "RawBitmapFormat)",
      nullptr, RBInteger(p.width), RBInteger(p.height), RBInteger(0), format);
  auto* rec = static_cast<RawBitmapRecord*>(h.host.classData(bm.get(), "RawBitmap"));
  if (!rec || !rec->isValid) {
    state.SkipWithError("no bitmap");
    return;
  }
  for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
    uint8_t* px = rec->pixels + i * size_t(rec->pixelBytes);
    if (format == kRBFormat_RGBf) {
      float v[3] = {p.display8[3 * i] / 255.0f, p.display8[3 * i + 1] / 255.0f, p.display8[3 * i + 2] / 255.0f};
      memcpy(px, v, 12);
    } else {
      memcpy(px, &p.display8[3 * i], 3);
    }
  }
  hdr::LinearTable8();
  hdr::LinearPairTable8();
  for (auto _ : state) {
    hostsim::Str s = h.host.call<hostsim::Str>(h.exporter.get(), "SaveToString(image as RawBitmap) as String", bm);
    if (s.isNil()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(s.get());
  }
  setPixels(state, p);
}

// The export kernel and the scanline writer alone, as the exporter runs
// them (planes for run-length scanlines, flat pixels straight into the
// sink's room otherwise), into a sink reused (fresh:0) or new each call
// (fresh:1). RGB bitmaps, or RGBf ones holding the same display samples.
void BM_EncodeKernels(benchmark::State& state) {
  const Picture& p = encodePicture(state.range(0));
  const bool fresh = state.range(1) != 0;
  const bool floats = state.range(2) == kRBFormat_RGBf;
  RawBitmapRecord rec{};
  rec.width = p.width;
  rec.height = p.height;
  rec.pixelBytes = floats ? 12 : 3;
  rec.rowBytes = rec.pixelBytes * p.width;
  rec.componentOffsets[1] = floats ? 4 : 1;
  rec.componentOffsets[2] = floats ? 8 : 2;
  std::vector<float> samples(floats ? p.display8.size() : 0);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = p.display8[i] / 255.0f;
  const uint8_t* pixels = floats ? reinterpret_cast<const uint8_t*>(samples.data()) : p.display8.data();
  const hdr::EncodePath path = floats ? hdr::kEncodeFloat : hdr::kEncodeRgb8;
  const bool flat = !hdr::RleWidth(p.width);
  Bytes planes(4 * size_t(p.width));
  kit::Sink sink(size_t(p.width) * p.height * 4 + 4096);
  hdr::LinearTable8();
  hdr::LinearPairTable8();
  hdr::LinearTopTable();
  for (auto _ : state) {
    std::unique_ptr<kit::Sink> made(fresh ? new kit::Sink(size_t(p.width) * p.height * 4 + 4096) : nullptr);
    kit::Sink& target = fresh ? *made : sink;
    target.Clear();
    hdr::Writer s = hdr::WriterOver(&target);
    hdr::ErrorSlot err{};
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* row = pixels + size_t(y) * rec.rowBytes;
      if (flat) {
        if (uint8_t* room = hdr::ScanlineFlatRoom(&s, p.width)) {
          hdr::ExportRowFlat(&rec, path, row, size_t(p.width), room);
          hdr::CommitScanlineFlat(&s, p.width);
        } else {
          hdr::ExportRowFlat(&rec, path, row, size_t(p.width), planes.data());
          hdr::WriteScanlineFlat(&s, planes.data(), p.width, &err);
        }
      } else {
        hdr::ExportRow(&rec, path, row, size_t(p.width), planes.data());
        hdr::WriteScanlineRgbe(&s, planes.data(), p.width, &err);
      }
    }
    hdr::WriterRelease(&s);
    benchmark::DoNotOptimize(target.Data());
    benchmark::ClobberMemory();
  }
  setPixels(state, p);
}

// Arguments: run-length (1) or flat (0), then the import format / bitmap
// format; fresh: 0 memory reused, 1 new from the host's allocator, 2 new
// from the C heap.
BENCHMARK(BM_StbLoadf)->ArgNames({"rle", "fresh"})->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFromString)
    ->ArgNames({"rle", "format"})
    ->ArgsProduct({{0, 1}, {hdr::kImportRGB, hdr::kImportRRGGBB, hdr::kImportRGBf}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeKernels)
    ->ArgNames({"rle", "format", "fresh"})
    ->ArgsProduct({{0, 1}, {hdr::kImportRGB, hdr::kImportRGBf}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbWriteHdr)->ArgNames({"rle", "fresh"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveToString)
    ->ArgNames({"rle", "format"})
    ->ArgsProduct({{0, 1}, {kRBFormat_RGB, kRBFormat_RGBf}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeKernels)
    ->ArgNames({"rle", "fresh", "format"})
    ->ArgsProduct({{0, 1}, {0, 1}, {kRBFormat_RGB, kRBFormat_RGBf}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
