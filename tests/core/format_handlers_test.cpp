// Format table and the per-pixel, fill, alpha and component entries of the
// thirteen format handlers, exercised on hand-built records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "test_bitmap.h"

namespace {

// ---- format table ---------------------------------------------------------------

struct FormatRow {
  // The number a bitmap stores as its image format and the key for RBFindFormat. Values have gaps,
  // so a row's position in the list is not its value.
  RBInteger value;
  const char* name;
  // pixelBytes can exceed what the channels need: RGBX has 3 channels in 4 bytes. depth is bits
  // per component, and space is 0 for gray, 1 for RGB, 2 for CMYK.
  int channels, pixelBytes, depth, space, alpha;
  // Byte offsets of the named channels inside one pixel, N where the format has no such channel.
  // Gray formats keep their gray under r, and CMYK formats keep cyan, magenta and yellow under r,
  // g and b.
  uint8_t r, g, b, a, k;
  // Offsets in the order components are passed, alpha last. Padded layouts list their X byte
  // fourth although it is no channel; entries past the end of this list must be 0 in the table.
  std::vector<uint8_t> components;
  // Rows with the same string must share one handler pointer, and rows with different strings must
  // not.
  const char* family;
  // Whether both row blits must be present; false for the four CMYK formats, whose blit pointers
  // must be null.
  bool blits;
};

// Marks an absent channel. It cannot be mistaken for an offset here, since the widest pixel is 12
// bytes.
constexpr uint8_t N = 255;

// Offsets count bytes, not components, so the 16-bit RRGGBB has 0, 2, 4 and the float RGBf 0, 4,
// 8.
const std::vector<FormatRow> kRows = {
    {0, "g", 1, 1, 8, 0, 0, 0, N, N, N, N, {0}, "gray8", true},
    {1, "gA", 2, 2, 8, 0, 1, 0, N, N, 1, N, {0, 1}, "grayAlpha8", true},
    {2, "Ag", 2, 2, 8, 0, 1, 1, N, N, 0, N, {1, 0}, "grayAlpha8", true},
    {3, "RGB", 3, 3, 8, 1, 0, 0, 1, 2, N, N, {0, 1, 2}, "rgb8", true},
    {4, "BGR", 3, 3, 8, 1, 0, 2, 1, 0, N, N, {2, 1, 0}, "rgb8", true},
    {5, "RGBA", 4, 4, 8, 1, 1, 0, 1, 2, 3, N, {0, 1, 2, 3}, "rgba8", true},
    {6, "ARGB", 4, 4, 8, 1, 1, 1, 2, 3, 0, N, {1, 2, 3, 0}, "rgba8", true},
    {7, "BGRA", 4, 4, 8, 1, 1, 2, 1, 0, 3, N, {2, 1, 0, 3}, "rgba8", true},
    {8, "ABGR", 4, 4, 8, 1, 1, 3, 2, 1, 0, N, {3, 2, 1, 0}, "rgba8", true},
    {9, "RGBX", 3, 4, 8, 1, 0, 0, 1, 2, N, N, {0, 1, 2, 3}, "rgb8", true},
    {10, "XRGB", 3, 4, 8, 1, 0, 1, 2, 3, N, N, {1, 2, 3, 0}, "rgb8", true},
    {11, "BGRX", 3, 4, 8, 1, 0, 2, 1, 0, N, N, {2, 1, 0, 3}, "rgb8", true},
    {12, "XBGR", 3, 4, 8, 1, 0, 3, 2, 1, N, N, {3, 2, 1, 0}, "rgb8", true},
    {13, "CMYK", 4, 4, 8, 2, 0, 0, 1, 2, N, 3, {0, 1, 2, 3}, "cmyk8", false},
    {14, "CMYKA", 5, 5, 8, 2, 1, 0, 1, 2, 4, 3, {0, 1, 2, 3, 4}, "cmyka8", false},
    {15, "CCMMYYKK", 4, 8, 16, 2, 0, 0, 2, 4, N, 6, {0, 2, 4, 6}, "cmyk16", false},
    {16, "CCMMYYKKAA", 5, 10, 16, 2, 1, 0, 2, 4, 8, 6, {0, 2, 4, 6, 8}, "cmyka16", false},
    {20, "RRGGBB", 3, 6, 16, 1, 0, 0, 2, 4, N, N, {0, 2, 4}, "rgb16", true},
    {21, "RRGGBBAA", 4, 8, 16, 1, 1, 0, 2, 4, 6, N, {0, 2, 4, 6}, "rgba16", true},
    {22, "gg", 1, 2, 16, 0, 0, 0, N, N, N, N, {0}, "gray16", true},
    {23, "ggAA", 2, 4, 16, 0, 1, 0, N, N, 2, N, {0, 2}, "grayAlpha16", true},
    {30, "RGBf", 3, 12, 32, 1, 0, 0, 4, 8, N, N, {0, 4, 8}, "rgbFloat", true},
};

TEST(FormatTable, RowsAsPublished) {
  int count = 0;
  RBFormatTable(&count);
  // The loop below only looks up the formats listed in kRows, so this count is what catches a
  // table entry that has no row here.
  ASSERT_EQ(count, 22);
  // Two maps are needed to prove a one-to-one match: this one finds a family with two tables, the
  // reverse one finds a table with two families.
  std::map<std::string, const RBFormatHandler*> families;
  std::map<const RBFormatHandler*, std::string> familyOf;
  for (const FormatRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const RBFormatInfo* f = RBFindFormat(row.value);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, row.name);
    EXPECT_EQ(f->channels, row.channels);
    EXPECT_EQ(f->pixelBytes, row.pixelBytes);
    EXPECT_EQ(f->depth, row.depth);
    EXPECT_EQ(f->colorSpace, row.space);
    EXPECT_EQ(f->hasAlpha, row.alpha);
    EXPECT_EQ(f->redOffset, row.r);
    EXPECT_EQ(f->greenOffset, row.g);
    EXPECT_EQ(f->blueOffset, row.b);
    EXPECT_EQ(f->alphaOffset, row.a);
    EXPECT_EQ(f->keyOffset, row.k);
    EXPECT_EQ(f->isFloat, row.value == 30 ? 1 : 0);
    // All eight entries are compared, so a stale offset behind the last component also fails.
    for (size_t i = 0; i < 8; ++i)
      EXPECT_EQ(f->componentOffsets[i], i < row.components.size() ? row.components[i] : 0) << i;
    EXPECT_EQ(f->blitRowToRGB != nullptr, row.blits);
    EXPECT_EQ(f->blitRowToRGBA != nullptr, row.blits);
    // One table per family, shared by every channel order of it.
    ASSERT_NE(f->handler, nullptr);
    // emplace keeps the first handler seen for a family and returns that entry, so later rows are
    // compared with the first one.
    auto [it, fresh] = families.emplace(row.family, f->handler);
    EXPECT_EQ(it->second, f->handler);
    if (fresh) {
      EXPECT_EQ(familyOf.count(f->handler), 0u) << "two families share a table";
      familyOf[f->handler] = row.family;
    }
    // Every slot is a function: callers never meet an empty entry.
    const void* const* slots = reinterpret_cast<const void* const*>(f->handler);
    // The handler is read as a plain array of ten pointers. The bound is a literal, so an entry
    // added to the handler goes unchecked until it is raised.
    for (int s = 0; s < 10; ++s) EXPECT_NE(slots[s], nullptr) << "slot " << s;
    // The profile setter does not depend on the pixel layout, so all families point to the same
    // function.
    EXPECT_EQ(reinterpret_cast<const void*>(f->handler->setICCProfile), reinterpret_cast<const void*>(&RBSetICCProfile));
  }
  EXPECT_EQ(families.size(), 13u);
}

