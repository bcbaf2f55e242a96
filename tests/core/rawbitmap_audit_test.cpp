// RawBitmap handed hostile arguments through the stand-in host: every
// constructor with extreme sizes, channel counts, row lengths, formats and
// blocks; every method on bitmaps that are valid, refused or never
// constructed, with extreme coordinates, NaN and infinite components, every
// format value and objects of other classes where a RawBitmap is declared.
// A member may answer 0, nil or an invalid bitmap; it may never touch a byte
// outside its target (checked on every build through pattern-filled blocks,
// and byte-exact under the address sanitizer).
#include <gtest/gtest.h>

#include "audit_support.h"
#include "host_decls.h"
#include "host_fixture.h"

namespace {

using namespace audit;

class RawBitmapAudit : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore"}; }

  RBInteger integer(REALobject o, const char* p) { return host().get<RBInteger>(o, p); }
  RawBitmapRecord* record(REALobject o) { return static_cast<RawBitmapRecord*>(host().classData(o, "RawBitmap")); }

  void expectConsistent(REALobject bm, const std::string& what) { expectConsistentBitmap(host(), bm, what); }

  // Every property reads without harm; an invalid bitmap reads as empty.
  void expectProperties(REALobject bm, bool valid, const std::string& what) {
    for (const char* p : {"Width", "Height", "Channels", "ColorSpace", "RowBytes", "Depth", "PixelBytes",
                          "HorizontalResolution", "VerticalResolution", "ImageFormat"})
      (void)integer(bm, p);
    for (const char* p : {"HasAlphaChannel", "IsValid", "HasICCColorProfile", "IsFloatPixelMap", "Premultiplied"})
      (void)host().get<bool>(bm, p);
    Str name = host().get<Str>(bm, "ICCColorProfileName");
    Str data = host().get<Str>(bm, "ICCProfileData");
    Obj block = host().get<Obj>(bm, "MemoryBlock");
    EXPECT_EQ(host().get<bool>(bm, "IsValid"), valid) << what;
    if (!valid) {
      EXPECT_FALSE(block) << what;
      EXPECT_EQ(integer(bm, "Width"), 0) << what;
    }
    expectConsistent(bm, what);
  }

  // A result that is nil, the bitmap itself, or a consistent bitmap.
  void expectResult(const Obj& result, REALobject self, const std::string& what) {
    if (!result || result.get() == self) return;
    ASSERT_EQ(host().className(result.get()), "RawBitmap") << what;
    expectConsistent(result.get(), what);
  }
};

// ---- constructors ---------------------------------------------------------------

TEST_F(RawBitmapAudit, ChannelConstructorsWithExtremeArguments) {
  const std::vector<RBInteger> sizes = [] {
    std::vector<RBInteger> v = extremeIntegers();
    v.push_back(3);
    return v;
  }();
  const std::vector<RBInteger> channels = {std::numeric_limits<RBInteger>::min(), -1, 0, 1, 2, 3, 4, 5, 255,
                                           std::numeric_limits<RBInteger>::max()};
  for (RBInteger w : sizes)
    for (RBInteger h : sizes) {
      const std::string what = "(" + show(w) + ", " + show(h);
      Obj a = host().construct("RawBitmap", kCtor2, w, h);
      expectConsistent(a.get(), "Constructor" + what + ")");
      if (host().get<bool>(a.get(), "IsValid")) {
        EXPECT_EQ(integer(a.get(), "Width"), w);
        EXPECT_EQ(integer(a.get(), "RowBytes"), w * 4);
      }
      for (RBInteger c : channels) {
        Obj b = host().construct("RawBitmap", kCtor3, w, h, c);
        expectConsistent(b.get(), "Constructor" + what + ", " + show(c) + ")");
        if (host().get<bool>(b.get(), "IsValid")) {
          EXPECT_TRUE(c >= 1 && c <= 4);
          EXPECT_EQ(integer(b.get(), "Channels"), c);
        }
      }
    }
  // The four-argument form: every row length with a few channel counts.
  for (RBInteger w : sizes)
    for (RBInteger h : sizes)
      for (RBInteger rb : sizes)
        for (RBInteger c : {RBInteger(0), RBInteger(1), RBInteger(4), RBInteger(5)}) {
          Obj b = host().construct("RawBitmap", kCtor4, w, h, c, rb);
          const std::string what = "Constructor(" + show(w) + ", " + show(h) + ", " + show(c) + ", " + show(rb) + ")";
          expectConsistent(b.get(), what);
          if (host().get<bool>(b.get(), "IsValid")) {
            EXPECT_EQ(integer(b.get(), "RowBytes"), rb) << what;
          }
        }
}

