// Conversion, clone and unpremultiply kernels over hand-built records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert_kernels.h"
#include "cpu.h"
#include "cpu_levels.h"
#include "ops.h"
#include "test_bitmap.h"

namespace {

// Checks the pixel-format conversion, alpha-adding clone and unpremultiply kernels against rules
// restated here in plain arithmetic. For conversions, Expected works out one destination pixel in
// doubles, ConvertBoth demands identical bytes from the row path and the reference path, and
// ConvertOne pushes single hand-picked pixels through. Many destinations start filled with kFill,
// so ExpectUntouched or a direct byte scan can spot a write outside the channels. The
// unpremultiply tests work in place, so they keep a copy of the input or recompute it, and they
// set the record's premultiplied flag before a call that should do work.
constexpr uint8_t kFill = 0xA5;

// A range test with both ends included: it holds only while the CMYK formats have consecutive
// values with no other format between these two.
bool IsCMYK(RBInteger f) { return f >= kFormat_CMYK && f <= kFormat_CCMMYYKKAA; }

// ---- an independent statement of the conversion rules --------------------------

// Component i (colour-space order, then alpha) of a pixel, as a number.
double Component(const RawBitmapRecord& r, const uint8_t* p, int i) {
  // componentOffsets hides the memory layout, so i = 0 is red in both RGBA and BGRA. That lets
  // Expected work in a single order for every layout.
  const uint8_t* q = p + r.componentOffsets[i];
  if (r.depth == 8) return *q;
  if (r.depth == 16) return Get16(q);
  return GetF(q);
}

// One channel value brought from one depth to another by the rules.
double ToDepth(double v, int from, int to) {
  if (from == to) return v;
  // 257 is 65535 / 255, so 0 maps to 0 and 255 to exactly 65535.
  if (from == 8 && to == 16) return v * 257;
  // Truncates rather than rounds: 256 gives 0, 257 gives 1, and only 65535 gives 255.
  if (from == 16 && to == 8) return std::trunc(v / 257.0);
  // The division is done in float, not double, because the caller compares float results for exact
  // equality.
  if (from == 8 && to == 32) return static_cast<float>(v) / 255.0f;
  if (from == 16 && to == 32) return static_cast<float>(v) / 65535.0f;
  // The value is narrowed to float first, as it is stored, and then multiplied in double. With 1.5
  // going to 8 bits the product is 382.5, which truncates to 382.
  const double t = std::trunc(static_cast<double>(static_cast<float>(v)) * (to == 8 ? 255.0 : 65535.0));
  const int64_t i = static_cast<int64_t>(t);   // test data stays small
  // Out-of-range values wrap, they are not clamped: 382 keeps its low eight bits and becomes 126,
  // and -127 becomes 129. Going through uint64_t makes the negative case well defined.
  return static_cast<double>(static_cast<uint64_t>(i) & (to == 8 ? 0xFFu : 0xFFFFu));
}

// Expected destination components of one pixel.
std::vector<double> Expected(const RawBitmapRecord& s, const uint8_t* sp, const RawBitmapRecord& d) {
  std::vector<double> v;
  // Depth changes come first, so the averaging and premultiplying below see values already rounded
  // to the destination depth. Doing these steps in the other order could give different low bits.
  for (int i = 0; i < s.channels; ++i) v.push_back(ToDepth(Component(s, sp, i), s.depth, d.depth));
  const double full = d.depth == 8 ? 255 : 65535;
  const int shift = d.depth == 8 ? 8 : 16;
  auto premul = [&](double c, double a) {
    // Multiplying by a + 1 lets a shift replace a division while full alpha stays exact: with a =
    // 255, c comes back unchanged; with a = 127, c = 200 gives 128 * 200 >> 8 = 100; with a = 0
    // the result is 0.
    return static_cast<double>((static_cast<uint64_t>(a + 1) * static_cast<uint64_t>(c)) >> shift);
  };
  const bool sa = s.hasAlpha;
  // Alpha is the last component in this order whatever its place in memory, so back() finds it.
  const double a = sa ? v.back() : full;
  // Float destinations return early: source alpha is neither stored nor multiplied in, and a gray
  // value is repeated three times.
  if (d.isFloat) {
    if (s.colorSpace == kSpaceGray) return {v[0], v[0], v[0]};
    return {v[0], v[1], v[2]};
  }
  std::vector<double> colour;
  if (s.colorSpace == kSpaceCMYK) {
    colour.assign(v.begin(), v.begin() + 4);
    // Colour is premultiplied only when the destination has nowhere to keep the alpha. If alpha
    // survives, the colour is passed on as it is.
    if (sa && !d.hasAlpha)
      for (double& c : colour) c = premul(c, a);
  } else if (d.colorSpace == kSpaceGray) {
    // Gray is the plain mean of the three channels, rounded down, and is taken before any
    // premultiplying. The sum is formed in double, so three 16-bit values cannot overflow it.
    double g = s.colorSpace == kSpaceGray ? v[0] : std::floor((v[0] + v[1] + v[2]) / 3);
    colour = {sa && !d.hasAlpha ? premul(g, a) : g};
  } else {
    if (s.colorSpace == kSpaceGray) {
      double g = sa && !d.hasAlpha ? premul(v[0], a) : v[0];
      colour = {g, g, g};
    } else {
      colour = {v[0], v[1], v[2]};
      if (sa && !d.hasAlpha)
        for (double& c : colour) c = premul(c, a);
    }
  }
  // A source without alpha counts as opaque, so the new channel gets 255 or 65535.
  if (d.hasAlpha) colour.push_back(sa ? a : full);
  return colour;
}

// Every byte that belongs to no channel the conversion writes: the padding
// at row ends and the X byte of padded layouts.
void ExpectUntouched(const TestBitmap& d, const std::string& what) {
  const RawBitmapRecord& r = d.rec;
  // One pixel's worth of flags, reused for every pixel because the layout repeats. A byte left
  // false must still hold kFill.
  std::vector<bool> written(static_cast<size_t>(r.pixelBytes), false);
  const int cb = r.depth / 8;
  // Float records count as three channels here, matching the three values Expected returns for
  // them.
  const int n = r.isFloat ? 3 : static_cast<int>(r.channels);
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < cb; ++b) written[r.componentOffsets[i] + b] = true;
  for (RBInteger y = 0; y < r.height; ++y) {
    const uint8_t* row = r.pixels + y * r.rowBytes;
    // Starts just past the last pixel of the row, so with no padding the loop does nothing.
    for (RBInteger i = r.width * r.pixelBytes; i < r.rowBytes; ++i)
      ASSERT_EQ(row[i], kFill) << what << " padding of row " << y;
    for (RBInteger x = 0; x < r.width; ++x)
      for (RBInteger b = 0; b < r.pixelBytes; ++b)
        if (!written[static_cast<size_t>(b)]) {
          ASSERT_EQ(row[x * r.pixelBytes + b], kFill) << what << " byte " << b << " at " << x;
        }
  }
}

