// Allocation failures in every bitmapcore and geometrytypes operation that
// creates objects (Convert, Clone, the bitmap constructors, masks and their
// factories, colour conversions and factories, geometry results) and in the
// buffers bitmapcore allocates itself (profile copies, the copy a bitmap
// drawn onto itself is drawn from). Every run ends in the documented failure
// (nil, or an invalid bitmap) or in the result a run without failures gives,
// and leaves nothing behind.
#include <string>
#include <vector>

#include "host_decls.h"
#include "reliability_support.h"

namespace {

using namespace rel;

using rbdecl::kConvert;
using rbdecl::kClone;
using rbdecl::kDrawBitmap;
constexpr const char* kCopyProfile = "CopyICCColorProfileFrom(source as RawBitmap)";
using rbdecl::kChannelCtor;
constexpr const char* kBlockCtor = rbdecl::kFormatCtor;

class CoreAllocation : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "geometrytypes", "polygonf"}; }

  // A bitmap with a profile, as a codec would have attached it.
  Obj WithProfile(RBInteger width, RBInteger height, RBInteger format) {
    Obj bm = PatternBitmap(host(), width, height, format);
    RawBitmapRecord* r = Record(host(), bm);
    const char profile[] = "not really a profile, but 40 bytes long.";
    r->formatHandler->setICCProfile(r, "Sample profile", profile, 40);
    r->horizontalResolution = 300;
    r->verticalResolution = 150;
    return bm;
  }

  // Sweeps an operation whose result is a bitmap: on failure nil or an
  // invalid bitmap, otherwise the reference bitmap.
  template <typename Op>
  void SweepBitmap(Op&& op, long leastHostAllocations, long leastBufferAllocations = 0) {
    Obj ref = op();
    ASSERT_TRUE(ref);
    const Snapshot want = Snap(host(), ref);
    ASSERT_TRUE(want.valid);
    ref.reset();
    for (Fault f : {Fault::kHost, Fault::kBuffer}) {
      long seen = Sweep(host(), f, op, [&](Obj& got, bool failed) {
        const Snapshot s = Snap(host(), got);
        if (!s.exists || !s.valid) {
          EXPECT_TRUE(failed) << "no valid bitmap without an injected failure: " << s;
          EXPECT_TRUE(s.pixels.empty());
          return;
        }
        EXPECT_EQ(s, want) << "a valid result must be the full result";
      });
      EXPECT_GE(seen, f == Fault::kHost ? leastHostAllocations : leastBufferAllocations);
    }
  }

  // Sweeps an operation whose result is an object compared through `fields`.
  template <typename Op, typename Fields>
  void SweepObject(Op&& op, Fields&& fields) {
    Obj ref = op();
    ASSERT_TRUE(ref);
    const std::string want = fields(ref.get());
    ref.reset();
    for (Fault f : {Fault::kHost, Fault::kBuffer}) {
      long seen = Sweep(host(), f, op, [&](Obj& got, bool failed) {
        if (!got) {
          EXPECT_TRUE(failed) << "nil without an injected failure";
          return;
        }
        EXPECT_EQ(fields(got.get()), want);
      });
      if (f == Fault::kHost) {
        EXPECT_GE(seen, 1);
      }
    }
  }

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

TEST_F(CoreAllocation, Convert) {
  struct Case {
    RBInteger from, to;
  };
  const Case cases[] = {{3, 0}, {5, 3}, {7, 9}, {0, 20}, {21, 3}, {3, 30}, {30, 5}, {13, 16}, {14, 13}, {22, 1}};
  for (Case c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.from << " to " << c.to);
    Obj src = WithProfile(9, 4, c.from);
    SweepBitmap([&] { return host().call<Obj>(src.get(), kConvert, c.to); }, 2);
    if (HasFailure()) return;
  }
}

