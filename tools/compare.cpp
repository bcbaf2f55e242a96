// compare A B: how many pixels differ and by how much at most, in the
// images' own depth. Images of different layouts are brought to one plain
// layout of their colour space (no padding channels), the deeper of the
// two depths, with alpha when either has it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "tool.h"

namespace rbtool {

using hostsim::Host;
using hostsim::Obj;

namespace {

// The results of runCompare follow the convention of cmp and diff: 0 for equal, 1 for different, 2
// for a comparison that could not be made. A canceled read returns kExitCanceled instead.
constexpr int kSame = 0;
constexpr int kDifferent = 1;
constexpr int kTrouble = 2;

// The layout of an image as it was opened. runCompare keeps both shapes after converting the
// bitmaps, to tell whether the report must name a common layout.
struct Shape {
  RBInteger format, space, depth;
  bool alpha, isFloat;
};

Shape shapeOf(Host& host, const Obj& bm) {
  return Shape{host.get<RBInteger>(bm.get(), "ImageFormat"), host.get<RBInteger>(bm.get(), "ColorSpace"),
               host.get<RBInteger>(bm.get(), "Depth"), host.get<bool>(bm.get(), "HasAlphaChannel"),
               host.get<bool>(bm.get(), "IsFloatPixelMap")};
}

// The plain layout both images are compared in; -1 when there is none.
RBInteger commonFormat(const Shape& a, const Shape& b) {
  // Color space 2 is compared only with itself; mixed with another space there is no common
  // layout.
  if ((a.space == 2) != (b.space == 2)) return -1;
  const bool alpha = a.alpha || b.alpha;
  const bool isFloat = a.isFloat || b.isFloat;
  const bool deep = a.depth > 8 || b.depth > 8;
  // One 8-bit image with alpha and one 16-bit image without give deep and alpha both true, so 16:
  // neither the depth nor the alpha of either input is dropped.
  if (a.space == 2) return deep ? (alpha ? 16 : 15) : (alpha ? 14 : 13);
  if (a.space == 0 && b.space == 0 && !isFloat) return deep ? (alpha ? 23 : 22) : (alpha ? 1 : 0);
  if (isFloat && !alpha) return 30;
  // Reached also when the spaces differ but neither is 2. For example, spaces 0 and 1, not float,
  // one of them 16 bits deep and neither with alpha, give 20.
  return deep ? (alpha ? 21 : 20) : (alpha ? 5 : 3);
}

struct Difference {
  uint64_t pixels = 0;   // pixels with a channel differing by more than the tolerance
  double largest = 0;    // largest channel difference
  bool unordered = false;  // a NaN in a float channel
};

// Both images must already have the same size and format: width, height, pixel size and depth are
// read from `a` alone and applied to `b`. runCompare sees to this before the call.
Difference differences(Host& host, const Obj& a, const Obj& b, double tolerance) {
  Difference d;
  const auto width = size_t(host.get<RBInteger>(a.get(), "Width"));
  const auto height = size_t(host.get<RBInteger>(a.get(), "Height"));
  const auto pixelBytes = size_t(host.get<RBInteger>(a.get(), "PixelBytes"));
  const auto depth = host.get<RBInteger>(a.get(), "Depth");
  const bool isFloat = host.get<bool>(a.get(), "IsFloatPixelMap");
  const size_t channelBytes = isFloat ? 4 : size_t(depth / 8);
  // Channels follow from the sizes: depth 16 gives 2 bytes per channel, and 6 bytes per pixel then
  // give 3 channels. A depth below 8 gives 0 channel bytes, and the test avoids dividing by it.
  const size_t channels = channelBytes ? pixelBytes / channelBytes : 0;
  Obj blockA = host.get<Obj>(a.get(), "MemoryBlock");
  Obj blockB = host.get<Obj>(b.get(), "MemoryBlock");
  if (!blockA || !blockB || !channels) return d;
  const size_t rowA = size_t(host.get<RBInteger>(a.get(), "RowBytes"));
  // Rows may be padded differently in two images of one format, so each image steps by its own
  // RowBytes.
  const size_t rowB = size_t(host.get<RBInteger>(b.get(), "RowBytes"));
  const uint8_t* pa = host.memoryBlockData(blockA.get());
  const uint8_t* pb = host.memoryBlockData(blockB.get());
  // The last row needs only its pixels, not its padding: 3 rows of 12 bytes holding 3 pixels of 3
  // bytes need 2 * 12 + 9 = 33 bytes, not 36. Testing height first keeps height - 1 from wrapping
  // around at 0.
  if (height && (host.memoryBlockSize(blockA.get()) < rowA * (height - 1) + width * pixelBytes ||
                 host.memoryBlockSize(blockB.get()) < rowB * (height - 1) + width * pixelBytes))
    throw std::runtime_error("pixel memory smaller than the image");
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* ra = pa + y * rowA;
    const uint8_t* rb = pb + y * rowB;
    for (size_t x = 0; x < width; ++x) {
      bool differs = false;
      for (size_t c = 0; c < channels; ++c) {
        const size_t off = x * pixelBytes + c * channelBytes;
        double diff;
        if (isFloat) {
          float fa, fb;
          // memcpy reads the value without requiring the row or offset to be aligned for a float.
          std::memcpy(&fa, ra + off, 4);
          std::memcpy(&fb, rb + off, 4);
          diff = std::fabs(double(fa) - double(fb));
          if (std::isnan(diff)) {
            if (!(std::isnan(fa) && std::isnan(fb))) {
              differs = true;
              d.unordered = true;
            }
            // NaN compares false with everything, so this channel is settled here and `largest`
            // stays a number.
            continue;
          }
        } else if (channelBytes == 2) {
          uint16_t va, vb;
          std::memcpy(&va, ra + off, 2);
          std::memcpy(&vb, rb + off, 2);
          diff = std::fabs(double(va) - double(vb));
        } else {
          diff = std::fabs(double(ra[off]) - double(rb[off]));
        }
        // `largest` also rises for differences within the tolerance: 10 against 12 with tolerance
        // 2 sets it to 2 but does not count the pixel.
        if (diff > d.largest) d.largest = diff;
        if (diff > tolerance) differs = true;
      }
      if (differs) ++d.pixels;
    }
  }
  return d;
}

}  // namespace