// Sizes and row lengths with and without a caller block; a block that is
// too small, of the wrong class or nil-addressed is refused.
TEST_F(RawBitmapAudit, FormatConstructorWithExtremeSizes) {
  const std::vector<RBInteger> sizes = [] {
    std::vector<RBInteger> v = extremeIntegers();
    v.push_back(3);
    return v;
  }();
  Obj block = host().newMemoryBlock(64);
  for (RBInteger f : {RBInteger(0), RBInteger(5), RBInteger(16), RBInteger(30)})
    for (RBInteger w : sizes)
      for (RBInteger h : sizes)
        for (RBInteger rb : sizes)
          for (REALobject src : {static_cast<REALobject>(nullptr), block.get()}) {
            const std::string what = "format " + show(f) + " (" + show(w) + " x " + show(h) + ", rowBytes " + show(rb) +
                                     (src ? ", on a 64-byte block)" : ")");
            Obj b = formatBitmap(host(), f, w, h, rb, src);
            expectConsistent(b.get(), what);
            if (!host().get<bool>(b.get(), "IsValid")) continue;
            EXPECT_EQ(integer(b.get(), "Width"), w) << what;
            EXPECT_EQ(integer(b.get(), "Height"), h) << what;
            if (src) {
              Obj used = host().get<Obj>(b.get(), "MemoryBlock");
              EXPECT_EQ(used.get(), block.get()) << what;
            }
          }
}

TEST_F(RawBitmapAudit, FormatConstructorWithEveryFormatValue) {
  for (RBInteger f : enumValues()) {
    Obj b = formatBitmap(host(), f, 3, 2);
    const std::string what = "format " + show(f);
    expectConsistent(b.get(), what);
    EXPECT_EQ(host().get<bool>(b.get(), "IsValid"), isFormat(f)) << what;
    EXPECT_EQ(integer(b.get(), "ImageFormat"), isFormat(f) ? f : 0) << what;
  }
}

// Objects that are no MemoryBlock, and blocks that hold no memory, are
// never taken as the pixel buffer.
TEST_F(RawBitmapAudit, FormatConstructorRefusesBlocksItCannotUse) {
  std::vector<Named> offered = strangers(host(), scratchPath("x"));
  offered.push_back({"RawBitmap", formatBitmap(host(), 5, 4, 4)});
  offered.push_back({"MemoryBlock of -1 bytes", host().construct("MemoryBlock", rbdecl::kMemoryBlockCtor,
                                                                  RBInteger(-1))});
  offered.push_back({"MemoryBlock over the host's limit",
                     host().construct("MemoryBlock", rbdecl::kMemoryBlockCtor, std::numeric_limits<RBInteger>::max())});
  offered.push_back({"MemoryBlock never constructed", host().newObject("MemoryBlock")});
  offered.push_back({"empty MemoryBlock", host().newMemoryBlock(0)});
  for (Named& n : offered) {
    if (n.name == "MemoryBlock") continue;   // 64 bytes: big enough for 2 x 2 RGBA
    Obj b = formatBitmap(host(), 5, 2, 2, 0, n.obj.get());
    expectConsistent(b.get(), n.name);
    EXPECT_FALSE(host().get<bool>(b.get(), "IsValid")) << n.name;
  }
}

