// Transfer functions, their tables, the row kernels beside the scalar
// reference, the importer's gamma and the built-in profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cpu.h"
#include "hdr_codec.h"
#include "hdr_format.h"
#include "hdr_transfer.h"
#include "rb_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The mantissa goes into all three channels, so returning red alone stands for the pixel.
// RgbeToFloat does the decoding, which ties the table tests to the codec's own scalar path.
// Mantissa 128 with exponent 129 gives 1.0.
float linearOf(uint8_t m, uint8_t e) {
  const uint8_t px[4] = {m, m, m, e};
  float r, g, b;
  hdr::RgbeToFloat(px, &r, &g, &b);
  return r;
}

// Comparing bit patterns tells -0 from 0 and lets a NaN equal itself, which == on floats would
// not. The copy through memcpy keeps the reinterpretation defined.
uint32_t bitsOf(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// The display tables are indexed by exponent << 8 | mantissa, so entry 0x8180 belongs to exponent
// 129 and mantissa 128, the linear value 1.0. The linear tables are indexed by the sample itself.
TEST(HdrTransfer, EveryTableEntryIsTheFormula) {
  const uint8_t* d8 = hdr::DisplayTable8();
  const uint16_t* d16 = hdr::DisplayTable16();
  const float* df = hdr::DisplayTableFloat();
  for (uint32_t i = 0; i < 65536; ++i) {
    float x = linearOf(static_cast<uint8_t>(i & 255), static_cast<uint8_t>(i >> 8));
    ASSERT_EQ(d8[i], hdr::Display8(x)) << i;
    ASSERT_EQ(d16[i], hdr::Display16(x)) << i;
    ASSERT_EQ(bitsOf(df[i]), bitsOf(hdr::LinearToDisplay(x))) << i;
  }
  const float* l8 = hdr::LinearTable8();
  // Samples are scaled by the float nearest 1/255, and below by the one nearest 1/65535. Dividing
  // by 255 instead can round differently in the last bit, and the comparison is of exact bits.
  for (uint32_t s = 0; s < 256; ++s) {
    ASSERT_EQ(bitsOf(l8[s]), bitsOf(hdr::DisplayToLinear(static_cast<float>(s) * 0.003921568859368563f))) << s;
  }
  const float* l16 = hdr::LinearTable16();
  for (uint32_t s = 0; s < 65536; ++s) {
    ASSERT_EQ(bitsOf(l16[s]), bitsOf(hdr::DisplayToLinear(static_cast<float>(s) * 1.5259021893143654e-05f))) << s;
  }
}

TEST(HdrTransfer, EightBitExportTablesAreTheFormula) {
  const float* lin = hdr::LinearTable8();
  // As long as the order is kept, the largest byte of a pixel also has the largest linear value,
  // so the shared exponent can be looked up from that byte without converting anything.
  for (int s = 1; s < 256; ++s) ASSERT_LE(lin[s - 1], lin[s]) << s;  // what the tables rely on
  const uint8_t* te = hdr::RgbeExponentTable8();
  const uint8_t* const* tm = hdr::RgbeMantissaRows8();
  // m is the largest sample of the pixel and c one at or below it. The exponent depends on m
  // alone, and row m holds the mantissa of every such c under that exponent. Entries with c above
  // m are not checked, since m would then not be the largest.
  for (uint32_t m = 0; m < 256; ++m) {
    for (uint32_t c = 0; c <= m; ++c) {
      uint8_t px[4];
      hdr::FloatToRgbe(hdr::LinearFrom8(m), hdr::LinearFrom8(c), 0.0f, px);
      ASSERT_EQ(tm[m][c], px[1]) << m << " " << c;
      ASSERT_EQ(tm[m][m], px[0]) << m;
      ASSERT_EQ(te[m], px[3]) << m;
    }
  }
}

// The transfer functions in 32-bit floats, step by step, with only the
// powers in double: every value an import or export meets.
float singleToDisplay(float x) {
  // The two curves do not meet at 0.0031308: just below it the line gives about 0.0404, while at
  // it the power form gives about -0.0121. Moving a value across the threshold, or turning < into
  // <=, therefore changes the result visibly.
  if (x <= 0.0f) return 0.0f;
  if (x >= 1.0f) return 1.0f;
  if (x < 0.0031308f) return 12.92f * x;
  // The exponent 1/1.8 is rounded to float before it is widened. Each volatile store rounds its
  // step to float, so the compiler can neither carry extra precision along nor fuse the
  // multiplication with the subtraction, either of which could change the last bit.
  volatile float p = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(1.0f / 1.8f)));
  volatile float scaled = 1.055f * p;
  return scaled - 0.055f;
}
float singleToLinear(float v) {
  if (v <= 0.0f) return 0.0f;
  if (v >= 1.0f) return 1.0f;
  if (v < 0.04045f) return v / 12.92f;
  volatile float shifted = v + 0.055f;
  volatile float base = shifted / 1.055f;
  return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(1.8f)));
}

// Mismatches are counted rather than asserted one by one, so a failure shows how far the
// arithmetic differs: a handful of values suggests rounding, thousands a different formula. The
// first sweep takes every mantissa and exponent pair, the second every 16-bit sample.
TEST(HdrTransfer, ArithmeticIsSinglePrecision) {
  size_t bad = 0;
  for (uint32_t i = 0; i < 65536; ++i) {
    float x = linearOf(static_cast<uint8_t>(i & 255), static_cast<uint8_t>(i >> 8));
    bad += bitsOf(hdr::LinearToDisplay(x)) != bitsOf(singleToDisplay(x));
  }
  for (uint32_t s = 0; s < 65536; ++s) {
    float v = static_cast<float>(s) * 1.5259021893143654e-05f;
    bad += bitsOf(hdr::DisplayToLinear(v)) != bitsOf(singleToLinear(v));
  }
  EXPECT_EQ(bad, 0u);
  // The thresholds themselves.
  EXPECT_EQ(bitsOf(hdr::LinearToDisplay(0.5f)), bitsOf(singleToDisplay(0.5f)));
  // Both comparisons in the formulas are strict, so a value equal to its threshold takes the power
  // branch, not the straight line.
  EXPECT_EQ(bitsOf(hdr::LinearToDisplay(0.0031308f)), bitsOf(singleToDisplay(0.0031308f)));
  EXPECT_EQ(bitsOf(hdr::DisplayToLinear(0.04045f)), bitsOf(singleToLinear(0.04045f)));
}

