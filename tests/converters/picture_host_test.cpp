// The stand-in host's Picture and Graphics: native storage by kind, as the
// picture description hands it out, masks, drawing by both routes, and the
// imitation Win32 calls that reach desktop pixels on systems without Windows.
#include <cstring>

#include "../../converters/win32_abi.h"
#include "host_decls.h"
#include "host_fixture.h"
#include "internal.h"
#include "picture.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using hostsim::Obj;
using hostsim::Rgba;
using Bytes = std::vector<uint8_t>;

namespace {

using rbdecl::kAlphaPicture;
using rbdecl::kDepthPicture;
// This returns the mask a picture holds. Its Boolean argument decides whether a missing mask is
// created (true) or reported as nil (false).
constexpr const char* kMaskGet = rbdecl::kPictureMask;
constexpr const char* kMaskSet = rbdecl::kPictureSetMask;
// The text selects the method by its full declaration. The first four numbers place the target
// rectangle and the last four the source rectangle, so unequal sizes scale the image.
const char kDraw[] =
    "DrawPicture(image as Picture,x as Double,y as Double,w1 as Double,h1 as Double,sx as Double,sy as Double,"
    "w2 as Double,h2 as Double)";

// Pictures are made through the host's own constructors, and native entries are reached through
// its override table. Everything here acts on the current host, so a picture or entry pointer
// taken before restartHost does not belong to the host that follows.
class PictureHostTest : public HostTest {
 protected:
  Obj alphaPicture(int w, int h) { return host().construct("Picture", kAlphaPicture, RBInteger(w), RBInteger(h)); }
  // Depth 32 is the usual case. The tests also pass 16 for shallow storage, 24, which is stored as
  // 32 bits, and 7, which gives an object without valid pixels.
  Obj plainPicture(int w, int h, int depth = 32) {
    return host().construct("Picture", kDepthPicture, RBInteger(w), RBInteger(h), RBInteger(depth));
  }
  // An entry that is not in the table comes back as nullptr. The cast is unchecked, so Fn has to
  // match the signature of the named entry.
  template <typename Fn>
  Fn entry(const char* name) {
    auto& o = host().impl().entryOverrides;
    auto it = o.find(name);
    return it == o.end() ? nullptr : reinterpret_cast<Fn>(it->second);
  }
  // The description is copied out and the lock closed before returning, which keeps the lock count
  // balanced. Callers go on to use pictureData after the unlock, so they must keep the picture
  // alive while they do.
  REALpictureDescription describe(REALobject pic) {
    REALpictureDescription d{};
    auto lock = entry<REALLockPictureDescription_fn>("lockPictureDescription");
    auto unlock = entry<REALUnlockPictureDescription_fn>("unlockPictureDescription");
    EXPECT_TRUE(lock(pic, &d));
    unlock(pic);
    return d;
  }
  void draw(REALobject into, REALobject pic, double x, double y, double w1, double h1, double sx, double sy, double w2,
            double h2) {
    Obj g = host().get<Obj>(into, "Graphics");
    // A failed ASSERT leaves only this helper. The calling test carries on to its colour checks,
    // which then see an unchanged target.
    ASSERT_TRUE(g);
    host().call(g.get(), kDraw, pic, x, y, w1, h1, sx, sy, w2, h2);
  }
};

}  // namespace

