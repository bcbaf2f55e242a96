// Pixel, PixelAlpha, Get/SetPixelComponents, FillRect and FillRectAlpha
// through the stand-in host in every format: round trips, exact scaling,
// clipping with extreme arguments, and calls outside the bitmap or on
// invalid bitmaps that must touch no memory.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"
#include "records.h"

namespace {

using hostsim::Obj;

using rbdecl::kFormatCtor;
using rbdecl::kPixel;
using rbdecl::kPixelAlpha;
constexpr const char* kGetComponents =
    rbdecl::kGetComponents;
constexpr const char* kSetComponents =
    rbdecl::kSetComponents;
using rbdecl::kFillRect;
constexpr const char* kFillRectAlpha =
    rbdecl::kFillRectAlpha;

// The extremes are used as coordinates and sizes, where a plain sum of start and length can
// overflow.
constexpr RBInteger kMax = std::numeric_limits<RBInteger>::max();
constexpr RBInteger kMin = std::numeric_limits<RBInteger>::min();

// Expected traits are listed here rather than read from the format table, so these tests do not
// depend on it.
struct Fmt {
  const char* name;
  RBInteger value;
  int space;  // 0 gray, 1 RGB, 2 CMYK
  bool alpha;
};
const Fmt kFormats[] = {
    {"g", 0, 0, false},      {"gA", 1, 0, true},       {"Ag", 2, 0, true},          {"RGB", 3, 1, false},
    {"BGR", 4, 1, false},    {"RGBA", 5, 1, true},     {"ARGB", 6, 1, true},        {"BGRA", 7, 1, true},
    {"ABGR", 8, 1, true},    {"RGBX", 9, 1, false},    {"XRGB", 10, 1, false},      {"BGRX", 11, 1, false},
    {"XBGR", 12, 1, false},  {"CMYK", 13, 2, false},   {"CMYKA", 14, 2, true},      {"CCMMYYKK", 15, 2, false},
    {"CCMMYYKKAA", 16, 2, true}, {"RRGGBB", 20, 1, false}, {"RRGGBBAA", 21, 1, true}, {"gg", 22, 0, false},
    {"ggAA", 23, 0, true},   {"RGBf", 30, 1, false},
};

// What Pixel reads after Pixel = c.
RBColor Expected(const Fmt& f, RBColor c) {
  const uint32_t t = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  // In CMYK the top byte is key and always comes back; in gray and RGB it is transparency and
  // needs an alpha channel.
  const uint32_t top = (f.space == 2 || f.alpha) ? t : 0;
  if (f.space == 0) return (top << 24) | r * 0x010101u;
  return (top << 24) | (r << 16) | (g << 8) | b;
}

// Calls go through the host's declared methods, while record() and bytes() look at the memory
// behind them. That way a test can tell a wrong result from a wrong write.
class PixelAccess : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore"}; }

