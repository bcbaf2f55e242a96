// RawBitmapConverter and RawBitmapConverterConsole handed hostile arguments
// through the stand-in host, on every desktop picture kind and on the
// console host: every kind of image where a RawBitmap is declared, and
// every kind of picture (no constructor, refused sizes and depths, foreign
// kinds, several images, missing properties) and object of another class
// where a Picture is declared. Every picture description the converters
// lock is unlocked again.
#include <gtest/gtest.h>

#include "audit_support.h"
#include "host_decls.h"
#include "host_fixture.h"
#include "picture.h"

namespace {

using namespace audit;

constexpr const char* kToPicture = rbdecl::kToPictureFavor;
constexpr const char* kConsoleToPicture = rbdecl::kToPicture;
using rbdecl::kFromPicture;
using rbdecl::kAlphaPicture;
using rbdecl::kDepthPicture;

// 0 is the console host; other values are desktop picture kinds; 111 is
// kind 11 in the design environment, where GDI+ is not loaded.
class ConverterAudit : public HostTest, public ::testing::WithParamInterface<int> {
 protected:
  bool console() const { return GetParam() == 0; }
  hostsim::HostOptions hostOptions() override {
    hostsim::HostOptions o;
    o.console = console();
    if (!console()) o.pictureKind = GetParam() == 111 ? 11 : GetParam();
    o.inRuntime = GetParam() != 111;
    return o;
  }
  std::vector<std::string> modules() override {
    return {"bitmapcore", console() ? "consoleconverter" : "pictureconverter"};
  }
  const char* converter() const { return console() ? "RawBitmapConverterConsole" : "RawBitmapConverter"; }

  bool isPicture(REALobject o) { return o && host().className(o) == "Picture"; }
  void expectUnlocked(REALobject o, const std::string& what) {
    if (isPicture(o)) {
      EXPECT_EQ(hostsim::pictureInfo(host(), o).descriptionLocks, 0) << what;
    }
  }

