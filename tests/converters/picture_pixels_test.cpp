// The conversion tables between bitmap rows and picture rows, exercised
// directly over buffers: every layout family in every picture mode, the
// exact arithmetic of premultiplication, 16-bit reduction, masks and the
// 7-bit transparency of console pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture_pixels.h"

using namespace rbconv;

namespace {

// The RawBitmap layouts the tables accept, with their record values.
struct Format {
  const char* name;
  // Channels counts alpha but not padding, so RGBX has 3 channels in 4 pixel bytes while RGBA has
  // 4 in 4. Depth is bits per channel.
  int value, channels, pixelBytes, depth;
  int r, g, b, a;   // byte offsets; -1 absent
};

// Tests pick entries by position, kFormats[5] for RGBA and kFormats[6] for ARGB, so new rows must
// not shift those two. Offsets count bytes, not channels: RRGGBB therefore steps 0, 2, 4.
const Format kFormats[] = {
    {"g", 0, 1, 1, 8, 0, -1, -1, -1},        {"gA", 1, 2, 2, 8, 0, -1, -1, 1},
    {"Ag", 2, 2, 2, 8, 1, -1, -1, 0},        {"RGB", 3, 3, 3, 8, 0, 1, 2, -1},
    {"BGR", 4, 3, 3, 8, 2, 1, 0, -1},        {"RGBA", 5, 4, 4, 8, 0, 1, 2, 3},
    {"ARGB", 6, 4, 4, 8, 1, 2, 3, 0},        {"BGRA", 7, 4, 4, 8, 2, 1, 0, 3},
    {"ABGR", 8, 4, 4, 8, 3, 2, 1, 0},        {"RGBX", 9, 3, 4, 8, 0, 1, 2, -1},
    {"XRGB", 10, 3, 4, 8, 1, 2, 3, -1},      {"BGRX", 11, 3, 4, 8, 2, 1, 0, -1},
    {"XBGR", 12, 3, 4, 8, 3, 2, 1, -1},      {"RRGGBB", 20, 3, 6, 16, 0, 2, 4, -1},
    {"RRGGBBAA", 21, 4, 8, 16, 0, 2, 4, 6},  {"gg", 22, 1, 2, 16, 0, -1, -1, -1},
    {"ggAA", 23, 2, 4, 16, 0, -1, -1, 2},
};

// Turns the table's -1 into 255, the value a record uses for an absent channel. A plain 0 would
// not do, because 0 is a real offset.
uint8_t Off(int v) { return v < 0 ? 255 : static_cast<uint8_t>(v); }

RawBitmapRecord RecordOf(const Format& f) {
  RawBitmapRecord rec;
  // Clears the fields not set below, isFloat among them, so that a record differs from a valid one
  // only where a test changes it.
  std::memset(&rec, 0, sizeof rec);
  rec.imageFormat = f.value;
  rec.channels = f.channels;
  rec.pixelBytes = f.pixelBytes;
  rec.depth = static_cast<uint8_t>(f.depth);
  rec.colorSpace = f.channels <= 2 ? 0 : 1;
  rec.hasAlpha = f.a >= 0;
  rec.redOffset = Off(f.r);
  rec.greenOffset = Off(f.g);
  rec.blueOffset = Off(f.b);
  rec.alphaOffset = Off(f.a);
  // Has to be set explicitly, since the zero left by memset would name byte 0 of the pixel instead
  // of an absent channel.
  rec.keyOffset = 255;
  return rec;
}

// A bitmap pixel given by channel values at the layout's depth.
struct Px {
  int r, g, b, a;   // gray layouts use r; a ignored without alpha
};

// Writes one pixel in the layout's own byte order. Channels with offset -1 are skipped, so padding
// bytes and the missing green and blue of gray layouts keep what the buffer held before.
void Put(const Format& f, uint8_t* px, const Px& v) {
  auto put = [&](int off, int value) {
    if (off < 0) return;
    if (f.depth == 16) {
      uint16_t w = static_cast<uint16_t>(value);
      // The target is a byte buffer, so memcpy stores the 16-bit value in host byte order without
      // relying on alignment.
      std::memcpy(px + off, &w, 2);
    } else {
      px[off] = static_cast<uint8_t>(value);
    }
  };
  put(f.r, v.r);
  put(f.g, v.g);
  put(f.b, v.b);
  put(f.a, v.a);
}

// What the table says a pixel becomes, written independently of the kernels.
struct Expected {
  int b, g, r, byte3, mask;   // byte3/mask: -1 = untouched
};

// Works out the picture pixel in two steps: reduce the channels to 8 bits and spread gray over all
// three colours, then apply the mode. Results stay int so that -1 can mean a byte the kernel must
// leave alone.
Expected Expect(const Format& f, const Px& v, PictureMode mode) {
  // Divides by 257 and truncates, so 65535 gives 255 and 256 gives 0. Floating point keeps this
  // separate from whatever integer method the kernels use.
  auto to8 = [&](int x) { return f.depth == 16 ? static_cast<int>(x / 257.0) : x; };
  bool gray = f.channels <= 2;
  int r = to8(v.r), g = gray ? r : to8(v.g), b = gray ? r : to8(v.b);
  // A layout without alpha counts as opaque. With 255, premultiplying changes nothing, as (256 *
  // b) >> 8 is b, and both transparency and mask come out as 0.
  int a = f.a >= 0 ? to8(v.a) : 255;
  Expected e{b, g, r, -1, -1};
  switch (mode) {
    case PictureMode::Opaque: break;
    case PictureMode::Straight: e.byte3 = a; break;
    case PictureMode::Premultiplied:
      // Scaling by a + 1 lets a shift by 8 stand in for a division: 200 at alpha 128 is (129 *
      // 200) >> 8 = 100, and at alpha 255 the colour is kept exactly.
      e.b = ((a + 1) * b) >> 8;
      e.g = ((a + 1) * g) >> 8;
      e.r = ((a + 1) * r) >> 8;
      e.byte3 = a;
      break;
    // Halving drops the lowest alpha bit, so 254 and 255 both become 0, and 128 becomes 127 - 64 =
    // 63.
    case PictureMode::Transparency7: e.byte3 = 127 - (a >> 1); break;
    case PictureMode::WithMask: e.mask = 255 - a; break;
  }
  return e;
}

const char* ModeName(PictureMode m) {
  switch (m) {
    case PictureMode::Opaque: return "Opaque";
    case PictureMode::Straight: return "Straight";
    case PictureMode::Premultiplied: return "Premultiplied";
    case PictureMode::Transparency7: return "Transparency7";
    case PictureMode::WithMask: return "WithMask";
  }
  return "?";
}

}  // namespace