// Covers the clamps at both ends, the straight lines near zero and the part of the power curve
// below zero. For x = 0.004 the power is about 0.0465, and 1.055 times that less 0.055 gives about
// -0.0059. The lower bound of -0.01216 lies just under the curve's value at its threshold, where
// it is most negative.
TEST(HdrTransfer, FormulaBranches) {
  EXPECT_EQ(hdr::LinearToDisplay(-1), 0.0f);
  EXPECT_EQ(hdr::LinearToDisplay(0), 0.0f);
  EXPECT_EQ(hdr::LinearToDisplay(1), 1.0f);
  EXPECT_EQ(hdr::LinearToDisplay(7), 1.0f);
  EXPECT_EQ(hdr::LinearToDisplay(0.001f), 12.92f * 0.001f);
  EXPECT_LT(hdr::LinearToDisplay(0.004f), 0.0f);  // the negative stretch
  EXPECT_GT(hdr::LinearToDisplay(0.004f), -0.01216f);
  EXPECT_EQ(hdr::DisplayToLinear(-1), 0.0f);
  EXPECT_EQ(hdr::DisplayToLinear(1.5f), 1.0f);
  EXPECT_EQ(hdr::DisplayToLinear(0.04f), 0.04f / 12.92f);
}

// One pixel of RGBE through an import format.
Bytes importPixel(RBInteger format, Bytes rgbe) {
  // Twelve bytes hold the largest pixel, three floats. The 8-bit and 16-bit formats fill the first
  // 3 or 6 bytes and leave the rest zero, so callers read just the part their format defines.
  Bytes out(12);
  hdr::ImportRow(format, rgbe.data(), false, 1, out.data(), 12);
  return out;
}

TEST(HdrTransfer, ImportExamples) {
  struct Case {
    Bytes rgbe;
    int rgb;
  } cases[] = {
      {{128, 128, 128, 129}, 255}, {{128, 128, 128, 128}, 169}, {{184, 184, 184, 126}, 90},
      {{131, 131, 131, 120}, 7},   {{196, 196, 196, 120}, 10},  {{131, 131, 131, 121}, 0},
      {{0, 0, 0, 0}, 0},           {{255, 9, 9, 0}, 0},
  };
  for (const Case& c : cases) {
    Bytes out = importPixel(hdr::kImportRGB, c.rgbe);
    EXPECT_EQ(out[0], c.rgb) << int(c.rgbe[0]) << "," << int(c.rgbe[3]);
    EXPECT_EQ(out[1], c.rgb);
    EXPECT_EQ(out[2], c.rgb);
  }
  Bytes half = importPixel(hdr::kImportRRGGBB, {128, 128, 128, 128});
  uint16_t v16[3];
  memcpy(v16, half.data(), 6);
  // 0.6628167 * 65535 is 43437.7, rounded to the nearest.
  EXPECT_EQ(v16[0], 43438);
  EXPECT_EQ(v16[2], 43438);
  float vf[3];
  Bytes hf = importPixel(hdr::kImportRGBf, {128, 128, 128, 128});
  memcpy(vf, hf.data(), 12);
  EXPECT_NEAR(vf[0], 0.6628167f, 1e-7);
  // The integer formats clamp this pixel to 0, but the float format keeps the negative value as it
  // is.
  Bytes neg = importPixel(hdr::kImportRGBf, {131, 131, 131, 121});
  memcpy(vf, neg.data(), 12);
  EXPECT_NEAR(vf[1], -0.005917f, 1e-6);
}

// A record of the given format with pixels at `data`, enough for the row
// kernels and the checks.
RawBitmapRecord record(RBInteger format, uint8_t* data, RBInteger width) {
  // Everything not set below stays zero, including the first component offset, which is right for
  // formats that begin with red. The record merely points at the caller's buffer, so that buffer
  // must outlive it.
  RawBitmapRecord bm{};
  bm.width = width;
  bm.height = 1;
  bm.pixels = data;
  bm.isValid = 1;
  bm.imageFormat = format;
  bm.depth = 8;
  bm.colorSpace = kRBColorSpaceRGB;
  switch (format) {
    case kRBFormat_g: bm.pixelBytes = 1; bm.colorSpace = kRBColorSpaceGray; break;
    case kRBFormat_gg: bm.pixelBytes = 2; bm.depth = 16; bm.colorSpace = kRBColorSpaceGray; break;
    // Offsets 1, 2 and 3 step over the alpha byte at the front of the pixel.
    case kRBFormat_ARGB:
      bm.pixelBytes = 4;
      bm.componentOffsets[0] = 1;
      bm.componentOffsets[1] = 2;
      bm.componentOffsets[2] = 3;
      break;
    case kRBFormat_RRGGBB:
      bm.pixelBytes = 6;
      bm.depth = 16;
      bm.componentOffsets[1] = 2;
      bm.componentOffsets[2] = 4;
      break;
    case kRBFormat_RGBf:
      bm.pixelBytes = 12;
      bm.depth = 32;
      bm.isFloat = 1;
      bm.componentOffsets[1] = 4;
      bm.componentOffsets[2] = 8;
      break;
    case kRBFormat_CMYK: bm.pixelBytes = 4; bm.colorSpace = kRBColorSpaceCMYK; break;
    default: bm.pixelBytes = 3; bm.componentOffsets[1] = 1; bm.componentOffsets[2] = 2; break;
  }
  // Rows are packed without padding. This has to follow the switch, which sets pixelBytes.
  bm.rowBytes = width * bm.pixelBytes;
  return bm;
}

// The result is four planes of n bytes one after another: the red, green and blue mantissas, then
// the exponents. No memo is passed, so float rows take the path without one.
Bytes exportRow(const RawBitmapRecord& bm, hdr::EncodePath path) {
  size_t n = static_cast<size_t>(bm.width);
  Bytes planes(4 * n);
  hdr::ExportRow(&bm, path, bm.pixels, n, planes.data());
  return planes;
}

// Planar bytes of pixel j.
Bytes pixelOf(const Bytes& planes, size_t n, size_t j) {
  // With n = 256, pixel 3 is gathered from bytes 3, 259, 515 and 771.
  return {planes[j], planes[n + j], planes[2 * n + j], planes[3 * n + j]};
}

// The reference the kernels are held to. It takes linear values, so callers convert their samples
// before calling it.
Bytes scalar(float r, float g, float b) {
  Bytes px(4);
  hdr::FloatToRgbe(r, g, b, px.data());
  return px;
}

