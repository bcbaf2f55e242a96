// RawBitmap through the stand-in host, as host code uses it: registration,
// the four constructors in every format, properties, the ICC profile members,
// size and allocation failures and missing host entries.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"
#include "records.h"

namespace {

using hostsim::Obj;
using hostsim::Str;

// The registration test compares these same declaration strings with what the module registered,
// and the other tests pass them to the host to pick a constructor, so a changed declaration shows
// up in both places.
constexpr const char* kCtor2 = rbdecl::kSizeCtor;
constexpr const char* kCtor3 = rbdecl::kChannelCtor;
constexpr const char* kCtor4 = rbdecl::kRowBytesCtor;
using rbdecl::kFormatCtor;

// What one pixel format must report through the properties. `pixelBytes` is listed rather than
// derived because padding counts in it but not in `channels`: RGBf is 3 channels x 32 bits = 12
// bytes, while RGBX has 3 channels of 8 bits in 4 bytes.
struct FormatExpect {
  const char* name;
  RBInteger value, channels, pixelBytes, depth, space;
  bool alpha;
};

// Row order matters twice: the registration test expects the enum entries in exactly this order,
// and some tests pick rows by index. Index and value agree only up to 16; the next row, RRGGBB,
// has index 17 but value 20. The values 17 to 19 belong to no format, which is why 17 serves
// elsewhere as the unknown one.
const FormatExpect kFormats[] = {
    {"g", 0, 1, 1, 8, 0, false},           {"gA", 1, 2, 2, 8, 0, true},
    {"Ag", 2, 2, 2, 8, 0, true},           {"RGB", 3, 3, 3, 8, 1, false},
    {"BGR", 4, 3, 3, 8, 1, false},         {"RGBA", 5, 4, 4, 8, 1, true},
    {"ARGB", 6, 4, 4, 8, 1, true},         {"BGRA", 7, 4, 4, 8, 1, true},
    {"ABGR", 8, 4, 4, 8, 1, true},         {"RGBX", 9, 3, 4, 8, 1, false},
    {"XRGB", 10, 3, 4, 8, 1, false},       {"BGRX", 11, 3, 4, 8, 1, false},
    {"XBGR", 12, 3, 4, 8, 1, false},       {"CMYK", 13, 4, 4, 8, 2, false},
    {"CMYKA", 14, 5, 5, 8, 2, true},       {"CCMMYYKK", 15, 4, 8, 16, 2, false},
    {"CCMMYYKKAA", 16, 5, 10, 16, 2, true}, {"RRGGBB", 20, 3, 6, 16, 1, false},
    {"RRGGBBAA", 21, 4, 8, 16, 1, true},   {"gg", 22, 1, 2, 16, 0, false},
    {"ggAA", 23, 2, 4, 16, 0, true},       {"RGBf", 30, 3, 12, 32, 1, false},
};

class RawBitmapHost : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore"}; }

