// Convert, Clone, Unpremultiply, DrawBitmap, DrawLine and DrawLineAntialiased
// through the stand-in host, as host code calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"
#include "records.h"

namespace {

using hostsim::Obj;
using hostsim::Str;

using rbdecl::kFormatCtor;
constexpr const char* kCtor3 = rbdecl::kChannelCtor;
using rbdecl::kConvert;
using rbdecl::kClone;
using rbdecl::kUnpremultiply;
using rbdecl::kDrawBitmap;
using rbdecl::kDrawLine;
constexpr const char* kDrawLineAA =
    rbdecl::kDrawLineAA;
using rbdecl::kPixel;
using rbdecl::kFillRect;

// These are the values passed as the format argument of the constructor and of Convert. The tests
// also pass 16 and 17 as bare numbers, to see how values outside this list are answered.
constexpr RBInteger RGB = 3, BGR = 4, RGBA = 5, ARGB = 6, BGRA = 7, RGBX = 9, CMYK = 13, CMYKA = 14, RRGGBB = 20,
                    RRGGBBAA = 21, G = 0, GG = 22, RGBF = 30;

// Calls go through the host by declaration string, as host code makes them, while rec and px reach
// straight into the record's memory. The tests need both: the direct route sets flags and raw
// bytes, and checks stored layout that a colour read through Pixel would hide.
class RasterHost : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore"}; }

  // A refused size or row length still yields an object, one whose IsValid is false, so tests must
  // check IsValid and not just the handle. With rowBytes 0 the rows come out packed, which the
  // byte counts used with memset and memcmp below rely on.
  Obj make(RBInteger format, RBInteger w, RBInteger h, RBInteger rowBytes = 0, REALobject block = nullptr) {
    return host().construct("RawBitmap", kFormatCtor, block, w, h, rowBytes, format);
  }
  // The pointer is borrowed from the object, so the Obj must stay alive while the record is in
  // use.
  RawBitmapRecord* rec(const Obj& o) { return static_cast<RawBitmapRecord*>(host().classData(o.get(), "RawBitmap")); }
  // Uses the record's own stride, so it also works on padded rows, but checks no bounds. In a
  // packed 3 by 2 BGRA bitmap, pixel (2, 1) is at 1 * 12 + 2 * 4 = byte 20.
  uint8_t* px(const Obj& o, RBInteger x, RBInteger y) {
    RawBitmapRecord* r = rec(o);
    return r->pixels + y * r->rowBytes + x * r->pixelBytes;
  }
  RBInteger integer(const Obj& o, const char* p) { return host().get<RBInteger>(o.get(), p); }
  bool boolean(const Obj& o, const char* p) { return host().get<bool>(o.get(), p); }
  // The top byte of the colour is transparency, the reverse of stored alpha: 0x7F in the colour
  // stands for alpha 255 - 127 = 128.
  RBColor pixel(const Obj& o, RBInteger x, RBInteger y) { return host().call<RBColor>(o.get(), kPixel, x, y); }
  void fill(const Obj& o, RBColor c) {
    host().call(o.get(), kFillRect, RBInteger(0), RBInteger(0), integer(o, "Width"), integer(o, "Height"), c);
  }
  Obj convert(const Obj& o, RBInteger format) { return host().call<Obj>(o.get(), kConvert, format); }
  Obj clone(const Obj& o, bool alpha) { return host().call<Obj>(o.get(), kClone, alpha); }
  // The source is a raw object reference, not an Obj, so that a test can pass nil.
  void drawBitmap(const Obj& dst, REALobject src, RBInteger x, RBInteger y) {
    host().call(dst.get(), kDrawBitmap, src, x, y);
  }
  void line(const Obj& o, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2, RBColor c) {
    host().call(o.get(), kDrawLine, x1, y1, x2, y2, c);
  }
  void lineAA(const Obj& o, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2, RBColor c) {
    host().call(o.get(), kDrawLineAA, x1, y1, x2, y2, c);
  }
};