  // With rowBytes left at 0 the rows are packed: the clipping test below counts on 400 bytes for
  // 100 RGBA pixels.
  Obj make(RBInteger format, RBInteger w, RBInteger h, RBInteger rowBytes = 0) {
    return host().construct("RawBitmap", kFormatCtor, static_cast<REALobject>(nullptr), w, h, rowBytes, format);
  }
  RawBitmapRecord* record(const Obj& o) {
    return static_cast<RawBitmapRecord*>(host().classData(o.get(), "RawBitmap"));
  }
  // The bitmap's whole buffer.
  std::vector<uint8_t> bytes(const Obj& bm) {
    RawBitmapRecord* r = record(bm);
    // Includes row padding. It needs a valid bitmap, since an invalid one has a null pixel
    // pointer.
    return std::vector<uint8_t>(r->pixels, r->pixels + r->height * r->rowBytes);
  }
  void seed(const Obj& bm, uint32_t s) {
    RawBitmapRecord* r = record(bm);
    std::mt19937 rng(s);
    for (RBInteger i = 0; i < r->height * r->rowBytes; ++i) r->pixels[i] = static_cast<uint8_t>(rng());
  }
  RBColor pixel(const Obj& bm, RBInteger x, RBInteger y) { return host().call<RBColor>(bm.get(), kPixel, x, y); }
  void setPixel(const Obj& bm, RBInteger x, RBInteger y, RBColor c) { host().assign(bm.get(), kPixel, x, y, c); }
  uint8_t alpha(const Obj& bm, RBInteger x, RBInteger y) { return host().call<uint8_t>(bm.get(), kPixelAlpha, x, y); }
  void setAlpha(const Obj& bm, RBInteger x, RBInteger y, uint8_t v) { host().assign(bm.get(), kPixelAlpha, x, y, v); }
  void fill(const Obj& bm, RBInteger x, RBInteger y, RBInteger w, RBInteger h, RBColor c) {
    host().call(bm.get(), kFillRect, x, y, w, h, c);
  }
  void fillAlpha(const Obj& bm, RBInteger x, RBInteger y, RBInteger w, RBInteger h, uint8_t v) {
    host().call(bm.get(), kFillRectAlpha, x, y, w, h, v);
  }
};

TEST_F(PixelAccess, PixelRoundTripsAndFillsInEveryFormat) {
  std::mt19937 rng(1);
  for (const Fmt& f : kFormats) {
    SCOPED_TRACE(f.name);
    Obj bm = make(f.value, 5, 4, 0);
    ASSERT_TRUE(host().get<bool>(bm.get(), "IsValid"));
    for (int i = 0; i < 200; ++i) {
      const RBColor c = static_cast<RBColor>(rng());
      // Walks the 20 pixels row by row, so 200 colours visit each pixel ten times.
      const RBInteger x = i % 5, y = (i / 5) % 4;
      setPixel(bm, x, y, c);
      ASSERT_EQ(pixel(bm, x, y), Expected(f, c)) << std::hex << c;
    }
    // A fill of the middle reads back everywhere inside; the border keeps
    // what it had.
    fill(bm, 0, 0, 5, 4, 0x00000000u);
    // The arguments are origin and size, so this covers columns 1 to 3 and rows 1 to 2, unlike the
    // handlers' inclusive edges.
    fill(bm, 1, 1, 3, 2, 0x20C08040u);
    for (RBInteger y = 0; y < 4; ++y)
      for (RBInteger x = 0; x < 5; ++x) {
        const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
        ASSERT_EQ(pixel(bm, x, y), Expected(f, inside ? 0x20C08040u : 0u)) << x << "," << y;
      }
  }
}

TEST_F(PixelAccess, PixelAlphaAgreesWithTransparency) {
  for (const Fmt& f : kFormats) {
    SCOPED_TRACE(f.name);
    Obj bm = make(f.value, 2, 2);
    // Random content makes a stray write visible in the formats without alpha.
    seed(bm, 4);
    if (!f.alpha) {
      const std::vector<uint8_t> before = bytes(bm);
      setAlpha(bm, 1, 1, 77);
      fillAlpha(bm, 0, 0, 2, 2, 78);
      EXPECT_EQ(bytes(bm), before);
      EXPECT_EQ(alpha(bm, 1, 1), 0);
      continue;
    }
    for (int v = 0; v < 256; ++v) {
      setAlpha(bm, 1, 0, static_cast<uint8_t>(v));
      ASSERT_EQ(alpha(bm, 1, 0), v);
      // CMYK is left out because its top byte holds key, which an alpha write does not change.
      if (f.space != 2) {
        ASSERT_EQ(pixel(bm, 1, 0) >> 24, 255u - v);
      }
    }
    if (f.space != 2) {
      // Goes both ways: a colour with transparency 0 stores alpha 255, then alpha 0 must read as
      // transparency 255.
      setPixel(bm, 0, 1, 0x00123456u);
      EXPECT_EQ(alpha(bm, 0, 1), 255);
      setAlpha(bm, 0, 1, 0);
      EXPECT_EQ(pixel(bm, 0, 1) >> 24, 255u);
    }
  }
}

