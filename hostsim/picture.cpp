// The host classes Picture and Graphics, the picture description entries
// (lockPictureDescription / unlockPictureDescription), the older drawing
// entry RuntimeGraphicsDrawPicture and, on systems without Windows, the
// imitation Win32 calls by which modules reach desktop picture pixels.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"
#include "win32_pictures.h"

namespace hostsim {

void installPicture(Host::Impl& I);

namespace {

// Where the console host's image object keeps the address of its row table.
constexpr size_t kRowTableOffset = 7256;
// Gap between the rows of a console picture: its rows are reached only
// through the row table, never by a row distance.
constexpr size_t kConsoleRowGap = 16;
// Largest picture the host makes (bytes of pixels).
constexpr uint64_t kMaxPictureBytes = uint64_t{1} << 30;

// ---- native storage -------------------------------------------------------
struct Surface {
  uint32_t kind = 0;
  int32_t width = 0, height = 0;
  int bits = 32;              // bits per native pixel: 32 or 16
  bool alpha = false;
  bool console = false;
  void* native = nullptr;     // what the description hands out
  uint8_t* pixels = nullptr;  // kinds 7, 10, 14 and foreign: the pixel memory
  int32_t stride = 0;         // kinds 7, 14 and foreign
  uint8_t* image = nullptr;   // kind 10: the image object
  uint8_t** rows = nullptr;   // kind 10: the row table
};

bool premultipliedStorage(const Surface& s) { return s.alpha && (s.kind == 14 || s.kind == 11); }

Surface* newSurface(uint32_t kind, int32_t width, int32_t height, bool alpha, int32_t depth) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return nullptr;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > kMaxPictureBytes) return nullptr;
  auto* s = new (std::nothrow) Surface;
  if (!s) return nullptr;
  s->kind = kind;
  s->width = width;
  s->height = height;
  s->alpha = alpha;
  s->console = kind == 10;
  s->bits = (!alpha && depth <= 16 && (kind == 5 || kind == 7)) ? 16 : 32;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  bool ok = false;
  switch (kind) {
    case 5:
      s->native = win32::newGlobalDIB(width, height, s->bits);
      ok = s->native != nullptr;
      break;
    case 7:
      s->native = win32::newDIBSection(width, height, s->bits, &s->pixels);
      s->stride = win32::dibStride(width, s->bits);
      ok = s->native != nullptr;
      break;
    case 11:
      s->native = win32::newGdipBitmap(width, height, alpha);
      ok = s->native != nullptr;
      break;
    case 10: {
      const size_t rowBytes = w * 4 + kConsoleRowGap;
      s->image = static_cast<uint8_t*>(std::calloc(kRowTableOffset + sizeof(void*), 1));
      s->rows = static_cast<uint8_t**>(std::calloc(h, sizeof(uint8_t*)));
      s->pixels = static_cast<uint8_t*>(std::calloc(h * rowBytes, 1));
      if (s->image && s->rows && s->pixels) {
        // Rows lie bottom row first, with gaps.
        for (size_t y = 0; y < h; ++y) s->rows[y] = s->pixels + (h - 1 - y) * rowBytes;
        std::memcpy(s->image + kRowTableOffset, &s->rows, sizeof s->rows);
        s->native = s->image;
        ok = true;
      }
      break;
    }
    default:   // 14 and foreign kinds: plain 4-byte pixels
      s->stride = width * 4;
      s->pixels = static_cast<uint8_t*>(std::calloc(w * h * 4, 1));
      s->native = s->pixels;
      ok = s->pixels != nullptr;
      break;
  }
  if (!ok) {
    std::free(s->image);
    std::free(s->rows);
    if (kind != 5 && kind != 7 && kind != 11) std::free(s->pixels);
    delete s;
    return nullptr;
  }
  return s;
}

// Frees the storage; *problem tells of native locks still held.
void freeSurface(Surface* s, std::string* problem) {
  if (!s) return;
  switch (s->kind) {
    case 5: win32::freeGlobal(s->native, problem); break;
    case 7: win32::freeDIBSection(s->native); break;
    case 11: win32::freeGdipBitmap(s->native, problem); break;
    case 10:
      std::free(s->image);
      std::free(s->rows);
      std::free(s->pixels);
      break;
    default: std::free(s->pixels); break;
  }
  delete s;
}