TEST(PictureArithmetic, ExactValues) {
  // Premultiplication into kind 14 and back.
  EXPECT_EQ(Premultiply(200, 128), 100);
  // The way back is 100 * 256 / 129, truncated to 198, so the 200 that was premultiplied is not
  // recovered in full.
  EXPECT_EQ(Unpremultiply(100, 128), 198);
  EXPECT_EQ(Premultiply(200, 255), 200);
  EXPECT_EQ(Premultiply(200, 0), 0);
  EXPECT_EQ(Unpremultiply(200, 255), 200);
  // Colour above alpha keeps the low 8 bits of the quotient.
  EXPECT_EQ(Unpremultiply(255, 0), 0);
  // The quotient is 3 * 256 / 2 = 384, which does not fit a byte and is kept as 128.
  EXPECT_EQ(Unpremultiply(3, 1), static_cast<uint8_t>(384));
  // 16-bit reduction.
  EXPECT_EQ(Reduce16(65535), 255);
  EXPECT_EQ(Reduce16(257), 1);
  EXPECT_EQ(Reduce16(256), 0);
  // 7-bit transparency both ways.
  EXPECT_EQ(Transparency7FromAlpha(255), 0);
  EXPECT_EQ(Transparency7FromAlpha(254), 0);
  EXPECT_EQ(Transparency7FromAlpha(128), 63);
  EXPECT_EQ(Transparency7FromAlpha(1), 127);
  EXPECT_EQ(Transparency7FromAlpha(0), 127);
  EXPECT_EQ(AlphaFromTransparency7(0), 255);
  EXPECT_EQ(AlphaFromTransparency7(63), 129);
  EXPECT_EQ(AlphaFromTransparency7(126), 3);
  // 255 - 2 * 127 would be 1, so the last step is a case of its own that keeps fully transparent
  // pixels at alpha 0.
  EXPECT_EQ(AlphaFromTransparency7(127), 0);
  // Input above 127 is not clamped: 255 - 400 is -145, which wraps to 111.
  EXPECT_EQ(AlphaFromTransparency7(200), static_cast<uint8_t>(255 - 400));
}

