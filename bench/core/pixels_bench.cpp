// FillRect over a 4096 x 4096 bitmap for each handler family, and the row
// blits of each family onto 8-bit RGB and RGBA rows, each beside memset or
// memcpy of the same number of bytes (the floor). Fills that keep bytes
// (padding, an alpha) must read every line they write; ReadWrite, a plain
// loop rewriting the same bytes in place, is their floor. FillRectRows
// leaves out the first and last column, so each row is a run of its own,
// beside memset of the same rows. Bytes per second are reported so the
// ratios can be read off directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host_memory.h"
#include "rawbitmap_internal.h"
#include "test_bitmap.h"

namespace {

constexpr RBInteger kSize = 4096;

// The pixels live in memory as the host hands it out for MemoryBlocks
// (huge pages where it uses them), for ours and the peer alike.
struct HostBytes {
  size_t total = 0;
  void operator()(uint8_t* p) const noexcept { hostsim::freeHostMemory(p, total); }
};

struct Bitmap {
  RawBitmapRecord rec{};
  std::unique_ptr<uint8_t[], HostBytes> bytes;
  size_t total = 0;
  Bitmap(RBInteger format, RBInteger w, RBInteger h) {
    DescribeFormat(rec, format, w, h);
    total = static_cast<size_t>(rec.rowBytes * h);
    bytes = std::unique_ptr<uint8_t[], HostBytes>(static_cast<uint8_t*>(hostsim::allocateHostMemory(total)),
                                                  HostBytes{total});
    if (!bytes) throw std::bad_alloc();
    // Varied contents so blends take both the skip and the blend branch.
    for (size_t i = 0; i < total; ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    if (rec.isFloat) {
      for (size_t i = 0; i + 4 <= total; i += 4) {
        float v = static_cast<float>(bytes[i]) / 200.0f;
        std::memcpy(&bytes[i], &v, 4);
      }
    }
    rec.pixels = bytes.get();
  }
};

// The whole bitmap (one run where rows have no padding), or (inset) all but
// the first and last column: rows filled one at a time.
void FillRectWith(benchmark::State& state, RBInteger format, bool inset) {
  Bitmap bm(format, kSize, kSize);
  const RBInteger edge = inset ? 1 : 0;
  const RBRect r{edge, 0, kSize - 1 - edge, kSize - 1};
  RBColor c = 0x20406080u;
  for (auto _ : state) {
    bm.rec.formatHandler->fillRect(&bm.rec, &r, c);
    benchmark::DoNotOptimize(bm.bytes.get());
    benchmark::ClobberMemory();
    c ^= 0x01010101u;
  }
  const int64_t bytes = inset ? (kSize - 2) * bm.rec.pixelBytes * kSize : static_cast<int64_t>(bm.total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void FillRect(benchmark::State& state, RBInteger format) { FillRectWith(state, format, false); }
void FillRectRows(benchmark::State& state, RBInteger format) { FillRectWith(state, format, true); }

void MemsetRows(benchmark::State& state, RBInteger format) {
  Bitmap bm(format, kSize, kSize);
  const size_t bytes = static_cast<size_t>((kSize - 2) * bm.rec.pixelBytes);
  int v = 0x5A;
  for (auto _ : state) {
    for (RBInteger y = 0; y < kSize; ++y) std::memset(bm.bytes.get() + y * bm.rec.rowBytes + bm.rec.pixelBytes, v, bytes);
    benchmark::DoNotOptimize(bm.bytes.get());
    benchmark::ClobberMemory();
    v ^= 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes) * kSize);
}

// Allocates the same format as the FillRect run of that name, so both cover the same number of
// bytes.
void Memset(benchmark::State& state, RBInteger format) {
  Bitmap bm(format, kSize, kSize);
  int v = 0x5A;
  for (auto _ : state) {
    std::memset(bm.bytes.get(), v, bm.total);
    benchmark::DoNotOptimize(bm.bytes.get());
    benchmark::ClobberMemory();
    v ^= 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bm.total));
}

// Every 8-byte word of the bitmap read and written back changed, as the
// compiler makes of a plain loop.
void ReadWrite(benchmark::State& state, RBInteger format) {
  Bitmap bm(format, kSize, kSize);
  uint64_t x = 0x5A5A5A5A5A5A5A5Aull;
  for (auto _ : state) {
    uint8_t* p = bm.bytes.get();
    for (size_t i = 0; i + 8 <= bm.total; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      w ^= x;
      std::memcpy(p + i, &w, 8);
    }
    benchmark::DoNotOptimize(bm.bytes.get());
    benchmark::ClobberMemory();
    x ^= 0x0101010101010101ull;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bm.total));
}

// Destination rows of an 8-bit RGB (3 bytes) or RGBA (4 bytes) bitmap.
void Blit(benchmark::State& state, RBInteger format, bool alpha) {
  // The destination is not refilled between passes, so each pass after the first draws onto the
  // result of the one before.
  Bitmap src(format, kSize, kSize);
  Bitmap dst(alpha ? kFormat_RGBA : kFormat_RGB, kSize, kSize);
  const RBBlitRowFn fn = alpha ? src.rec.blitRowToRGBA : src.rec.blitRowToRGB;
  for (auto _ : state) {
    // Rows are found through each record's own rowBytes, because source and destination strides
    // differ for most formats.
    for (RBInteger y = 0; y < kSize; ++y)
      fn(&dst.rec, dst.rec.pixels + y * dst.rec.rowBytes, &src.rec, src.rec.pixels + y * src.rec.rowBytes,
         static_cast<int32_t>(kSize));
    benchmark::DoNotOptimize(dst.bytes.get());
    benchmark::ClobberMemory();
  }
  // Counts destination bytes only, which matches the Memcpy run for the same target whatever the
  // source depth.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dst.total));
}

void Memcpy(benchmark::State& state, bool alpha) {
  Bitmap src(alpha ? kFormat_RGBA : kFormat_RGB, kSize, kSize);
  Bitmap dst(alpha ? kFormat_RGBA : kFormat_RGB, kSize, kSize);
  for (auto _ : state) {
    std::memcpy(dst.bytes.get(), src.bytes.get(), dst.total);
    benchmark::DoNotOptimize(dst.bytes.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dst.total));
}

struct Family {
  const char* name;
  RBInteger format;
};
// The name becomes part of the benchmark name, as in Blit/gray8/ontoRGB, so it should stay unique.
const Family kFamilies[] = {
    {"gray8", kFormat_g},          {"grayAlpha8", kFormat_gA},       {"rgb8", kFormat_RGB},
    {"rgb8_padded", kFormat_RGBX}, {"rgba8", kFormat_RGBA},          {"cmyk8", kFormat_CMYK},
    {"cmyka8", kFormat_CMYKA},     {"cmyk16", kFormat_CCMMYYKK},     {"cmyka16", kFormat_CCMMYYKKAA},
    {"rgb16", kFormat_RRGGBB},     {"rgba16", kFormat_RRGGBBAA},     {"gray16", kFormat_gg},
    {"grayAlpha16", kFormat_ggAA}, {"rgbFloat", kFormat_RGBf},
};

const bool kRegistered = [] {
  for (const Family& f : kFamilies) {
    benchmark::RegisterBenchmark((std::string("FillRect/") + f.name).c_str(), FillRect, f.format)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Memset/") + f.name).c_str(), Memset, f.format)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ReadWrite/") + f.name).c_str(), ReadWrite, f.format)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("FillRectRows/") + f.name).c_str(), FillRectRows, f.format)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("MemsetRows/") + f.name).c_str(), MemsetRows, f.format)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Memcpy/ontoRGB", Memcpy, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Memcpy/ontoRGBA", Memcpy, true)->Unit(benchmark::kMillisecond);
  for (const Family& f : kFamilies) {
    if (!RBFindFormat(f.format)->blitRowToRGB) continue;
    benchmark::RegisterBenchmark((std::string("Blit/") + f.name + "/ontoRGB").c_str(), Blit, f.format, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Blit/") + f.name + "/ontoRGBA").c_str(), Blit, f.format, true)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
