// The host classes Picture and Graphics, the picture description entries
// (lockPictureDescription / unlockPictureDescription), the older drawing
// entry RuntimeGraphicsDrawPicture and, on systems without Windows, the
// imitation Win32 calls by which modules reach desktop picture pixels.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "picture_internal.h"

namespace hostsim {

// Provides pictures whose pixels live in a separately allocated surface, graphics objects that
// draw into them, and the entries through which modules reach the pixels. A picture owns its
// surface and holds a reference to its mask; a graphics object holds a reference to its picture,
// so the target outlives the caller's own handle. Calls arriving from modules pass through a guard
// that turns exceptions into a fallback value, and look up their data by class, so a wrong or dead
// object gives null. Installation must set both class pointers before those lookups can succeed. A
// picture may exist without a surface, which drawing and the size getters allow for.
void installPicture(Host::Impl& I);

using namespace pictures;

namespace {

// ---- the classes ------------------------------------------------------------
struct GraphicsData {
  REALobject picture;       // one reference held
};

// Set by installPicture; while it is null graphicsData finds nothing and newInstance returns nil.
const ClassInfo* gGraphicsClass = nullptr;

// Answers null when no Host exists, so callers can leave quietly instead of asking for a current
// one.
Host::Impl* hostImpl() { return Host::exists() ? &Host::current().impl() : nullptr; }

GraphicsData* graphicsData(REALobject o) {
  Host::Impl* I = hostImpl();
  if (!I || !gGraphicsClass) return nullptr;
  Object* obj = I->liveObject(o);
  if (!obj || !I->isA(obj, gGraphicsClass)) return nullptr;
  return static_cast<GraphicsData*>(I->classData(o, gGraphicsClass));
}

// Runs a host function called by a module or host code; nothing thrown
// gets out, and what was thrown is recorded as a fault.
template <typename R, typename F>
R guard(const char* what, R fallback, F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    // Building the message or storing it can throw as well, and leaving a noexcept function that
    // way would end the program. Exceptions not derived from std::exception give the fallback
    // without a record.
    try {
      if (Host::Impl* I = hostImpl()) I->fault(std::string(what) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return fallback;
}

// Console hosts get 10 whatever the option says. Otherwise only the listed values are taken from
// the options, so a pictureKind of 0 or 6 becomes 14.
uint32_t hostKind(const Host::Impl& I) {
  if (I.options.console) return 10;
  switch (I.options.pictureKind) {
    case 5: case 7: case 11: case 14: return static_cast<uint32_t>(I.options.pictureKind);
    default: return 14;
  }
}

void pictureInitialize(REALobject o) noexcept {
  guard("Picture initializer", 0, [&] {
    // Only fields that must not start at zero are set, as the data is zero-filled at creation. The
    // surface stays null until a constructor or newPictureObject makes one.
    if (PictureData* d = pictureData(o)) {
      d->horizontalResolution = 72;
      d->verticalResolution = 72;
      d->imageCount = 1;
      d->depth = 32;
    }
    return 0;
  });
}

void pictureFinalize(REALobject o) noexcept {
  guard("Picture finalizer", 0, [&] {
    Host::Impl* I = hostImpl();
    PictureData* d = pictureData(o);
    if (!I || !d) return 0;
    // A leftover lock is reported but does not stop the release. During teardown it is not
    // reported, since objects are then freed regardless of who still uses them.
    if (d->descriptionLocks && !I->tearingDown) {
      I->fault("Picture freed with its description locked " + std::to_string(d->descriptionLocks) + " time(s)");
    }
    std::string problem;
    freeSurface(d->surface, &problem);
    d->surface = nullptr;
    if (!problem.empty() && !I->tearingDown) I->fault("Picture freed: " + problem);
    // The field is cleared before the release, because dropping the last reference runs the mask's
    // own finalizer at once.
    REALobject mask = d->mask;
    d->mask = nullptr;
    if (mask) I->unlock(mask);
    return 0;
  });
}

// Gives the picture new storage of the host's kind (or `kind` when not 0).
void makeSurface(REALobject o, RBInteger width, RBInteger height, bool alpha, RBInteger depth, uint32_t kind) {
  Host::Impl* I = hostImpl();
  PictureData* d = pictureData(o);
  if (!I || !d) return;
  std::string problem;
  // The old surface goes before the new request is checked, so a refused size or an injected
  // failure leaves the picture without pixels. The field is nulled at once so that nothing later
  // can free it again.
  freeSurface(d->surface, &problem);
  d->surface = nullptr;
  // Stored even when no surface follows: a picture built with width 0, height 10 and depth 16
  // reports Depth 16 but Width 0.
  d->depth = static_cast<int32_t>(depth);
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return;
  // A second counted allocation after the one for the object, so a failure armed at 2 can give a
  // picture object that has no surface.
  if (I->allocationFails()) return;
  d->surface = newSurface(kind ? kind : hostKind(*I), static_cast<int32_t>(width), static_cast<int32_t>(height), alpha,
                          static_cast<int32_t>(depth));
  fillInitial(d->surface);
}

// Asks for an alpha channel, and a picture that has one takes no mask; the form with a depth makes
// the opposite choice.
void pictureConstructor2(REALobject o, RBInteger width, RBInteger height) noexcept {
  guard("Picture.Constructor", 0, [&] {
    makeSurface(o, width, height, true, 32, 0);
    return 0;
  });
}

void pictureConstructor3(REALobject o, RBInteger width, RBInteger height, RBInteger depth) noexcept {
  guard("Picture.Constructor", 0, [&] {
    static const RBInteger kDepths[] = {1, 2, 4, 8, 16, 24, 32};
    // An unlisted depth, such as 12, returns before makeSurface, so an existing surface and the
    // stored depth stay as they were.
    if (std::find(std::begin(kDepths), std::end(kDepths), depth) == std::end(kDepths)) return 0;
    makeSurface(o, width, height, false, depth, 0);
    return 0;
  });
}

REALobject pictureMaskGet(REALobject o, RBBoolean create) noexcept {
  return guard("Picture.Mask", static_cast<REALobject>(nullptr), [&]() -> REALobject {
    Host::Impl* I = hostImpl();
    PictureData* d = pictureData(o);
    // Opacity comes either from the alpha channel or from a mask, so a picture with alpha answers
    // nil even when creation is asked for.
    if (!I || !d || !d->surface || d->surface->alpha) return nullptr;
    if (d->mask) {
      // The reference added here belongs to the caller; the picture keeps its own.
      I->lock(d->mask);
      return d->mask;
    }
    if (!create) return nullptr;
    // A mask needs storage this host makes itself, so a foreign picture gets one of the host's own
    // kind; other pictures get a mask of their own kind.
    const uint32_t kind = d->surface->kind == kForeignPictureKind ? hostKind(*I) : d->surface->kind;
    REALobject m = newPictureObject(*I, d->surface->width, d->surface->height, 32, false, kind);
    if (!m) return nullptr;
    if (PictureData* md = pictureData(m)) {
      Rows rows(md->surface);
      if (rows.ok()) {
        // Black means fully opaque, as drawing takes 255 minus the red value for opacity. A fresh
        // mask therefore hides nothing.
        for (int32_t y = 0; y < md->surface->height; ++y)
          for (int32_t x = 0; x < md->surface->width; ++x) encode(*md->surface, rows.pixel(x, y), Rgba{0, 0, 0, 255});
      }
    }
    // The new object starts with one reference, which the picture keeps; the lock that follows
    // adds the one returned to the caller.
    d->mask = m;
    I->lock(m);
    return m;
  });
}

void pictureMaskSet(REALobject o, REALobject mask) noexcept {
  guard("Picture.Mask=", 0, [&] {
    Host::Impl* I = hostImpl();
    PictureData* d = pictureData(o);
    if (!I || !d) return 0;
    // Nil is accepted and removes the mask. An object of another class is recorded as a fault and
    // the present mask stays.
    if (mask && !pictureData(mask)) {
      I->fault("Picture.Mask assigned something that is no picture");
      return 0;
    }
    // A picture holding a reference to itself could never reach a count of zero, so that
    // assignment is ignored.
    if (mask == o || (d->surface && d->surface->alpha)) return 0;
    // Locked before the old one is released: assigning the same mask again takes its count from 1
    // to 2 and back, where the other order would free it.
    if (mask) I->lock(mask);
    REALobject old = d->mask;
    d->mask = mask;
    if (old) I->unlock(old);
    return 0;
  });
}

RBInteger pictureWidth(REALobject o, RBInteger) noexcept {
  // The guard covers the lookup, the part that could throw; the line after it only reads fields.
  // Without a surface the width is 0.
  PictureData* d = guard("Picture.Width", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d && d->surface ? d->surface->width : 0;
}

RBInteger pictureHeight(REALobject o, RBInteger) noexcept {
  PictureData* d = guard("Picture.Height", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d && d->surface ? d->surface->height : 0;
}

// Returns the depth that was asked for, which need not equal the bits per pixel that
// lockPictureDescription reports from the surface.
RBInteger pictureDepth(REALobject o, RBInteger) noexcept {
  PictureData* d = guard("Picture.Depth", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d ? d->depth : 0;
}

bool pictureHasAlpha(REALobject o, RBInteger) noexcept {
  PictureData* d = guard("Picture.HasAlphaChannel", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d && d->surface && d->surface->alpha;
}

RBInteger pictureImageCount(REALobject o, RBInteger) noexcept {
  PictureData* d = guard("Picture.ImageCount", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d ? d->imageCount : 0;
}

RBInteger pictureHRes(REALobject o, RBInteger) noexcept {
  PictureData* d = guard("Picture.HorizontalResolution", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d ? d->horizontalResolution : 0;
}

void pictureSetHRes(REALobject o, RBInteger, RBInteger v) noexcept {
  PictureData* d = guard("Picture.HorizontalResolution", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  // Stored for reading back only; drawPicture works in pixels and does not consult the resolution.
  if (d) d->horizontalResolution = v;
}

RBInteger pictureVRes(REALobject o, RBInteger) noexcept {
  PictureData* d = guard("Picture.VerticalResolution", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d ? d->verticalResolution : 0;
}

void pictureSetVRes(REALobject o, RBInteger, RBInteger v) noexcept {
  PictureData* d = guard("Picture.VerticalResolution", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  if (d) d->verticalResolution = v;
}

// A new Graphics object drawing into the picture, each time it is read.
REALobject pictureGraphics(REALobject o, RBInteger) noexcept {
  return guard("Picture.Graphics", static_cast<REALobject>(nullptr), [&]() -> REALobject {
    Host::Impl* I = hostImpl();
    PictureData* d = pictureData(o);
    if (!I || !d || !d->surface) return nullptr;
    REALobject g = I->newInstance(gGraphicsClass);
    if (!g) return nullptr;
    GraphicsData* gd = graphicsData(g);
    // Keeps the picture alive while the graphics object exists, even if the caller drops the
    // picture first. graphicsFinalize gives this reference back.
    I->lock(o);
    gd->picture = o;
    return g;
  });
}

void graphicsFinalize(REALobject o) noexcept {
  guard("Graphics finalizer", 0, [&] {
    Host::Impl* I = hostImpl();
    GraphicsData* gd = graphicsData(o);
    if (!I || !gd) return 0;
    REALobject p = gd->picture;
    gd->picture = nullptr;
    // May free the picture, when this graphics object held its last reference.
    if (p) I->unlock(p);
    return 0;
  });
}

// Draws the source rectangle (sx, sy, w2, h2) of `source` scaled into the
// rectangle (x, y, w1, h1) of the graphics' picture, nearest pixel, blending
// by the source's alpha channel or mask.
void drawPicture(REALobject graphics, REALobject source, double x, double y, double w1, double h1, double sx, double sy,
                 double w2, double h2) {
  GraphicsData* gd = graphicsData(graphics);
  PictureData* dst = gd ? pictureData(gd->picture) : nullptr;
  PictureData* src = pictureData(source);
  if (!dst || !src || !dst->surface || !src->surface) return;
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes; w1
  // and h1 are divisors further down.
  if (!(w1 > 0) || !(h1 > 0) || !(w2 > 0) || !(h2 > 0)) return;
  Surface& s = *src->surface;
  Surface& t = *dst->surface;

  // The source as straight colour with its opacity, read first so a
  // picture may be drawn onto itself.
  std::vector<Rgba> colours(static_cast<size_t>(s.width) * static_cast<size_t>(s.height));
  {
    // The enclosing block ends this Rows before one is opened on the target, which may be the same
    // surface.
    Rows rows(&s);
    if (!rows.ok()) return;
    for (int32_t j = 0; j < s.height; ++j)
      for (int32_t i = 0; i < s.width; ++i) colours[static_cast<size_t>(j) * s.width + i] = decode(s, rows.pixel(i, j));
  }
  // A mask counts only for a source without alpha, and its values replace the opacity that
  // decoding gave.
  PictureData* mask = (!s.alpha && src->mask) ? pictureData(src->mask) : nullptr;
  if (mask && mask->surface) {
    Surface& m = *mask->surface;
    Rows rows(&m);
    if (rows.ok()) {
      // The mask may differ in size from the source; source pixels beyond its edge keep their
      // decoded opacity.
      for (int32_t j = 0; j < s.height && j < m.height; ++j)
        for (int32_t i = 0; i < s.width && i < m.width; ++i) {
          Rgba& c = colours[static_cast<size_t>(j) * s.width + i];
          // Mask red 0 gives opacity 255, red 255 gives 0, and red 64 gives 191.
          c.a = static_cast<uint8_t>(255 - decode(m, rows.pixel(i, j)).r);
        }
    }
  }

  Rows rows(&t);
  if (!rows.ok()) return;
  // Widens the rectangle to whole pixels and clips it to the target: x 1.5 with width 2 covers
  // columns 1 to 3, and a negative start becomes 0. Clipping does not shift the image, because the
  // sampling below still uses the unclipped x and y.
  const int32_t x0 = static_cast<int32_t>(std::max(0.0, std::floor(x)));
  const int32_t y0 = static_cast<int32_t>(std::max(0.0, std::floor(y)));
  const int32_t x1 = static_cast<int32_t>(std::min<double>(t.width, std::ceil(x + w1)));
  const int32_t y1 = static_cast<int32_t>(std::min<double>(t.height, std::ceil(y + h1)));
  for (int32_t dy = y0; dy < y1; ++dy) {
    // Samples at the centre of each target pixel. Scaling 2 source rows to 4 from y 0 gives 0.25,
    // 0.75, 1.25 and 1.75, so rows 0, 0, 1 and 1 are taken.
    const double v = sy + (dy + 0.5 - y) * h2 / h1;
    // Tested before the conversion to an integer, which cuts towards zero and would turn -0.4 into
    // row 0. Target pixels with no source behind them keep their colour.
    if (v < 0 || v >= s.height) continue;
    const int32_t sj = static_cast<int32_t>(v);
    for (int32_t dx = x0; dx < x1; ++dx) {
      const double u = sx + (dx + 0.5 - x) * w2 / w1;
      if (u < 0 || u >= s.width) continue;
      const Rgba c = colours[static_cast<size_t>(sj) * s.width + static_cast<int32_t>(u)];
      if (c.a == 0) continue;
      uint8_t* px = rows.pixel(dx, dy);
      if (c.a == 255) {
        encode(t, px, c);
        continue;
      }
      const Rgba d = decode(t, px);
      Rgba out;
      const int a = c.a;
      // The target is opaque here, so the result is a weighted mean with 127 added for rounding.
      // Source 200 at opacity 128 over 100 gives (25600 + 12700 + 127) / 255 = 150.
      if (!t.alpha) {
        out.r = static_cast<uint8_t>((c.r * a + d.r * (255 - a) + 127) / 255);
        out.g = static_cast<uint8_t>((c.g * a + d.g * (255 - a) + 127) / 255);
        out.b = static_cast<uint8_t>((c.b * a + d.b * (255 - a) + 127) / 255);
        out.a = 255;
      } else {
        // Both weights are kept times 255 to avoid rounding early. Source and target opacity 128
        // give 128 * 127 = 16256 for the target and 32640 + 16256 = 48896 in total, hence an
        // opacity of 192.
        const int da = d.a * (255 - a);   // destination weight x 255
        const int ao255 = a * 255 + da;
        out.a = static_cast<uint8_t>((ao255 + 127) / 255);
        // Divides by the combined weight because colours are stored straight, not premultiplied.
        // With the numbers above, 255 over 0 gives 170. The divisor cannot be zero, since opacity
        // 0 was skipped earlier, and the sums fit an int.
        auto mix = [&](int sc, int dc) { return static_cast<uint8_t>((sc * a * 255 + dc * da + ao255 / 2) / ao255); };
        out.r = mix(c.r, d.r);
        out.g = mix(c.g, d.g);
        out.b = mix(c.b, d.b);
      }
      encode(t, px, out);
    }
  }
}

void graphicsDrawPicture(REALobject graphics, REALobject source, double x, double y, double w1, double h1, double sx,
                         double sy, double w2, double h2) noexcept {
  guard("Graphics.DrawPicture", 0, [&] {
    drawPicture(graphics, source, x, y, w1, h1, sx, sy, w2, h2);
    return 0;
  });
}

RBInteger graphicsWidth(REALobject o, RBInteger) noexcept {
  return guard("Graphics.Width", RBInteger{0}, [&]() -> RBInteger {
    GraphicsData* gd = graphicsData(o);
    PictureData* d = gd ? pictureData(gd->picture) : nullptr;
    return d && d->surface ? d->surface->width : 0;
  });
}

RBInteger graphicsHeight(REALobject o, RBInteger) noexcept {
  return guard("Graphics.Height", RBInteger{0}, [&]() -> RBInteger {
    GraphicsData* gd = graphicsData(o);
    PictureData* d = gd ? pictureData(gd->picture) : nullptr;
    return d && d->surface ? d->surface->height : 0;
  });
}

// ---- entries ------------------------------------------------------------------
RBBoolean lockPictureDescription(REALpicture picture, REALpictureDescription* out) noexcept {
  return guard("lockPictureDescription", false, [&]() -> RBBoolean {
    PictureData* d = pictureData(picture);
    // On failure nothing is written to the record and no lock is counted, so the caller must not
    // unlock after false.
    if (!d || !d->surface || !out) return false;
    out->pictureKind = d->surface->kind;
    // This is the surface's own storage handle, not a copy, so it is of use only while the picture
    // keeps that surface.
    out->pictureData = d->surface->native;
    out->width = d->surface->width;
    out->height = d->surface->height;
    out->depth = d->surface->bits;
    // Locks nest and need one unlock each. The count holds no reference to the picture; a picture
    // freed with locks left is reported by its finalizer.
    ++d->descriptionLocks;
    return true;
  });
}

void unlockPictureDescription(REALpicture picture) noexcept {
  guard("unlockPictureDescription", 0, [&] {
    Host::Impl* I = hostImpl();
    PictureData* d = pictureData(picture);
    if (!I || !d) return 0;
    // The count stays at zero after a surplus unlock, so one mistake does not upset later pairs.
    if (d->descriptionLocks == 0) {
      I->fault("unlockPictureDescription on a picture whose description is not locked");
      return 0;
    }
    --d->descriptionLocks;
    return 0;
  });
}

void runtimeGraphicsDrawPicture(REALgraphics g, REALpicture pic, RBInteger x, RBInteger y, RBInteger w1, RBInteger h1,
                                RBInteger sx, RBInteger sy, RBInteger w2, RBInteger h2) noexcept {
  guard("RuntimeGraphicsDrawPicture", 0, [&] {
    // Takes whole numbers and shares the drawing code with Graphics.DrawPicture, so both give the
    // same pixels for the same rectangles.
    drawPicture(g, pic, static_cast<double>(x), static_cast<double>(y), static_cast<double>(w1),
                static_cast<double>(h1), static_cast<double>(sx), static_cast<double>(sy), static_cast<double>(w2),
                static_cast<double>(h2));
    return 0;
  });
}

// ---- registration --------------------------------------------------------------
REALmethodDefinition gPictureMethods[] = {
    {reinterpret_cast<REALproc>(&pictureConstructor3), nullptr,
     "Constructor(width as Integer, height as Integer, Depth as Integer)", 0, 0, nullptr},
    {reinterpret_cast<REALproc>(&pictureConstructor2), nullptr, "Constructor(width as Integer, height as Integer)", 0,
     0, nullptr},
    {reinterpret_cast<REALproc>(&pictureMaskGet), nullptr, "Mask(Create as Boolean) as Picture", 0, 0, nullptr},
    {reinterpret_cast<REALproc>(&pictureMaskSet), nullptr, "Mask(assigns newMask as Picture)", 0, 0, nullptr},
};

// Serves for setters as well, since it only turns a function's address into the untyped pointer
// the table needs.
#define HOSTSIM_GETTER(f) reinterpret_cast<void*>(&f)
// Only the two resolutions supply a setter; the other entries leave that field null.
REALproperty gPictureProperties[] = {
    {nullptr, "Width", "Integer", 0, HOSTSIM_GETTER(pictureWidth), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Height", "Integer", 0, HOSTSIM_GETTER(pictureHeight), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Depth", "Integer", 0, HOSTSIM_GETTER(pictureDepth), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "HasAlphaChannel", "Boolean", 0, HOSTSIM_GETTER(pictureHasAlpha), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "ImageCount", "Integer", 0, HOSTSIM_GETTER(pictureImageCount), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "HorizontalResolution", "Integer", 0, HOSTSIM_GETTER(pictureHRes), HOSTSIM_GETTER(pictureSetHRes), 0,
     nullptr, 0, nullptr},
    {nullptr, "VerticalResolution", "Integer", 0, HOSTSIM_GETTER(pictureVRes), HOSTSIM_GETTER(pictureSetVRes), 0,
     nullptr, 0, nullptr},
    {nullptr, "Graphics", "Graphics", 0, HOSTSIM_GETTER(pictureGraphics), nullptr, 0, nullptr, 0, nullptr},
};

// The nine parameters in the text must match the function's in order and type, as the cast removes
// the compiler's check.
REALmethodDefinition gGraphicsMethods[] = {
    {reinterpret_cast<REALproc>(&graphicsDrawPicture), nullptr,
     "DrawPicture(image as Picture,x as Double,y as Double,w1 as Double,h1 as Double,sx as Double,sy as Double,"
     "w2 as Double,h2 as Double)",
     0, 0, nullptr},
};

REALproperty gGraphicsProperties[] = {
    {nullptr, "Width", "Integer", 0, HOSTSIM_GETTER(graphicsWidth), nullptr, 0, nullptr, 0, nullptr},
    {nullptr, "Height", "Integer", 0, HOSTSIM_GETTER(graphicsHeight), nullptr, 0, nullptr, 0, nullptr},
};
#undef HOSTSIM_GETTER

}  // namespace

// Shared by the whole process, not kept per Host; installPicture sets it again whenever a Host
// starts.
const ClassInfo* pictures::gPictureClass = nullptr;

// The gate in front of picture data: null for nil, for a dead object, for another class, and
// before the class is registered. Objects of classes derived from Picture pass the isA test.
PictureData* pictures::pictureData(REALobject o) {
  Host::Impl* I = hostImpl();
  if (!I || !gPictureClass) return nullptr;
  Object* obj = I->liveObject(o);
  if (!obj || !I->isA(obj, gPictureClass)) return nullptr;
  return static_cast<PictureData*>(I->classData(o, gPictureClass));
}

REALobject pictures::newPictureObject(Host::Impl& I, int32_t width, int32_t height, int32_t depth, bool alpha, uint32_t kind) {
  REALobject p = I.newInstance(gPictureClass);
  if (!p) return nullptr;
  // The picture is returned even if this made no surface, so callers must check the surface too. A
  // kind of 0 selects the host's own.
  makeSurface(p, width, height, alpha, depth, kind);
  return p;
}

// Throws where pictureData would return null, so the caller gets a surface it need not test.
Surface* pictures::surfaceOf(Host& host, REALobject picture) {
  (void)host;
  PictureData* d = pictureData(picture);
  if (!d) throw Error("hostsim: not a picture");
  if (!d->surface) throw Error("hostsim: the picture has no pixels");
  return d->surface;
}

void installPicture(Host::Impl& I) {
  // Cleared first, so lookups during registration find nothing instead of testing against the
  // class of an earlier Host.
  gPictureClass = nullptr;
  gGraphicsClass = nullptr;
  // Picture and Graphics name each other: check their types once both exist.
  const std::string loading = I.loading;
  I.loading = "host";
  gPictureClass = registerHostClass(
      I, {"Picture", sizeof(PictureData), &pictureInitialize, &pictureFinalize, gPictureProperties,
          countOf(gPictureProperties), gPictureMethods, countOf(gPictureMethods)});
  gGraphicsClass = registerHostClass(
      I, {"Graphics", sizeof(GraphicsData), nullptr, &graphicsFinalize, gGraphicsProperties,
          countOf(gGraphicsProperties), gGraphicsMethods, countOf(gGraphicsMethods)});
  I.loading = loading;
  // Moved into a local list before running, so a check that adds another deferred check cannot
  // disturb the loop.
  auto checks = std::move(I.deferredChecks);
  I.deferredChecks.clear();
  for (auto& check : checks) check();

  // The inner cast makes the compiler compare the function with the entry's declared type before
  // the outer one erases it.
  I.entryOverrides["lockPictureDescription"] =
      reinterpret_cast<void*>(static_cast<REALLockPictureDescription_fn>(&lockPictureDescription));
  I.entryOverrides["unlockPictureDescription"] =
      reinterpret_cast<void*>(static_cast<REALUnlockPictureDescription_fn>(&unlockPictureDescription));
  I.entryOverrides["RuntimeGraphicsDrawPicture"] =
      reinterpret_cast<void*>(static_cast<RuntimeGraphicsDrawPicture_fn>(&runtimeGraphicsDrawPicture));
  for (const char* name : {RB_WIN_ENTRY_GLOBALLOCK, RB_WIN_ENTRY_GLOBALUNLOCK, RB_WIN_ENTRY_GETOBJECTA,
                           RB_WIN_ENTRY_LOADLIBRARYW, RB_WIN_ENTRY_GETPROCADDRESS}) {
    if (void* fn = win32::standInEntry(name)) I.entryOverrides[name] = fn;
  }
}

}  // namespace hostsim
