// RawBitmapMask and the VantorelColors classes handed hostile arguments
// through the stand-in host: every constructor and factory with nil,
// objects of other classes, bitmaps in every state and extreme values; the
// masks then read (as consuming plug-ins read them, through the record's
// operations) at the extremes of 32-bit coordinates. Colour comparisons
// and conversions with nil, themselves and objects of other classes.
#include <gtest/gtest.h>

#include "audit_support.h"
#include "host_decls.h"
#include "host_fixture.h"

namespace {

using namespace audit;

const char kRect4[] = "Constructor(x as UInt32,y as UInt32, width as UInt32, height as UInt32)";
constexpr const char* kRect5 = rbdecl::kMaskRectToneCtor;
const char kBitmap1[] = "Constructor(bitMap as RawBitmap)";
const char kBitmap2[] = "Constructor(bitMap as RawBitmap, inverted as Boolean)";
constexpr const char* kBitmap3 = rbdecl::kMaskBitmapChannelCtor;
const char kPolygon1[] = "Constructor(polygonProvider as Object)";
constexpr const char* kPolygon2 = rbdecl::kMaskPolygonToneCtor;
using rbdecl::kHFade;
using rbdecl::kVFade;

const uint32_t kU32[] = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};

std::vector<int32_t> readPositions() {
  return {INT32_MIN, INT32_MIN + 1, -2, -1, 0, 1, 2, 3, 4, 5, INT32_MAX - 1, INT32_MAX};
}

class MaskAudit : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "polygonf"}; }

  RawBitmapMaskRecord* record(REALobject m) {
    return static_cast<RawBitmapMaskRecord*>(host().classData(m, "RawBitmapMask"));
  }

  // Reads the mask at every pair of extreme positions, in both variants,
  // through the point and the row operations, which must agree.
  void readEverywhere(REALobject mask, const std::string& what) {
    RawBitmapMaskRecord* m = record(mask);
    ASSERT_NE(m, nullptr) << what;
    const bool was = host().get<bool>(mask, "Inverted");
    for (bool inverted : {false, true, was}) {
      host().set(mask, "Inverted", inverted);
      ASSERT_NE(m->operations, nullptr) << what;
      const RBMaskOperations* ops = m->operations;
      for (int32_t y : readPositions()) {
        const intptr_t row8 = ops->beginRow8(m, y), row16 = ops->beginRow16(m, y);
        for (int32_t x : readPositions()) {
          const unsigned p8 = ops->maskValue8(m, x, y), p16 = ops->maskValue16(m, x, y);
          ASSERT_EQ(p8, ops->rowValue8(m, row8, x)) << what << " at (" << x << ", " << y << ")";
          ASSERT_EQ(p16, ops->rowValue16(m, row16, x)) << what << " at (" << x << ", " << y << ")";
        }
      }
    }
  }
};

TEST_F(MaskAudit, RectanglesWithExtremeEdges) {
  for (uint32_t x : kU32)
    for (uint32_t y : kU32)
      for (uint32_t w : kU32)
        for (uint32_t h : kU32) {
          const std::string what = "rect " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) +
                                   "," + std::to_string(h);
          Obj a = host().construct("RawBitmapMask", kRect4, x, y, w, h);
          Obj b = host().construct("RawBitmapMask", kRect5, x, y, w, h, uint8_t(200));
          readEverywhere(a.get(), what);
          readEverywhere(b.get(), what + " tone");
        }
}