  std::vector<Obj> toPicture(REALobject image) {
    std::vector<Obj> out;
    if (console()) {
      out.push_back(host().callShared<Obj>(converter(), kConsoleToPicture, image));
    } else {
      out.push_back(host().callShared<Obj>(converter(), kToPicture, image, false));
      out.push_back(host().callShared<Obj>(converter(), kToPicture, image, true));
    }
    return out;
  }
};

// Every image: nil, other classes, bitmaps without pixels give nil; valid
// bitmaps of every layout but CMYK give a picture of their size.
TEST_P(ConverterAudit, ToPictureWithEveryKindOfImage) {
  std::vector<Bitmap> images;
  images.push_back({"nil", Obj()});
  for (Named& n : strangers(host(), scratchPath("x"))) images.push_back({n.name, std::move(n.obj)});
  for (Bitmap& b : invalidBitmaps(host())) images.push_back(std::move(b));
  for (Bitmap& b : validBitmaps(host(), 3, 2)) {
    fillPattern(host(), host().get<Obj>(b.bm.get(), "MemoryBlock").get(), 41);
    images.push_back(std::move(b));
  }
  // Wider than the converters' pictures go: a picture of that size or nil.
  images.push_back({"wide", formatBitmap(host(), 3, 40000, 1), true});
  images.push_back({"tall", formatBitmap(host(), 5, 1, 70000), true});
  for (Bitmap& image : images) {
    REALobject im = image.bm.get();
    const bool bitmap = im && host().className(im) == "RawBitmap";
    const bool accept = bitmap && isValid(host(), im) && host().get<RBInteger>(im, "ColorSpace") != 2;
    const bool huge = image.name == "wide" || image.name == "tall";
    for (Obj& pic : toPicture(im)) {
      if (!huge && GetParam() != 111) {
        EXPECT_EQ(static_cast<bool>(pic), accept) << image.name;
      }
      if (!pic) continue;
      const hostsim::PictureInfo info = hostsim::pictureInfo(host(), pic.get());
      EXPECT_EQ(info.width, host().get<RBInteger>(im, "Width")) << image.name;
      EXPECT_EQ(info.height, host().get<RBInteger>(im, "Height")) << image.name;
      expectUnlocked(pic.get(), image.name);
      // And back: a bitmap of the same size.
      Obj back = host().callShared<Obj>(converter(), kFromPicture, pic.get());
      ASSERT_TRUE(back) << image.name;
      expectConsistentBitmap(host(), back.get(), image.name);
      EXPECT_EQ(host().get<RBInteger>(back.get(), "Width"), info.width) << image.name;
      expectUnlocked(pic.get(), image.name + " back");
    }
    expectUnlocked(im, image.name);
  }
}

// Every kind of picture and object of another class: nil or a consistent
// bitmap of the picture's size, and no description left locked.
TEST_P(ConverterAudit, FromPictureWithEveryKindOfPicture) {
  std::vector<Named> pictures = strangers(host(), scratchPath("x"));
  pictures.push_back({"nil", Obj()});
  pictures.push_back({"RawBitmap", formatBitmap(host(), 5, 3, 3)});
  pictures.push_back({"no constructor", host().newObject("Picture")});
  const std::vector<RBInteger> sizes = {std::numeric_limits<RBInteger>::min(), -1, 0, 1, 3, 65535, 65536,
                                        RBInteger(INT32_MAX), std::numeric_limits<RBInteger>::max()};
  for (RBInteger w : sizes)
    for (RBInteger h : {RBInteger(-1), RBInteger(0), RBInteger(2), std::numeric_limits<RBInteger>::max()}) {
      if (w > 3 && h > 2) continue;   // pictures too big for the machine
      pictures.push_back({"alpha " + show(w) + " x " + show(h),
                          host().construct("Picture", kAlphaPicture, w, h)});
    }
  for (RBInteger depth : {RBInteger(-1), RBInteger(0), RBInteger(1), RBInteger(2), RBInteger(4), RBInteger(8),
                          RBInteger(16), RBInteger(24), RBInteger(32), RBInteger(64),
                          std::numeric_limits<RBInteger>::max()})
    pictures.push_back({"depth " + show(depth), host().construct("Picture", kDepthPicture, RBInteger(3), RBInteger(2), depth)});
  // Wider than 16-bit signed sizes: shallow ones are redrawn before reading.
  for (RBInteger depth : {RBInteger(16), RBInteger(32)})
    pictures.push_back({"depth " + show(depth) + " 40000 x 1",
                        host().construct("Picture", kDepthPicture, RBInteger(40000), RBInteger(1), depth)});
  pictures.push_back({"alpha 40000 x 1", host().construct("Picture", kAlphaPicture, RBInteger(40000), RBInteger(1))});
  pictures.push_back({"foreign kind", hostsim::newForeignPicture(host(), 3, 2, false)});
  pictures.push_back({"foreign kind with alpha", hostsim::newForeignPicture(host(), 3, 2, true)});
  {
    Obj several = host().construct("Picture", kAlphaPicture, RBInteger(3), RBInteger(2));
    hostsim::setPictureImageCount(host(), several.get(), 2);
    pictures.push_back({"two images", std::move(several)});
    Obj negative = host().construct("Picture", kAlphaPicture, RBInteger(3), RBInteger(2));
    hostsim::setPictureImageCount(host(), negative.get(), -5);
    pictures.push_back({"image count -5", std::move(negative)});
    Obj masked = host().construct("Picture", kDepthPicture, RBInteger(3), RBInteger(2), RBInteger(32));
    Obj m = host().call<Obj>(masked.get(), rbdecl::kPictureMask, true);
    pictures.push_back({"with mask", std::move(masked)});
  }
  // Its mask picture and a picture masked by a picture without pixels.
  {
    Obj masked = host().construct("Picture", kDepthPicture, RBInteger(3), RBInteger(2), RBInteger(32));
    Obj bare = host().newObject("Picture");
    host().assign(masked.get(), rbdecl::kPictureSetMask, bare.get());
    pictures.push_back({"masked by a picture without pixels", std::move(masked)});
    Obj small = host().construct("Picture", kDepthPicture, RBInteger(1), RBInteger(1), RBInteger(32));
    Obj big = host().construct("Picture", kDepthPicture, RBInteger(3), RBInteger(2), RBInteger(32));
    host().assign(big.get(), rbdecl::kPictureSetMask, small.get());
    pictures.push_back({"masked by a smaller picture", std::move(big)});
  }
  for (Named& p : pictures) {
    const std::string& what = p.name;
    const size_t faults = host().faults().size();
    Obj r = host().callShared<Obj>(converter(), kFromPicture, p.obj.get());
    expectUnlocked(p.obj.get(), what);
    EXPECT_EQ(host().faults().size(), faults) << what << ": the host noticed misuse";
    if (!r) continue;
    expectConsistentBitmap(host(), r.get(), what);
    ASSERT_TRUE(isPicture(p.obj.get())) << what << ": a bitmap from no picture";
    const hostsim::PictureInfo info = hostsim::pictureInfo(host(), p.obj.get());
    EXPECT_TRUE(info.valid) << what;
    EXPECT_EQ(host().get<RBInteger>(r.get(), "Width"), info.width) << what;
    EXPECT_EQ(host().get<RBInteger>(r.get(), "Height"), info.height) << what;
  }
  // Pictures without the properties the converters read.
  for (const char* prop : {"ImageCount", "HasAlphaChannel", "HorizontalResolution", "VerticalResolution"}) {
    hostsim::removePictureProperty(host(), prop);
    Obj pic = host().construct("Picture", kAlphaPicture, RBInteger(3), RBInteger(2));
    Obj r = host().callShared<Obj>(converter(), kFromPicture, pic.get());
    if (r) expectConsistentBitmap(host(), r.get(), prop);
    expectUnlocked(pic.get(), prop);
    Obj bm = formatBitmap(host(), 5, 3, 2);
    for (Obj& out : toPicture(bm.get())) expectUnlocked(out.get(), prop);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConverterAudit, ::testing::Values(0, 5, 7, 11, 14, 111),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 111 ? std::string("kind11_design")
                                                 : i.param ? "kind" + std::to_string(i.param) : std::string("console");
                         });

}  // namespace
