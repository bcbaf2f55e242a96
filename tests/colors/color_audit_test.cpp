// The VantorelColors classes handed hostile arguments through the stand-in
// host: comparisons and conversions with nil, themselves and objects of
// other classes, factories with extreme components, on hosts with and
// without namespaces.
#include <gtest/gtest.h>

#include "audit_support.h"
#include "host_decls.h"
#include "host_fixture.h"

namespace {

using namespace audit;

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
  using rbdecl::kRGBCompare;
  using rbdecl::kCMYKCompare;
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
      Obj to = host().call<Obj>(colours[i].get(), rbdecl::kToCMYK);
      ASSERT_TRUE(to);
      Obj back = host().call<Obj>(to.get(), rbdecl::kToRGB);
      ASSERT_TRUE(back);
      for (const char* p : {"Red", "Green", "Blue", "Alpha"})
        EXPECT_EQ(host().get<uint8_t>(back.get(), std::string(p) + "8"),
                  host().get<uint16_t>(back.get(), std::string(p) + "16") / 257);
      (void)host().call<RBColor>(back.get(), rbdecl::kColorToColor);
    }
  }
  Obj bareRGB = host().newObject(rgb());
  Obj bareCMYK = host().newObject(cmyk());
  for (RBColor col : {RBColor(0), RBColor(0xFFFFFFFFu), RBColor(0x80000000u), RBColor(0x7FFFFFFFu)}) {
    host().call(bareRGB.get(), rbdecl::kColorFromColor, col);
    EXPECT_EQ(host().call<RBColor>(bareRGB.get(), rbdecl::kColorToColor), col);
  }
  Obj c = host().call<Obj>(bareRGB.get(), rbdecl::kToCMYK);
  Obj r = host().call<Obj>(bareCMYK.get(), rbdecl::kToRGB);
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
