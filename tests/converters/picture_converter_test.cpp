// RawBitmapConverter through the stand-in host, as host code calls it, for
// each desktop picture kind (5 packed DIB, 7 DIB section, 11 GDI+ bitmap, 14
// premultiplied pixels; real GDI and GDI+ on Windows builds).
#include <algorithm>
#include <cstdio>

#include "converter_support.h"
#include "host_fixture.h"

using namespace convtest;
using hostsim::Rgba;

namespace {

const char kConverter[] = "RawBitmapConverter";
constexpr int W = 5, H = 3;

class DesktopTest : public ConverterTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "pictureconverter"}; }
  const char* converter() const override { return kConverter; }

  Obj toPicture(REALobject bm, bool favorAlpha) { return host().callShared<Obj>(kConverter, kToPicture, bm, favorAlpha); }
};

class KindTest : public DesktopTest, public ::testing::WithParamInterface<int> {
 protected:
  hostsim::HostOptions hostOptions() override {
    hostsim::HostOptions o;
    o.pictureKind = GetParam();
    return o;
  }
  bool premultiplies() const { return GetParam() == 14 || GetParam() == 11; }
};

// Compares picture bytes with expected ones, reporting the first few
// differences with their pixel and byte.
void expectBytes(const Bytes& got, const Bytes& want, int width, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int shown = 0;
  for (size_t i = 0; i < got.size() && shown < 6; ++i) {
    if (got[i] != want[i]) {
      ++shown;
      ADD_FAILURE() << what << ": pixel (" << (i / 4) % static_cast<size_t>(width) << ","
                    << (i / 4) / static_cast<size_t>(width) << ") byte " << i % 4 << " is " << int(got[i])
                    << ", expected " << int(want[i]);
    }
  }
}

}  // namespace

// Every layout family into a picture, with and without favouring the alpha
// channel: the exact bytes of the tables, premultiplied where the kind
// keeps premultiplied pixels, the mask where alpha becomes a mask.
TEST_P(KindTest, EveryLayoutToPicture) {
  for (const Format& f : kPictureFormats) {
    Obj bm = newBitmap(host(), f.value, W, H, 3, f.pixelBytes);
    const RBInteger rowBytes = host().get<RBInteger>(bm.get(), "RowBytes");
    ASSERT_EQ(rowBytes, W * f.pixelBytes + 3) << f.name;
    setBitmapBytes(host(), bm.get(), makePixels(f, W, H, rowBytes));
    for (bool favor : {false, true}) {
      const std::string what = std::string(f.name) + (favor ? " favouring alpha" : " with mask");
      Obj pic = toPicture(bm.get(), favor);
      ASSERT_TRUE(pic) << what;
      const hostsim::PictureInfo info = hostsim::pictureInfo(host(), pic.get());
      const bool alphaPicture = favor && f.hasAlpha();
      EXPECT_EQ(info.kind, static_cast<uint32_t>(GetParam())) << what;
      EXPECT_EQ(info.width, W);
      EXPECT_EQ(info.height, H);
      EXPECT_EQ(info.hasAlphaChannel, alphaPicture) << what;
      EXPECT_EQ(info.descriptionLocks, 0) << what;

      Bytes want(static_cast<size_t>(W * H * 4));
      for (int i = 0; i < W * H; ++i) {
        uint8_t* p = &want[static_cast<size_t>(i * 4)];
        const uint8_t a = alpha8(f, i);
        for (int c = 0; c < 3; ++c) {
          const uint8_t v = picture8(f, i, 2 - c);   // blue, green, red
          p[c] = alphaPicture && premultiplies() ? premultiply(v, a) : v;
        }
        p[3] = alphaPicture ? a : 255;   // byte 3 of a picture without alpha as the host made it
      }
      expectBytes(hostsim::pictureBytes(host(), pic.get()), want, W, what);

      Obj mask = maskOf(pic.get());
      if (f.hasAlpha() && !favor) {
        ASSERT_TRUE(mask) << what;
        const hostsim::PictureInfo mi = hostsim::pictureInfo(host(), mask.get());
        EXPECT_FALSE(mi.hasAlphaChannel);
        EXPECT_EQ(mi.depth, 32);
        EXPECT_EQ(mi.descriptionLocks, 0);
        Bytes wantMask(static_cast<size_t>(W * H * 4), 255);
        for (int i = 0; i < W * H; ++i)
          for (int c = 0; c < 3; ++c) wantMask[static_cast<size_t>(i * 4 + c)] = static_cast<uint8_t>(255 - alpha8(f, i));
        expectBytes(hostsim::pictureBytes(host(), mask.get()), wantMask, W, what + " mask");
      } else {
        EXPECT_FALSE(mask) << what;
      }
    }
  }
}