TEST(PictureArithmetic, RoundTripsOverEveryValue) {
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c <= a; ++c) {
      // Premultiplied data read back never exceeds a byte and never loses
      // more than the premultiplication did.
      uint8_t p = Premultiply(static_cast<uint8_t>(c), static_cast<uint8_t>(a));
      ASSERT_LE(p, a);
      // No masking is needed here: p is at most (a + 1) * c / 256, so the quotient is at most c
      // and fits a byte.
      ASSERT_EQ(Unpremultiply(p, static_cast<uint8_t>(a)), (p * 256) / (a + 1));
    }
    uint8_t t = Transparency7FromAlpha(static_cast<uint8_t>(a));
    ASSERT_LE(t, 127);
    int back = AlphaFromTransparency7(t);
    // The bit lost by halving comes back as 1, so an even alpha such as 128 goes to 63 and returns
    // as 129, while 1 goes to 127 and returns as 0.
    ASSERT_LE(std::abs(back - a), 3) << a;
  }
  for (int v = 0; v < 65536; ++v) ASSERT_EQ(Reduce16(static_cast<uint16_t>(v)), static_cast<int>(v / 257.0));
}

TEST(PictureLayout, AcceptsTheTableLayoutsAndRefusesTheRest) {
  for (const Format& f : kFormats) {
    RawBitmapRecord rec = RecordOf(f);
    BitmapLayout l;
    // ASSERT leaves the test on failure, so the checks below do not read a layout that was never
    // filled in.
    ASSERT_TRUE(LayoutOf(rec, &l)) << f.name;
    EXPECT_EQ(l.pixelBytes, f.pixelBytes) << f.name;
    EXPECT_EQ(l.channels, f.channels) << f.name;
  }
  // RGBA fills all 4 bytes of its pixel, which makes the limits easy to hit: blue at offset 4 is
  // the first byte outside, and at depth 16 the alpha at offset 3 would need bytes 3 and 4.
  RawBitmapRecord rgba = RecordOf(kFormats[5]);
  struct Bad {
    const char* what;
    void (*spoil)(RawBitmapRecord&);
  } const bad[] = {
      {"CMYK", [](RawBitmapRecord& r) { r.imageFormat = 13; }},
      {"CMYK colour space", [](RawBitmapRecord& r) { r.colorSpace = 2; }},
      {"float", [](RawBitmapRecord& r) { r.isFloat = 1; }},
      {"depth 32", [](RawBitmapRecord& r) { r.depth = 32; }},
      {"no channels", [](RawBitmapRecord& r) { r.channels = 0; }},
      {"5 channels", [](RawBitmapRecord& r) { r.channels = 5; }},
      {"no pixel bytes", [](RawBitmapRecord& r) { r.pixelBytes = 0; }},
      {"offset outside pixel", [](RawBitmapRecord& r) { r.blueOffset = 4; }},
      {"alpha absent", [](RawBitmapRecord& r) { r.alphaOffset = 255; }},
      {"16-bit channel past end", [](RawBitmapRecord& r) { r.depth = 16; }},
  };
  for (const Bad& b : bad) {
    // A fresh copy per case keeps one spoiled field from carrying over, so a refusal can be put
    // down to that field alone.
    RawBitmapRecord rec = rgba;
    b.spoil(rec);
    BitmapLayout l;
    EXPECT_FALSE(LayoutOf(rec, &l)) << b.what;
  }
}