// Covers the full square of formats, including each one converted to itself. A pair must either
// follow Expected on both paths or be refused by both.
TEST(ConvertKernels, EveryPairFollowsTheRulesOnBothPaths) {
  for (RBInteger sf : AllFormats()) {
    for (RBInteger df : AllFormats()) {
      const std::string what = std::string(FormatName(sf)) + " -> " + FormatName(df);
      // Source and destination rows get different padding, so a kernel that steps both by one row
      // length, or treats the image as a single run, reads or writes the wrong place.
      TestBitmap src(sf, 9, 4, 5);
      if (src.rec.isFloat)
        src.randomizeFloats(static_cast<uint32_t>(sf * 100 + df));
      else
        src.randomize(static_cast<uint32_t>(sf * 100 + df));
      TestBitmap fast(df, 9, 4, 3, kFill), ref(df, 9, 4, 3, kFill);
      // CMYK converts only to CMYK. Every other mix must be refused by the kernel lookup and by
      // both paths, without a byte of the destination written.
      if (IsCMYK(sf) != IsCMYK(df)) {
        EXPECT_FALSE(rbconv::HasKernel(src.rec, fast.rec)) << what;
        EXPECT_FALSE(rbconv::ConvertPixels(src.rec, fast.rec)) << what;
        EXPECT_FALSE(rbconv::ConvertPixelsReference(src.rec, ref.rec)) << what;
        ExpectUntouched(fast, what);
        for (uint8_t b : fast.bytes) ASSERT_EQ(b, kFill) << what;
        continue;
      }
      ASSERT_TRUE(rbconv::HasKernel(src.rec, fast.rec)) << what;
      ASSERT_TRUE(rbconv::ConvertPixels(src.rec, fast.rec)) << what;
      ASSERT_TRUE(rbconv::ConvertPixelsReference(src.rec, ref.rec)) << what;
      // Compares whole buffers, padding included, so a stray write by just one path also shows up
      // here.
      ASSERT_EQ(fast.bytes, ref.bytes) << what << ": row path and reference differ";
      ExpectUntouched(fast, what);
      for (RBInteger y = 0; y < 4; ++y) {
        for (RBInteger x = 0; x < 9; ++x) {
          std::vector<double> want = Expected(src.rec, src.at(x, y), fast.rec);
          for (size_t i = 0; i < want.size(); ++i) {
            const double got = Component(fast.rec, fast.at(x, y), static_cast<int>(i));
            // Both sides go back to float, the precision the kernel stores, and are then compared
            // exactly with no tolerance.
            if (fast.rec.isFloat)
              ASSERT_EQ(static_cast<float>(got), static_cast<float>(want[i])) << what << " at " << x << "," << y;
            else
              ASSERT_EQ(got, want[i]) << what << " component " << i << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// Runs one conversion on both paths and expects the same bytes.
void ConvertBoth(const TestBitmap& src, TestBitmap& fast, TestBitmap& ref) {
  ASSERT_TRUE(rbconv::ConvertPixels(src.rec, fast.rec));
  ASSERT_TRUE(rbconv::ConvertPixelsReference(src.rec, ref.rec));
  // A fatal assertion leaves only this helper, not the test that called it. A caller that must
  // stop has to check HasFailure() itself.
  ASSERT_EQ(fast.bytes, ref.bytes);
}


// Lays out all 65536 pairs of an 8-bit colour and alpha as a 256 x 256 image, with the colour
// along x and the alpha along y.
TEST(ConvertKernels, AlphaDropPremultipliesEveryColourAlphaPair) {
  const RBInteger rgba[] = {kFormat_RGBA, kFormat_ARGB, kFormat_BGRA, kFormat_ABGR};
  const RBInteger rgb[] = {kFormat_RGB, kFormat_BGR, kFormat_RGBX, kFormat_XRGB, kFormat_BGRX, kFormat_XBGR};
  for (RBInteger sf : rgba) {
    TestBitmap src(sf, 256, 256);
    for (int a = 0; a < 256; ++a)
      for (int v = 0; v < 256; ++v) {
        uint8_t* p = src.at(v, a);
        p[src.rec.redOffset] = static_cast<uint8_t>(v);
        // 255 - v and v ^ 0x5A each run through all 256 values as v does, so green and blue also
        // meet every alpha, while differing from red so that swapped channels show.
        p[src.rec.greenOffset] = static_cast<uint8_t>(255 - v);
        p[src.rec.blueOffset] = static_cast<uint8_t>(v ^ 0x5A);
        p[src.rec.alphaOffset] = static_cast<uint8_t>(a);
      }
    for (rbk::Isa level : CpuLevels()) {
      CpuLimit limit(level);
      for (RBInteger df : rgb) {
        TestBitmap fast(df, 256, 256), ref(df, 256, 256);
        ConvertBoth(src, fast, ref);
        // Only red is checked against the formula; green and blue are held to the reference's
        // bytes by ConvertBoth.
        for (int a = 0; a < 256; ++a)
          for (int v = 0; v < 256; ++v)
            ASSERT_EQ(fast.at(v, a)[fast.rec.redOffset], ((a + 1) * v) >> 8)
                << FormatName(sf) << " " << v << "," << a << " at level " << static_cast<int>(level);
      }
    }
  }
}

// The vector rows of the RGB-family conversions on row lengths around their
// four- and eight-pixel steps, rows of odd byte length (so no row but the
// first starts aligned) or unpadded (the last row ends the buffer), at every
// processor level: the reference's bytes, and nothing written to row padding
// or X bytes.
TEST(ConvertKernels, RGBFamilyRowsOnOddWidthsAndUnalignedRowsAtEveryLevel) {
  const RBInteger family[] = {kFormat_RGB,  kFormat_BGR,  kFormat_RGBX, kFormat_XRGB, kFormat_BGRX,
                              kFormat_XBGR, kFormat_RGBA, kFormat_ARGB, kFormat_BGRA, kFormat_ABGR};
  const RBInteger sources[] = {kFormat_RGB,  kFormat_BGR,  kFormat_RGBX, kFormat_XBGR,  kFormat_RGBA,
                               kFormat_ARGB, kFormat_BGRA, kFormat_ABGR, kFormat_RRGGBB, kFormat_RRGGBBAA};
  for (rbk::Isa level : CpuLevels()) {
    CpuLimit limit(level);
    for (RBInteger sf : sources) {
      for (RBInteger df : family) {
        for (RBInteger width : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 33, 67}) {
          for (RBInteger pad : {0, 3}) {
            const std::string what = std::string(FormatName(sf)) + " -> " + FormatName(df) + ", width " +
                                     std::to_string(width) + ", padding " + std::to_string(pad) + ", level " +
                                     std::to_string(static_cast<int>(level));
            // Destination rows padded by 0 or 5 bytes.
            TestBitmap src(sf, width, 5, pad), fast(df, width, 5, pad * 5 / 3, kFill),
                ref(df, width, 5, pad * 5 / 3, kFill);
            src.randomize(static_cast<uint32_t>(sf * 131 + df * 7 + width));
            // Alphas of 0 and 255 among the random ones.
            if (src.rec.hasAlpha)
              for (RBInteger x = 0; x < width; x += 3) {
                // Fills every byte of the alpha, so a 16-bit alpha becomes 0 or 0xFFFF in either
                // byte order. Touching every third pixel of rows 1 and 2 mixes the extremes with
                // random alphas inside one vector step.
                std::memset(src.at(x, 1) + src.rec.alphaOffset, 0, src.rec.depth / 8);
                std::memset(src.at(x, 2) + src.rec.alphaOffset, 255, src.rec.depth / 8);
              }
            ConvertBoth(src, fast, ref);
            // ConvertBoth's fatal assertions return only from the helper, so this check is what
            // ends the test and names the failing combination.
            ASSERT_FALSE(HasFailure()) << what;
            ExpectUntouched(fast, what);
            ASSERT_FALSE(HasFailure()) << what;
          }
        }
      }
    }
  }
}

// 256 x 256 is exactly 65536 pixels, so the red channel takes each 16-bit value once.
TEST(ConvertKernels, SixteenToEightBitsForEveryValue) {
  TestBitmap src(kFormat_RRGGBBAA, 256, 256);
  for (int i = 0; i < 65536; ++i) {
    uint8_t* p = src.at(i % 256, i / 256);
    Put16(p, static_cast<uint16_t>(i));
    Put16(p + 2, static_cast<uint16_t>(65535 - i));
    // 7 and 13 are odd, so multiplying by them modulo 65536 only reorders the values: blue and
    // alpha also take each 16-bit value once, next to different neighbours.
    Put16(p + 4, static_cast<uint16_t>(i * 7));
    Put16(p + 6, static_cast<uint16_t>(i * 13));
  }
  for (RBInteger df : {kFormat_RGBA, kFormat_BGRA, kFormat_ARGB, kFormat_RGB, kFormat_BGRX}) {
    TestBitmap fast(df, 256, 256), ref(df, 256, 256);
    ConvertBoth(src, fast, ref);
    // The closed form is checked for one layout only; the other destinations rest on agreement
    // with the reference.
    if (df == kFormat_RGBA)
      for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(fast.at(i % 256, i / 256)[0], static_cast<int>(std::trunc(i / 257.0))) << i;
        // The cast repeats the wrap applied when the alpha was stored: i = 5042 gives 65546,
        // stored as 10, which converts to 0.
        ASSERT_EQ(fast.at(i % 256, i / 256)[3], static_cast<uint16_t>(i * 13) / 257) << i;
      }
  }
  TestBitmap rgb16(kFormat_RRGGBB, 256, 256);
  // The colour is the first six bytes of each RRGGBBAA pixel. Pixels are copied singly because
  // they are eight bytes wide in one bitmap and six in the other.
  for (RBInteger y = 0; y < 256; ++y)
    for (RBInteger x = 0; x < 256; ++x) std::memcpy(rgb16.at(x, y), src.at(x, y), 6);
  for (RBInteger df : {kFormat_RGB, kFormat_XBGR, kFormat_ABGR}) {
    TestBitmap fast(df, 256, 256), ref(df, 256, 256);
    ConvertBoth(rgb16, fast, ref);
  }
}

// Row 0 carries each 8-bit value once in the first channel; the random rows and remaining channels
// are checked only against the reference.
TEST(ConvertKernels, EightBitToFloatForEveryValue) {
  for (RBInteger sf : {kFormat_g, kFormat_gA, kFormat_Ag, kFormat_RGB, kFormat_BGRA, kFormat_XRGB}) {
    TestBitmap src(sf, 256, 3);
    src.randomize(7);
    // redOffset is used for the gray formats too, so this relies on it pointing at their gray
    // sample.
    for (int v = 0; v < 256; ++v) src.at(v, 0)[src.rec.redOffset] = static_cast<uint8_t>(v);
    TestBitmap fast(kFormat_RGBf, 256, 3), ref(kFormat_RGBf, 256, 3);
    ConvertBoth(src, fast, ref);
    // Holds for the formats with alpha as well, since a conversion to float does not multiply
    // alpha in.
    for (int v = 0; v < 256; ++v) ASSERT_EQ(GetF(fast.at(v, 0)), static_cast<float>(v) / 255.0f) << v;
  }
}

// A one-pixel conversion with the source components given in colour-space
// order (then alpha); returns the destination components.
std::vector<double> ConvertOne(RBInteger sf, std::vector<double> in, RBInteger df) {
  // Filling the destination with a known byte means a component the kernel fails to write reads
  // back as kFill and not as a plausible zero.
  TestBitmap src(sf, 1, 1), dst(df, 1, 1, 0, kFill);
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t* q = src.at(0, 0) + src.rec.componentOffsets[i];
    if (src.rec.depth == 8) *q = static_cast<uint8_t>(in[i]);
    else if (src.rec.depth == 16) Put16(q, static_cast<uint16_t>(in[i]));
    else PutF(q, static_cast<float>(in[i]));
  }
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that returns
  // void.
  EXPECT_TRUE(rbconv::ConvertPixels(src.rec, dst.rec));
  std::vector<double> out;
  const int n = dst.rec.isFloat ? 3 : static_cast<int>(dst.rec.channels);
  for (int i = 0; i < n; ++i) out.push_back(Component(dst.rec, dst.at(0, 0), i));
  return out;
}

// Hand-worked results, independent of Expected, so a mistake shared by the kernels and that helper
// still shows.
TEST(ConvertKernels, ValuesOfTheRules) {
  struct Case {
    RBInteger from;
    std::vector<double> in;
    RBInteger to;
    std::vector<double> out;
  };
  // For example, RGBA 200, 100, 50 with alpha 127 going to RGB multiplies each colour by 128 and
  // shifts right by 8, giving 100, 50, 25. Going to a format that has alpha, the colours stay
  // unmultiplied.
  const Case cases[] = {
      {kFormat_RGB, {10, 20, 30}, kFormat_g, {20}},
      {kFormat_RGB, {255, 255, 255}, kFormat_g, {255}},
      {kFormat_RGBA, {200, 100, 50, 127}, kFormat_RGB, {100, 50, 25}},
      {kFormat_RRGGBB, {65535, 257, 256}, kFormat_RGB, {255, 1, 0}},
      {kFormat_RGB, {255, 0, 128}, kFormat_RRGGBB, {65535, 0, 128 * 257}},
      {kFormat_RGB, {128, 0, 255}, kFormat_RGBf, {128 / 255.0f, 0, 1}},
      {kFormat_RGBf, {1.5, 0.5, -0.5}, kFormat_RGB, {126, 127, 129}},   // low bits of 382, 127, -127
      {kFormat_RGBf, {1.0, 0.25, 0}, kFormat_RRGGBBAA, {65535, 16383, 0, 65535}},
      {kFormat_RGBA, {90, 60, 30, 99}, kFormat_gA, {60, 99}},
      {kFormat_RGBA, {90, 60, 30, 99}, kFormat_g, {(60 * 100) >> 8}},
      {kFormat_gA, {200, 127}, kFormat_RGB, {100, 100, 100}},
      {kFormat_gA, {200, 127}, kFormat_BGRA, {200, 200, 200, 127}},
      {kFormat_g, {77}, kFormat_ARGB, {77, 77, 77, 255}},
      {kFormat_g, {77}, kFormat_RRGGBB, {77 * 257, 77 * 257, 77 * 257}},
      {kFormat_RRGGBBAA, {40000, 20000, 10000, 32768}, kFormat_RRGGBB,
       {std::floor(32769.0 * 40000 / 65536), std::floor(32769.0 * 20000 / 65536),
        std::floor(32769.0 * 10000 / 65536)}},
      {kFormat_RRGGBB, {65535, 65535, 65534}, kFormat_gg, {65534}},   // the sum is formed wide
      // Pairs filled by the natural kernels.
      {kFormat_RGBA, {1, 2, 3, 4}, kFormat_ABGR, {1, 2, 3, 4}},
      {kFormat_RGBA, {1, 2, 3, 4}, kFormat_RRGGBBAA, {257, 514, 771, 1028}},
      {kFormat_g, {9}, kFormat_gA, {9, 255}},
      {kFormat_gA, {200, 127}, kFormat_g, {100}},
      {kFormat_gA, {200, 127}, kFormat_Ag, {200, 127}},
      {kFormat_ggAA, {65535, 32767}, kFormat_gg, {32767}},
      {kFormat_g, {1}, kFormat_gg, {257}},
      {kFormat_CMYK, {1, 2, 3, 4}, kFormat_CCMMYYKK, {257, 514, 771, 1028}},
      {kFormat_CMYKA, {1, 2, 3, 4, 5}, kFormat_CCMMYYKKAA, {257, 514, 771, 1028, 1285}},
      {kFormat_CMYK, {1, 2, 3, 4}, kFormat_CCMMYYKKAA, {257, 514, 771, 1028, 65535}},
      {kFormat_CMYKA, {255, 128, 2, 100, 127}, kFormat_CMYK, {127, 64, 1, 50}},
  };
  for (const Case& c : cases) {
    std::vector<double> got = ConvertOne(c.from, c.in, c.to);
    // Must be fatal: the loop below indexes the expected list by the size of the result.
    ASSERT_EQ(got.size(), c.out.size()) << FormatName(c.from) << " -> " << FormatName(c.to);
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], c.out[i]) << FormatName(c.from) << " -> " << FormatName(c.to) << " component " << i;
  }
}

TEST(ConvertKernels, RGBToRGBfWritesOnlyThreeFloats) {
  // The four bytes of row padding sit right behind the only pixel, at 12 to 15. A kernel that
  // stores a whole 16-byte vector for three floats would overwrite them.
  TestBitmap src(kFormat_RGB, 1, 1), dst(kFormat_RGBf, 1, 1, 4, kFill);
  src.at(0, 0)[0] = 51;
  ASSERT_TRUE(rbconv::ConvertPixels(src.rec, dst.rec));
  EXPECT_EQ(GetF(dst.at(0, 0)), 51 / 255.0f);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(dst.bytes[static_cast<size_t>(i)], kFill);
}

TEST(ConvertKernels, FloatChannelsKeepTheLowBitsOfTheirProduct) {
  // Each value is truncated toward zero and reduced modulo 2^32, so -1.5 becomes -1 and then
  // 0xFFFFFFFF. 1e300 is so large that it is a multiple of 2^32, which makes its low bits 0. NaN
  // and the infinities are defined to give 0.
  const std::vector<std::pair<double, uint32_t>> cases = {
      {382.5, 382u},
      {-1.5, 0xFFFFFFFFu},
      {255.0, 255u},
      {4294967296.0 * 1024 + 3, 3u},
      {-(4294967296.0 * 1024 + 3), 0xFFFFFFFDu},
      {1e300, static_cast<uint32_t>(std::fmod(1e300, 4294967296.0))},
      {std::numeric_limits<double>::quiet_NaN(), 0u},
      {std::numeric_limits<double>::infinity(), 0u},
      {-std::numeric_limits<double>::infinity(), 0u},
  };
  for (const auto& [t, low] : cases) EXPECT_EQ(rbconv::LowBitsOfTrunc(t), low) << t;
  // Extreme floats through a whole conversion: no undefined conversions, and
  // both paths agree.
  TestBitmap src(kFormat_RGBf, 4, 1);
  // Twelve floats make four RGB pixels. They include products far beyond any integer type, where a
  // plain cast would be undefined and could differ between the two paths.
  const float v[12] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                       -std::numeric_limits<float>::max(), 1e20f, -1e20f, 3e9f,
                       std::numeric_limits<float>::denorm_min(), -0.0f, 1.0f, 0.999f};
  std::memcpy(src.rec.pixels, v, sizeof v);
  for (RBInteger df : {kFormat_RGBA, kFormat_RRGGBB, kFormat_g}) {
    TestBitmap fast(df, 4, 1), ref(df, 4, 1);
    ConvertBoth(src, fast, ref);
  }
  TestBitmap rgb(kFormat_RGB, 4, 1);
  ASSERT_TRUE(rbconv::ConvertPixels(src.rec, rgb.rec));
  EXPECT_EQ(rgb.at(0, 0)[0], 0);      // NaN
  EXPECT_EQ(rgb.at(3, 0)[1], 255);    // 1.0
  EXPECT_EQ(rgb.at(3, 0)[2], 254);    // 0.999 x 255 = 254.7
}