// Every bitmap constructor with nil, objects of other classes, bitmaps
// without pixels and bitmaps of every format, every channel index.
TEST_F(MaskAudit, BitmapMasksOfEverySource) {
  std::vector<Bitmap> sources = validBitmaps(host());
  for (Bitmap& b : invalidBitmaps(host())) sources.push_back(std::move(b));
  for (Named& n : strangers(host(), scratchPath("x"))) sources.push_back({n.name, std::move(n.obj)});
  sources.push_back({"nil", Obj()});
  sources.push_back({"polygon", host().newObject("PolygonF")});
  for (Bitmap& s : sources) {
    // Reads of exact-size blocks show under the address sanitizer; the
    // pattern makes every pixel value differ.
    if (s.bm && host().className(s.bm.get()) == "RawBitmap" && isValid(host(), s.bm.get())) {
      Obj block = host().get<Obj>(s.bm.get(), "MemoryBlock");
      fillPattern(host(), block.get(), 17);
    }
    REALobject src = s.bm.get();
    for (bool inverted : {false, true}) {
      Obj a = host().construct("RawBitmapMask", kBitmap1, src);
      readEverywhere(a.get(), s.name);
      Obj b = host().construct("RawBitmapMask", kBitmap2, src, inverted);
      EXPECT_EQ(host().get<bool>(b.get(), "Inverted"), inverted) << s.name;
      readEverywhere(b.get(), s.name + " inverted argument");
      for (int ch : {0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 127, 128, 200, 255}) {
        Obj c = host().construct("RawBitmapMask", kBitmap3, src, inverted, static_cast<uint8_t>(ch));
        const RawBitmapMaskRecord* m = record(c.get());
        if (const RawBitmapRecord* bm = m->bitmapRecord) {
          // The channel read lies inside the pixel.
          const int width = bm->depth == 8 ? 1 : 2;
          EXPECT_GE(m->channelOffset, 0) << s.name << " channel " << ch;
          if (bm->pixelBytes > 0) {
            EXPECT_LE(m->channelOffset + width, bm->pixelBytes) << s.name << " channel " << ch;
          }
        }
        readEverywhere(c.get(), s.name + " channel " + std::to_string(ch));
      }
    }
  }
}

TEST_F(MaskAudit, PolygonMasksOfEveryProvider) {
  std::vector<Named> providers = strangers(host(), scratchPath("x"));
  providers.push_back({"RawBitmap", formatBitmap(host(), 5, 3, 3)});
  providers.push_back({"nil", Obj()});
  providers.push_back({"empty polygon", host().newObject("PolygonF")});
  Obj noTest = host().newObject("PolygonF");
  host().call(noTest.get(), "RemovePointTest()");
  providers.push_back({"polygon without point test", std::move(noTest)});
  Obj noFunctions = host().newObject("PolygonF");
  host().call(noFunctions.get(), "RemoveFunctions()");
  providers.push_back({"polygon without functions", std::move(noFunctions)});
  Obj square = host().newObject("PolygonF");
  const float corners[][2] = {{-1e9f, -1e9f}, {1e9f, -1e9f}, {1e9f, 1e9f}, {-1e9f, 1e9f}};
  for (const auto& c : corners) host().call(square.get(), "AddPoint(x as Single, y as Single)", c[0], c[1]);
  providers.push_back({"huge square", std::move(square)});
  for (Named& p : providers) {
    Obj a = host().construct("RawBitmapMask", kPolygon1, p.obj.get());
    readEverywhere(a.get(), p.name);
    for (uint8_t tone : {uint8_t(0), uint8_t(1), uint8_t(255)}) {
      Obj b = host().construct("RawBitmapMask", kPolygon2, p.obj.get(), tone);
      readEverywhere(b.get(), p.name + " tone");
    }
  }
  // The mask itself as its own provider.
  Obj self = host().construct("RawBitmapMask", kRect4, 0u, 0u, 1u, 1u);
  host().call(self.get(), kPolygon1, self.get());
  readEverywhere(self.get(), "itself");
  EXPECT_EQ(host().refCount(self.get()), 1);
}

TEST_F(MaskAudit, FadesWithExtremeStartsAndLengths) {
  for (uint32_t start : kU32)
    for (uint32_t length : kU32)
      for (const char* decl : {kHFade, kVFade}) {
        Obj m = host().callShared<Obj>("RawBitmapMask", decl, start, length);
        EXPECT_EQ(static_cast<bool>(m), length != 0);
        if (m) readEverywhere(m.get(), std::string(decl) + " " + std::to_string(start) + ", " + std::to_string(length));
      }
}