// Pictures of each form into bitmaps: straight or un-premultiplied alpha,
// colour only, and opacity from a mask.
TEST_P(KindTest, EveryPictureFormToBitmap) {
  // Alpha channel.
  {
    Obj pic = alphaPicture(W, H);
    Bytes native(static_cast<size_t>(W * H * 4));
    for (int i = 0; i < W * H; ++i) {
      const uint8_t a = value8(i, 3);
      for (int c = 0; c < 3; ++c) {
        uint8_t v = value8(i, c);
        if (premultiplies()) v = static_cast<uint8_t>(v % (a + 1));   // valid premultiplied data
        native[static_cast<size_t>(i * 4 + c)] = v;
      }
      native[static_cast<size_t>(i * 4 + 3)] = a;
    }
    hostsim::setPictureBytes(host(), pic.get(), native);
    Obj bm = fromPicture(pic.get());
    ASSERT_TRUE(bm);
    expectUnlocked(pic.get(), "alpha picture");
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "ImageFormat"), 5);
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "RowBytes"), W * 4);
    Bytes want(static_cast<size_t>(W * H * 4));
    for (int i = 0; i < W * H; ++i) {
      const uint8_t* n = &native[static_cast<size_t>(i * 4)];
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = n[2 - c];
        want[static_cast<size_t>(i * 4 + c)] = premultiplies() ? unpremultiply(v, n[3]) : v;
      }
      want[static_cast<size_t>(i * 4 + 3)] = n[3];
    }
    expectBytes(bitmapBytes(host(), bm.get()), want, W, "alpha picture");
  }
  // No alpha channel, no mask.
  Obj pic = plainPicture(W, H);
  Bytes native(static_cast<size_t>(W * H * 4));
  for (size_t i = 0; i < native.size(); ++i) native[i] = static_cast<uint8_t>(i * 29 + 7);
  if (GetParam() == 11) {
    for (size_t i = 3; i < native.size(); i += 4) native[i] = 255;   // GDI+ RGB pixels read opaque
  }
  hostsim::setPictureBytes(host(), pic.get(), native);
  {
    Obj bm = fromPicture(pic.get());
    ASSERT_TRUE(bm);
    expectUnlocked(pic.get(), "plain picture");
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "ImageFormat"), 3);
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "RowBytes"), W * 3);
    EXPECT_FALSE(host().get<bool>(bm.get(), "HasAlphaChannel"));
    Bytes want;
    for (int i = 0; i < W * H; ++i)
      for (int c = 0; c < 3; ++c) want.push_back(native[static_cast<size_t>(i * 4 + 2 - c)]);
    Bytes got = bitmapBytes(host(), bm.get());
    EXPECT_EQ(got, want);
  }
  // With a mask: opacity 255 - mask byte 2, colour as stored.
  Obj mask = newMask(pic.get());
  ASSERT_TRUE(mask);
  Bytes maskBytes(static_cast<size_t>(W * H * 4));
  for (int i = 0; i < W * H; ++i) {
    maskBytes[static_cast<size_t>(i * 4)] = 9;   // only byte 2 counts
    maskBytes[static_cast<size_t>(i * 4 + 1)] = 99;
    maskBytes[static_cast<size_t>(i * 4 + 2)] = static_cast<uint8_t>(255 - value8(i, 3));
    maskBytes[static_cast<size_t>(i * 4 + 3)] = 255;
  }
  hostsim::setPictureBytes(host(), mask.get(), maskBytes);
  Obj bm = fromPicture(pic.get());
  ASSERT_TRUE(bm);
  expectUnlocked(pic.get(), "masked picture");
  expectUnlocked(mask.get(), "mask");
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "ImageFormat"), 5);
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "RowBytes"), W * 4);
  Bytes want;
  for (int i = 0; i < W * H; ++i) {
    for (int c = 0; c < 3; ++c) want.push_back(native[static_cast<size_t>(i * 4 + 2 - c)]);
    want.push_back(value8(i, 3));
  }
  EXPECT_EQ(bitmapBytes(host(), bm.get()), want);
}