TEST(ConvertKernels, RefusesRecordsThatDoNotFit) {
  // The destination is one row shorter than the source, which must be refused and not cropped.
  TestBitmap src(kFormat_RGB, 4, 4), dst(kFormat_RGBA, 4, 3, 0, kFill);
  src.randomize(1);
  EXPECT_FALSE(rbconv::ConvertPixels(src.rec, dst.rec));   // sizes differ
  TestBitmap dst2(kFormat_RGBA, 4, 4, 0, kFill);
  src.rec.isValid = 0;
  EXPECT_FALSE(rbconv::ConvertPixels(src.rec, dst2.rec));
  src.rec.isValid = 1;
  // Offset 3 is the first byte of the next pixel, and for the last pixel it lies beyond the pixel
  // data, so the record must be refused before any pixel is read.
  src.rec.componentOffsets[2] = 3;   // outside a 3-byte pixel
  EXPECT_FALSE(rbconv::ConvertPixels(src.rec, dst2.rec));
  EXPECT_FALSE(rbconv::ConvertPixelsReference(src.rec, dst2.rec));
  // dst2 took part in all three refused calls above, so one scan shows that none of them wrote
  // before failing.
  for (uint8_t b : dst2.bytes) ASSERT_EQ(b, kFill);
}

// ---- Clone ------------------------------------------------------------------------

