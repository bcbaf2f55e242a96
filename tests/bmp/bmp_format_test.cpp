// The BMP reader and writer at the byte level, without the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "bmp_fixture.h"

using namespace bmptest;

namespace {

// A 24-bit file whose pixel (x, y) of the picture (top row 0) is
// (x*40, y*40, x+y); rows padded, stored bottom-up unless topDown.
BmpBuilder rgb24(int w, int h, bool topDown = false) {
  BmpBuilder b;
  b.width = w;
  b.height = topDown ? -h : h;
  b.bitCount = 24;
  const int row = (w * 3 + 3) / 4 * 4;
  for (int m = 0; m < h; ++m) {
    int y = topDown ? m : h - 1 - m;
    for (int x = 0; x < w; ++x) {
      b.pixels.push_back(static_cast<uint8_t>(x + y));
      b.pixels.push_back(static_cast<uint8_t>(y * 40));
      b.pixels.push_back(static_cast<uint8_t>(x * 40));
    }
    for (int p = w * 3; p < row; ++p) b.pixels.push_back(0);
  }
  return b;
}

uint32_t expected24(int x, int y) { return 0xFF000000u | ((x * 40) << 16) | ((y * 40) << 8) | (x + y); }

}  // namespace

// The host binding linked in for the helpers wants a module entry.
void PluginEntry() noexcept {}

TEST(BmpHeader, FailuresGiveCodeAndMessage) {
  struct Case {
    const char* name;
    Bytes file;
    int code;
    const char* message;
  };
  auto with = [](auto change) {
    BmpBuilder b = rgb24(2, 2);
    change(b);
    return b.build();
  };
  Bytes full = rgb24(2, 2).build();
  std::vector<Case> cases = {
      {"13 bytes", Bytes(full.begin(), full.begin() + 13), -9, "Incorrect header size"},
      {"magic IC", with([](BmpBuilder& b) { b.magic = 0x4349; }), -9, "Incorrect magic number in header"},
      {"info header cut", Bytes(full.begin(), full.begin() + 30), -9, "Incorrect bitmap header size"},
      {"info size only", Bytes(full.begin(), full.begin() + 17), -9, "Incorrect bitmap header size"},
      {"header size 66", with([](BmpBuilder& b) { b.headerSize = 66; }), -9, "Unsupported bitmap header"},
      {"header size 0", with([](BmpBuilder& b) { b.headerSize = 0; }), -9, "Unsupported bitmap header"},
      {"bit count 3", with([](BmpBuilder& b) { b.bitCount = 3; }), -9, "Unsupported bit count"},
      {"bit count 30000", with([](BmpBuilder& b) { b.bitCount = 30000; }), -9, "Unsupported bit count"},
      {"JPEG", with([](BmpBuilder& b) { b.compression = 4; }), -9, "Unsupported compression: JPEG"},
      {"PNG", with([](BmpBuilder& b) { b.compression = 5; }), -9, "Unsupported compression: PNG"},
      {"RLE24 (OS/2) at 8 bits", with([](BmpBuilder& b) { b.headerSize = 64; b.compression = 4; b.bitCount = 8; }),
       -9, "Unsupported compression: RLE24 needs 24 bits per pixel"},
      {"Huffman (OS/2)", with([](BmpBuilder& b) { b.headerSize = 64; b.compression = 3; b.bitCount = 1; }), -9,
       "Unsupported compression: OS/2 Huffman 1D"},
      {"RLE8 at 24 bits", with([](BmpBuilder& b) { b.compression = 1; }), -9,
       "Unsupported compression: RLE8 needs 8 bits per pixel"},
      {"bit fields at 24 bits", with([](BmpBuilder& b) { b.compression = 3; b.masksAfterHeader = true; }), -9,
       "Unsupported compression: bit fields need 16 or 32 bits per pixel"},
      {"unknown compression", with([](BmpBuilder& b) { b.compression = 77; }), -9, "Unsupported compression"},
      {"width 0", with([](BmpBuilder& b) { b.width = 0; }), -9, "Invalid image size"},
      {"negative width", with([](BmpBuilder& b) { b.width = -2; }), -9, "Invalid image size"},
      {"height 0", with([](BmpBuilder& b) { b.height = 0; }), -9, "Invalid image size"},
      {"height INT32_MIN", with([](BmpBuilder& b) { b.height = INT32_MIN; }), -9, "Invalid image size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bmp::Input in(c.file.data(), c.file.size());
    bmp::Info info;
    bmp::Status s = bmp::ReadHeader(in, &info);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(msg(s), c.message);
  }
}

TEST(BmpHeader, AcceptedMagicValues) {
  for (uint16_t magic : {0x4D42, 0x4142, 0x4943, 0x5043, 0x5450}) {
    BmpBuilder b = rgb24(1, 1);
    b.magic = magic;
    EXPECT_TRUE(decode(b.build()).status.ok()) << std::hex << magic;
  }
}

TEST(BmpHeader, EveryHeaderVariantReadsTheSamePicture) {
  for (uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    SCOPED_TRACE(size);
    BmpBuilder b;
    b.headerSize = size;
    b.width = 3;
    b.height = 2;
    b.bitCount = 8;
    b.colorsUsed = size == 12 || size == 16 ? 0 : 3;
    const int entry = size == 12 ? 3 : 4;
    b.palette = paletteOf({0xFF0000, 0x00FF00, 0x0000FF}, entry);
    if (b.colorsUsed == 0) {  // full 256-entry table
      Bytes rest = paletteOf(std::initializer_list<uint32_t>{}, entry);
      b.palette.resize(256 * entry, 0);
    }
    b.pixels = {2, 1, 0, 0, 0, 1, 2, 0};  // bottom row first
    Decoded d = decode(b.build());
    ASSERT_TRUE(d.status.ok()) << msg(d.status);
    EXPECT_EQ(d.px(0, 0), 0xFFFF0000u);
    EXPECT_EQ(d.px(1, 0), 0xFF00FF00u);
    EXPECT_EQ(d.px(2, 0), 0xFF0000FFu);
    EXPECT_EQ(d.px(0, 1), 0xFF0000FFu);
  }
}

TEST(BmpHeader, Os2CoreHeaderReadsUnsigned16BitSizes) {
  BmpBuilder b;
  b.headerSize = 12;
  b.width = 40000;  // above int16
  b.height = 1;
  b.bitCount = 24;
  b.pixels.assign(120000, 7);
  bmp::Input in(nullptr, 0);
  Bytes f = b.build();
  bmp::Input in2(f.data(), f.size());
  bmp::Info info;
  ASSERT_TRUE(bmp::ReadHeader(in2, &info).ok());
  EXPECT_EQ(info.width, 40000);
  EXPECT_EQ(info.rows, 1u);
  EXPECT_FALSE(info.topDown);
  EXPECT_EQ(info.paletteEntrySize, 3u);
}

TEST(BmpRows, Uncompressed24BitBottomUpAndTopDown) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown);
    Decoded d = decode(rgb24(3, 4, topDown).build());
    ASSERT_TRUE(d.status.ok());
    EXPECT_EQ(d.info.rowSize, 12u);
    EXPECT_FALSE(d.info.outputAlpha);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(d.px(x, y), expected24(x, y)) << x << "," << y;
  }
}

