// Data blocks and arithmetic of the VantorelColors classes. Each colour keeps
// every component as an 8-bit and a 16-bit twin; 8 -> 16 bits multiplies by
// 257, 16 -> 8 bits takes the integer part of value / 257.
#ifndef CORE_COLORS_KERNELS_H
#define CORE_COLORS_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "rb_sdk.h"

struct RGBColorRecord {
  uint8_t red8, green8, blue8, alpha8;
  uint16_t red16, green16, blue16, alpha16;
};

struct CMYKColorRecord {
  uint8_t cyan8, magenta8, yellow8, key8, alpha8;
  uint8_t padding;
  uint16_t cyan16, magenta16, yellow16, key16, alpha16;
};

// The two conversions every GenericColor points at: slot 0 RGB -> CMYK,
// slot 1 CMYK -> RGB.
struct ColorConversionTable {
  void (*rgbToCmyk)(const RGBColorRecord* from, CMYKColorRecord* to);
  void (*cmykToRgb)(const CMYKColorRecord* from, RGBColorRecord* to);
};

struct GenericColorRecord {
  const ColorConversionTable* conversions;
};

static_assert(sizeof(RGBColorRecord) == 12, "RGBColor data");
static_assert(offsetof(RGBColorRecord, red16) == 4 && offsetof(RGBColorRecord, alpha16) == 10,
              "RGBColor fields");
static_assert(sizeof(CMYKColorRecord) == 16, "CMYKColor data");
static_assert(offsetof(CMYKColorRecord, alpha8) == 4 && offsetof(CMYKColorRecord, cyan16) == 6 &&
                  offsetof(CMYKColorRecord, alpha16) == 14,
              "CMYKColor fields");

constexpr uint16_t ColorTo16(uint8_t v) noexcept { return static_cast<uint16_t>(v * 257); }
constexpr uint8_t ColorTo8(uint16_t v) noexcept { return static_cast<uint8_t>(v / 257); }

// The conversion table of every colour object.
const ColorConversionTable* RBColorConversions() noexcept;

// Single-precision conversions (see colors_kernels.cpp for the steps).
void RBRGBToCMYK(const RGBColorRecord* from, CMYKColorRecord* to) noexcept;
void RBCMYKToRGB(const CMYKColorRecord* from, RGBColorRecord* to) noexcept;

// Host Color 0xTTRRGGBB (TT transparency) <-> RGB fields; alpha = 255 - TT.
void RBRGBFromColor(RGBColorRecord* c, RBColor value) noexcept;
RBColor RBRGBToColor(const RGBColorRecord* c) noexcept;

// Initial values: opaque white; CMYK 0, 0, 0, 0 opaque.
void RBRGBInitial(RGBColorRecord* c) noexcept;
void RBCMYKInitial(CMYKColorRecord* c) noexcept;

#endif