TEST(CloneKernels, AlphaVariants) {
  // Padded formats map to the layout whose alpha sits where the X byte was, such as XRGB to ARGB,
  // which lets the clone keep every colour byte at its offset. The last three entries map to
  // themselves: two already have alpha, and RGBf stays as it is.
  const std::vector<std::pair<RBInteger, RBInteger>> v = {
      {kFormat_g, kFormat_gA},         {kFormat_RGB, kFormat_RGBA},   {kFormat_RGBX, kFormat_RGBA},
      {kFormat_BGR, kFormat_BGRA},     {kFormat_BGRX, kFormat_BGRA},  {kFormat_XRGB, kFormat_ARGB},
      {kFormat_XBGR, kFormat_ABGR},    {kFormat_CMYK, kFormat_CMYKA}, {kFormat_CCMMYYKK, kFormat_CCMMYYKKAA},
      {kFormat_RRGGBB, kFormat_RRGGBBAA}, {kFormat_gg, kFormat_ggAA}, {kFormat_RGBf, kFormat_RGBf},
      {kFormat_RGBA, kFormat_RGBA},    {kFormat_Ag, kFormat_Ag}};
  for (const auto& [from, to] : v) EXPECT_EQ(rbconv::AlphaVariant(from), to) << FormatName(from);
}

