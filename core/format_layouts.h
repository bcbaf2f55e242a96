// The pixel layouts as data: one row per RawBitmapFormat value. Everything
// else about a format follows from its row: the handler family and the row
// blits (formats.cpp), the record fields the format constructor stores
// (RBFormatInfo), and the fixed-layout conversion kernels (convert_kernels.cpp).
// Adding a layout is one new row here.
#ifndef CORE_FORMAT_LAYOUTS_H
#define CORE_FORMAT_LAYOUTS_H

#include <cstddef>
#include <cstdint>

#include "rawbitmap_internal.h"

namespace rbfmt {

// Channel width of a family.
enum class Depth : uint8_t { k8, k16, kFloat };
// Channel list of a family, in colour-space order (alpha last).
enum class Layout : uint8_t { kGray, kGrayA, kRGB, kRGBA, kCMYK, kCMYKA };

constexpr uint8_t Bits(Depth d) { return d == Depth::k8 ? 8 : d == Depth::k16 ? 16 : 32; }
constexpr uint8_t ChannelBytes(Depth d) { return static_cast<uint8_t>(Bits(d) / 8); }
constexpr bool HasAlpha(Layout l) { return l == Layout::kGrayA || l == Layout::kRGBA || l == Layout::kCMYKA; }
constexpr bool IsGray(Layout l) { return l == Layout::kGray || l == Layout::kGrayA; }
constexpr bool IsCMYK(Layout l) { return l == Layout::kCMYK || l == Layout::kCMYKA; }
constexpr uint8_t Channels(Layout l) {
  return IsGray(l) ? (HasAlpha(l) ? 2 : 1) : IsCMYK(l) ? (HasAlpha(l) ? 5 : 4) : (HasAlpha(l) ? 4 : 3);
}
constexpr uint8_t Space(Layout l) { return IsGray(l) ? kSpaceGray : IsCMYK(l) ? kSpaceCMYK : kSpaceRGB; }

// One layout: its value and name, its family (depth and channel list), its
// pixel size and the byte offset of each channel in colour-space order (a
// padded layout lists its padding byte after the colour).
struct Row {
  RBInteger format;
  const char* name;
  Depth depth;
  Layout layout;
  uint8_t pixelBytes;
  uint8_t offsets[8];
};

inline constexpr Row kRows[] = {
    {kFormat_g, "g", Depth::k8, Layout::kGray, 1, {0}},
    {kFormat_gA, "gA", Depth::k8, Layout::kGrayA, 2, {0, 1}},
    {kFormat_Ag, "Ag", Depth::k8, Layout::kGrayA, 2, {1, 0}},
    {kFormat_RGB, "RGB", Depth::k8, Layout::kRGB, 3, {0, 1, 2}},
    {kFormat_BGR, "BGR", Depth::k8, Layout::kRGB, 3, {2, 1, 0}},
    {kFormat_RGBA, "RGBA", Depth::k8, Layout::kRGBA, 4, {0, 1, 2, 3}},
    {kFormat_ARGB, "ARGB", Depth::k8, Layout::kRGBA, 4, {1, 2, 3, 0}},
    {kFormat_BGRA, "BGRA", Depth::k8, Layout::kRGBA, 4, {2, 1, 0, 3}},
    {kFormat_ABGR, "ABGR", Depth::k8, Layout::kRGBA, 4, {3, 2, 1, 0}},
    {kFormat_RGBX, "RGBX", Depth::k8, Layout::kRGB, 4, {0, 1, 2, 3}},
    {kFormat_XRGB, "XRGB", Depth::k8, Layout::kRGB, 4, {1, 2, 3, 0}},
    {kFormat_BGRX, "BGRX", Depth::k8, Layout::kRGB, 4, {2, 1, 0, 3}},
    {kFormat_XBGR, "XBGR", Depth::k8, Layout::kRGB, 4, {3, 2, 1, 0}},
    {kFormat_CMYK, "CMYK", Depth::k8, Layout::kCMYK, 4, {0, 1, 2, 3}},
    {kFormat_CMYKA, "CMYKA", Depth::k8, Layout::kCMYKA, 5, {0, 1, 2, 3, 4}},
    {kFormat_CCMMYYKK, "CCMMYYKK", Depth::k16, Layout::kCMYK, 8, {0, 2, 4, 6}},
    {kFormat_CCMMYYKKAA, "CCMMYYKKAA", Depth::k16, Layout::kCMYKA, 10, {0, 2, 4, 6, 8}},
    {kFormat_RRGGBB, "RRGGBB", Depth::k16, Layout::kRGB, 6, {0, 2, 4}},
    {kFormat_RRGGBBAA, "RRGGBBAA", Depth::k16, Layout::kRGBA, 8, {0, 2, 4, 6}},
    {kFormat_gg, "gg", Depth::k16, Layout::kGray, 2, {0}},
    {kFormat_ggAA, "ggAA", Depth::k16, Layout::kGrayA, 4, {0, 2}},
    {kFormat_RGBf, "RGBf", Depth::kFloat, Layout::kRGB, 12, {0, 4, 8}},
};
inline constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// The named offsets of a row (kNoChannel where the family lacks the channel).
constexpr uint8_t RedOffset(const Row& r) { return r.offsets[0]; }
constexpr uint8_t GreenOffset(const Row& r) { return IsGray(r.layout) ? kNoChannel : r.offsets[1]; }
constexpr uint8_t BlueOffset(const Row& r) { return IsGray(r.layout) ? kNoChannel : r.offsets[2]; }
constexpr uint8_t AlphaOffset(const Row& r) {
  return HasAlpha(r.layout) ? r.offsets[Channels(r.layout) - 1] : kNoChannel;
}
constexpr uint8_t KeyOffset(const Row& r) { return IsCMYK(r.layout) ? r.offsets[3] : kNoChannel; }

// Every channel lies inside the pixel, and channels do not overlap.
constexpr bool RowFits(const Row& r) {
  const int cb = ChannelBytes(r.depth);
  for (int i = 0; i < Channels(r.layout); ++i) {
    if (r.offsets[i] + cb > r.pixelBytes || r.offsets[i] % cb) return false;
    for (int j = 0; j < i; ++j)
      if (r.offsets[i] == r.offsets[j]) return false;
  }
  return r.pixelBytes >= Channels(r.layout) * cb;
}
constexpr bool AllRowsFit() {
  for (const Row& r : kRows)
    if (!RowFits(r)) return false;
  return true;
}
static_assert(AllRowsFit(), "a layout row places a channel outside its pixel");

}  // namespace rbfmt

#endif
