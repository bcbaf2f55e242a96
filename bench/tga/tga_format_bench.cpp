// TGA coding speed on 4096 x 4096 images, 24 and 32 bits, plain and
// run-length, from and to memory and files, beside stb_image /
// stb_image_write on the same bytes and memcpy of the pixel bytes as the
// floor.
//
// Fresh memory costs page faults on first touch (here about as much as a
// memcpy of the same bytes), and every decoder pays them for a new image.
// So decoding is measured twice: into memory already touched ("fresh:0";
// stb_image gets a pre-touched arena for its result) and into new memory
// each time ("fresh:1", as a host allocates a new bitmap). Encoders are
// measured the same two ways: into a buffer they keep and into a new one,
// our memory sink's and stb_image_write's both made of the codec kit's
// blocks (stb_bytes.h) with the same room reserved.
//
// The image: rows of segments 1..64 pixels long, each either one flat colour
// or noise, so run-length data holds both runs and literals (about what
// screenshots and rendered art give).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "stb_arena.h"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "bench_scratch.h"
#include "tga_format.h"

namespace {

// Times TGA encoding and decoding against stb on shared test data. Pixels makes the raw image,
// File encodes it once with our encoder, and TempFile writes that encoding to disk; all three
// cache their result, so their cost falls before the timed loops. Our decoder asks Target for its
// destination, while stb gets its memory through the hooks of stb_arena.h. Our encoder writes
// through a kit::Sink callback, stb through StbAppend or its own file writer. SetBytes reports raw
// pixel bytes throughout, so the rates can be compared with the memcpy floor.
constexpr uint32_t kSize = 4096;
using Bytes = std::vector<uint8_t>;

// RGB(A) pixels, rows top first.
const Bytes& Pixels(unsigned bpp) {
  // Indexed directly by bytes per pixel; the benchmarks use slots 3 and 4. The reference returned
  // stays valid because the cache is static.
  static Bytes cache[5];
  Bytes& px = cache[bpp];
  if (!px.empty()) return px;
  px.resize(size_t(kSize) * kSize * bpp);
  // The fixed seed gives the same image in each run. The number of draws does not depend on bpp,
  // so the 24-bit and 32-bit images have the same segments.
  std::mt19937 rng(1234);
  uint8_t* p = px.data();
  for (uint32_t y = 0; y < kSize; ++y) {
    uint32_t x = 0;
    while (x < kSize) {
      // A segment ends at the row's edge at the latest: at x = 4090 a drawn length of 31 is cut to
      // 6.
      uint32_t len = std::min<uint32_t>(1 + rng() % 64, kSize - x);
      bool flat = rng() % 2;
      uint32_t c = rng();
      for (uint32_t i = 0; i < len; ++i, ++x, p += bpp) {
        // A flat segment repeats c, noise draws anew for each pixel. With bpp 3 just the first
        // three bytes of v in memory are copied.
        uint32_t v = flat ? c : rng();
        memcpy(p, &v, bpp);
      }
    }
  }
  return px;
}

tga::PixelLayout RgbLayout(uint8_t* pixels, unsigned bpp) {
  tga::PixelLayout l;
  l.pixels = pixels;
  l.pixelBytes = bpp;
  // Rows are tightly packed and kSize pixels wide, so this layout fits no other image width. For 3
  // bytes per pixel, a row is 12288 bytes.
  l.rowBytes = ptrdiff_t(kSize) * bpp;
  l.redOffset = 0;
  l.greenOffset = 1;
  l.blueOffset = 2;
  l.alphaOffset = bpp == 4 ? 3 : 255;
  l.alpha = bpp == 4;
  return l;
}

bool AppendSink(void* ctx, const uint8_t* data, size_t n) noexcept {
  auto* out = static_cast<Bytes*>(ctx);
  out->insert(out->end(), data, data + n);
  return true;
}

// The encoded file (our encoder; stb_image reads the same bytes).
const Bytes& File(unsigned bpp, bool rle) {
  static Bytes cache[5][2];
  Bytes& f = cache[bpp][rle];
  if (!f.empty()) return f;
  // A copy, because RgbLayout takes a non-const pointer and the cached pixels are const. The
  // encoding benchmarks copy for the same reason.
  Bytes px = Pixels(bpp);
  kit::Sink sink(AppendSink, &f);
  tga::Encode(RgbLayout(px.data(), bpp), kSize, kSize, rle, sink, {});
  return f;
}

// The same image stored bottom row first (the header's default origin), so
// the decoder writes rows at descending addresses: the rows encoded last
// first, the top-down bit then cleared.
const Bytes& BottomUpFile(unsigned bpp, bool rle) {
  static Bytes cache[5][2];
  Bytes& f = cache[bpp][rle];
  if (!f.empty()) return f;
  const Bytes& px = Pixels(bpp);
  const size_t row = size_t(kSize) * bpp;
  Bytes flipped(px.size());
  for (uint32_t y = 0; y < kSize; ++y) memcpy(&flipped[(kSize - 1 - y) * row], &px[y * row], row);
  kit::Sink sink(AppendSink, &f);
  tga::Encode(RgbLayout(flipped.data(), bpp), kSize, kSize, rle, sink, {});
  f[17] &= uint8_t(~tga::kDescriptorTopDown);
  return f;
}

std::string TempPath(unsigned bpp, bool rle) {
  return BenchScratchFile("bench_" + std::to_string(bpp * 8) + (rle ? "_rle" : "_plain") + ".tga");
}

const std::string& TempFile(unsigned bpp, bool rle) {
  // The file is written on the first call for a combination; later calls just return its path.
  static std::string cache[5][2];
  std::string& path = cache[bpp][rle];
  if (!path.empty()) return path;
  path = TempPath(bpp, rle);
  const Bytes& f = File(bpp, rle);
  FILE* out = fopen(path.c_str(), "wb");
  fwrite(f.data(), 1, f.size(), out);
  fclose(out);
  return path;
}

// Decoder target: a preallocated buffer (fresh = false) or a new one each
// call, as stb_image allocates its result.
struct Target {
  Bytes* reuse = nullptr;
  uint8_t* fresh = nullptr;
  static int Create(void* ctx, uint32_t w, uint32_t h, bool alpha, tga::PixelLayout* out) noexcept {
    auto* t = static_cast<Target*>(ctx);
    unsigned bpp = alpha ? 4 : 3;
    uint8_t* p;
    if (t->reuse) {
      p = t->reuse->data();
    } else {
      p = t->fresh = static_cast<uint8_t*>(FreshMalloc(size_t(w) * h * bpp));
      if (!p) return tga::kOutOfMemory;
    }
    *out = RgbLayout(p, bpp);
    return tga::kOk;
  }
};

size_t FileRead(void* ctx, uint8_t* dst, size_t n) noexcept {
  // A null destination asks to skip n bytes, done by seeking. It answers like a read: n on
  // success, 0 on failure.
  if (!dst) return fseek(static_cast<FILE*>(ctx), long(n), SEEK_CUR) == 0 ? n : 0;
  return fread(dst, 1, n, static_cast<FILE*>(ctx));
}

void SetBytes(benchmark::State& state, unsigned bpp) {
  // Counts pixels, not file bytes, so run-length and plain data give comparable rates: 50331648
  // bytes per iteration at 3 bytes per pixel, 67108864 at 4.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * bpp);
}

// ---- floor ------------------------------------------------------------------
void BM_Memcpy(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  const Bytes& src = Pixels(bpp);
  Bytes dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bpp);
}
BENCHMARK(BM_Memcpy)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_MemcpyFresh(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  const Bytes& src = Pixels(bpp);
  for (auto _ : state) {
    auto* dst = static_cast<uint8_t*>(FreshMalloc(src.size()));
    memcpy(dst, src.data(), src.size());
    benchmark::DoNotOptimize(dst);
    FreshFree(dst);
  }
  SetBytes(state, bpp);
}
BENCHMARK(BM_MemcpyFresh)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// ---- decoding ---------------------------------------------------------------
// Args: bytes per pixel, run-length, fresh target per call.
void BM_DecodeMemory(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  bool rle = state.range(1) != 0;
  bool fresh = state.range(2) != 0;
  const Bytes& f = File(bpp, rle);
  Bytes dst(size_t(kSize) * kSize * bpp);
  for (auto _ : state) {
    Target t;
    if (!fresh) t.reuse = &dst;
    kit::Source src(f.data(), f.size());
    tga::DecodeHooks hooks;
    hooks.ctx = &t;
    hooks.create = Target::Create;
    if (tga::Decode(src, hooks).status != tga::kOk) state.SkipWithError("decode failed");
    FreshFree(t.fresh);
    benchmark::ClobberMemory();
  }
  SetBytes(state, bpp);
}
BENCHMARK(BM_DecodeMemory)
    ->ArgsProduct({{3, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"bpp", "rle", "fresh"})
    ->Unit(benchmark::kMillisecond);

// Bottom-up files into a reused target. Args: bytes per pixel, run-length.
void BM_DecodeMemoryBottomUp(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  const Bytes& f = BottomUpFile(bpp, state.range(1) != 0);
  Bytes dst(size_t(kSize) * kSize * bpp);
  for (auto _ : state) {
    Target t;
    t.reuse = &dst;
    kit::Source src(f.data(), f.size());
    tga::DecodeHooks hooks;
    hooks.ctx = &t;
    hooks.create = Target::Create;
    if (tga::Decode(src, hooks).status != tga::kOk) state.SkipWithError("decode failed");
    benchmark::ClobberMemory();
  }
  SetBytes(state, bpp);
}
BENCHMARK(BM_DecodeMemoryBottomUp)
    ->ArgsProduct({{3, 4}, {0, 1}})
    ->ArgNames({"bpp", "rle"})
    ->Unit(benchmark::kMillisecond);

void BM_StbDecodeMemory(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  bool rle = state.range(1) != 0;
  bool fresh = state.range(2) != 0;
  const Bytes& f = File(bpp, rle);
  // Writing 1 to each byte touches the pages up front. The size for 4 bytes per pixel also covers
  // the 24-bit image.
  if (gArena.empty()) gArena.assign(size_t(kSize) * kSize * 4, 1);
  // While this is set, each request that fits gets the same address, so stb may hold just one such
  // block at a time.
  gArenaOn = !fresh;
  for (auto _ : state) {
    int w, h, comp;
    // The final 0 keeps the channel count of the file. Asking for another would make stb convert
    // into a second block, which the arena cannot provide separately.
    stbi_uc* p = stbi_load_from_memory(f.data(), int(f.size()), &w, &h, &comp, 0);
    if (!p) state.SkipWithError("stb failed");
    benchmark::DoNotOptimize(p);
    stbi_image_free(p);
  }
  // Switched off again so that stb calls in later benchmarks go back to malloc.
  gArenaOn = false;
  SetBytes(state, bpp);
}
BENCHMARK(BM_StbDecodeMemory)
    ->ArgsProduct({{3, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"bpp", "rle", "fresh"})
    ->Unit(benchmark::kMillisecond);

void BM_DecodeFile(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  bool rle = state.range(1) != 0;
  const std::string& path = TempFile(bpp, rle);
  for (auto _ : state) {
    FILE* in = fopen(path.c_str(), "rb");
    Target t;
    kit::Source src(kit::SourceKind::kBuffered, FileRead, nullptr, in, -1);
    tga::DecodeHooks hooks;
    hooks.ctx = &t;
    hooks.create = Target::Create;
    if (tga::Decode(src, hooks).status != tga::kOk) state.SkipWithError("decode failed");
    fclose(in);
    FreshFree(t.fresh);
  }
  SetBytes(state, bpp);
}
BENCHMARK(BM_DecodeFile)->ArgsProduct({{3, 4}, {0, 1}})->ArgNames({"bpp", "rle"})->Unit(benchmark::kMillisecond);

void BM_StbDecodeFile(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  bool rle = state.range(1) != 0;
  const std::string& path = TempFile(bpp, rle);
  for (auto _ : state) {
    int w, h, comp;
    stbi_uc* p = stbi_load(path.c_str(), &w, &h, &comp, 0);
    if (!p) state.SkipWithError("stb failed");
    stbi_image_free(p);
  }
  SetBytes(state, bpp);
}
BENCHMARK(BM_StbDecodeFile)->ArgsProduct({{3, 4}, {0, 1}})->ArgNames({"bpp", "rle"})->Unit(benchmark::kMillisecond);

// ---- encoding ---------------------------------------------------------------
// Into a memory sink reused (fresh:0) or new each call (fresh:1), as
// SaveToString writes.
void BM_EncodeMemory(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  bool rle = state.range(1) != 0;
  bool fresh = state.range(2) != 0;
  Bytes px = Pixels(bpp);
  kit::Sink kept(px.size() * 2);
  for (auto _ : state) {
    std::unique_ptr<kit::Sink> made(fresh ? new kit::Sink(px.size() * 2) : nullptr);
    kit::Sink& sink = fresh ? *made : kept;
    sink.Clear();
    tga::Encode(RgbLayout(px.data(), bpp), kSize, kSize, rle, sink, {});
    if (sink.Failed()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(sink.Data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bpp);
}
BENCHMARK(BM_EncodeMemory)
    ->ArgsProduct({{3, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"bpp", "rle", "fresh"})
    ->Unit(benchmark::kMillisecond);

void StbAppend(void* ctx, void* data, int size) {
  auto* out = static_cast<StbBytes*>(ctx);
  auto* p = static_cast<uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

void BM_StbEncodeMemory(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  bool rle = state.range(1) != 0;
  const Bytes& px = Pixels(bpp);
  bool fresh = state.range(2) != 0;
  stbi_write_tga_with_rle = rle ? 1 : 0;
  StbBytes kept;
  kept.reserve(px.size() * 2);
  for (auto _ : state) {
    StbBytes made;
    if (fresh) made.reserve(px.size() * 2);
    StbBytes& out = fresh ? made : kept;
    out.clear();
    stbi_write_tga_to_func(StbAppend, &out, int(kSize), int(kSize), int(bpp), px.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, bpp);
}
BENCHMARK(BM_StbEncodeMemory)
    ->ArgsProduct({{3, 4}, {0, 1}, {0, 1}})
    ->ArgNames({"bpp", "rle", "fresh"})
    ->Unit(benchmark::kMillisecond);

struct FileOut {
  FILE* f;
  static bool Write(void* ctx, const uint8_t* data, size_t n) noexcept {
    // A short write returns false, which tells the encoder that the sink failed.
    return fwrite(data, 1, n, static_cast<FileOut*>(ctx)->f) == n;
  }
};

void BM_EncodeFile(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  bool rle = state.range(1) != 0;
  Bytes px = Pixels(bpp);
  std::string path = BenchScratchFile("bench_out.tga");
  for (auto _ : state) {
    // "wb" truncates, so each pass writes the file from empty. Opening and closing are timed, as
    // they are inside stbi_write_tga.
    FileOut fo{fopen(path.c_str(), "wb")};
    kit::Sink sink(FileOut::Write, &fo);
    tga::Encode(RgbLayout(px.data(), bpp), kSize, kSize, rle, sink, {});
    fclose(fo.f);
  }
  remove(path.c_str());
  SetBytes(state, bpp);
}
BENCHMARK(BM_EncodeFile)->ArgsProduct({{3, 4}, {0, 1}})->ArgNames({"bpp", "rle"})->Unit(benchmark::kMillisecond);

void BM_StbEncodeFile(benchmark::State& state) {
  unsigned bpp = unsigned(state.range(0));
  bool rle = state.range(1) != 0;
  const Bytes& px = Pixels(bpp);
  stbi_write_tga_with_rle = rle ? 1 : 0;
  std::string path = BenchScratchFile("bench_stb_out.tga");
  for (auto _ : state) stbi_write_tga(path.c_str(), int(kSize), int(kSize), int(bpp), px.data());
  remove(path.c_str());
  SetBytes(state, bpp);
}
BENCHMARK(BM_StbEncodeFile)->ArgsProduct({{3, 4}, {0, 1}})->ArgNames({"bpp", "rle"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