TEST(CloneKernels, AddingAlphaCopiesThePixelAndSetsOpaqueAlpha) {
  for (RBInteger sf : AllFormats()) {
    const RBInteger df = rbconv::AlphaVariant(sf);
    // A format that is its own variant gains no alpha, so there is nothing to add.
    if (df == sf) continue;
    TestBitmap src(sf, 11, 3, 7);
    src.randomize(static_cast<uint32_t>(sf));
    TestBitmap fast(df, 11, 3, 0, kFill), ref(df, 11, 3, 0, kFill);
    rbconv::CopyAddingAlpha(src.rec, fast.rec);
    rbconv::CopyAddingAlphaReference(src.rec, ref.rec);
    ASSERT_EQ(fast.bytes, ref.bytes) << FormatName(sf);
    // Alpha is two bytes wide at 16 bits; both must be 255 to make 65535.
    const int ab = fast.rec.depth == 16 ? 2 : 1;
    for (RBInteger y = 0; y < 3; ++y)
      for (RBInteger x = 0; x < 11; ++x) {
        const uint8_t* d = fast.at(x, y);
        const uint8_t* s = src.at(x, y);
        for (RBInteger b = 0; b < fast.rec.pixelBytes; ++b) {
          const bool alpha = b >= fast.rec.alphaOffset && b < fast.rec.alphaOffset + ab;
          // The alpha test has to come first: for RGBX to RGBA the source also has a byte at that
          // offset, but its X value must be replaced by 255. Other bytes match the source at the
          // same offset, and any beyond the source pixel must keep the fill.
          const int want = alpha ? 255 : b < src.rec.pixelBytes ? s[b] : kFill;
          ASSERT_EQ(d[b], want) << FormatName(sf) << " byte " << b;
        }
      }
  }
}

