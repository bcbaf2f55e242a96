// The stand-in host's picture storage: native surfaces of every kind, the
// host's own access to their rows, and pixels as colours.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "picture_internal.h"

namespace hostsim {
namespace pictures {

// Where the console host's image object keeps the address of its row table.
constexpr size_t kRowTableOffset = 7256;
// Gap between the rows of a console picture: its rows are reached only
// through the row table, never by a row distance.
constexpr size_t kConsoleRowGap = 16;
// Largest picture the host makes (bytes of pixels).
constexpr uint64_t kMaxPictureBytes = uint64_t{1} << 30;

// decode and encode both ask this, so a kind added here changes reading and writing together. Kind
// 10 stays straight even with an alpha channel.
bool premultipliedStorage(const Surface& s) { return s.alpha && (s.kind == 14 || s.kind == 11); }

// The caller owns the result and gives it back through freeSurface. Pixels allocated here start as
// zeros, which is black, so fillInitial has to run for a picture to look new.
Surface* newSurface(uint32_t kind, int32_t width, int32_t height, bool alpha, int32_t depth) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return nullptr;
  // Widened to 64 bits first, since 65535 x 65535 x 4 would overflow 32. 16384 x 16384 is exactly
  // at the limit and passes. Pictures of 16 bits are counted at 4 bytes a pixel too.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > kMaxPictureBytes) return nullptr;
  auto* s = new (std::nothrow) Surface;
  if (!s) return nullptr;
  s->kind = kind;
  s->width = width;
  s->height = height;
  s->alpha = alpha;
  s->console = kind == 10;
  // All three conditions must hold: depth 16 on kind 14, or with an alpha channel, still gives 32
  // bits.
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
      // With width 2 and height 3 a row takes 24 bytes, so row 0 starts at byte 48 and row 2 at
      // byte 0.
      if (s->image && s->rows && s->pixels) {
        // Rows lie bottom row first, with gaps.
        for (size_t y = 0; y < h; ++y) s->rows[y] = s->pixels + (h - 1 - y) * rowBytes;
        // The image holds the address of the table, not a copy of it, so the table must live as
        // long as the image.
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
    // For kind 7 pixels points into the DIB section, which is not calloc memory and must not reach
    // free. The other pointers may be null here, which free accepts.
    if (kind != 5 && kind != 7 && kind != 11) std::free(s->pixels);
    delete s;
    return nullptr;
  }
  return s;
}

// Accepts null. Only kinds 5 and 11 can report a problem, being the ones accessed under a lock.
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

namespace {
// Repeats the top bits in the low ones so the full range is reached: 31 becomes 255, 16 becomes
// 132, 0 stays 0.
uint8_t expand5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
}  // namespace

Rgba decode(const Surface& s, const uint8_t* px) {
  Rgba c;
  if (s.bits == 16) {
    // Low byte first, red in the highest five bits. Alpha keeps its default of 255.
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
    // Stored 0 gives 255 and 63 gives 129. From 127 up the result is fixed at 0, as the formula
    // would give 1 for 127 and go negative beyond.
    c.a = px[3] >= 127 ? 0 : static_cast<uint8_t>(255 - 2 * px[3]);
  } else {
    c.a = px[3];
  }
  if (premultipliedStorage(s)) {
    auto un = [&](uint8_t v) -> uint8_t {
      if (!c.a) return 0;
      // Adding half of alpha rounds to nearest: 64 at alpha 128 gives 128. The cap matters for
      // bytes set directly with a colour above alpha: 200 at alpha 100 would give 510.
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
    // The low three bits of each channel are dropped, so 200 is stored as 25 and decodes as 206.
    unsigned v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
    px[0] = static_cast<uint8_t>(v);
    px[1] = static_cast<uint8_t>(v >> 8);
    return;
  }
  if (premultipliedStorage(s)) {
    // Rounds to nearest: 200 at alpha 128 is stored as 100. At alpha 0 every channel becomes 0, so
    // the colour is lost.
    auto pre = [&](uint8_t v) { return static_cast<uint8_t>((v * c.a + 127) / 255); };
    c.r = pre(c.r);
    c.g = pre(c.g);
    c.b = pre(c.b);
  }
  px[0] = c.b;
  px[1] = c.g;
  px[2] = c.r;
  // Halving drops the lowest bit of alpha, so 255 gives 0 while both 1 and 0 give 127. Without an
  // alpha channel byte 3 is left as it was.
  if (s.alpha) px[3] = s.console ? static_cast<uint8_t>(127 - (c.a >> 1)) : c.a;
}

void fillInitial(Surface* s) {
  Rows rows(s);
  if (!rows.ok()) return;
  for (int32_t y = 0; y < s->height; ++y) {
    uint8_t* r = rows.row(y);
    const size_t n = static_cast<size_t>(s->width);
    if (s->bits == 16) {
      // Low byte first, this is 0x7FFF: all three 5-bit channels full and the unused top bit
      // clear.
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

Rows::Rows(Surface* s) : s_(s) {
  if (!s) return;
  switch (s->kind) {
    case 5: {
      auto* p = static_cast<uint8_t*>(win32::lockGlobal(s->native));
      if (!p) return;
      // The pixels follow the header directly in the locked block.
      base_ = p + sizeof(RBWinBitmapInfoHeader);
      stride_ = win32::dibStride(s->width, s->bits);
      break;
    }
    case 11:
      if (!win32::lockGdipBitmap(s->native, &lock_)) return;
      base_ = static_cast<uint8_t*>(lock_.Scan0);
      stride_ = lock_.Stride;
      break;
    // base_ stays null here, because row() goes through the row table for this kind.
    case 10:
      break;
    default:
      base_ = s->pixels;
      stride_ = s->stride;
      break;
  }
  ok_ = true;
}

Rows::~Rows() {
  // A failed lock must not be paired with an unlock. The surface has to outlive this object, as it
  // is read again here.
  if (!ok_) return;
  if (s_->kind == 5) win32::unlockGlobal(s_->native);
  if (s_->kind == 11) win32::unlockGdipBitmap(s_->native, &lock_);
}

}  // namespace pictures
}  // namespace hostsim
