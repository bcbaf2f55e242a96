// Row blits, fills and picture rows side by side with their peers (memcpy or
// memset of the same output bytes, libyuv's ARGBAttenuate/ARGBUnattenuate),
// timed so that a loaded machine disturbs the ratio little: ours and the
// peer alternate, one whole pass each, fifteen times, and the minimum of
// each is kept. Run pinned to one core, e.g. `taskset -c 3 kernels_pairs_bench`;
// an argument (blit, fill, picture) runs one group.
#include <libyuv/planar_functions.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture_pixels.h"
#include "rawbitmap_internal.h"
#include "test_bitmap.h"

// Measures row kernels as pairs of closures, ours and a peer doing comparable memory work. main
// picks the groups from its argument, builds the images and buffers outside the timed closures,
// and hands both closures to Pair, which times whole passes through Time and prints the two best
// times with their ratio. Blit and fill work on 4096 x 4096 BM images; the picture group uses
// plain 1920 x 1080 buffers and hand-made layouts. The pixels produced are not checked here, so
// the output speaks of speed alone.
static double Time(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
static void Pair(const char* name, const std::function<void()>& ours, const std::function<void()>& peer,
                 const char* peerName, double aim) {
  // Both minima start far above a plausible pass in milliseconds, so the first pass replaces them.
  // A ratio above 1 means ours is slower: 6 ms against 4 ms prints 1.50.
  double a = 1e9, b = 1e9;
  for (int i = 0; i < 15; ++i) {
    a = std::min(a, Time(ours));
    b = std::min(b, Time(peer));
  }
  std::printf("%-34s %6.2f ms  %-14s %6.2f ms  ratio %5.2f (aim %.1f)\n", name, a, peerName, b, a / b, aim);
}
// rec.pixels points into bytes, so use a BM where it was built: the record of a copy would still
// point at the storage of the first object.
struct BM {
  RawBitmapRecord rec{};
  std::vector<uint8_t> bytes;
  size_t total = 0;
  BM(RBInteger f, RBInteger w, RBInteger h) {
    DescribeFormat(rec, f, w, h);
    total = size_t(rec.rowBytes * h);
    bytes.resize(total);
    // The multiplication scatters the index, so neighbouring bytes differ without a random
    // generator: index 0 gives 0, index 1 gives 324027, whose low eight bits are 187.
    for (size_t i = 0; i < total; ++i) bytes[i] = uint8_t(i * 2654435761u >> 13);
    if (rec.isFloat)
      for (size_t i = 0; i + 4 <= total; i += 4) {
        // The byte is read before memcpy overwrites it, and the groups of four after it are still
        // untouched. Values run from 0 to 255 / 200 = 1.275, so samples above 1 can occur.
        float v = bytes[i] / 200.0f;
        std::memcpy(&bytes[i], &v, 4);
      }
    rec.pixels = bytes.data();
  }
};

int main(int argc, char** argv) {
  const RBInteger N = 4096;
  std::string what = argc > 1 ? argv[1] : "all";
  struct F {
    const char* name;
    RBInteger f;
    double aim;
  };
  const F fams[] = {
      {"gray8", kFormat_g, 1.5},          {"grayAlpha8", kFormat_gA, 1.5},   {"rgb8", kFormat_RGB, 1.5},
      {"rgb8_padded", kFormat_RGBX, 1.5}, {"rgba8", kFormat_RGBA, 1.5},      {"cmyk8", kFormat_CMYK, 1.2},
      {"cmyka8", kFormat_CMYKA, 1.2},     {"cmyk16", kFormat_CCMMYYKK, 1.2}, {"cmyka16", kFormat_CCMMYYKKAA, 1.2},
      {"rgb16", kFormat_RRGGBB, 2.5},     {"rgba16", kFormat_RRGGBBAA, 2.5}, {"gray16", kFormat_gg, 2.5},
      {"grayAlpha16", kFormat_ggAA, 2.5}, {"rgbFloat", kFormat_RGBf, 2.5}};
  if (what == "all" || what == "blit") {
    for (bool alpha : {false, true}) {
      BM dst(alpha ? kFormat_RGBA : kFormat_RGB, N, N), ref(alpha ? kFormat_RGBA : kFormat_RGB, N, N);
      for (const F& f : fams) {
        // Tested before src is built, so a format without an RGB row blit costs no 4096 x 4096
        // image.
        if (!RBFindFormat(f.f)->blitRowToRGB) continue;
        BM src(f.f, N, N);
        RBBlitRowFn fn = alpha ? src.rec.blitRowToRGBA : src.rec.blitRowToRGB;
        Pair((std::string("Blit ") + f.name + (alpha ? " onto RGBA" : " onto RGB")).c_str(),
             [&] {
               for (RBInteger y = 0; y < N; ++y)
                 fn(&dst.rec, dst.rec.pixels + y * dst.rec.rowBytes, &src.rec, src.rec.pixels + y * src.rec.rowBytes,
                    int32_t(N));
             },
             [&] { std::memcpy(dst.bytes.data(), ref.bytes.data(), dst.total); }, "memcpy",
             f.f == kFormat_gA || f.f == kFormat_g || f.f == kFormat_RGB || f.f == kFormat_RGBX || f.f == kFormat_RGBA
                 ? 1.5
                 : 2.5);
      }
    }
  }
  if (what == "all" || what == "fill") {
    for (const F& f : fams) {
      BM bm(f.f, N, N);
      const RBRect r{0, 0, N - 1, N - 1};
      RBColor c = 0x20406080u;
      int v = 0x5a;
      Pair((std::string("FillRect ") + f.name).c_str(),
           [&] {
             bm.rec.formatHandler->fillRect(&bm.rec, &r, c);
             // Flipping the low bit of each byte makes consecutive passes write different values:
             // 0x20406080, 0x21416181, then back again. The memset side alternates 0x5a and 0x5b
             // likewise.
             c ^= 0x01010101u;
           },
           [&] {
             std::memset(bm.bytes.data(), v, bm.total);
             v ^= 1;
           },
           "memset", 1.2);
    }
  }
  if (what == "all" || what == "picture") {
    using namespace rbconv;
    const int W = 1920, H = 1080;
    // src has room for the widest layout, 8 bytes per pixel; the 4-byte layouts read just its
    // first half. dst and cp hold 4 bytes per pixel, 8294400 in total.
    std::vector<uint8_t> src(size_t(W) * H * 8), dst(size_t(W) * H * 4), cp(size_t(W) * H * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 131 + (i >> 9));
    auto layout = [](int ch, int depth, int pb, int r, int g, int b, int a) {
      BitmapLayout l;
      l.channels = uint8_t(ch);
      l.depth = uint8_t(depth);
      l.pixelBytes = pb;
      l.red = uint8_t(r);
      l.green = uint8_t(g);
      l.blue = uint8_t(b);
      l.alpha = uint8_t(a);
      return l;
    };
    BitmapLayout bgra = layout(4, 8, 4, 2, 1, 0, 3), rgba = layout(4, 8, 4, 0, 1, 2, 3),
                 wide = layout(4, 16, 8, 0, 2, 4, 6);
    auto run = [&](BitmapLayout& l, PictureMode m) {
      // The row function is chosen once, outside the timed closure. That closure refers to l
      // rather than copying it, so the layout passed in must outlive it.
      ToPictureRowFn fn = ChooseToPictureRow(l, m);
      return [&, fn] {
        for (int y = 0; y < H; ++y) fn(l, &src[size_t(y) * W * l.pixelBytes], &dst[size_t(y) * W * 4], nullptr, W);
      };
    };
    Pair(
        "ToPicture BGRA premultiplied", run(bgra, PictureMode::Premultiplied),
        [&] { libyuv::ARGBAttenuate(src.data(), W * 4, dst.data(), W * 4, W, H); }, "ARGBAttenuate", 1.5);
    // The same peer serves both byte orders: alpha is byte 3 in each, and attenuation treats the
    // three colour bytes alike.
    Pair(
        "ToPicture RGBA premultiplied", run(rgba, PictureMode::Premultiplied),
        [&] { libyuv::ARGBAttenuate(src.data(), W * 4, dst.data(), W * 4, W, H); }, "ARGBAttenuate", 1.5);
    Pair(
        "ToPicture RRGGBBAA premultiplied", run(wide, PictureMode::Premultiplied),
        [&] { std::memcpy(dst.data(), cp.data(), dst.size()); }, "memcpy", 2.5);
    Pair(
        "ToPicture RGBA straight", run(rgba, PictureMode::Straight),
        [&] { std::memcpy(dst.data(), cp.data(), dst.size()); }, "memcpy", 1.5);
    // The pattern is not a valid premultiplied picture: bytes 40 to 43 are 120, 251, 126 and 1, so
    // colours can exceed their alpha and both sides must cope with that.
    Pair(
        "FromPicture unpremultiply",
        [&] {
          for (int y = 0; y < H; ++y)
            FromPictureRow(BitmapMode::AlphaPremultiplied, rgba, &src[size_t(y) * W * 4], nullptr,
                           &dst[size_t(y) * W * 4], W);
        },
        [&] { libyuv::ARGBUnattenuate(src.data(), W * 4, dst.data(), W * 4, W, H); }, "ARGBUnattenuate", 1.5);
  }
}