TEST_F(RasterHost, MethodsSitAtTheirPlacesInTheRegistration) {
  const std::vector<std::string> decl = host().methodDeclarations("RawBitmap");
  // Must stop the test on failure, since the lines below index up to 15. A method added or moved
  // in the registration shifts these positions.
  ASSERT_EQ(decl.size(), 18u);
  EXPECT_EQ(decl[6], kDrawLine);
  EXPECT_EQ(decl[7], kDrawLineAA);
  EXPECT_EQ(decl[8], kDrawBitmap);
  EXPECT_EQ(decl[13], kClone);
  EXPECT_EQ(decl[14], kConvert);
  EXPECT_EQ(decl[15], kUnpremultiply);
}

// ---- Convert ----------------------------------------------------------------------

TEST_F(RasterHost, ConvertToItsOwnFormatReturnsTheSameObject) {
  Obj bm = make(RGBA, 4, 4);
  // One extra reference, held by the returned handle, shows that Convert hands back the bitmap
  // itself and makes no copy. A caller that then changes the result changes the source too.
  const int refs = host().refCount(bm.get());
  Obj same = convert(bm, RGBA);
  EXPECT_EQ(same.get(), bm.get());
  EXPECT_EQ(host().refCount(bm.get()), refs + 1);
}

TEST_F(RasterHost, ConvertNeverCrossesBetweenCMYKAndTheOtherSpaces) {
  Obj rgb = make(RGB, 3, 3), cmyk = make(CMYK, 3, 3);
  EXPECT_FALSE(convert(rgb, CMYK));
  // Nil here, whereas the same RGB source with 17 gives an invalid bitmap in a later test: the two
  // numbers are not treated alike.
  EXPECT_FALSE(convert(rgb, 16));
  EXPECT_FALSE(convert(cmyk, RGBA));
  EXPECT_FALSE(convert(cmyk, G));
  EXPECT_FALSE(convert(cmyk, 17));   // no format, and not CMYK
  Obj c5 = convert(cmyk, CMYKA);
  ASSERT_TRUE(c5);
  EXPECT_EQ(integer(c5, "ImageFormat"), CMYKA);
}

TEST_F(RasterHost, ConvertMakesANewBitmapWithTheConvertedPixels) {
  Obj src = make(RGBA, 2, 1);
  host().assign(src.get(), kPixel, RBInteger(0), RBInteger(0), RBColor(0x80C86432));   // 200, 100, 50, alpha 127
  host().assign(src.get(), kPixel, RBInteger(1), RBInteger(0), RBColor(0x000A141E));   // 10, 20, 30, opaque
  rec(src)->horizontalResolution = 300;
  rec(src)->verticalResolution = 150;
  // The flag does not change the conversion: the colours below are still scaled by alpha, and the
  // result does not inherit the flag.
  rec(src)->premultiplied = 1;
  rec(src)->formatHandler->setICCProfile(rec(src), "profile", "abcd", 4);

  Obj rgb = convert(src, BGR);
  ASSERT_TRUE(rgb);
  EXPECT_NE(rgb.get(), src.get());
  EXPECT_TRUE(boolean(rgb, "IsValid"));
  EXPECT_EQ(integer(rgb, "ImageFormat"), BGR);
  EXPECT_EQ(integer(rgb, "Width"), 2);
  EXPECT_EQ(integer(rgb, "Height"), 1);
  // BGR has no room for alpha, so the colour is scaled by it instead: with alpha 127, about half,
  // 200 becomes 100, 100 becomes 50 and 50 becomes 25.
  EXPECT_EQ(pixel(rgb, 0, 0), 0x00643219u);   // (100, 50, 25)
  EXPECT_EQ(integer(rgb, "HorizontalResolution"), 300);
  EXPECT_EQ(integer(rgb, "VerticalResolution"), 150);
  // Convert keeps the resolution but drops the profile set above; Clone, tested further down,
  // carries it over.
  EXPECT_FALSE(boolean(rgb, "HasICCColorProfile"));
  EXPECT_FALSE(boolean(rgb, "Premultiplied"));
  // Distinct blocks prove that the result owns its pixels, so writing to one bitmap cannot alter
  // the other.
  Obj block = host().get<Obj>(rgb.get(), "MemoryBlock");
  Obj srcBlock = host().get<Obj>(src.get(), "MemoryBlock");
  EXPECT_NE(block.get(), srcBlock.get());

  Obj gray = convert(src, G);
  ASSERT_TRUE(gray);
  // Convert takes the plain average of the channels. DrawBitmap onto a gray bitmap weighs them by
  // luminance instead, so the two give different grays for the same colour.
  EXPECT_EQ(pixel(gray, 1, 0), 0x00141414u);   // (10 + 20 + 30) / 3 = 20

  Obj wide = convert(rgb, RRGGBB);
  ASSERT_TRUE(wide);
  EXPECT_EQ(integer(wide, "Depth"), 16);
  uint16_t r;
  std::memcpy(&r, px(wide, 0, 0), 2);
  // Multiplying by 257 repeats the byte in both halves (100 becomes 25700, or 0x6464) and maps 255
  // exactly to 65535. Reading red first also shows that the BGR order of the source was undone.
  EXPECT_EQ(r, 100 * 257);
  Obj f = convert(wide, RGBF);
  ASSERT_TRUE(f);
  float fr;
  std::memcpy(&fr, px(f, 0, 0), 4);
  // Compared for exact equality, so the conversion has to round as this single-precision division
  // does.
  EXPECT_EQ(fr, static_cast<float>(100 * 257) / 65535.0f);
}