TEST(BmpRows, PackedIndicesOf1_2_4Bits) {
  struct Case {
    uint16_t bits;
    int width;
    Bytes row;  // one stored row
    std::vector<int> indices;
  };
  std::vector<Case> cases = {
      {1, 10, {0xA5, 0xC0, 0, 0}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
      {2, 5, {0x1B, 0xC0, 0, 0}, {0, 1, 2, 3, 3}},
      {4, 5, {0x12, 0x34, 0x50, 0}, {1, 2, 3, 4, 5}},  // odd width: last high nibble
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    BmpBuilder b;
    b.width = c.width;
    b.height = 1;
    b.bitCount = c.bits;
    b.colorsUsed = 1u << c.bits;
    b.palette.clear();
    for (uint32_t i = 0; i < (1u << c.bits); ++i) {
      Bytes e = paletteOf({0x010203u * (i + 1)});
      b.palette.insert(b.palette.end(), e.begin(), e.end());
    }
    b.pixels = c.row;
    Decoded d = decode(b.build());
    ASSERT_TRUE(d.status.ok()) << msg(d.status);
    for (int x = 0; x < c.width; ++x) EXPECT_EQ(d.px(x, 0), 0xFF000000u | (0x010203u * (c.indices[x] + 1))) << x;
  }
}

TEST(BmpRows, ColourTableBounds) {
  // 8 bits, colours used 0: a full table of 256 entries precedes the rows.
  BmpBuilder full;
  full.width = 2;
  full.bitCount = 8;
  full.palette.assign(256 * 4, 0);
  full.palette[255 * 4 + 2] = 0x77;  // entry 255: red 0x77
  full.pixels = {255, 0, 0, 0};
  Decoded d = decode(full.build());
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.info.paletteEntries, 256u);
  EXPECT_EQ(d.px(0, 0), 0xFF770000u);

  // Colours used beyond 2^bits: only 2^bits entries are kept; the data
  // offset still places the rows.
  BmpBuilder big;
  big.width = 2;
  big.bitCount = 1;
  big.colorsUsed = 305402420;
  big.palette = paletteOf({0x112233, 0x445566});
  big.gap.assign(40, 0xEE);  // more claimed table, never read
  big.pixels = {0x40, 0, 0, 0};
  d = decode(big.build());
  ASSERT_TRUE(d.status.ok()) << msg(d.status);
  EXPECT_EQ(d.info.paletteEntries, 2u);
  EXPECT_EQ(d.px(0, 0), 0xFF112233u);
  EXPECT_EQ(d.px(1, 0), 0xFF445566u);

  // Indices beyond the entries read give black.
  BmpBuilder few;
  few.width = 3;
  few.bitCount = 8;
  few.colorsUsed = 2;
  few.palette = paletteOf({0xFFFFFF, 0x808080});
  few.pixels = {1, 2, 200, 0};
  d = decode(few.build());
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.px(0, 0), 0xFF808080u);
  EXPECT_EQ(d.px(1, 0), 0xFF000000u);
  EXPECT_EQ(d.px(2, 0), 0xFF000000u);

  // No colours-used field (OS/2) and fewer entries than the default: the
  // pixel data offset tells where the table ends.
  BmpBuilder os2;
  os2.headerSize = 12;
  os2.width = 2;
  os2.bitCount = 8;
  os2.palette = paletteOf({0x102030, 0x405060, 0x708090}, 3);
  os2.pixels = {2, 1, 0, 0};
  d = decode(os2.build());
  ASSERT_TRUE(d.status.ok()) << msg(d.status);
  EXPECT_EQ(d.info.paletteEntries, 3u);
  EXPECT_EQ(d.px(0, 0), 0xFF708090u);
  EXPECT_EQ(d.px(1, 0), 0xFF405060u);

  // A table cut short.
  Bytes cut = few.build();
  cut.resize(14 + 40 + 6);
  bmp::Input in(cut.data(), cut.size());
  bmp::Info info;
  ASSERT_TRUE(bmp::ReadHeader(in, &info).ok());
  bmp::PixelDecoder dec(info);
  bmp::Status s = dec.ReadPalette(in);
  EXPECT_EQ(s.code, -9);
  EXPECT_EQ(msg(s), "Error reading color table");
}