TEST(FormatTable, ValuesThatAreNoFormat) {
  // Covers the holes between the numbered groups, the neighbours of both ends, and the extremes,
  // which would expose a lookup that used the value as an index.
  for (RBInteger v : {RBInteger(-1), RBInteger(17), RBInteger(18), RBInteger(19), RBInteger(24), RBInteger(29),
                      RBInteger(31), RBInteger(1000), std::numeric_limits<RBInteger>::min(),
                      std::numeric_limits<RBInteger>::max()})
    EXPECT_EQ(RBFindFormat(v), nullptr) << v;
}

// ---- setPixel / getPixel --------------------------------------------------------

TEST(PixelEntries, StoredBytesOfPublishedExamples) {
  {
    TestBitmap bm(kFormat_ARGB, 1, 1);
    // The top byte of a colour is transparency, not alpha: 0 means opaque and is stored as alpha
    // 255, which ARGB places first.
    bm.ops().setPixel(&bm.rec, bm.at(0, 0), 0x00FF8040u);
    EXPECT_EQ(bm.bytes, (std::vector<uint8_t>{255, 255, 128, 64}));
    EXPECT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)), 0x00FF8040u);
  }
  {
    TestBitmap bm(kFormat_RGBA, 1, 1);
    bm.ops().setPixel(&bm.rec, bm.at(0, 0), 0x80102030u);
    // Stored alpha is 255 minus transparency: 255 - 0x80 = 127, and reading turns 127 back into
    // 128.
    EXPECT_EQ(bm.bytes[3], 127);
    EXPECT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)) >> 24, 0x80u);
  }
  {
    TestBitmap bm(kFormat_g, 1, 1);
    bm.ops().setPixel(&bm.rec, bm.at(0, 0), 0x00123456u);
    // Gray keeps the red byte alone, 0x12 = 18, with no weighting of green and blue; reading
    // repeats it in all three channels.
    EXPECT_EQ(bm.bytes[0], 18);
    EXPECT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)), 0x00121212u);
  }
  {
    // CMYK: 0xKKCCMMYY container, alpha of CMYKA untouched by colour writes.
    TestBitmap bm(kFormat_CMYKA, 1, 1);
    // A marker value, so that a colour write reaching the alpha byte would show.
    bm.bytes[4] = 77;
    bm.ops().setPixel(&bm.rec, bm.at(0, 0), 0x11223344u);
    EXPECT_EQ(bm.bytes, (std::vector<uint8_t>{0x22, 0x33, 0x44, 0x11, 77}));
    EXPECT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)), 0x11223344u);
  }
  {
    // The X byte of padded layouts is kept.
    TestBitmap bm(kFormat_XRGB, 1, 1);
    bm.bytes[0] = 0x5A;
    bm.ops().setPixel(&bm.rec, bm.at(0, 0), 0xFF010203u);
    EXPECT_EQ(bm.bytes, (std::vector<uint8_t>{0x5A, 1, 2, 3}));
    // The 0xFF written as transparency is lost because the format has no alpha; the top byte reads
    // as 0.
    EXPECT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)), 0x00010203u);
  }
  {
    // 16-bit families write x 257 and read trunc(v / 257).
    TestBitmap bm(kFormat_RRGGBBAA, 1, 1);
    bm.ops().setPixel(&bm.rec, bm.at(0, 0), 0x40FF8001u);
    EXPECT_EQ(Get16(bm.at(0, 0)), 65535);
    EXPECT_EQ(Get16(bm.at(0, 0) + 2), 128 * 257);
    EXPECT_EQ(Get16(bm.at(0, 0) + 4), 257);
    EXPECT_EQ(Get16(bm.at(0, 0) + 6), (255 - 0x40) * 257);
    // Values that are no multiple of 257 show that reading truncates: 65534 / 257 is just under
    // 255 and gives 254 (0xFE), 256 / 257 gives 0.
    Put16(bm.at(0, 0), 65534);
    Put16(bm.at(0, 0) + 4, 256);
    EXPECT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)), 0x40FE8000u);
  }
  {
    TestBitmap bm(kFormat_RGBf, 1, 1);
    bm.ops().setPixel(&bm.rec, bm.at(0, 0), 0x00FF8000u);
    EXPECT_EQ(GetF(bm.at(0, 0)), 1.0f);
    EXPECT_EQ(GetF(bm.at(0, 0) + 4), 128.0f / 255.0f);
    EXPECT_EQ(GetF(bm.at(0, 0) + 8), 0.0f);
    // Stored floats may lie outside 0 to 1, so reading must clamp: 1.5 becomes 255 and NaN becomes
    // 0.
    PutF(bm.at(0, 0), 1.5f);
    PutF(bm.at(0, 0) + 4, std::numeric_limits<float>::quiet_NaN());
    PutF(bm.at(0, 0) + 8, 0.5f / 255.0f);  // exactly half: away from zero
    EXPECT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)), 0x00FF0001u);
  }
}