// Sample 128 becomes 0.3167 linear, which is 0.6334 * 2^-1: the exponent is 128 - 1 = 127 and the
// mantissa 0.6334 * 256 = 162. Sample 10 lies on the straight line, 0.003035 = 0.7770 * 2^-8, so
// the exponent is 120. Its mantissa of 198.9 is cut to 198, not rounded.
TEST(HdrTransfer, ExportExamples) {
  struct Case {
    uint8_t sample;
    Bytes rgbe;
  } cases[] = {
      {255, {128, 128, 128, 129}}, {128, {162, 162, 162, 127}}, {10, {198, 198, 198, 120}}, {0, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    Bytes px = {c.sample, c.sample, c.sample};
    RawBitmapRecord bm = record(kRBFormat_RGB, px.data(), 1);
    EXPECT_EQ(exportRow(bm, hdr::kEncodeRgb8), c.rgbe) << int(c.sample);
  }
  // Samples above 1 must be clamped before the exponent is chosen. Unclamped, 7.0 = 0.875 * 2^3
  // would give the pixel exponent 131 and shrink the other two mantissas.
  float over[3] = {1.5f, 7.0f, 1.0f};
  RawBitmapRecord bm = record(kRBFormat_RGBf, reinterpret_cast<uint8_t*>(over), 1);
  EXPECT_EQ(exportRow(bm, hdr::kEncodeFloat), (Bytes{128, 128, 128, 129}));
}

// The export kernels agree with the scalar reference FloatToRgbe of the
// formula's linear values, for every 8-bit and 16-bit sample.
TEST(HdrTransfer, ExportKernelsMatchTheReference) {
  {
    // Red runs through all byte values three times while blue falls once from 255 to 0 in steps of
    // three pixels, so the channel that sets the exponent changes along the row.
    const size_t n = 256 * 3;
    Bytes px(3 * n);
    for (size_t j = 0; j < n; ++j) {
      px[3 * j] = static_cast<uint8_t>(j);
      px[3 * j + 1] = static_cast<uint8_t>(j * 7 / 3);
      px[3 * j + 2] = static_cast<uint8_t>(255 - j / 3);
    }
    RawBitmapRecord bm = record(kRBFormat_RGB, px.data(), n);
    Bytes planes = exportRow(bm, hdr::kEncodeRgb8);
    for (size_t j = 0; j < n; ++j) {
      ASSERT_EQ(pixelOf(planes, n, j),
                scalar(hdr::LinearFrom8(px[3 * j]), hdr::LinearFrom8(px[3 * j + 1]), hdr::LinearFrom8(px[3 * j + 2])))
          << j;
    }
    Bytes argb(4 * 256);
    for (size_t j = 0; j < 256; ++j) {
      argb[4 * j] = 77;  // alpha, ignored
      argb[4 * j + 1] = static_cast<uint8_t>(j);
      argb[4 * j + 2] = static_cast<uint8_t>(j / 2);
      argb[4 * j + 3] = 3;
    }
    RawBitmapRecord bma = record(kRBFormat_ARGB, argb.data(), 256);
    Bytes pa = exportRow(bma, hdr::kEncodeRgb8);
    for (size_t j = 0; j < 256; ++j) {
      ASSERT_EQ(pixelOf(pa, 256, j), scalar(hdr::LinearFrom8(j), hdr::LinearFrom8(j / 2), hdr::LinearFrom8(3)));
    }
  }
  {
    // One pixel for every 16-bit value. Red rises while green falls, so the two swap order in the
    // middle of the row, and blue wraps around at its own pace.
    const size_t n = 65536;
    std::vector<uint16_t> gray(n), rgb(3 * n);
    for (size_t j = 0; j < n; ++j) {
      gray[j] = static_cast<uint16_t>(j);
      rgb[3 * j] = static_cast<uint16_t>(j);
      rgb[3 * j + 1] = static_cast<uint16_t>(65535 - j);
      rgb[3 * j + 2] = static_cast<uint16_t>(j * 31);
    }
    RawBitmapRecord bg = record(kRBFormat_gg, reinterpret_cast<uint8_t*>(gray.data()), n);
    Bytes pg = exportRow(bg, hdr::kEncodeGray16);
    RawBitmapRecord bc = record(kRBFormat_RRGGBB, reinterpret_cast<uint8_t*>(rgb.data()), n);
    Bytes pc = exportRow(bc, hdr::kEncodeRgb16);
    for (size_t j = 0; j < n; ++j) {
      float v = hdr::LinearFrom16(j);
      ASSERT_EQ(pixelOf(pg, n, j), scalar(v, v, v)) << j;
      ASSERT_EQ(pixelOf(pc, n, j),
                scalar(hdr::LinearFrom16(rgb[3 * j]), hdr::LinearFrom16(rgb[3 * j + 1]), hdr::LinearFrom16(rgb[3 * j + 2])))
          << j;
    }
  }
  {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-0.2f, 1.2f);
    const size_t n = 20000;
    std::vector<float> f(3 * n);
    for (auto& v : f) v = any(rng);
    // The odd values sit in different channels of the first four pixels: NaN in red, infinity in
    // green, minus infinity in blue, and a tiny positive number in red again.
    f[0] = NAN;
    f[4] = INFINITY;
    f[8] = -INFINITY;
    f[9] = 1e-36f;
    // Repeated values too, so the memo serves some of them.
    for (size_t i = 3 * n / 2; i < 3 * n; ++i) f[i] = f[i % 97];
    RawBitmapRecord bm = record(kRBFormat_RGBf, reinterpret_cast<uint8_t*>(f.data()), n);
    Bytes planes = exportRow(bm, hdr::kEncodeFloat);
    // The memo has to be initialised before its first use. It may save work but must not change a
    // byte, so the row exported with it is compared with the one exported without.
    hdr::LinearMemo memo;
    hdr::LinearMemoInit(&memo);
    Bytes memoed(4 * n);
    hdr::ExportRow(&bm, hdr::kEncodeFloat, bm.pixels, n, memoed.data(), &memo);
    EXPECT_EQ(memoed, planes);
    for (size_t j = 0; j < n; ++j) {
      ASSERT_EQ(pixelOf(planes, n, j),
                scalar(hdr::DisplayToLinear(f[3 * j]), hdr::DisplayToLinear(f[3 * j + 1]), hdr::DisplayToLinear(f[3 * j + 2])))
          << j;
    }
  }
}