// Every layout in every mode against the table, with values that expose
// swapped offsets, wrong reduction and wrong alpha handling.
TEST(ToPictureRows, EveryLayoutEveryMode) {
  const PictureMode modes[] = {PictureMode::Opaque, PictureMode::Straight, PictureMode::Premultiplied,
                               PictureMode::Transparency7, PictureMode::WithMask};
  for (const Format& f : kFormats) {
    RawBitmapRecord rec = RecordOf(f);
    BitmapLayout layout;
    ASSERT_TRUE(LayoutOf(rec, &layout));
    std::vector<Px> px;
    if (f.depth == 16) {
      // Chosen where dividing by 257 differs from taking the high byte: 32768 gives 127 rather
      // than 128, 256 gives 0 rather than 1, and 65534 gives 254 rather than 255. Alphas reduce to
      // 255, 0, 128 and 1.
      px = {{65535, 32768, 257, 65535}, {256, 514, 771, 0}, {51400, 12850, 1000, 32896}, {65534, 1, 0, 257}};
    } else {
      px = {{255, 128, 64, 255}, {200, 100, 50, 128}, {1, 2, 3, 0}, {0, 255, 17, 1}};
    }
    const int n = static_cast<int>(px.size());
    // Put leaves padding bytes at 0xEE, so a kernel that took the X of RGBX for alpha would
    // produce 238 where 255 is expected.
    std::vector<uint8_t> src(static_cast<size_t>(n * f.pixelBytes), 0xEE);
    for (int i = 0; i < n; ++i) Put(f, &src[static_cast<size_t>(i * f.pixelBytes)], px[static_cast<size_t>(i)]);
    for (PictureMode mode : modes) {
      ToPictureRowFn fn = ChooseToPictureRow(layout, mode);
      ASSERT_NE(fn, nullptr);
      // One spare pixel follows the row in both buffers. The two fill values differ, and they
      // reveal writes past the end as well as writes to bytes the mode must leave untouched.
      std::vector<uint8_t> dst(static_cast<size_t>(n * 4 + 4), 0xA5), mask(static_cast<size_t>(n * 4 + 4), 0x5A);
      fn(layout, src.data(), dst.data(), mask.data(), n);
      for (int i = 0; i < n; ++i) {
        Expected e = Expect(f, px[static_cast<size_t>(i)], mode);
        const uint8_t* d = &dst[static_cast<size_t>(i * 4)];
        const uint8_t* m = &mask[static_cast<size_t>(i * 4)];
        std::string where = std::string(f.name) + " " + ModeName(mode) + " pixel " + std::to_string(i);
        EXPECT_EQ(d[0], e.b) << where;
        EXPECT_EQ(d[1], e.g) << where;
        EXPECT_EQ(d[2], e.r) << where;
        EXPECT_EQ(d[3], e.byte3 < 0 ? 0xA5 : e.byte3) << where;
        if (e.mask >= 0) {
          EXPECT_EQ(m[0], e.mask) << where;
          EXPECT_EQ(m[1], e.mask) << where;
          EXPECT_EQ(m[2], e.mask) << where;
        } else {
          EXPECT_EQ(m[0], 0x5A) << where;
        }
        EXPECT_EQ(m[3], 0x5A) << where;   // mask byte 3 as the host made it
      }
      // Nothing written past the row.
      EXPECT_EQ(dst[static_cast<size_t>(n * 4)], 0xA5) << f.name << " " << ModeName(mode);
      EXPECT_EQ(mask[static_cast<size_t>(n * 4)], 0x5A) << f.name << " " << ModeName(mode);
    }
  }
}

