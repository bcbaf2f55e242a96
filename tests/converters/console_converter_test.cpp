// RawBitmapConverterConsole through the stand-in console host, whose
// pictures are image objects with a row table and 7-bit transparency.
#include "converter_support.h"
#include "host_fixture.h"

using namespace convtest;
using hostsim::Rgba;

namespace {

// Each test pushes pixels through the console converter in one or both directions and compares raw
// bytes, resolutions, nil results and lock counts with expected values. The fixture starts a
// console host and supplies the class name that fromPicture in the shared base needs, while
// toPicture is defined here. Expected bytes come from the support header's pixel formulas or are
// written out by hand, so the converter is not checked against itself.
const char kConverter[] = "RawBitmapConverterConsole";
// Fifteen pixels cover all nine entries of kAlphas. The mask test stores i * 17 in a byte, which
// tops out at 14 * 17 = 238; beyond 16 pixels it would wrap.
constexpr int W = 5, H = 3;

class ConsoleTest : public ConverterTest {
 protected:
  hostsim::HostOptions hostOptions() override {
    hostsim::HostOptions o;
    o.console = true;
    return o;
  }
  std::vector<std::string> modules() override { return {"bitmapcore", "consoleconverter"}; }
  const char* converter() const override { return kConverter; }

  // The console declaration takes the bitmap alone, without the extra Boolean that the desktop
  // ToPicture is called with.
  Obj toPicture(REALobject bm) { return host().callShared<Obj>(kConverter, kConsoleToPicture, bm); }
};

// Halving drops the lowest alpha bit, so 255 and 254 both give 0, 128 gives 127 - 64 = 63, and 0
// gives 127.
uint8_t transparency7(uint8_t alpha) { return static_cast<uint8_t>(127 - (alpha >> 1)); }

}  // namespace

// Every layout family: alpha layouts always become alpha pictures with 7-bit
// transparency and straight colour; the others keep byte 3 as made (0).
TEST_F(ConsoleTest, EveryLayoutToPicture) {
  for (const Format& f : kPictureFormats) {
    // Five padding bytes per row make RGB rows 5 * 3 + 5 = 20 bytes long, so a converter that
    // assumed tight rows would drift from the second row on.
    Obj bm = newBitmap(host(), f.value, W, H, 5, f.pixelBytes);
    const RBInteger rowBytes = host().get<RBInteger>(bm.get(), "RowBytes");
    setBitmapBytes(host(), bm.get(), makePixels(f, W, H, rowBytes));
    Obj pic = toPicture(bm.get());
    ASSERT_TRUE(pic) << f.name;
    const hostsim::PictureInfo info = hostsim::pictureInfo(host(), pic.get());
    EXPECT_EQ(info.kind, 10u);
    EXPECT_EQ(info.hasAlphaChannel, f.hasAlpha()) << f.name;
    EXPECT_EQ(info.descriptionLocks, 0) << f.name;
    EXPECT_FALSE(maskOf(pic.get())) << f.name;
    const Bytes got = hostsim::pictureBytes(host(), pic.get());
    for (int i = 0; i < W * H; ++i) {
      const uint8_t* p = &got[static_cast<size_t>(i * 4)];
      // Picture bytes run blue, green, red, hence 2 - c. For gray layouts picture8 returns the
      // same gray value for all three.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], picture8(f, i, 2 - c)) << f.name << " pixel " << i << " byte " << c;
      EXPECT_EQ(p[3], f.hasAlpha() ? transparency7(alpha8(f, i)) : 0) << f.name << " pixel " << i;
    }
  }
}

TEST_F(ConsoleTest, TransparencyBothWays) {
  Obj bm = newBitmap(host(), 5, 4, 1);   // RGBA
  setBitmapBytes(host(), bm.get(), {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 254});
  Obj pic = toPicture(bm.get());
  ASSERT_TRUE(pic);
  // Colours only swap order, even where alpha is 0, which shows that they are not premultiplied.
  EXPECT_EQ(hostsim::pictureBytes(host(), pic.get()), (Bytes{3, 2, 1, 0, 6, 5, 4, 63, 9, 8, 7, 127, 12, 11, 10, 0}));

  Obj in = alphaPicture(4, 1);
  hostsim::setPictureBytes(host(), in.get(), {1, 2, 3, 0, 4, 5, 6, 63, 7, 8, 9, 126, 10, 11, 12, 127});
  Obj back = fromPicture(in.get());
  ASSERT_TRUE(back);
  expectUnlocked(in.get(), "alpha picture");
  EXPECT_EQ(host().get<RBInteger>(back.get(), "ImageFormat"), 5);
  EXPECT_EQ(host().get<RBInteger>(back.get(), "RowBytes"), 16);
  // Opacity comes back as 255 - 2 * t: 63 gives 129 and 126 gives 3. The formula would give 1 for
  // 127, but full transparency must come back as exactly 0.
  EXPECT_EQ(bitmapBytes(host(), back.get()), (Bytes{3, 2, 1, 255, 6, 5, 4, 129, 9, 8, 7, 3, 12, 11, 10, 0}));
}