  // Takes the arguments in another order than the constructor, which wants the block first and the
  // format last. With `rowBytes` 0 the rows are packed, so RGBA at width 7 gets 28 bytes a row;
  // with a null block the bitmap gets memory of its own.
  Obj make(RBInteger format, RBInteger w, RBInteger h, RBInteger rowBytes = 0, REALobject block = nullptr) {
    return host().construct("RawBitmap", kFormatCtor, block, w, h, rowBytes, format);
  }
  RBInteger integer(const Obj& o, const char* p) { return host().get<RBInteger>(o.get(), p); }
  bool boolean(const Obj& o, const char* p) { return host().get<bool>(o.get(), p); }
  // Reaches the native record behind the object, for state that no property shows, such as the row
  // blit pointers, component offsets and reserved profile fields, and for attaching a profile
  // through the format handler. The pointer is borrowed, so keep the `Obj` alive while using it.
  RawBitmapRecord* record(const Obj& o) {
    return static_cast<RawBitmapRecord*>(host().classData(o.get(), "RawBitmap"));
  }
  // Checks the properties of a constructed, valid bitmap.
  void expectValid(const Obj& bm, const FormatExpect& f, RBInteger w, RBInteger h, RBInteger rowBytes) {
    EXPECT_TRUE(boolean(bm, "IsValid"));
    EXPECT_EQ(integer(bm, "Width"), w);
    EXPECT_EQ(integer(bm, "Height"), h);
    EXPECT_EQ(integer(bm, "RowBytes"), rowBytes);
    EXPECT_EQ(integer(bm, "Channels"), f.channels);
    EXPECT_EQ(integer(bm, "PixelBytes"), f.pixelBytes);
    EXPECT_EQ(integer(bm, "Depth"), f.depth);
    EXPECT_EQ(integer(bm, "ColorSpace"), f.space);
    EXPECT_EQ(integer(bm, "ImageFormat"), f.value);
    EXPECT_EQ(boolean(bm, "HasAlphaChannel"), f.alpha);
    // Value 30, RGBf, is the one row of the table with float components.
    EXPECT_EQ(boolean(bm, "IsFloatPixelMap"), f.value == 30);
    EXPECT_EQ(integer(bm, "HorizontalResolution"), 72);
    EXPECT_EQ(integer(bm, "VerticalResolution"), 72);
    // From here on the checks describe a fresh bitmap, so call this helper before attaching a
    // profile or setting the premultiplied flag.
    EXPECT_FALSE(boolean(bm, "Premultiplied"));
    EXPECT_FALSE(boolean(bm, "HasICCColorProfile"));
    EXPECT_TRUE(host().get<Str>(bm.get(), "ICCColorProfileName").isNil());
    EXPECT_TRUE(host().get<Str>(bm.get(), "ICCProfileData").isNil());
    Obj block = host().get<Obj>(bm.get(), "MemoryBlock");
    // A failed ASSERT leaves only this helper, not the calling test; it keeps the two checks below
    // from running on a null block.
    ASSERT_TRUE(block);
    EXPECT_EQ(host().className(block.get()), "MemoryBlock");
    // At least, not exactly: a caller may offer a larger block. A packed 7 x 3 RGBA bitmap needs 3
    // x 28 = 84 bytes.
    EXPECT_GE(host().memoryBlockSize(block.get()), static_cast<size_t>(h * rowBytes));
  }
  // Leaves out the format, channel and row length properties, because their values after a refusal
  // depend on which constructor refused and why. Tests that care check them on their own.
  void expectInvalid(const Obj& bm) {
    EXPECT_FALSE(boolean(bm, "IsValid"));
    EXPECT_EQ(integer(bm, "Width"), 0);
    EXPECT_EQ(integer(bm, "Height"), 0);
    EXPECT_FALSE(host().get<Obj>(bm.get(), "MemoryBlock"));
  }
};

// ---- registration -----------------------------------------------------------------