// The worked values: 200 at alpha 128 is kept as 100 by the premultiplied
// kinds and reads back as 198; 16-bit values reduce by truncation.
TEST_P(KindTest, WorkedValuesThereAndBack) {
  Obj bm = newBitmap(host(), 5, 4, 1);   // RGBA
  setBitmapBytes(host(), bm.get(), {200, 200, 200, 128, 200, 100, 50, 255, 200, 100, 50, 0, 10, 20, 30, 1});
  Obj pic = toPicture(bm.get(), true);
  ASSERT_TRUE(pic);
  const Bytes native = hostsim::pictureBytes(host(), pic.get());
  if (premultiplies()) {
    EXPECT_EQ(native, (Bytes{100, 100, 100, 128, 50, 100, 200, 255, 0, 0, 0, 0, 0, 0, 0, 1}));
  } else {
    EXPECT_EQ(native, (Bytes{200, 200, 200, 128, 50, 100, 200, 255, 50, 100, 200, 0, 30, 20, 10, 1}));
  }
  Obj back = fromPicture(pic.get());
  ASSERT_TRUE(back);
  if (premultiplies()) {
    EXPECT_EQ(bitmapBytes(host(), back.get()), (Bytes{198, 198, 198, 128, 200, 100, 50, 255, 0, 0, 0, 0, 0, 0, 0, 1}));
  } else {
    EXPECT_EQ(bitmapBytes(host(), back.get()), (Bytes{200, 200, 200, 128, 200, 100, 50, 255, 200, 100, 50, 0, 10, 20, 30, 1}));
  }

  Obj wide = newBitmap(host(), 20, 1, 1);   // RRGGBB
  Bytes px(6);
  const uint16_t v[3] = {65535, 257, 256};
  std::memcpy(px.data(), v, 6);
  setBitmapBytes(host(), wide.get(), px);
  Obj widePic = toPicture(wide.get(), false);
  ASSERT_TRUE(widePic);
  EXPECT_EQ(hostsim::pictureBytes(host(), widePic.get()), (Bytes{0, 1, 255, 255}));
}

TEST_P(KindTest, LayoutsWithoutPictureFormGiveNil) {
  for (int format : kCMYKFormats) {
    Obj bm = newBitmap(host(), format, 2, 2);
    ASSERT_TRUE(host().get<bool>(bm.get(), "IsValid"));
    for (bool favor : {false, true}) EXPECT_FALSE(toPicture(bm.get(), favor)) << "format " << format;
  }
  Obj invalid = newBitmap(host(), 5, 0, 3);
  ASSERT_FALSE(host().get<bool>(invalid.get(), "IsValid"));
  EXPECT_FALSE(toPicture(invalid.get(), true));
  EXPECT_FALSE(toPicture(nullptr, false));
  EXPECT_FALSE(fromPicture(nullptr));
  Obj unmade = host().newObject("Picture");   // no constructor: no pixels
  EXPECT_FALSE(fromPicture(unmade.get()));
}