// What getPixel gives back after setPixel(c), for the format.
RBColor Expected(const RBFormatInfo& f, RBColor c) {
  const uint32_t t = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  // CMYK formats carry key in the top byte and keep it with or without alpha. Others return
  // transparency only if they have alpha to hold it.
  const uint32_t top = f.colorSpace == kSpaceCMYK ? t : (f.hasAlpha ? t : 0);
  // Multiplying by 0x010101 copies the red byte into all three channels, so 0x12 gives 0x121212.
  if (f.colorSpace == kSpaceGray) return (top << 24) | r * 0x010101u;
  return (top << 24) | (r << 16) | (g << 8) | b;
}

TEST(PixelEntries, RoundTripInEveryFormat) {
  // A fixed seed gives the same colours on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::vector<RBColor> colors = {0u, 0xFFFFFFFFu, 0x80808080u, 0x7F000000u, 0x01FEFD02u};
  for (int i = 0; i < 2000; ++i) colors.push_back(static_cast<RBColor>(rng()));
  for (RBInteger format : AllFormats()) {
    const RBFormatInfo& f = Format(format);
    SCOPED_TRACE(f.name);
    // One pixel is reused for all colours, so a write that left part of the previous colour behind
    // would fail on the next one.
    TestBitmap bm(format, 1, 1);
    for (RBColor c : colors) {
      bm.ops().setPixel(&bm.rec, bm.at(0, 0), c);
      ASSERT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)), Expected(f, c)) << std::hex << c;
    }
  }
}