// The float export's table against the formula for every sample below 1
// (all 2^30 of them, on a few threads), and the samples at and above it.
TEST(HdrTransfer, LinearTopTableIsTheFormulaForEverySample) {
  const uint32_t* t = hdr::LinearTopTable();
  // The top 16 bits of a positive float are its sign, its exponent and 7 stored mantissa bits.
  // With the implied leading one that makes 8 significant bits, as many as an RGBE mantissa holds.
  // 1.0 gives 0x3F80. Zero, negatives and NaN all fail the comparison and give 0.
  auto formulaTop = [](uint32_t bits) -> uint32_t {
    float v;
    memcpy(&v, &bits, 4);
    float lin = hdr::DisplayToLinear(v);
    return lin > 0.0f ? bitsOf(lin) >> 16 : 0;
  };
  unsigned threads = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is not known, so at least one thread is
  // forced.
  threads = threads < 1 ? 1 : threads > 8 ? 8 : threads;
  // Each thread writes only its own slot, so no lock is needed. UINT32_MAX means no mismatch, and
  // it lies outside the range of samples being tried.
  std::vector<uint32_t> firstBad(threads, UINT32_MAX);
  std::vector<std::thread> pool;
  // Rounded up so that no key is left over: 10 keys on 4 threads make shares of 3, 3, 3 and 1. The
  // last share can run past the end, hence the second bound in the loop.
  const uint32_t keysPer = (hdr::kLinearTopKeys + threads - 1) / threads;
  for (unsigned i = 0; i < threads; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and stays alive until the joins below.
    pool.emplace_back([&, i] {
      for (uint32_t k = i * keysPer; k < (i + 1) * keysPer && k < hdr::kLinearTopKeys; ++k) {
        // The high half of an entry holds the top bits or the marker for a key the table does not
        // settle. Such a key must answer with the marker for every one of its samples, so that the
        // caller falls back to the formula, while any other key must be exact throughout.
        const bool none = t[k] >> 16 == hdr::kLinearTopNone;
        for (uint32_t j = 0; j < (1u << hdr::kLinearTopShift); ++j) {
          const uint32_t bits = k << hdr::kLinearTopShift | j;
          const uint32_t top = hdr::LinearTopOf(t, bits);
          if (none ? top != hdr::kLinearTopNone : top != formulaTop(bits)) {
            firstBad[i] = bits;
            return;
          }
        }
      }
    });
  }
  // The slots may be read only after every thread has finished.
  for (auto& th : pool) th.join();
  for (uint32_t bad : firstBad) EXPECT_EQ(bad, UINT32_MAX) << std::hex << bad;
  // These bit patterns lie beyond the keys: from 1 upwards, infinity included, all samples share
  // one answer, while negatives, -0 and NaNs count as black.
  for (float v : {1.0f, 1.0000001f, 7.5f, 3e38f, INFINITY}) EXPECT_EQ(hdr::LinearTopOf(t, bitsOf(v)), hdr::kLinearTopOne) << v;
  for (float v : {-0.0f, -1e-30f, -0.5f, -INFINITY, NAN, -NAN}) EXPECT_EQ(hdr::LinearTopOf(t, bitsOf(v)), 0u) << v;
  EXPECT_EQ(hdr::LinearTopOf(t, 0), 0u);
  // The black limit: the top bits of the largest float below 1e-32.
  float black;
  // Filling the low half with ones gives the largest float that shares these top bits, and adding
  // 1 gives the first float with the next ones. Together the two checks place 1e-32 within one
  // step of the top bits, at most 1/128 of the value, above the limit.
  const uint32_t blackBits = static_cast<uint32_t>(hdr::LinearTopBlack()) << 16 | 0xFFFF;
  memcpy(&black, &blackBits, 4);
  EXPECT_GE(static_cast<double>(black), 1e-32 * (1 - 1.0 / 128));
  const uint32_t above = blackBits + 1;
  float next;
  memcpy(&next, &above, 4);
  EXPECT_GE(static_cast<double>(next), 1e-32);
}

// Pixels where the float export leaves the table: samples at each side of
// a key's step, keys the table does not settle, linear values about 1e-32,
// beside bright and black components; flat and planar forms alike.
TEST(HdrTransfer, FloatExportAtTheTableEdges) {
  const uint32_t* t = hdr::LinearTopTable();
  std::vector<float> samples;
  auto add = [&](uint32_t bits) {
    float v;
    memcpy(&v, &bits, 4);
    samples.push_back(v);
  };
  size_t none = 0;
  for (uint32_t k = 0; k < hdr::kLinearTopKeys; k += 37) {
    const uint32_t lo = k << hdr::kLinearTopShift;
    if (t[k] >> 16 == hdr::kLinearTopNone) ++none;
    // The low half of an entry is the offset within the key at which the top bits move on to their
    // next value. Offsets step - 1 and step are the last sample before the change and the first
    // after it. Values from kLinearTopNoStep up mean that the key has no change.
    const uint32_t step = t[k] & 0xFFFF;
    if (step < hdr::kLinearTopNoStep) {
      add(lo + step - 1);
      add(lo + step);
    }
    add(lo);
  }
  // The count of unsettled keys carries on from the loop above. If the stride of 37 met fewer than
  // 20, this scan adds more from the start of the table.
  for (uint32_t k = 0; k < hdr::kLinearTopKeys && none < 20; ++k) {
    if (t[k] >> 16 == hdr::kLinearTopNone) {
      add((k << hdr::kLinearTopShift) + 5);
      ++none;
    }
  }
  // Display samples whose linear value is about 1e-32 (v / 12.92).
  for (uint32_t b = bitsOf(0.99e-32f); b < bitsOf(1.01e-32f); b += 61) {
    float lin;
    memcpy(&lin, &b, 4);
    samples.push_back(lin * 12.92f);
  }
  // Close to the limit every single float is tried. A display sample of 1.292e-31 is far below
  // 0.04045, so it takes the straight line and dividing by 12.92 brings it back to about 1e-32.
  for (float lin = 0.999e-32f; lin < 1.001e-32f; lin = nextafterf(lin, 1.0f)) samples.push_back(lin * 12.92f);
  for (float v : {0.0f, 1.0f, 0.5f, 1e-33f, NAN, -0.25f}) samples.push_back(v);
  std::mt19937 rng(11);
  const size_t n = 3 * samples.size() + 1;  // odd
  std::vector<float> f(3 * n);
  // Red walks through all samples in order, three times over, while green and blue are drawn at
  // random. Every sample thus meets several different neighbours.
  for (size_t i = 0; i < f.size(); ++i) f[i] = samples[(i % 3 == 0 ? i / 3 : rng()) % samples.size()];
  RawBitmapRecord bm = record(kRBFormat_RGBf, reinterpret_cast<uint8_t*>(f.data()), n);
  Bytes planes = exportRow(bm, hdr::kEncodeFloat);
  Bytes flat(4 * n);
  hdr::ExportRowFlat(&bm, hdr::kEncodeFloat, bm.pixels, n, flat.data());
  for (size_t j = 0; j < n; ++j) {
    Bytes want = scalar(hdr::DisplayToLinear(f[3 * j]), hdr::DisplayToLinear(f[3 * j + 1]), hdr::DisplayToLinear(f[3 * j + 2]));
    ASSERT_EQ(pixelOf(planes, n, j), want) << j << " " << f[3 * j] << " " << f[3 * j + 1] << " " << f[3 * j + 2];
    ASSERT_EQ(Bytes(flat.begin() + 4 * j, flat.begin() + 4 * j + 4), want) << j;
  }
}

