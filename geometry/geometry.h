// Records and arithmetic of the geometry value classes. Everything here is
// plain data and integer arithmetic; geometry.cpp binds it to the host.
//
// Coordinates are host Integers (pointer-wide). Sums and differences wrap in
// two's complement, as host code expects of Integer arithmetic; they are
// computed on the unsigned type so the wrap is defined behaviour.
#ifndef GEOMETRY_GEOMETRY_H
#define GEOMETRY_GEOMETRY_H

#include <stdint.h>

#include "rb_sdk.h"

struct PointRecord {
  RBInteger x;
  RBInteger y;
};

// Not normalised: left may exceed right and top may exceed bottom.
struct RectangleRecord {
  RBInteger left;
  RBInteger top;
  RBInteger right;
  RBInteger bottom;
};

// Keeps minimum <= maximum through its constructor and setters.
struct UInt8RangeRecord {
  uint8_t minimum;
  uint8_t maximum;
};

namespace geom {

constexpr RBInteger Add(RBInteger a, RBInteger b) noexcept {
  return static_cast<RBInteger>(static_cast<uintptr_t>(a) + static_cast<uintptr_t>(b));
}
constexpr RBInteger Sub(RBInteger a, RBInteger b) noexcept {
  return static_cast<RBInteger>(static_cast<uintptr_t>(a) - static_cast<uintptr_t>(b));
}

constexpr PointRecord PointSum(const PointRecord& a, const PointRecord& b) noexcept {
  return {Add(a.x, b.x), Add(a.y, b.y)};
}

constexpr bool IsEmpty(const RectangleRecord& r) noexcept {
  return !(r.right > r.left && r.bottom > r.top);
}

// Every edge is inside; emptiness is not looked at.
constexpr bool Contains(const RectangleRecord& r, RBInteger x, RBInteger y) noexcept {
  return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;
}

constexpr RBInteger Width(const RectangleRecord& r) noexcept { return Sub(r.right, r.left); }
constexpr RBInteger Height(const RectangleRecord& r) noexcept { return Sub(r.bottom, r.top); }
constexpr void SetWidth(RectangleRecord& r, RBInteger w) noexcept { r.right = Add(r.left, w); }
constexpr void SetHeight(RectangleRecord& r, RBInteger h) noexcept { r.bottom = Add(r.top, h); }

constexpr void Offset(RectangleRecord& r, RBInteger dx, RBInteger dy) noexcept {
  r.left = Add(r.left, dx);
  r.right = Add(r.right, dx);
  r.top = Add(r.top, dy);
  r.bottom = Add(r.bottom, dy);
}

// Moves every edge inwards (outwards for negative amounts); a rectangle
// that ends up empty collapses to 0, 0, 0, 0.
constexpr void Inset(RectangleRecord& r, RBInteger x, RBInteger y) noexcept {
  r.left = Add(r.left, x);
  r.right = Sub(r.right, x);
  r.top = Add(r.top, y);
  r.bottom = Sub(r.bottom, y);
  if (IsEmpty(r)) r = RectangleRecord{0, 0, 0, 0};
}

// Empty rectangles take part like any other.
constexpr RectangleRecord Union(const RectangleRecord& a, const RectangleRecord& b) noexcept {
  return {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
          a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

constexpr bool Equal(const RectangleRecord& a, const RectangleRecord& b) noexcept {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

constexpr UInt8RangeRecord MakeRange(uint8_t minimum, uint8_t maximum) noexcept {
  return {minimum, maximum >= minimum ? maximum : minimum};
}
constexpr void SetMinimum(UInt8RangeRecord& r, uint8_t v) noexcept {
  r.minimum = v <= r.maximum ? v : r.maximum;
}
constexpr void SetMaximum(UInt8RangeRecord& r, uint8_t v) noexcept {
  r.maximum = v >= r.minimum ? v : r.minimum;
}
constexpr bool Equal(const UInt8RangeRecord& a, const UInt8RangeRecord& b) noexcept {
  return a.minimum == b.minimum && a.maximum == b.maximum;
}

}  // namespace geom

#endif