// ---- alpha entries ---------------------------------------------------------------

TEST(AlphaEntries, AgreeWithColourTransparency) {
  for (RBInteger format : AllFormats()) {
    const RBFormatInfo& f = Format(format);
    SCOPED_TRACE(f.name);
    TestBitmap bm(format, 1, 1);
    // Random starting bytes make an unwanted write visible, which a zeroed buffer could hide when
    // v is 0.
    bm.randomize(3);
    const std::vector<uint8_t> before = bm.bytes;
    for (int v = 0; v < 256; ++v) {
      bm.ops().setPixelAlpha(&bm.rec, bm.at(0, 0), static_cast<uint8_t>(v));
      if (!f.hasAlpha) {
        ASSERT_EQ(bm.bytes, before) << "alpha write changed a format without alpha";
        // Without alpha the getter answers 0 even though the colour reads as opaque.
        ASSERT_EQ(bm.ops().getPixelAlpha(&bm.rec, bm.at(0, 0)), 0);
        continue;
      }
      ASSERT_EQ(bm.ops().getPixelAlpha(&bm.rec, bm.at(0, 0)), v);
      if (f.depth == 16) {
        // Multiplying by 257 repeats the byte in both halves, so 255 reaches the full 65535.
        ASSERT_EQ(Get16(bm.at(0, 0) + f.alphaOffset), v * 257);
      }
      if (f.colorSpace != kSpaceCMYK) {  // CMYK's top byte is key, not transparency
        ASSERT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)) >> 24, 255u - v);
      }
    }
    if (f.hasAlpha && f.depth == 16) {
      // Reads take trunc(v / 257) of any stored value.
      for (uint32_t a16 : {0u, 256u, 257u, 513u, 65534u, 65535u}) {
        Put16(bm.at(0, 0) + f.alphaOffset, static_cast<uint16_t>(a16));
        // Only whole multiples count: 256 gives 0, 257 and 513 both give 1, and 65534 gives 254.
        EXPECT_EQ(bm.ops().getPixelAlpha(&bm.rec, bm.at(0, 0)), a16 / 257);
      }
    }
  }
}