// The float export at every processor level against the formula: odd widths,
// rows at every offset within a vector, samples of every kind (the table's
// steps, keys it does not settle, near black, out of range), groups with and
// without a pixel the vector form hands back.
TEST(HdrTransfer, FloatExportFormsMatchTheReference) {
  const uint32_t* t = hdr::LinearTopTable();
  std::vector<float> pool;
  auto add = [&](uint32_t bits) {
    float v;
    memcpy(&v, &bits, 4);
    pool.push_back(v);
  };
  for (uint32_t k = 0; k < hdr::kLinearTopKeys; k += 101) {
    const uint32_t lo = k << hdr::kLinearTopShift, step = t[k] & 0xFFFF;
    add(lo);
    if (step < hdr::kLinearTopNoStep) {
      add(lo + step - 1);
      add(lo + step);
    }
    if (t[k] >> 16 == hdr::kLinearTopNone) add(lo + 1);
  }
  // Unlike the loop above, this one skips nothing: every unsettled key puts a sample into the
  // pool.
  for (uint32_t k = 0; k < hdr::kLinearTopKeys; ++k) {
    if (t[k] >> 16 == hdr::kLinearTopNone) add((k << hdr::kLinearTopShift) + 77);
  }
  for (float v : {0.0f, -0.0f, 1.0f, 2.0f, 0.5f, 1.3e-31f, 1e-40f, INFINITY, -INFINITY, NAN, -NAN, -0.5f}) pool.push_back(v);
  std::mt19937 rng(17);
  const rbk::Isa levels[] = {rbk::Isa::kScalar, rbk::Isa::kSSSE3, rbk::Isa::kAVX2, rbk::Isa::kAVX512};
  for (size_t n : {1, 7, 8, 9, 31, 257, 1001}) {
    // Offsets are in bytes, so most of them leave the floats themselves unaligned. That is why
    // samples are written and read with memcpy here.
    for (size_t offset = 0; offset < 32; offset += 5) {
      Bytes data(12 * n + offset);
      for (size_t i = 0; i < 3 * n; ++i) {
        // Mostly plain samples, now and then one that needs the formula.
        float v = rng() % 16 == 0 ? pool[rng() % pool.size()] : static_cast<float>(rng() % 1000) / 999.0f;
        // 1.2e-31 / 12.92 is 9.3e-33, just under the black limit.
        if (rng() % 64 == 0) v = 1.2e-31f;  // linear just below 1e-32
        memcpy(data.data() + offset + 4 * i, &v, 4);
      }
      const uint8_t* px = data.data() + offset;
      RawBitmapRecord bm = record(kRBFormat_RGBf, const_cast<uint8_t*>(px), n);
      Bytes want(4 * n);
      for (size_t j = 0; j < n; ++j) {
        float f[3];
        memcpy(f, px + 12 * j, 12);
        Bytes p = scalar(hdr::DisplayToLinear(f[0]), hdr::DisplayToLinear(f[1]), hdr::DisplayToLinear(f[2]));
        memcpy(want.data() + 4 * j, p.data(), 4);
      }
      for (rbk::Isa level : levels) {
        rbk::LimitCpu(level);
        Bytes planes = exportRow(bm, hdr::kEncodeFloat);
        Bytes flat(4 * n);
        hdr::ExportRowFlat(&bm, hdr::kEncodeFloat, px, n, flat.data());
        EXPECT_EQ(flat, want) << n << " " << offset << " " << static_cast<int>(level);
        for (size_t j = 0; j < n; ++j) {
          ASSERT_EQ(pixelOf(planes, n, j), Bytes(want.begin() + 4 * j, want.begin() + 4 * j + 4))
              << n << " " << offset << " " << j << " " << static_cast<int>(level);
        }
      }
      // The cap outlasts the loop, so it is lifted for whatever runs next.
      rbk::LimitCpu(rbk::Isa::kAVX512);
    }
  }
}

// The 8-bit export at every processor level, flat and in planes, for every
// (r, g, b) triple: rows of 3-byte pixels of odd widths at odd addresses,
// and 4-byte pixels with the samples at every offset order.
TEST(HdrTransfer, EightBitExportFormsMatchForEveryPixel) {
  const rbk::Isa levels[] = {rbk::Isa::kScalar, rbk::Isa::kSSSE3, rbk::Isa::kAVX2, rbk::Isa::kAVX512};
  const size_t n = 4093;  // odd: every row ends in a partial group
  Bytes data(3 * n + 1);
  uint32_t next = 0;
  // 2^24 triples in rows of 4093 take 4100 rows. The last row has 9 new triples left, and the mask
  // below lets the rest of it start again from black.
  while (next < (1u << 24)) {
    for (size_t j = 0; j < n; ++j, ++next) {
      const uint32_t v = next & 0xFFFFFF;
      data[1 + 3 * j] = static_cast<uint8_t>(v >> 16);
      data[2 + 3 * j] = static_cast<uint8_t>(v >> 8);
      data[3 + 3 * j] = static_cast<uint8_t>(v);
    }
    RawBitmapRecord bm = record(kRBFormat_RGB, data.data() + 1, n);
    Bytes want;
    for (rbk::Isa level : levels) {
      rbk::LimitCpu(level);
      Bytes planes = exportRow(bm, hdr::kEncodeRgb8);
      Bytes flat(4 * n);
      hdr::ExportRowFlat(&bm, hdr::kEncodeRgb8, bm.pixels, n, flat.data());
      // The first level, scalar, supplies the expected row, and every 61st pixel of it, 68 in a
      // row, is checked against the reference. The other levels are then compared with the whole
      // row, which costs far less than running the reference on every triple.
      if (want.empty()) {
        want = flat;
        for (size_t j = 0; j < n; j += 61) {
          const uint8_t* px = bm.pixels + 3 * j;
          ASSERT_EQ(Bytes(flat.begin() + 4 * j, flat.begin() + 4 * j + 4),
                    scalar(hdr::LinearFrom8(px[0]), hdr::LinearFrom8(px[1]), hdr::LinearFrom8(px[2])));
        }
      }
      ASSERT_EQ(flat, want) << next << " " << static_cast<int>(level);
      for (size_t j = 0; j < n; ++j) {
        ASSERT_EQ(pixelOf(planes, n, j), Bytes(want.begin() + 4 * j, want.begin() + 4 * j + 4)) << next << " " << j;
      }
    }
    rbk::LimitCpu(rbk::Isa::kAVX512);
  }
  std::mt19937 rng(11);
  // Each entry gives the byte offsets of red, green and blue within the pixel. The byte left out
  // holds random data, which a kernel must not let into the result.
  const uint8_t orders[][3] = {{1, 2, 3}, {0, 1, 2}, {3, 2, 1}, {2, 0, 3}};
  // Four-byte pixels, samples in any order, rows off alignment; widths
  // ending in every kind of partial step; flat and into planes.
  for (size_t width : {1, 8, 9, 10, 11, 15, 16, 17, 23, 24, 31, 33, 255}) {
    for (const auto& order : orders) {
      Bytes buf(4 * width + 1);
      uint8_t* px = buf.data() + 1;
      for (size_t i = 0; i < 4 * width; ++i) px[i] = static_cast<uint8_t>(rng());
      RawBitmapRecord bm = record(kRBFormat_ARGB, px, width);
      for (int k = 0; k < 3; ++k) bm.componentOffsets[k] = order[k];
      Bytes want(4 * width);
      for (size_t j = 0; j < width; ++j) {
        Bytes p = scalar(hdr::LinearFrom8(px[4 * j + order[0]]), hdr::LinearFrom8(px[4 * j + order[1]]),
                         hdr::LinearFrom8(px[4 * j + order[2]]));
        memcpy(want.data() + 4 * j, p.data(), 4);
      }
      for (rbk::Isa level : levels) {
        rbk::LimitCpu(level);
        Bytes flat(4 * width);
        hdr::ExportRowFlat(&bm, hdr::kEncodeRgb8, px, width, flat.data());
        EXPECT_EQ(flat, want) << width << " " << static_cast<int>(level);
        Bytes planes = exportRow(bm, hdr::kEncodeRgb8);
        for (size_t j = 0; j < width; ++j) {
          EXPECT_EQ(pixelOf(planes, width, j), Bytes(want.begin() + 4 * j, want.begin() + 4 * j + 4))
              << width << " " << j << " " << static_cast<int>(level);
        }
      }
      rbk::LimitCpu(rbk::Isa::kAVX512);
    }
  }
}