TEST(ToPictureRows, SpecificBytes) {
  // ARGB 8-bit: colour 200 at alpha 128 becomes 100 in a premultiplied
  // picture; straight keeps 200.
  const Format& argb = kFormats[6];
  RawBitmapRecord rec = RecordOf(argb);
  BitmapLayout l;
  ASSERT_TRUE(LayoutOf(rec, &l));
  uint8_t src[4] = {128, 200, 10, 255};   // a, r, g, b
  uint8_t dst[4] = {0, 0, 0, 0};
  // No mask buffer is passed, because this mode writes alpha into byte 3 of the picture itself.
  ChooseToPictureRow(l, PictureMode::Premultiplied)(l, src, dst, nullptr, 1);
  EXPECT_EQ(dst[2], 100);
  // Green is (129 * 10) >> 8 = 5, and blue below is (129 * 255) >> 8 = 128, equal to the alpha as
  // full intensity should be.
  EXPECT_EQ(dst[1], 5);
  EXPECT_EQ(dst[0], 128);
  EXPECT_EQ(dst[3], 128);
  ChooseToPictureRow(l, PictureMode::Straight)(l, src, dst, nullptr, 1);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 10);
  EXPECT_EQ(dst[2], 200);
  EXPECT_EQ(dst[3], 128);
  ChooseToPictureRow(l, PictureMode::Transparency7)(l, src, dst, nullptr, 1);
  EXPECT_EQ(dst[3], 63);
}

TEST(FromPictureRows, EveryMode) {
  BitmapLayout rgba;   // RGBA as CreateRawBitmap makes it
  rgba.pixelBytes = 4;
  rgba.red = 0;
  rgba.green = 1;
  rgba.blue = 2;
  rgba.alpha = 3;
  rgba.channels = 4;
  rgba.depth = 8;
  BitmapLayout rgb = rgba;
  rgb.pixelBytes = 3;
  rgb.alpha = 255;
  rgb.channels = 3;

  // picture pixels: B, G, R, byte 3
  const uint8_t pic[] = {10, 20, 30, 255,  100, 100, 100, 128,  255, 0, 7, 0,  50, 60, 70, 63,  1, 2, 3, 127};
  // Alpha is 255 minus byte 2 of the mask pixel. The fourth pixel has three different bytes to
  // prove it: 255 - 55 = 200 is expected, not 55 or 255. The 9 in byte 3 must have no effect.
  const uint8_t mask[] = {0, 0, 0, 9,  127, 127, 127, 9,  255, 255, 255, 9,  200, 0, 55, 9,  1, 1, 1, 9};
  const int n = 5;

  struct Case {
    BitmapMode mode;
    const BitmapLayout* layout;
    // Values wrap to a byte before comparison. Colour 70 at alpha 63 is 70 * 256 / 64 = 280,
    // expected as 24, and a transparency byte of 255 gives 255 - 510 = -255, expected as 1.
    std::vector<int> want;   // R, G, B(, A) per pixel
  } const cases[] = {
      {BitmapMode::Colour, &rgb, {30, 20, 10, 100, 100, 100, 7, 0, 255, 70, 60, 50, 3, 2, 1}},
      {BitmapMode::AlphaStraight, &rgba,
       {30, 20, 10, 255, 100, 100, 100, 128, 7, 0, 255, 0, 70, 60, 50, 63, 3, 2, 1, 127}},
      // colour x 256 / (alpha + 1), low 8 bits
      {BitmapMode::AlphaPremultiplied, &rgba,
       {30, 20, 10, 255, 198, 198, 198, 128, (7 * 256) & 255, 0, (255 * 256) & 255, 0, (70 * 256 / 64) & 255,
        (60 * 256 / 64) & 255, 50 * 256 / 64, 63, 3 * 256 / 128, 2 * 256 / 128, 1 * 256 / 128, 127}},
      {BitmapMode::AlphaTransparency7, &rgba,
       {30, 20, 10, static_cast<uint8_t>(255 - 510), 100, 100, 100, static_cast<uint8_t>(255 - 256), 7, 0, 255, 255,
        70, 60, 50, 129, 3, 2, 1, 0}},
      {BitmapMode::AlphaFromMask, &rgba,
       {30, 20, 10, 255, 100, 100, 100, 128, 7, 0, 255, 0, 70, 60, 50, 200, 3, 2, 1, 254}},
  };
  for (const Case& c : cases) {
    const int pb = c.layout->pixelBytes;
    // The extra byte catches a write past the row, which matters most for the 3-byte layout, where
    // storing four bytes at once would overrun.
    std::vector<uint8_t> dst(static_cast<size_t>(n * pb + 1), 0xCC);
    FromPictureRow(c.mode, *c.layout, pic, mask, dst.data(), n);
    // Guards the indexing below: the list must hold one value per output byte, 15 for RGB and 20
    // for RGBA.
    ASSERT_EQ(c.want.size(), static_cast<size_t>(n * pb));
    for (int i = 0; i < n * pb; ++i) {
      EXPECT_EQ(dst[static_cast<size_t>(i)], c.want[static_cast<size_t>(i)])
          << "mode " << static_cast<int>(c.mode) << " byte " << i;
    }
    EXPECT_EQ(dst[static_cast<size_t>(n * pb)], 0xCC);
  }
}

