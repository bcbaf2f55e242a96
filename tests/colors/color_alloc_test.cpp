// Allocation failures in the colour factories and conversions: every run
// ends in nil or in the colour a run without failures gives, and leaves
// nothing behind.
#include <string>
#include <utility>
#include <vector>

#include "host_decls.h"
#include "reliability_support.h"

namespace {

using namespace rel;

// Repeats the colour factories and both conversions under injected allocation failures, with
// bitmapcore as the only module. Each SweepObject call gets a function that makes one colour and a
// function that turns a colour into text, so results can be compared as strings.
class ColorAllocation : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore"}; }
};

TEST_F(ColorAllocation, FactoriesAndConversions) {
  using rbdecl::kRGB8;
  using rbdecl::kRGB16;
  using rbdecl::kCMYK8;
  using rbdecl::kCMYK16;
  using rbdecl::kToCMYK;
  using rbdecl::kToRGB;
  // Reads the 16-bit fields because they show differences the 8-bit ones lose: 51400 and 51401
  // both reduce to 200. The spaces keep neighbouring numbers from running together.
  auto rgb = [&](REALobject c) {
    std::string s;
    for (const char* p : {"Red16", "Green16", "Blue16", "Alpha16"}) s += std::to_string(host().get<uint16_t>(c, p)) + " ";
    return s;
  };
  auto cmyk = [&](REALobject c) {
    std::string s;
    for (const char* p : {"Cyan16", "Magenta16", "Yellow16", "Key16", "Alpha16"})
      s += std::to_string(host().get<uint16_t>(c, p)) + " ";
    return s;
  };
  const std::string rgbClass = "VantorelColors.RGBColor", cmykClass = "VantorelColors.CMYKColor";
  // The four components differ, so a swapped pair would change the text, here "51400 25700 12850
  // 2313 ".
  SweepObject(host(), [&] { return host().callShared<Obj>(rgbClass, kRGB8, uint8_t(200), uint8_t(100), uint8_t(50), uint8_t(9)); },
              rgb);
  SweepObject(host(),
      [&] { return host().callShared<Obj>(rgbClass, kRGB16, uint16_t(51400), uint16_t(1), uint16_t(0), uint16_t(7)); },
      rgb);
  SweepObject(host(), [&] {
    return host().callShared<Obj>(cmykClass, kCMYK8, uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4), uint8_t(5));
  }, cmyk);
  SweepObject(host(), [&] {
    return host().callShared<Obj>(cmykClass, kCMYK16, uint16_t(100), uint16_t(0), uint16_t(65535), uint16_t(3),
                                  uint16_t(65535));
  }, cmyk);
  // Both sources exist before the conversion sweeps start, so the failures fall on the conversions
  // and not on making their input.
  Obj red = host().callShared<Obj>(rgbClass, kRGB8, uint8_t(200), uint8_t(100), uint8_t(50), uint8_t(255));
  Obj ink = host().callShared<Obj>(cmykClass, kCMYK8, uint8_t(0), uint8_t(127), uint8_t(191), uint8_t(54), uint8_t(255));
  ASSERT_TRUE(red && ink);
  SweepObject(host(), [&] { return host().call<Obj>(red.get(), kToCMYK); }, cmyk);
  SweepObject(host(), [&] { return host().call<Obj>(ink.get(), kToRGB); }, rgb);
}

}  // namespace