TEST_P(KindTest, ImageCountAboveOneGivesNil) {
  Obj pic = plainPicture(3, 2);
  hostsim::setPictureImageCount(host(), pic.get(), 2);
  EXPECT_FALSE(fromPicture(pic.get()));
  hostsim::setPictureImageCount(host(), pic.get(), 1);
  EXPECT_TRUE(fromPicture(pic.get()));
  // A host without the property converts normally.
  hostsim::removePictureProperty(host(), "ImageCount");
  hostsim::setPictureImageCount(host(), pic.get(), 2);
  EXPECT_TRUE(fromPicture(pic.get()));
}

// A picture whose alpha channel cannot be asked about is read as one
// without: colour only, or opacity from its mask.
TEST_P(KindTest, UnreadableAlphaChannelMeansNone) {
  Obj pic = plainPicture(2, 2);
  hostsim::setPictureColour(host(), pic.get(), 1, 0, Rgba{10, 20, 30, 255});
  hostsim::removePictureProperty(host(), "HasAlphaChannel");
  Obj bm = fromPicture(pic.get());
  ASSERT_TRUE(bm);
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "ImageFormat"), 3);
  EXPECT_EQ(bitmapBytes(host(), bm.get()), (Bytes{255, 255, 255, 10, 20, 30, 255, 255, 255, 255, 255, 255}));
  Obj mask = newMask(pic.get());
  hostsim::setPictureColour(host(), mask.get(), 1, 0, Rgba{55, 55, 55, 255});
  Obj masked = fromPicture(pic.get());
  ASSERT_TRUE(masked);
  EXPECT_EQ(host().get<RBInteger>(masked.get(), "ImageFormat"), 5);
  EXPECT_EQ(bitmapBytes(host(), masked.get()),
            (Bytes{255, 255, 255, 255, 10, 20, 30, 200, 255, 255, 255, 255, 255, 255, 255, 255}));
}

TEST_P(KindTest, ResolutionTravelsBothWays) {
  Obj pic = plainPicture(2, 2);
  host().set<RBInteger>(pic.get(), "HorizontalResolution", 150);
  host().set<RBInteger>(pic.get(), "VerticalResolution", 300);
  Obj bm = fromPicture(pic.get());
  ASSERT_TRUE(bm);
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "HorizontalResolution"), 150);
  EXPECT_EQ(host().get<RBInteger>(bm.get(), "VerticalResolution"), 300);
  Obj again = toPicture(bm.get(), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(host().get<RBInteger>(again.get(), "HorizontalResolution"), 150);
  EXPECT_EQ(host().get<RBInteger>(again.get(), "VerticalResolution"), 300);

  // A picture whose resolution cannot be read gives 72 x 72.
  hostsim::removePictureProperty(host(), "HorizontalResolution");
  hostsim::removePictureProperty(host(), "VerticalResolution");
  Obj fallback = fromPicture(pic.get());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(host().get<RBInteger>(fallback.get(), "HorizontalResolution"), 72);
  EXPECT_EQ(host().get<RBInteger>(fallback.get(), "VerticalResolution"), 72);
  // ... and a picture made from it still comes back.
  EXPECT_TRUE(toPicture(fallback.get(), false));
}

// Pictures wider or taller than 32767 pixels are beyond what redrawing
// handles: nil both ways.
TEST_P(KindTest, PicturesBeyond32767GiveNil) {
  Obj wide = plainPicture(32768, 1);
  ASSERT_TRUE(hostsim::pictureInfo(host(), wide.get()).valid);
  EXPECT_FALSE(fromPicture(wide.get()));
  expectUnlocked(wide.get(), "wide picture");
  Obj tall = alphaPicture(1, 32768);
  EXPECT_FALSE(fromPicture(tall.get()));
  Obj edge = plainPicture(32767, 1);
  EXPECT_TRUE(fromPicture(edge.get()));
  Obj bm = newBitmap(host(), 3, 32768, 1);
  EXPECT_FALSE(toPicture(bm.get(), false));
}