TEST(BmpRows, PixelDataOffsetPlacesRowsWhenUsable) {
  struct Case {
    const char* name;
    int64_t offsetDelta;  // from the real start; 0 = exact
    bool gapBytes;        // rows really start after a gap
    bool expectOk;
  };
  // Rows after a 6-byte gap, offset pointing there: read from the offset.
  BmpBuilder b = rgb24(1, 1);
  b.gap.assign(6, 0x55);
  Bytes file = b.build();
  Decoded d = decode(file);
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.px(0, 0), expected24(0, 0));

  // Offset inside the headers: ignored, rows follow the header.
  BmpBuilder inside = rgb24(1, 1);
  inside.dataOffset = 20;
  d = decode(inside.build());
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.px(0, 0), expected24(0, 0));

  // Offset past the end of the data: ignored too.
  BmpBuilder past = rgb24(1, 1);
  past.dataOffset = 100000;
  d = decode(past.build());
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.px(0, 0), expected24(0, 0));
}

TEST(BmpRows, ShortPixelDataFailsBeforeAnythingIsAllocated) {
  Bytes file = rgb24(3, 4).build();
  file.resize(file.size() - 1);
  Decoded d = decode(file);
  EXPECT_EQ(d.status.code, -9);
  EXPECT_EQ(d.status.message, nullptr);
  EXPECT_TRUE(d.pixels.empty());  // refused at the data check

  // The allocation bomb: 3000000 x 2000000 claimed by a small file.
  BmpBuilder bomb = rgb24(1, 1);
  bomb.width = 3000000;
  bomb.height = 2000000;
  d = decode(bomb.build());
  EXPECT_EQ(d.status.code, -9);
  EXPECT_TRUE(d.pixels.empty());
}

TEST(BmpRows, BitFields16And32) {
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    uint32_t masks[4];
    uint32_t pixel;     // stored value
    uint32_t expected;  // 0xAARRGGBB
  };
  std::vector<Case> cases = {
      {"16 default 555 white", 16, 0, {0, 0, 0, 0}, 0x7FFF, 0xFFFFFFFF},
      {"16 default 555 red 16/31", 16, 0, {0, 0, 0, 0}, 16u << 10, 0xFF840000},  // round(16*255/31)=132
      {"16 565 green 32/63", 16, 3, {0xF800, 0x07E0, 0x001F, 0}, 32u << 5, 0xFF008200},  // round(32*255/63)=130
      {"16 565 blue max", 16, 3, {0xF800, 0x07E0, 0x001F, 0}, 0x1F, 0xFF0000FF},
      // An alpha mask gives RGBA, scaled like the other fields; where no
      // pixel has alpha the image is opaque, as for 32 bits.
      {"16 444 with alpha mask", 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x8F84, 0x88FF8844},
      {"16 444 with alpha mask, alpha 0", 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x0F84, 0xFFFF8844},
      {"16 1-5-5-5", 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0x83E0, 0xFF00FF00},
      {"32 10-10-10 zero alpha mask", 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 0x3FF00200,
       0xFFFF0080},  // round(512*255/1023)=128 (127.62)
      {"32 standard masks with alpha", 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x80112233, 0x80112233},
      {"32 RGBA order masks", 32, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 0x40332211, 0x40112233},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpBuilder b;
    b.width = 1;
    b.bitCount = c.bits;
    b.compression = c.compression;
    b.headerSize = c.masks[3] ? 56 : 40;
    for (int i = 0; i < 4; ++i) b.masks[i] = c.masks[i];
    b.masksAfterHeader = c.compression == 3 && b.headerSize == 40;
    if (c.bits == 16) {
      put16(b.pixels, c.pixel);
      put16(b.pixels, 0);
    } else {
      put32(b.pixels, c.pixel);
    }
    Decoded d = decode(b.build());
    ASSERT_TRUE(d.status.ok()) << msg(d.status);
    EXPECT_EQ(d.px(0, 0), c.expected) << std::hex << d.px(0, 0);
    EXPECT_EQ(d.bpp, c.bits == 32 || c.masks[3] ? 4 : 3);
  }
  // Alpha 0 in one pixel of two is transparency, not padding.
  BmpBuilder b;
  b.width = 2;
  b.bitCount = 16;
  b.compression = 3;
  b.headerSize = 56;
  const uint32_t masks[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
  for (int i = 0; i < 4; ++i) b.masks[i] = masks[i];
  put16(b.pixels, 0x0F00);
  put16(b.pixels, 0xF00F);
  Decoded d = decode(b.build());
  ASSERT_TRUE(d.status.ok()) << msg(d.status);
  EXPECT_EQ(d.px(0, 0), 0x00FF0000u);
  EXPECT_EQ(d.px(1, 0), 0xFF0000FFu);
}