// A bitmap converted to a picture and back gives the bitmap again wherever
// the picture can hold it exactly.
TEST(FromPictureRows, RoundTripStraightAndMask) {
  const Format& rgbaF = kFormats[5];
  RawBitmapRecord rec = RecordOf(rgbaF);
  BitmapLayout l;
  ASSERT_TRUE(LayoutOf(rec, &l));
  std::vector<uint8_t> src(256 * 4);
  for (int i = 0; i < 256; ++i) {
    src[static_cast<size_t>(i * 4)] = static_cast<uint8_t>(i);
    src[static_cast<size_t>(i * 4 + 1)] = static_cast<uint8_t>(255 - i);
    src[static_cast<size_t>(i * 4 + 2)] = static_cast<uint8_t>(i * 7);
    // Alpha runs through all 256 values. Straight copies it, and the mask stores 255 - alpha and
    // is inverted again on reading, so neither path may lose a bit.
    src[static_cast<size_t>(i * 4 + 3)] = static_cast<uint8_t>(i);
  }
  std::vector<uint8_t> pic(256 * 4, 0), mask(256 * 4, 0), back(256 * 4, 0);
  ChooseToPictureRow(l, PictureMode::Straight)(l, src.data(), pic.data(), nullptr, 256);
  FromPictureRow(BitmapMode::AlphaStraight, l, pic.data(), nullptr, back.data(), 256);
  EXPECT_EQ(back, src);
  // Without clearing, the second comparison could pass on bytes left over from the straight round
  // trip.
  std::fill(back.begin(), back.end(), 0);
  ChooseToPictureRow(l, PictureMode::WithMask)(l, src.data(), pic.data(), mask.data(), 256);
  FromPictureRow(BitmapMode::AlphaFromMask, l, pic.data(), mask.data(), back.data(), 256);
  EXPECT_EQ(back, src);
}

TEST(PictureRowDescriptor, OnlyWhatTheBlitsRead) {
  RawBitmapRecord d = PictureRowDescriptor();
  EXPECT_EQ(d.pixelBytes, 4);
  // Component offsets are listed as red, green, blue, alpha, while a picture pixel is stored as B,
  // G, R, byte 3, hence 2, 1, 0, 3.
  EXPECT_EQ(d.componentOffsets[0], 2);
  EXPECT_EQ(d.componentOffsets[1], 1);
  EXPECT_EQ(d.componentOffsets[2], 0);
  EXPECT_EQ(d.componentOffsets[3], 3);
  EXPECT_EQ(d.alphaOffset, 3);
  EXPECT_EQ(d.pixels, nullptr);
}