TEST_F(PixelAccess, ComponentsReadAndWriteWithExactScaling) {
  {
    Obj bm = make(20, 1, 1);
    host().call(bm.get(), kSetComponents, RBInteger(0), RBInteger(0), 1.0f, 0.5f, 0.0f, 0.3f, 0.3f);
    const uint8_t* p = record(bm)->pixels;
    uint16_t v[3];
    // Copies the three 16-bit components out of the byte buffer: 0.5 * 65535 = 32767.5 is stored
    // as 32767.
    std::memcpy(v, p, 6);
    EXPECT_EQ(v[0], 65535);
    EXPECT_EQ(v[1], 32767);
    EXPECT_EQ(v[2], 0);
    float r = -1, g = -1, b = -1, k = -9, a = -9;
    host().call(bm.get(), kGetComponents, RBInteger(0), RBInteger(0), &r, &g, &b, &k, &a);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 32767.0f / 65535.0f);
    EXPECT_EQ(b, 0.0f);
    // RRGGBB has neither key nor alpha, so both variables keep their starting values.
    EXPECT_EQ(k, -9.0f);
    EXPECT_EQ(a, -9.0f);
  }
  {
    // Two pixels wide, so that the byte after the first pixel belongs to the buffer and can be
    // checked.
    Obj bm = make(3, 2, 1);
    host().call(bm.get(), kSetComponents, RBInteger(0), RBInteger(0), 1.5f, 0.999f, -0.5f, 1.0f, 1.0f);
    const uint8_t* p = record(bm)->pixels;
    // Out-of-range input wraps to its low byte: 1.5 * 255 gives 382, stored as 126, and -0.5 * 255
    // gives -127, stored as 129.
    EXPECT_EQ(p[0], 126);
    EXPECT_EQ(p[1], 254);
    EXPECT_EQ(p[2], 129);
    EXPECT_EQ(p[3], 0);  // the next pixel is untouched
  }
  {
    Obj bm = make(13, 1, 1);
    setPixel(bm, 0, 0, 0x40FF0080u);  // key 0x40, cyan 0xFF, magenta 0, yellow 0x80
    float r = -1, g = -1, b = -1, k = -1, a = -5;
    host().call(bm.get(), kGetComponents, RBInteger(0), RBInteger(0), &r, &g, &b, &k, &a);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 128.0f / 255.0f);
    EXPECT_EQ(k, 64.0f / 255.0f);
    EXPECT_EQ(a, -5.0f);
  }
  {
    Obj bm = make(30, 1, 1);
    host().call(bm.get(), kSetComponents, RBInteger(0), RBInteger(0), 2.5f, -1.0f, 0.25f, 0.0f, 0.0f);
    float r = 0, g = 0, b = 0, k = 7, a = 7;
    host().call(bm.get(), kGetComponents, RBInteger(0), RBInteger(0), &r, &g, &b, &k, &a);
    EXPECT_EQ(r, 2.5f);
    EXPECT_EQ(g, -1.0f);
    EXPECT_EQ(b, 0.25f);
    EXPECT_EQ(k, 7.0f);
    EXPECT_EQ(a, 7.0f);
    // The Color view rounds and clamps as the float blit does.
    EXPECT_EQ(pixel(bm, 0, 0), 0x00FF0040u);
  }
}

// Clipping: which columns (or rows) of a span of `limit` a fill covers.
struct Span {
  RBInteger start, length;
  // Both ends are inclusive, and an empty result is written as 1, 0.
  RBInteger first, last;  // expected; first > last: nothing
};