TEST_F(RawBitmapHost, RegistersExactDeclarations) {
  // Vectors compare element by element, so a declaration that is added, dropped, reordered or
  // spelled differently fails here.
  EXPECT_EQ(host().methodDeclarations("RawBitmap"),
            (std::vector<std::string>{
                kCtor2, kCtor3, kCtor4, kFormatCtor, rbdecl::kPixel,
                rbdecl::kFillRect,
                rbdecl::kDrawLine,
                rbdecl::kDrawLineAA,
                rbdecl::kDrawBitmap,
                rbdecl::kPixelAlpha,
                rbdecl::kFillRectAlpha,
                rbdecl::kCopyICC, rbdecl::kClearICC,
                rbdecl::kClone,
                rbdecl::kConvert, rbdecl::kUnpremultiply,
                rbdecl::kGetComponents,
                rbdecl::kSetComponents}));
  EXPECT_EQ(host().propertyNames("RawBitmap"),
            (std::vector<std::string>{"Width", "Height", "Channels", "ColorSpace", "HasAlphaChannel", "RowBytes",
                                      "Depth", "PixelBytes", "IsValid", "HorizontalResolution",
                                      "VerticalResolution", "MemoryBlock", "ImageFormat", "HasICCColorProfile",
                                      "ICCColorProfileName", "IsFloatPixelMap", "ICCProfileData",
                                      "Premultiplied"}));
  EXPECT_EQ(host().propertyNames("RawBitmapDescription"),
            (std::vector<std::string>{"Width", "Height", "HasAlphaChannel", "Depth"}));
  // Builds entries of the form "g = 0" from the format table, which ties the registered names,
  // values and order to the rows used by the constructor tests.
  std::vector<std::string> formats;
  for (const FormatExpect& f : kFormats) formats.push_back(std::string(f.name) + " = " + std::to_string(f.value));
  EXPECT_EQ(host().enumEntries("RawBitmap", "RawBitmapFormat"), formats);
  EXPECT_EQ(host().enumEntries("RawBitmap", "ColorSpaces"),
            (std::vector<std::string>{"GRAY = 0", "RGB = 1", "CMYK = 2", "UNKNOWN = 30"}));

  const std::vector<std::string> reader = host().interfaceDeclarations("IRawBitmapReader");
  const std::vector<std::string> readerV2 = host().interfaceDeclarations("IRawBitmapReaderV2");
  EXPECT_EQ(reader, (std::vector<std::string>{rbdecl::kOpenFromFile,
                                              rbdecl::kOpenFromString,
                                              rbdecl::kGetLastErrorCode}));
  // Must stay an ASSERT ahead of the lines below: `std::equal` takes no end for the second range
  // and `begin() + 3` assumes three entries, so a shorter list would be read past its end. The ten
  // are the three of the first interface plus seven new ones.
  ASSERT_EQ(readerV2.size(), 10u);
  EXPECT_TRUE(std::equal(reader.begin(), reader.end(), readerV2.begin()));
  EXPECT_EQ(std::vector<std::string>(readerV2.begin() + 3, readerV2.end()),
            (std::vector<std::string>{rbdecl::kInternetMediaTypes, rbdecl::kFileExtensions,
                                      rbdecl::kReadHeaderFile,
                                      rbdecl::kReadHeaderString, rbdecl::kUTI,
                                      rbdecl::kUTIDescription, rbdecl::kUTIConformsTo}));
  const std::vector<std::string> writer = host().interfaceDeclarations("IRawBitmapWriter");
  const std::vector<std::string> writerV2 = host().interfaceDeclarations("IRawBitmapWriterV2");
  EXPECT_EQ(writer, (std::vector<std::string>{rbdecl::kSaveToFile,
                                              rbdecl::kSaveToString,
                                              rbdecl::kGetLastErrorCode}));
  // Same guard as for the reader, here with three inherited declarations and five new ones.
  ASSERT_EQ(writerV2.size(), 8u);
  EXPECT_TRUE(std::equal(writer.begin(), writer.end(), writerV2.begin()));
  EXPECT_EQ(std::vector<std::string>(writerV2.begin() + 3, writerV2.end()),
            (std::vector<std::string>{rbdecl::kInternetMediaTypes, rbdecl::kFileExtensions,
                                      rbdecl::kUTI, rbdecl::kUTIDescription, rbdecl::kUTIConformsTo}));
}

TEST_F(RawBitmapHost, DescriptionFieldsReadThroughStandardGetters) {
  Obj d = host().newObject("RawBitmapDescription");
  auto* rec = static_cast<RawBitmapDescriptionRecord*>(host().classData(d.get(), "RawBitmapDescription"));
  ASSERT_NE(rec, nullptr);
  // Each field gets a different value, so a getter bound to the wrong field cannot pass by chance.
  rec->width = 640;
  rec->height = 480;
  rec->hasAlpha = 1;
  rec->depth = 32;
  EXPECT_EQ(host().get<RBInteger>(d.get(), "Width"), 640);
  EXPECT_EQ(host().get<RBInteger>(d.get(), "Height"), 480);
  EXPECT_TRUE(host().get<bool>(d.get(), "HasAlphaChannel"));
  EXPECT_EQ(host().get<RBInteger>(d.get(), "Depth"), 32);
}

// Registration order; the colour classes belong inside VantorelColors from
// 2013.04 on and at top level before (also when the host tells no version).
TEST_F(RawBitmapHost, VersionGate) {
  struct Case {
    double version;
    bool inModule;
  };
  // 2013.04 and 2013.03 sit on either side of the switch; 2019.01 checks that it stays switched
  // for a much later version.
  for (const Case c : {Case{2013.04, true}, Case{2013.03, false}, Case{0, false}, Case{2019.01, true}}) {
    SCOPED_TRACE(c.version);
    hostsim::HostOptions o;
    o.version = c.version;
    // Each round gets a new host, because the classes are registered when the module loads. `bm`
    // below is local to the round, so it is released before the next restart.
    hostsim::Host& h = restartHost(o, {"bitmapcore"});
    std::vector<std::string> order = {"RawBitmapDescription", "RawBitmap", "RawBitmapMask"};
    if (c.inModule) {
      order.push_back("VantorelColors");
    } else {
      // The three classes take the place of the module entry, between the mask class and the
      // interfaces; the rest of the order is the same for both cases.
      order.insert(order.end(), {"GenericColor", "RGBColor", "CMYKColor"});
    }
    order.insert(order.end(), {"IRawBitmapWriter", "IRawBitmapWriterV2", "IRawBitmapReader", "IRawBitmapReaderV2"});
    EXPECT_EQ(h.registrationOrder(), order);
    // Looks up both the nested and the top-level name, so a class registered in both places or in
    // neither fails as well.
    for (const char* cls : {"GenericColor", "RGBColor", "CMYKColor"}) {
      EXPECT_EQ(h.hasClass(std::string("VantorelColors.") + cls), c.inModule) << cls;
      EXPECT_EQ(h.hasClass(cls), !c.inModule) << cls;
    }
    Obj bm = h.construct("RawBitmap", kCtor2, RBInteger(2), RBInteger(2));
    EXPECT_TRUE(h.get<bool>(bm.get(), "IsValid"));
  }
}