// The float export's vector forms against the scalar one at every key of the
// table: the first and last sample of each key and the two around its step,
// as the largest sample of a pixel and beside the largest of others, so
// every top bits value meets exponents above and below its own.
TEST(HdrTransfer, FloatExportFormsAgreeAtEveryTableKey) {
  const uint32_t* t = hdr::LinearTopTable();
  std::vector<uint32_t> samples;
  for (uint32_t k = 0; k < hdr::kLinearTopKeys; ++k) {
    const uint32_t lo = k << hdr::kLinearTopShift, step = t[k] & 0xFFFF;
    samples.push_back(lo);
    // kLinearTopNoStep also serves as the number of samples in a key, so this is the key's last
    // one.
    samples.push_back(lo + hdr::kLinearTopNoStep - 1);
    if (step < hdr::kLinearTopNoStep) {
      samples.push_back(lo + step - 1);
      samples.push_back(lo + step);
    }
  }
  // Past the keys: above 1 up to the largest finite value, infinity and the
  // NaNs sharing its key, the NaNs after it, negatives from -0 on.
  for (uint32_t bits : {0x3F800000u, 0x3F800001u, 0x3FFFFFFFu, 0x40000000u, 0x7F7FFFFFu, 0x7F800000u, 0x7F800001u,
                        0x7F803FFFu, 0x7F804000u, 0x7FC00000u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xBF800000u,
                        0xFF800000u, 0xFFFFFFFFu}) {
    samples.push_back(bits);
  }
  std::mt19937 rng(29);
  const size_t n = samples.size() + 5;  // not a whole number of groups
  std::vector<uint32_t> px(3 * n);
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t j = 0; j < n; ++j) {
      const uint32_t s = samples[j % samples.size()];
      // Multiplying by 7919 jumps far through the list from one pixel to the next, and the pass
      // shifts the start, so a sample meets neighbours of quite different size in each pass.
      const uint32_t other = samples[(j * 7919 + static_cast<size_t>(pass) * 104729) % samples.size()];
      const uint32_t any = samples[rng() % samples.size()];
      // The sample in each position in turn.
      px[3 * j + static_cast<size_t>(pass)] = s;
      // In pass 1 the sample is green, its distant partner blue and the random one red. The
      // remainder wraps the positions around.
      px[3 * j + static_cast<size_t>(pass + 1) % 3] = other;
      px[3 * j + static_cast<size_t>(pass + 2) % 3] = any;
    }
    RawBitmapRecord bm = record(kRBFormat_RGBf, reinterpret_cast<uint8_t*>(px.data()), n);
    // The scalar output is the expected result here, not the formula, which other tests compare
    // with the scalar form.
    rbk::LimitCpu(rbk::Isa::kScalar);
    const Bytes wantPlanes = exportRow(bm, hdr::kEncodeFloat);
    Bytes want(4 * n);
    hdr::ExportRowFlat(&bm, hdr::kEncodeFloat, bm.pixels, n, want.data());
    // Each vector form (the processor may stop short of a level: then the
    // one below runs again).
    for (rbk::Isa level : {rbk::Isa::kAVX2, rbk::Isa::kAVX512}) {
      rbk::LimitCpu(level);
      Bytes flat(4 * n);
      hdr::ExportRowFlat(&bm, hdr::kEncodeFloat, bm.pixels, n, flat.data());
      const Bytes planes = exportRow(bm, hdr::kEncodeFloat);
      // Lifted before the checks, because a failing ASSERT leaves the test at once.
      rbk::LimitCpu(rbk::Isa::kAVX512);
      for (size_t j = 0; j < n; ++j) {
        ASSERT_EQ(Bytes(flat.begin() + 4 * j, flat.begin() + 4 * j + 4),
                  Bytes(want.begin() + 4 * j, want.begin() + 4 * j + 4))
            << pass << " " << j << " " << static_cast<int>(level);
      }
      ASSERT_EQ(planes, wantPlanes) << pass << " " << static_cast<int>(level);
    }
  }
}