TEST_F(RasterHost, ConvertOfInvalidBitmapsAndValuesThatAreNoFormat) {
  Obj bm = make(RGB, 4, 4);
  Obj none = convert(bm, 17);
  // An unknown format gives a bitmap that exists but is invalid, not nil; nil is the answer for a
  // CMYK mismatch.
  ASSERT_TRUE(none);
  EXPECT_FALSE(boolean(none, "IsValid"));
  EXPECT_EQ(integer(none, "Width"), 0);

  // Ten RGB pixels need 30 bytes a row, so 29 is one short.
  Obj invalid = make(RGB, 10, 5, 29);   // row bytes too small
  ASSERT_FALSE(boolean(invalid, "IsValid"));
  Obj out = convert(invalid, RGBA);
  ASSERT_TRUE(out);
  EXPECT_FALSE(boolean(out, "IsValid"));
  EXPECT_EQ(integer(out, "Width"), 0);
  // The same-format shortcut holds even for an invalid bitmap: the object itself comes back, not a
  // fresh invalid one.
  Obj same = convert(invalid, RGB);
  EXPECT_EQ(same.get(), invalid.get());
}

TEST_F(RasterHost, ConvertWhenTheHostRunsOutOfMemory) {
  Obj bm = make(RGB, 8, 8);
  // The argument picks which coming allocation fails, counted from this call. Losing the instance
  // leaves nothing to return, so the result is nil; losing only the pixel block, the second
  // allocation, leaves an invalid bitmap.
  host().failAllocationAt(1);   // the new instance
  EXPECT_FALSE(convert(bm, RGBA));
  host().failAllocationAt(2);   // its pixel block
  Obj out = convert(bm, RGBA);
  ASSERT_TRUE(out);
  EXPECT_FALSE(boolean(out, "IsValid"));
  // Zero turns the failures off again, so that later allocations are not hit.
  host().failAllocationAt(0);
}

// ---- Clone ------------------------------------------------------------------------

