// The colour classes as host code uses them, on hosts that get the
// VantorelColors module (2013.04 and later) and on hosts that get the
// classes at top level (older, or no version at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"

namespace {

using hostsim::Obj;

using rbdecl::kRGB8;
using rbdecl::kRGB16;
using rbdecl::kCMYK8;
using rbdecl::kCMYK16;
using rbdecl::kToCMYK;
using rbdecl::kToRGB;
// Checks the colour classes through the simulated host, once for each version listed at the end.
// ColorTest turns the version into class names and offers factories and readers, so a test can
// build a colour, call a method by its declaration and compare whole lists of components. The
// expected numbers rest on one rule: a 16-bit value is 257 times its 8-bit twin, and the way back
// divides by 257 and drops the remainder.
constexpr const char* kFromColor = rbdecl::kColorFromColor;
constexpr const char* kToColor = rbdecl::kColorToColor;
constexpr const char* kCompareRGB = rbdecl::kRGBCompare;
constexpr const char* kCompareCMYK = rbdecl::kCMYKCompare;

// The test parameter is the host version. It reaches the host through hostOptions and also selects
// the class names the tests use, so both always describe the same host.
class ColorTest : public HostTest, public ::testing::WithParamInterface<double> {
 protected:
  hostsim::HostOptions hostOptions() override {
    hostsim::HostOptions o;
    o.version = GetParam();
    return o;
  }
  std::vector<std::string> modules() override { return {"bitmapcore"}; }

  // The gate is inclusive: 2013.04 gets the module, 2013.03 and 0.0 do not. The list at the end
  // uses the same literal, so the comparison is exact at the boundary.
  bool InModule() const { return GetParam() >= 2013.04; }
  std::string RGB() const { return InModule() ? "VantorelColors.RGBColor" : "RGBColor"; }
  std::string CMYK() const { return InModule() ? "VantorelColors.CMYKColor" : "CMYKColor"; }

  // This helper and the two below always pass alpha, so the host's own default is tested only in
  // FactoriesAndDefaultAlpha.
  Obj Rgb8(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return host().callShared<Obj>(RGB(), kRGB8, r, g, b, a);
  }
  Obj Rgb16(uint16_t r, uint16_t g, uint16_t b, uint16_t a = 65535) {
    return host().callShared<Obj>(RGB(), kRGB16, r, g, b, a);
  }
  Obj Cmyk16(uint16_t c, uint16_t m, uint16_t y, uint16_t k, uint16_t a = 65535) {
    return host().callShared<Obj>(CMYK(), kCMYK16, c, m, y, k, a);
  }

