// RawBitmapMask handed hostile arguments through the stand-in host: every
// constructor and factory with nil, objects of other classes, bitmaps in
// every state and extreme values; the masks then read (as consuming
// plug-ins read them, through the record's operations) at the extremes of
// 32-bit coordinates.
#include <gtest/gtest.h>

#include "audit_support.h"
#include "host_decls.h"
#include "host_fixture.h"

namespace {

using namespace audit;

constexpr const char* kRect4 = rbdecl::kMaskRectCtor;
constexpr const char* kRect5 = rbdecl::kMaskRectToneCtor;
constexpr const char* kBitmap1 = rbdecl::kMaskBitmapCtor;
constexpr const char* kBitmap2 = rbdecl::kMaskBitmapInvertedCtor;
constexpr const char* kBitmap3 = rbdecl::kMaskBitmapChannelCtor;
constexpr const char* kPolygon1 = rbdecl::kMaskPolygonCtor;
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
  host().call(noTest.get(), rbdecl::kRemovePointTest);
  providers.push_back({"polygon without point test", std::move(noTest)});
  Obj noFunctions = host().newObject("PolygonF");
  host().call(noFunctions.get(), rbdecl::kRemoveFunctions);
  providers.push_back({"polygon without functions", std::move(noFunctions)});
  Obj square = host().newObject("PolygonF");
  const float corners[][2] = {{-1e9f, -1e9f}, {1e9f, -1e9f}, {1e9f, 1e9f}, {-1e9f, 1e9f}};
  for (const auto& c : corners) host().call(square.get(), rbdecl::kAddPoint, c[0], c[1]);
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

}  // namespace