int runCompare(Host& host, const Codecs& codecs, const std::string& pathA, const std::string& pathB, double tolerance,
               bool quiet, Progress& progress) {
  try {
    if (pathA == "-" && pathB == "-") {
      std::fprintf(stderr, "rawbitmap: compare reads standard input once: give '-' for one of A and B\n");
      return kTrouble;
    }
    Opened a = openImage(host, codecs, pathA, progress);
    if (a.canceled) return kExitCanceled;
    // openImage has already printed the reason, so nothing is added here.
    if (!a.bitmap) return kTrouble;
    Opened b = openImage(host, codecs, pathB, progress);
    if (b.canceled) return kExitCanceled;
    if (!b.bitmap) return kTrouble;
    const RBInteger wa = host.get<RBInteger>(a.bitmap.get(), "Width"), ha = host.get<RBInteger>(a.bitmap.get(), "Height");
    const RBInteger wb = host.get<RBInteger>(b.bitmap.get(), "Width"), hb = host.get<RBInteger>(b.bitmap.get(), "Height");
    // Different sizes are a result, not trouble, and are settled before the cost of a conversion.
    if (wa != wb || ha != hb) {
      if (!quiet)
        std::printf("%s %s differ: size %lld x %lld against %lld x %lld\n", pathA.c_str(), pathB.c_str(),
                    (long long)wa, (long long)ha, (long long)wb, (long long)hb);
      return kDifferent;
    }
    const Shape sa = shapeOf(host, a.bitmap), sb = shapeOf(host, b.bitmap);
    RBInteger common = sa.format == sb.format ? sa.format : commonFormat(sa, sb);
    // Replaces the bitmap by its converted copy, or leaves it as it was and returns false when the
    // conversion gives nothing valid.
    auto bring = [&](Obj& bm, const Shape& s) -> bool {
      if (s.format == common) return true;
      Obj c = host.call<Obj>(bm.get(), kConvert, common);
      if (!c || !host.get<bool>(c.get(), "IsValid")) return false;
      bm = std::move(c);
      return true;
    };
    // The sign test comes first, so bring() is never asked to convert to -1.
    if (common < 0 || !bring(a.bitmap, sa) || !bring(b.bitmap, sb)) {
      std::fprintf(stderr, "rawbitmap: cannot compare %s with %s: no common format\n",
                   formatName(host, sa.format).c_str(), formatName(host, sb.format).c_str());
      return kTrouble;
    }
    const Difference d = differences(host, a.bitmap, b.bitmap, tolerance);
    if (!quiet) {
      // Read after the conversion, so it describes the layout the numbers were measured in.
      const bool isFloat = host.get<bool>(a.bitmap.get(), "IsFloatPixelMap");
      std::string line = std::to_string(d.pixels) + (d.pixels == 1 ? " pixel differs" : " pixels differ");
      if (tolerance > 0) {
        char t[32];
        std::snprintf(t, sizeof t, "%g", tolerance);
        line += std::string(" by more than ") + t;
      }
      char m[64];
      if (isFloat)
        std::snprintf(m, sizeof m, "%g", d.largest);
      else
        std::snprintf(m, sizeof m, "%.0f", d.largest);
      line += std::string(", largest channel difference ") + m + (d.unordered ? " (and NaN)" : "");
      // A full line reads "1 pixel differs by more than 2, largest channel difference 7", followed
      // by the layout only when the inputs had different ones.
      if (sa.format != sb.format) line += ", compared as " + formatName(host, common);
      std::printf("%s\n", line.c_str());
    }
    // The result follows the pixel count, so images that differ only within the tolerance count as
    // the same.
    return d.pixels ? kDifferent : kSame;
  } catch (const std::exception& e) {
    // Host errors and the short pixel memory check in differences() end here, and are printed even
    // when `quiet` is set.
    std::fprintf(stderr, "rawbitmap: %s\n", e.what());
    return kTrouble;
  }
}

}  // namespace rbtool