TEST_F(PictureHostTest, KindsAndFirstContents) {
  struct Case {
    int kind;
    bool console;
  } const cases[] = {{5, false}, {7, false}, {11, false}, {14, false}, {10, true}};
  for (const Case& c : cases) {
    hostsim::HostOptions o;
    o.pictureKind = c.kind;
    o.console = c.console;
    // Both pictures below live in the loop body, so they are released before the next pass
    // restarts the host.
    restartHost(o, {});
    Obj alpha = alphaPicture(3, 2);
    Obj plain = plainPicture(3, 2);
    for (REALobject p : {alpha.get(), plain.get()}) {
      const hostsim::PictureInfo info = hostsim::pictureInfo(host(), p);
      ASSERT_TRUE(info.valid) << c.kind;
      EXPECT_EQ(info.kind, static_cast<uint32_t>(c.kind));
      EXPECT_EQ(info.width, 3);
      EXPECT_EQ(info.height, 2);
      EXPECT_EQ(info.nativeBits, 32);
      const REALpictureDescription d = describe(p);
      EXPECT_EQ(d.pictureKind, static_cast<uint32_t>(c.kind));
      EXPECT_EQ(d.width, 3);
      EXPECT_EQ(d.height, 2);
      EXPECT_NE(d.pictureData, nullptr);
      // describe locked and unlocked the picture just before, so a count other than 0 means the
      // pair did not balance.
      EXPECT_EQ(hostsim::pictureInfo(host(), p).descriptionLocks, 0);
    }
    EXPECT_TRUE(host().get<bool>(alpha.get(), "HasAlphaChannel"));
    EXPECT_FALSE(host().get<bool>(plain.get(), "HasAlphaChannel"));
    EXPECT_EQ(host().get<RBInteger>(plain.get(), "Depth"), 32);
    EXPECT_EQ(host().get<RBInteger>(plain.get(), "ImageCount"), 1);
    EXPECT_EQ(host().get<RBInteger>(plain.get(), "HorizontalResolution"), 72);
    EXPECT_EQ(host().get<RBInteger>(plain.get(), "VerticalResolution"), 72);
    // Pixel (2, 1) is the last of a 3 x 2 picture, so the initial fill has to reach the end. Alpha
    // pictures start fully transparent, plain ones opaque white.
    EXPECT_EQ(hostsim::pictureColour(host(), alpha.get(), 2, 1), (Rgba{0, 0, 0, 0})) << c.kind;
    EXPECT_EQ(hostsim::pictureColour(host(), plain.get(), 2, 1), (Rgba{255, 255, 255, 255})) << c.kind;
    const Bytes plainBytes = hostsim::pictureBytes(host(), plain.get());
    // This looks at the raw fourth byte, not the colour read back. The console kind stores opaque
    // as 0 where the desktop kinds store 255, although both read back as alpha 255 above.
    EXPECT_EQ(plainBytes[3], c.console ? 0 : 255);
  }
}

// The console image object: the row table's address at byte 7256, one
// address per row, rows in no particular order in memory.
TEST_F(PictureHostTest, ConsoleRowTable) {
  hostsim::HostOptions o;
  o.console = true;
  restartHost(o, {});
  Obj pic = alphaPicture(4, 3);
  hostsim::setPictureColour(host(), pic.get(), 1, 2, Rgba{10, 20, 30, 128});
  const REALpictureDescription d = describe(pic.get());
  uint8_t** rows = nullptr;
  // The pointer is copied out of untyped bytes instead of being read through a cast pointer.
  std::memcpy(&rows, static_cast<uint8_t*>(d.pictureData) + 7256, sizeof rows);
  ASSERT_NE(rows, nullptr);
  // Row 2, pixel 1: pixels take 4 bytes, stored as blue, green, red and then a transparency value.
  const uint8_t* px = rows[2] + 4;
  EXPECT_EQ(px[0], 30);
  EXPECT_EQ(px[1], 20);
  EXPECT_EQ(px[2], 10);
  // Console alpha is inverted and has seven bits: 255 becomes 0 (opaque) and 0 becomes 127
  // (transparent). Here 128 >> 1 is 64, so the byte is 63.
  EXPECT_EQ(px[3], 127 - (128 >> 1));
  EXPECT_NE(rows[1] + 16, rows[2]);   // no row distance to rely on
}

// Premultiplied pictures store colour x alpha; the host reads it back.
TEST_F(PictureHostTest, PremultipliedStorage) {
  for (int kind : {11, 14}) {
    hostsim::HostOptions o;
    o.pictureKind = kind;
    restartHost(o, {});
    Obj pic = alphaPicture(1, 1);
    hostsim::setPictureColour(host(), pic.get(), 0, 0, Rgba{200, 100, 0, 128});
    // Red 200 x 128 / 255 is 100.4, kept as 100, and green 100 gives 50.2, kept as 50. The bytes
    // run blue, green, red, alpha.
    EXPECT_EQ(hostsim::pictureBytes(host(), pic.get()), (Bytes{0, 50, 100, 128})) << kind;
    // Reading back divides by alpha and rounds: 100 x 255 / 128 is 199.2, so red returns as 199,
    // and 50 gives 99.6, so green returns as 100. The converter test expects 198 from the same
    // stored 100, because the converter does its own arithmetic.
    EXPECT_EQ(hostsim::pictureColour(host(), pic.get(), 0, 0), (Rgba{199, 100, 0, 128})) << kind;
  }
}

