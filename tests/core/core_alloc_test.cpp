// Allocation failures in every RawBitmap operation that creates objects
// (Convert, Clone, the constructors) and in the buffers bitmapcore
// allocates itself (profile copies, the copy a bitmap drawn onto itself is
// drawn from). Every run ends in the documented failure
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
constexpr const char* kCopyProfile = rbdecl::kCopyICC;
using rbdecl::kChannelCtor;
constexpr const char* kBlockCtor = rbdecl::kFormatCtor;

class CoreAllocation : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore"}; }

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

}  // namespace