// Expected results for a limit of 100. A start of -5 with length 10 ends before 5 and leaves 0 to
// 4. A start of -kMax with length kMax ends at 0 and covers nothing, while one step further right
// leaves just column 0. For 50 with kMax the sum does not fit, yet 50 to 99 must be filled.
const Span kSpans[] = {
    {0, 10, 0, 9},        {95, 10, 95, 99},   {-5, 10, 0, 4},      {-5, 5, 1, 0},
    {100, 10, 1, 0},      {0, 0, 1, 0},       {0, -3, 1, 0},       {99, 1, 99, 99},
    {-1, 1, 1, 0},        {-1, 2, 0, 0},      {0, 100, 0, 99},     {0, kMax, 0, 99},
    {50, kMax, 50, 99},   {kMax, kMax, 1, 0}, {kMax, 1, 1, 0},     {kMin, kMax, 1, 0},
    {-kMax, kMax, 1, 0},  {kMin, kMin, 1, 0}, {-20, kMax, 0, 99},  {-kMax + 1, kMax, 0, 0},
    {kMin, 1, 1, 0},      {5, kMin, 1, 0},    {kMax - 1, 2, 1, 0},
};

TEST_F(PixelAccess, FillsClipExactly) {
  for (bool alphaFill : {false, true}) {
    for (const Span& sx : kSpans) {
      // Each column span meets four row spans picked by index (partial, cut at the top, huge,
      // empty) and itself. The indices depend on the order of kSpans, so new spans belong at its
      // end.
      for (const Span& sy : {kSpans[0], kSpans[2], kSpans[11], kSpans[15], sx}) {
        SCOPED_TRACE(std::to_string(sx.start) + "+" + std::to_string(sx.length) + " / " + std::to_string(sy.start) +
                     "+" + std::to_string(sy.length) + (alphaFill ? " alpha" : ""));
        Obj bm = make(5, 100, 100);
        // The same seeded content lies under each case, and pixels outside the clip must still
        // hold it.
        seed(bm, 9);
        const std::vector<uint8_t> before = bytes(bm);
        if (alphaFill) fillAlpha(bm, sx.start, sy.start, sx.length, sy.length, 0x11);
        else fill(bm, sx.start, sy.start, sx.length, sy.length, 0xEE010203u);
        const std::vector<uint8_t> after = bytes(bm);
        for (RBInteger y = 0; y < 100; ++y)
          for (RBInteger x = 0; x < 100; ++x) {
            const bool inside = x >= sx.first && x <= sx.last && y >= sy.first && y <= sy.last;
            // 100 pixels of 4 bytes make a row of 400.
            const size_t at = static_cast<size_t>(y * 400 + x * 4);
            std::vector<uint8_t> want(before.begin() + at, before.begin() + at + 4);
            if (inside && alphaFill) want[3] = 0x11;
            // Transparency 0xEE becomes alpha 255 - 238 = 17, which is 0x11.
            if (inside && !alphaFill) want = {1, 2, 3, 0x11};
            ASSERT_EQ(std::vector<uint8_t>(after.begin() + at, after.begin() + at + 4), want) << x << "," << y;
          }
      }
    }
  }
}

