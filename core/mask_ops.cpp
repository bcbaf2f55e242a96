// Mask values per kind. Every row operation gives exactly what the point
// operation gives at the same position; the row token carries the work that
// depends on y only. Inverted variants are the same code with the inside and
// outside values exchanged (or the value complemented).
#include "mask_ops.h"

#include <string.h>

// Single-precision steps must round as IEEE single arithmetic does, also on
// 32-bit x86 where the x87 unit would keep wider intermediates.
#if defined(__GNUC__) && !defined(__clang__) && defined(__i386__)
#pragma GCC target("sse2,fpmath=sse")
#endif

namespace {

using Mask = RawBitmapMaskRecord;

// ---- rectangle -------------------------------------------------------------

template <bool Inv>
struct RectangleKind {
  static uint8_t In8(const Mask* m) noexcept { return Inv ? 255 - m->tone : m->tone; }
  static uint8_t Out8(const Mask* m) noexcept { return Inv ? m->tone : 255 - m->tone; }
  static uint16_t In16(const Mask* m) noexcept { return Inv ? 65535 - m->tone16 : m->tone16; }
  static uint16_t Out16(const Mask* m) noexcept { return Inv ? m->tone16 : 65535 - m->tone16; }
  static bool Columns(const Mask* m, int32_t x) noexcept { return m->left <= x && x <= m->right; }
  static bool Rows(const Mask* m, int32_t y) noexcept { return m->top <= y && y <= m->bottom; }