// A mask that no constructor reached, and masks whose constructor is
// called again with another source, release what they held.
TEST_F(MaskAudit, MasksReconstructedWithOtherSources) {
  Obj bm = formatBitmap(host(), 21, 3, 3);
  Obj poly = host().newObject("PolygonF");
  Obj bare = host().newObject("RawBitmapMask");
  readEverywhere(bare.get(), "no constructor");
  host().call(bare.get(), kBitmap3, bm.get(), true, uint8_t(3));
  host().call(bare.get(), kPolygon2, poly.get(), uint8_t(9));
  host().call(bare.get(), kBitmap1, bm.get());
  host().call(bare.get(), kBitmap1, bm.get());
  host().call(bare.get(), kRect5, 1u, 1u, 0xFFFFFFFFu, 0xFFFFFFFFu, uint8_t(3));
  readEverywhere(bare.get(), "reconstructed");
  EXPECT_EQ(host().refCount(bm.get()), 1);
  EXPECT_EQ(host().refCount(poly.get()), 1);
  // A mask of a bitmap a constructor refused, whose layout a later
  // constructor call sets: the channel chosen for the first layout is read
  // only while it lies inside the new pixels.
  for (RBInteger format : kFormats) {
    Obj refused = formatBitmap(host(), format, 3, 0);
    Obj m = host().construct("RawBitmapMask", kBitmap3, refused.get(), false, uint8_t(4));
    host().call(refused.get(), kCtor3, RBInteger(3), RBInteger(2), RBInteger(1));
    ASSERT_TRUE(isValid(host(), refused.get()));
    fillPattern(host(), host().get<Obj>(refused.get(), "MemoryBlock").get(), 3);
    readEverywhere(m.get(), "mask of refused format " + show(format) + ", reconstructed");
  }
}

// ---- colours -------------------------------------------------------------------------

class ColorAudit : public HostTest, public ::testing::WithParamInterface<double> {
 protected:
  hostsim::HostOptions hostOptions() override {
    hostsim::HostOptions o;
    o.version = GetParam();
    return o;
  }
  std::vector<std::string> modules() override { return {"bitmapcore"}; }
  // Class names as host code writes them on this host.
  std::string rgb() { return host().hasClass("VantorelColors.RGBColor") ? "VantorelColors.RGBColor" : "RGBColor"; }
  std::string cmyk() {
    return host().hasClass("VantorelColors.CMYKColor") ? "VantorelColors.CMYKColor" : "CMYKColor";
  }
  std::string generic() {
    return host().hasClass("VantorelColors.GenericColor") ? "VantorelColors.GenericColor" : "GenericColor";
  }
};

// Comparison with nil, the object itself, the other colour class, the
// base class and objects of unrelated classes: 0 only for an equal colour.
TEST_P(ColorAudit, CompareWithEveryKindOfArgument) {
  std::vector<Named> others = strangers(host(), scratchPath("x"));
  others.push_back({"nil", Obj()});
  others.push_back({"GenericColor", host().newObject(generic())});
  others.push_back({"CMYKColor", host().newObject(cmyk())});
  others.push_back({"RGBColor", host().newObject(rgb())});
  others.push_back({"RawBitmap", formatBitmap(host(), 5, 1, 1)});
  const char kRGBCompare[] = "Operator_Compare(value As VantorelColors.RGBColor) As Integer";
  const char kCMYKCompare[] = "Operator_Compare(value As VantorelColors.CMYKColor) As Integer";
  Obj r = host().newObject(rgb());
  Obj c = host().newObject(cmyk());
  for (Named& o : others) {
    const RBInteger vr = host().call<RBInteger>(r.get(), kRGBCompare, o.obj.get());
    const RBInteger vc = host().call<RBInteger>(c.get(), kCMYKCompare, o.obj.get());
    EXPECT_EQ(vr, o.name == "RGBColor" ? 0 : -1) << o.name;
    EXPECT_EQ(vc, o.name == "CMYKColor" ? 0 : -1) << o.name;
  }
  EXPECT_EQ(host().call<RBInteger>(r.get(), kRGBCompare, r.get()), 0);
  EXPECT_EQ(host().call<RBInteger>(c.get(), kCMYKCompare, c.get()), 0);
}

