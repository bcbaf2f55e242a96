// Conversion and compositing on 4096 x 4096 bitmaps, with libyuv and pixman
// doing the nearest work they offer as a speed reference.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "composite_kernels.h"
#include "convert_kernels.h"
#include "rawbitmap_internal.h"
#include "test_bitmap.h"

namespace {

// Benchmarks whole-image conversion and compositing, with libyuv and pixman running on images of
// the same size. Image supplies the pixels: a described record over a buffer of seeded random
// bytes, built before the timed loop so that allocation and filling are not measured. The loops
// then repeat one library call over the same buffers, and Pixels turns the iteration count into
// pixels per second. The registrations give each run its formats and place the peers next to the
// conversions they are compared with.
constexpr int kSide = 4096;

struct Image {
  RawBitmapRecord rec{};
  std::vector<uint8_t> bytes;
  // The same seed and format give the same bytes in each run. Destinations are filled too, which
  // touches their memory before timing, so the loops do not pay for first-touch page faults.
  explicit Image(RBInteger format, uint32_t seed = 1) {
    DescribeFormat(rec, format, kSide, kSide);
    bytes.resize(static_cast<size_t>(rec.rowBytes) * kSide);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      uint32_t v = rng();
      // The last copy is cut to what is left, so a size that is no multiple of 4 stays inside the
      // buffer: with 6 bytes, the step at 4 copies 2.
      std::memcpy(&bytes[i], &v, bytes.size() - i < 4 ? bytes.size() - i : 4);
    }
    rec.pixels = bytes.data();
  }
  uint8_t* data() { return bytes.data(); }
  int stride() const { return static_cast<int>(rec.rowBytes); }
};

// Call it after the loop, when the iteration count is final. One iteration counts as 4096 * 4096 =
// 16777216 items; multiplying from the left keeps the product in the wide type of iterations().
void Pixels(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kSide * kSide); }

// ---- conversions -------------------------------------------------------------

void Convert(benchmark::State& state, RBInteger from, RBInteger to) {
  Image src(from), dst(to);
  for (auto _ : state) {
    rbconv::ConvertPixels(src.rec, dst.rec);
    // Makes the compiler assume the pixels in memory are observed, so it cannot drop stores that
    // the program does not read again.
    benchmark::ClobberMemory();
  }
  Pixels(state);
}