TEST(CloneKernels, CopyPacksPaddedRows) {
  TestBitmap src(kFormat_BGR, 5, 3, 9);
  src.randomize(3);
  TestBitmap dst(kFormat_BGR, 5, 3);
  rbconv::CopyPixels(src.rec, dst.rec);
  // 15 is five pixels of three bytes. The source rows carry nine more bytes of padding, which the
  // unpadded destination must not receive.
  for (RBInteger y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(dst.at(0, y), src.at(0, y), 15));
}

// ---- Unpremultiply -----------------------------------------------------------------

TEST(UnpremultiplyKernels, EightBitEveryColourAlphaPair) {
  for (RBInteger f : {kFormat_ARGB, kFormat_RGBA, kFormat_gA, kFormat_Ag, kFormat_CMYKA}) {
    TestBitmap bm(f, 256, 256, 3, kFill);
    for (int a = 0; a < 256; ++a)
      for (int v = 0; v < 256; ++v) {
        uint8_t* p = bm.at(v, a);
        // The XOR gives each colour channel a different value, so mixed-up channels show, while
        // each still runs through all 256 values along a row. Stopping at c + 1 < channels leaves
        // out alpha, the last component.
        for (int c = 0; c + 1 < bm.rec.channels; ++c) p[bm.rec.componentOffsets[c]] = static_cast<uint8_t>(v ^ (c * 17));
        p[bm.rec.alphaOffset] = static_cast<uint8_t>(a);
      }
    std::vector<uint8_t> before = bm.bytes;
    // The kernel acts only on a record marked premultiplied, and clears the mark when done so the
    // work cannot be applied twice.
    bm.rec.premultiplied = 1;
    RBUnpremultiply8(&bm.rec);
    EXPECT_EQ(bm.rec.premultiplied, 0);
    for (int a = 0; a < 256; ++a)
      for (int v = 0; v < 256; ++v) {
        const uint8_t* p = bm.at(v, a);
        ASSERT_EQ(p[bm.rec.alphaOffset], a);
        for (int c = 0; c + 1 < bm.rec.channels; ++c) {
          const unsigned in = static_cast<unsigned>(v ^ (c * 17)) & 255u;
          // The inverse of the premultiply step: 100 with alpha 127 gives 25600 / 128 = 200.
          // Results over 255 wrap: 200 with alpha 99 gives 512, stored as 0. Alpha 0 divides by 1,
          // leaving a multiple of 256, so the stored byte is 0.
          ASSERT_EQ(p[bm.rec.componentOffsets[c]], static_cast<uint8_t>((in * 256u) / (a + 1u)))
              << FormatName(f) << " v " << in << " a " << a;
        }
      }
    for (RBInteger y = 0; y < 256; ++y)
      for (RBInteger i = 256 * bm.rec.pixelBytes; i < bm.rec.rowBytes; ++i)
        ASSERT_EQ(bm.rec.pixels[y * bm.rec.rowBytes + i], kFill);
    // A second call finds the flag cleared and changes nothing.
    std::vector<uint8_t> once = bm.bytes;
    RBUnpremultiply8(&bm.rec);
    EXPECT_EQ(bm.bytes, once);
    // Not premultiplied: nothing happens.
    bm.bytes = before;
    // The flag is still 0 from the first call, so the restored pixels must come through unchanged.
    RBUnpremultiply8(&bm.rec);
    EXPECT_EQ(bm.bytes, before);
  }
}