// A constructor called again on a bitmap another constructor refused (or
// accepted) leaves a bitmap whose every field describes its new layout:
// nothing of the earlier format's table row (float flag, row blits, key
// offset) survives into it.
TEST_F(RawBitmapAudit, SecondConstructorCallLeavesConsistentBitmap) {
  for (RBInteger first : enumValues()) {
    for (int second = 0; second < 4; ++second) {
      Obj bm = formatBitmap(host(), first, 0, 2);   // refused after the table row was stored
      const std::string what = "format " + show(first) + " refused, then constructor " + std::to_string(second);
      switch (second) {
        case 0: host().call(bm.get(), kCtor2, RBInteger(3), RBInteger(2)); break;
        case 1: host().call(bm.get(), kCtor3, RBInteger(3), RBInteger(2), RBInteger(1)); break;
        case 2: host().call(bm.get(), kCtor4, RBInteger(3), RBInteger(2), RBInteger(3), RBInteger(12)); break;
        case 3: host().call(bm.get(), kFormatCtor, nullptr, RBInteger(3), RBInteger(2), RBInteger(0), RBInteger(3)); break;
      }
      expectConsistent(bm.get(), what);
      ASSERT_TRUE(host().get<bool>(bm.get(), "IsValid")) << what;
      const RawBitmapRecord* r = record(bm.get());
      EXPECT_EQ(r->isFloat, 0) << what;
      EXPECT_FALSE(host().get<bool>(bm.get(), "IsFloatPixelMap")) << what;
      EXPECT_EQ(r->depth, 8) << what;
      if (second < 3) {
        EXPECT_EQ(r->blitRowToRGB, nullptr) << what;
        EXPECT_EQ(r->blitRowToRGBA, nullptr) << what;
      }
      // Drawing it onto an RGB bitmap and back reads only its own pixels.
      Obj dst = formatBitmap(host(), 3, 3, 2);
      host().call(dst.get(), kDrawBitmap, bm.get(), RBInteger(0), RBInteger(0));
      host().call(bm.get(), kDrawBitmap, dst.get(), RBInteger(0), RBInteger(0));
      // A valid bitmap takes no second buffer.
      Obj block = host().get<Obj>(bm.get(), "MemoryBlock");
      host().call(bm.get(), kCtor2, RBInteger(50), RBInteger(50));
      Obj still = host().get<Obj>(bm.get(), "MemoryBlock");
      EXPECT_EQ(still.get(), block.get()) << what;
      EXPECT_EQ(integer(bm.get(), "Width"), 3) << what;
    }
  }
}

// ---- methods on bitmaps without pixels ----------------------------------------------