TEST(BmpRows, ThirtyTwoBitAlphaRule) {
  auto file32 = [](std::vector<uint32_t> pixels, uint32_t compression, uint32_t alphaMask) {
    BmpBuilder b;
    b.width = static_cast<int>(pixels.size());
    b.bitCount = 32;
    b.compression = compression;
    if (compression == 3) {
      b.headerSize = 56;
      b.masks[0] = 0xFF0000;
      b.masks[1] = 0xFF00;
      b.masks[2] = 0xFF;
      b.masks[3] = alphaMask;
    }
    for (uint32_t p : pixels) put32(b.pixels, p);
    return b.build();
  };
  // Padding layout (fourth byte 0 everywhere): opaque.
  Decoded d = decode(file32({0x00102030, 0x00405060}, 0, 0));
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.px(0, 0), 0xFF102030u);
  EXPECT_EQ(d.px(1, 0), 0xFF405060u);
  // Any non-zero fourth byte: real alpha, zeros stay transparent.
  d = decode(file32({0x00102030, 0x01405060}, 0, 0));
  EXPECT_EQ(d.px(0, 0), 0x00102030u);
  EXPECT_EQ(d.px(1, 0), 0x01405060u);
  // Bit fields without an alpha mask: opaque whatever the fourth byte.
  d = decode(file32({0x7F102030}, 3, 0));
  EXPECT_EQ(d.px(0, 0), 0xFF102030u);
  // Bit fields with an alpha mask: alpha as stored.
  d = decode(file32({0x7F102030}, 3, 0xFF000000));
  EXPECT_EQ(d.px(0, 0), 0x7F102030u);
}

TEST(BmpRle, Rle8CodesClipAndSkip) {
  BmpBuilder b;
  b.width = 4;
  b.height = 3;
  b.bitCount = 8;
  b.compression = 1;
  b.colorsUsed = 3;
  b.palette = paletteOf({0x000000, 0xFF0000, 0x00FF00});
  b.pixels = {
      6, 1,           // row 0 (bottom): run of 6 red, clipped at 4
      0, 0,           // end of line
      0, 3, 2, 1, 2, 0,  // absolute: green, red, green (padded)
      0, 2, 0, 1,     // delta: up one row, x stays 3
      1, 2,           // one green at (3, row 2)
      0, 1,           // end of bitmap
  };
  Decoded d = decode(b.build());
  ASSERT_TRUE(d.status.ok()) << msg(d.status);
  // Picture rows top to bottom: file row 2, 1, 0.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(d.px(x, 2), 0xFFFF0000u) << x;
  EXPECT_EQ(d.px(0, 1), 0xFF00FF00u);
  EXPECT_EQ(d.px(1, 1), 0xFFFF0000u);
  EXPECT_EQ(d.px(2, 1), 0xFF00FF00u);
  EXPECT_EQ(d.px(3, 1), 0xFF000000u);  // skipped: black
  EXPECT_EQ(d.px(0, 0), 0xFF000000u);
  EXPECT_EQ(d.px(3, 0), 0xFF00FF00u);
}

TEST(BmpRle, Rle4NibblesAndAbsoluteMode) {
  BmpBuilder b;
  b.width = 5;
  b.height = 1;
  b.bitCount = 4;
  b.compression = 2;
  b.colorsUsed = 3;
  b.palette = paletteOf({0x000000, 0x0000FF, 0xFFFFFF});
  b.pixels = {3, 0x12, 0, 3, 0x21, 0x20, 0, 1};  // run 1,2,1 then absolute 2,1,2
  // Only 5 pixels fit; the last absolute pixel is clipped.
  Decoded d = decode(b.build());
  ASSERT_TRUE(d.status.ok()) << msg(d.status);
  const uint32_t blue = 0xFF0000FF, white = 0xFFFFFFFF;
  EXPECT_EQ(d.px(0, 0), blue);
  EXPECT_EQ(d.px(1, 0), white);
  EXPECT_EQ(d.px(2, 0), blue);
  EXPECT_EQ(d.px(3, 0), white);
  EXPECT_EQ(d.px(4, 0), blue);
}