// A mask of another size than its picture cannot give opacity to every
// pixel: nil.
TEST_P(KindTest, MaskOfOtherSizeGivesNil) {
  Obj pic = plainPicture(4, 4);
  Obj small = plainPicture(2, 4);
  host().call(pic.get(), kMaskSet, small.get());
  ASSERT_TRUE(maskOf(pic.get()));
  EXPECT_FALSE(fromPicture(pic.get()));
  expectUnlocked(pic.get(), "picture");
  expectUnlocked(small.get(), "mask");
}

// Every allocation a conversion makes is made to fail in turn: the result
// is then nil (or complete), and nothing is left alive or locked.
TEST_P(KindTest, EveryFailureReleasesWhatWasTaken) {
  Obj rgba = newBitmap(host(), 5, W, H);
  setBitmapBytes(host(), rgba.get(), makePixels(kPictureFormats[5], W, H, W * 4));
  Obj plain = plainPicture(W, H);
  Obj masked = plainPicture(W, H);
  Obj mask = newMask(masked.get());
  mask.reset();
  Obj alpha = alphaPicture(W, H);
  Obj foreign = hostsim::newForeignPicture(host(), W, H, true);

  expectEveryFailureReleases(
      {
          {"ToPicture with mask", [&] { return toPicture(rgba.get(), false); }},
          {"ToPicture alpha", [&] { return toPicture(rgba.get(), true); }},
          {"FromPicture plain", [&] { return fromPicture(plain.get()); }},
          {"FromPicture masked", [&] { return fromPicture(masked.get()); }},
          {"FromPicture alpha", [&] { return fromPicture(alpha.get()); }},
          {"FromPicture redrawn", [&] { return fromPicture(foreign.get()); }},
      },
      40, {plain.get(), masked.get(), alpha.get(), foreign.get()});
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, ::testing::Values(5, 7, 11, 14),
                         [](const ::testing::TestParamInfo<int>& i) { return "Kind" + std::to_string(i.param); });

// ---- redrawing pictures that are too shallow or of a kind not understood ----

struct RedrawCase {
  double version;
  bool drawsByMethod;   // 2018.02 and later: Graphics.DrawPicture
};

class RedrawTest : public DesktopTest, public ::testing::WithParamInterface<RedrawCase> {
 protected:
  hostsim::HostOptions hostOptions() override {
    hostsim::HostOptions o;
    o.version = GetParam().version;
    return o;
  }

  // A picture of a kind the converter cannot read, with colours.
  Obj foreignPicture(bool alpha) {
    Obj pic = hostsim::newForeignPicture(host(), W, H, alpha);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int i = y * W + x;
        Rgba c{value8(i, 0), value8(i, 1), value8(i, 2), alpha ? static_cast<uint8_t>(i % 3 ? 255 : 0) : uint8_t(255)};
        hostsim::setPictureColour(host(), pic.get(), x, y, c);
      }
    host().set<RBInteger>(pic.get(), "HorizontalResolution", 96);
    host().set<RBInteger>(pic.get(), "VerticalResolution", 120);
    return pic;
  }

  void expectColours(REALobject bm, REALobject source, bool alpha) {
    const Bytes got = bitmapBytes(host(), bm);
    const int pb = alpha ? 4 : 3;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        Rgba c = hostsim::pictureColour(host(), source, x, y);
        if (alpha && c.a == 0) c = Rgba{0, 0, 0, 0};   // nothing is drawn where the source is transparent
        const uint8_t* p = &got[static_cast<size_t>((y * W + x) * pb)];
        EXPECT_EQ(p[0], c.r) << at("red", x, y);
        EXPECT_EQ(p[1], c.g) << at("green", x, y);
        EXPECT_EQ(p[2], c.b) << at("blue", x, y);
        if (alpha) {
          EXPECT_EQ(p[3], c.a) << at("alpha", x, y);
        }
      }
  }
};