// ---- fills -----------------------------------------------------------------------

// Fill entries write exactly what the per-pixel entries write, over the
// inclusive rectangle and nowhere else.
TEST(FillEntries, MatchPerPixelWritesInEveryFormat) {
  // Edges are left, top, right, bottom, all inclusive. The set holds the first pixel, an inner
  // block, the whole 13 by 7 bitmap, a single column, the last pixel and a single row that stops
  // short of both sides.
  const RBRect rects[] = {{0, 0, 0, 0}, {2, 1, 9, 4}, {0, 0, 12, 6}, {5, 3, 5, 6}, {12, 6, 12, 6}, {1, 0, 11, 0}};
  const RBColor colors[] = {0x00000000u, 0xFFFFFFFFu, 0x3C8A1F77u, 0x80FF0080u};
  for (RBInteger format : AllFormats()) {
    const RBFormatInfo& f = Format(format);
    SCOPED_TRACE(f.name);
    for (const RBRect& r : rects) {
      for (RBColor c : colors) {
        // Three padding bytes per row make the stride differ from the pixel width, so a fill that
        // treats rows as contiguous goes wrong.
        TestBitmap got(format, 13, 7, 3);
        TestBitmap want(format, 13, 7, 3);
        // The same seed gives both buffers the same content, so comparing them whole also checks
        // the pixels outside the rectangle and the padding.
        got.randomize(11);
        want.randomize(11);
        got.ops().fillRect(&got.rec, &r, c);
        for (RBInteger y = r.top; y <= r.bottom; ++y)
          for (RBInteger x = r.left; x <= r.right; ++x) want.ops().setPixel(&want.rec, want.at(x, y), c);
        ASSERT_EQ(got.bytes, want.bytes) << "rect " << r.left << "," << r.top << "," << r.right << ","
                                         << r.bottom << " colour " << std::hex << c;

        TestBitmap gotA(format, 13, 7, 3);
        TestBitmap wantA(format, 13, 7, 3);
        gotA.randomize(12);
        wantA.randomize(12);
        // Taking the green byte gives the alpha values 0, 255, 0x1F and 0 for the four colours.
        const uint8_t v = static_cast<uint8_t>(c >> 8);
        // For formats without alpha both sides must leave the buffer as it was, so the comparison
        // still holds.
        gotA.ops().fillRectAlpha(&gotA.rec, &r, v);
        for (RBInteger y = r.top; y <= r.bottom; ++y)
          for (RBInteger x = r.left; x <= r.right; ++x) wantA.ops().setPixelAlpha(&wantA.rec, wantA.at(x, y), v);
        ASSERT_EQ(gotA.bytes, wantA.bytes) << "alpha fill";
      }
    }
  }
}

