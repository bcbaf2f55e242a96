// Colour conversions between the RGB and CMYK data blocks, in the
// precisions the classes promise.
#include "colors_kernels.h"

// Single-precision steps must round as IEEE single arithmetic does, also on
// 32-bit x86 where the x87 unit would keep wider intermediates.
#if defined(__GNUC__) && !defined(__clang__) && defined(__i386__)
#pragma GCC target("sse2,fpmath=sse")
#endif

namespace {

constexpr ColorConversionTable kConversions = {&RBRGBToCMYK, &RBCMYKToRGB};

// Integer part of a single-precision fraction widened to double, times 65535.
inline uint16_t Scale16(float v) noexcept {
  const double d = static_cast<double>(v) * 65535.0;
  if (!(d > 0.0)) return 0;
  if (d >= 65535.0) return 65535;
  return static_cast<uint16_t>(d);
}

}  // namespace

const ColorConversionTable* RBColorConversions() noexcept { return &kConversions; }

// cc, mm, yy are the complements of the 16-bit RGB fractions; k is the
// smallest of them (and of 1); the colour part is what remains above k.
void RBRGBToCMYK(const RGBColorRecord* from, CMYKColorRecord* to) noexcept {
  const float cc = 1.0f - static_cast<float>(from->red16) / 65535.0f;
  const float mm = 1.0f - static_cast<float>(from->green16) / 65535.0f;
  const float yy = 1.0f - static_cast<float>(from->blue16) / 65535.0f;
  float k = 1.0f;
  if (cc < k) k = cc;
  if (mm < k) k = mm;
  if (yy < k) k = yy;
  float c = 0.0f, m = 0.0f, y = 0.0f;
  if (k != 1.0f) {
    const float rest = 1.0f - k;
    c = (cc - k) / rest;
    m = (mm - k) / rest;
    y = (yy - k) / rest;
  }
  to->cyan16 = Scale16(c);
  to->magenta16 = Scale16(m);
  to->yellow16 = Scale16(y);
  to->key16 = Scale16(k);
  to->alpha16 = from->alpha16;
  to->cyan8 = ColorTo8(to->cyan16);
  to->magenta8 = ColorTo8(to->magenta16);
  to->yellow8 = ColorTo8(to->yellow16);
  to->key8 = ColorTo8(to->key16);
  to->alpha8 = ColorTo8(to->alpha16);
}

namespace {
// One colour channel of CMYK -> RGB: t = v / 65535 * (1 - k) + k in single
// precision, the RGB value the integer part of (1 - t) * 65535 in double.
inline uint16_t CMYKChannelToRGB(uint16_t v, float k) noexcept {
  const float t = static_cast<float>(v) / 65535.0f * (1.0f - k) + k;
  const double d = (1.0 - static_cast<double>(t)) * 65535.0;
  if (!(d > 0.0)) return 0;
  if (d >= 65535.0) return 65535;
  return static_cast<uint16_t>(d);
}
}  // namespace

void RBCMYKToRGB(const CMYKColorRecord* from, RGBColorRecord* to) noexcept {
  const float k = static_cast<float>(from->key16) / 65535.0f;
  to->red16 = CMYKChannelToRGB(from->cyan16, k);
  to->green16 = CMYKChannelToRGB(from->magenta16, k);
  to->blue16 = CMYKChannelToRGB(from->yellow16, k);
  to->alpha16 = from->alpha16;
  to->red8 = ColorTo8(to->red16);
  to->green8 = ColorTo8(to->green16);
  to->blue8 = ColorTo8(to->blue16);
  to->alpha8 = ColorTo8(to->alpha16);
}

void RBRGBFromColor(RGBColorRecord* c, RBColor value) noexcept {
  c->red8 = static_cast<uint8_t>(value >> 16);
  c->green8 = static_cast<uint8_t>(value >> 8);
  c->blue8 = static_cast<uint8_t>(value);
  c->alpha8 = static_cast<uint8_t>(255 - (value >> 24));
  c->red16 = ColorTo16(c->red8);
  c->green16 = ColorTo16(c->green8);
  c->blue16 = ColorTo16(c->blue8);
  c->alpha16 = ColorTo16(c->alpha8);
}

RBColor RBRGBToColor(const RGBColorRecord* c) noexcept {
  return (static_cast<RBColor>(255 - c->alpha8) << 24) | (static_cast<RBColor>(c->red8) << 16) |
         (static_cast<RBColor>(c->green8) << 8) | c->blue8;
}

void RBRGBInitial(RGBColorRecord* c) noexcept {
  c->red8 = c->green8 = c->blue8 = c->alpha8 = 255;
  c->red16 = c->green16 = c->blue16 = c->alpha16 = 65535;
}

// Key8 starts at 0 like its twin Key16.
void RBCMYKInitial(CMYKColorRecord* c) noexcept {
  c->cyan8 = c->magenta8 = c->yellow8 = c->key8 = 0;
  c->cyan16 = c->magenta16 = c->yellow16 = c->key16 = 0;
  c->alpha8 = 255;
  c->alpha16 = 65535;
  c->padding = 0;
}