TEST(UnpremultiplyKernels, SixteenBit) {
  TestBitmap bm(kFormat_RRGGBBAA, 3, 1);
  // Three cases: colour equal to alpha, full alpha, and alpha 0.
  const uint16_t px[3][4] = {{40000, 20000, 0, 40000}, {65535, 65535, 65535, 65535}, {5, 100, 65535, 0}};
  std::memcpy(bm.rec.pixels, px, sizeof px);
  bm.rec.premultiplied = 1;
  RBUnpremultiply16(&bm.rec);
  EXPECT_EQ(bm.rec.premultiplied, 0);
  // 40000 * 65536 / 40001 is 65534.4, so a colour equal to its alpha lands just short of 65535.
  EXPECT_EQ(Get16(bm.at(0, 0)), 65534);
  EXPECT_EQ(Get16(bm.at(0, 0) + 2), (20000ull * 65536) / 40001);
  EXPECT_EQ(Get16(bm.at(0, 0) + 6), 40000);
  // Full alpha makes the divisor 65536, which cancels the multiplier and leaves the value as it
  // was.
  EXPECT_EQ(Get16(bm.at(1, 0)), 65535);
  EXPECT_EQ(Get16(bm.at(2, 0)), static_cast<uint16_t>(5ull * 65536));          // alpha 0: low 16 bits
  EXPECT_EQ(Get16(bm.at(2, 0) + 4), static_cast<uint16_t>(65535ull * 65536));

  for (RBInteger f : {kFormat_ggAA, kFormat_CCMMYYKKAA}) {
    TestBitmap b(f, 64, 64);
    b.randomize(static_cast<uint32_t>(f));
    // The kernel works in place, so the expected values have to come from a copy taken before the
    // call.
    std::vector<uint8_t> in = b.bytes;
    b.rec.premultiplied = 1;
    RBUnpremultiply16(&b.rec);
    for (RBInteger y = 0; y < 64; ++y)
      for (RBInteger x = 0; x < 64; ++x) {
        const size_t at = static_cast<size_t>(y * b.rec.rowBytes + x * b.rec.pixelBytes);
        // 64-bit arithmetic is needed because 65535 * 65536 does not fit in a signed 32-bit
        // integer.
        const uint64_t a = Get16(in.data() + at + b.rec.alphaOffset);
        for (int c = 0; c + 1 < b.rec.channels; ++c) {
          const uint64_t v = Get16(in.data() + at + b.rec.componentOffsets[c]);
          ASSERT_EQ(Get16(b.at(x, y) + b.rec.componentOffsets[c]), static_cast<uint16_t>(v * 65536 / (a + 1)));
        }
      }
  }
  // A 16-bit format without alpha does nothing.
  TestBitmap cmyk(kFormat_CCMMYYKK, 4, 4);
  cmyk.randomize(2);
  std::vector<uint8_t> before = cmyk.bytes;
  // With the flag set, only the missing alpha channel can keep the kernel from changing pixels.
  cmyk.rec.premultiplied = 1;
  RBUnpremultiply16(&cmyk.rec);
  EXPECT_EQ(cmyk.bytes, before);
}

}  // namespace