TEST(FillEntries, PublishedValues) {
  TestBitmap bm(kFormat_ggAA, 2, 1);
  RBRect r{0, 0, 1, 0};
  bm.ops().fillRect(&bm.rec, &r, 0x00FFFFFFu);
  // Two pixels of gray and alpha are four 16-bit values. White gives full gray, and transparency 0
  // gives full alpha, so all are 65535.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Get16(bm.bytes.data() + 2 * i), 65535);
  // An empty rectangle writes nothing.
  TestBitmap e(kFormat_RGB, 4, 4);
  // With inclusive edges a right edge of 1 below a left edge of 2 covers no column, even though
  // the rows 2 to 3 are valid.
  RBRect empty{2, 2, 1, 3};
  e.ops().fillRect(&e.rec, &empty, 0x00FFFFFFu);
  // The buffer starts zeroed, so one written white byte would be seen.
  for (uint8_t b : e.bytes) EXPECT_EQ(b, 0);
}

// ---- components --------------------------------------------------------------------

TEST(ComponentEntries, WriteScalingAndLowBits) {
  {
    TestBitmap bm(kFormat_RRGGBB, 1, 1);
    bm.ops().setComponents(&bm.rec, bm.at(0, 0), 1.0f, 0.5f, 0.0f, 0.7f, 0.7f);
    EXPECT_EQ(Get16(bm.at(0, 0)), 65535);
    // 0.5 * 65535 is 32767.5, and the fraction is dropped rather than rounded. The two 0.7
    // arguments are key and alpha, which this format ignores.
    EXPECT_EQ(Get16(bm.at(0, 0) + 2), 32767);
    EXPECT_EQ(Get16(bm.at(0, 0) + 4), 0);
  }
  struct Case {
    float in;
    uint8_t stored;
  };
  // An input is scaled by 255, truncated toward zero and cut to its low byte, never clamped: 1.5
  // gives 382.5, then 382, then 382 - 256 = 126. Inputs with no integer value store 0.
  const Case cases[] = {
      {1.5f, 126},    // low byte of 382
      {0.999f, 254},  // truncated
      {1.0f, 255},
      {0.0f, 0},
      {-0.5f, 129},   // -127 truncated toward zero, low byte
      {-0.0f, 0},
      {1000.0f, static_cast<uint8_t>(255000 & 255)},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
      {3.0e38f, 0},   // far beyond any integer type: its low bits are zero
  };
  for (const Case& c : cases) {
    TestBitmap bm(kFormat_RGB, 1, 1);
    bm.ops().setComponents(&bm.rec, bm.at(0, 0), c.in, 0, 0, 0, 0);
    EXPECT_EQ(bm.bytes[0], c.stored) << c.in;
  }
  {
    TestBitmap bm(kFormat_gg, 1, 1);
    bm.ops().setComponents(&bm.rec, bm.at(0, 0), 1.5f, 9, 9, 9, 9);
    // The low 16 bits are kept in the same way, so 98302 is stored as 98302 - 65536 = 32766.
    EXPECT_EQ(Get16(bm.at(0, 0)), (98302) & 0xFFFF);  // trunc(1.5 * 65535)
  }
  {
    TestBitmap bm(kFormat_RGBf, 1, 1);
    // Float components are stored as given, neither scaled nor clamped; limiting them is left to
    // getPixel.
    bm.ops().setComponents(&bm.rec, bm.at(0, 0), 1.5f, -2.0f, 0.25f, 9, 9);
    EXPECT_EQ(GetF(bm.at(0, 0)), 1.5f);
    EXPECT_EQ(GetF(bm.at(0, 0) + 4), -2.0f);
    EXPECT_EQ(GetF(bm.at(0, 0) + 8), 0.25f);
  }
}

// Which outputs each format fills: r, g, b, k, a.
struct Outputs {
  // Note that k comes before a, the argument order of setComponents and getComponents.
  bool r, g, b, k, a;
};

Outputs OutputsOf(const RBFormatInfo& f) {
  const bool a = f.hasAlpha;
  switch (f.colorSpace) {
    // Gray travels in the r argument alone.
    case kSpaceGray: return {true, false, false, false, a};
    case kSpaceRGB: return {true, true, true, false, a};
    default: return {true, true, true, true, a};
  }
}