TEST_F(ConsoleTest, PicturesWithoutAlphaChannel) {
  Obj pic = plainPicture(W, H);
  Bytes native(static_cast<size_t>(W * H * 4));
  // The pattern also puts nonzero values in byte 3 (114 in the first pixel), so a converter that
  // took it for transparency would not yield plain RGB.
  for (size_t i = 0; i < native.size(); ++i) native[i] = static_cast<uint8_t>(i * 37 + 3);
  hostsim::setPictureBytes(host(), pic.get(), native);
  Obj bm = fromPicture(pic.get());
  ASSERT_TRUE(bm);
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "ImageFormat"), 3);
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "RowBytes"), W * 3);
  Bytes want;
  for (int i = 0; i < W * H; ++i)
    for (int c = 0; c < 3; ++c) want.push_back(native[static_cast<size_t>(i * 4 + 2 - c)]);
  EXPECT_EQ(bitmapBytes(host(), bm.get()), want);

  // With a mask, opacity comes from the mask (255 - its byte 2), not from
  // the transparency byte.
  Obj mask = newMask(pic.get());
  ASSERT_TRUE(mask);
  Bytes maskBytes(static_cast<size_t>(W * H * 4), 0);
  // Only byte 2 varies; reading any other mask byte would make every pixel opaque. The last pixel
  // holds 238 and so gets alpha 17.
  for (int i = 0; i < W * H; ++i) maskBytes[static_cast<size_t>(i * 4 + 2)] = static_cast<uint8_t>(i * 17);
  hostsim::setPictureBytes(host(), mask.get(), maskBytes);
  Obj masked = fromPicture(pic.get());
  ASSERT_TRUE(masked);
  expectUnlocked(pic.get(), "picture");
  expectUnlocked(mask.get(), "mask");
  EXPECT_EQ(host().get<RBInteger>(masked.get(), "ImageFormat"), 5);
  const Bytes got = bitmapBytes(host(), masked.get());
  for (int i = 0; i < W * H; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(got[static_cast<size_t>(i * 4 + c)], native[static_cast<size_t>(i * 4 + 2 - c)]);
    EXPECT_EQ(got[static_cast<size_t>(i * 4 + 3)], 255 - i * 17) << "pixel " << i;
  }

  // A picture whose alpha channel cannot be asked about is read as one
  // without: here by its mask.
  hostsim::removePictureProperty(host(), "HasAlphaChannel");
  Obj unknown = fromPicture(pic.get());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(host().get<RBInteger>(unknown.get(), "ImageFormat"), 5);
  Obj alpha = alphaPicture(2, 1);
  Obj unknownAlpha = fromPicture(alpha.get());
  ASSERT_TRUE(unknownAlpha);
  EXPECT_EQ(host().get<RBInteger>(unknownAlpha.get(), "ImageFormat"), 3);
}

TEST_F(ConsoleTest, NilCases) {
  for (int format : kCMYKFormats) {
    Obj bm = newBitmap(host(), format, 2, 2);
    EXPECT_FALSE(toPicture(bm.get())) << format;
  }
  EXPECT_FALSE(toPicture(nullptr));
  EXPECT_FALSE(fromPicture(nullptr));
  Obj invalid = newBitmap(host(), 3, 3, 0);
  EXPECT_FALSE(toPicture(invalid.get()));

  Obj pic = plainPicture(2, 2);
  hostsim::setPictureImageCount(host(), pic.get(), 2);
  EXPECT_FALSE(fromPicture(pic.get()));
  // The same picture, refused a moment ago for its count of 2, is accepted once the count cannot
  // be read.
  hostsim::removePictureProperty(host(), "ImageCount");
  EXPECT_TRUE(fromPicture(pic.get()));

  // One past 32767, the largest signed 16-bit value. The width is tried here and the height below,
  // in the other direction.
  Obj wide = plainPicture(32768, 1);
  EXPECT_FALSE(fromPicture(wide.get()));
  expectUnlocked(wide.get(), "wide picture");
  Obj bm = newBitmap(host(), 5, 1, 32768);
  EXPECT_FALSE(toPicture(bm.get()));

  Obj pic2 = plainPicture(4, 4);
  // One row short of the picture. The refusal must leave both the picture and its mask unlocked.
  Obj small = plainPicture(4, 3);
  host().call(pic2.get(), kMaskSet, small.get());
  EXPECT_FALSE(fromPicture(pic2.get()));
  expectUnlocked(pic2.get(), "picture");
  expectUnlocked(small.get(), "small mask");
}