TEST_P(RedrawTest, ForeignPicturesAreRedrawnByTheRouteOfTheHostVersion) {
  for (bool alpha : {false, true}) {
    Obj pic = foreignPicture(alpha);
    Obj bm = fromPicture(pic.get());
    ASSERT_TRUE(bm) << (alpha ? "alpha" : "plain");
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "ImageFormat"), alpha ? 5 : 3);
    expectColours(bm.get(), pic.get(), alpha);
    // The resolution is the given picture's, not the redrawn one's.
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "HorizontalResolution"), 96);
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "VerticalResolution"), 120);
  }
  // Without the route the version calls for, there is no redrawing: nil.
  // Hiding the older drawing entry shows which route was taken.
  hostsim::HostOptions o = hostOptions();
  restartHost(o, modules());
  host().hideEntry("RuntimeGraphicsDrawPicture");
  {
    Obj pic = foreignPicture(false);
    Obj bm = fromPicture(pic.get());
    EXPECT_EQ(static_cast<bool>(bm), GetParam().drawsByMethod);
  }
  // A picture whose Graphics cannot be had cannot be redrawn.
  restartHost(o, modules());
  hostsim::removePictureProperty(host(), "Graphics");
  Obj pic = foreignPicture(true);
  EXPECT_FALSE(fromPicture(pic.get()));
}

// Kinds 5 and 7 made 16 bits deep are below the 24 bits asked for.
TEST_P(RedrawTest, ShallowDIBsAreRedrawn) {
  for (int kind : {5, 7}) {
    hostsim::HostOptions o = hostOptions();
    o.pictureKind = kind;
    restartHost(o, modules());
    Obj pic = plainPicture(W, H, 16);
    ASSERT_EQ(hostsim::pictureInfo(host(), pic.get()).nativeBits, 16);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int i = y * W + x;
        hostsim::setPictureColour(host(), pic.get(), x, y, Rgba{value8(i, 0), value8(i, 1), value8(i, 2), 255});
      }
    Obj bm = fromPicture(pic.get());
    ASSERT_TRUE(bm) << "kind " << kind;
    expectUnlocked(pic.get(), "shallow picture");
    expectColours(bm.get(), pic.get(), false);
  }
}

// A redrawn picture keeps the mask of the picture given: the working
// picture drawn from it has none of its own.
TEST_P(RedrawTest, RedrawnPicturesKeepTheirMask) {
  // 255 - opacity: every other pixel opaque.
  auto maskValue = [](int x, int y) { return (x + y) % 2 ? 0 : (x * 40 + y * 7) % 256; };
  auto addMask = [&](REALobject pic) {
    Obj mask = newMask(pic);
    EXPECT_TRUE(mask);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t v = static_cast<uint8_t>(maskValue(x, y));
        hostsim::setPictureColour(host(), mask.get(), x, y, Rgba{v, v, v, 255});
      }
  };
  auto expectMasked = [&](const Obj& bm, REALobject pic, const char* what) {
    ASSERT_TRUE(bm) << what;
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "ImageFormat"), 5) << what;
    const Bytes got = bitmapBytes(host(), bm.get());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t* p = &got[static_cast<size_t>((y * W + x) * 4)];
        EXPECT_EQ(p[3], 255 - maskValue(x, y)) << what << at(" alpha", x, y);
        // The redrawing draws through the mask, so colour is exact where it
        // is opaque.
        if (maskValue(x, y) == 0) {
          const Rgba c = hostsim::pictureColour(host(), pic, x, y);
          EXPECT_EQ(p[0], c.r) << what << at(" red", x, y);
          EXPECT_EQ(p[1], c.g) << what << at(" green", x, y);
          EXPECT_EQ(p[2], c.b) << what << at(" blue", x, y);
        }
      }
  };
  {
    Obj foreign = foreignPicture(false);
    addMask(foreign.get());
    expectMasked(fromPicture(foreign.get()), foreign.get(), "foreign kind");
    expectUnlocked(foreign.get(), "foreign picture");
  }
  for (int kind : {5, 7}) {
    hostsim::HostOptions o = hostOptions();
    o.pictureKind = kind;
    restartHost(o, modules());
    Obj pic = plainPicture(W, H, 16);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int i = y * W + x;
        hostsim::setPictureColour(host(), pic.get(), x, y, Rgba{value8(i, 0), value8(i, 1), value8(i, 2), 255});
      }
    addMask(pic.get());
    expectMasked(fromPicture(pic.get()), pic.get(), kind == 5 ? "shallow kind 5" : "shallow kind 7");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, RedrawTest,
                         ::testing::Values(RedrawCase{2019.01, true}, RedrawCase{2018.02, true},
                                           RedrawCase{2018.01, false}, RedrawCase{0, false}),
                         [](const ::testing::TestParamInfo<RedrawCase>& i) {
                           return "Version" + std::to_string(static_cast<int>(i.param.version * 100 + 0.5));
                         });