// ---- constructors ----------------------------------------------------------------------

TEST_F(RawBitmapHost, FormatConstructorInEveryFormatWithOwnBlock) {
  for (const FormatExpect& f : kFormats) {
    SCOPED_TRACE(f.name);
    // Ties the name to the value, since the constructions below use only the number.
    EXPECT_EQ(host().enumValue("RawBitmap", "RawBitmapFormat", f.name), f.value);
    Obj packed = make(f.value, 7, 3);
    expectValid(packed, f, 7, 3, 7 * f.pixelBytes);
    // Padding of 13 shows that a row length need not be a multiple of the pixel size: for RGBA it
    // is 28 + 13 = 41 bytes.
    Obj padded = make(f.value, 7, 3, 7 * f.pixelBytes + 13);
    expectValid(padded, f, 7, 3, 7 * f.pixelBytes + 13);
    RawBitmapRecord* r = record(packed);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->formatHandler, nullptr);
    // Gray and RGB formats carry row blits to RGB and RGBA; the CMYK formats (space 2) have null
    // pointers there, so code using these fields must test them first.
    EXPECT_EQ(r->blitRowToRGB != nullptr, f.space != 2);
    EXPECT_EQ(r->blitRowToRGBA != nullptr, f.space != 2);
  }
}

TEST_F(RawBitmapHost, FormatConstructorInEveryFormatWithCallerBlock) {
  for (const FormatExpect& f : kFormats) {
    SCOPED_TRACE(f.name);
    // Three padding bytes a row, and the block below is an exact fit: RGBA gives 5 x 4 + 3 = 23
    // bytes a row and 4 x 23 = 92 in all. A write past the last row would leave the block.
    const RBInteger w = 5, h = 4, rowBytes = w * f.pixelBytes + 3;
    Obj block = host().newMemoryBlock(static_cast<size_t>(h * rowBytes));
    ASSERT_TRUE(block);
    // Taken before the bitmap exists. The inner scope then ends the bitmap's life, so the final
    // check can tell whether its one reference was given back.
    const int refs = host().refCount(block.get());
    {
      Obj bm = make(f.value, w, h, rowBytes, block.get());
      expectValid(bm, f, w, h, rowBytes);
      EXPECT_EQ(host().refCount(block.get()), refs + 1);
      Obj same = host().get<Obj>(bm.get(), "MemoryBlock");
      EXPECT_EQ(same.get(), block.get());
      // Shared, not copied: a pixel written lands in the caller's block.
      EXPECT_EQ(record(bm)->pixels, host().memoryBlockData(block.get()));
      // All components are 1.0, so the expected bytes are the same whichever component is stored
      // first in the format.
      host().call(bm.get(), rbdecl::kSetComponents,
                  RBInteger(2), RBInteger(3), 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
      // Computes the address by hand instead of asking the bitmap. For RGBA, pixel (2, 3) starts
      // at 3 x 23 + 2 x 4 = 77, and the first component's offset is added to that.
      const uint8_t* p = host().memoryBlockData(block.get()) + 3 * rowBytes + 2 * f.pixelBytes +
                         record(bm)->componentOffsets[0];
      if (f.depth == 32) {
        float v;
        // Copied out because the float may be unaligned: with 63-byte rows the RGBf pixel starts
        // at 3 x 63 + 2 x 12 = 213, and reading through a `float*` there would be undefined.
        std::memcpy(&v, p, 4);
        EXPECT_EQ(v, 1.0f);
      } else {
        EXPECT_EQ(p[0], 255);
        // Full scale in 16 bits is 65535, so both bytes are 255 and the check does not depend on
        // byte order.
        if (f.depth == 16) {
          EXPECT_EQ(p[1], 255);
        }
      }
    }
    // The block outlives the bitmap while the caller holds it.
    EXPECT_EQ(host().refCount(block.get()), refs);
  }
}

TEST_F(RawBitmapHost, CallerBlocksThatCannotServe) {
  // One byte short of height x rowBytes.
  {
    Obj block = host().newMemoryBlock(4 * 12 - 1);
    Obj bm = make(5, 3, 4, 12, block.get());
    expectInvalid(bm);
    // Only the test's own reference is left: a refused bitmap must not hold on to the block it was
    // offered.
    EXPECT_EQ(host().refCount(block.get()), 1);
    // The format was known and is kept although the block was refused, so a non-zero `ImageFormat`
    // does not mean the bitmap is valid.
    EXPECT_EQ(integer(bm, "ImageFormat"), 5);
  }
  // Exactly height x rowBytes is enough.
  {
    Obj block = host().newMemoryBlock(4 * 12);
    Obj bm = make(5, 3, 4, 12, block.get());
    EXPECT_TRUE(boolean(bm, "IsValid"));
  }
  // A block without memory (the host could not give the bytes).
  {
    // The limit covers just the creation of this block and is set back to 0 before the bitmap is
    // made, so that a refusal comes from the block and not from the limit.
    host().setMemoryBlockLimit(100);
    Obj block = host().newMemoryBlock(1000);
    host().setMemoryBlockLimit(0);
    // Skipped when the host returns no object at all: a null block would ask the constructor for
    // its own memory and give a valid bitmap.
    if (block) {
      Obj bm = make(3, 10, 10, 0, block.get());
      expectInvalid(bm);
      EXPECT_EQ(host().refCount(block.get()), 1);
    }
  }
  // An object that is no MemoryBlock.
  {
    // A real object with pixels of its own, while the new bitmap needs only 1 x 1 x 3 = 3 bytes,
    // so its class and not a lack of room is the reason for the refusal.
    Obj other = make(3, 2, 2);
    Obj bm = make(3, 1, 1, 0, other.get());
    expectInvalid(bm);
    EXPECT_EQ(host().refCount(other.get()), 1);
  }
}

TEST_F(RawBitmapHost, PublishedConstructorExamples) {
  {
    Obj bm = host().construct("RawBitmap", kCtor2, RBInteger(10), RBInteger(5));
    // Row 5 is RGBA, the format of the constructor that takes only a size: 10 x 4 = 40 bytes a
    // row.
    expectValid(bm, kFormats[5], 10, 5, 40);
  }
  {
    Obj bm = make(30, 3, 1);
    EXPECT_EQ(integer(bm, "RowBytes"), 36);
    EXPECT_EQ(integer(bm, "PixelBytes"), 12);
    EXPECT_EQ(integer(bm, "Depth"), 32);
    EXPECT_TRUE(boolean(bm, "IsFloatPixelMap"));
    EXPECT_EQ(integer(bm, "Channels"), 3);
  }
  {
    Obj bm = make(9, 2, 2);
    EXPECT_EQ(integer(bm, "Channels"), 3);
    EXPECT_EQ(integer(bm, "PixelBytes"), 4);
  }
  {
    Obj bm = make(17, 10, 10);
    expectInvalid(bm);
    // An unknown format reads back as 0, which is also the value of the gray format "g". Only
    // `IsValid` tells the two apart.
    EXPECT_EQ(integer(bm, "ImageFormat"), 0);
  }
  {
    // One byte short: 10 RGB pixels need 30 bytes. The refusal comes after the format was
    // accepted, so `ImageFormat` still reads 3.
    Obj bm = make(3, 10, 1, 29);
    expectInvalid(bm);
    EXPECT_EQ(integer(bm, "ImageFormat"), 3);
  }
  {
    Obj bm = host().construct("RawBitmap", kCtor3, RBInteger(10), RBInteger(10), RBInteger(5));
    expectInvalid(bm);
    EXPECT_EQ(integer(bm, "ImageFormat"), 0);
  }
}

TEST_F(RawBitmapHost, ChannelConstructors) {
  for (RBInteger channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    // Channel counts 1 to 4 stand for g, gA, RGB and RGBA, at rows 0, 1, 3 and 5 of the table. In
    // these four formats a pixel has as many bytes as channels, which is why the row length below
    // is 6 x channels.
    const FormatExpect& f = kFormats[channels == 1 ? 0 : channels == 2 ? 1 : channels == 3 ? 3 : 5];
    Obj three = host().construct("RawBitmap", kCtor3, RBInteger(6), RBInteger(2), channels);
    expectValid(three, f, 6, 2, 6 * channels);
    Obj four = host().construct("RawBitmap", kCtor4, RBInteger(6), RBInteger(2), channels, 6 * channels + 2);
    expectValid(four, f, 6, 2, 6 * channels + 2);
    // These constructors carry no row blits.
    EXPECT_EQ(record(four)->blitRowToRGB, nullptr);
    EXPECT_EQ(record(four)->blitRowToRGBA, nullptr);
  }
  struct Bad {
    RBInteger w, h, channels, rowBytes;
  };
  // Each case breaks one rule and keeps the others: zero or negative width, zero height, zero or
  // negative channels, then a row length one below 5 x 3 = 15 and a negative one.
  for (const Bad b : {Bad{0, 5, 3, 30}, Bad{5, 0, 3, 15}, Bad{-1, 5, 3, 15}, Bad{5, 5, 0, 15}, Bad{5, 5, -3, 15},
                      Bad{5, 5, 3, 14}, Bad{5, 5, 3, -15}}) {
    Obj bm = host().construct("RawBitmap", kCtor4, b.w, b.h, b.channels, b.rowBytes);
    expectInvalid(bm);
    // Unlike the format constructor, which keeps a known format after a refusal, this one leaves
    // format, channels and row length at 0.
    EXPECT_EQ(integer(bm, "ImageFormat"), 0);
    EXPECT_EQ(integer(bm, "Channels"), 0);
    EXPECT_EQ(integer(bm, "RowBytes"), 0);
  }
}

TEST_F(RawBitmapHost, SizesThatOverflowOrCannotBeHad) {
  const RBInteger big = std::numeric_limits<RBInteger>::max();
  struct Case {
    RBInteger w, h, rowBytes;
  };
  // width x pixelBytes overflows; height x rowBytes overflows; a row count
  // the host cannot give memory for.
  for (const Case c : {Case{big / 2, 1, 0}, Case{big, 1, 0}, Case{1000, big / 100, 0}, Case{8, big / 8, 32},
                       Case{65536, 65536, 0}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Obj bm = make(5, c.w, c.h, c.rowBytes);
    expectInvalid(bm);
  }
  // `big / 4 + 1` is the smallest width whose product with 4 overflows. Times 3 it still fits the
  // integer, so the three-channel bitmap is refused because no host can supply that much memory.
  for (const Case c : {Case{big / 2, 1, 0}, Case{big / 4 + 1, 1, 0}, Case{100000, big / 1000, 0}}) {
    Obj bm = host().construct("RawBitmap", kCtor2, c.w, c.h);
    expectInvalid(bm);
    Obj bm3 = host().construct("RawBitmap", kCtor3, c.w, c.h, RBInteger(3));
    expectInvalid(bm3);
  }
}

TEST_F(RawBitmapHost, AllocationFailuresLeaveInvalidBitmapsWithoutLocks) {
  // Fail each allocation the construction makes, in turn (the bitmap object
  // itself, then its block), until a construction goes through.
  int refused = 0;
  // Each round fails a later allocation than the one before. The loop ends at the first round in
  // which the construction finishes without meeting the failure; the bound of 10 only stops it
  // from running on.
  for (long n = 1; n < 10; ++n) {
    host().failAllocationAt(n);
    Obj bm;
    // The host throws when it cannot create the object itself. `bm` then stays empty and the round
    // is skipped, since there is no bitmap to look at.
    try {
      bm = make(5, 4, 4);
    } catch (const hostsim::Error&) {
    }
    if (!bm) continue;  // the host could not create the bitmap object itself
    // Read before the failure is disarmed, and disarmed before the checks, so that property reads
    // cannot run into a failure meant for the construction.
    const bool failed = host().failuresSeen() > 0;
    host().failAllocationAt(0);
    if (!failed) {
      EXPECT_TRUE(boolean(bm, "IsValid"));
      break;
    }
    expectInvalid(bm);
    ++refused;
  }
  host().failAllocationAt(0);
  // Guards against an empty pass: without it the test would succeed even if no round had reached
  // the block allocation.
  EXPECT_GE(refused, 1) << "no construction met a failed block allocation";
}

// ---- missing host entries ---------------------------------------------------------------

TEST_F(RawBitmapHost, MissingEntriesLeaveBitmapsInvalidOrInert) {
  for (const char* entry : {"CreateInstance", "REALLoadObjectMethod", "pluginObjectType"}) {
    SCOPED_TRACE(entry);
    // Started without modules so that the entry is hidden before `load`; the module must not have
    // had a chance to find it. The same order is used in the blocks below.
    hostsim::Host& h = restartHost({}, {});
    h.hideEntry(entry);
    h.load("bitmapcore");
    Obj bm = h.construct("RawBitmap", kFormatCtor, static_cast<REALobject>(nullptr), RBInteger(4), RBInteger(4),
                         RBInteger(0), RBInteger(5));
    EXPECT_FALSE(h.get<bool>(bm.get(), "IsValid"));
    EXPECT_EQ(h.get<RBInteger>(bm.get(), "Width"), 0);
    // Writes a non-zero colour and then reads the same pixel, so the 0 that comes back shows that
    // the write was dropped.
    h.assign(bm.get(), rbdecl::kPixel, RBInteger(0), RBInteger(0), RBColor(0xFF));
    EXPECT_EQ(h.call<RBColor>(bm.get(), rbdecl::kPixel, RBInteger(0), RBInteger(0)), 0u);
  }
  // Without the block's size or the class check a caller's block cannot be
  // trusted and is refused.
  for (const char* entry : {"REALGetPropValueInteger", "RuntimeObjectIsa"}) {
    SCOPED_TRACE(entry);
    hostsim::Host& h = restartHost({}, {});
    h.hideEntry(entry);
    h.load("bitmapcore");
    // Exactly the 4 x 4 x 4 = 64 bytes the bitmap needs, so the block would be accepted if its
    // class and size could be checked.
    Obj block = h.newMemoryBlock(64);
    Obj bm = h.construct("RawBitmap", kFormatCtor, block.get(), RBInteger(4), RBInteger(4), RBInteger(0),
                         RBInteger(5));
    EXPECT_FALSE(h.get<bool>(bm.get(), "IsValid"));
    EXPECT_EQ(h.refCount(block.get()), 1);
    // Only caller blocks are affected: a bitmap that allocates its own memory still works on the
    // same host.
    Obj own = h.construct("RawBitmap", kCtor2, RBInteger(2), RBInteger(2));
    EXPECT_TRUE(h.get<bool>(own.get(), "IsValid"));
  }
  // Without the record lookup every member reads 0 and changes nothing.
  {
    hostsim::Host& h = restartHost({}, {});
    h.hideEntry("PluginGetClassData");
    h.load("bitmapcore");
    Obj bm = h.construct("RawBitmap", kCtor2, RBInteger(2), RBInteger(2));
    EXPECT_FALSE(h.get<bool>(bm.get(), "IsValid"));
    EXPECT_EQ(h.get<RBInteger>(bm.get(), "Width"), 0);
    EXPECT_FALSE(h.get<Obj>(bm.get(), "MemoryBlock"));
    // These two calls return nothing to compare; the test is that they come back without touching
    // a record they cannot find.
    h.call(bm.get(), rbdecl::kFillRect,
           RBInteger(0), RBInteger(0), RBInteger(2), RBInteger(2), RBColor(0));
    h.call(bm.get(), rbdecl::kClearICC);
  }
}

// ---- ICC profile ------------------------------------------------------------------------

TEST_F(RawBitmapHost, ICCProfileAttachCopyAndClear) {
  Obj a = make(3, 2, 2);
  Obj b = make(5, 2, 2);
  RawBitmapRecord* ra = record(a);
  // The length is given explicitly because the data starts with a zero byte; built from the
  // literal alone, the string would be empty.
  const std::string bytes("\x00\x01profile\xff", 10);
  // Attached the way bmpcodec does: through the handler's slot.
  ra->formatHandler->setICCProfile(ra, "Display P3", bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_TRUE(boolean(a, "HasICCColorProfile"));
  {
    Str name = host().get<Str>(a.get(), "ICCColorProfileName");
    EXPECT_EQ(name.bytes(), "Display P3");
    EXPECT_EQ(name.encoding(), static_cast<uint32_t>(kREALTextEncodingUTF8));
    Str data = host().get<Str>(a.get(), "ICCProfileData");
    EXPECT_EQ(data.bytes(), bytes);
    // Profile data is binary and carries encoding 0, while the name above is marked as UTF-8.
    EXPECT_EQ(data.encoding(), 0u);
  }
  // Copy onto another bitmap, then from itself (no change), then from nil.
  host().call(b.get(), rbdecl::kCopyICC, a.get());
  EXPECT_EQ(host().get<Str>(b.get(), "ICCProfileData").bytes(), bytes);
  EXPECT_EQ(host().get<Str>(b.get(), "ICCColorProfileName").bytes(), "Display P3");
  // The copy has a buffer of its own, so clearing or destroying one bitmap leaves the other's
  // profile intact.
  EXPECT_NE(record(b)->iccProfileData, ra->iccProfileData);
  // Copying clears or replaces the target's profile, so a bitmap given as its own source must keep
  // its data.
  host().call(b.get(), rbdecl::kCopyICC, b.get());
  EXPECT_EQ(host().get<Str>(b.get(), "ICCProfileData").bytes(), bytes);
  host().call(b.get(), rbdecl::kCopyICC, static_cast<REALobject>(nullptr));
  EXPECT_TRUE(boolean(b, "HasICCColorProfile"));

  // Clear: everything goes, the reserved fields too.
  ra->iccReserved8 = 3;
  ra->iccReserved32 = 4;
  host().call(a.get(), rbdecl::kClearICC);
  EXPECT_FALSE(boolean(a, "HasICCColorProfile"));
  EXPECT_TRUE(host().get<Str>(a.get(), "ICCColorProfileName").isNil());
  EXPECT_TRUE(host().get<Str>(a.get(), "ICCProfileData").isNil());
  EXPECT_EQ(ra->iccReserved8, 0);
  EXPECT_EQ(ra->iccReserved32, 0u);

  // Copying from a bitmap without a profile clears the profile.
  host().call(b.get(), rbdecl::kCopyICC, a.get());
  // A bitmap without a profile and a nil source differ: the first clears the target, the second
  // leaves it as it was.
  EXPECT_FALSE(boolean(b, "HasICCColorProfile"));
  EXPECT_TRUE(host().get<Str>(b.get(), "ICCColorProfileName").isNil());

  // A name without data: no profile, but the name reads back.
  ra->formatHandler->setICCProfile(ra, "just a name", nullptr, 0);
  // `HasICCColorProfile` follows the data and not the name, so a name alone does not count as a
  // profile.
  EXPECT_FALSE(boolean(a, "HasICCColorProfile"));
  EXPECT_EQ(host().get<Str>(a.get(), "ICCColorProfileName").bytes(), "just a name");
  // A negative length stores no data.
  ra->formatHandler->setICCProfile(ra, "n", bytes.data(), -5);
  EXPECT_FALSE(boolean(a, "HasICCColorProfile"));
  EXPECT_TRUE(host().get<Str>(a.get(), "ICCProfileData").isNil());
  // The finalizer frees what is left (the leak check runs under ASan).
  ra->formatHandler->setICCProfile(ra, "kept", bytes.data(), 4);
}

TEST_F(RawBitmapHost, ICCProfileOnInvalidBitmapsAndOtherClasses) {
  Obj bad = make(17, 1, 1);
  RawBitmapRecord* r = record(bad);
  // Without a handler the profile cannot be attached through its slot, so the copy below has to
  // work on the record without one.
  ASSERT_EQ(r->formatHandler, nullptr);  // no table for a value that is no format
  Obj good = make(3, 1, 1);
  RawBitmapRecord* g = record(good);
  g->formatHandler->setICCProfile(g, "p", "abc", 3);
  host().call(bad.get(), rbdecl::kCopyICC, good.get());
  EXPECT_EQ(host().get<Str>(bad.get(), "ICCProfileData").bytes(), "abc");
  // A source of another class is ignored.
  Obj block = host().newMemoryBlock(16);
  // The profile stays, in contrast to a source that is a bitmap without a profile, which would
  // have cleared it.
  host().call(good.get(), rbdecl::kCopyICC, block.get());
  EXPECT_EQ(host().get<Str>(good.get(), "ICCProfileData").bytes(), "abc");
}

}  // namespace
