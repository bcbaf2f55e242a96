// RawBitmapMask through the stand-in host: host code builds masks with the
// registered constructors and factories and sets Inverted; the values are
// read as another plug-in reads them, through the record's operations table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"
#include "mask_grid.h"
#include "records.h"

namespace {

using hostsim::Obj;

// The digit counts the arguments that go with the declaration: kRect4 takes x, y, w and h, kRect5
// adds the tone, kBitmap3 takes the bitmap, the inverted flag and the channel. The Registration
// test compares these same strings with the class's method list in order, so a change to a
// declaration shows there as well.
constexpr const char* kRect4 = rbdecl::kMaskRectCtor;
constexpr const char* kRect5 = rbdecl::kMaskRectToneCtor;
constexpr const char* kBitmap1 = rbdecl::kMaskBitmapCtor;
constexpr const char* kBitmap2 = rbdecl::kMaskBitmapInvertedCtor;
constexpr const char* kBitmap3 = rbdecl::kMaskBitmapChannelCtor;
constexpr const char* kPolygon1 = rbdecl::kMaskPolygonCtor;
constexpr const char* kPolygon2 = rbdecl::kMaskPolygonToneCtor;
using rbdecl::kHFade;
using rbdecl::kVFade;
using rbdecl::kFormatCtor;

// The value helpers fetch the record and its operations pointer again on each call. Setting
// Inverted replaces that pointer, so a test that kept the old table across SetInverted would go on
// reading the previous variant.
class MaskTest : public HostTest {
 protected:
  // PolygonF comes from the second module. MaskWithoutPolygonClassTest overrides this list to run
  // without that class.
  std::vector<std::string> modules() override { return {"bitmapcore", "polygonf"}; }

  RawBitmapMaskRecord* Record(const Obj& mask) {
    auto* m = static_cast<RawBitmapMaskRecord*>(host().classData(mask.get(), "RawBitmapMask"));
    // ASSERT_NE returns from the enclosing function without a value, so it can't be used in a
    // helper that returns a pointer.
    EXPECT_NE(m, nullptr);
    return m;
  }
  unsigned V8(const Obj& mask, int32_t x, int32_t y) {
    RawBitmapMaskRecord* m = Record(mask);
    return m->operations->maskValue8(m, x, y);
  }
  unsigned V16(const Obj& mask, int32_t x, int32_t y) {
    RawBitmapMaskRecord* m = Record(mask);
    return m->operations->maskValue16(m, x, y);
  }
  void SetInverted(const Obj& mask, bool v) { host().set<bool>(mask.get(), "Inverted", v); }
  bool Inverted(const Obj& mask) { return host().get<bool>(mask.get(), "Inverted"); }

  Obj Rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return host().construct("RawBitmapMask", kRect4, x, y, w, h);
  }
  Obj Rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t tone) {
    return host().construct("RawBitmapMask", kRect5, x, y, w, h, tone);
  }

  // A bitmap over a caller block of exactly height * rowBytes bytes.
  Obj Bitmap(RBInteger format, RBInteger w, RBInteger h, RBInteger rowBytes, Obj* blockOut = nullptr) {
    Obj block = host().newMemoryBlock(static_cast<size_t>(h * rowBytes));
    Obj bm = host().construct("RawBitmap", kFormatCtor, block, w, h, rowBytes, format);
    // The block is handed out only after the bitmap has been built over it. When blockOut is null
    // the local reference ends on return, and the bitmap is then what keeps the pixels alive.
    if (blockOut) *blockOut = std::move(block);
    return bm;
  }
  uint8_t* Bytes(const Obj& block) { return host().memoryBlockData(block.get()); }

  // A square polygon from (x0, y0) to (x1, y1).
  Obj Square(float x0, float y0, float x1, float y1) {
    Obj p = host().newObject("PolygonF");
    // The corners run around the square in order, and the first one is not repeated at the end.
    const float pts[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& pt : pts) host().call(p.get(), rbdecl::kAddPoint, pt[0], pt[1]);
    return p;
  }

  // Row and point forms agree everywhere on the grid, in both variants;
  // the variant is restored afterwards.
  void ExpectRowsAgree(const Obj& mask, const std::vector<int64_t>& xEdges,
                       const std::vector<int64_t>& yEdges) {
    const bool start = Inverted(mask);
    // GridAround adds the neighbours of each edge, of 0 and of the int32 limits. Edges {2, 5} give
    // -1 to 6 plus the three lowest and the three highest int32 values, 14 positions in all.
    const auto xs = GridAround(xEdges), ys = GridAround(yEdges);
    for (bool inv : {false, true}) {
      SetInverted(mask, inv);
      // The record's table is read after SetInverted, so each pass compares the forms of the
      // variant just chosen. EXPECT rather than ASSERT lets a mismatch fall through to the line
      // that restores the starting variant.
      EXPECT_EQ(RowPointMismatches(Record(mask), xs, ys), "") << "inverted " << inv;
    }
    SetInverted(mask, start);
  }
};