// The host's own access to a surface's rows, held for one operation.
class Rows {
 public:
  explicit Rows(Surface* s) : s_(s) {
    if (!s) return;
    switch (s->kind) {
      case 5: {
        auto* p = static_cast<uint8_t*>(win32::lockGlobal(s->native));
        if (!p) return;
        base_ = p + sizeof(RBWinBitmapInfoHeader);
        stride_ = win32::dibStride(s->width, s->bits);
        break;
      }
      case 11:
        if (!win32::lockGdipBitmap(s->native, &lock_)) return;
        base_ = static_cast<uint8_t*>(lock_.Scan0);
        stride_ = lock_.Stride;
        break;
      case 10:
        break;
      default:
        base_ = s->pixels;
        stride_ = s->stride;
        break;
    }
    ok_ = true;
  }
  ~Rows() {
    if (!ok_) return;
    if (s_->kind == 5) win32::unlockGlobal(s_->native);
    if (s_->kind == 11) win32::unlockGdipBitmap(s_->native, &lock_);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  bool ok() const { return ok_; }
  uint8_t* row(int32_t y) const { return s_->kind == 10 ? s_->rows[y] : base_ + static_cast<intptr_t>(y) * stride_; }
  uint8_t* pixel(int32_t x, int32_t y) const { return row(y) + static_cast<size_t>(x) * (s_->bits / 8); }

 private:
  Surface* s_;
  uint8_t* base_ = nullptr;
  intptr_t stride_ = 0;
  RBGdipBitmapData lock_{};
  bool ok_ = false;
};

uint8_t expand5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

Rgba decode(const Surface& s, const uint8_t* px) {
  Rgba c;
  if (s.bits == 16) {
    unsigned v = px[0] | (px[1] << 8);
    c.r = expand5((v >> 10) & 31);
    c.g = expand5((v >> 5) & 31);
    c.b = expand5(v & 31);
    return c;
  }
  c.b = px[0];
  c.g = px[1];
  c.r = px[2];
  if (!s.alpha) return c;
  if (s.console) {
    c.a = px[3] >= 127 ? 0 : static_cast<uint8_t>(255 - 2 * px[3]);
  } else {
    c.a = px[3];
  }
  if (premultipliedStorage(s)) {
    auto un = [&](uint8_t v) -> uint8_t {
      if (!c.a) return 0;
      return static_cast<uint8_t>(std::min(255, (v * 255 + c.a / 2) / c.a));
    };
    c.r = un(c.r);
    c.g = un(c.g);
    c.b = un(c.b);
  }
  return c;
}

void encode(const Surface& s, uint8_t* px, Rgba c) {
  if (s.bits == 16) {
    unsigned v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
    px[0] = static_cast<uint8_t>(v);
    px[1] = static_cast<uint8_t>(v >> 8);
    return;
  }
  if (premultipliedStorage(s)) {
    auto pre = [&](uint8_t v) { return static_cast<uint8_t>((v * c.a + 127) / 255); };
    c.r = pre(c.r);
    c.g = pre(c.g);
    c.b = pre(c.b);
  }
  px[0] = c.b;
  px[1] = c.g;
  px[2] = c.r;
  if (s.alpha) px[3] = s.console ? static_cast<uint8_t>(127 - (c.a >> 1)) : c.a;
}

// New pictures: transparent with an alpha channel, opaque white without.
void fillInitial(Surface* s) {
  Rows rows(s);
  if (!rows.ok()) return;
  for (int32_t y = 0; y < s->height; ++y) {
    uint8_t* r = rows.row(y);
    const size_t n = static_cast<size_t>(s->width);
    if (s->bits == 16) {
      for (size_t x = 0; x < n; ++x) r[2 * x] = 0xFF, r[2 * x + 1] = 0x7F;
    } else if (s->alpha) {
      for (size_t x = 0; x < n; ++x) {
        r[4 * x] = r[4 * x + 1] = r[4 * x + 2] = 0;
        r[4 * x + 3] = s->console ? 127 : 0;
      }
    } else {
      for (size_t x = 0; x < n; ++x) {
        r[4 * x] = r[4 * x + 1] = r[4 * x + 2] = 255;
        r[4 * x + 3] = s->console ? 0 : 255;
      }
    }
  }
}

// ---- the classes ------------------------------------------------------------
struct PictureData {
  Surface* surface;
  REALobject mask;          // one reference held
  RBInteger horizontalResolution;
  RBInteger verticalResolution;
  RBInteger imageCount;
  int32_t depth;
  int32_t descriptionLocks;
};

struct GraphicsData {
  REALobject picture;       // one reference held
};

const ClassInfo* gPictureClass = nullptr;
const ClassInfo* gGraphicsClass = nullptr;

Host::Impl* hostImpl() { return Host::exists() ? &Host::current().impl() : nullptr; }

PictureData* pictureData(REALobject o) {
  Host::Impl* I = hostImpl();
  if (!I || !gPictureClass) return nullptr;
  Object* obj = I->liveObject(o);
  if (!obj || !I->isA(obj, gPictureClass)) return nullptr;
  return static_cast<PictureData*>(I->classData(o, gPictureClass));
}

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
    try {
      if (Host::Impl* I = hostImpl()) I->fault(std::string(what) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return fallback;
}

uint32_t hostKind(const Host::Impl& I) {
  if (I.options.console) return 10;
  switch (I.options.pictureKind) {
    case 5: case 7: case 11: case 14: return static_cast<uint32_t>(I.options.pictureKind);
    default: return 14;
  }
}

void pictureInitialize(REALobject o) noexcept {
  guard("Picture initializer", 0, [&] {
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
    if (d->descriptionLocks && !I->tearingDown) {
      I->fault("Picture freed with its description locked " + std::to_string(d->descriptionLocks) + " time(s)");
    }
    std::string problem;
    freeSurface(d->surface, &problem);
    d->surface = nullptr;
    if (!problem.empty() && !I->tearingDown) I->fault("Picture freed: " + problem);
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
  freeSurface(d->surface, &problem);
  d->surface = nullptr;
  d->depth = static_cast<int32_t>(depth);
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return;
  if (I->allocationFails()) return;
  d->surface = newSurface(kind ? kind : hostKind(*I), static_cast<int32_t>(width), static_cast<int32_t>(height), alpha,
                          static_cast<int32_t>(depth));
  fillInitial(d->surface);
}

void pictureConstructor2(REALobject o, RBInteger width, RBInteger height) noexcept {
  guard("Picture.Constructor", 0, [&] {
    makeSurface(o, width, height, true, 32, 0);
    return 0;
  });
}

void pictureConstructor3(REALobject o, RBInteger width, RBInteger height, RBInteger depth) noexcept {
  guard("Picture.Constructor", 0, [&] {
    static const RBInteger kDepths[] = {1, 2, 4, 8, 16, 24, 32};
    if (std::find(std::begin(kDepths), std::end(kDepths), depth) == std::end(kDepths)) return 0;
    makeSurface(o, width, height, false, depth, 0);
    return 0;
  });
}

REALobject newPictureObject(Host::Impl& I, int32_t width, int32_t height, int32_t depth, bool alpha, uint32_t kind) {
  REALobject p = I.newInstance(gPictureClass);
  if (!p) return nullptr;
  makeSurface(p, width, height, alpha, depth, kind);
  return p;
}

REALobject pictureMaskGet(REALobject o, RBBoolean create) noexcept {
  return guard("Picture.Mask", static_cast<REALobject>(nullptr), [&]() -> REALobject {
    Host::Impl* I = hostImpl();
    PictureData* d = pictureData(o);
    if (!I || !d || !d->surface || d->surface->alpha) return nullptr;
    if (d->mask) {
      I->lock(d->mask);
      return d->mask;
    }
    if (!create) return nullptr;
    const uint32_t kind = d->surface->kind == kForeignPictureKind ? hostKind(*I) : d->surface->kind;
    REALobject m = newPictureObject(*I, d->surface->width, d->surface->height, 32, false, kind);
    if (!m) return nullptr;
    if (PictureData* md = pictureData(m)) {
      Rows rows(md->surface);
      if (rows.ok()) {
        for (int32_t y = 0; y < md->surface->height; ++y)
          for (int32_t x = 0; x < md->surface->width; ++x) encode(*md->surface, rows.pixel(x, y), Rgba{0, 0, 0, 255});
      }
    }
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
    if (mask && !pictureData(mask)) {
      I->fault("Picture.Mask assigned something that is no picture");
      return 0;
    }
    if (mask == o || (d->surface && d->surface->alpha)) return 0;
    if (mask) I->lock(mask);
    REALobject old = d->mask;
    d->mask = mask;
    if (old) I->unlock(old);
    return 0;
  });
}

RBInteger pictureWidth(REALobject o, RBInteger) noexcept {
  PictureData* d = guard("Picture.Width", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d && d->surface ? d->surface->width : 0;
}

RBInteger pictureHeight(REALobject o, RBInteger) noexcept {
  PictureData* d = guard("Picture.Height", static_cast<PictureData*>(nullptr), [&] { return pictureData(o); });
  return d && d->surface ? d->surface->height : 0;
}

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
  if (!(w1 > 0) || !(h1 > 0) || !(w2 > 0) || !(h2 > 0)) return;
  Surface& s = *src->surface;
  Surface& t = *dst->surface;

  // The source as straight colour with its opacity, read first so a
  // picture may be drawn onto itself.
  std::vector<Rgba> colours(static_cast<size_t>(s.width) * static_cast<size_t>(s.height));
  {
    Rows rows(&s);
    if (!rows.ok()) return;
    for (int32_t j = 0; j < s.height; ++j)
      for (int32_t i = 0; i < s.width; ++i) colours[static_cast<size_t>(j) * s.width + i] = decode(s, rows.pixel(i, j));
  }
  PictureData* mask = (!s.alpha && src->mask) ? pictureData(src->mask) : nullptr;
  if (mask && mask->surface) {
    Surface& m = *mask->surface;
    Rows rows(&m);
    if (rows.ok()) {
      for (int32_t j = 0; j < s.height && j < m.height; ++j)
        for (int32_t i = 0; i < s.width && i < m.width; ++i) {
          Rgba& c = colours[static_cast<size_t>(j) * s.width + i];
          c.a = static_cast<uint8_t>(255 - decode(m, rows.pixel(i, j)).r);
        }
    }
  }

  Rows rows(&t);
  if (!rows.ok()) return;
  const int32_t x0 = static_cast<int32_t>(std::max(0.0, std::floor(x)));
  const int32_t y0 = static_cast<int32_t>(std::max(0.0, std::floor(y)));
  const int32_t x1 = static_cast<int32_t>(std::min<double>(t.width, std::ceil(x + w1)));
  const int32_t y1 = static_cast<int32_t>(std::min<double>(t.height, std::ceil(y + h1)));
  for (int32_t dy = y0; dy < y1; ++dy) {
    const double v = sy + (dy + 0.5 - y) * h2 / h1;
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
      if (!t.alpha) {
        out.r = static_cast<uint8_t>((c.r * a + d.r * (255 - a) + 127) / 255);
        out.g = static_cast<uint8_t>((c.g * a + d.g * (255 - a) + 127) / 255);
        out.b = static_cast<uint8_t>((c.b * a + d.b * (255 - a) + 127) / 255);
        out.a = 255;
      } else {
        const int da = d.a * (255 - a);   // destination weight x 255
        const int ao255 = a * 255 + da;
        out.a = static_cast<uint8_t>((ao255 + 127) / 255);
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
    if (!d || !d->surface || !out) return false;
    out->pictureKind = d->surface->kind;
    out->pictureData = d->surface->native;
    out->width = d->surface->width;
    out->height = d->surface->height;
    out->depth = d->surface->bits;
    ++d->descriptionLocks;
    return true;
  });
}

void unlockPictureDescription(REALpicture picture) noexcept {
  guard("unlockPictureDescription", 0, [&] {
    Host::Impl* I = hostImpl();
    PictureData* d = pictureData(picture);
    if (!I || !d) return 0;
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

#define HOSTSIM_GETTER(f) reinterpret_cast<void*>(&f)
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

Surface* surfaceOf(Host& host, REALobject picture) {
  (void)host;
  PictureData* d = pictureData(picture);
  if (!d) throw Error("hostsim: not a picture");
  if (!d->surface) throw Error("hostsim: the picture has no pixels");
  return d->surface;
}

}  // namespace

void installPicture(Host::Impl& I) {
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
  auto checks = std::move(I.deferredChecks);
  I.deferredChecks.clear();
  for (auto& check : checks) check();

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

// ---- host code helpers -------------------------------------------------------------
PictureInfo pictureInfo(Host& host, REALobject picture) {
  (void)host;
  PictureInfo info;
  PictureData* d = pictureData(picture);
  if (!d) return info;
  info.depth = d->depth;
  info.hasMask = d->mask != nullptr;
  info.descriptionLocks = d->descriptionLocks;
  if (!d->surface) return info;
  info.valid = true;
  info.kind = d->surface->kind;
  info.width = d->surface->width;
  info.height = d->surface->height;
  info.nativeBits = d->surface->bits;
  info.hasAlphaChannel = d->surface->alpha;
  return info;
}

std::vector<uint8_t> pictureBytes(Host& host, REALobject picture) {
  Surface* s = surfaceOf(host, picture);
  Rows rows(s);
  if (!rows.ok()) throw Error("hostsim: the picture's pixels cannot be reached (locked?)");
  const size_t rowBytes = static_cast<size_t>(s->width) * (s->bits / 8);
  std::vector<uint8_t> out(rowBytes * static_cast<size_t>(s->height));
  for (int32_t y = 0; y < s->height; ++y) std::memcpy(&out[rowBytes * static_cast<size_t>(y)], rows.row(y), rowBytes);
  return out;
}

void setPictureBytes(Host& host, REALobject picture, const std::vector<uint8_t>& bytes) {
  Surface* s = surfaceOf(host, picture);
  const size_t rowBytes = static_cast<size_t>(s->width) * (s->bits / 8);
  if (bytes.size() != rowBytes * static_cast<size_t>(s->height)) throw Error("hostsim: setPictureBytes: wrong size");
  Rows rows(s);
  if (!rows.ok()) throw Error("hostsim: the picture's pixels cannot be reached (locked?)");
  for (int32_t y = 0; y < s->height; ++y) std::memcpy(rows.row(y), &bytes[rowBytes * static_cast<size_t>(y)], rowBytes);
}

Rgba pictureColour(Host& host, REALobject picture, int32_t x, int32_t y) {
  Surface* s = surfaceOf(host, picture);
  if (x < 0 || y < 0 || x >= s->width || y >= s->height) throw Error("hostsim: pictureColour outside the picture");
  Rows rows(s);
  if (!rows.ok()) throw Error("hostsim: the picture's pixels cannot be reached (locked?)");
  return decode(*s, rows.pixel(x, y));
}

void setPictureColour(Host& host, REALobject picture, int32_t x, int32_t y, Rgba colour) {
  Surface* s = surfaceOf(host, picture);
  if (x < 0 || y < 0 || x >= s->width || y >= s->height) throw Error("hostsim: setPictureColour outside the picture");
  Rows rows(s);
  if (!rows.ok()) throw Error("hostsim: the picture's pixels cannot be reached (locked?)");
  encode(*s, rows.pixel(x, y), colour);
}

Obj newForeignPicture(Host& host, int32_t width, int32_t height, bool alphaChannel) {
  Host::Impl& I = host.impl();
  Obj p = Obj::adopt(newPictureObject(I, width, height, 32, alphaChannel, kForeignPictureKind));
  if (p && !pictureData(p.get())->surface) throw Error("hostsim: newForeignPicture: no pixels");
  return p;
}

void setPictureImageCount(Host& host, REALobject picture, RBInteger count) {
  (void)host;
  PictureData* d = pictureData(picture);
  if (!d) throw Error("hostsim: not a picture");
  d->imageCount = count;
}

void removePictureProperty(Host& host, const std::string& name) {
  Host::Impl& I = host.impl();
  auto* cls = const_cast<ClassInfo*>(gPictureClass);
  if (!cls) throw Error("hostsim: no Picture class");
  auto& props = cls->properties;
  auto it = std::find_if(props.begin(), props.end(), [&](const PropInfo& p) { return iequals(p.name, name); });
  if (it == props.end()) throw Error("hostsim: Picture has no property " + name);
  props.erase(it);
  (void)I;
}

}  // namespace hostsim