TEST_F(PictureHostTest, ShallowDIBs) {
  for (int kind : {5, 7}) {
    hostsim::HostOptions o;
    o.pictureKind = kind;
    restartHost(o, {});
    Obj pic = plainPicture(3, 1, 16);
    EXPECT_EQ(hostsim::pictureInfo(host(), pic.get()).nativeBits, 16);
    // Three pixels of 2 bytes make 6. A DIB row is padded to a multiple of 4 bytes, which would be
    // 8, so the padding is not part of what pictureBytes returns.
    EXPECT_EQ(hostsim::pictureBytes(host(), pic.get()).size(), 6u);
    // The colour has to survive the reduction to 16 bits to compare equal afterwards. In five
    // bits, 8 is kept as 1 and expands to 8 again, while 255 and 0 are the ends of the range.
    hostsim::setPictureColour(host(), pic.get(), 1, 0, Rgba{255, 8, 0, 255});
    EXPECT_EQ(hostsim::pictureColour(host(), pic.get(), 1, 0), (Rgba{255, 8, 0, 255}));
    Obj deep = plainPicture(3, 1, 24);
    EXPECT_EQ(hostsim::pictureInfo(host(), deep.get()).nativeBits, 32);
  }
}

TEST_F(PictureHostTest, MasksHoldReferences) {
  Obj pic = plainPicture(2, 2);
  EXPECT_FALSE(host().call<Obj>(pic.get(), kMaskGet, false));
  Obj mask = host().call<Obj>(pic.get(), kMaskGet, true);
  ASSERT_TRUE(mask);
  // Mask values are the reverse of opacity, so a new black mask leaves the picture fully visible.
  EXPECT_EQ(hostsim::pictureColour(host(), mask.get(), 1, 1), (Rgba{0, 0, 0, 255}));   // opaque
  Obj same = host().call<Obj>(pic.get(), kMaskGet, false);
  EXPECT_EQ(same.get(), mask.get());
  Obj other = plainPicture(2, 2);
  host().call(pic.get(), kMaskSet, other.get());
  EXPECT_EQ(host().call<Obj>(pic.get(), kMaskGet, false).get(), other.get());
  // Before the replacement the picture held a third reference. Setting another mask must give that
  // one up, or the old mask would outlive its users.
  EXPECT_EQ(host().refCount(mask.get()), 2);   // ours and same's
  Obj alpha = alphaPicture(2, 2);
  // An alpha picture gets no mask even when creation is asked for.
  EXPECT_FALSE(host().call<Obj>(alpha.get(), kMaskGet, true));
}