// ---- GDI+ ----

// In the design environment GDI+ is not loaded: its pictures cannot be
// reached, the others still can.
TEST_F(DesktopTest, GdiPlusPicturesNeedTheRuntime) {
  hostsim::HostOptions o;
  o.pictureKind = 11;
  o.inRuntime = false;
  restartHost(o, modules());
  {
    Obj bm = newBitmap(host(), 5, 2, 2);
    EXPECT_FALSE(toPicture(bm.get(), true));
    EXPECT_FALSE(toPicture(bm.get(), false));
    Obj pic = alphaPicture(2, 2);
    EXPECT_FALSE(fromPicture(pic.get()));
    expectUnlocked(pic.get(), "GDI+ picture");
  }

  o.pictureKind = 14;
  restartHost(o, modules());
  Obj bm14 = newBitmap(host(), 5, 2, 2);
  EXPECT_TRUE(toPicture(bm14.get(), true));
}

#if !defined(_WIN32)
// Without the library functions the host offers, GDI+ pictures give nil.
TEST_F(DesktopTest, GdiPlusPicturesNeedTheLibrary) {
  for (const char* entry : {"LoadLibraryW", "GetProcAddress"}) {
    hostsim::HostOptions o;
    o.pictureKind = 11;
    hostsim::Host& h = restartHost(o, {});
    h.hideEntry(entry);
    h.load("bitmapcore");
    h.load("pictureconverter");
    Obj bm = newBitmap(host(), 3, 2, 2);
    EXPECT_FALSE(toPicture(bm.get(), false)) << entry;
  }
}
#endif

// ---- pictures of the console host ----

// The desktop converter does not know kind 10: it neither reads nor writes
// such pictures, and nothing stays locked.
TEST_F(DesktopTest, ConsolePicturesAreNotRead) {
  hostsim::HostOptions o;
  o.console = true;
  restartHost(o, modules());
  Obj pic = plainPicture(3, 3);
  ASSERT_EQ(hostsim::pictureInfo(host(), pic.get()).kind, 10u);
  EXPECT_FALSE(fromPicture(pic.get()));
  expectUnlocked(pic.get(), "console picture");
  Obj bm = newBitmap(host(), 5, 3, 3);
  EXPECT_FALSE(toPicture(bm.get(), false));
  EXPECT_FALSE(toPicture(bm.get(), true));
}

TEST_F(DesktopTest, Registration) {
  EXPECT_TRUE(host().hasClass("RawBitmapConverter"));
  EXPECT_TRUE(host().methodDeclarations("RawBitmapConverter").empty());
  // The default parameter may be left out.
  Obj bm = newBitmap(host(), 5, 1, 1);
  Obj pic = host().callShared<Obj>(kConverter, kToPicture, bm.get());
  ASSERT_TRUE(pic);
  EXPECT_FALSE(hostsim::pictureInfo(host(), pic.get()).hasAlphaChannel);
}