TEST_F(CoreAllocation, Clone) {
  for (RBInteger format : {RBInteger(3), RBInteger(5), RBInteger(9), RBInteger(0), RBInteger(15), RBInteger(20),
                           RBInteger(30)}) {
    for (bool addAlpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << format << (addAlpha ? " adding alpha" : ""));
      Obj src = WithProfile(7, 3, format);
      // The profile's name and data are the clone's own copies.
      SweepBitmap([&] { return host().call<Obj>(src.get(), kClone, addAlpha); }, 2, 2);
      if (HasFailure()) return;
    }
  }
}

TEST_F(CoreAllocation, Constructors) {
  SweepBitmap([&] { return host().construct("RawBitmap", kChannelCtor, RBInteger(5), RBInteger(4), RBInteger(3)); },
              2);
  SweepBitmap(
      [&] {
        return host().construct("RawBitmap", kBlockCtor, static_cast<REALobject>(nullptr), RBInteger(5), RBInteger(4),
                                RBInteger(0), RBInteger(21));
      },
      2);
  // A caller's block: only the bitmap itself is created.
  Obj block = host().newMemoryBlock(64);
  SweepBitmap(
      [&] {
        return host().construct("RawBitmap", kBlockCtor, block.get(), RBInteger(4), RBInteger(4), RBInteger(16),
                                RBInteger(5));
      },
      1);
}

TEST_F(CoreAllocation, ProfileCopies) {
  // CopyICCColorProfileFrom reports nothing: a failed copy leaves no
  // profile, never a partial one or a dangling one.
  Obj src = WithProfile(3, 3, 3);
  Obj dst = PatternBitmap(host(), 3, 3, 3);
  const Snapshot want = Snap(host(), src);
  Sweep(host(), Fault::kBuffer,
        [&] {
          host().call(dst.get(), kCopyProfile, src.get());
          return Snap(host(), dst);
        },
        [&](const Snapshot& s, bool failed) {
          if (s.hasProfileData) {
            EXPECT_EQ(s.profileData, want.profileData);
            EXPECT_EQ(s.profileName, want.profileName);
          } else {
            EXPECT_TRUE(failed);
          }
        });
}

TEST_F(CoreAllocation, DrawBitmapOntoItself) {
  // The overlapping area is drawn from a copy; without memory for it the
  // bitmap is left as it was, never half drawn.
  Obj bm = PatternBitmap(host(), 12, 9, 5);
  const Snapshot before = Snap(host(), bm);
  auto restore = [&] {
    RawBitmapRecord* r = Record(host(), bm);
    for (RBInteger y = 0; y < r->height; ++y)
      std::memcpy(r->pixels + y * r->rowBytes, before.pixels.data() + y * r->width * 4, r->width * 4);
  };
  host().call(bm.get(), kDrawBitmap, bm.get(), RBInteger(3), RBInteger(2));
  const Snapshot drawn = Snap(host(), bm);
  ASSERT_FALSE(drawn == before);
  long seen = Sweep(host(), Fault::kBuffer,
                    [&] {
                      restore();
                      host().call(bm.get(), kDrawBitmap, bm.get(), RBInteger(3), RBInteger(2));
                      return Snap(host(), bm);
                    },
                    [&](const Snapshot& s, bool failed) {
                      if (failed && s == before) return;
                      EXPECT_EQ(s, drawn);
                    });
  EXPECT_GE(seen, 1);
}

TEST_F(CoreAllocation, Masks) {
  constexpr const char* kRect = rbdecl::kMaskRectToneCtor;
  constexpr const char* kOfBitmap = rbdecl::kMaskBitmapChannelCtor;
  constexpr const char* kPolygon = rbdecl::kMaskPolygonToneCtor;
  using rbdecl::kHFade;
  using rbdecl::kVFade;
  Obj bm = PatternBitmap(host(), 6, 5, 21);
  Obj polygon = host().newObject("PolygonF");
  for (auto pt : {std::pair<float, float>{0, 0}, {6, 1}, {2, 5}})
    host().call(polygon.get(), "AddPoint(x as Single, y as Single)", pt.first, pt.second);
  auto values = [&](REALobject m) { return MaskValues(m); };
  SweepObject([&] { return host().construct("RawBitmapMask", kRect, 1u, 2u, 3u, 2u, uint8_t(40)); }, values);
  SweepObject([&] { return host().construct("RawBitmapMask", kOfBitmap, bm.get(), true, uint8_t(2)); }, values);
  SweepObject([&] { return host().construct("RawBitmapMask", kPolygon, polygon.get(), uint8_t(7)); }, values);
  SweepObject([&] { return host().callShared<Obj>("RawBitmapMask", kHFade, 1u, 5u); }, values);
  SweepObject([&] { return host().callShared<Obj>("RawBitmapMask", kVFade, 2u, 3u); }, values);
}