// Same loop as Convert but through ConvertPixelsReference, so the gap between the two rows for one
// format pair shows what the path behind ConvertPixels gains.
void ConvertReference(benchmark::State& state, RBInteger from, RBInteger to) {
  Image src(from), dst(to);
  for (auto _ : state) {
    rbconv::ConvertPixelsReference(src.rec, dst.rec);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}

// libyuv "ARGB" is B, G, R, A in memory (our "BGRA"); "RGB24" is B, G, R (our "BGR").
void Yuv_ARGBToRGB24(benchmark::State& state) {
  Image src(kFormat_BGRA), dst(kFormat_BGR);
  for (auto _ : state) {
    libyuv::ARGBToRGB24(src.data(), src.stride(), dst.data(), dst.stride(), kSide, kSide);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}
void Yuv_RGB24ToARGB(benchmark::State& state) {
  Image src(kFormat_BGR), dst(kFormat_BGRA);
  for (auto _ : state) {
    libyuv::RGB24ToARGB(src.data(), src.stride(), dst.data(), dst.stride(), kSide, kSide);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}
void Yuv_ARGBToABGR(benchmark::State& state) {
  Image src(kFormat_BGRA), dst(kFormat_RGBA);
  for (auto _ : state) {
    libyuv::ARGBToABGR(src.data(), src.stride(), dst.data(), dst.stride(), kSide, kSide);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}
void Yuv_AR64ToARGB(benchmark::State& state) {
  Image src(kFormat_RRGGBBAA), dst(kFormat_BGRA);
  for (auto _ : state) {
    // libyuv counts the stride of 16-bit images in samples, not bytes, hence the division by 2.
    // AR64 is B, G, R, A in memory, so on these bytes libyuv narrows the samples without
    // exchanging red and blue.
    libyuv::AR64ToARGB(reinterpret_cast<const uint16_t*>(src.data()), src.stride() / 2, dst.data(), dst.stride(),
                       kSide, kSide);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}

// Benchmarks run in the order registered, so a libyuv row prints directly below the conversion it
// is the reference for. The conversions from RGB_to_BGR on have no such partner.
BENCHMARK_CAPTURE(Convert, BGRA_to_BGR, kFormat_BGRA, kFormat_BGR)->Unit(benchmark::kMillisecond);
BENCHMARK(Yuv_ARGBToRGB24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, BGR_to_BGRA, kFormat_BGR, kFormat_BGRA)->Unit(benchmark::kMillisecond);
BENCHMARK(Yuv_RGB24ToARGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, BGRA_to_RGBA, kFormat_BGRA, kFormat_RGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(Yuv_ARGBToABGR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, RRGGBBAA_to_BGRA, kFormat_RRGGBBAA, kFormat_BGRA)->Unit(benchmark::kMillisecond);
BENCHMARK(Yuv_AR64ToARGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, RGB_to_BGR, kFormat_RGB, kFormat_BGR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, RGBA_to_RGBX, kFormat_RGBA, kFormat_RGBX)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, RGB_to_RGBf, kFormat_RGB, kFormat_RGBf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, RRGGBB_to_RGB, kFormat_RRGGBB, kFormat_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, RGBA_to_gA, kFormat_RGBA, kFormat_gA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertReference, BGRA_to_BGR, kFormat_BGRA, kFormat_BGR)->Unit(benchmark::kMillisecond);

// ---- compositing -----------------------------------------------------------------

void Draw(benchmark::State& state, RBInteger from, RBInteger to) {
  // Different seeds keep source and destination from being equal. dst is not restored between
  // iterations, so each one composites onto the result of the one before.
  Image src(from, 1), dst(to, 2);
  for (auto _ : state) {
    rbcomp::Draw(dst.rec, src.rec, 0, 0);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}

void Yuv_ARGBBlend(benchmark::State& state) {
  // ARGBBlend writes to a third image, so unlike in Draw the destination pixels it reads stay the
  // same throughout.
  Image src(kFormat_BGRA, 1), dst(kFormat_BGRA, 2), out(kFormat_BGRA, 3);
  for (auto _ : state) {
    libyuv::ARGBBlend(src.data(), src.stride(), dst.data(), dst.stride(), out.data(), out.stride(), kSide, kSide);
    benchmark::ClobberMemory();
  }
  Pixels(state);
}

// dstFormat and dstLayout must describe the same memory. pixman names channels from the high end
// of a native word, so on a little-endian machine a8r8g8b8 is BGRA in memory and r8g8b8 is BGR.
void Pixman_Over(benchmark::State& state, pixman_format_code_t dstFormat, RBInteger dstLayout) {
  Image src(kFormat_BGRA, 1), dst(dstLayout, 2);
  // pixman wraps the buffer without copying it and needs a stride that is a multiple of 4 bytes;
  // 4096 pixels of 3 bytes make 12288, which fits.
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide,
                                               reinterpret_cast<uint32_t*>(src.data()), src.stride());
  pixman_image_t* d = pixman_image_create_bits(dstFormat, kSide, kSide, reinterpret_cast<uint32_t*>(dst.data()),
                                               dst.stride());
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
    benchmark::ClobberMemory();
  }
  // Frees pixman's own image objects. The pixels belong to the Image vectors, which must live
  // until here.
  pixman_image_unref(s);
  pixman_image_unref(d);
  Pixels(state);
}

BENCHMARK_CAPTURE(Draw, RGBA_over_RGB, kFormat_RGBA, kFormat_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, BGRA_over_BGRX, kFormat_BGRA, kFormat_BGRX)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, RGBA_over_RGBA, kFormat_RGBA, kFormat_RGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(Yuv_ARGBBlend)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pixman_Over, onto_r8g8b8, PIXMAN_r8g8b8, kFormat_BGR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pixman_Over, onto_a8r8g8b8, PIXMAN_a8r8g8b8, kFormat_BGRA)->Unit(benchmark::kMillisecond);
// The source has no alpha here, so this row shows drawing without blending.
BENCHMARK_CAPTURE(Draw, RGB_onto_RGB, kFormat_RGB, kFormat_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, gA_over_g, kFormat_gA, kFormat_g)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Draw, RRGGBBAA_over_RRGGBB, kFormat_RRGGBBAA, kFormat_RRGGBB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