TEST_F(RasterHost, CloneCopiesAndAddsAlpha) {
  Obj bgr = make(BGR, 3, 2);
  fill(bgr, 0x00102030);
  Obj c = clone(bgr, true);
  ASSERT_TRUE(c);
  EXPECT_EQ(integer(c, "ImageFormat"), BGRA);
  EXPECT_EQ(pixel(c, 2, 1), 0x00102030u);
  // BGR stored no alpha, so the added byte must be opaque. It is read from memory because through
  // Pixel it appears as transparency 0.
  EXPECT_EQ(px(c, 2, 1)[3], 255);

  Obj plain = clone(bgr, false);
  EXPECT_EQ(integer(plain, "ImageFormat"), BGR);
  EXPECT_EQ(pixel(plain, 1, 1), 0x00102030u);

  Obj rgba = make(RGBA, 2, 2);
  fill(rgba, 0x7F405060);
  Obj same = clone(rgba, true);
  // Unlike Convert to the same format, Clone makes a new object even when the format needs no
  // change, and the existing alpha is kept.
  EXPECT_NE(same.get(), rgba.get());
  EXPECT_EQ(integer(same, "ImageFormat"), RGBA);
  EXPECT_EQ(pixel(same, 1, 0), 0x7F405060u);

  Obj f = make(RGBF, 2, 2);
  // 48 bytes is 2 * 2 pixels of three 4-byte floats. Asking for alpha leaves this format as it is,
  // and the samples must come across bit for bit.
  std::memset(rec(f)->pixels, 0x3C, 48);
  Obj fc = clone(f, true);
  EXPECT_EQ(integer(fc, "ImageFormat"), RGBF);
  EXPECT_EQ(0, std::memcmp(rec(fc)->pixels, rec(f)->pixels, 48));

  Obj wide = make(RRGGBB, 1, 1);
  std::memset(rec(wide)->pixels, 7, 6);
  Obj wa = clone(wide, true);
  EXPECT_EQ(integer(wa, "ImageFormat"), RRGGBBAA);
  // Each 16-bit colour sample has both bytes 7, and the added alpha is 65535, both bytes 255, so
  // the expected bytes do not depend on byte order.
  const uint8_t want[8] = {7, 7, 7, 7, 7, 7, 255, 255};
  EXPECT_EQ(0, std::memcmp(rec(wa)->pixels, want, 8));
}

TEST_F(RasterHost, CloneOfABitmapOnAPaddedCallerBlockHasPackedRows) {
  // Five rows of 20 bytes: 12 hold the four RGB pixels and 8 are padding. Each byte holds its own
  // index, so a row copied from a wrong offset shows up.
  Obj block = host().newMemoryBlock(5 * 20);
  uint8_t* bytes = host().memoryBlockData(block.get());
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
  Obj bm = make(RGB, 4, 5, 20, block.get());
  ASSERT_TRUE(boolean(bm, "IsValid"));
  Obj c = clone(bm, false);
  EXPECT_EQ(integer(c, "RowBytes"), 12);
  // Row 2, for instance, comes from source bytes 40 to 51 but starts at byte 24 of the clone.
  for (RBInteger y = 0; y < 5; ++y) EXPECT_EQ(0, std::memcmp(px(c, 0, y), bytes + 20 * y, 12)) << y;
}