// The kernels chosen for speed give the bytes of the reference kernels.
TEST(FastPaths, AgreeWithTheReference) {
  const PictureMode modes[] = {PictureMode::Opaque, PictureMode::Straight, PictureMode::Premultiplied,
                               PictureMode::Transparency7, PictureMode::WithMask};
  // Sized for 65536 pixels of the widest layout, 8 bytes. Narrower layouts get more pixels from
  // the same data, and a remainder too small for a whole pixel, as with 3 bytes, is not used.
  std::vector<uint8_t> src(256 * 256 * 8);
  // A fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
  uint32_t seed = 12345;
  for (uint8_t& b : src) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of a generator modulo a power of two repeat after
    // short periods.
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (const Format& f : kFormats) {
    RawBitmapRecord rec = RecordOf(f);
    BitmapLayout l;
    ASSERT_TRUE(LayoutOf(rec, &l));
    const int n = static_cast<int>(src.size()) / f.pixelBytes;
    for (PictureMode mode : modes) {
      // Both sides start from equal fills, so bytes a mode leaves alone compare equal, and a write
      // made by only one kernel shows up unless it stores the fill value.
      std::vector<uint8_t> a(static_cast<size_t>(n) * 4, 1), b(a.size(), 1), ma(a.size(), 2), mb(a.size(), 2);
      ChooseToPictureRow(l, mode)(l, src.data(), a.data(), ma.data(), n);
      ChooseToPictureRowReference(l, mode)(l, src.data(), b.data(), mb.data(), n);
      EXPECT_EQ(a, b) << f.name << " " << ModeName(mode);
      EXPECT_EQ(ma, mb) << f.name << " " << ModeName(mode);
    }
  }
  // Every colour at every alpha, into the RGBA, RGB and a reordered layout.
  std::vector<uint8_t> pic(256 * 256 * 4), mask(pic.size());
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      uint8_t* p = &pic[static_cast<size_t>((a * 256 + c) * 4)];
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(255 - c);
      p[2] = static_cast<uint8_t>(c * 7);
      p[3] = static_cast<uint8_t>(a);
      // Only byte 2 is set, the one alpha is read from. For a fixed a, c ^ a takes all 256 values
      // as c runs, so mask alpha varies independently of byte 3.
      mask[static_cast<size_t>((a * 256 + c) * 4 + 2)] = static_cast<uint8_t>(c ^ a);
    }
  BitmapLayout rgba;
  rgba.pixelBytes = 4;
  rgba.red = 0, rgba.green = 1, rgba.blue = 2, rgba.alpha = 3;
  rgba.channels = 4, rgba.depth = 8;
  BitmapLayout rgb = rgba;
  rgb.pixelBytes = 3, rgb.alpha = 255, rgb.channels = 3;
  // Alpha comes first and the colours move up by one, so a fast path that assumes RGBA order would
  // fail here.
  BitmapLayout argb = rgba;
  argb.red = 1, argb.green = 2, argb.blue = 3, argb.alpha = 0;
  // Colour is missing from this list because it is run separately below with the 3-byte RGB
  // layout, which has no alpha.
  const BitmapMode bmodes[] = {BitmapMode::AlphaStraight, BitmapMode::AlphaPremultiplied,
                               BitmapMode::AlphaTransparency7, BitmapMode::AlphaFromMask};
  const int n = 256 * 256;
  for (const BitmapLayout* l : {&rgba, &argb}) {
    for (BitmapMode mode : bmodes) {
      std::vector<uint8_t> a(static_cast<size_t>(n) * 4), b(a.size());
      FromPictureRow(mode, *l, pic.data(), mask.data(), a.data(), n);
      FromPictureRowReference(mode, *l, pic.data(), mask.data(), b.data(), n);
      EXPECT_EQ(a, b) << "mode " << static_cast<int>(mode);
    }
  }
  std::vector<uint8_t> a(static_cast<size_t>(n) * 3), b(a.size());
  FromPictureRow(BitmapMode::Colour, rgb, pic.data(), nullptr, a.data(), n);
  FromPictureRowReference(BitmapMode::Colour, rgb, pic.data(), nullptr, b.data(), n);
  EXPECT_EQ(a, b);
}