// OS/2 RLE24: the codes of RLE8 with three-byte pixels (blue, green, red);
// a run is its count and one pixel, an absolute stretch is padded to an even
// byte count.
TEST(BmpRle, Rle24CodesWithThreeBytePixels) {
  BmpBuilder b;
  b.headerSize = 64;
  b.width = 4;
  b.height = 3;
  b.bitCount = 24;
  b.compression = 4;
  b.pixels = {
      6, 3, 2, 1,                // row 0 (bottom): run of 6 of (1, 2, 3), clipped at 4
      0, 0,                      // end of line
      0, 3, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  // absolute: 3 pixels, 9 bytes and a pad byte
      0, 2, 0, 1,                // delta: up one row, x stays 3
      1, 0xFF, 0, 0,             // one blue pixel at (3, row 2)
      0, 1,                      // end of bitmap
  };
  Decoded d = decode(b.build());
  ASSERT_TRUE(d.status.ok()) << msg(d.status);
  EXPECT_EQ(d.bpp, 3);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(d.px(x, 2), 0xFF010203u) << x;
  EXPECT_EQ(d.px(0, 1), 0xFF070809u);
  EXPECT_EQ(d.px(1, 1), 0xFF040506u);
  EXPECT_EQ(d.px(2, 1), 0xFF010203u);
  EXPECT_EQ(d.px(3, 1), 0xFF000000u);  // skipped: black
  EXPECT_EQ(d.px(0, 0), 0xFF000000u);
  EXPECT_EQ(d.px(3, 0), 0xFF0000FFu);
  // A run cut inside its pixel, and an absolute stretch longer than the
  // data, are cut short.
  for (const Bytes& cut : {Bytes{2, 3, 2}, Bytes{0, 5, 1, 2, 3, 4}}) {
    b.pixels = cut;
    d = decode(b.build());
    EXPECT_EQ(d.status.code, -9);
  }
}

TEST(BmpRle, HostileCodesStayInside) {
  // Deltas and runs far beyond the image, absolute runs longer than the
  // data: nothing is written outside, and the outcome is a code.
  std::vector<Bytes> streams = {
      {0, 2, 255, 255, 5, 1, 0, 1},            // delta out of the image: done
      {0, 2, 200, 0, 255, 1, 0, 0, 0, 1},      // delta past the row end, then a run
      {0, 255, 1, 2},                          // absolute run longer than the data
      {255, 1, 255, 1, 255, 1},                // no end codes at all: data runs out
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},    // end of line past the last row
  };
  for (uint32_t compression : {1u, 2u, 4u}) {
    for (const Bytes& s : streams) {
      BmpBuilder b;
      b.width = 3;
      b.height = 2;
      b.bitCount = compression == 1 ? 8 : compression == 2 ? 4 : 24;
      if (compression == 4) b.headerSize = 64;
      b.compression = compression;
      b.colorsUsed = 2;
      b.palette = paletteOf({0x000000, 0xFFFFFF});
      b.pixels = s;
      Decoded d = decode(b.build());
      EXPECT_TRUE(d.status.ok() || d.status.code == -9);
    }
  }
  // Data that ends before the image is complete is cut short.
  BmpBuilder cut;
  cut.width = 2;
  cut.height = 2;
  cut.bitCount = 8;
  cut.compression = 1;
  cut.colorsUsed = 2;
  cut.palette = paletteOf({0, 0xFFFFFF});
  cut.pixels = {2, 1, 0, 0};
  Decoded d = decode(cut.build());
  EXPECT_EQ(d.status.code, -9);
  EXPECT_EQ(d.status.message, nullptr);
}

TEST(BmpMetadata, ResolutionFromPixelsPerMetre) {
  struct Case {
    int32_t field;
    RBInteger dpi;
  } cases[] = {{0, 72}, {2835, 72}, {3779, 96}, {3780, 96}, {11811, 300}, {-5, 72}, {1, 0}, {INT32_MAX, 54546085}};
  for (const Case& c : cases) EXPECT_EQ(bmp::DpiFromPelsPerMeter(c.field), c.dpi) << c.field;
}

TEST(BmpMetadata, EmbeddedProfileOnlyWhenItFits) {
  auto build = [](uint32_t csType, uint32_t size, size_t actual) {
    BmpBuilder b = rgb24(1, 1);
    b.headerSize = 124;
    b.csType = csType;
    b.profileSize = size;
    b.profileOffset = 124 + 4;  // after the header and the row
    for (size_t i = 0; i < actual; ++i) b.trailer.push_back(static_cast<uint8_t>(i + 1));
    return b.build();
  };
  Decoded d = decode(build(0x4D424544, 5, 5));
  ASSERT_TRUE(d.status.ok());
  EXPECT_EQ(d.profile, (Bytes{1, 2, 3, 4, 5}));
  d = decode(build(0x4D424544, 6, 5));  // one byte past the end
  ASSERT_TRUE(d.status.ok());
  EXPECT_TRUE(d.profile.empty());
  d = decode(build(0x4D424544, 0xFFFFFFF0u, 5));  // absurd size, nothing allocated
  ASSERT_TRUE(d.status.ok());
  EXPECT_TRUE(d.profile.empty());
  d = decode(build(0x73524742 /* sRGB */, 5, 5));
  ASSERT_TRUE(d.status.ok());
  EXPECT_TRUE(d.profile.empty());
}