TEST(ComponentEntries, AssignmentAndUntouchedOutputsInEveryFormat) {
  for (RBInteger format : AllFormats()) {
    const RBFormatInfo& f = Format(format);
    SCOPED_TRACE(f.name);
    TestBitmap bm(format, 1, 1);
    bm.randomize(5);
    const std::vector<uint8_t> pad = bm.bytes;
    // Five different inputs, so a component written to the wrong place cannot pass by chance.
    const float in[5] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};  // r g b k a
    bm.ops().setComponents(&bm.rec, bm.at(0, 0), in[0], in[1], in[2], in[3], in[4]);
    const Outputs o = OutputsOf(f);
    // Components land at componentOffsets in colour-space order, then alpha.
    std::vector<float> order;
    order.push_back(in[0]);
    if (o.g) order.push_back(in[1]);
    if (o.b) order.push_back(in[2]);
    if (o.k) order.push_back(in[3]);
    if (o.a) order.push_back(in[4]);
    // Checks the list built above against the table, so that the loop below covers each channel.
    ASSERT_EQ(order.size(), static_cast<size_t>(f.channels));
    for (size_t i = 0; i < order.size(); ++i) {
      const uint8_t* p = bm.at(0, 0) + f.componentOffsets[i];
      if (f.isFloat) {
        EXPECT_EQ(GetF(p), order[i]);
      }
      else if (f.depth == 16) EXPECT_EQ(Get16(p), static_cast<uint16_t>(order[i] * 65535.0f));
      else EXPECT_EQ(*p, static_cast<uint8_t>(order[i] * 255.0f));
    }
    // Relies on the four padded formats having consecutive values. In them the fourth component
    // offset names the X byte.
    if (format >= kFormat_RGBX && format <= kFormat_XBGR) {
      EXPECT_EQ(bm.at(0, 0)[f.componentOffsets[3]], pad[f.componentOffsets[3]]) << "X byte";
    }

    // A value that none of the inputs can read back as, so an output still holding it was not
    // written.
    const float sentinel = -42.0f;
    float out[5] = {sentinel, sentinel, sentinel, sentinel, sentinel};
    bm.ops().getComponents(&bm.rec, bm.at(0, 0), &out[0], &out[1], &out[2], &out[3], &out[4]);
    const bool has[5] = {o.r, o.g, o.b, o.k, o.a};
    for (int i = 0; i < 5; ++i) {
      if (!has[i]) {
        EXPECT_EQ(out[i], sentinel) << "output " << i << " touched";
        continue;
      }
      // Read back as stored value / full scale in single precision.
      float expect = in[i];
      // The expected value repeats the truncation of the write, then divides in float; the
      // comparison is exact, so a division in double that rounds differently could fail.
      if (!f.isFloat && f.depth == 8) expect = static_cast<float>(static_cast<uint8_t>(in[i] * 255.0f)) / 255.0f;
      if (f.depth == 16) expect = static_cast<float>(static_cast<uint16_t>(in[i] * 65535.0f)) / 65535.0f;
      EXPECT_EQ(out[i], expect) << "output " << i;
    }
  }
}

TEST(ComponentEntries, CMYKReadsCyanIntoRAndKeyIntoK) {
  TestBitmap bm(kFormat_CMYK, 1, 1);
  bm.bytes = {255, 0, 51, 102};
  // Assigning the vector may move its storage, so the record's pointer has to be taken again
  // before the handlers use it.
  bm.rec.pixels = bm.bytes.data();
  float r = -1, g = -1, b = -1, k = -1, a = -7;
  bm.ops().getComponents(&bm.rec, bm.at(0, 0), &r, &g, &b, &k, &a);
  EXPECT_EQ(r, 1.0f);
  EXPECT_EQ(g, 0.0f);
  EXPECT_EQ(b, 51.0f / 255.0f);
  EXPECT_EQ(k, 102.0f / 255.0f);
  // The format has no alpha, so the caller's variable keeps its starting value.
  EXPECT_EQ(a, -7.0f);
}

