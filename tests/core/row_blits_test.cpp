// Row blits of every family that has them, against the per-pixel reference
// forms (blit_reference.h) over every input value that matters, onto
// destinations with and without alpha and in several channel orders.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "blit_reference.h"
#include "test_bitmap.h"

namespace {

// A destination record with only the fields a blit reads, like the picture
// converters pass: pixelBytes, componentOffsets 0..3 and alphaOffset.
struct Dest {
  // Value-initialised, so whatever the constructor below does not set stays zero. The pixel
  // storage is not linked in here; each test hands bytes.data() to the blit as a separate
  // argument.
  RawBitmapRecord rec{};
  std::vector<uint8_t> bytes;
  // Offsets are stored in list order as componentOffsets 0, 1, 2 and so on, with no check on the
  // length; the callers pass four. The buffer is one tightly packed row of count zeroed pixels.
  Dest(int pixelBytes, std::initializer_list<uint8_t> offsets, uint8_t alphaOffset, size_t count) {
    rec.pixelBytes = pixelBytes;
    int i = 0;
    for (uint8_t o : offsets) rec.componentOffsets[i++] = o;
    rec.alphaOffset = alphaOffset;
    bytes.assign(count * static_cast<size_t>(pixelBytes), 0);
  }
  uint8_t* px(size_t i) { return bytes.data() + i * static_cast<size_t>(rec.pixelBytes); }
};

// Destination layouts: converter descriptor (BGRA in memory), RGB, BGR,
// RGBA and XRGB-like (colour after a byte the blit must not touch).
struct DestLayout {
  const char* name;
  int pixelBytes;
  // c0, c1 and c2 are the byte offsets where red, green and blue land. c3 is the alpha byte only
  // when withAlpha is set; otherwise it is filler, and alpha is 255 to mark that there is none.
  uint8_t c0, c1, c2, c3, alpha;
  bool withAlpha;
};
// Tests pick entries by index (0 converter, 2 ARGB, 3 RGB, 4 BGR), so inserting or reordering rows
// silently changes what they cover.
const DestLayout kDests[] = {
    {"converter", 4, 2, 1, 0, 3, 3, true},
    {"RGBA", 4, 0, 1, 2, 3, 3, true},
    {"ARGB", 4, 1, 2, 3, 0, 0, true},
    {"RGB", 3, 0, 1, 2, 0, 255, false},
    {"BGR", 3, 2, 1, 0, 0, 255, false},
    {"XRGB", 4, 1, 2, 3, 0, 255, false},
};

// The choice depends on the layout's withAlpha, not on its pixel size: the four-byte XRGB layout
// must go through the RGB blit, which leaves its spare byte alone.
RBBlitRowFn BlitFor(const RawBitmapRecord& src, const DestLayout& d) {
  return d.withAlpha ? src.blitRowToRGBA : src.blitRowToRGB;
}

// Fills destination pixel i with a known pattern depending on i and a seed.
void SeedDest(Dest& dst, uint32_t seed) {
  // The generator is seeded explicitly, so a given seed yields the same bytes on each run and a
  // failure can be reproduced.
  std::mt19937 rng(seed);
  for (auto& b : dst.bytes) b = static_cast<uint8_t>(rng());
}

// Sources without alpha: colour bytes must arrive unchanged, an alpha byte must become opaque, and
// a spare byte must survive. One row of 256 pixels is blitted for each format and layout pair.
TEST(RowBlits, CopyFamiliesGiveSourceBytes) {
  for (RBInteger format : {kFormat_g, kFormat_RGB, kFormat_BGR, kFormat_RGBX, kFormat_XRGB, kFormat_BGRX,
                           kFormat_XBGR}) {
    const RBFormatInfo& f = Format(format);
    for (const DestLayout& dl : kDests) {
      SCOPED_TRACE(std::string(f.name) + " onto " + dl.name);
      TestBitmap src(format, 256, 1);
      src.randomize(static_cast<uint32_t>(format));
      Dest dst(dl.pixelBytes, {dl.c0, dl.c1, dl.c2, dl.c3}, dl.alpha, 256);
      SeedDest(dst, 99);
      // Taken after seeding and before the blit, since it is the only record of what the untouched
      // bytes held.
      const std::vector<uint8_t> before = dst.bytes;
      BlitFor(src.rec, dl)(&dst.rec, dst.bytes.data(), &src.rec, src.at(0, 0), 256);
      for (size_t i = 0; i < 256; ++i) {
        const uint8_t* s = src.at(static_cast<RBInteger>(i), 0);
        const uint8_t r = s[f.componentOffsets[0]];
        // Gray sources have a single channel, which has to be repeated in all three colour bytes.
        const uint8_t g = f.colorSpace == kSpaceGray ? r : s[f.componentOffsets[1]];
        const uint8_t b = f.colorSpace == kSpaceGray ? r : s[f.componentOffsets[2]];
        uint8_t* d = dst.px(i);
        ASSERT_EQ(d[dl.c0], r) << i;
        ASSERT_EQ(d[dl.c1], g) << i;
        ASSERT_EQ(d[dl.c2], b) << i;
        // Looks at the bytes that hold no colour. Three-byte layouts have none, the alpha layouts
        // have their alpha byte, and XRGB has byte 0, which must still match the snapshot.
        for (int j = 0; j < dl.pixelBytes; ++j) {
          if (j == dl.c0 || j == dl.c1 || j == dl.c2) continue;
          if (dl.withAlpha && j == dl.c3) {
            ASSERT_EQ(d[j], 255) << i;
          }
          else ASSERT_EQ(d[j], before[i * dl.pixelBytes + j]) << "byte " << j << " of pixel " << i;
        }
      }
    }
  }
}

TEST(RowBlits, SixteenBitCopyFamiliesReduce) {
  for (RBInteger format : {kFormat_gg, kFormat_RRGGBB}) {
    const RBFormatInfo& f = Format(format);
    // One layout with alpha and one without are enough to reach both blit functions.
    for (const DestLayout& dl : {kDests[0], kDests[3]}) {
      SCOPED_TRACE(std::string(f.name) + " onto " + dl.name);
      TestBitmap src(format, 65536, 1);
      // Every 16-bit value in the first channel, others shifted.
      for (uint32_t v = 0; v < 65536; ++v) {
        uint8_t* s = src.at(v, 0);
        // The sum wraps to 16 bits. A constant shift only rotates the range, so each channel still
        // sees all 65536 values, but neighbouring channels differ: v = 60000 gives 60000 in
        // channel 0 and 2383 in channel 1.
        for (int c = 0; c < f.channels; ++c) Put16(s + f.componentOffsets[c], static_cast<uint16_t>(v + c * 7919));
      }
      Dest dst(dl.pixelBytes, {dl.c0, dl.c1, dl.c2, dl.c3}, dl.alpha, 65536);
      BlitFor(src.rec, dl)(&dst.rec, dst.bytes.data(), &src.rec, src.at(0, 0), 65536);
      for (uint32_t v = 0; v < 65536; ++v) {
        const uint8_t* s = src.at(v, 0);
        const uint8_t* d = dst.px(v);
        // With cs 0 the three offsets below all pick component 0 for gray; with cs 1 they pick
        // components 0, 1 and 2.
        const int cs = f.colorSpace == kSpaceGray ? 0 : 1;
        // The reduction truncates v / 257 rather than rounding, so 65534 gives 254 and only 65535
        // gives 255.
        ASSERT_EQ(d[dl.c0], rbref::Reduce16(Get16(s + f.componentOffsets[0]))) << v;
        ASSERT_EQ(d[dl.c1], rbref::Reduce16(Get16(s + f.componentOffsets[cs]))) << v;
        ASSERT_EQ(d[dl.c2], rbref::Reduce16(Get16(s + f.componentOffsets[2 * cs]))) << v;
        if (dl.withAlpha) {
          ASSERT_EQ(d[dl.c3], 255);
        }
      }
    }
  }
}

TEST(RowBlits, FloatRoundsHalvesAwayAndClamps) {
  std::vector<float> values = {0.0f,  -0.0f, 1.0f,  -1.0f, 2.0f, 1e30f, -1e30f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                               0.49999997f / 255.0f};
  // Running from -2 to 258 puts samples beyond both ends of the byte range, so clamping is tried
  // close to the limits as well as with the huge and infinite values above.
  for (int k = -2; k <= 258; ++k) {
    const float base = static_cast<float>(k) / 255.0f;
    values.push_back(base);
    values.push_back(std::nextafter(base, 10.0f));
    values.push_back(std::nextafter(base, -10.0f));
    // Midpoints between two byte values, where the rounding rule decides. The adjacent floats on
    // either side are added too, to catch a kernel whose threshold is off by a single
    // representable step.
    const float half = (static_cast<float>(k) + 0.5f) / 255.0f;
    values.push_back(half);
    values.push_back(std::nextafter(half, 10.0f));
    values.push_back(std::nextafter(half, -10.0f));
  }
  const int n = static_cast<int>(values.size());
  for (const DestLayout& dl : {kDests[0], kDests[4]}) {
    SCOPED_TRACE(dl.name);
    TestBitmap src(kFormat_RGBf, n, 1);
    for (int i = 0; i < n; ++i) {
      PutF(src.at(i, 0), values[i]);
      // Each channel gets the same list rotated by one more place, wrapping at the end, so every
      // channel meets every value while the three channels of a pixel usually differ.
      PutF(src.at(i, 0) + 4, values[(i + 1) % n]);
      PutF(src.at(i, 0) + 8, values[(i + 2) % n]);
    }
    Dest dst(dl.pixelBytes, {dl.c0, dl.c1, dl.c2, dl.c3}, dl.alpha, static_cast<size_t>(n));
    BlitFor(src.rec, dl)(&dst.rec, dst.bytes.data(), &src.rec, src.at(0, 0), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(dst.px(i)[dl.c0], rbref::FloatToByte(values[i])) << values[i];
      ASSERT_EQ(dst.px(i)[dl.c1], rbref::FloatToByte(values[(i + 1) % n]));
      ASSERT_EQ(dst.px(i)[dl.c2], rbref::FloatToByte(values[(i + 2) % n]));
      if (dl.withAlpha) {
        ASSERT_EQ(dst.px(i)[dl.c3], 255);
      }
    }
  }
  // These pin the reference itself, as the loop above would pass if kernel and reference shared a
  // wrong rule. Rounding halves to even would give 0 and 254 here.
  EXPECT_EQ(rbref::FloatToByte(0.5f / 255.0f), 1);
  EXPECT_EQ(rbref::FloatToByte(254.5f / 255.0f), 255);
}

// Every (source value, source alpha, destination value) triple of the 8-bit
// blend families, and every (alpha, destination alpha) pair of the combine.
TEST(RowBlits, EightBitBlendFamiliesOverEveryInput) {
  for (RBInteger format : {kFormat_gA, kFormat_Ag, kFormat_RGBA, kFormat_ARGB, kFormat_BGRA, kFormat_ABGR}) {
    const RBFormatInfo& f = Format(format);
    for (const DestLayout& dl : {kDests[0], kDests[3], kDests[2]}) {
      SCOPED_TRACE(std::string(f.name) + " onto " + dl.name);
      // Every input for one gray and one RGBA order; other channel orders
      // only need to show they address the right bytes.
      const bool full = (format == kFormat_gA || format == kFormat_RGBA) && dl.name != kDests[2].name;
      // 255 is a multiple of 15, so the coarse step still visits both 0 and 255, with 18 values in
      // all.
      const int step = full ? 1 : 15;
      TestBitmap src(format, 256, 1);
      Dest dst(dl.pixelBytes, {dl.c0, dl.c1, dl.c2, dl.c3}, dl.alpha, 256);
      for (int a = 0; a < 256; a += step) {
        for (int dv = 0; dv < 256; dv += step) {
          for (int s = 0; s < 256; ++s) {
            uint8_t* sp = src.at(s, 0);
            for (int c = 0; c < f.channels; ++c) sp[f.componentOffsets[c]] = static_cast<uint8_t>(s + 40 * c);
            // Written after the channel loop so that the intended alpha stands even if the loop
            // stored something in that byte.
            sp[f.alphaOffset] = static_cast<uint8_t>(a);
            uint8_t* d = dst.px(s);
            // The destination is set again before each blit because the blend overwrites it in
            // place. The three channels start at different values, so a mixed-up offset shows.
            d[dl.c0] = static_cast<uint8_t>(dv);
            d[dl.c1] = static_cast<uint8_t>(dv + 1);
            d[dl.c2] = static_cast<uint8_t>(dv + 2);
            // For a fixed dv, s ^ dv runs through all 256 values as s does, so each source alpha
            // meets every destination alpha without another loop.
            if (dl.withAlpha) d[dl.alpha] = static_cast<uint8_t>(s ^ dv);
          }
          BlitFor(src.rec, dl)(&dst.rec, dst.bytes.data(), &src.rec, src.at(0, 0), 256);
          for (int s = 0; s < 256; ++s) {
            const uint8_t* sp = src.at(s, 0);
            const uint8_t* d = dst.px(s);
            const bool gray = f.colorSpace == kSpaceGray;
            const uint8_t sv[3] = {sp[f.componentOffsets[0]], gray ? sp[f.componentOffsets[0]] : sp[f.componentOffsets[1]],
                                   gray ? sp[f.componentOffsets[0]] : sp[f.componentOffsets[2]]};
            const uint8_t dc[3] = {dl.c0, dl.c1, dl.c2};
            for (int c = 0; c < 3; ++c) {
              const uint8_t before = static_cast<uint8_t>(dv + c);
              // Zero alpha must leave colour untouched. Otherwise the blend truncates: d = 200, s
              // = 10, a = 128 gives (127 * 200 + 10 * 128) / 255 = 104.
              const uint8_t want = a == 0 ? before : rbref::Blend8(before, sv[c], static_cast<uint8_t>(a));
              ASSERT_EQ(d[dc[c]], want) << "a=" << a << " d=" << int(before) << " s=" << int(sv[c]);
            }
            if (dl.withAlpha) {
              // Unlike colour, alpha has no special case for a = 0; the combine formula is
              // expected to hold there as well.
              ASSERT_EQ(d[dl.alpha], rbref::CombineAlpha(static_cast<uint8_t>(a), static_cast<uint8_t>(s ^ dv)));
            }
          }
        }
      }
    }
  }
}

TEST(RowBlits, BlendEndpoints) {
  TestBitmap src(kFormat_RGBA, 2, 1);
  src.bytes = {10, 20, 30, 0, 10, 20, 30, 255};
  // Assigning to the vector may move its storage, so the record is pointed at the current buffer
  // again.
  src.rec.pixels = src.bytes.data();
  Dest dst(3, {0, 1, 2, 0}, 255, 2);
  dst.bytes = {200, 201, 202, 200, 201, 202};
  src.rec.blitRowToRGB(&dst.rec, dst.bytes.data(), &src.rec, src.bytes.data(), 2);
  // Alpha 0 keeps the first pixel exactly and alpha 255 replaces the second exactly, with no
  // rounding loss at either end.
  EXPECT_EQ(dst.bytes, (std::vector<uint8_t>{200, 201, 202, 10, 20, 30}));
  // The combine is computed in single precision as written, rounding
  // included: an opaque source over some destination alphas gives 254.
  EXPECT_EQ(rbref::CombineAlpha(255, 255), 255);
  EXPECT_EQ(rbref::CombineAlpha(0, 0), 0);
}

// 16-bit blends: every alpha value (its reduction decides skipping), every
// source value at a spread of alphas, and every (a8, d) pair.
TEST(RowBlits, SixteenBitBlendFamilies) {
  for (RBInteger format : {kFormat_ggAA, kFormat_RRGGBBAA}) {
    const RBFormatInfo& f = Format(format);
    const bool gray = f.colorSpace == kSpaceGray;
    for (const DestLayout& dl : {kDests[0], kDests[3]}) {
      SCOPED_TRACE(std::string(f.name) + " onto " + dl.name);
      // Blits one row built from px and compares it with the reference. Both vectors need the same
      // length. Alpha sits in element 3 even for gray, which uses only elements 0 and 3.
      auto check = [&](const std::vector<std::array<uint16_t, 4>>& px, const std::vector<uint8_t>& dvals) {
        const int n = static_cast<int>(px.size());
        TestBitmap src(format, n, 1);
        Dest dst(dl.pixelBytes, {dl.c0, dl.c1, dl.c2, dl.c3}, dl.alpha, static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
          uint8_t* sp = src.at(i, 0);
          for (int c = 0; c < f.channels - 1; ++c) Put16(sp + f.componentOffsets[c], px[i][c]);
          Put16(sp + f.alphaOffset, px[i][3]);
          uint8_t* d = dst.px(i);
          d[dl.c0] = dvals[i];
          d[dl.c1] = static_cast<uint8_t>(dvals[i] + 3);
          d[dl.c2] = static_cast<uint8_t>(dvals[i] + 5);
          if (dl.withAlpha) d[dl.alpha] = static_cast<uint8_t>(dvals[i] * 7);
        }
        BlitFor(src.rec, dl)(&dst.rec, dst.bytes.data(), &src.rec, src.at(0, 0), n);
        for (int i = 0; i < n; ++i) {
          // Skipping depends on the reduced alpha, not the 16-bit one: 256 reduces to 0 and leaves
          // colour alone, while 257 reduces to 1 and blends.
          const uint8_t a8 = rbref::Reduce16(px[i][3]);
          const uint8_t* d = dst.px(i);
          const uint8_t dc[3] = {dl.c0, dl.c1, dl.c2};
          const uint8_t add[3] = {0, 3, 5};
          for (int c = 0; c < 3; ++c) {
            const uint8_t before = static_cast<uint8_t>(dvals[i] + add[c]);
            uint8_t want = before;
            if (a8 != 0) {
              // The two families round at different points: gray reduces the source to 8 bits
              // before blending, while RGB feeds the full 16-bit value into the blend.
              if (gray) want = rbref::BlendGray16(before, rbref::Reduce16(px[i][0]), a8);
              else want = rbref::BlendRGB16(before, px[i][c], a8);
            }
            ASSERT_EQ(d[dc[c]], want) << "pixel " << i << " channel " << c;
          }
          if (dl.withAlpha) {
            ASSERT_EQ(d[dl.alpha], rbref::CombineAlpha(a8, static_cast<uint8_t>(dvals[i] * 7)));
          }
        }
      };
      std::vector<std::array<uint16_t, 4>> px;
      std::vector<uint8_t> dv;
      for (uint32_t a = 0; a < 65536; ++a) {  // every alpha
        // Odd multipliers modulo 65536 are permutations, so the colour channels also take every
        // value once, in an order unlike that of alpha.
        px.push_back({static_cast<uint16_t>(a * 31), static_cast<uint16_t>(a * 17), static_cast<uint16_t>(~a), static_cast<uint16_t>(a)});
        dv.push_back(static_cast<uint8_t>(a * 13));
      }
      check(px, dv);
      px.clear();
      dv.clear();
      // These reduce to 1, 3, 127, 254 and 255: the smallest alpha that blends, a low one, the
      // middle, and the two highest.
      for (uint16_t a : {uint16_t(257), uint16_t(1000), uint16_t(32768), uint16_t(65279), uint16_t(65535)})
        for (uint32_t s = 0; s < 65536; ++s) {  // every source value
          px.push_back({static_cast<uint16_t>(s), static_cast<uint16_t>(65535 - s), static_cast<uint16_t>(s ^ 0x5555), a});
          dv.push_back(static_cast<uint8_t>(s >> 3));
        }
      check(px, dv);
      px.clear();
      dv.clear();
      for (int a8 = 0; a8 < 256; ++a8)  // every (a8, d) pair
        for (int d = 0; d < 256; ++d) {
          px.push_back({static_cast<uint16_t>(d * 251), static_cast<uint16_t>(a8 * 199), static_cast<uint16_t>(d * a8),
                        static_cast<uint16_t>(a8 * 257 + (d & 255) % 257)});
          dv.push_back(static_cast<uint8_t>(d));
        }
      check(px, dv);
    }
  }
}

TEST(RowBlits, EmptyAndNegativeCountsTouchNothing) {
  for (RBInteger format : AllFormats()) {
    const RBFormatInfo& f = Format(format);
    // Formats without a row blit are skipped. The RGB pointer stands for both, so a format that
    // sets it must also set the RGBA one called below.
    if (!f.blitRowToRGB) continue;
    TestBitmap src(format, 1, 1);
    src.randomize(1);
    Dest dst(4, {2, 1, 0, 3}, 3, 1);
    SeedDest(dst, 2);
    const std::vector<uint8_t> before = dst.bytes;
    // The most negative count cannot be negated in 32 bits, so it catches a loop that negates the
    // count or tests only for zero.
    for (int32_t count : {0, -1, std::numeric_limits<int32_t>::min()}) {
      f.blitRowToRGB(&dst.rec, dst.bytes.data(), &src.rec, src.at(0, 0), count);
      f.blitRowToRGBA(&dst.rec, dst.bytes.data(), &src.rec, src.at(0, 0), count);
    }
    EXPECT_EQ(dst.bytes, before) << f.name;
  }
}

// The fast integer forms used by the kernels agree with the reference forms.
TEST(RowBlits, ReferenceFormsAgreeWithIntegerForms) {
  for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(rbref::Reduce16(static_cast<uint16_t>(v)), v / 257) << v;
  // Starts at 1 because zero alpha is handled as a skip by the blend tests and never reaches this
  // formula.
  for (int a = 1; a < 256; ++a)
    for (int d = 0; d < 256; ++d)
      for (int s = 0; s < 256; s += 1)
        ASSERT_EQ(rbref::Blend8(static_cast<uint8_t>(d), static_cast<uint8_t>(s), static_cast<uint8_t>(a)),
                  ((255 - a) * d + s * a) / 255);
}

}  // namespace