// ---- writer -------------------------------------------------------------------

namespace {

struct Sink {
  Bytes bytes;
  size_t failAfter = SIZE_MAX;  // calls that succeed
  size_t calls = 0;
  static bool write(void* s, const uint8_t* p, size_t n) noexcept {
    auto* self = static_cast<Sink*>(s);
    if (self->calls++ >= self->failAfter) return false;
    self->bytes.insert(self->bytes.end(), p, p + n);
    return true;
  }
};

bmp::Image imageOf(const Bytes& px, int w, int h, int pb, int r, int g, int b, int a, bool gray = false) {
  bmp::Image im;
  im.pixels = px.data();
  im.rowBytes = w * pb;
  im.width = w;
  im.height = h;
  im.pixelBytes = pb;
  im.redOffset = static_cast<uint8_t>(r);
  im.greenOffset = static_cast<uint8_t>(g);
  im.blueOffset = static_cast<uint8_t>(b);
  im.alphaOffset = static_cast<uint8_t>(a < 0 ? 255 : a);
  im.alpha = a >= 0;
  im.gray = gray;
  return im;
}

Bytes encode(const bmp::Image& im, bmp::Status* status = nullptr) {
  bmp::Layout layout;
  bmp::Status s = bmp::PlanLayout(im, &layout);
  Sink sink;
  if (s.ok()) {
    Bytes row(layout.rowSize);
    kit::Sink out(Sink::write, &sink);
    s = bmp::WriteImage(im, layout, row.data(), out);
  }
  if (status) *status = s;
  return sink.bytes;
}

uint32_t rd32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

TEST(BmpWriter, RgbOneByTwoGivesSixtyTwoBytes) {
  Bytes px = {1, 2, 3, 4, 5, 6};  // row 0 then row 1, RGB
  Bytes f = encode(imageOf(px, 1, 2, 3, 0, 1, 2, -1));
  ASSERT_EQ(f.size(), 62u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(rd32(f, 2), 62u);
  EXPECT_EQ(rd32(f, 10), 54u);
  EXPECT_EQ(rd32(f, 14), 40u);
  EXPECT_EQ(rd32(f, 18), 1u);
  EXPECT_EQ(rd32(f, 22), 2u);
  EXPECT_EQ(f[26], 1);
  EXPECT_EQ(f[28], 24);
  EXPECT_EQ(rd32(f, 30), 0u);
  EXPECT_EQ(rd32(f, 34), 8u);
  EXPECT_EQ(rd32(f, 38), 0u);
  EXPECT_EQ(rd32(f, 46), 0u);
  EXPECT_EQ(Bytes(f.begin() + 54, f.end()), (Bytes{6, 5, 4, 0, 3, 2, 1, 0}));  // bottom row first
}

TEST(BmpWriter, ChannelOrdersGrayAndAlpha) {
  struct Case {
    const char* name;
    Bytes px;
    int pb, r, g, b, a;
    bool gray;
    Bytes row;  // the one written row, padding included
  };
  std::vector<Case> cases = {
      {"BGRA", {30, 20, 10, 40}, 4, 2, 1, 0, 3, false, {30, 20, 10, 40}},
      {"ARGB", {40, 10, 20, 30}, 4, 1, 2, 3, 0, false, {30, 20, 10, 40}},
      {"RGBA", {10, 20, 30, 40}, 4, 0, 1, 2, 3, false, {30, 20, 10, 40}},
      {"BGR", {30, 20, 10}, 3, 2, 1, 0, -1, false, {30, 20, 10, 0}},
      {"XRGB", {99, 10, 20, 30}, 4, 1, 2, 3, -1, false, {30, 20, 10, 0}},
      {"g", {77}, 1, 0, 255, 255, -1, true, {77, 77, 77, 0}},
      {"gA", {77, 200}, 2, 0, 255, 255, 1, true, {77, 77, 77, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = encode(imageOf(c.px, 1, 1, c.pb, c.r, c.g, c.b, c.a, c.gray));
    ASSERT_EQ(f.size(), 54u + 4);
    EXPECT_EQ(f[28], c.a >= 0 ? 32 : 24);
    EXPECT_EQ(Bytes(f.begin() + 54, f.end()), c.row);
  }
}

TEST(BmpWriter, ResolutionFields) {
  struct Case {
    RBInteger dpi;
    int32_t field;
  } cases[] = {{72, 0}, {300, 11811}, {96, 3779}, {0, 0}, {1, 39}};
  for (const Case& c : cases) {
    int32_t f = -1;
    ASSERT_TRUE(bmp::PelsPerMeterFromDpi(c.dpi, &f));
    EXPECT_EQ(f, c.field) << c.dpi;
  }
  int32_t f;
  EXPECT_FALSE(bmp::PelsPerMeterFromDpi(static_cast<RBInteger>(INT32_MAX), &f));
  Bytes px = {0, 0, 0};
  bmp::Image im = imageOf(px, 1, 1, 3, 0, 1, 2, -1);
  im.horizontalResolution = 72;
  im.verticalResolution = 300;
  Bytes out = encode(im);
  EXPECT_EQ(rd32(out, 38), 0u);
  EXPECT_EQ(rd32(out, 42), 11811u);
}

TEST(BmpWriter, SizesTheFieldsCannotHoldAreRefused) {
  Bytes px = {0, 0, 0};
  bmp::Image im = imageOf(px, 1, 1, 3, 0, 1, 2, -1);
  bmp::Layout layout;
  im.width = 40000;
  im.height = 40000;  // 4.8 GB of rows
  EXPECT_EQ(bmp::PlanLayout(im, &layout).code, -2);
  im.width = static_cast<int64_t>(INT32_MAX) + 1;
  im.height = 1;
  EXPECT_EQ(bmp::PlanLayout(im, &layout).code, -2);
  im.width = 1;
  im.height = 1;
  im.horizontalResolution = static_cast<RBInteger>(INT32_MAX);
  EXPECT_EQ(bmp::PlanLayout(im, &layout).code, -2);
}

TEST(BmpWriter, ShortWritesFail) {
  Bytes px(2 * 3 * 3, 9);
  bmp::Image im = imageOf(px, 2, 3, 3, 0, 1, 2, -1);
  bmp::Layout layout;
  ASSERT_TRUE(bmp::PlanLayout(im, &layout).ok());
  Bytes row(layout.rowSize);
  for (size_t okCalls : {0u, 1u, 3u}) {  // header, first row, last row
    Sink sink;
    sink.failAfter = okCalls;
    kit::Sink out(Sink::write, &sink);
    bmp::Status s = bmp::WriteImage(im, layout, row.data(), out);
    EXPECT_EQ(s.code, -30) << okCalls;
    EXPECT_EQ(msg(s), "Could not write");
  }
}

TEST(BmpWriter, WrittenFilesReadBackToTheSamePixels) {
  std::mt19937 rng(7);
  for (int alpha = 0; alpha < 2; ++alpha) {
    for (int w : {1, 2, 3, 5, 17, 33}) {
      const int h = 3, pb = alpha ? 4 : 3;
      Bytes px(static_cast<size_t>(w * h * pb));
      for (auto& v : px) v = static_cast<uint8_t>(rng());
      if (alpha) px[3] |= 1;  // real alpha
      Bytes f = encode(imageOf(px, w, h, pb, 0, 1, 2, alpha ? 3 : -1));
      Decoded d = decode(f);
      ASSERT_TRUE(d.status.ok());
      EXPECT_EQ(d.pixels, px) << w << " alpha " << alpha;
    }
  }
}

// ---- fast kernels against their references -----------------------------------

TEST(BmpKernels, FastPathsAgreeWithReference) {
  std::mt19937 rng(3);
  for (size_t w = 0; w < 80; ++w) {
    Bytes src(w * 4 + 16);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    Bytes a(w * 4 + 16, 0xAA), b(w * 4 + 16, 0xAA);
    bmp::DecodeRowBGR24(src.data(), a.data(), w);
    bmp::DecodeRowBGR24Reference(src.data(), b.data(), w);
    EXPECT_EQ(a, b) << "24-bit, width " << w;
    std::fill(a.begin(), a.end(), 0xAA);
    std::fill(b.begin(), b.end(), 0xAA);
    uint8_t orA = bmp::DecodeRowBGRA32(src.data(), a.data(), w);
    uint8_t orB = bmp::DecodeRowBGRA32Reference(src.data(), b.data(), w);
    EXPECT_EQ(a, b) << "32-bit, width " << w;
    EXPECT_EQ(orA, orB) << w;
  }
  // Alpha OR sees a single non-zero alpha anywhere in the row.
  for (size_t at = 0; at < 37; ++at) {
    Bytes src(37 * 4, 0), dst(37 * 4);
    src[at * 4 + 3] = 0x10;
    EXPECT_EQ(bmp::DecodeRowBGRA32(src.data(), dst.data(), 37), 0x10) << at;
  }
  // Encoder kernels against the generic one.
  for (int fmt = 0; fmt < 4; ++fmt) {
    const int pb = fmt < 2 ? 3 : 4;
    const bool swapped = fmt % 2 == 1;  // BGR order
    for (int w : {1, 4, 5, 6, 16, 21, 64, 65}) {
      Bytes px(static_cast<size_t>(w * pb));
      for (auto& v : px) v = static_cast<uint8_t>(rng());
      bmp::Image im = imageOf(px, w, 1, pb, swapped ? 2 : 0, 1, swapped ? 0 : 2, pb == 4 ? 3 : -1);
      Bytes a(static_cast<size_t>(w * pb) + 8, 0), b(static_cast<size_t>(w * pb) + 8, 0);
      bmp::ChooseEncodeRow(im)(im, px.data(), a.data());
      bmp::EncodeRowGeneric(im, px.data(), b.data());
      EXPECT_EQ(a, b) << fmt << " " << w;
    }
  }
}

// Images large enough for streaming stores decode to the same pixels,
// rows stored bottom-up and top-down, into rows of odd length and
// alignment; an all-zero alpha channel still becomes opaque.
TEST(BmpDecode, LargeImagesDecodeAlike) {
  std::mt19937 rng(13);
  for (int alpha = 0; alpha < 2; ++alpha) {
    const int pb = alpha ? 4 : 3;
    const int w = 1531;
    const int h = static_cast<int>(bmp::kStreamingBytes / (static_cast<uint64_t>(w) * pb)) + 3;
    Bytes px(static_cast<size_t>(w) * h * pb);
    for (auto& v : px) v = static_cast<uint8_t>(rng());
    Bytes bottomUp = encode(imageOf(px, w, h, pb, 0, 1, 2, alpha ? 3 : -1));
    ASSERT_FALSE(bottomUp.empty());
    // The same rows top first, with a negative height.
    Bytes topDown(bottomUp.begin(), bottomUp.begin() + 54);
    const size_t row = (static_cast<size_t>(w) * pb + 3) & ~size_t(3);
    for (int y = h - 1; y >= 0; --y)
      topDown.insert(topDown.end(), bottomUp.begin() + 54 + static_cast<ptrdiff_t>(y * row),
                     bottomUp.begin() + 54 + static_cast<ptrdiff_t>((y + 1) * row));
    const uint32_t negative = static_cast<uint32_t>(-h);
    for (int i = 0; i < 4; ++i) topDown[22 + i] = static_cast<uint8_t>(negative >> (8 * i));
    // Every alpha zero: decoded as opaque.
    Bytes clear;
    if (alpha) {
      clear = bottomUp;
      for (size_t y = 0; y < static_cast<size_t>(h); ++y)
        for (size_t x = 0; x < static_cast<size_t>(w); ++x) clear[54 + y * row + 4 * x + 3] = 0;
    }
    for (const Bytes* file : {&bottomUp, &topDown, &clear}) {
      if (file->empty()) continue;
      SCOPED_TRACE(testing::Message() << "alpha " << alpha << (file == &topDown ? " top-down" : " bottom-up")
                                      << (file == &clear ? ", alpha all zero" : ""));
      bmp::Input in(file->data(), file->size());
      bmp::Info info;
      ASSERT_TRUE(bmp::ReadHeader(in, &info).ok());
      bmp::PixelDecoder decoder(info);
      ASSERT_TRUE(decoder.ReadPalette(in).ok());
      ASSERT_TRUE(decoder.CheckData(in).ok());
      const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * pb + 5;
      Bytes out(static_cast<size_t>(rowBytes) * h + 8, 0xCD);
      ASSERT_TRUE(decoder.Decode(in, bmp::Target{out.data() + 1, rowBytes}).ok());
      for (int y = 0; y < h; ++y) {
        const uint8_t* got = out.data() + 1 + y * rowBytes;
        const uint8_t* want = px.data() + static_cast<size_t>(y) * w * pb;
        if (file == &clear) {
          for (int x = 0; x < w; ++x)
            ASSERT_TRUE(memcmp(got + 4 * x, want + 4 * x, 3) == 0 && got[4 * x + 3] == 255) << x << ", " << y;
        } else {
          ASSERT_EQ(memcmp(got, want, static_cast<size_t>(w) * pb), 0) << "row " << y;
        }
        // The gap between rows stays untouched.
        for (int k = 0; k < 5; ++k) ASSERT_EQ(got[static_cast<size_t>(w) * pb + k], 0xCD) << "row " << y;
      }
      EXPECT_EQ(out[0], 0xCD);
    }
  }
}

// Large images go through the row kernels in pieces: every layout gives the
// rows the generic kernel gives whole, padding zero.
TEST(BmpWriter, LargeImagesWriteTheReferenceRows) {
  struct Case {
    int pb, r, g, b, a;
    bool gray;
  };
  const Case cases[] = {{3, 0, 1, 2, -1, false}, {3, 2, 1, 0, -1, false}, {4, 0, 1, 2, 3, false},
                        {4, 2, 1, 0, 3, false},  {4, 1, 2, 3, 0, false},  {1, 0, 0, 0, -1, true}};
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel bytes " << c.pb << ", offsets " << c.r << c.g << c.b << c.a
                                    << (c.gray ? ", gray" : ""));
    const int w = 1531;
    const int h = static_cast<int>(bmp::kStreamingBytes / (static_cast<uint64_t>(w) * c.pb)) + 2;
    Bytes px(static_cast<size_t>(w) * h * c.pb);
    for (auto& v : px) v = static_cast<uint8_t>(rng());
    const bmp::Image im = imageOf(px, w, h, c.pb, c.r, c.g, c.b, c.a, c.gray);
    const Bytes f = encode(im);
    const size_t out = c.a >= 0 ? 4 : 3, rowSize = (w * out + 3) & ~size_t(3);
    ASSERT_EQ(f.size(), 54 + rowSize * h);
    Bytes want(rowSize);
    for (int y = 0; y < h; ++y) {
      std::fill(want.begin(), want.end(), 0);
      bmp::EncodeRowGeneric(im, px.data() + static_cast<size_t>(y) * w * c.pb, want.data());
      ASSERT_EQ(memcmp(f.data() + 54 + (h - 1 - y) * rowSize, want.data(), rowSize), 0) << "row " << y;
    }
  }
}
