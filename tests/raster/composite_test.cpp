// DrawBitmap over hand-built records: clipping, the row-blit fast path, the
// generic path against its per-pixel reference, and the rules' own cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "composite_kernels.h"
#include "cpu.h"
#include "cpu_levels.h"
#include "test_bitmap.h"

namespace {

using rbcomp::Area;

// The tests draw small bitmaps with chosen or seeded random pixels and compare whole pixel
// buffers, so a stray write outside the drawn area shows up as well as a wrong blend. Clip turns a
// position into an Area, which DrawGeneric and DrawGenericReference then take; Draw does the whole
// job from a position. Expected results come from a second route over the same starting bytes: the
// reference, the source record's row blit, a separate copy of the pixels, or values written out by
// hand. Both sides must therefore start from identical bytes before either one draws.
constexpr RBInteger kMaxInt = std::numeric_limits<RBInteger>::max();
constexpr RBInteger kMinInt = std::numeric_limits<RBInteger>::min();

TEST(DrawBitmapClip, VisibleArea) {
  TestBitmap dst(kFormat_RGB, 10, 8), src(kFormat_RGB, 4, 3);
  struct Case {
    RBInteger x, y;
    bool visible;
    Area a;   // dstX, dstY, srcX, srcY, cols, rows
  };
  // The source is 4 x 3 and the destination 10 x 8. At (8, 6) the space left is 10 - 8 = 2 columns
  // and 8 - 6 = 2 rows. At (-3, -2) the area starts at source pixel (3, 2), which leaves one
  // column and one row. The extreme positions would overflow a plain x + width or -x, so they
  // check that clipping reaches its answer without such a wrap.
  const Case cases[] = {
      {0, 0, true, {0, 0, 0, 0, 4, 3}},
      {8, 6, true, {8, 6, 0, 0, 2, 2}},
      {-3, -2, true, {0, 0, 3, 2, 1, 1}},   // x = -width + 1: exactly one column
      {10, 0, false, {}},                   // x = destination width
      {0, 8, false, {}},
      {-4, 0, false, {}},                   // x = -source width
      {0, -3, false, {}},
      {9, 7, true, {9, 7, 0, 0, 1, 1}},
      {kMaxInt, 0, false, {}},
      {kMinInt, 0, false, {}},
      {0, kMaxInt, false, {}},
      {0, kMinInt, false, {}},
      {kMinInt, kMinInt, false, {}},
  };
  for (const Case& c : cases) {
    Area a;
    ASSERT_EQ(rbcomp::Clip(dst.rec, src.rec, c.x, c.y, &a), c.visible) << c.x << "," << c.y;
    // When nothing is visible the returned area is not looked at, so Clip may leave it in any
    // state.
    if (!c.visible) continue;
    EXPECT_EQ(a.dstX, c.a.dstX);
    EXPECT_EQ(a.dstY, c.a.dstY);
    EXPECT_EQ(a.srcX, c.a.srcX);
    EXPECT_EQ(a.srcY, c.a.srcY);
    EXPECT_EQ(a.cols, c.a.cols);
    EXPECT_EQ(a.rows, c.a.rows);
  }
  // A source larger than the destination on both sides.
  TestBitmap big(kFormat_RGB, 30, 20);
  Area a;
  // At -5 the 30-wide source still has 25 columns, cut to the 10 of the destination; at -6 the 20
  // rows leave 14, cut to 8. Both the near and the far side are clipped in one call.
  ASSERT_TRUE(rbcomp::Clip(dst.rec, big.rec, -5, -6, &a));
  EXPECT_EQ(a.cols, 10);
  EXPECT_EQ(a.rows, 8);
  EXPECT_EQ(a.srcX, 5);
  EXPECT_EQ(a.srcY, 6);
  // Invalid bitmaps have nothing visible.
  src.rec.isValid = 0;
  // Position (0, 0) was visible for this same pair in the table above, so the cleared flag alone
  // must cause the refusal.
  EXPECT_FALSE(rbcomp::Clip(dst.rec, src.rec, 0, 0, &a));
}

// Gives the expected return value of both generic draws: they must report success for exactly the
// pairs this accepts.
bool Compatible(const TestBitmap& d, const TestBitmap& s) { return rbcomp::GenericCompatible(d.rec, s.rec); }

TEST(DrawBitmapGeneric, RowPathMatchesTheReferenceForEveryPair) {
  for (RBInteger sf : AllFormats()) {
    for (RBInteger df : AllFormats()) {
      const std::string what = std::string(FormatName(sf)) + " onto " + FormatName(df);
      // The two bitmaps get different row padding, so a path that steps one of them by the other's
      // row size reads or writes the wrong pixels.
      TestBitmap src(sf, 13, 5, 3), fast(df, 11, 6, 2), ref(df, 11, 6, 2);
      // Seeds are built from the two format values, so a failing pair gets the same pixels again
      // on the next run.
      if (src.rec.isFloat) src.randomizeFloats(static_cast<uint32_t>(sf * 31 + df));
      else src.randomize(static_cast<uint32_t>(sf * 31 + df));
      fast.randomize(static_cast<uint32_t>(df * 17 + sf));
      ref.bytes = fast.bytes;
      // Make some source alphas 0 and 255 (and 65535) to reach those branches.
      if (src.rec.hasAlpha)
        for (RBInteger x = 0; x < 13; x += 3) {
          // Filling by bytes suits both depths: two bytes of 255 read back as 65535. Row 1 gets
          // transparent pixels and row 2 opaque ones, in every third column.
          std::memset(src.at(x, 1) + src.rec.alphaOffset, 0, src.rec.depth / 8);
          std::memset(src.at(x, 2) + src.rec.alphaOffset, 255, src.rec.depth / 8);
        }
      Area a;
      // At (-2, 1) the area is 11 columns from source column 2 and 5 rows from destination row 1.
      // Destination row 0 stays outside it and is still part of the buffer comparison.
      ASSERT_TRUE(rbcomp::Clip(fast.rec, src.rec, -2, 1, &a));
      const bool ok = Compatible(fast, src);
      ASSERT_EQ(rbcomp::DrawGeneric(fast.rec, src.rec, a), ok) << what;
      ASSERT_EQ(rbcomp::DrawGenericReference(ref.rec, src.rec, a), ok) << what;
      ASSERT_EQ(fast.bytes, ref.bytes) << what;
      if (!ok) {
        // A refused draw must not write. The starting destination is rebuilt from the same size
        // and seed as above, because fast may already have been changed by the call.
        TestBitmap untouched(df, 11, 6, 2);
        untouched.randomize(static_cast<uint32_t>(df * 17 + sf));
        ASSERT_EQ(fast.bytes, untouched.bytes) << what;
      }
    }
  }
}

// 8-bit blends of every colour over every alpha, onto a destination value
// and alpha that vary too.
TEST(DrawBitmapGeneric, EightBitBlendsForEveryColourAlphaPair) {
  // Each source layout here has alpha, as the loops write through alphaOffset. The destinations
  // cover gray and CMYK with and without alpha, plus crossings between gray and RGB.
  const std::pair<RBInteger, RBInteger> pairs[] = {{kFormat_gA, kFormat_g},       {kFormat_Ag, kFormat_gA},
                                                   {kFormat_CMYKA, kFormat_CMYK}, {kFormat_CMYKA, kFormat_CMYKA},
                                                   {kFormat_gA, kFormat_RGBA},    {kFormat_RGBA, kFormat_gA}};
  for (const auto& [sf, df] : pairs) {
    TestBitmap src(sf, 256, 256), fast(df, 256, 256), ref(df, 256, 256);
    for (int a = 0; a < 256; ++a)
      for (int v = 0; v < 256; ++v) {
        uint8_t* s = src.at(v, a);
        // Column is the colour and row is the alpha. The step of 41 makes the channels differ and
        // wraps at 256: v = 250 gives 35 in channel 1. The loop also runs over the alpha channel,
        // so the alpha has to be stored after it.
        for (int c = 0; c < src.rec.channels; ++c) s[src.rec.componentOffsets[c]] = static_cast<uint8_t>(v + 41 * c);
        s[src.rec.alphaOffset] = static_cast<uint8_t>(a);
        uint8_t* d = fast.at(v, a);
        for (int c = 0; c < fast.rec.channels; ++c) d[fast.rec.componentOffsets[c]] = static_cast<uint8_t>(a * 7 + v * 3 + c);
      }
    ref.bytes = fast.bytes;
    // The draw overwrites the destination, and the written-out rule below needs the old values.
    std::vector<uint8_t> before = fast.bytes;
    Area a;
    ASSERT_TRUE(rbcomp::Clip(fast.rec, src.rec, 0, 0, &a));
    ASSERT_TRUE(rbcomp::DrawGeneric(fast.rec, src.rec, a));
    ASSERT_TRUE(rbcomp::DrawGenericReference(ref.rec, src.rec, a));
    ASSERT_EQ(fast.bytes, ref.bytes) << FormatName(sf) << " onto " << FormatName(df);
    if (df != kFormat_g) continue;
    // gA onto g: the rule written out.
    for (int al = 0; al < 256; ++al)
      for (int v = 0; v < 256; ++v) {
        // One byte per pixel and unpadded rows make al * 256 + v the position of the pixel.
        const int d = before[static_cast<size_t>(al * 256 + v)];
        // With al = 128, v = 200 and d = 50 this is (127 x 50 + 200 x 128) / 255 = 125.29,
        // truncated to 125.
        const int want = al == 0 ? d : static_cast<int>(((255.0 - al) * d + static_cast<double>(v) * al) / 255.0);
        ASSERT_EQ(fast.at(v, al)[0], want) << v << "," << al;
      }
  }
}

TEST(DrawBitmapGeneric, SixteenBitBlendsAgreeWithTheReference) {
  // All 16-bit triples would be far too many, so the list holds the values next to byte and range
  // limits, and the loop adds 40 spread ones up to 39 x 1637 + 11 = 63854, giving 53 values.
  std::vector<uint16_t> values = {0, 1, 2, 127, 128, 255, 256, 257, 32767, 32768, 65279, 65534, 65535};
  for (int i = 0; i < 40; ++i) values.push_back(static_cast<uint16_t>(i * 1637 + 11));
  const int n = static_cast<int>(values.size());
  for (const auto& [sf, df] : std::vector<std::pair<RBInteger, RBInteger>>{
           {kFormat_RRGGBBAA, kFormat_RRGGBB}, {kFormat_RRGGBBAA, kFormat_RRGGBBAA}, {kFormat_ggAA, kFormat_gg},
           {kFormat_CCMMYYKKAA, kFormat_CCMMYYKKAA}, {kFormat_RRGGBBAA, kFormat_ggAA}}) {
    TestBitmap src(sf, n * n, n), fast(df, n * n, n), ref(df, n * n, n);
    for (int ai = 0; ai < n; ++ai)
      for (int si = 0; si < n; ++si)
        for (int di = 0; di < n; ++di) {
          // Row is the alpha index; the column packs source and destination indices, so si = 2, di
          // = 5 lands in column 2 x 53 + 5 = 111. The bitmap must be n * n wide for this.
          uint8_t* s = src.at(si * n + di, ai);
          for (int c = 0; c < src.rec.channels; ++c) Put16(s + src.rec.componentOffsets[c], values[static_cast<size_t>((si + c) % n)]);
          Put16(s + src.rec.alphaOffset, values[static_cast<size_t>(ai)]);
          uint8_t* d = fast.at(si * n + di, ai);
          // Channels take neighbouring list entries, wrapping at the end. Where the destination
          // has alpha, this loop sets it too, so destination alpha varies along with di.
          for (int c = 0; c < fast.rec.channels; ++c) Put16(d + fast.rec.componentOffsets[c], values[static_cast<size_t>((di + c) % n)]);
        }
    ref.bytes = fast.bytes;
    Area a;
    ASSERT_TRUE(rbcomp::Clip(fast.rec, src.rec, 0, 0, &a));
    ASSERT_TRUE(rbcomp::DrawGeneric(fast.rec, src.rec, a));
    ASSERT_TRUE(rbcomp::DrawGenericReference(ref.rec, src.rec, a));
    ASSERT_EQ(fast.bytes, ref.bytes) << FormatName(sf) << " onto " << FormatName(df);
  }
}

// One source pixel drawn onto one destination pixel through the whole path.
void DrawOne(TestBitmap& dst, TestBitmap& src) { rbcomp::Draw(dst.rec, src.rec, 0, 0); }

TEST(DrawBitmap, CasesOfTheRules) {
  {  // RGBA (200, 0, 0, alpha 128) over black RGB: trunc(128 x 200 / 255.0) = 100.
    TestBitmap src(kFormat_RGBA, 1, 1), dst(kFormat_RGB, 1, 1);
    const uint8_t px[4] = {200, 0, 0, 128};
    std::memcpy(src.at(0, 0), px, 4);
    DrawOne(dst, src);
    EXPECT_EQ(dst.at(0, 0)[0], 100);
    EXPECT_EQ(dst.at(0, 0)[1], 0);
  }
  {  // Alpha 0 leaves the pixel; alpha 255 replaces the colour.
    TestBitmap src(kFormat_BGRA, 2, 1), dst(kFormat_XRGB, 2, 1);
    const uint8_t px[8] = {1, 2, 3, 0, 4, 5, 6, 255};
    std::memcpy(src.rec.pixels, px, 8);
    const uint8_t d[8] = {9, 10, 11, 12, 13, 14, 15, 16};
    std::memcpy(dst.rec.pixels, d, 8);
    DrawOne(dst, src);
    // BGRA bytes 4, 5, 6 are blue, green, red, so XRGB receives 6, 5, 4 after its X byte, and that
    // X byte keeps its old 13.
    const uint8_t want[8] = {9, 10, 11, 12, 13, 6, 5, 4};
    EXPECT_EQ(0, std::memcmp(dst.rec.pixels, want, 8));
  }
  {  // Alpha 128 over alpha 128: trunc((x + x - x x) x 255) = 191.
    TestBitmap src(kFormat_RGBA, 1, 1), dst(kFormat_RGBA, 1, 1);
    src.at(0, 0)[3] = 128;
    dst.at(0, 0)[3] = 128;
    DrawOne(dst, src);
    // 128 / 255 = 0.50196, so the sum is 0.75196 and times 255 gives 191.75, which is truncated,
    // not rounded.
    EXPECT_EQ(dst.at(0, 0)[3], 191);
  }
  {  // RGB onto g: the weighted luminance.
    TestBitmap src(kFormat_RGB, 2, 1), dst(kFormat_g, 2, 1);
    const uint8_t px[6] = {255, 255, 255, 255, 0, 0};
    std::memcpy(src.rec.pixels, px, 6);
    DrawOne(dst, src);
    EXPECT_EQ(dst.at(0, 0)[0], 255);
    // Pure red gives 54, where an equal average would give 85. Drawing thus weights the channels,
    // unlike the conversion kernels, which average them.
    EXPECT_EQ(dst.at(1, 0)[0], 54);
  }
  {  // g onto RGB: the gray value in all three channels.
    TestBitmap src(kFormat_g, 1, 1), dst(kFormat_BGR, 1, 1);
    src.at(0, 0)[0] = 77;
    DrawOne(dst, src);
    EXPECT_EQ(dst.at(0, 0)[0], 77);
    EXPECT_EQ(dst.at(0, 0)[1], 77);
    EXPECT_EQ(dst.at(0, 0)[2], 77);
  }
  {  // CMYK onto RGBA draws nothing.
    TestBitmap src(kFormat_CMYK, 2, 2), dst(kFormat_RGBA, 2, 2);
    src.randomize(1);
    dst.randomize(2);
    std::vector<uint8_t> before = dst.bytes;
    DrawOne(dst, src);
    EXPECT_EQ(dst.bytes, before);
  }
  {  // RRGGBB onto RGB goes through the 16-bit row blit: reduced values.
    TestBitmap src(kFormat_RRGGBB, 1, 1), dst(kFormat_RGB, 1, 1);
    // Reduction divides by 257 and truncates: 65535 gives 255, 257 gives 1 and 256 gives 0.
    const uint16_t px[3] = {65535, 257, 256};
    std::memcpy(src.rec.pixels, px, 6);
    DrawOne(dst, src);
    EXPECT_EQ(dst.at(0, 0)[0], 255);
    EXPECT_EQ(dst.at(0, 0)[1], 1);
    EXPECT_EQ(dst.at(0, 0)[2], 0);
  }
  {  // RRGGBB onto RRGGBBAA uses the generic path and makes the alpha opaque.
    TestBitmap src(kFormat_RRGGBB, 1, 1), dst(kFormat_RRGGBBAA, 1, 1);
    const uint16_t px[3] = {1000, 2000, 3000};
    std::memcpy(src.rec.pixels, px, 6);
    DrawOne(dst, src);
    const uint16_t want[4] = {1000, 2000, 3000, 65535};
    EXPECT_EQ(0, std::memcmp(dst.rec.pixels, want, 8));
  }
  {  // RRGGBBAA with alpha 65535 over RRGGBB replaces the colour exactly.
    TestBitmap src(kFormat_RRGGBBAA, 1, 1), dst(kFormat_RRGGBB, 1, 1);
    const uint16_t px[4] = {65535, 12345, 1, 65535};
    std::memcpy(src.rec.pixels, px, 8);
    const uint16_t d[3] = {7, 65535, 40000};
    std::memcpy(dst.rec.pixels, d, 6);
    DrawOne(dst, src);
    // Only the first 6 bytes are compared, since the destination has no place for the source
    // alpha.
    EXPECT_EQ(0, std::memcmp(dst.rec.pixels, px, 6));
  }
  {  // RGBf onto RGBf copies the floats.
    TestBitmap src(kFormat_RGBf, 2, 1), dst(kFormat_RGBf, 2, 1);
    src.randomizeFloats(5);
    DrawOne(dst, src);
    EXPECT_EQ(dst.bytes, src.bytes);
  }
}

TEST(DrawBitmap, FastPathHandsEveryVisibleRowToTheSourceBlit) {
  for (RBInteger sf : AllFormats()) {
    for (RBInteger df : AllFormats()) {
      TestBitmap probe(df, 1, 1), srcProbe(sf, 1, 1);
      // The comparison needs a source row blit, and those write 8-bit RGB destinations, so other
      // pairs are skipped. The one-pixel bitmaps exist just to read these record fields.
      if (probe.rec.colorSpace != kSpaceRGB || probe.rec.depth != 8 || !srcProbe.rec.blitRowToRGB) continue;
      TestBitmap src(sf, 9, 7, 2), drawn(df, 12, 5, 1), manual(df, 12, 5, 1);
      if (src.rec.isFloat) src.randomizeFloats(static_cast<uint32_t>(sf));
      else src.randomize(static_cast<uint32_t>(sf));
      drawn.randomize(static_cast<uint32_t>(df));
      manual.bytes = drawn.bytes;
      rbcomp::Draw(drawn.rec, src.rec, 5, -3);
      // The destination's alpha picks the blit, whether or not the source has alpha.
      RBBlitRowFn blit = manual.rec.hasAlpha ? src.rec.blitRowToRGBA : src.rec.blitRowToRGB;
      // At (5, -3) the 9 x 7 source shows min(9, 12 - 5) = 7 columns and 7 - 3 = 4 rows, so
      // destination row v takes source row v + 3.
      for (RBInteger v = 0; v < 4; ++v) blit(&manual.rec, manual.at(5, v), &src.rec, src.at(0, v + 3), 7);
      ASSERT_EQ(drawn.bytes, manual.bytes) << FormatName(sf) << " onto " << FormatName(df);
    }
  }
}

// The row-level forms of the common cases against the source's own row
// blit, for every colour/alpha pair and varying destination colour and alpha.
TEST(DrawBitmap, CommonCasesMatchTheRowBlitForEveryColourAlphaPair) {
  const RBInteger dsts[] = {kFormat_RGB,  kFormat_BGR,  kFormat_RGBX, kFormat_XRGB, kFormat_BGRX,
                            kFormat_XBGR, kFormat_RGBA, kFormat_ARGB, kFormat_BGRA, kFormat_ABGR};
  for (RBInteger sf : {kFormat_RGBA, kFormat_ARGB, kFormat_BGRA, kFormat_ABGR, kFormat_RGB, kFormat_XBGR}) {
    TestBitmap src(sf, 256, 256);
    for (int a = 0; a < 256; ++a)
      for (int v = 0; v < 256; ++v) {
        uint8_t* p = src.at(v, a);
        p[src.rec.redOffset] = static_cast<uint8_t>(v);
        p[src.rec.greenOffset] = static_cast<uint8_t>(255 - v);
        // The three colours follow different formulas, so swapped channels show: v = 100 stores
        // 100, 155 and 700 mod 256 = 188.
        p[src.rec.blueOffset] = static_cast<uint8_t>(v * 7);
        if (src.rec.hasAlpha) p[src.rec.alphaOffset] = static_cast<uint8_t>(a);
      }
    for (RBInteger df : dsts) {
      TestBitmap drawn(df, 256, 256, 5), manual(df, 256, 256, 5);
      drawn.randomize(static_cast<uint32_t>(df * 3 + sf));
      manual.bytes = drawn.bytes;
      rbcomp::Draw(drawn.rec, src.rec, 0, 0);
      RBBlitRowFn blit = manual.rec.hasAlpha ? src.rec.blitRowToRGBA : src.rec.blitRowToRGB;
      for (RBInteger v = 0; v < 256; ++v) blit(&manual.rec, manual.at(0, v), &src.rec, src.at(0, v), 256);
      ASSERT_EQ(drawn.bytes, manual.bytes) << FormatName(sf) << " onto " << FormatName(df);
    }
  }
}

TEST(DrawBitmap, ABitmapDrawnOntoItselfIsDrawnAsItWas) {
  for (RBInteger f : {kFormat_RGBA, kFormat_RGB, kFormat_RRGGBBAA, kFormat_gA}) {
    for (const auto& [x, y] : std::vector<std::pair<RBInteger, RBInteger>>{{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {2, 3}, {-3, -1}, {0, 0}}) {
      TestBitmap bm(f, 8, 6, 4), copy(f, 8, 6, 4);
      bm.randomize(static_cast<uint32_t>(f + x * 10 + y));
      copy.bytes = bm.bytes;
      // Source and destination share no memory here, so this result is what the self-draw below
      // must reproduce.
      rbcomp::Draw(bm.rec, copy.rec, x, y);   // from a separate copy of the pixels
      TestBitmap self(f, 8, 6, 4);
      self.randomize(static_cast<uint32_t>(f + x * 10 + y));
      // A shift of (1, 0) writes pixels that are still to be read, and (-1, 0) does so in the
      // other direction, so one fixed copy order cannot serve all offsets. At (0, 0) pixels with
      // alpha are blended over themselves.
      rbcomp::Draw(self.rec, self.rec, x, y);
      ASSERT_EQ(self.bytes, bm.bytes) << FormatName(f) << " at " << x << "," << y;
    }
  }
  // Two records over one buffer (e.g. two bitmaps on one caller block).
  TestBitmap bm(kFormat_RGBA, 8, 6), ref(kFormat_RGBA, 8, 6), copy(kFormat_RGBA, 8, 6);
  bm.randomize(9);
  ref.bytes = bm.bytes;
  copy.bytes = bm.bytes;
  // Copying the record copies the pixel pointer, not the pixels, so alias and bm.rec are different
  // records over one buffer. Overlap cannot be found by comparing record addresses.
  RawBitmapRecord alias = bm.rec;
  alias.imageFormat = kFormat_BGRA;
  std::swap(alias.redOffset, alias.blueOffset);
  // The record states the channel positions twice, by colour name and by index. Both must be
  // swapped together or the record contradicts itself.
  std::swap(alias.componentOffsets[0], alias.componentOffsets[2]);
  RawBitmapRecord copyAlias = copy.rec;
  copyAlias.redOffset = alias.redOffset, copyAlias.blueOffset = alias.blueOffset;
  std::memcpy(copyAlias.componentOffsets, alias.componentOffsets, 8);
  rbcomp::Draw(bm.rec, alias, 1, 1);
  rbcomp::Draw(ref.rec, copyAlias, 1, 1);
  EXPECT_EQ(bm.bytes, ref.bytes);
}


const RBInteger kBlendSources[] = {kFormat_RGBA, kFormat_ARGB, kFormat_BGRA, kFormat_ABGR};
const RBInteger kBlendDestinations[] = {kFormat_RGB,  kFormat_BGR,  kFormat_RGBX, kFormat_XRGB, kFormat_BGRX,
                                        kFormat_XBGR, kFormat_RGBA, kFormat_ARGB, kFormat_BGRA, kFormat_ABGR};

// Every source alpha over every destination alpha, at every processor level:
// source alpha a in row a, destination alpha da in column da.
TEST(DrawBitmap, AlphaCombineForEveryAlphaPairAtEveryLevel) {
  for (rbk::Isa level : CpuLevels()) {
    CpuLimit limit(level);
    for (RBInteger sf : kBlendSources) {
      TestBitmap src(sf, 256, 256);
      src.randomize(static_cast<uint32_t>(sf));
      for (int a = 0; a < 256; ++a)
        for (int x = 0; x < 256; ++x) src.at(x, a)[src.rec.alphaOffset] = static_cast<uint8_t>(a);
      for (RBInteger df : {kFormat_RGBA, kFormat_ARGB, kFormat_BGRA, kFormat_ABGR}) {
        TestBitmap drawn(df, 256, 256), manual(df, 256, 256);
        drawn.randomize(static_cast<uint32_t>(df * 5 + sf));
        for (int y = 0; y < 256; ++y)
          for (int da = 0; da < 256; ++da) drawn.at(da, y)[drawn.rec.alphaOffset] = static_cast<uint8_t>(da);
        manual.bytes = drawn.bytes;
        rbcomp::Draw(drawn.rec, src.rec, 0, 0);
        for (RBInteger v = 0; v < 256; ++v)
          src.rec.blitRowToRGBA(&manual.rec, manual.at(0, v), &src.rec, src.at(0, v), 256);
        ASSERT_EQ(drawn.bytes, manual.bytes)
            << FormatName(sf) << " onto " << FormatName(df) << " at level " << static_cast<int>(level);
      }
    }
  }
}

// Row lengths around the four- and eight-pixel steps, rows starting at odd
// byte addresses, padded rows and rows that end the buffer, and runs of
// alpha 0 and 255 as whole steps and across steps: the bytes of the
// source's row blit, and nothing written outside the drawn area.
TEST(DrawBitmap, CommonCasesOnOddWidthsAndUnalignedRowsAtEveryLevel) {
  for (rbk::Isa level : CpuLevels()) {
    CpuLimit limit(level);
    for (RBInteger sf : kBlendSources) {
      for (RBInteger df : kBlendDestinations) {
        for (RBInteger width : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 33, 64, 67}) {
          for (bool padded : {true, false}) {
            // Unpadded, the drawn area ends where both buffers end.
            const RBInteger dw = padded ? width + 3 : width;
            TestBitmap src(sf, width + 1, 6, padded ? 3 : 0);
            TestBitmap drawn(df, dw, 7, padded ? 5 : 0), manual(df, dw, 7, padded ? 5 : 0);
            src.randomize(static_cast<uint32_t>(sf * 7 + df + width));
            // Rows 1 and 2 all transparent or all opaque; rows 3 and 4 in
            // runs of eight of either and of mixed alphas, row 3 in step
            // with the drawn area (which starts at source column 1).
            for (RBInteger x = 0; x <= width; ++x) {
              const RBInteger run3 = ((x + 7) / 8) % 3, run4 = (x / 8) % 3;
              src.at(x, 1)[src.rec.alphaOffset] = 0;
              src.at(x, 2)[src.rec.alphaOffset] = 255;
              src.at(x, 3)[src.rec.alphaOffset] = static_cast<uint8_t>(run3 == 0 ? 0 : run3 == 1 ? 255 : x);
              src.at(x, 4)[src.rec.alphaOffset] = static_cast<uint8_t>(run4 == 0 ? 0 : run4 == 1 ? 255 : x);
            }
            drawn.randomize(static_cast<uint32_t>(df * 11 + sf + width));
            manual.bytes = drawn.bytes;
            // From source column 1, so that with the odd row lengths rows
            // on neither side start at aligned addresses.
            rbcomp::Draw(drawn.rec, src.rec, -1, 1);
            RBBlitRowFn blit = manual.rec.hasAlpha ? src.rec.blitRowToRGBA : src.rec.blitRowToRGB;
            for (RBInteger v = 0; v < 6; ++v) blit(&manual.rec, manual.at(0, v + 1), &src.rec, src.at(1, v), width);
            ASSERT_EQ(drawn.bytes, manual.bytes) << FormatName(sf) << " onto " << FormatName(df) << ", width "
                                                 << width << (padded ? ", padded" : "") << ", level "
                                                 << static_cast<int>(level);
          }
        }
      }
    }
  }
}

}  // namespace