// Every 8-bit value survives the float format's write and read.
TEST(PixelEntries, FloatFormatHoldsEveryByte) {
  TestBitmap bm(kFormat_RGBf, 1, 1);
  for (uint32_t v = 0; v < 256; ++v) {
    // Over the loop each channel runs through all 256 values in a different order. The top byte
    // stays 0, as this format has no alpha to return it from.
    const RBColor c = (v << 16) | ((255 - v) << 8) | (v ^ 0x55);
    bm.ops().setPixel(&bm.rec, bm.at(0, 0), c);
    ASSERT_EQ(bm.ops().getPixel(&bm.rec, bm.at(0, 0)), c);
  }
}

// ---- ICC profile setter -------------------------------------------------------------

TEST(ICCProfile, CopiesReplacesAndRefusesNegativeLengths) {
  TestBitmap bm(kFormat_RGB, 1, 1);
  // The zero in the middle shows that data is copied by length and not as a string.
  const uint8_t data[] = {1, 2, 3, 0, 5};
  bm.ops().setICCProfile(&bm.rec, "sRGB", data, 5);
  ASSERT_NE(bm.rec.iccProfileName, nullptr);
  EXPECT_STREQ(bm.rec.iccProfileName, "sRGB");
  EXPECT_EQ(bm.rec.iccProfileLength, 5);
  ASSERT_NE(bm.rec.iccProfileData, nullptr);
  EXPECT_EQ(0, std::memcmp(bm.rec.iccProfileData, data, 5));
  // The record must own a copy, because the caller's array may go away first.
  EXPECT_NE(static_cast<const void*>(bm.rec.iccProfileData), static_cast<const void*>(data));

  // Arguments that point into the current profile are copied before it goes.
  bm.ops().setICCProfile(&bm.rec, bm.rec.iccProfileName, bm.rec.iccProfileData + 1, 3);
  EXPECT_STREQ(bm.rec.iccProfileName, "sRGB");
  EXPECT_EQ(bm.rec.iccProfileLength, 3);
  EXPECT_EQ(0, std::memcmp(bm.rec.iccProfileData, data + 1, 3));

  // Marks the reserved fields to show that replacing a profile leaves them alone.
  bm.rec.iccReserved8 = 9;
  bm.rec.iccReserved32 = 99;
  // A negative length drops the data despite a valid pointer, but the name is still replaced.
  bm.ops().setICCProfile(&bm.rec, "named", data, -1);
  EXPECT_STREQ(bm.rec.iccProfileName, "named");
  EXPECT_EQ(bm.rec.iccProfileData, nullptr);
  EXPECT_EQ(bm.rec.iccProfileLength, 0);
  EXPECT_EQ(bm.rec.iccReserved8, 9);
  EXPECT_EQ(bm.rec.iccReserved32, 99u);

  // A null data pointer overrides the length: 100 is stored as 0.
  bm.ops().setICCProfile(&bm.rec, nullptr, nullptr, 100);
  EXPECT_EQ(bm.rec.iccProfileName, nullptr);
  EXPECT_EQ(bm.rec.iccProfileData, nullptr);
  EXPECT_EQ(bm.rec.iccProfileLength, 0);

  // Present but empty data stays present.
  bm.ops().setICCProfile(&bm.rec, nullptr, data, 0);
  EXPECT_NE(bm.rec.iccProfileData, nullptr);
  EXPECT_EQ(bm.rec.iccProfileLength, 0);
  // Clears the profile before the record goes away, since TestBitmap has no code of its own to
  // release one.
  bm.ops().setICCProfile(&bm.rec, nullptr, nullptr, 0);
}

}  // namespace