TEST_F(CoreAllocation, Colours) {
  using rbdecl::kRGB8;
  using rbdecl::kRGB16;
  using rbdecl::kCMYK8;
  using rbdecl::kCMYK16;
  using rbdecl::kToCMYK;
  using rbdecl::kToRGB;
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
  SweepObject([&] { return host().callShared<Obj>(rgbClass, kRGB8, uint8_t(200), uint8_t(100), uint8_t(50), uint8_t(9)); },
              rgb);
  SweepObject(
      [&] { return host().callShared<Obj>(rgbClass, kRGB16, uint16_t(51400), uint16_t(1), uint16_t(0), uint16_t(7)); },
      rgb);
  SweepObject([&] {
    return host().callShared<Obj>(cmykClass, kCMYK8, uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4), uint8_t(5));
  }, cmyk);
  SweepObject([&] {
    return host().callShared<Obj>(cmykClass, kCMYK16, uint16_t(100), uint16_t(0), uint16_t(65535), uint16_t(3),
                                  uint16_t(65535));
  }, cmyk);
  Obj red = host().callShared<Obj>(rgbClass, kRGB8, uint8_t(200), uint8_t(100), uint8_t(50), uint8_t(255));
  Obj ink = host().callShared<Obj>(cmykClass, kCMYK8, uint8_t(0), uint8_t(127), uint8_t(191), uint8_t(54), uint8_t(255));
  ASSERT_TRUE(red && ink);
  SweepObject([&] { return host().call<Obj>(red.get(), kToCMYK); }, cmyk);
  SweepObject([&] { return host().call<Obj>(ink.get(), kToRGB); }, rgb);
}

TEST_F(CoreAllocation, GeometryResults) {
  constexpr const char* kPoint = rbdecl::kPointClass;
  constexpr const char* kRect = rbdecl::kRectangleClass;
  constexpr const char* kAdd = rbdecl::kPointAdd;
  constexpr const char* kUnion = rbdecl::kRectangleUnion;
  Obj p = host().construct(kPoint, "Constructor(x as Integer,y as Integer)", RBInteger(3), RBInteger(4));
  Obj q = host().construct(kPoint, "Constructor(x as Integer,y as Integer)", RBInteger(-1), RBInteger(10));
  Obj a = host().construct(kRect, "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)",
                           RBInteger(1), RBInteger(1), RBInteger(2), RBInteger(2));
  Obj b = host().construct(kRect, "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)",
                           RBInteger(5), RBInteger(6), RBInteger(7), RBInteger(8));
  ASSERT_TRUE(p && q && a && b);
  auto point = [&](REALobject o) {
    return std::to_string(host().get<RBInteger>(o, "x")) + "," + std::to_string(host().get<RBInteger>(o, "y"));
  };
  auto rect = [&](REALobject o) {
    std::string s;
    for (const char* e : {"Left", "Top", "Right", "Bottom"}) s += std::to_string(host().get<RBInteger>(o, e)) + " ";
    return s;
  };
  SweepObject([&] { return host().call<Obj>(p.get(), kAdd, q.get()); }, point);
  SweepObject([&] { return host().get<Obj>(p.get(), "Clone"); }, point);
  SweepObject([&] { return host().call<Obj>(a.get(), kUnion, b.get()); }, rect);
  SweepObject([&] { return host().get<Obj>(a.get(), "Clone"); }, rect);
}

}  // namespace
