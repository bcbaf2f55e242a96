// The two line walks of DrawLine and DrawLineAntialiased, written once over
// a plot callback so that the drawing code and the tests share them.
//
// Coordinates are 32-bit (host Integers keep their low 32 bits) and the
// differences dx, dy come from their wrapping 32-bit difference, so they lie
// in 0..2^31. Error terms, products and weights are formed in 64 bits, where
// they are exact. The walk itself never goes past its end point, so the
// coordinates never overflow.
//
// The full walks visit every point of the line. The clipped walks give the
// same plots in the same order for a bitmap of a given size, but start at the
// first step that can touch it and end after the last one: the state of the
// walk at any step has a closed form (below), so a line from far outside
// costs no time for its length outside.
#ifndef CORE_LINES_KERNELS_H
#define CORE_LINES_KERNELS_H

#include <cmath>
#include <cstdint>

#include "records.h"

// PlotBlended: blends `color` into pixel (x, y) with weight w, the
// background's share: each 8-bit field becomes (line x (255 - w) +
// existing x w) >> 8, through the format handler's getPixel and setPixel.
// Points outside the bitmap are skipped.
void RBPlotBlended(RawBitmapRecord* bm, int64_t x, int64_t y, uint8_t weight, RBColor color) noexcept;

namespace rblines {

inline int32_t Low32(int64_t v) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

struct Line {
  int32_t x1, y1, x2, y2;
  int64_t dx, dy;   // |32-bit difference|, 0..2^31
  int sx, sy;       // direction of travel
  uint64_t nx, ny;  // steps from start to end along each axis (up to 2^32 - 1)
};

inline Line MakeLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) noexcept {
  Line l;
  l.x1 = x1, l.y1 = y1, l.x2 = x2, l.y2 = y2;
  const int32_t ddx = static_cast<int32_t>(static_cast<uint32_t>(x2) - static_cast<uint32_t>(x1));
  const int32_t ddy = static_cast<int32_t>(static_cast<uint32_t>(y2) - static_cast<uint32_t>(y1));
  l.dx = ddx < 0 ? -static_cast<int64_t>(ddx) : ddx;
  l.dy = ddy < 0 ? -static_cast<int64_t>(ddy) : ddy;
  l.sx = x1 < x2 ? 1 : -1;
  l.sy = y1 < y2 ? 1 : -1;
  l.nx = static_cast<uint64_t>(x1 < x2 ? static_cast<int64_t>(x2) - x1 : static_cast<int64_t>(x1) - x2);
  l.ny = static_cast<uint64_t>(y1 < y2 ? static_cast<int64_t>(y2) - y1 : static_cast<int64_t>(y1) - y2);
  return l;
}

// ---- DrawLine ---------------------------------------------------------------

// Walk state: position and error term.
struct State {
  int32_t x, y;
  int64_t err;
};

// Runs the integer error walk from `s` for at most `limit` steps (a step is
// one pass through the loop), calling plot(x, y) for every point. Returns
// when the walk ends or the limit is reached.
template <class Plot>
inline void RunLine(const Line& l, State s, uint64_t limit, Plot&& plot) {
  for (uint64_t n = 0; n < limit; ++n) {
    plot(s.x, s.y);
    const int64_t e2 = 2 * s.err;
    if (e2 >= -l.dy) {
      if (s.x == l.x2) return;
      s.err -= l.dy;
      s.x += l.sx;
    }
    if (e2 <= l.dx) {
      if (s.y == l.y2) return;
      s.err += l.dx;
      s.y += l.sy;
    }
  }
}

template <class Plot>
inline void WalkLineFull(const Line& l, Plot&& plot) {
  RunLine(l, State{l.x1, l.y1, l.dx - l.dy}, UINT64_MAX, plot);
}

// Steps u of a walk that starts at `from`, moves by `step` and ends after
// `last` steps, at which the coordinate lies in [lo, hi]; false when none.
inline bool AxisRange(int64_t from, int step, uint64_t last, int64_t lo, int64_t hi, uint64_t* first,
                      uint64_t* end) noexcept {
  if (lo > hi) return false;
  int64_t a, b;  // steps reaching lo/hi, in walk order
  if (step > 0) {
    if (from > hi) return false;
    a = from >= lo ? 0 : lo - from;
    b = hi - from;
  } else {
    if (from < lo) return false;
    a = from <= hi ? 0 : from - hi;
    b = from - lo;
  }
  if (static_cast<uint64_t>(a) > last) return false;
  *first = static_cast<uint64_t>(a);
  *end = static_cast<uint64_t>(b) < last ? static_cast<uint64_t>(b) : last;
  return true;
}

// Error term at the point u steps along x and v steps along y from the start:
// dx (v + 1) - dy (u + 1). Its value is small; the products may not be, so
// it is formed modulo 2^64.
inline int64_t ErrorAt(const Line& l, uint64_t u, uint64_t v) noexcept {
  const uint64_t e = static_cast<uint64_t>(l.dx) * (v + 1) - static_cast<uint64_t>(l.dy) * (u + 1);
  return static_cast<int64_t>(e);
}

inline int32_t Advance(int32_t from, int step, uint64_t n) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(from) + static_cast<uint32_t>(step) * static_cast<uint32_t>(n));
}