  // The last character of a name selects the width to read: "Red8" is read as uint8_t, any other
  // ending as uint16_t. Names must therefore not be empty and must end in 8 exactly when the
  // property is 8 bits wide.
  std::vector<unsigned> Fields(const Obj& o, const std::vector<std::string>& names) {
    std::vector<unsigned> out;
    for (const std::string& n : names) {
      if (n.back() == '8')
        out.push_back(host().get<uint8_t>(o.get(), n));
      else
        out.push_back(host().get<uint16_t>(o.get(), n));
    }
    return out;
  }
  std::vector<unsigned> Rgb16Of(const Obj& o) { return Fields(o, {"Red16", "Green16", "Blue16", "Alpha16"}); }
  std::vector<unsigned> Rgb8Of(const Obj& o) { return Fields(o, {"Red8", "Green8", "Blue8", "Alpha8"}); }
  std::vector<unsigned> Cmyk16Of(const Obj& o) {
    return Fields(o, {"Cyan16", "Magenta16", "Yellow16", "Key16", "Alpha16"});
  }
  std::vector<unsigned> Cmyk8Of(const Obj& o) {
    return Fields(o, {"Cyan8", "Magenta8", "Yellow8", "Key8", "Alpha8"});
  }
};

using V = std::vector<unsigned>;

TEST_P(ColorTest, RegisteredOnTheRightSideOfTheGate) {
  const std::vector<std::string> order = host().registrationOrder();
  auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  const auto mask = pos("RawBitmapMask");
  // For a missing name pos returns order.size(), so this must hold before mask + 1 can mean "right
  // after the mask".
  ASSERT_LT(mask, static_cast<long>(order.size()));
  if (InModule()) {
    EXPECT_TRUE(host().hasClass("VantorelColors.GenericColor"));
    EXPECT_FALSE(host().hasClass("RGBColor"));
    EXPECT_EQ(pos("VantorelColors"), mask + 1);
  } else {
    EXPECT_FALSE(host().hasClass("VantorelColors.RGBColor"));
    // Without the module the base class must come first, directly followed by the two classes
    // built on it.
    EXPECT_EQ(pos("GenericColor"), mask + 1);
    EXPECT_EQ(pos("RGBColor"), mask + 2);
    EXPECT_EQ(pos("CMYKColor"), mask + 3);
  }
  EXPECT_TRUE(host().isA(host().newObject(RGB()).get(), InModule() ? "VantorelColors.GenericColor" : "GenericColor"));
}

TEST_P(ColorTest, InitialValues) {
  Obj rgb = host().construct(RGB(), "Constructor()");
  // A new RGB colour is opaque white. The CMYK counterpart below is the same colour, with no ink
  // and full alpha.
  EXPECT_EQ(Rgb8Of(rgb), (V{255, 255, 255, 255}));
  EXPECT_EQ(Rgb16Of(rgb), (V{65535, 65535, 65535, 65535}));
  Obj cmyk = host().construct(CMYK(), "Constructor()");
  EXPECT_EQ(Cmyk8Of(cmyk), (V{0, 0, 0, 0, 255}));
  EXPECT_EQ(Cmyk16Of(cmyk), (V{0, 0, 0, 0, 65535}));
}

TEST_P(ColorTest, SettersKeepTwins) {
  // Setting one field must update its twin. Red16 = 65534 gives 65534 / 257 = 254, Red8 = 1 gives
  // 257, and Green16 = 256 stays below one step and gives 0.
  struct Case {
    const char* prop;
    unsigned value;
    const char* twin;
    unsigned twinValue;
  } cases[] = {
      {"Red16", 65534, "Red8", 254}, {"Red8", 1, "Red16", 257},     {"Green16", 257, "Green8", 1},
      {"Green16", 256, "Green8", 0}, {"Blue8", 255, "Blue16", 65535}, {"Blue16", 65535, "Blue8", 255},
      {"Alpha8", 0, "Alpha16", 0},   {"Alpha16", 12850, "Alpha8", 50},
  };
  // The RGB cases are reused for CMYK by swapping name prefixes. Key has no RGB partner, so it is
  // tested separately after the loop.
  const char* cmykNames[][2] = {{"Red", "Cyan"}, {"Green", "Magenta"}, {"Blue", "Yellow"}, {"Alpha", "Alpha"}};
  for (bool cmyk : {false, true}) {
    Obj c = host().newObject(cmyk ? CMYK() : RGB());
    for (const Case& k : cases) {
      std::string prop = k.prop, twin = k.twin;
      if (cmyk) {
        for (auto& n : cmykNames) {
          // The rfind call with position 0 matches only at the start, so "Red16" becomes "Cyan16"
          // and the width suffix survives.
          if (prop.rfind(n[0], 0) == 0) prop = n[1] + prop.substr(std::string(n[0]).size());
          if (twin.rfind(n[0], 0) == 0) twin = n[1] + twin.substr(std::string(n[0]).size());
        }
      }
      if (prop.back() == '8')
        host().set<uint8_t>(c.get(), prop, static_cast<uint8_t>(k.value));
      else
        host().set<uint16_t>(c.get(), prop, static_cast<uint16_t>(k.value));
      EXPECT_EQ(Fields(c, {prop, twin}), (V{k.value, k.twinValue})) << prop;
    }
  }
  Obj cmyk = host().newObject(CMYK());
  host().set<uint8_t>(cmyk.get(), "Key8", 3);
  // 3 * 257 = 771.
  EXPECT_EQ(host().get<uint16_t>(cmyk.get(), "Key16"), 771);
  host().set<uint16_t>(cmyk.get(), "Key16", 65534);
  EXPECT_EQ(host().get<uint8_t>(cmyk.get(), "Key8"), 254);
  // Only Key was set, so the other components must still hold their initial values.
  EXPECT_EQ(Fields(cmyk, {"Cyan8", "Magenta16", "Yellow8", "Alpha16"}), (V{0, 0, 0, 65535}));
}

TEST_P(ColorTest, HostColorConversions) {
  // The top byte of the host colour runs opposite to alpha: 0x00 gives 255, 0xFF gives 0, and 0x80
  // gives 255 - 128 = 127, which is 127 * 257 = 32639 in 16 bits.
  struct Case {
    RBColor color;
    V eight, sixteen;
  } cases[] = {
      {0x00FF8000u, {255, 128, 0, 255}, {65535, 32896, 0, 65535}},
      {0xFF123456u, {0x12, 0x34, 0x56, 0}, {0x12 * 257, 0x34 * 257, 0x56 * 257, 0}},
      {0x80000001u, {0, 0, 1, 127}, {0, 0, 257, 32639}},
  };
  for (const Case& c : cases) {
    Obj rgb = host().newObject(RGB());
    host().call(rgb.get(), kFromColor, c.color);
    EXPECT_EQ(Rgb8Of(rgb), c.eight);
    EXPECT_EQ(Rgb16Of(rgb), c.sixteen);
    EXPECT_EQ(host().call<RBColor>(rgb.get(), kToColor), c.color);
  }
  // The Color is built from the 8-bit fields.
  Obj rgb = Rgb16(65534, 256, 257, 0);
  // The fields reduce to 254, 0 and 1, or FE, 00 and 01, and alpha 0 becomes the top byte FF.
  EXPECT_EQ(host().call<RBColor>(rgb.get(), kToColor), 0xFFFE0001u);
}

TEST_P(ColorTest, RGBToCMYK) {
  // The inks are measured against the largest component. For 200, 100, 50, magenta is (200 - 100)
  // / 200 of 65535, cut to 32767, and yellow is 150 / 200, cut to 49151. Key is pinned at 14134,
  // one below 65535 - 51400, so a switch to plain integer subtraction would fail here. Black has
  // no largest component to divide by and must give zero inks with full key.
  struct Case {
    V rgb8;
    V cmyk16, cmyk8;
  } cases[] = {
      {{200, 100, 50, 255}, {0, 32767, 49151, 14134, 65535}, {0, 127, 191, 54, 255}},
      {{255, 255, 255, 255}, {0, 0, 0, 0, 65535}, {0, 0, 0, 0, 255}},
      {{0, 0, 0, 255}, {0, 0, 0, 65535, 65535}, {0, 0, 0, 255, 255}},
      {{255, 0, 0, 128}, {0, 65535, 65535, 0, 32896}, {0, 255, 255, 0, 128}},
  };
  for (const Case& c : cases) {
    Obj rgb = Rgb8(static_cast<uint8_t>(c.rgb8[0]), static_cast<uint8_t>(c.rgb8[1]),
                   static_cast<uint8_t>(c.rgb8[2]), static_cast<uint8_t>(c.rgb8[3]));
    Obj cmyk = host().call<Obj>(rgb.get(), kToCMYK);
    ASSERT_TRUE(cmyk);
    EXPECT_EQ(host().className(cmyk.get()), CMYK());
    EXPECT_EQ(Cmyk16Of(cmyk), c.cmyk16);
    EXPECT_EQ(Cmyk8Of(cmyk), c.cmyk8);
    EXPECT_EQ(Rgb8Of(rgb), c.rgb8);  // the source is unchanged
  }
}

TEST_P(ColorTest, CMYKToRGB) {
  // Each component is what its ink and the key leave over. Green in the first case is (65535 -
  // 32767) * (65535 - 14134) / 65535 = 25700.9, cut to 25700, so this case returns to the 200,
  // 100, 50 that RGBToCMYK starts from. Full key gives black whatever the other inks are, and
  // alpha passes through unchanged.
  struct Case {
    V cmyk16;
    V rgb16, rgb8;
  } cases[] = {
      {{0, 32767, 49151, 14134, 65535}, {51400, 25700, 12850, 65535}, {200, 100, 50, 255}},
      {{0, 0, 0, 0, 65535}, {65535, 65535, 65535, 65535}, {255, 255, 255, 255}},
      {{65535, 0, 0, 0, 1000}, {0, 65535, 65535, 1000}, {0, 255, 255, 3}},
      {{0, 0, 0, 65535, 65535}, {0, 0, 0, 65535}, {0, 0, 0, 255}},
      {{12345, 54321, 999, 65535, 65535}, {0, 0, 0, 65535}, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    Obj cmyk = Cmyk16(static_cast<uint16_t>(c.cmyk16[0]), static_cast<uint16_t>(c.cmyk16[1]),
                      static_cast<uint16_t>(c.cmyk16[2]), static_cast<uint16_t>(c.cmyk16[3]),
                      static_cast<uint16_t>(c.cmyk16[4]));
    Obj rgb = host().call<Obj>(cmyk.get(), kToRGB);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(host().className(rgb.get()), RGB());
    EXPECT_EQ(Rgb16Of(rgb), c.rgb16);
    EXPECT_EQ(Rgb8Of(rgb), c.rgb8);
  }
}

TEST_P(ColorTest, Compare) {
  Obj a = Rgb8(1, 2, 3, 4), b = Rgb8(1, 2, 3, 4), alpha = Rgb8(1, 2, 3, 5), red = Rgb8(9, 2, 3, 4);
  EXPECT_EQ(host().call<RBInteger>(a.get(), kCompareRGB, a), 0);
  // Two separate objects with equal components must match, so the comparison goes by value and not
  // by identity.
  EXPECT_EQ(host().call<RBInteger>(a.get(), kCompareRGB, b), 0);
  // Alpha counts for RGB: 4 against 5 is a difference, unlike in the CMYK comparison below.
  EXPECT_EQ(host().call<RBInteger>(a.get(), kCompareRGB, alpha), -1);
  EXPECT_EQ(host().call<RBInteger>(a.get(), kCompareRGB, red), -1);
  EXPECT_EQ(host().call<RBInteger>(red.get(), kCompareRGB, a), -1);  // never an ordering
  EXPECT_EQ(host().call<RBInteger>(a.get(), kCompareRGB, nullptr), -1);

  Obj c = Cmyk16(1, 2, 3, 4, 5), d = Cmyk16(1, 2, 3, 4, 6), e = Cmyk16(1, 2, 3, 5, 5);
  EXPECT_EQ(host().call<RBInteger>(c.get(), kCompareCMYK, d), 0);  // alpha is not compared
  EXPECT_EQ(host().call<RBInteger>(c.get(), kCompareCMYK, e), -1);
  EXPECT_EQ(host().call<RBInteger>(c.get(), kCompareCMYK, c), 0);
  EXPECT_EQ(host().call<RBInteger>(c.get(), kCompareCMYK, nullptr), -1);
}

TEST_P(ColorTest, FactoriesAndDefaultAlpha) {
  // Alpha is left out of the call, so the host has to supply the default, which must be fully
  // opaque at both widths.
  Obj a = host().callShared<Obj>(RGB(), kRGB8, uint8_t{10}, uint8_t{20}, uint8_t{30});
  EXPECT_EQ(Rgb8Of(a), (V{10, 20, 30, 255}));
  EXPECT_EQ(Rgb16Of(a), (V{2570, 5140, 7710, 65535}));
  Obj b = host().callShared<Obj>(RGB(), kRGB16, uint16_t{65534}, uint16_t{257}, uint16_t{256});
  EXPECT_EQ(Rgb8Of(b), (V{254, 1, 0, 255}));
  EXPECT_EQ(Rgb16Of(b), (V{65534, 257, 256, 65535}));
  Obj c = host().callShared<Obj>(CMYK(), kCMYK8, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4});
  EXPECT_EQ(Cmyk8Of(c), (V{1, 2, 3, 4, 255}));
  EXPECT_EQ(Cmyk16Of(c), (V{257, 514, 771, 1028, 65535}));
  Obj d = host().callShared<Obj>(CMYK(), kCMYK16, uint16_t{514}, uint16_t{0}, uint16_t{65535},
                                 uint16_t{600}, uint16_t{300});
  EXPECT_EQ(Cmyk8Of(d), (V{2, 0, 255, 2, 1}));
  // The 16-bit values are kept as given and not rebuilt from their twins: 600 reduces to 2 but
  // stays 600, not 514.
  EXPECT_EQ(Cmyk16Of(d), (V{514, 0, 65535, 600, 300}));
}

TEST_P(ColorTest, NoInstanceGivesNil) {
  // Both sources are made before a failure is armed, so the conversions below have valid objects
  // to start from.
  Obj rgb = Rgb8(1, 2, 3);
  Obj cmyk = Cmyk16(1, 2, 3, 4);
  host().failAllocationAt(1);
  EXPECT_FALSE(host().callShared<Obj>(RGB(), kRGB8, uint8_t{1}, uint8_t{2}, uint8_t{3}));
  // The failure is armed again before each call, so that each one meets it at its first
  // allocation.
  host().failAllocationAt(1);
  EXPECT_FALSE(host().callShared<Obj>(CMYK(), kCMYK16, uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4}));
  host().failAllocationAt(1);
  EXPECT_FALSE(host().call<Obj>(rgb.get(), kToCMYK));
  host().failAllocationAt(1);
  EXPECT_FALSE(host().call<Obj>(cmyk.get(), kToRGB));
  host().failAllocationAt(0);
  // With failures off the same source converts again, so the nil above came from the allocation
  // and did not damage the source.
  EXPECT_TRUE(host().call<Obj>(cmyk.get(), kToRGB));
}

// 2013.04 and 2013.03 sit directly on either side of the module gate.
INSTANTIATE_TEST_SUITE_P(HostVersions, ColorTest, ::testing::Values(2019.01, 2013.04, 2013.03, 0.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // Test names may not contain a dot, so 2013.04 becomes v201304.
                           // Rounding matters because a product just under 201304 would otherwise
                           // be cut to 201303, the name of another version.
                           return "v" + std::to_string(std::lround(info.param * 100));
                         });

}  // namespace