// The flat form of every export path stores what the planar form does.
TEST(HdrTransfer, FlatExportIsThePlanesInterleaved) {
  std::mt19937 rng(3);
  const size_t n = 1001;
  // Twelve bytes a pixel is more than the widest integer format here needs, 6 for three 16-bit
  // samples. The extra byte makes room for starting at an odd address, where 16-bit samples are
  // unaligned too.
  Bytes data(12 * n + 1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<float> f(3 * n);
  std::uniform_real_distribution<float> any(-0.1f, 1.1f);
  for (auto& v : f) v = any(rng);
  const struct {
    RBInteger format;
    hdr::EncodePath path;
  } cases[] = {{kRBFormat_g, hdr::kEncodeGray8},     {kRBFormat_ARGB, hdr::kEncodeRgb8}, {kRBFormat_RGB, hdr::kEncodeRgb8},
               {kRBFormat_gg, hdr::kEncodeGray16},   {kRBFormat_RRGGBB, hdr::kEncodeRgb16},
               {kRBFormat_RGBf, hdr::kEncodeFloat}};
  for (const auto& c : cases) {
    // Rows at an odd address, except floats (their own aligned buffer).
    uint8_t* px = c.path == hdr::kEncodeFloat ? reinterpret_cast<uint8_t*>(f.data()) : data.data() + 1;
    RawBitmapRecord bm = record(c.format, px, n);
    Bytes planes = exportRow(bm, c.path);
    Bytes flat(4 * n);
    hdr::ExportRowFlat(&bm, c.path, bm.pixels, n, flat.data());
    for (size_t j = 0; j < n; ++j) {
      ASSERT_EQ(Bytes(flat.begin() + 4 * j, flat.begin() + 4 * j + 4), pixelOf(planes, n, j)) << c.format << " " << j;
    }
  }
}

// The same random bytes are read once as four planes and once as interleaved pixels, so both
// layouts are tested from one buffer. The kernels must match decoding with RgbeToFloat followed by
// the display formulas.
TEST(HdrTransfer, ImportKernelsMatchTheReference) {
  std::mt19937 rng(9);
  const size_t n = 5000;
  Bytes planes(4 * n);
  for (auto& b : planes) b = static_cast<uint8_t>(rng());
  // Random bytes rarely give exponent 0, the case for black, so every 13th pixel of the planar
  // reading is forced to it.
  for (size_t j = 0; j < n; j += 13) planes[3 * n + j] = 0;
  for (bool planar : {true, false}) {
    Bytes out8(3 * n), out16(6 * n), outf(12 * n);
    hdr::ImportRow(hdr::kImportRGB, planes.data(), planar, n, out8.data(), 3);
    hdr::ImportRow(hdr::kImportRRGGBB, planes.data(), planar, n, out16.data(), 6);
    hdr::ImportRow(hdr::kImportRGBf, planes.data(), planar, n, outf.data(), 12);
    for (size_t j = 0; j < n; ++j) {
      uint8_t px[4];
      for (int k = 0; k < 4; ++k) px[k] = planar ? planes[k * n + j] : planes[4 * j + k];
      float lin[3];
      hdr::RgbeToFloat(px, &lin[0], &lin[1], &lin[2]);
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(out8[3 * j + c], hdr::Display8(lin[c]));
        uint16_t v16;
        memcpy(&v16, &out16[6 * j + 2 * c], 2);
        ASSERT_EQ(v16, hdr::Display16(lin[c]));
        float vf;
        memcpy(&vf, &outf[12 * j + 4 * c], 4);
        ASSERT_EQ(bitsOf(vf), bitsOf(hdr::LinearToDisplay(lin[c])));
      }
    }
  }
  // A negative step lays the pixels out backwards.
  Bytes fwd(3 * n), back(3 * n);
  hdr::ImportRow(hdr::kImportRGB, planes.data(), true, n, fwd.data(), 3);
  // The destination starts at the last pixel and moves back 3 bytes at a time. With n = 5000 the
  // green of pixel 0 lands at byte 14998 instead of byte 1.
  hdr::ImportRow(hdr::kImportRGB, planes.data(), true, n, back.data() + 3 * (n - 1), -3);
  for (size_t j = 0; j < n; ++j) ASSERT_EQ(fwd[3 * j + 1], back[3 * (n - 1 - j) + 1]);
}

// The first part pairs each format with its export path, CMYK having none. The second starts from
// a usable record and spoils one property at a time, so that each rejection can be put down to
// that property.
TEST(HdrTransfer, EncodePathsAndUsableBitmaps) {
  uint8_t px[64] = {};
  struct Case {
    RBInteger format;
    hdr::EncodePath path;
  } cases[] = {{kRBFormat_g, hdr::kEncodeGray8},   {kRBFormat_gg, hdr::kEncodeGray16}, {kRBFormat_RGB, hdr::kEncodeRgb8},
               {kRBFormat_ARGB, hdr::kEncodeRgb8}, {kRBFormat_RRGGBB, hdr::kEncodeRgb16}, {kRBFormat_RGBf, hdr::kEncodeFloat},
               {kRBFormat_CMYK, hdr::kEncodeNone}};
  for (const Case& c : cases) {
    RawBitmapRecord bm = record(c.format, px, 2);
    EXPECT_EQ(hdr::ChooseEncodePath(&bm), c.path) << c.format;
    if (c.path != hdr::kEncodeNone) {
      EXPECT_TRUE(hdr::BitmapUsable(&bm, c.path)) << c.format;
    }
  }
  RawBitmapRecord bm = record(kRBFormat_RGB, px, 2);
  RawBitmapRecord bad = bm;
  bad.isValid = 0;
  EXPECT_FALSE(hdr::BitmapUsable(&bad, hdr::kEncodeRgb8));
  bad = bm;
  // Two pixels of 3 bytes need 6.
  bad.rowBytes = 5;
  EXPECT_FALSE(hdr::BitmapUsable(&bad, hdr::kEncodeRgb8));
  bad = bm;
  bad.componentOffsets[2] = 3;  // outside the 3-byte pixel
  EXPECT_FALSE(hdr::BitmapUsable(&bad, hdr::kEncodeRgb8));
  bad = bm;
  bad.pixels = nullptr;
  EXPECT_FALSE(hdr::BitmapUsable(&bad, hdr::kEncodeRgb8));
  bad = bm;
  bad.height = 0;
  EXPECT_FALSE(hdr::BitmapUsable(&bad, hdr::kEncodeRgb8));
  bad = record(kRBFormat_RGBf, px, 2);
  // Three floats need 12 bytes, and the blue offset of 8 already lies past this pixel. rowBytes is
  // set to match the smaller pixel, so the row length cannot be what causes the rejection.
  bad.pixelBytes = 8;
  bad.rowBytes = 16;
  EXPECT_FALSE(hdr::BitmapUsable(&bad, hdr::kEncodeFloat));
  // 16-bit samples must fit their pixel too.
  bad = record(kRBFormat_RRGGBB, px, 2);
  // A 16-bit sample at offset 5 covers bytes 5 and 6, one past the 6-byte pixel. The last offset
  // that fits is 4.
  bad.componentOffsets[2] = 5;
  EXPECT_FALSE(hdr::BitmapUsable(&bad, hdr::kEncodeRgb16));
}

