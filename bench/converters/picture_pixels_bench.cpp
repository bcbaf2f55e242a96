// Speed of the conversion tables over a 1920 x 1080 frame, row by row as
// the converters call them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "picture_pixels.h"

#if RB_HAVE_LIBYUV
#include <libyuv/planar_functions.h>
#endif

using namespace rbconv;

namespace {

// Rows are packed without padding, so each stride below is kW times the bytes per pixel. At 4
// bytes that is 7680 bytes a row and 8,294,400 a frame.
constexpr int kW = 1920, kH = 1080;

// Depth is in bits per channel, while r, g, b and a are byte offsets inside one pixel. They are
// narrowed to uint8_t, so each must fit in 0 to 255.
BitmapLayout Layout(int channels, int depth, int pixelBytes, int r, int g, int b, int a) {
  BitmapLayout l;
  l.channels = static_cast<uint8_t>(channels);
  l.depth = static_cast<uint8_t>(depth);
  l.pixelBytes = pixelBytes;
  l.red = static_cast<uint8_t>(r);
  l.green = static_cast<uint8_t>(g);
  l.blue = static_cast<uint8_t>(b);
  l.alpha = static_cast<uint8_t>(a);
  return l;
}

// Repeatable contents: two calls with the same size return the same bytes. The multiplier alone
// would repeat every 256 bytes, so i >> 9 shifts the pattern by one each 512 bytes. Byte 1 is 131,
// byte 2 is 262 cut to 6, and byte 512 is 1 where byte 0 was 0.
std::vector<uint8_t> Frame(size_t bytesPerPixel) {
  std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * bytesPerPixel);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return v;
}

// The source stride follows the layout, but picture and mask rows take 4 bytes a pixel in every
// mode. The mask buffer is passed even for modes other than WithMask.
void ToPictureWith(benchmark::State& state, const BitmapLayout& layout, PictureMode mode, bool reference) {
  const std::vector<uint8_t> src = Frame(static_cast<size_t>(layout.pixelBytes));
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4), mask(dst.size());
  // Chosen once before the timed loop, so the cost of choosing a row function does not count.
  const ToPictureRowFn fn = reference ? ChooseToPictureRowReference(layout, mode) : ChooseToPictureRow(layout, mode);
  const size_t srcRow = static_cast<size_t>(kW) * layout.pixelBytes, dstRow = static_cast<size_t>(kW) * 4;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) fn(layout, &src[y * srcRow], &dst[y * dstRow], &mask[y * dstRow], kW);
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts output bytes, not source bytes. Layouts of 2, 4 or 8 bytes a pixel therefore report
  // rates that compare pixel for pixel.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

void ToPicture(benchmark::State& state, const BitmapLayout& layout, PictureMode mode) {
  ToPictureWith(state, layout, mode, false);
}
void ToPictureReference(benchmark::State& state, const BitmapLayout& layout, PictureMode mode) {
  ToPictureWith(state, layout, mode, true);
}

// The layout is fixed at 4-byte RGBA, so one stride serves picture, mask and result. The mode goes
// into each row call here, so any work done there to tell modes apart is timed, unlike in
// ToPictureWith.
void FromPictureWith(benchmark::State& state, BitmapMode mode, bool reference) {
  const BitmapLayout layout = Layout(4, 8, 4, 0, 1, 2, 3);
  // The mask holds the same bytes as the picture, since Frame depends on the size alone.
  const std::vector<uint8_t> src = Frame(4), mask = Frame(4);
  std::vector<uint8_t> dst(src.size());
  const size_t row = static_cast<size_t>(kW) * 4;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      if (reference) {
        FromPictureRowReference(mode, layout, &src[y * row], &mask[y * row], &dst[y * row], kW);
      } else {
        FromPictureRow(mode, layout, &src[y * row], &mask[y * row], &dst[y * row], kW);
      }
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

void FromPicture(benchmark::State& state, BitmapMode mode) { FromPictureWith(state, mode, false); }
void FromPictureReference(benchmark::State& state, BitmapMode mode) { FromPictureWith(state, mode, true); }

// Copies the frame in one call, so it carries no cost per row.
void Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> src = Frame(4);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

#if RB_HAVE_LIBYUV
// Also takes the whole frame in one call. libyuv's ARGB lies in memory as B, G, R, A, which makes
// BGRA_premultiplied the conversion to compare it with.
void LibyuvAttenuate(benchmark::State& state) {
  const std::vector<uint8_t> src = Frame(4);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    libyuv::ARGBAttenuate(src.data(), kW * 4, dst.data(), kW * 4, kW, kH);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(LibyuvAttenuate);
#endif

}  // namespace

BENCHMARK(Memcpy);
BENCHMARK_CAPTURE(ToPicture, BGRA_premultiplied, Layout(4, 8, 4, 2, 1, 0, 3), PictureMode::Premultiplied);
BENCHMARK_CAPTURE(ToPicture, RGBA_straight, Layout(4, 8, 4, 0, 1, 2, 3), PictureMode::Straight);
BENCHMARK_CAPTURE(ToPicture, RGBA_mask, Layout(4, 8, 4, 0, 1, 2, 3), PictureMode::WithMask);
BENCHMARK_CAPTURE(ToPicture, RGBA_console, Layout(4, 8, 4, 0, 1, 2, 3), PictureMode::Transparency7);
// Two bytes a channel put the offsets at 0, 2, 4 and 6. A source row is 15360 bytes and becomes
// 7680.
BENCHMARK_CAPTURE(ToPicture, RRGGBBAA_premultiplied, Layout(4, 16, 8, 0, 2, 4, 6), PictureMode::Premultiplied);
// Red, green and blue share offset 0, so the single gray byte feeds all three; alpha is at 1.
BENCHMARK_CAPTURE(ToPicture, gA_straight, Layout(2, 8, 2, 0, 0, 0, 1), PictureMode::Straight);
// Each reference run repeats the layout and mode of the ToPicture run with the same name, so the
// two rates divide directly.
BENCHMARK_CAPTURE(ToPictureReference, BGRA_premultiplied, Layout(4, 8, 4, 2, 1, 0, 3), PictureMode::Premultiplied);
BENCHMARK_CAPTURE(ToPictureReference, RGBA_straight, Layout(4, 8, 4, 0, 1, 2, 3), PictureMode::Straight);
BENCHMARK_CAPTURE(ToPictureReference, RGBA_mask, Layout(4, 8, 4, 0, 1, 2, 3), PictureMode::WithMask);
BENCHMARK_CAPTURE(ToPictureReference, RGBA_console, Layout(4, 8, 4, 0, 1, 2, 3), PictureMode::Transparency7);
BENCHMARK_CAPTURE(FromPicture, colour, BitmapMode::Colour);
BENCHMARK_CAPTURE(FromPicture, straight, BitmapMode::AlphaStraight);
BENCHMARK_CAPTURE(FromPicture, unpremultiply, BitmapMode::AlphaPremultiplied);
BENCHMARK_CAPTURE(FromPicture, mask, BitmapMode::AlphaFromMask);
BENCHMARK_CAPTURE(FromPictureReference, colour, BitmapMode::Colour);
BENCHMARK_CAPTURE(FromPictureReference, straight, BitmapMode::AlphaStraight);
BENCHMARK_CAPTURE(FromPictureReference, unpremultiply, BitmapMode::AlphaPremultiplied);
BENCHMARK_CAPTURE(FromPictureReference, mask, BitmapMode::AlphaFromMask);

BENCHMARK_MAIN();