TEST_F(PictureHostTest, DrawingScalesAndBlends) {
  Obj src = alphaPicture(2, 1);
  hostsim::setPictureColour(host(), src.get(), 0, 0, Rgba{255, 0, 0, 255});
  hostsim::setPictureColour(host(), src.get(), 1, 0, Rgba{0, 0, 255, 0});
  Obj dst = plainPicture(4, 2);
  // Doubling both sides makes each source pixel cover a 2 x 2 block: columns 0 and 1 come from the
  // red pixel, columns 2 and 3 from the transparent one.
  draw(dst.get(), src.get(), 0, 0, 4, 2, 0, 0, 2, 1);
  EXPECT_EQ(hostsim::pictureColour(host(), dst.get(), 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(hostsim::pictureColour(host(), dst.get(), 1, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(hostsim::pictureColour(host(), dst.get(), 2, 0), (Rgba{255, 255, 255, 255}));   // transparent source
  // Half opacity over white; a masked source by its mask.
  hostsim::setPictureColour(host(), src.get(), 0, 0, Rgba{0, 0, 0, 128});
  draw(dst.get(), src.get(), 0, 0, 1, 1, 0, 0, 1, 1);
  // The target pixel still holds the red drawn above. Black at alpha 128 leaves 255 x 127 / 255 =
  // 127 of it, and green and blue stay 0.
  EXPECT_EQ(hostsim::pictureColour(host(), dst.get(), 0, 0), (Rgba{127, 0, 0, 255}));
  Obj plain = plainPicture(1, 1);
  hostsim::setPictureColour(host(), plain.get(), 0, 0, Rgba{0, 0, 0, 255});
  Obj mask = host().call<Obj>(plain.get(), kMaskGet, true);
  hostsim::setPictureColour(host(), mask.get(), 0, 0, Rgba{255, 255, 255, 255});   // fully transparent
  draw(dst.get(), plain.get(), 3, 1, 1, 1, 0, 0, 1, 1);
  // The source is black, so a drawing that ignored the mask would show here as a dark pixel.
  EXPECT_EQ(hostsim::pictureColour(host(), dst.get(), 3, 1), (Rgba{255, 255, 255, 255}));
  // Onto an alpha picture the source's own alpha carries over.
  Obj clear = alphaPicture(1, 1);
  draw(clear.get(), src.get(), 0, 0, 1, 1, 0, 0, 1, 1);
  EXPECT_EQ(hostsim::pictureColour(host(), clear.get(), 0, 0), (Rgba{0, 0, 0, 128}));
  // A picture drawn onto itself, shifted.
  Obj self = plainPicture(2, 1);
  hostsim::setPictureColour(host(), self.get(), 0, 0, Rgba{1, 2, 3, 255});
  // Source and target are separate pixels of one picture. This checks reading and writing the same
  // storage, not the copying order of overlapping areas.
  draw(self.get(), self.get(), 1, 0, 1, 1, 0, 0, 1, 1);
  EXPECT_EQ(hostsim::pictureColour(host(), self.get(), 1, 0), (Rgba{1, 2, 3, 255}));
}

TEST_F(PictureHostTest, OlderDrawingEntry) {
  auto drawEntry = entry<RuntimeGraphicsDrawPicture_fn>("RuntimeGraphicsDrawPicture");
  ASSERT_NE(drawEntry, nullptr);
  Obj src = plainPicture(1, 1);
  hostsim::setPictureColour(host(), src.get(), 0, 0, Rgba{9, 8, 7, 255});
  Obj dst = plainPicture(2, 2);
  Obj g = host().get<Obj>(dst.get(), "Graphics");
  // Unlike the draw helper, this calls the native entry directly with the Graphics object. The
  // rectangles come in the same order, target first.
  drawEntry(g.get(), src.get(), 1, 1, 1, 1, 0, 0, 1, 1);
  EXPECT_EQ(hostsim::pictureColour(host(), dst.get(), 1, 1), (Rgba{9, 8, 7, 255}));
  EXPECT_EQ(hostsim::pictureColour(host(), dst.get(), 0, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(host().get<RBInteger>(g.get(), "Width"), 2);
}

TEST_F(PictureHostTest, RemovedPropertiesCannotBeRead) {
  Obj pic = plainPicture(1, 1);
  // The removal applies to the host's Picture class, so it also affects the picture already made.
  // Other properties stay readable.
  hostsim::removePictureProperty(host(), "ImageCount");
  EXPECT_THROW(host().get<RBInteger>(pic.get(), "ImageCount"), hostsim::Error);
  EXPECT_EQ(host().get<RBInteger>(pic.get(), "Width"), 1);
}

TEST_F(PictureHostTest, ConstructorsRefuseWhatTheyCannotMake) {
  Obj badDepth = plainPicture(2, 2, 7);
  EXPECT_FALSE(hostsim::pictureInfo(host(), badDepth.get()).valid);
  Obj empty = alphaPicture(0, 5);
  EXPECT_FALSE(hostsim::pictureInfo(host(), empty.get()).valid);
  // The first allocation succeeds and the second fails, so the constructor returns an object that
  // has no pixels.
  host().failAllocationAt(2);   // the instance, then its pixels
  Obj failed = alphaPicture(2, 2);
  host().failAllocationAt(0);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(hostsim::pictureInfo(host(), failed.get()).valid);
  REALpictureDescription d{};
  // A refused lock takes nothing, so no unlock follows.
  EXPECT_FALSE(entry<REALLockPictureDescription_fn>("lockPictureDescription")(failed.get(), &d));
}

// Locks left open are misuse the ledger reports.
TEST(PictureLedger, UnbalancedLocksAreFaults) {
  hostsim::Host host;
  {
    Obj pic = host.construct("Picture", kAlphaPicture, RBInteger(1), RBInteger(1));
    auto& o = host.impl().entryOverrides;
    auto lock = reinterpret_cast<REALLockPictureDescription_fn>(o["lockPictureDescription"]);
    auto unlock = reinterpret_cast<REALUnlockPictureDescription_fn>(o["unlockPictureDescription"]);
    REALpictureDescription d{};
    // An unlock without a lock counts as the first fault at once.
    unlock(pic.get());
    EXPECT_EQ(host.ledger().faults, 1u);
    EXPECT_TRUE(lock(pic.get(), &d));
  }
  // The lock taken last was never closed. Its fault is counted by the time the block has released
  // the picture, so this check has to stand outside the block.
  EXPECT_EQ(host.ledger().faults, 2u) << host.ledger().report;
}

#if !defined(_WIN32)
// The imitation Win32 calls follow only handles the host made.
TEST_F(PictureHostTest, StandInWin32Calls) {
  hostsim::HostOptions o;
  o.pictureKind = 5;
  restartHost(o, {});
  auto globalLock = entry<RBGlobalLock_fn>("GlobalLock");
  auto globalUnlock = entry<RBGlobalUnlock_fn>("GlobalUnlock");
  auto getObject = entry<RBGetObjectA_fn>("GetObjectA");
  auto loadLibrary = entry<RBLoadLibraryW_fn>("LoadLibraryW");
  auto getProc = entry<RBGetProcAddress_fn>("GetProcAddress");
  ASSERT_TRUE(globalLock && globalUnlock && getObject && loadLibrary && getProc);

  {
    Obj pic = plainPicture(3, 2);
    const REALpictureDescription d = describe(pic.get());
    auto* hdr = static_cast<RBWinBitmapInfoHeader*>(globalLock(d.pictureData));
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(hdr->biSize, 40u);
    EXPECT_EQ(hdr->biBitCount, 32);
    // 3 pixels x 4 bytes x 2 rows.
    EXPECT_EQ(hdr->biSizeImage, 24u);
    // GlobalUnlock returns 0 when the last lock is gone, so 0 is the expected result here and not
    // a failure.
    EXPECT_EQ(globalUnlock(d.pictureData), 0);
    EXPECT_EQ(globalLock(hdr), nullptr);   // an address is no handle
    uint8_t buffer[200];
    EXPECT_EQ(getObject(d.pictureData, sizeof buffer, buffer), 0);   // no DIB section
  }

  o.pictureKind = 7;
  restartHost(o, {});
  // The restart made a new host, so the entry is looked up again.
  getObject = entry<RBGetObjectA_fn>("GetObjectA");
  Obj dib = plainPicture(3, 2);
  const REALpictureDescription dd = describe(dib.get());
  RBWinDibSection ds;
  EXPECT_EQ(getObject(dd.pictureData, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBmih.biSizeImage, 24u);
  EXPECT_NE(ds.dsBm.bmBits, nullptr);
  // With a buffer only large enough for the leading bitmap structure, the call fills just that
  // part and returns its size.
  EXPECT_EQ(getObject(dd.pictureData, sizeof(RBWinBitmap), &ds), static_cast<int>(sizeof(RBWinBitmap)));

  // The library name is matched without regard to case but must be complete, as the shortened name
  // below shows.
  EXPECT_NE(loadLibrary(u"GDIPLUS.DLL"), nullptr);
  EXPECT_EQ(loadLibrary(u"gdiplus.dl"), nullptr);
  EXPECT_EQ(loadLibrary(u"user32.dll"), nullptr);
  void* lib = loadLibrary(u"GdiPlus.dll");
  EXPECT_NE(getProc(lib, "GdipBitmapLockBits"), nullptr);
  EXPECT_EQ(getProc(lib, "GdipCreateBitmapFromScan0"), nullptr);
  EXPECT_EQ(getProc(nullptr, "GdipBitmapLockBits"), nullptr);
}

TEST_F(PictureHostTest, StandInGdiPlusLocks) {
  hostsim::HostOptions o;
  o.pictureKind = 11;
  restartHost(o, {});
  auto getProc = entry<RBGetProcAddress_fn>("GetProcAddress");
  void* lib = entry<RBLoadLibraryW_fn>("LoadLibraryW")(u"GdiPlus.dll");
  auto lockBits = reinterpret_cast<RBGdipBitmapLockBits_fn>(getProc(lib, "GdipBitmapLockBits"));
  auto unlockBits = reinterpret_cast<RBGdipBitmapUnlockBits_fn>(getProc(lib, "GdipBitmapUnlockBits"));
  Obj pic = alphaPicture(3, 2);
  hostsim::setPictureColour(host(), pic.get(), 0, 0, Rgba{255, 255, 255, 255});
  const REALpictureDescription d = describe(pic.get());
  RBGdipBitmapData data{};
  // A null rectangle locks the whole bitmap, and 0 is the GDI+ status for success.
  ASSERT_EQ(lockBits(d.pictureData, nullptr, 3, kRBGdipPixelFormat32bppPARGB, &data), 0);
  EXPECT_EQ(data.Width, 3u);
  // The stride is 3 pixels x 4 bytes, negative because each following row lies 12 bytes lower in
  // memory. Scan0 still points at the top row, so its byte 3 is the alpha of pixel (0, 0).
  EXPECT_EQ(data.Stride, -12);   // bottom-up storage
  EXPECT_EQ(static_cast<uint8_t*>(data.Scan0)[3], 255);
  RBGdipBitmapData again{};
  // A bitmap takes one lock at a time; the second is refused until the first is closed.
  EXPECT_NE(lockBits(d.pictureData, nullptr, 3, kRBGdipPixelFormat32bppPARGB, &again), 0);
  EXPECT_EQ(unlockBits(d.pictureData, &data), 0);
  EXPECT_NE(unlockBits(d.pictureData, &data), 0);
  EXPECT_NE(lockBits(d.pictureData, nullptr, 3, kRBGdipPixelFormat32bppARGB, &again), 0);
}
#else
// Windows: the pictures are real global memory, DIB sections and GDI+
// bitmaps.
TEST_F(PictureHostTest, RealWin32Storage) {
  hostsim::HostOptions o;
  o.pictureKind = 5;
  restartHost(o, {});
  {
    // The block releases the picture before the host that made it is replaced.
    Obj pic = plainPicture(3, 2);
    const REALpictureDescription d = describe(pic.get());
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(static_cast<HGLOBAL>(d.pictureData)));
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(hdr->biSize, 40u);
    EXPECT_EQ(hdr->biSizeImage, 24u);
    GlobalUnlock(static_cast<HGLOBAL>(d.pictureData));
  }
  o.pictureKind = 7;
  restartHost(o, {});
  {
    Obj pic = plainPicture(3, 2);
    const REALpictureDescription d = describe(pic.get());
    DIBSECTION ds;
    EXPECT_EQ(GetObjectA(static_cast<HGDIOBJ>(d.pictureData), sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBmih.biBitCount, 32);
  }
  o.pictureKind = 11;
  restartHost(o, {});
  Obj pic = alphaPicture(3, 2);
  ASSERT_TRUE(hostsim::pictureInfo(host(), pic.get()).valid);
  // At alpha 255 premultiplying changes nothing, so the colour can be compared exactly.
  hostsim::setPictureColour(host(), pic.get(), 2, 1, Rgba{255, 0, 0, 255});
  EXPECT_EQ(hostsim::pictureColour(host(), pic.get(), 2, 1), (Rgba{255, 0, 0, 255}));
}
#endif
