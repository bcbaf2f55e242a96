// Allocation failures in the RawBitmapMask constructors and factories:
// every run ends in nil or in the mask a run without failures gives, and
// leaves nothing behind.
#include <string>
#include <utility>
#include <vector>

#include "host_decls.h"
#include "reliability_support.h"

namespace {

using namespace rel;

class MaskAllocation : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "polygonf"}; }

  // Mask values over a small grid, both depths, through its operations.
  std::string MaskValues(REALobject mask) {
    auto* m = static_cast<RawBitmapMaskRecord*>(host().classData(mask, "RawBitmapMask"));
    if (!m || !m->operations) return "no operations";
    std::string v;
    for (int32_t y = -1; y < 6; ++y)
      for (int32_t x = -1; x < 8; ++x) {
        v += std::to_string(m->operations->maskValue8(m, x, y)) + ",";
        v += std::to_string(m->operations->maskValue16(m, x, y)) + ";";
      }
    return v;
  }
};

TEST_F(MaskAllocation, Constructors) {
  constexpr const char* kRect = rbdecl::kMaskRectToneCtor;
  constexpr const char* kOfBitmap = rbdecl::kMaskBitmapChannelCtor;
  constexpr const char* kPolygon = rbdecl::kMaskPolygonToneCtor;
  using rbdecl::kHFade;
  using rbdecl::kVFade;
  Obj bm = PatternBitmap(host(), 6, 5, 21);
  Obj polygon = host().newObject("PolygonF");
  for (auto pt : {std::pair<float, float>{0, 0}, {6, 1}, {2, 5}})
    host().call(polygon.get(), rbdecl::kAddPoint, pt.first, pt.second);
  auto values = [&](REALobject m) { return MaskValues(m); };
  SweepObject(host(), [&] { return host().construct("RawBitmapMask", kRect, 1u, 2u, 3u, 2u, uint8_t(40)); }, values);
  SweepObject(host(), [&] { return host().construct("RawBitmapMask", kOfBitmap, bm.get(), true, uint8_t(2)); }, values);
  SweepObject(host(), [&] { return host().construct("RawBitmapMask", kPolygon, polygon.get(), uint8_t(7)); }, values);
  SweepObject(host(), [&] { return host().callShared<Obj>("RawBitmapMask", kHFade, 1u, 5u); }, values);
  SweepObject(host(), [&] { return host().callShared<Obj>("RawBitmapMask", kVFade, 2u, 3u); }, values);
}

}  // namespace