// Reads outside the bitmap give 0 and leave ByRef outputs as they were;
// writes change no byte (ASan watches the reads).
TEST_F(PixelAccess, OutsideCoordinatesTouchNothing) {
  // The bitmap is 3 by 2. Some pairs, such as (3, 0) and (-1, 1), would land on a neighbouring row
  // inside the buffer, so x and y each need their own check; testing the final address would not
  // do.
  const RBInteger coords[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {3, 2}, {kMin, 0}, {0, kMin},
                                 {kMax, 0}, {0, kMax}, {kMax, kMax}, {kMin, kMin}, {-1, 1}};
  for (const Fmt& f : kFormats) {
    SCOPED_TRACE(f.name);
    Obj bm = make(f.value, 3, 2);
    seed(bm, 2);
    const std::vector<uint8_t> before = bytes(bm);
    for (const auto& c : coords) {
      const RBInteger x = c[0], y = c[1];
      EXPECT_EQ(pixel(bm, x, y), 0u);
      EXPECT_EQ(alpha(bm, x, y), 0);
      // Five different values, so outputs that were swapped or overwritten are noticed.
      float r = 5, g = 6, b = 7, k = 8, a = 9;
      host().call(bm.get(), kGetComponents, x, y, &r, &g, &b, &k, &a);
      EXPECT_EQ(r, 5.0f);
      EXPECT_EQ(g, 6.0f);
      EXPECT_EQ(b, 7.0f);
      EXPECT_EQ(k, 8.0f);
      EXPECT_EQ(a, 9.0f);
      setPixel(bm, x, y, 0x12345678u);
      setAlpha(bm, x, y, 0x42);
      host().call(bm.get(), kSetComponents, x, y, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    }
    // Compared once after all pairs, so this covers the three kinds of write at each of them.
    EXPECT_EQ(bytes(bm), before);
  }
}

TEST_F(PixelAccess, InvalidBitmapsTouchNothing) {
  // No format; a format whose row bytes are too small (the table row is set,
  // the buffer is not); a refused channel count.
  std::vector<Obj> bitmaps;
  bitmaps.push_back(make(17, 4, 4));
  // Ten RGB pixels need 30 bytes, one more than the 29 given.
  bitmaps.push_back(make(3, 10, 2, 29));
  bitmaps.push_back(host().construct("RawBitmap",
                                     rbdecl::kChannelCtor,
                                     RBInteger(4), RBInteger(4), RBInteger(7)));
  for (const Obj& bm : bitmaps) {
    ASSERT_FALSE(host().get<bool>(bm.get(), "IsValid"));
    setPixel(bm, 0, 0, 0xFFFFFFFFu);
    setAlpha(bm, 0, 0, 1);
    host().call(bm.get(), kSetComponents, RBInteger(0), RBInteger(0), 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    fill(bm, 0, 0, 4, 4, 0xFFFFFFFFu);
    fillAlpha(bm, 0, 0, 4, 4, 1);
    EXPECT_EQ(pixel(bm, 0, 0), 0u);
    EXPECT_EQ(alpha(bm, 0, 0), 0);
    float r = 3, g = 3, b = 3, k = 3, a = 3;
    host().call(bm.get(), kGetComponents, RBInteger(0), RBInteger(0), &r, &g, &b, &k, &a);
    // Each of the five outputs must still be 3, which adds up to 15.
    EXPECT_EQ(r + g + b + k + a, 15.0f);
    // Checked last: the writes above must not have created a buffer either.
    EXPECT_EQ(record(bm)->pixels, nullptr);
  }
}

// Padded rows: fills and pixels stay inside each row's pixels and leave the
// padding alone.
TEST_F(PixelAccess, RowPaddingIsNeverWritten) {
  for (const Fmt& f : kFormats) {
    SCOPED_TRACE(f.name);
    Obj probe = make(f.value, 1, 1);
    // Fmt does not hold the pixel size, so a 1 by 1 bitmap is made to learn it.
    const RBInteger pb = record(probe)->pixelBytes;
    // Seven extra bytes per row give an odd stride for pixels of even size.
    Obj bm = make(f.value, 4, 3, 4 * pb + 7);
    seed(bm, 6);
    const std::vector<uint8_t> before = bytes(bm);
    // The smallest start plus the largest length ends at -1, so this fill covers nothing; the next
    // two cover the whole bitmap.
    fill(bm, kMin, kMin, kMax, kMax, 0xFFFFFFFFu);
    fill(bm, -1, -1, 100, 100, 0x00FFFFFFu);
    fillAlpha(bm, -1, -1, 100, 100, 0xFF);
    const std::vector<uint8_t> after = bytes(bm);
    const RBInteger rowBytes = 4 * pb + 7;
    // Looks only at the bytes from 4 * pb to the row's end, since the pixels themselves are meant
    // to change.
    for (RBInteger y = 0; y < 3; ++y)
      for (RBInteger i = 4 * pb; i < rowBytes; ++i)
        ASSERT_EQ(after[static_cast<size_t>(y * rowBytes + i)], before[static_cast<size_t>(y * rowBytes + i)]);
  }
}

}  // namespace