// Conversions and factories with extreme components give colours whose
// twins agree; objects no constructor ran on convert like new ones.
TEST_P(ColorAudit, ConversionsAndFactoriesWithExtremes) {
  using rbdecl::kRGB8;
  using rbdecl::kRGB16;
  using rbdecl::kCMYK8;
  using rbdecl::kCMYK16;
  for (uint16_t v : {uint16_t(0), uint16_t(1), uint16_t(256), uint16_t(257), uint16_t(32768), uint16_t(65534),
                     uint16_t(65535)}) {
    const uint8_t b = static_cast<uint8_t>(v);
    Obj colours[] = {host().callShared<Obj>(rgb(), kRGB8, b, uint8_t(255 - b), b, b),
                     host().callShared<Obj>(rgb(), kRGB16, v, uint16_t(65535 - v), v, v),
                     host().callShared<Obj>(cmyk(), kCMYK8, b, uint8_t(255 - b), b, uint8_t(255 - b), b),
                     host().callShared<Obj>(cmyk(), kCMYK16, v, uint16_t(65535 - v), v, uint16_t(65535 - v), v)};
    for (Obj& col : colours) ASSERT_TRUE(col);
    for (int i = 0; i < 2; ++i) {
      Obj to = host().call<Obj>(colours[i].get(), "ToCMYKColor() As VantorelColors.CMYKColor");
      ASSERT_TRUE(to);
      Obj back = host().call<Obj>(to.get(), "ToRGBColor() As VantorelColors.RGBColor");
      ASSERT_TRUE(back);
      for (const char* p : {"Red", "Green", "Blue", "Alpha"})
        EXPECT_EQ(host().get<uint8_t>(back.get(), std::string(p) + "8"),
                  host().get<uint16_t>(back.get(), std::string(p) + "16") / 257);
      (void)host().call<RBColor>(back.get(), "Operator_Convert() As Color");
    }
  }
  Obj bareRGB = host().newObject(rgb());
  Obj bareCMYK = host().newObject(cmyk());
  for (RBColor col : {RBColor(0), RBColor(0xFFFFFFFFu), RBColor(0x80000000u), RBColor(0x7FFFFFFFu)}) {
    host().call(bareRGB.get(), "Operator_Convert(value As Color)", col);
    EXPECT_EQ(host().call<RBColor>(bareRGB.get(), "Operator_Convert() As Color"), col);
  }
  Obj c = host().call<Obj>(bareRGB.get(), "ToCMYKColor() As VantorelColors.CMYKColor");
  Obj r = host().call<Obj>(bareCMYK.get(), "ToRGBColor() As VantorelColors.RGBColor");
  EXPECT_TRUE(c);
  EXPECT_TRUE(r);
  // Every setter at the ends of its range keeps the twins in step.
  for (const char* p : {"Cyan", "Magenta", "Yellow", "Key", "Alpha"}) {
    host().set(bareCMYK.get(), std::string(p) + "16", uint16_t(65535));
    EXPECT_EQ(host().get<uint8_t>(bareCMYK.get(), std::string(p) + "8"), 255);
    host().set(bareCMYK.get(), std::string(p) + "8", uint8_t(0));
    EXPECT_EQ(host().get<uint16_t>(bareCMYK.get(), std::string(p) + "16"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ColorAudit, ::testing::Values(2019.01, 2013.03, 0.0));

}  // namespace