TEST_F(RasterHost, CloneCarriesProfileAndResolutionButNotPremultiplied) {
  Obj bm = make(RGB, 2, 2);
  RawBitmapRecord* r = rec(bm);
  r->formatHandler->setICCProfile(r, "sRGB", "\x01\x02\x03", 3);
  r->horizontalResolution = 96;
  r->verticalResolution = 200;
  r->premultiplied = 1;
  Obj c = clone(bm, true);
  EXPECT_TRUE(boolean(c, "HasICCColorProfile"));
  EXPECT_EQ(host().get<Str>(c.get(), "ICCColorProfileName").bytes(), "sRGB");
  // The length is given because the profile is binary data, not text ended by a zero.
  EXPECT_EQ(host().get<Str>(c.get(), "ICCProfileData").bytes(), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(integer(c, "HorizontalResolution"), 96);
  EXPECT_EQ(integer(c, "VerticalResolution"), 200);
  EXPECT_FALSE(boolean(c, "Premultiplied"));

  // A profile with only a name is not copied.
  r->formatHandler->setICCProfile(r, "name only", nullptr, 0);
  Obj d = clone(bm, false);
  EXPECT_FALSE(boolean(d, "HasICCColorProfile"));
  // Without data the name is left out as well, so the clone never shows a name for a profile it
  // lacks.
  EXPECT_TRUE(host().get<Str>(d.get(), "ICCColorProfileName").isNil());
}

TEST_F(RasterHost, CloneOfAnInvalidBitmapIsInvalid) {
  Obj invalid = make(RGBA, 0, 5);
  Obj c = clone(invalid, true);
  ASSERT_TRUE(c);
  EXPECT_FALSE(boolean(c, "IsValid"));
  EXPECT_EQ(integer(c, "Width"), 0);
  Obj bm = make(RGB, 2, 2);
  host().failAllocationAt(1);
  EXPECT_FALSE(clone(bm, true));
  host().failAllocationAt(0);
}

// ---- Unpremultiply ------------------------------------------------------------------

TEST_F(RasterHost, UnpremultiplyRestoresStraightColourOnce) {
  Obj bm = make(ARGB, 2, 1);
  const uint8_t bytes[8] = {128, 64, 32, 128, 0, 0, 0, 0};   // A, R, G, B
  std::memcpy(rec(bm)->pixels, bytes, 8);
  host().call(bm.get(), kUnpremultiply);
  // The flag, not the pixel content, decides whether Unpremultiply acts.
  EXPECT_EQ(0, std::memcmp(rec(bm)->pixels, bytes, 8));   // not premultiplied: nothing
  rec(bm)->premultiplied = 1;
  EXPECT_TRUE(boolean(bm, "Premultiplied"));
  host().call(bm.get(), kUnpremultiply);
  EXPECT_FALSE(boolean(bm, "Premultiplied"));
  const uint8_t* p = rec(bm)->pixels;
  EXPECT_EQ(p[0], 128);
  // Each colour is multiplied by 256 and divided by alpha + 1, rounding down: 64 * 256 / 129 =
  // 127, 32 gives 63 and 128 gives 254. Alpha itself stays 128.
  EXPECT_EQ(p[1], static_cast<uint8_t>(64 * 256 / 129));
  EXPECT_EQ(p[2], static_cast<uint8_t>(32 * 256 / 129));
  EXPECT_EQ(p[3], static_cast<uint8_t>(128 * 256 / 129));
  std::vector<uint8_t> once(p, p + 8);
  // The first run cleared the flag, so this one must change nothing; a second division would take
  // 127 on to 252.
  host().call(bm.get(), kUnpremultiply);
  EXPECT_EQ(0, std::memcmp(p, once.data(), 8));

  Obj wide = make(RRGGBBAA, 1, 1);
  const uint16_t w[4] = {40000, 0, 20000, 40000};
  std::memcpy(rec(wide)->pixels, w, 8);
  rec(wide)->premultiplied = 1;
  host().call(wide.get(), kUnpremultiply);
  uint16_t r;
  std::memcpy(&r, rec(wide)->pixels, 2);
  // The 16-bit form of the same rule: 40000 * 65536 / 40001 rounds down to 65534, just short of
  // full scale.
  EXPECT_EQ(r, 65534);

  Obj invalid = make(RGBA, -1, 1);
  host().call(invalid.get(), kUnpremultiply);
}

// ---- DrawBitmap ---------------------------------------------------------------------

TEST_F(RasterHost, DrawBitmapBlendsAndCopies) {
  Obj dst = make(RGB, 4, 3);
  fill(dst, 0x00000000);
  Obj src = make(RGBA, 2, 2);
  fill(src, 0x7FC80000);   // red 200, alpha 128
  drawBitmap(dst, src.get(), 1, 1);
  // 200 at alpha 128 over black comes to 100, or 0x64. The 2 by 2 source at (1, 1) covers columns
  // and rows 1 to 2, so (0, 0) and (3, 1) stay black.
  EXPECT_EQ(pixel(dst, 1, 1), 0x00640000u);
  EXPECT_EQ(pixel(dst, 2, 2), 0x00640000u);
  EXPECT_EQ(pixel(dst, 0, 0), 0u);
  EXPECT_EQ(pixel(dst, 3, 1), 0u);

  Obj gray = make(G, 4, 3);
  fill(gray, 0);
  Obj rgb = make(RGB, 1, 1);
  fill(rgb, 0x00FF0000);
  drawBitmap(gray, rgb.get(), 3, 2);
  EXPECT_EQ(pixel(gray, 3, 2), 0x00363636u);   // luminance 54

  // A channel-constructor RGB source has no row blits: the generic path copies.
  Obj plain = host().construct("RawBitmap", kCtor3, RBInteger(2), RBInteger(1), RBInteger(3));
  fill(plain, 0x00010203);
  // Starting at -1 cuts off the first source column, so source pixel 1 lands on column 0 and
  // column 1 gets nothing.
  drawBitmap(dst, plain.get(), -1, 0);
  EXPECT_EQ(pixel(dst, 0, 0), 0x00010203u);
  EXPECT_EQ(pixel(dst, 1, 0), 0u);
}

TEST_F(RasterHost, DrawBitmapIgnoresNilForeignAndIncompatibleSources) {
  Obj dst = make(RGBA, 3, 3);
  fill(dst, 0x00112233);
  std::vector<uint8_t> before(rec(dst)->pixels, rec(dst)->pixels + 36);
  drawBitmap(dst, nullptr, 0, 0);
  Obj cmyk = make(CMYK, 3, 3);
  drawBitmap(dst, cmyk.get(), 0, 0);
  Obj invalid = make(RGB, 0, 0);
  drawBitmap(dst, invalid.get(), 0, 0);
  // At 3 and -3 the 3-wide source just touches the edge without overlapping. At the integer
  // limits, adding the source size to the position would overflow, so clipping has to avoid that
  // sum.
  for (RBInteger x : {RBInteger(3), RBInteger(-3), std::numeric_limits<RBInteger>::max(), std::numeric_limits<RBInteger>::min()}) {
    Obj src = make(RGB, 3, 3);
    drawBitmap(dst, src.get(), x, 0);
    drawBitmap(dst, src.get(), 0, x);
  }
  EXPECT_EQ(0, std::memcmp(rec(dst)->pixels, before.data(), 36));
  // Drawing onto an invalid bitmap does nothing either.
  Obj src = make(RGB, 3, 3);
  drawBitmap(invalid, src.get(), 0, 0);
}

TEST_F(RasterHost, DrawBitmapOntoItselfShiftsACopy) {
  Obj bm = make(RGB, 4, 1);
  for (RBInteger x = 0; x < 4; ++x) host().assign(bm.get(), kPixel, x, RBInteger(0), RBColor(0x00010101u * (x + 1)));
  // The pixels 1, 2, 3, 4 must become 1, 1, 2, 3. Copying in place from left to right would read
  // pixels already overwritten and smear the 1 across the row.
  drawBitmap(bm, bm.get(), 1, 0);
  EXPECT_EQ(pixel(bm, 0, 0), 0x00010101u);
  EXPECT_EQ(pixel(bm, 1, 0), 0x00010101u);
  EXPECT_EQ(pixel(bm, 2, 0), 0x00020202u);
  EXPECT_EQ(pixel(bm, 3, 0), 0x00030303u);
}

// ---- lines --------------------------------------------------------------------------

TEST_F(RasterHost, DrawLineSetsThePixelsOfTheWalk) {
  Obj bm = make(RGBA, 8, 6);
  fill(bm, 0x00FFFFFF);
  // Both ends lie outside, and only the eight columns inside are set. DrawLine stores the colour
  // as given and does not blend by its transparency.
  line(bm, -3, 2, 20, 2, 0x40102030);
  for (RBInteger x = 0; x < 8; ++x) {
    EXPECT_EQ(pixel(bm, x, 2), 0x40102030u) << x;   // transparency written through setPixel
    EXPECT_EQ(pixel(bm, x, 1), 0x00FFFFFFu) << x;
  }
  line(bm, 1, 1, 1, 1, 0x00000000);
  EXPECT_EQ(pixel(bm, 1, 1), 0u);
  EXPECT_EQ(pixel(bm, 2, 1), 0x00FFFFFFu);
  line(bm, 0, 0, 5, 5, 0x00ABCDEF);
  for (RBInteger i = 0; i < 6; ++i) EXPECT_EQ(pixel(bm, i, i), 0x00ABCDEFu);
}

TEST_F(RasterHost, DrawLineAntialiasedBlendsByDistance) {
  Obj bm = make(RGB, 12, 12);
  fill(bm, 0x00FFFFFF);
  lineAA(bm, 0, 0, 10, 10, 0x00000000);
  for (RBInteger i = 0; i <= 10; ++i) EXPECT_EQ(pixel(bm, i, i), 0u) << i;   // weight 0
  // 255 * 182 >> 8 is 181; multiplying by 0x010101 below puts that value in all three channels.
  const uint32_t side = (255u * 182u) >> 8;                                 // weight 182 over white
  for (RBInteger i = 0; i < 10; ++i) {
    EXPECT_EQ(pixel(bm, i, i + 1), side * 0x010101u) << i;
    EXPECT_EQ(pixel(bm, i + 1, i), side * 0x010101u) << i;
  }
  // The walk ends at (10, 10) and its last step has no side pixels, so the next diagonal pixel
  // stays white.
  EXPECT_EQ(pixel(bm, 11, 11), 0x00FFFFFFu);
  EXPECT_EQ(pixel(bm, 0, 2), 0x00FFFFFFu);
}

TEST_F(RasterHost, LinesFromTheIntegerLimitsReturnPromptly) {
  Obj bm = make(RGB, 16, 12);
  fill(bm, 0x00FFFFFF);
  const RBInteger lo32 = INT32_MIN, hi32 = INT32_MAX;
  const RBInteger lo = std::numeric_limits<RBInteger>::min(), hi = std::numeric_limits<RBInteger>::max();
  const RBInteger ends[][4] = {{lo32, 0, hi32, 5},   {lo32, 3, hi32, 3},      {-1000000000, -5, 1000000000, 10},
                               {lo, lo, hi, hi},     {hi, 0, lo, 11},         {0, lo, 0, hi},
                               {lo32 + 1, lo32 + 1, hi32, hi32}, {-(RBInteger{1} << 30), 4, RBInteger{1} << 30, 9}};
  // There is no time limit in the test: a walk that stepped through the whole length would show up
  // as a run that hardly ends.
  for (const auto& e : ends) {
    line(bm, e[0], e[1], e[2], e[3], 0x00000000);
    lineAA(bm, e[0], e[1], e[2], e[3], 0x00000000);
  }
  // (-2^31, 3) -> (2^31 - 1, 3) covers row 3.
  for (RBInteger x = 0; x < 16; ++x) EXPECT_EQ(pixel(bm, x, 3), 0u) << x;
}

// With 64-bit Integers the walk keeps the step counts of the 32-bit
// differences but its points lie where the coordinates say: beyond 2^31 they
// are outside the bitmap, whatever their low 32 bits.
TEST_F(RasterHost, LinesFarBeyondThe32BitRangeStayOutside) {
  if (sizeof(RBInteger) < 8) GTEST_SKIP() << "32-bit Integers hold no such coordinates";
  // Adding 2^32 leaves the low 32 bits unchanged, so a coordinate cut to 32 bits would land inside
  // the 8 by 8 bitmap: 2^32 + 2 would become column 2.
  const int64_t k32 = int64_t{1} << 32;
  struct Case {
    const char* name;
    int64_t x1, y1, x2, y2;
    // The pixels the line must paint. From -3 to 2^32 + 4 the difference is 7 in its low 32 bits,
    // so the walk covers -3 to 4 and columns 0 to 4 are visible. From -2^32 - 3 to 2 it is 5, so
    // the walk stops far to the left and paints nothing.
    std::vector<std::pair<int, int>> painted;
  } cases[] = {
      {"point at 2^32 + 2", k32 + 2, 2, k32 + 2, 2, {}},
      {"row 3 at 2^40", int64_t{1} << 40, 3, (int64_t{1} << 40) + 5, 3, {}},
      {"across 2^32", k32 - 2, 1, k32 + 1, 1, {}},
      {"below -2^32", 3 - k32, 4, 3 - k32, 4, {}},
      {"diagonal at 2^33", 2 * k32 + 1, 2 * k32 + 1, 2 * k32 + 5, 2 * k32 + 5, {}},
      {"y beyond 2^32", 1, k32 + 1, 6, k32 + 1, {}},
      // The start is inside: the walk takes the 32-bit steps from it, 7 of them.
      {"from inside to 2^32 + 4", -3, 2, k32 + 4, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
      {"far start, near end", -k32 - 3, 5, 2, 5, {}},
  };
  for (const Case& c : cases) {
    for (bool aa : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (aa ? " (antialiased)" : ""));
      Obj bm = make(RGB, 8, 8);
      fill(bm, 0x00FFFFFF);
      if (aa) {
        lineAA(bm, RBInteger(c.x1), RBInteger(c.y1), RBInteger(c.x2), RBInteger(c.y2), 0x00000000);
      } else {
        line(bm, RBInteger(c.x1), RBInteger(c.y1), RBInteger(c.x2), RBInteger(c.y2), 0x00000000);
      }
      for (RBInteger y = 0; y < 8; ++y)
        for (RBInteger x = 0; x < 8; ++x) {
          const bool want = std::find(c.painted.begin(), c.painted.end(), std::make_pair(int(x), int(y))) !=
                            c.painted.end();
          if (aa && !want) continue;   // side pixels of the antialiased walk are its own business
          EXPECT_EQ(pixel(bm, x, y) != 0x00FFFFFFu, want) << x << "," << y;
        }
      // The loop above skips unlisted pixels when antialiased, so it checks nothing for a case
      // with an empty list. Here no pixel may be touched, side pixels included.
      if (aa && c.painted.empty()) {
        for (RBInteger y = 0; y < 8; ++y)
          for (RBInteger x = 0; x < 8; ++x) EXPECT_EQ(pixel(bm, x, y), 0x00FFFFFFu) << x << "," << y;
      }
    }
  }
}

TEST_F(RasterHost, LinesOnInvalidAndSixteenBitBitmaps) {
  Obj invalid = make(RGB, 0, 3);
  line(invalid, 0, 0, 5, 5, 0);
  lineAA(invalid, 0, 0, 5, 5, 0);
  // Every layout gets exactly what its setPixel writes.
  for (RBInteger f : {RRGGBB, GG, RGBF, CMYK, RGBX}) {
    Obj drawn = make(f, 4, 4), set = make(f, 4, 4);
    const size_t bytes = static_cast<size_t>(rec(drawn)->rowBytes * 4);
    // Both bitmaps start from the same bytes, so the full comparison also catches a byte that
    // setPixel leaves alone but the line writes, or the reverse.
    std::memset(rec(drawn)->pixels, 0x11, bytes);
    std::memset(rec(set)->pixels, 0x11, bytes);
    line(drawn, 0, 0, 3, 3, 0x00C08040);
    for (RBInteger i = 0; i < 4; ++i) host().assign(set.get(), kPixel, i, i, RBColor(0x00C08040));
    EXPECT_EQ(0, std::memcmp(rec(drawn)->pixels, rec(set)->pixels, bytes)) << f;
  }
}

}  // namespace