// ---- rectangle ------------------------------------------------------------------

TEST_F(MaskTest, RectangleValuesInBothVariants) {
  // A tone of -1 stands for the constructor without a tone, which must behave like tone 0. The
  // other columns follow from the tone: 100 gives 100 * 257 = 25700 in 16 bits, and outside the
  // complements 255 - 100 = 155 and 65535 - 25700 = 39835.
  struct Case {
    int tone;
    unsigned in8, out8, in16, out16;
  } cases[] = {{-1, 0, 255, 0, 65535}, {0, 0, 255, 0, 65535}, {100, 100, 155, 25700, 39835},
               {255, 255, 0, 65535, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone);
    Obj mask = c.tone < 0 ? Rect(2, 3, 4, 5) : Rect(2, 3, 4, 5, static_cast<uint8_t>(c.tone));
    for (bool inv : {false, true}) {
      SetInverted(mask, inv);
      // Outside is the complement of inside, so inverting a rectangle is the same as swapping the
      // two values: tone 100 then reads 155 inside and 100 outside.
      const unsigned in8 = inv ? c.out8 : c.in8, out8 = inv ? c.in8 : c.out8;
      const unsigned in16 = inv ? c.out16 : c.in16, out16 = inv ? c.in16 : c.out16;
      for (int32_t y = 0; y <= 10; ++y) {
        for (int32_t x = 0; x <= 10; ++x) {
          // Both edges are inclusive: x runs from 2 to 2 + 4 - 1 = 5 and y from 3 to 3 + 5 - 1 =
          // 7.
          const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 7;
          ASSERT_EQ(V8(mask, x, y), inside ? in8 : out8) << x << "," << y << " inv " << inv;
          ASSERT_EQ(V16(mask, x, y), inside ? in16 : out16) << x << "," << y << " inv " << inv;
        }
      }
    }
  }
}

TEST_F(MaskTest, RectangleEdgesUseUnsigned32BitSums) {
  // The last column is x + w - 1 modulo 2^32, and rows work alike. A size of 0 at the origin gives
  // 0 - 1 = 4294967295, the widest rectangle there is, while a size of 0 at 7 gives 6, which lies
  // before left and leaves the rectangle empty. The expected edges are int64_t because 4294967295
  // does not fit in int32_t.
  struct Case {
    uint32_t x, y, w, h;
    int64_t left, top, right, bottom;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 4294967295, 4294967295},
      {2, 3, 4, 5, 2, 3, 5, 7},
      {4294967295u, 10, 2, 1, 4294967295, 10, 0, 10},  // the sum wraps past 2^32
      {4294967295u, 4294967295u, 1, 1, 4294967295, 4294967295, 4294967295, 4294967295},
      {7, 7, 0, 0, 7, 7, 6, 6},
  };
  for (const Case& c : cases) {
    Obj mask = Rect(c.x, c.y, c.w, c.h);
    const RawBitmapMaskRecord* m = Record(mask);
    EXPECT_EQ(m->left, c.left);
    EXPECT_EQ(m->top, c.top);
    EXPECT_EQ(m->right, c.right);
    EXPECT_EQ(m->bottom, c.bottom);
  }
  // The 0-size rectangle at the origin is inside at every non-negative
  // position, outside at negative ones.
  Obj all = Rect(0, 0, 0, 0, 40);
  for (int32_t v : {0, 1, 1000, 2147483647}) {
    EXPECT_EQ(V8(all, v, v), 40u);
    EXPECT_EQ(V16(all, 2147483647, v), 40u * 257);
  }
  // Negative positions must not be turned into large unsigned ones, or they would fall inside an
  // edge of 4294967295. Outside is 255 - 40 = 215. The lowest int32 is written as a subtraction
  // because the literal 2147483648 does not fit in an int.
  EXPECT_EQ(V8(all, -1, 0), 215u);
  EXPECT_EQ(V8(all, 0, -2147483647 - 1), 215u);
}