// Pictures of other kinds have no row table: nil, and nothing locked.
TEST_F(ConsoleTest, OtherKindsGiveNil) {
  for (int kind : {5, 7, 11, 14}) {
    hostsim::HostOptions o;
    o.pictureKind = kind;
    // The new options do not set console as the fixture does, yet the console converter is still
    // loaded. The picture and bitmap are local to the loop body, so they are released before the
    // next restart.
    restartHost(o, modules());
    Obj pic = plainPicture(2, 2);
    EXPECT_FALSE(fromPicture(pic.get())) << kind;
    expectUnlocked(pic.get(), "desktop picture");
    Obj bm = newBitmap(host(), 5, 2, 2);
    EXPECT_FALSE(toPicture(bm.get())) << kind;
  }
  Obj foreign = hostsim::newForeignPicture(host(), 2, 2, false);
  EXPECT_FALSE(fromPicture(foreign.get()));
}

TEST_F(ConsoleTest, ResolutionTravelsBothWays) {
  Obj pic = alphaPicture(2, 2);
  // Unequal values, neither of them the fallback 72, expose swapped axes or a default used by
  // mistake.
  host().set<RBInteger>(pic.get(), "HorizontalResolution", 200);
  host().set<RBInteger>(pic.get(), "VerticalResolution", 50);
  Obj bm = fromPicture(pic.get());
  ASSERT_TRUE(bm);
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "HorizontalResolution"), 200);
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "VerticalResolution"), 50);
  Obj again = toPicture(bm.get());
  ASSERT_TRUE(again);
  EXPECT_EQ(host().get<RBInteger>(again.get(), "HorizontalResolution"), 200);
  EXPECT_EQ(host().get<RBInteger>(again.get(), "VerticalResolution"), 50);
  hostsim::removePictureProperty(host(), "VerticalResolution");
  Obj fallback = fromPicture(pic.get());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(host().get<RBInteger>(fallback.get(), "HorizontalResolution"), 200);
  // Each axis falls back by itself: the horizontal value is kept while the missing vertical one
  // becomes 72.
  EXPECT_EQ(host().get<RBInteger>(fallback.get(), "VerticalResolution"), 72);
}

TEST_F(ConsoleTest, EveryFailureReleasesWhatWasTaken) {
  Obj rgba = newBitmap(host(), 5, W, H);
  Obj rgb = newBitmap(host(), 3, W, H);
  Obj plain = plainPicture(W, H);
  Obj masked = plainPicture(W, H);
  Obj mask = newMask(masked.get());
  // Drops the test's own reference, so the masked scenario relies on the picture to keep its mask.
  mask.reset();
  Obj alpha = alphaPicture(W, H);
  // All inputs are built beforehand so that they count in the ledger's baseline. With a limit of
  // 20 the last try is n = 19, and a run counts as complete only if it saw fewer than n
  // allocations, so a conversion needing more than 18 fails the test.
  expectEveryFailureReleases(
      {
          {"ToPicture alpha", [&] { return toPicture(rgba.get()); }},
          {"ToPicture plain", [&] { return toPicture(rgb.get()); }},
          {"FromPicture plain", [&] { return fromPicture(plain.get()); }},
          {"FromPicture masked", [&] { return fromPicture(masked.get()); }},
          {"FromPicture alpha", [&] { return fromPicture(alpha.get()); }},
      },
      20, {plain.get(), masked.get(), alpha.get()});
}

TEST_F(ConsoleTest, Registration) {
  EXPECT_TRUE(host().hasClass("RawBitmapConverterConsole"));
  // The shared conversions called throughout these tests do not appear in this list, which must
  // stay empty.
  EXPECT_TRUE(host().methodDeclarations("RawBitmapConverterConsole").empty());
}