  static uint8_t Value8(Mask* m, int32_t x, int32_t y) noexcept {
    return Columns(m, x) && Rows(m, y) ? In8(m) : Out8(m);
  }
  static intptr_t BeginRow(Mask* m, int32_t y) noexcept { return Rows(m, y) ? 1 : 0; }
  static uint8_t Row8(Mask* m, intptr_t row, int32_t x) noexcept {
    return row == 1 && Columns(m, x) ? In8(m) : Out8(m);
  }
  static uint16_t Value16(Mask* m, int32_t x, int32_t y) noexcept {
    return Columns(m, x) && Rows(m, y) ? In16(m) : Out16(m);
  }
  static uint16_t Row16(Mask* m, intptr_t row, int32_t x) noexcept {
    return row == 1 && Columns(m, x) ? In16(m) : Out16(m);
  }
};

// ---- bitmap channel ----------------------------------------------------------
// Reads go through the source's record at every call (the mask sees later
// pixel changes). A read happens only inside a valid bitmap and only when the
// channel's bytes lie inside the pixel, so no channel offset can reach past
// the buffer.

template <int Bytes>
inline bool ChannelFits(const RawBitmapRecord* bm, int8_t offset) noexcept {
  return offset >= 0 && static_cast<RBInteger>(offset) + Bytes <= bm->pixelBytes;
}

// Start of row y, or null when there is nothing to read in that row.
template <int Bytes>
inline const uint8_t* RowStart(const Mask* m, int32_t y) noexcept {
  const RawBitmapRecord* bm = m->bitmapRecord;
  if (!bm || !bm->isValid || !bm->pixels || y < 0 || y >= bm->height) return nullptr;
  if (!ChannelFits<Bytes>(bm, m->channelOffset)) return nullptr;
  return bm->pixels + static_cast<RBInteger>(y) * bm->rowBytes;
}

// The channel's bytes of pixel x in a row from RowStart, or null.
template <int Bytes>
inline const uint8_t* ChannelAt(const Mask* m, const uint8_t* row, int32_t x) noexcept {
  const RawBitmapRecord* bm = m->bitmapRecord;
  if (!row || x < 0 || x >= bm->width) return nullptr;
  return row + static_cast<RBInteger>(x) * bm->pixelBytes + m->channelOffset;
}

inline uint16_t Load16(const uint8_t* p) noexcept {
  uint16_t v;
  memcpy(&v, p, sizeof v);  // native byte order, any alignment
  return v;
}

template <bool Inv>
struct Bitmap8Kind {
  static uint8_t Of8(const uint8_t* p) noexcept {
    if (!p) return Inv ? 0 : 255;
    return Inv ? 255 - *p : *p;
  }
  static uint16_t Of16(const uint8_t* p) noexcept {
    if (!p) return Inv ? 0 : 65535;
    const uint16_t v = static_cast<uint16_t>(*p * 257);
    return Inv ? 65535 - v : v;
  }
  static const uint8_t* At(const Mask* m, int32_t x, int32_t y) noexcept {
    return ChannelAt<1>(m, RowStart<1>(m, y), x);
  }
  static uint8_t Value8(Mask* m, int32_t x, int32_t y) noexcept { return Of8(At(m, x, y)); }
  static uint16_t Value16(Mask* m, int32_t x, int32_t y) noexcept { return Of16(At(m, x, y)); }
  static intptr_t BeginRow(Mask* m, int32_t y) noexcept {
    return reinterpret_cast<intptr_t>(RowStart<1>(m, y));
  }
  static uint8_t Row8(Mask* m, intptr_t row, int32_t x) noexcept {
    return Of8(ChannelAt<1>(m, reinterpret_cast<const uint8_t*>(row), x));
  }
  static uint16_t Row16(Mask* m, intptr_t row, int32_t x) noexcept {
    return Of16(ChannelAt<1>(m, reinterpret_cast<const uint8_t*>(row), x));
  }
};

template <bool Inv>
struct Bitmap16Kind {
  static uint8_t Of8(const uint8_t* p) noexcept {
    if (!p) return Inv ? 0 : 255;
    const uint8_t v = static_cast<uint8_t>(Load16(p) / 257);  // == trunc(v / 257.0)
    return Inv ? 255 - v : v;
  }
  static uint16_t Of16(const uint8_t* p) noexcept {
    if (!p) return Inv ? 0 : 65535;
    const uint16_t v = Load16(p);
    return Inv ? 65535 - v : v;
  }
  static const uint8_t* At(const Mask* m, int32_t x, int32_t y) noexcept {
    return ChannelAt<2>(m, RowStart<2>(m, y), x);
  }
  static uint8_t Value8(Mask* m, int32_t x, int32_t y) noexcept { return Of8(At(m, x, y)); }
  static uint16_t Value16(Mask* m, int32_t x, int32_t y) noexcept { return Of16(At(m, x, y)); }
  static intptr_t BeginRow(Mask* m, int32_t y) noexcept {
    return reinterpret_cast<intptr_t>(RowStart<2>(m, y));
  }
  static uint8_t Row8(Mask* m, intptr_t row, int32_t x) noexcept {
    return Of8(ChannelAt<2>(m, reinterpret_cast<const uint8_t*>(row), x));
  }
  static uint16_t Row16(Mask* m, intptr_t row, int32_t x) noexcept {
    return Of16(ChannelAt<2>(m, reinterpret_cast<const uint8_t*>(row), x));
  }
};

// ---- polygon -----------------------------------------------------------------
// The row token is y + 1, computed without signed overflow (it wraps on
// 32-bit builds for the largest y and unwraps to the same y).

inline intptr_t PolygonToken(int32_t y) noexcept {
  return static_cast<intptr_t>(static_cast<uintptr_t>(static_cast<intptr_t>(y)) + 1u);
}
inline int32_t PolygonRowY(intptr_t token) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uintptr_t>(token) - 1u));
}

template <bool Inv>
struct PolygonKind {
  static bool Inside(const Mask* m, int32_t x, int32_t y) noexcept {
    const RBContainsPointFn test = m->containsPoint;
    return test && test(m->polygonObject, static_cast<float>(x), static_cast<float>(y)) != 0;
  }
  static uint8_t Value8(Mask* m, int32_t x, int32_t y) noexcept {
    return Inside(m, x, y) ? RectangleKind<Inv>::In8(m) : RectangleKind<Inv>::Out8(m);
  }
  static uint16_t Value16(Mask* m, int32_t x, int32_t y) noexcept {
    return Inside(m, x, y) ? RectangleKind<Inv>::In16(m) : RectangleKind<Inv>::Out16(m);
  }
  static intptr_t BeginRow(Mask*, int32_t y) noexcept { return PolygonToken(y); }
  static uint8_t Row8(Mask* m, intptr_t row, int32_t x) noexcept {
    return Value8(m, x, PolygonRowY(row));
  }
  static uint16_t Row16(Mask* m, intptr_t row, int32_t x) noexcept {
    return Value16(m, x, PolygonRowY(row));
  }
};

// ---- fade --------------------------------------------------------------------
// A vertical ramp (verticalHeight not 0) ignores x; the row token then holds
// the row's ramp value, else -1 so that each x takes the horizontal ramp.