// The walk seen through a box [xlo, xhi] x [ylo, yhi]: only the steps whose
// point lies in the box's column range (x-major lines, dx >= dy) or row range
// (steep lines) are run.
//
// A DrawLine walk with dx >= dy moves x on every step, and after u steps it is
// at v = floor((2 dy u + dx) / (2 dx)) steps along y; with dy > dx it moves y
// on every step and after v steps is at u = floor((2 dx v + dy) / (2 dy)).
// It stops when it would move past x2 or y2, so step u (or v) is reached
// exactly when both counts are within nx and ny.
template <class Plot>
inline void WalkLineClipped(const Line& l, int64_t xlo, int64_t xhi, int64_t ylo, int64_t yhi,
                            Plot&& plot) {
  if (l.dx == 0 && l.dy == 0) {
    RunLine(l, State{l.x1, l.y1, 0}, 1, plot);
    return;
  }
  uint64_t first, end, u, v;
  if (l.dx >= l.dy) {
    if (!AxisRange(l.x1, l.sx, l.nx, xlo, xhi, &first, &end)) return;
    u = first;
    v = (2 * static_cast<uint64_t>(l.dy) * u + static_cast<uint64_t>(l.dx)) / (2 * static_cast<uint64_t>(l.dx));
    if (v > l.ny) return;
  } else {
    if (!AxisRange(l.y1, l.sy, l.ny, ylo, yhi, &first, &end)) return;
    v = first;
    u = (2 * static_cast<uint64_t>(l.dx) * v + static_cast<uint64_t>(l.dy)) / (2 * static_cast<uint64_t>(l.dy));
    if (u > l.nx) return;
  }
  State s{Advance(l.x1, l.sx, u), Advance(l.y1, l.sy, v), ErrorAt(l, u, v)};
  RunLine(l, s, end - first + 1, plot);
}

// ---- DrawLineAntialiased ---------------------------------------------------------

// ed: 1 for a single point, else the integer part of the single-precision
// length of the line.
inline int64_t LineLength(const Line& l) noexcept {
  if (l.dx + l.dy == 0) return 1;
  const float fx = static_cast<float>(l.dx);
  const float fy = static_cast<float>(l.dy);
  const float xx = fx * fx;
  const float yy = fy * fy;
  const float sum = xx + yy;
  const float root = std::sqrt(sum);
  return static_cast<int64_t>(root);
}

// Weight 255 q / ed, truncated toward zero; its low 8 bits are used.
inline uint8_t Weight(int64_t q, int64_t ed) noexcept { return static_cast<uint8_t>(static_cast<uint64_t>(255 * q / ed)); }

// Runs the antialiased walk from `s` for at most `limit` steps, calling
// plot(x, y, weight) with 64-bit coordinates (side pixels may lie one beyond
// the 32-bit range).
template <class Plot>
inline void RunLineAA(const Line& l, State s, int64_t ed, uint64_t limit, Plot&& plot) {
  for (uint64_t n = 0; n < limit; ++n) {
    const int64_t dev = s.err - l.dx + l.dy;
    plot(static_cast<int64_t>(s.x), static_cast<int64_t>(s.y), Weight(dev < 0 ? -dev : dev, ed));
    const int64_t e2 = s.err;
    const int32_t xOld = s.x;
    if (2 * e2 >= -l.dx) {
      if (s.x == l.x2) return;
      if (e2 + l.dy < ed) plot(static_cast<int64_t>(s.x), static_cast<int64_t>(s.y) + l.sy, Weight(e2 + l.dy, ed));
      s.err -= l.dy;
      s.x += l.sx;
    }
    if (2 * e2 <= l.dy) {
      if (s.y == l.y2) return;
      if (l.dx - e2 < ed) plot(static_cast<int64_t>(xOld) + l.sx, static_cast<int64_t>(s.y), Weight(l.dx - e2, ed));
      s.err += l.dx;
      s.y += l.sy;
    }
  }
}

template <class Plot>
inline void WalkLineAAFull(const Line& l, Plot&& plot) {
  RunLineAA(l, State{l.x1, l.y1, l.dx - l.dy}, LineLength(l), UINT64_MAX, plot);
}

// As WalkLineClipped for the antialiased walk, whose positions follow
// v = floor(dy (2u + 1) / (2 dx)) for dx >= dy and u = floor(dx (2v + 1) / (2 dy))
// for dy > dx. Its side pixels lie one step from the walk, so the box passed
// in is the bitmap grown by one on every side.
template <class Plot>
inline void WalkLineAAClipped(const Line& l, int64_t xlo, int64_t xhi, int64_t ylo, int64_t yhi,
                              Plot&& plot) {
  const int64_t ed = LineLength(l);
  if (l.dx == 0 && l.dy == 0) {
    RunLineAA(l, State{l.x1, l.y1, 0}, ed, 1, plot);
    return;
  }
  uint64_t first, end, u, v;
  if (l.dx >= l.dy) {
    if (!AxisRange(l.x1, l.sx, l.nx, xlo, xhi, &first, &end)) return;
    u = first;
    v = (static_cast<uint64_t>(l.dy) * (2 * u + 1)) / (2 * static_cast<uint64_t>(l.dx));
    if (v > l.ny) return;
  } else {
    if (!AxisRange(l.y1, l.sy, l.ny, ylo, yhi, &first, &end)) return;
    v = first;
    u = (static_cast<uint64_t>(l.dx) * (2 * v + 1)) / (2 * static_cast<uint64_t>(l.dy));
    if (u > l.nx) return;
  }
  State s{Advance(l.x1, l.sx, u), Advance(l.y1, l.sy, v), ErrorAt(l, u, v)};
  RunLineAA(l, s, ed, end - first + 1, plot);
}

}  // namespace rblines

#endif