// Every method on a bitmap that has no pixels answers 0, nil or an invalid
// bitmap and leaves every block it was offered alone.
TEST_F(RawBitmapAudit, EveryMethodOnInvalidBitmaps) {
  std::vector<Bitmap> subjects = invalidBitmaps(host());
  Obj good = formatBitmap(host(), 5, 3, 2);
  for (Bitmap& s : subjects) {
    REALobject bm = s.bm.get();
    const std::string& what = s.name;
    ASSERT_FALSE(isValid(host(), bm)) << what;
    // A peer may set the premultiplied flag; nothing has pixels to change.
    if (RawBitmapRecord* r = record(bm)) r->premultiplied = 1;
    fillPattern(host(), s.callerBlock.get(), 7);
    const Bytes offered = blockBytes(host(), s.callerBlock.get());
    for (RBInteger x : positionsAround(0))
      for (RBInteger y : {RBInteger(0), RBInteger(-1), RBInteger(1), std::numeric_limits<RBInteger>::max()}) {
        EXPECT_EQ(host().call<RBColor>(bm, kPixel, x, y), 0u) << what;
        host().assign(bm, kPixel, x, y, RBColor(0x12345678));
        EXPECT_EQ(host().call<uint8_t>(bm, kPixelAlpha, x, y), 0) << what;
        host().assign(bm, kPixelAlpha, x, y, uint8_t(99));
        float c[5] = {-7, -7, -7, -7, -7};
        host().call(bm, kGetComponents, x, y, &c[0], &c[1], &c[2], &c[3], &c[4]);
        for (float v : c) EXPECT_EQ(v, -7.0f) << what;
        host().call(bm, kSetComponents, x, y, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
        host().call(bm, kFillRect, x, y, std::numeric_limits<RBInteger>::max(), std::numeric_limits<RBInteger>::max(),
                    RBColor(0));
        host().call(bm, kFillRectAlpha, x, y, std::numeric_limits<RBInteger>::max(), RBInteger(10), uint8_t(1));
        const RBInteger nx = static_cast<RBInteger>(0 - static_cast<uintptr_t>(x));
        const RBInteger ny = static_cast<RBInteger>(0 - static_cast<uintptr_t>(y));
        host().call(bm, kDrawLine, x, y, nx, ny, RBColor(0));
        host().call(bm, kDrawLineAA, x, y, nx, ny, RBColor(0));
        host().call(bm, kDrawBitmap, good.get(), x, y);
        host().call(good.get(), kDrawBitmap, bm, x, y);
      }
    host().call(bm, kUnpremultiply);
    host().call(bm, kCopyICC, good.get());
    host().call(bm, kClearICC);
    EXPECT_FALSE(host().get<bool>(bm, "HasICCColorProfile")) << what;
    for (bool alpha : {false, true}) {
      Obj clone = host().call<Obj>(bm, kClone, alpha);
      expectResult(clone, bm, what + " Clone");
      if (clone) {
        EXPECT_FALSE(isValid(host(), clone.get())) << what;
      }
    }
    for (RBInteger f : enumValues()) {
      Obj converted = host().call<Obj>(bm, kConvert, f);
      expectResult(converted, bm, what + " Convert " + show(f));
      if (converted && converted.get() != bm) {
        EXPECT_FALSE(isValid(host(), converted.get())) << what;
      }
    }
    expectProperties(bm, false, what);
    EXPECT_EQ(blockBytes(host(), s.callerBlock.get()), offered) << what << ": the refused block was written";
  }
}

// ---- methods on valid bitmaps, at and beyond their edges ----------------------------

class ValidBitmapAudit : public RawBitmapAudit {
 protected:
  struct Layout {
    RBInteger w, h, rowBytes, pixelBytes;
    bool pixel(size_t offset) const {   // a byte of some pixel (not row padding)
      const RBInteger o = static_cast<RBInteger>(offset);
      return o / rowBytes < h && o % rowBytes < w * pixelBytes;
    }
    bool inPixel(size_t offset, RBInteger x, RBInteger y) const {
      const RBInteger start = y * rowBytes + x * pixelBytes, o = static_cast<RBInteger>(offset);
      return o >= start && o < start + pixelBytes;
    }
  };

  Layout layout(REALobject bm) {
    return Layout{integer(bm, "Width"), integer(bm, "Height"), integer(bm, "RowBytes"), integer(bm, "PixelBytes")};
  }
};

// Single-pixel members at every pair of extreme and edge coordinates: reads
// outside give 0 (outputs untouched), writes outside change nothing, writes
// inside change only that pixel's bytes.
TEST_F(ValidBitmapAudit, SinglePixelMembersAtExtremeCoordinates) {
  std::vector<Bitmap> subjects = validBitmaps(host());
  for (Bitmap& s : subjects) {
    REALobject bm = s.bm.get();
    ASSERT_TRUE(isValid(host(), bm)) << s.name;
    const Layout L = layout(bm);
    Obj block = host().get<Obj>(bm, "MemoryBlock");
    fillPattern(host(), block.get(), 3);
    const std::vector<RBInteger> xs = positionsAround(L.w), ys = positionsAround(L.h);
    for (RBInteger x : xs)
      for (RBInteger y : ys) {
        const bool inside = x >= 0 && x < L.w && y >= 0 && y < L.h;
        const std::string what = s.name + " at (" + show(x) + ", " + show(y) + ")";
        auto allowed = [&](size_t i) { return inside && L.inPixel(i, x, y); };
        Bytes before = blockBytes(host(), block.get());
        const RBColor c = host().call<RBColor>(bm, kPixel, x, y);
        const uint8_t a = host().call<uint8_t>(bm, kPixelAlpha, x, y);
        float comp[5] = {-7, -7, -7, -7, -7};
        host().call(bm, kGetComponents, x, y, &comp[0], &comp[1], &comp[2], &comp[3], &comp[4]);
        if (!inside) {
          EXPECT_EQ(c, 0u) << what;
          EXPECT_EQ(a, 0) << what;
          for (float v : comp) EXPECT_EQ(v, -7.0f) << what;
        }
        EXPECT_EQ(blockBytes(host(), block.get()), before) << what << ": a read wrote";
        host().assign(bm, kPixel, x, y, RBColor(0x80FF8040));
        host().assign(bm, kPixelAlpha, x, y, uint8_t(0x33));
        host().call(bm, kSetComponents, x, y, 0.25f, 0.5f, 0.75f, 1.0f, 0.125f);
        EXPECT_EQ(firstForbiddenChange(before, blockBytes(host(), block.get()), allowed), -1) << what;
      }
  }
}

// NaN, infinities and huge components are stored as some value of the
// channel, inside the pixel, the same on every call.
TEST_F(ValidBitmapAudit, ComponentsThatAreNoNumbers) {
  std::vector<Bitmap> subjects = validBitmaps(host());
  for (Bitmap& s : subjects) {
    REALobject bm = s.bm.get();
    const Layout L = layout(bm);
    Obj block = host().get<Obj>(bm, "MemoryBlock");
    fillPattern(host(), block.get(), 11);
    for (float v : hostileFloats()) {
      const std::string what = s.name + " with " + std::to_string(v);
      const Bytes before = blockBytes(host(), block.get());
      host().call(bm, kSetComponents, RBInteger(1), RBInteger(1), v, v, v, v, v);
      const Bytes once = blockBytes(host(), block.get());
      EXPECT_EQ(firstForbiddenChange(before, once, [&](size_t i) { return L.inPixel(i, 1, 1); }), -1) << what;
      host().call(bm, kSetComponents, RBInteger(1), RBInteger(1), v, v, v, v, v);
      EXPECT_EQ(blockBytes(host(), block.get()), once) << what << ": not the same bytes twice";
      float out[5] = {0, 0, 0, 0, 0};
      host().call(bm, kGetComponents, RBInteger(1), RBInteger(1), &out[0], &out[1], &out[2], &out[3], &out[4]);
      // Integer channels read back inside 0..1.
      if (!host().get<bool>(bm, "IsFloatPixelMap")) {
        for (float o : out) EXPECT_TRUE(o >= 0.0f && o <= 1.0f) << what << " read back " << o;
      }
    }
  }
}

// Rectangle fills with every combination of extreme positions and sizes
// write only the pixels of the clipped rectangle.
TEST_F(ValidBitmapAudit, FillsWithExtremeRectangles) {
  std::vector<Bitmap> subjects = validBitmaps(host(), 3, 2, false);
  for (Bitmap& s : subjects) {
    REALobject bm = s.bm.get();
    const Layout L = layout(bm);
    Obj block = host().get<Obj>(bm, "MemoryBlock");
    const std::vector<RBInteger> xs = fewPositions(L.w), ys = fewPositions(L.h);
    for (RBInteger x : xs)
      for (RBInteger y : ys)
        for (RBInteger w : xs)
          for (RBInteger h : ys) {
            // The clipped rectangle, in exact arithmetic.
            const long double right = static_cast<long double>(x) + w - 1, bottom = static_cast<long double>(y) + h - 1;
            auto allowed = [&](size_t i) {
              const RBInteger o = static_cast<RBInteger>(i), py = o / L.rowBytes, px = (o % L.rowBytes) / L.pixelBytes;
              return L.pixel(i) && px >= x && px <= right && py >= y && py <= bottom;
            };
            const std::string what = s.name + " FillRect(" + show(x) + ", " + show(y) + ", " + show(w) + ", " + show(h) + ")";
            fillPattern(host(), block.get(), static_cast<uint8_t>(x + y));
            Bytes before = blockBytes(host(), block.get());
            host().call(bm, kFillRect, x, y, w, h, RBColor(0x00A0B0C0));
            EXPECT_EQ(firstForbiddenChange(before, blockBytes(host(), block.get()), allowed), -1) << what;
            before = blockBytes(host(), block.get());
            host().call(bm, kFillRectAlpha, x, y, w, h, uint8_t(0x5A));
            EXPECT_EQ(firstForbiddenChange(before, blockBytes(host(), block.get()), allowed), -1) << what << " alpha";
          }
  }
}

// Lines between every pair of extreme points end, and touch pixels only.
TEST_F(ValidBitmapAudit, LinesBetweenExtremePoints) {
  std::vector<Bitmap> subjects = validBitmaps(host(), 3, 2, false);
  for (Bitmap& s : subjects) {
    REALobject bm = s.bm.get();
    const Layout L = layout(bm);
    Obj block = host().get<Obj>(bm, "MemoryBlock");
    fillPattern(host(), block.get(), 5);
    const std::vector<RBInteger> xs = fewPositions(L.w), ys = fewPositions(L.h);
    for (RBInteger x1 : xs)
      for (RBInteger y1 : ys)
        for (RBInteger x2 : xs)
          for (RBInteger y2 : ys) {
            const std::string what = s.name + " line (" + show(x1) + ", " + show(y1) + ") - (" + show(x2) + ", " +
                                     show(y2) + ")";
            const Bytes before = blockBytes(host(), block.get());
            host().call(bm, kDrawLine, x1, y1, x2, y2, RBColor(0x11223344));
            host().call(bm, kDrawLineAA, x1, y1, x2, y2, RBColor(0x55667788));
            EXPECT_EQ(firstForbiddenChange(before, blockBytes(host(), block.get()), [&](size_t i) { return L.pixel(i); }),
                      -1)
                << what;
          }
  }
}

// DrawBitmap with every kind of source at extreme positions: other
// classes, invalid bitmaps, every format, the bitmap itself.
TEST_F(ValidBitmapAudit, DrawBitmapWithHostileSources) {
  std::vector<Bitmap> targets = validBitmaps(host());
  std::vector<Bitmap> sources = validBitmaps(host(), 4, 3);
  for (Bitmap& b : invalidBitmaps(host(), false)) sources.push_back(std::move(b));
  std::vector<Named> others = strangers(host(), scratchPath("x"));
  for (Named& n : others) sources.push_back({n.name, std::move(n.obj), false});
  sources.push_back({"nil", Obj(), false});
  for (Bitmap& t : targets) {
    REALobject bm = t.bm.get();
    const Layout L = layout(bm);
    Obj block = host().get<Obj>(bm, "MemoryBlock");
    fillPattern(host(), block.get(), 9);
    auto drawFrom = [&](REALobject src, const std::string& name) {
      for (RBInteger x : fewPositions(L.w))
        for (RBInteger y : fewPositions(L.h)) {
          const Bytes before = blockBytes(host(), block.get());
          host().call(bm, kDrawBitmap, src, x, y);
          EXPECT_EQ(firstForbiddenChange(before, blockBytes(host(), block.get()), [&](size_t i) { return L.pixel(i); }),
                    -1)
              << t.name << " <- " << name << " at (" << show(x) << ", " << show(y) << ")";
        }
    };
    for (Bitmap& s : sources) drawFrom(s.bm.get(), s.name);
    drawFrom(bm, "itself");
  }
}

// Convert to every format value and Clone: results are nil, the bitmap
// itself, or bitmaps of the same size whose block holds all their rows.
TEST_F(ValidBitmapAudit, ConvertToEveryFormatValueAndClone) {
  std::vector<Bitmap> subjects = validBitmaps(host());
  for (Bitmap& s : subjects) {
    REALobject bm = s.bm.get();
    Obj block = host().get<Obj>(bm, "MemoryBlock");
    fillPattern(host(), block.get(), 1);
    const Bytes before = blockBytes(host(), block.get());
    const RBInteger w = integer(bm, "Width"), h = integer(bm, "Height");
    for (RBInteger f : enumValues()) {
      const std::string what = s.name + " Convert " + show(f);
      Obj out = host().call<Obj>(bm, kConvert, f);
      expectResult(out, bm, what);
      if (out && out.get() != bm && isValid(host(), out.get())) {
        EXPECT_TRUE(isFormat(f)) << what;
        EXPECT_EQ(integer(out.get(), "ImageFormat"), f) << what;
        EXPECT_EQ(integer(out.get(), "Width"), w) << what;
        EXPECT_EQ(integer(out.get(), "Height"), h) << what;
      }
      if (out.get() == bm) {
        EXPECT_EQ(integer(bm, "ImageFormat"), f) << what;
      }
    }
    for (bool alpha : {false, true}) {
      Obj clone = host().call<Obj>(bm, kClone, alpha);
      ASSERT_TRUE(clone) << s.name;
      expectResult(clone, bm, s.name + " Clone");
      EXPECT_TRUE(isValid(host(), clone.get())) << s.name;
      EXPECT_EQ(integer(clone.get(), "Width"), w) << s.name;
    }
    EXPECT_EQ(blockBytes(host(), block.get()), before) << s.name << ": the source changed";
  }
}

// Unpremultiply with the flag set by a peer touches pixels only.
TEST_F(ValidBitmapAudit, UnpremultiplyTouchesPixelsOnly) {
  std::vector<Bitmap> subjects = validBitmaps(host());
  for (Bitmap& s : subjects) {
    REALobject bm = s.bm.get();
    const Layout L = layout(bm);
    Obj block = host().get<Obj>(bm, "MemoryBlock");
    fillPattern(host(), block.get(), 200);
    record(bm)->premultiplied = 1;
    const Bytes before = blockBytes(host(), block.get());
    host().call(bm, kUnpremultiply);
    host().call(bm, kUnpremultiply);
    EXPECT_EQ(firstForbiddenChange(before, blockBytes(host(), block.get()), [&](size_t i) { return L.pixel(i); }), -1)
        << s.name;
  }
}

// The profile members with sources of other classes, invalid bitmaps and
// the bitmap itself: a profile is copied only from a RawBitmap.
TEST_F(ValidBitmapAudit, ProfileMembersWithHostileSources) {
  Obj bm = formatBitmap(host(), 5, 3, 2);
  RawBitmapRecord* r = record(bm.get());
  const char kName[] = "audit profile";
  const uint8_t kData[] = {1, 2, 3, 4, 5};
  r->formatHandler->setICCProfile(r, kName, kData, 5);
  std::vector<Named> others = strangers(host(), scratchPath("x"));
  for (Named& n : others) {
    host().call(bm.get(), kCopyICC, n.obj.get());
    EXPECT_TRUE(host().get<bool>(bm.get(), "HasICCColorProfile")) << n.name;
    EXPECT_EQ(host().get<Str>(bm.get(), "ICCProfileData").bytes(), std::string("\1\2\3\4\5")) << n.name;
  }
  host().call(bm.get(), kCopyICC, nullptr);
  host().call(bm.get(), kCopyICC, bm.get());
  EXPECT_EQ(host().get<Str>(bm.get(), "ICCColorProfileName").bytes(), kName);
  // From invalid bitmaps: they have no profile, so the copy clears it.
  std::vector<Bitmap> invalid = invalidBitmaps(host(), false);
  for (Bitmap& s : invalid) {
    r->formatHandler->setICCProfile(r, kName, kData, 5);
    host().call(bm.get(), kCopyICC, s.bm.get());
    EXPECT_FALSE(host().get<bool>(bm.get(), "HasICCColorProfile")) << s.name;
    // And onto them: an invalid bitmap may carry a profile.
    host().call(s.bm.get(), kCopyICC, bm.get());
    host().call(s.bm.get(), kClearICC);
    EXPECT_TRUE(host().get<Str>(s.bm.get(), "ICCProfileData").isNil()) << s.name;
  }
  // A profile length a peer set negative reads as no data.
  r->formatHandler->setICCProfile(r, kName, kData, -5);
  EXPECT_TRUE(host().get<Str>(bm.get(), "ICCProfileData").isNil());
  Obj clone = host().call<Obj>(bm.get(), kClone, false);
  EXPECT_TRUE(host().get<Str>(clone.get(), "ICCProfileData").isNil());
}

// A subclass host code derives from RawBitmap is a RawBitmap everywhere.
TEST_F(ValidBitmapAudit, HostSubclassIsABitmap) {
  host().defineClass("AuditBitmap").super("RawBitmap").registerClass();
  Obj sub = host().construct("AuditBitmap", kCtor2, RBInteger(3), RBInteger(2));
  ASSERT_TRUE(isValid(host(), sub.get()));
  host().call(sub.get(), kFillRect, RBInteger(0), RBInteger(0), RBInteger(3), RBInteger(2), RBColor(0x00102030));
  Obj dst = formatBitmap(host(), 3, 3, 2);
  host().call(dst.get(), kDrawBitmap, sub.get(), RBInteger(0), RBInteger(0));
  EXPECT_EQ(host().call<RBColor>(dst.get(), kPixel, RBInteger(2), RBInteger(1)), 0x00102030u);
  Obj clone = host().call<Obj>(sub.get(), kClone, false);
  EXPECT_TRUE(isValid(host(), clone.get()));
}

}  // namespace