template <int Max>
inline int Ramp(float d, float start, float length) noexcept {
  if (d > start + length) return Max;
  if (start > d) return 0;
  const float t = (d - start) / length * static_cast<float>(Max);
  // Guards for records no factory makes (zero or non-finite lengths) and
  // for the last rounding step: the value stays within 0..Max.
  if (!(t < static_cast<float>(Max))) return Max;
  if (!(t > 0.0f)) return 0;
  return static_cast<int>(t);
}

template <int Max>
inline int FadeValue(const Mask* m, int32_t x, int32_t y) noexcept {
  if (m->verticalHeight != 0.0f)
    return Ramp<Max>(static_cast<float>(y), m->verticalStart, m->verticalHeight);
  return Ramp<Max>(static_cast<float>(x), m->horizontalStart, m->horizontalWidth);
}

template <int Max>
inline intptr_t FadeToken(const Mask* m, int32_t y) noexcept {
  if (m->verticalHeight == 0.0f) return -1;
  return Ramp<Max>(static_cast<float>(y), m->verticalStart, m->verticalHeight);
}

template <int Max>
inline int FadeRowValue(const Mask* m, intptr_t row, int32_t x) noexcept {
  if (row == -1) return Ramp<Max>(static_cast<float>(x), m->horizontalStart, m->horizontalWidth);
  return static_cast<int>(row & Max);
}

template <bool Inv>
struct FadeKind {
  static uint8_t Of8(int v) noexcept { return static_cast<uint8_t>(Inv ? 255 - v : v); }
  static uint16_t Of16(int v) noexcept { return static_cast<uint16_t>(Inv ? 65535 - v : v); }
  static uint8_t Value8(Mask* m, int32_t x, int32_t y) noexcept { return Of8(FadeValue<255>(m, x, y)); }
  static uint16_t Value16(Mask* m, int32_t x, int32_t y) noexcept {
    return Of16(FadeValue<65535>(m, x, y));
  }
  static intptr_t BeginRow8(Mask* m, int32_t y) noexcept { return FadeToken<255>(m, y); }
  static intptr_t BeginRow16(Mask* m, int32_t y) noexcept { return FadeToken<65535>(m, y); }
  static uint8_t Row8(Mask* m, intptr_t row, int32_t x) noexcept {
    return Of8(FadeRowValue<255>(m, row, x));
  }
  static uint16_t Row16(Mask* m, intptr_t row, int32_t x) noexcept {
    return Of16(FadeRowValue<65535>(m, row, x));
  }
};

template <typename K>
constexpr RBMaskOperations Table() {
  return {&K::Value8, &K::BeginRow, &K::Row8, &K::Value16, &K::BeginRow, &K::Row16};
}

template <bool Inv>
constexpr RBMaskOperations FadeTable() {
  using K = FadeKind<Inv>;
  return {&K::Value8, &K::BeginRow8, &K::Row8, &K::Value16, &K::BeginRow16, &K::Row16};
}

// [kind][inverted]
const RBMaskOperations gTables[kMaskKindCount][2] = {
    {Table<RectangleKind<false>>(), Table<RectangleKind<true>>()},
    {Table<Bitmap8Kind<false>>(), Table<Bitmap8Kind<true>>()},
    {Table<Bitmap16Kind<false>>(), Table<Bitmap16Kind<true>>()},
    {Table<PolygonKind<false>>(), Table<PolygonKind<true>>()},
    {FadeTable<false>(), FadeTable<true>()},
};

}  // namespace

const RBMaskOperations* RBMaskTable(RBMaskKind kind, bool inverted) noexcept {
  if (kind < 0 || kind >= kMaskKindCount) return nullptr;
  return &gTables[kind][inverted ? 1 : 0];
}

bool RBMaskTableKind(const RBMaskOperations* table, RBMaskKind* kind, bool* inverted) noexcept {
  for (int k = 0; k < kMaskKindCount; ++k) {
    for (int v = 0; v < 2; ++v) {
      if (table == &gTables[k][v]) {
        *kind = static_cast<RBMaskKind>(k);
        *inverted = v != 0;
        return true;
      }
    }
  }
  return false;
}

uint8_t RBMaskRamp8(float d, float start, float length) noexcept {
  return static_cast<uint8_t>(Ramp<255>(d, start, length));
}
uint16_t RBMaskRamp16(float d, float start, float length) noexcept {
  return static_cast<uint16_t>(Ramp<65535>(d, start, length));
}