// The arguments are the two extents in file order, the orientation and the bytes per pixel.
// Orientation 5 stores columns, so the extents come back swapped.
TEST(HdrTransfer, PictureSizes) {
  RBInteger w = 0, h = 0;
  EXPECT_TRUE(hdr::PictureSize(640, 480, 1, 3, &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_TRUE(hdr::PictureSize(200, 300, 5, 3, &w, &h));  // columns: X extent first
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  EXPECT_FALSE(hdr::PictureSize(0, 5, 1, 3, &w, &h));
  EXPECT_FALSE(hdr::PictureSize(5, 0, 1, 3, &w, &h));
  EXPECT_FALSE(hdr::PictureSize(-5, 5, 1, 3, &w, &h));
  // The byte count would be about 5.5e19, more than 64 bits can hold, so the product must be
  // checked and not merely computed.
  EXPECT_FALSE(hdr::PictureSize(INT32_MAX, INT32_MAX, 1, 12, &w, &h));
  if (sizeof(void*) == 4) {
    // 7.5e9 bytes exceed a 32-bit address space, so this rejection is expected only where pointers
    // have 4 bytes.
    EXPECT_FALSE(hdr::PictureSize(50000, 50000, 1, 3, &w, &h));
  }
}

TEST(HdrTransfer, GammaFromHeader) {
  hdr::HeaderInfo info{};
  EXPECT_EQ(hdr::GammaFromHeader(&info), 1.8f);
  info.valid = hdr::kValidGamma;
  struct Case {
    float header, gamma;
  } cases[] = {{2.2f, 0.45f}, {1.0f, 1.0f}, {1.8f, 0.56f}, {0.5f, 2.0f}, {0.0f, 1.8f}, {-2.0f, 1.8f},
               {INFINITY, 1.8f}, {NAN, 1.8f}, {1e-40f, 1.8f}};
  for (const Case& c : cases) {
    info.gamma = c.header;
    EXPECT_EQ(hdr::GammaFromHeader(&info), c.gamma) << c.header;
  }
}

// ICC numbers are stored high byte first. Each byte is widened to unsigned before the shift, since
// a byte of 128 or more shifted by 24 would not fit a signed int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
std::string text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The profile has a 128-byte header, a tag count, eleven 12-byte table entries and then the tag
// data. The entries end at 132 + 11 * 12 = 264, where the first tag begins, and the last tag ends
// at 552 + 36 = 588, the total size. The three TRC entries share one curve at offset 520.
TEST(HdrProfile, LayoutAsTabulated) {
  const uint8_t* p = hdr::BuiltInSrgbProfile();
  EXPECT_EQ(be32(p), 588u);
  EXPECT_EQ(text(p + 4, 4), "lcms");
  EXPECT_EQ(be32(p + 8), 0x04300000u);
  EXPECT_EQ(text(p + 12, 12), std::string("mntrRGB XYZ "));
  const uint8_t date[12] = {0x07, 0xE4, 0, 1, 0, 18, 0, 15, 0, 43, 0, 47};
  EXPECT_EQ(memcmp(p + 24, date, 12), 0);
  EXPECT_EQ(text(p + 36, 8), "acspAPPL");
  for (int i = 44; i < 68; ++i) EXPECT_EQ(p[i], 0) << i;
  // The illuminant in 16.16 fixed point: 0xF6D6 / 65536 = 0.9642, then 1.0 and 0.8249.
  EXPECT_EQ(be32(p + 68), 0x0000F6D6u);
  EXPECT_EQ(be32(p + 72), 0x00010000u);
  EXPECT_EQ(be32(p + 76), 0x0000D32Du);
  EXPECT_EQ(text(p + 80, 4), "lcms");
  for (int i = 84; i < 128; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(be32(p + 128), 11u);
  struct Tag {
    const char* sig;
    uint32_t offset, size;
    const char* type;
  } tags[] = {{"desc", 264, 54, "mluc"}, {"cprt", 320, 76, "mluc"}, {"wtpt", 396, 20, "XYZ "},
              {"chad", 416, 44, "sf32"}, {"rXYZ", 460, 20, "XYZ "}, {"bXYZ", 480, 20, "XYZ "},
              {"gXYZ", 500, 20, "XYZ "}, {"rTRC", 520, 32, "para"}, {"gTRC", 520, 32, "para"},
              {"bTRC", 520, 32, "para"}, {"chrm", 552, 36, "chrm"}};
  for (int i = 0; i < 11; ++i) {
    const uint8_t* e = p + 132 + 12 * i;
    EXPECT_EQ(text(e, 4), tags[i].sig);
    EXPECT_EQ(be32(e + 4), tags[i].offset) << tags[i].sig;
    EXPECT_EQ(be32(e + 8), tags[i].size) << tags[i].sig;
    EXPECT_EQ(text(p + tags[i].offset, 4), tags[i].type) << tags[i].sig;
    EXPECT_EQ(be32(p + tags[i].offset + 4), 0u) << tags[i].sig;
  }
  // desc: one en-US record of 26 bytes at 28, "sRGB built-in" in UTF-16BE.
  const uint8_t* desc = p + 264;
  EXPECT_EQ(be32(desc + 8), 1u);
  EXPECT_EQ(be32(desc + 12), 12u);
  EXPECT_EQ(text(desc + 16, 4), "enUS");
  EXPECT_EQ(be32(desc + 20), 26u);
  EXPECT_EQ(be32(desc + 24), 28u);
  std::string name;
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(desc[28 + 2 * i], 0);
    name += static_cast<char>(desc[29 + 2 * i]);
  }
  EXPECT_EQ(name, "sRGB built-in");
  // The description ends at 264 + 54 = 318, and two zero bytes pad it so that the next tag starts
  // on a multiple of four.
  EXPECT_EQ(p[318], 0);
  EXPECT_EQ(p[319], 0);
  const uint8_t* cprt = p + 320;
  EXPECT_EQ(be32(cprt + 20), 48u);
  EXPECT_EQ(be32(cprt + 24), 28u);
  // The 48 bytes are 24 UTF-16 characters. The text itself is not compared, only that every
  // character has a zero high byte and is not a control code below the space.
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(cprt[28 + 2 * i], 0);
    EXPECT_GE(cprt[29 + 2 * i], 0x20);
  }
  // Signed 16.16 numbers: 0x00010C42 is 1.0479 and 0xFFFFF325 is -0.0502. They start 8 bytes into
  // the tag, after its type and four reserved bytes.
  const uint32_t chad[9] = {0x00010C42, 0x000005DE, 0xFFFFF325, 0x00000793, 0x0000FD90,
                            0xFFFFFBA1, 0xFFFFFDA2, 0x000003DC, 0x0000C06E};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(be32(p + 424 + 4 * i), chad[i]);
  // One component is checked for each primary: X of red, Z of blue and Y of green.
  EXPECT_EQ(be32(p + 468), 0x00006FA0u);
  EXPECT_EQ(be32(p + 488 + 8), 0x0000B6C3u);
  EXPECT_EQ(be32(p + 508 + 4), 0x0000B787u);
  EXPECT_EQ(p[528], 0);
  EXPECT_EQ(p[529], 3);
  // Function type 3 takes five parameters, here 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92 and
  // 0.04045, each in 16.16 fixed point.
  const uint32_t para[5] = {0x00026666, 0x0000F2A7, 0x00000D59, 0x000013D0, 0x00000A5B};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(be32(p + 532 + 4 * i), para[i]);
  EXPECT_EQ(p[561], 3);
  // The x and y chromaticities of red, green and blue: 0.64 and 0.33, 0.30 and 0.60, 0.15 and
  // 0.06.
  const uint32_t chrm[6] = {0x0000A3D7, 0x0000547B, 0x00004CCD, 0x0000999A, 0x00002666, 0x00000F5C};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(be32(p + 564 + 4 * i), chrm[i]);
}

}  // namespace