TEST_F(MaskTest, RectangleRowsAgreeWithPoints) {
  Obj mask = Rect(2, 3, 4, 5, 100);
  ExpectRowsAgree(mask, {2, 5}, {3, 7});
  // Here left is 4294967295 and right wraps to 0, so no int32 position is inside. The row form has
  // to find the rectangle empty just as the point form does.
  Obj wrapped = Rect(4294967295u, 0, 2, 0);
  ExpectRowsAgree(wrapped, {0}, {0});
}

// ---- bitmap channel -------------------------------------------------------------

TEST_F(MaskTest, BitmapChannelChosenAutomatically) {
  // format, value read (pixel bytes 0, 1, 2, 3 hold 10, 20, 30, 40)
  struct Case {
    // The expected byte is that of the first channel that is neither alpha nor padding: byte 0 for
    // RGBA and BGRA, byte 1 when A or X comes first. Blue is therefore what a BGRA bitmap gives.
    const char* name;
    int expected;
  } cases[] = {{"RGBA", 10}, {"ARGB", 20}, {"BGRA", 10}, {"ABGR", 20}, {"RGBX", 10},
               {"XRGB", 20}, {"BGRX", 10}, {"XBGR", 20}, {"CMYK", 10}, {"g", 10},
               {"gA", 10},   {"Ag", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RBInteger format = host().enumValue("RawBitmap", "RawBitmapFormat", c.name);
    Obj block;
    Obj bm = Bitmap(format, 2, 2, 8, &block);
    const RBInteger pixelBytes = host().get<RBInteger>(bm.get(), "PixelBytes");
    // Every pixel gets the same bytes. The 8-byte row is a multiple of each pixel size used here,
    // so the pattern starts afresh on row 1 and the value at (1,1) depends only on the channel
    // chosen.
    for (RBInteger i = 0; i < 16; ++i) Bytes(block)[i] = static_cast<uint8_t>(10 * (i % pixelBytes + 1));
    Obj mask = host().construct("RawBitmapMask", kBitmap1, bm);
    EXPECT_EQ(V8(mask, 1, 1), static_cast<unsigned>(c.expected));
    EXPECT_EQ(V16(mask, 1, 1), static_cast<unsigned>(c.expected) * 257);
  }
}

TEST_F(MaskTest, Bitmap8ValuesInsideAndOutside) {
  Obj block;
  // Three RGB pixels take 9 bytes but the row takes 10, so row 1 is found only by using rowBytes.
  // Pixel (2,1) starts at 10 + 6 = 16.
  Obj bm = Bitmap(host().enumValue("RawBitmap", "RawBitmapFormat", "RGB"), 3, 2, 10, &block);
  uint8_t* p = Bytes(block);
  p[0] = 0;          // (0,0) red
  p[3] = 1;          // (1,0)
  p[10 + 6] = 255;   // (2,1)
  p[10 + 3] = 200;   // (1,1)
  Obj mask = host().construct("RawBitmapMask", kBitmap1, bm);
  // Outside the bitmap the mask reads 255, and 0 when inverted. Position (3,0) would land on the
  // padding byte at offset 9 and (0,2) on offset 20, just past the block, so both need the bounds
  // check. For 200 the 16-bit value is 200 * 257 = 51400, inverted 65535 - 51400 = 14135.
  struct Case {
    int32_t x, y;
    unsigned v8, v16, inv8, inv16;
  } cases[] = {
      {0, 0, 0, 0, 255, 65535},        {1, 0, 1, 257, 254, 65278},
      {2, 1, 255, 65535, 0, 0},        {1, 1, 200, 51400, 55, 14135},
      {3, 0, 255, 65535, 0, 0},        {0, 2, 255, 65535, 0, 0},
      {-1, 0, 255, 65535, 0, 0},       {0, -1, 255, 65535, 0, 0},
      {2147483647, 1, 255, 65535, 0, 0},
  };
  for (const Case& c : cases) {
    SetInverted(mask, false);
    EXPECT_EQ(V8(mask, c.x, c.y), c.v8) << c.x << "," << c.y;
    EXPECT_EQ(V16(mask, c.x, c.y), c.v16) << c.x << "," << c.y;
    SetInverted(mask, true);
    EXPECT_EQ(V8(mask, c.x, c.y), c.inv8) << c.x << "," << c.y;
    EXPECT_EQ(V16(mask, c.x, c.y), c.inv16) << c.x << "," << c.y;
  }
  // The mask reads the bitmap's current pixels.
  SetInverted(mask, false);
  p[0] = 77;
  EXPECT_EQ(V8(mask, 0, 0), 77u);
  ExpectRowsAgree(mask, {0, 2}, {0, 1});
}

TEST_F(MaskTest, Bitmap16ValuesInsideAndOutside) {
  Obj block;
  Obj bm = Bitmap(host().enumValue("RawBitmap", "RawBitmapFormat", "RRGGBBAA"), 2, 2, 16, &block);
  // The byte argument is an offset within the 8-byte pixel, two bytes to a channel, so 2 is green.
  // memcpy stores the value in the machine's own byte order with no alignment requirement.
  auto put = [&](int x, int y, int byte, uint16_t v) {
    std::memcpy(Bytes(block) + y * 16 + x * 8 + byte, &v, 2);
  };
  put(0, 0, 0, 65535);
  put(1, 0, 0, 65534);
  put(0, 1, 0, 257);
  put(1, 1, 0, 256);
  put(1, 1, 2, 12345);  // green
  Obj mask = host().construct("RawBitmapMask", kBitmap1, bm);
  // The 8-bit value is the 16-bit one divided by 257 and rounded down: 65534 gives 254 and 256
  // gives 0. Taking the high byte would give 255 and 1 instead, and these cases tell the two
  // apart.
  struct Case {
    int32_t x, y;
    unsigned v8, v16;
  } cases[] = {{0, 0, 255, 65535}, {1, 0, 254, 65534}, {0, 1, 1, 257}, {1, 1, 0, 256}};
  for (const Case& c : cases) {
    SetInverted(mask, false);
    EXPECT_EQ(V8(mask, c.x, c.y), c.v8);
    EXPECT_EQ(V16(mask, c.x, c.y), c.v16);
    SetInverted(mask, true);
    // The complement is taken after the reduction to 8 bits. For 65534 that is 255 - 254 = 1,
    // whereas inverting first would leave 1 / 257 = 0.
    EXPECT_EQ(V8(mask, c.x, c.y), 255 - c.v8);
    EXPECT_EQ(V16(mask, c.x, c.y), 65535 - c.v16);
  }
  EXPECT_EQ(V8(mask, 2, 0), 0u);  // outside, inverted
  SetInverted(mask, false);
  EXPECT_EQ(V8(mask, 2, 0), 255u);
  EXPECT_EQ(V16(mask, 0, 2), 65535u);
  ExpectRowsAgree(mask, {0, 1}, {0, 1});

  // activeChannel counts channels: channel 1 of a 16-bit layout is green.
  Obj green = host().construct("RawBitmapMask", kBitmap3, bm, false, uint8_t{1});
  EXPECT_EQ(V16(green, 1, 1), 12345u);
}

TEST_F(MaskTest, ActiveChannelAndInvertedArguments) {
  Obj block;
  Obj bm = Bitmap(host().enumValue("RawBitmap", "RawBitmapFormat", "RGBA"), 1, 1, 4, &block);
  const uint8_t px[4] = {10, 20, 30, 40};
  std::memcpy(Bytes(block), px, 4);
  // The channel is an int here and narrowed to uint8_t at the call. Inversion applies to the
  // chosen channel: channel 2 holds 30 and reads 255 - 30 = 225.
  struct Case {
    bool inverted;
    int channel;
    unsigned v8;
  } cases[] = {
      {false, 0, 10}, {false, 1, 20}, {false, 2, 30}, {false, 3, 40},
      {false, 4, 10},  // not a channel: the automatic choice stays
      {false, 255, 10}, {true, 2, 225}, {true, 3, 215},
  };
  for (const Case& c : cases) {
    Obj mask = host().construct("RawBitmapMask", kBitmap3, bm, c.inverted, static_cast<uint8_t>(c.channel));
    EXPECT_EQ(V8(mask, 0, 0), c.v8) << c.channel;
    EXPECT_EQ(Inverted(mask), c.inverted);
  }
  Obj inv = host().construct("RawBitmapMask", kBitmap2, bm, true);
  EXPECT_TRUE(Inverted(inv));
  EXPECT_EQ(V8(inv, 0, 0), 245u);
  EXPECT_EQ(V8(inv, 1, 0), 0u);
  Obj plain = host().construct("RawBitmapMask", kBitmap2, bm, false);
  EXPECT_FALSE(Inverted(plain));
  EXPECT_EQ(V8(plain, 0, 0), 10u);
}

TEST_F(MaskTest, MaskHoldsItsBitmap) {
  Obj bm = Bitmap(host().enumValue("RawBitmap", "RawBitmapFormat", "g"), 4, 4, 4);
  const int before = host().refCount(bm.get());
  {
    Obj mask = host().construct("RawBitmapMask", kBitmap1, bm);
    EXPECT_EQ(host().refCount(bm.get()), before + 1);
    // A constructor run again on the same mask releases what it held.
    host().call(mask.get(), kBitmap1, bm);
    EXPECT_EQ(host().refCount(bm.get()), before + 1);
    host().call(mask.get(), kRect4, 0u, 0u, 1u, 1u);
    EXPECT_EQ(host().refCount(bm.get()), before);
    // The bitmap is taken once more so that the mask holds it when the scope ends. The count
    // checked after the scope then covers release by destruction, not only release by a second
    // constructor.
    host().call(mask.get(), kBitmap1, bm);
  }
  EXPECT_EQ(host().refCount(bm.get()), before);
  // The bitmap outlives the host code's reference while a mask holds it.
  Obj mask = host().construct("RawBitmapMask", kBitmap1, bm);
  bm.reset();
  EXPECT_EQ(V8(mask, 0, 0), 0u);  // the block's zero-filled pixel
}

TEST_F(MaskTest, UnusableBitmapsGiveSafeValues) {
  // Nil or an object of another class: the fallback rectangle, inverted as
  // asked (the same as setting Inverted afterwards).
  Obj other = host().newObject("PolygonF");
  for (bool useOther : {false, true}) {
    // Within each pass a uses the one-argument form, b asks for not inverted and c for inverted.
    // The channel passed with the wrong class has no effect. The fallback reads 0 at non-negative
    // positions and 255 at negative ones, like a 0-size rectangle at the origin with tone 0.
    Obj a = useOther ? host().construct("RawBitmapMask", kBitmap1, other)
                     : host().construct("RawBitmapMask", kBitmap1, nullptr);
    Obj b = useOther ? host().construct("RawBitmapMask", kBitmap3, other, false, uint8_t{2})
                     : host().construct("RawBitmapMask", kBitmap2, nullptr, false);
    Obj c = useOther ? host().construct("RawBitmapMask", kBitmap3, other, true, uint8_t{2})
                     : host().construct("RawBitmapMask", kBitmap2, nullptr, true);
    for (const Obj* m : {&a, &b}) {
      EXPECT_FALSE(Inverted(*m));
      EXPECT_EQ(V8(*m, 0, 0), 0u);
      EXPECT_EQ(V16(*m, 123456, 789), 0u);
      EXPECT_EQ(V8(*m, -1, 0), 255u);
    }
    EXPECT_TRUE(Inverted(c));
    EXPECT_EQ(V8(c, 0, 0), 255u);
    EXPECT_EQ(V16(c, 123456, 789), 65535u);
    EXPECT_EQ(V8(c, -1, 0), 0u);
    SetInverted(c, false);
    EXPECT_EQ(V8(c, 5, 5), 0u);
    SetInverted(a, true);
    EXPECT_EQ(V8(a, 5, 5), 255u);
  }
  // An invalid bitmap (no buffer) reads as outside everywhere.
  Obj invalid = host().construct("RawBitmap", kFormatCtor, nullptr, RBInteger(0), RBInteger(0),
                                 RBInteger(0), RBInteger(5));
  // This object is of the right class, so the fallback rectangle is not used: position (0,0) reads
  // 255 here, where the fallback gives 0.
  Obj mask = host().construct("RawBitmapMask", kBitmap1, invalid);
  for (bool inv : {false, true}) {
    SetInverted(mask, inv);
    EXPECT_EQ(V8(mask, 0, 0), inv ? 0u : 255u);
    EXPECT_EQ(V16(mask, 0, 0), inv ? 0u : 65535u);
  }
  ExpectRowsAgree(mask, {0}, {0});
}

TEST_F(MaskTest, ReadsStayInsideTheBuffer) {
  // Exact-size blocks: the last channel of the last pixel is the last byte
  // (or the last two) of the block; every readable channel is tried.
  struct Case {
    const char* format;
    RBInteger w, h, pixelBytes;
  } cases[] = {{"g", 3, 3, 1}, {"CMYKA", 3, 2, 5}, {"gg", 3, 3, 2}, {"ggAA", 2, 2, 4},
               {"CCMMYYKKAA", 2, 2, 10}, {"RGBf", 2, 2, 12}, {"Ag", 1, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Obj block;
    Obj bm = Bitmap(host().enumValue("RawBitmap", "RawBitmapFormat", c.format), c.w, c.h,
                    c.w * c.pixelBytes, &block);
    std::memset(Bytes(block), 0xAB, static_cast<size_t>(c.h * c.w * c.pixelBytes));
    // The layouts listed have at most five channels, so index 5 is past the end in each of them
    // and the narrower ones get several such indexes. Those masks must keep to a channel that
    // exists.
    for (int ch = 0; ch < 6; ++ch) {
      Obj mask = host().construct("RawBitmapMask", kBitmap3, bm, false, static_cast<uint8_t>(ch));
      // The grid crosses the last column and row and also takes in the int32 extremes. The values
      // read below are discarded, since the reads themselves are what is being tried.
      const std::vector<int32_t> xs = GridAround({0, c.w - 1}), ys = GridAround({0, c.h - 1});
      for (int32_t y : ys)
        for (int32_t x : xs) (void)V16(mask, x, y), (void)V8(mask, x, y);
      EXPECT_EQ(RowPointMismatches(Record(mask), xs, ys), "");
    }
  }
}

// ---- polygon --------------------------------------------------------------------

TEST_F(MaskTest, PolygonValuesAndTone) {
  // The sides lie on half positions, so no integer position falls on an edge and the result does
  // not depend on how the polygon treats its boundary.
  Obj square = Square(1.5f, 1.5f, 4.5f, 3.5f);  // inside: x 2..4, y 2..3
  Obj plain = host().construct("RawBitmapMask", kPolygon1, square);
  Obj toned = host().construct("RawBitmapMask", kPolygon2, square, uint8_t{60});
  for (int32_t y = -1; y <= 5; ++y) {
    for (int32_t x = -1; x <= 6; ++x) {
      const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 3;
      SetInverted(plain, false);
      SetInverted(toned, false);
      ASSERT_EQ(V8(plain, x, y), inside ? 0u : 255u);
      ASSERT_EQ(V16(toned, x, y), inside ? 60u * 257 : 65535u - 60 * 257);
      SetInverted(plain, true);
      SetInverted(toned, true);
      ASSERT_EQ(V8(plain, x, y), inside ? 255u : 0u);
      ASSERT_EQ(V8(toned, x, y), inside ? 195u : 60u);
    }
  }
  // A count above 0 shows that the values came from the polygon's own point test and not from the
  // fallback rectangle.
  EXPECT_GT(host().call<RBInteger>(square.get(), rbdecl::kPolygonTestCount), 0);
  ExpectRowsAgree(toned, {2, 4}, {2, 3});
}

TEST_F(MaskTest, PolygonHeldAndReleased) {
  Obj square = Square(0, 0, 10, 10);
  const int before = host().refCount(square.get());
  Obj mask = host().construct("RawBitmapMask", kPolygon1, square);
  EXPECT_EQ(host().refCount(square.get()), before + 1);
  square.reset();  // the mask keeps the provider alive
  EXPECT_EQ(V8(mask, 5, 5), 0u);
}

TEST_F(MaskTest, UnusableProvidersGiveTheFallbackRectangle) {
  Obj noTest = Square(0, 0, 2, 2);
  host().call(noTest.get(), rbdecl::kRemovePointTest);
  Obj noFunctions = Square(0, 0, 2, 2);
  host().call(noFunctions.get(), rbdecl::kRemoveFunctions);
  Obj bitmap = Bitmap(host().enumValue("RawBitmap", "RawBitmapFormat", "g"), 1, 1, 1);
  // Pointers are used so that a null entry can stand for passing nil. The bitmap is a real object,
  // but not one that can answer a point test.
  const Obj* providers[] = {nullptr, &noTest, &noFunctions, &bitmap};
  for (const Obj* p : providers) {
    Obj mask = p ? host().construct("RawBitmapMask", kPolygon2, *p, uint8_t{30})
                 : host().construct("RawBitmapMask", kPolygon2, nullptr, uint8_t{30});
    const RawBitmapMaskRecord* m = Record(mask);
    EXPECT_EQ(m->polygonObject, nullptr);
    EXPECT_EQ(V8(mask, 0, 0), 30u);       // tone kept on the fallback
    EXPECT_EQ(V8(mask, 99999, 7), 30u);
    EXPECT_EQ(V8(mask, -1, 7), 225u);
  }
  // Each mask is gone by now, so a count above 1 would be a reference that was taken and never
  // given back.
  EXPECT_EQ(host().refCount(noTest.get()), 1);
}

class MaskWithoutPolygonClassTest : public MaskTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore"}; }
};

TEST_F(MaskWithoutPolygonClassTest, UnknownProviderClassGivesFallback) {
  host().defineClass("PolygonLike").data(64).registerClass();
  Obj other = host().newObject("PolygonLike");
  Obj mask = host().construct("RawBitmapMask", kPolygon1, other);
  EXPECT_EQ(Record(mask)->polygonObject, nullptr);
  EXPECT_EQ(V8(mask, 3, 3), 0u);
  // The mask is still alive at this point, so a count of 1 means it took no reference to the
  // object it could not use.
  EXPECT_EQ(host().refCount(other.get()), 1);
}

// ---- fades ----------------------------------------------------------------------

TEST_F(MaskTest, HorizontalFade) {
  Obj mask = host().callShared<Obj>("RawBitmapMask", kHFade, 10u, 20u);
  ASSERT_TRUE(mask);
  EXPECT_EQ(host().className(mask.get()), "RawBitmapMask");
  // The ramp is (x - 10) / 20, held between 0 and 1, then scaled and rounded down. At 11 that is
  // 12.75, read as 12, and 3276.75, read as 3276. The 16-bit value is computed on its own and is
  // not 12 * 257 = 3084.
  struct Case {
    int32_t x;
    unsigned v8, v16;
  } cases[] = {{9, 0, 0},          {10, 0, 0},     {11, 12, 3276},   {20, 127, 32767},
               {29, 242, 62258},   {30, 255, 65535}, {31, 255, 65535}, {-5, 0, 0}};
  for (const Case& c : cases) {
    for (int32_t y : {-100, 0, 7, 1000000}) {
      SetInverted(mask, false);
      EXPECT_EQ(V8(mask, c.x, y), c.v8) << c.x;
      EXPECT_EQ(V16(mask, c.x, y), c.v16) << c.x;
      SetInverted(mask, true);
      // Inversion works on the value already rounded down: at 11 it gives 255 - 12 = 243, where
      // inverting the ramp first would give 242.25 and read 242.
      EXPECT_EQ(V8(mask, c.x, y), 255 - c.v8) << c.x;
      EXPECT_EQ(V16(mask, c.x, y), 65535 - c.v16) << c.x;
    }
  }
  ExpectRowsAgree(mask, {10, 20, 30}, {0});
}

TEST_F(MaskTest, VerticalFade) {
  Obj mask = host().callShared<Obj>("RawBitmapMask", kVFade, 0u, 3u);
  ASSERT_TRUE(mask);
  const unsigned expected[] = {0, 85, 170, 255, 255};
  for (int32_t y = 0; y <= 4; ++y) {
    for (int32_t x : {-7, 0, 3, 500}) {
      SetInverted(mask, false);
      EXPECT_EQ(V8(mask, x, y), expected[y]) << y;
      SetInverted(mask, true);
      EXPECT_EQ(V8(mask, x, y), 255 - expected[y]) << y;
    }
  }
  // The row token carries the row's value and is the same in both variants.
  RawBitmapMaskRecord* m = Record(mask);
  // The loop above leaves the mask inverted, so this is the inverted table's token. It is still 85
  // and not 170, which means the complement is applied later, when the row value is read.
  EXPECT_EQ(m->operations->beginRow8(m, 1), 85);
  SetInverted(mask, false);
  EXPECT_EQ(m->operations->beginRow8(m, 1), 85);
  ExpectRowsAgree(mask, {0}, {0, 3});
  // The start lies beyond every int32 row, and start plus length does not fit in 32 bits. Both
  // forms still have to agree there.
  Obj far = host().callShared<Obj>("RawBitmapMask", kVFade, 4294967295u, 4294967295u);
  ExpectRowsAgree(far, {0}, {0, 2147483647});
}

TEST_F(MaskTest, FadeFactoriesRefuseZeroLengthAndMissingInstances) {
  EXPECT_FALSE(host().callShared<Obj>("RawBitmapMask", kHFade, 5u, 0u));
  EXPECT_FALSE(host().callShared<Obj>("RawBitmapMask", kVFade, 0u, 0u));
  // The failure is armed again before the second factory, so each one meets it. After the setting
  // of 0 the last call succeeds, which shows that the refusals came from the failed allocation and
  // not from the arguments.
  host().failAllocationAt(1);
  EXPECT_FALSE(host().callShared<Obj>("RawBitmapMask", kHFade, 5u, 10u));
  host().failAllocationAt(1);
  EXPECT_FALSE(host().callShared<Obj>("RawBitmapMask", kVFade, 5u, 10u));
  host().failAllocationAt(0);
  EXPECT_TRUE(host().callShared<Obj>("RawBitmapMask", kVFade, 5u, 10u));
}

// ---- Inverted -------------------------------------------------------------------

TEST_F(MaskTest, InvertedRoundTripsForEveryKind) {
  Obj block;
  Obj bm8 = Bitmap(host().enumValue("RawBitmap", "RawBitmapFormat", "RGB"), 3, 3, 9, &block);
  // The highest value is 26 * 9 = 234, so no byte wraps and every pixel differs, which makes a
  // wrong position show up as a wrong value.
  for (int i = 0; i < 27; ++i) Bytes(block)[i] = static_cast<uint8_t>(i * 9);
  Obj bm16 = Bitmap(host().enumValue("RawBitmap", "RawBitmapFormat", "gg"), 3, 3, 6);
  Obj square = Square(0.5f, 0.5f, 2.5f, 2.5f);
  std::vector<Obj> masks;
  masks.push_back(Rect(1, 1, 2, 2, 70));
  masks.push_back(host().construct("RawBitmapMask", kBitmap1, bm8));
  masks.push_back(host().construct("RawBitmapMask", kBitmap1, bm16));
  masks.push_back(host().construct("RawBitmapMask", kPolygon2, square, uint8_t{9}));
  masks.push_back(host().callShared<Obj>("RawBitmapMask", kHFade, 1u, 2u));
  masks.push_back(host().callShared<Obj>("RawBitmapMask", kVFade, 1u, 2u));
  for (size_t k = 0; k < masks.size(); ++k) {
    SCOPED_TRACE(k);
    const Obj& mask = masks[k];
    EXPECT_FALSE(Inverted(mask));
    std::vector<unsigned> before, inverted;
    // Both readings are packed into one number, the 8-bit one above bit 16, since a 16-bit reading
    // fills the low half exactly. Tone 70 gives 70 * 65536 + 17990 = 4605510. The later loops must
    // visit the positions in this same order, because they find their entry by a running index.
    for (int32_t y = -1; y <= 4; ++y)
      for (int32_t x = -1; x <= 4; ++x) before.push_back(V8(mask, x, y) << 16 | V16(mask, x, y));
    const RBMaskOperations* normal = Record(mask)->operations;
    SetInverted(mask, false);  // same value: nothing changes
    EXPECT_EQ(Record(mask)->operations, normal);
    SetInverted(mask, true);
    EXPECT_TRUE(Inverted(mask));
    EXPECT_NE(Record(mask)->operations, normal);
    EXPECT_EQ(Record(mask)->inverted, 1);
    size_t i = 0;
    for (int32_t y = -1; y <= 4; ++y)
      for (int32_t x = -1; x <= 4; ++x, ++i) {
        EXPECT_EQ(V8(mask, x, y), 255 - (before[i] >> 16));
        EXPECT_EQ(V16(mask, x, y), 65535 - (before[i] & 0xFFFF));
      }
    // Setting true twice must not toggle. A single false afterwards has to bring back the very
    // table the mask started with, compared by address.
    SetInverted(mask, true);
    SetInverted(mask, false);
    EXPECT_EQ(Record(mask)->operations, normal);
    i = 0;
    for (int32_t y = -1; y <= 4; ++y)
      for (int32_t x = -1; x <= 4; ++x, ++i) EXPECT_EQ(V8(mask, x, y) << 16 | V16(mask, x, y), before[i]);
  }
}

TEST_F(MaskTest, MaskWithoutConstructorHasATable) {
  // No mask constructor runs on this object, yet another plug-in may read it at once. It must
  // therefore already have a usable table, and setting Inverted must work on it.
  Obj mask = host().newObject("RawBitmapMask");
  const RawBitmapMaskRecord* m = Record(mask);
  ASSERT_NE(m->operations, nullptr);
  EXPECT_EQ(V8(mask, 0, 0), 0u);
  SetInverted(mask, true);
  EXPECT_EQ(V8(mask, 0, 0), 255u);
}

TEST_F(MaskTest, Registration) {
  // Both the names and their order are compared, so adding, removing or moving a registered member
  // means changing the expected lists too.
  EXPECT_EQ(host().propertyNames("RawBitmapMask"), std::vector<std::string>{"Inverted"});
  EXPECT_EQ(host().methodDeclarations("RawBitmapMask"),
            (std::vector<std::string>{kRect4, kRect5, kBitmap1, kBitmap2, kBitmap3, kPolygon1, kPolygon2}));
  EXPECT_EQ(host().sharedMethodDeclarations("RawBitmapMask"), (std::vector<std::string>{kHFade, kVFade}));
}

}  // namespace
