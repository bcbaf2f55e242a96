// VantorelGeometry.Point, VantorelGeometry.Rectangle and UInt8Range as host
// code uses them. Integer is pointer-wide, so the wrap-around cases run at
// 32 bits in the x86 builds and at 64 bits in the x86-64 builds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"

namespace {

using hostsim::Obj;
using R4 = std::array<RBInteger, 4>;

// Taking the limits from intptr_t lets the expected results be written once: kMax + 1 is kMin
// whichever width the build gives RBInteger.
constexpr RBInteger kMax = INTPTR_MAX;
constexpr RBInteger kMin = INTPTR_MIN;
constexpr const char* kPoint = rbdecl::kPointClass;
constexpr const char* kRect = rbdecl::kRectangleClass;
constexpr const char* kRect4 = rbdecl::kRectangleCtor;
constexpr const char* kRectPoints = rbdecl::kRectanglePointsCtor;
constexpr const char* kAdd = rbdecl::kPointAdd;
constexpr const char* kUnion = rbdecl::kRectangleUnion;
constexpr const char* kEqual = rbdecl::kRectangleEqual;
constexpr const char* kContains = rbdecl::kContainsXY;
constexpr const char* kContainsPt = rbdecl::kContainsPoint;
constexpr const char* kRange2 = rbdecl::kRangeCtor;
using rbdecl::kRangeEqual;

// Objects are built by the registered constructors and read back by property name, so the tests
// see what host code sees and don't depend on how the plugin lays out its data.
class GeometryTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"geometrytypes"}; }

  Obj Point(RBInteger x, RBInteger y) {
    return host().construct(kPoint, rbdecl::kPointCtor, x, y);
  }
  // Takes four edges, not a position and a size, and hands them on unsorted, so a caller can build
  // an inverted rectangle such as 5, 5, 2, 8 on purpose.
  Obj Rect(RBInteger l, RBInteger t, RBInteger r, RBInteger b) { return host().construct(kRect, kRect4, l, t, r, b); }
  // Returns the edges in the order Rect takes them, so a result compares directly with the R4 of a
  // table row.
  R4 Edges(const Obj& r) {
    return {host().get<RBInteger>(r.get(), "Left"), host().get<RBInteger>(r.get(), "Top"),
            host().get<RBInteger>(r.get(), "Right"), host().get<RBInteger>(r.get(), "Bottom")};
  }
  std::array<RBInteger, 2> XY(const Obj& p) {
    return {host().get<RBInteger>(p.get(), "x"), host().get<RBInteger>(p.get(), "y")};
  }
  // The bytes are widened to unsigned so that a mismatch prints as numbers and not as characters.
  std::array<unsigned, 2> Range(const Obj& r) {
    return {host().get<uint8_t>(r.get(), "Minimum"), host().get<uint8_t>(r.get(), "Maximum")};
  }
};

TEST_F(GeometryTest, Registration) {
  // The whole list is compared, so an additional registration or a changed order fails here. Point
  // and Rectangle belong to the module and must not be reachable under their bare names.
  EXPECT_EQ(host().registrationOrder(), (std::vector<std::string>{"VantorelGeometry", "UInt8Range"}));
  EXPECT_TRUE(host().hasClass(kPoint));
  EXPECT_TRUE(host().hasClass(kRect));
  EXPECT_TRUE(host().hasClass("UInt8Range"));
  EXPECT_FALSE(host().hasClass("Point"));
}

TEST_F(GeometryTest, PointConstructionAndProperties) {
  Obj zero = host().construct(kPoint, "Constructor()");
  EXPECT_EQ(XY(zero), (std::array<RBInteger, 2>{0, 0}));
  Obj p = Point(3, -4);
  EXPECT_EQ(XY(p), (std::array<RBInteger, 2>{3, -4}));
  host().set<RBInteger>(p.get(), "x", kMin);
  host().set<RBInteger>(p.get(), "y", kMax);
  EXPECT_EQ(XY(p), (std::array<RBInteger, 2>{kMin, kMax}));

  // Clone is read as a property but must give a new object. Setting x of the clone to 1 and
  // finding kMin still in p shows that the two share no storage.
  Obj clone = host().get<Obj>(p.get(), "Clone");
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.get(), p.get());
  EXPECT_EQ(host().className(clone.get()), kPoint);
  EXPECT_EQ(XY(clone), XY(p));
  host().set<RBInteger>(clone.get(), "x", 1);
  EXPECT_EQ(XY(p)[0], kMin);
}

TEST_F(GeometryTest, PointAddition) {
  // Each row gives a, b and the expected sum. In the last one, at 32 bits, 2147483647 + 2147483647
  // = 4294967294, which read as a signed value is -2.
  struct Case {
    RBInteger ax, ay, bx, by, x, y;
  } cases[] = {
      {3, 4, -1, 10, 2, 14},
      {kMax, kMin, 1, -1, kMin, kMax},  // wraps in two's complement
      {kMax, kMax, kMax, kMax, -2, -2},
  };
  for (const Case& c : cases) {
    Obj a = Point(c.ax, c.ay), b = Point(c.bx, c.by);
    Obj sum = host().call<Obj>(a.get(), kAdd, b);
    ASSERT_TRUE(sum);
    // The sum must be a third object. Reading a and b again afterwards catches an addition that
    // works in place on one of its operands.
    EXPECT_NE(sum.get(), a.get());
    EXPECT_NE(sum.get(), b.get());
    EXPECT_EQ(XY(sum), (std::array<RBInteger, 2>{c.x, c.y}));
    EXPECT_EQ(XY(a), (std::array<RBInteger, 2>{c.ax, c.ay}));
    EXPECT_EQ(XY(b), (std::array<RBInteger, 2>{c.bx, c.by}));
  }
  Obj a = Point(1, 2);
  // A nil operand makes the result nil; it doesn't count as the point 0, 0.
  EXPECT_FALSE(host().call<Obj>(a.get(), kAdd, nullptr));
}

TEST_F(GeometryTest, RectangleQueries) {
  // Width is Right - Left and may be negative. In the last row kMax - kMin wraps to -1, yet the
  // rectangle is not empty, so emptiness has to come from comparing the edges and can't be taken
  // from the sign of Width.
  struct Case {
    R4 r;
    RBInteger width, height;
    bool empty;
  } cases[] = {
      {{0, 0, 10, 10}, 10, 10, false},
      {{0, 0, 0, 10}, 0, 10, true},
      {{5, 5, 2, 8}, -3, 3, true},
      {{0, 0, 0, 0}, 0, 0, true},
      {{-5, -5, -4, -4}, 1, 1, false},
      {{kMin, 0, kMax, 1}, -1, 1, false},  // width wraps
  };
  for (const Case& c : cases) {
    Obj r = Rect(c.r[0], c.r[1], c.r[2], c.r[3]);
    EXPECT_EQ(host().get<RBInteger>(r.get(), "Width"), c.width);
    EXPECT_EQ(host().get<RBInteger>(r.get(), "Height"), c.height);
    EXPECT_EQ(host().call<bool>(r.get(), rbdecl::kRectangleIsEmpty), c.empty);
    EXPECT_EQ(Edges(r), c.r);  // nothing normalised
  }
}

TEST_F(GeometryTest, RectangleContains) {
  // The test is inclusive at both ends: 10, 10 lies in 0, 0, 10, 10, and even the empty 0, 0, 0, 0
  // holds its one corner. An inverted rectangle holds nothing: with Left 5 and Right 2, x = 3
  // fails against Left and x = 5 fails against Right.
  struct Case {
    R4 r;
    RBInteger x, y;
    bool inside;
  } cases[] = {
      {{0, 0, 10, 10}, 10, 10, true}, {{0, 0, 10, 10}, 0, 0, true},  {{0, 0, 10, 10}, 11, 5, false},
      {{0, 0, 10, 10}, 5, -1, false}, {{0, 0, 0, 0}, 0, 0, true},     {{0, 0, 0, 0}, 1, 0, false},
      {{5, 5, 2, 8}, 3, 6, false},    {{5, 5, 2, 8}, 5, 6, false},    {{kMin, kMin, kMax, kMax}, kMax, kMin, true},
  };
  // The x, y form and the Point form must agree, so each row is put to both.
  for (const Case& c : cases) {
    Obj r = Rect(c.r[0], c.r[1], c.r[2], c.r[3]);
    EXPECT_EQ(host().call<bool>(r.get(), kContains, c.x, c.y), c.inside) << c.x << "," << c.y;
    Obj p = Point(c.x, c.y);
    EXPECT_EQ(host().call<bool>(r.get(), kContainsPt, p), c.inside) << c.x << "," << c.y;
  }
  // The rectangle surrounds the origin, so a nil point that was read as 0, 0 would wrongly give
  // true.
  Obj r = Rect(-10, -10, 10, 10);
  EXPECT_FALSE(host().call<bool>(r.get(), kContainsPt, nullptr));
}

TEST_F(GeometryTest, RectangleChanges) {
  // For Inset and Offset, a and b are the two amounts. For Width and Height, `what` is also the
  // property name, a is the new value and b is not used.
  struct Case {
    const char* what;
    R4 start;
    RBInteger a, b;
    R4 result;
  } cases[] = {
      {"Inset", {0, 0, 10, 10}, 5, 5, {0, 0, 0, 0}},
      {"Inset", {0, 0, 10, 10}, 4, 4, {4, 4, 6, 6}},
      {"Inset", {0, 0, 10, 10}, -2, -3, {-2, -3, 12, 13}},
      {"Inset", {0, 0, 0, 0}, -1, -1, {-1, -1, 1, 1}},
      {"Inset", {0, 0, 10, 10}, 0, 5, {0, 0, 0, 0}},
      {"Offset", {0, 0, 10, 10}, -1, 2, {-1, 2, 9, 12}},
      {"Offset", {0, 0, kMax, 10}, 1, 0, {1, 0, kMin, 10}},
      {"Width", {3, 0, 10, 10}, 7, 0, {3, 0, 10, 10}},
      {"Width", {3, 0, 10, 10}, -1, 0, {3, 0, 2, 10}},
      {"Width", {kMax, 0, 0, 0}, 1, 0, {kMax, 0, kMin, 0}},
      {"Height", {0, 4, 10, 10}, 2, 0, {0, 4, 10, 6}},
  };
  // Inset by 5 moves the edges of a 10 x 10 rectangle to 5, 5, 5, 5, which is empty, so the result
  // becomes 0, 0, 0, 0. Losing one dimension is enough, as the row with 0, 5 shows, and negative
  // amounts grow the rectangle. Width and Height keep Left and Top and move the far edge: Left 3
  // with Width -1 gives Right 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Obj r = Rect(c.start[0], c.start[1], c.start[2], c.start[3]);
    const std::string what = c.what;
    if (what == "Inset")
      host().call(r.get(), rbdecl::kRectangleInset, c.a, c.b);
    else if (what == "Offset")
      host().call(r.get(), rbdecl::kRectangleOffset, c.a, c.b);
    else
      host().set<RBInteger>(r.get(), what, c.a);
    EXPECT_EQ(Edges(r), c.result);
  }
  // A negative Width is stored, not refused or clamped; what it leaves behind is an inverted
  // rectangle that counts as empty.
  Obj r = Rect(3, 0, 10, 10);
  host().set<RBInteger>(r.get(), "Width", -1);
  EXPECT_TRUE(host().call<bool>(r.get(), rbdecl::kRectangleIsEmpty));
}

TEST_F(GeometryTest, RectangleUnionEqualAndClone) {
  // The union takes the smaller Left and Top and the larger Right and Bottom, with no exception
  // for empty or inverted input. So 0, 0, 0, 0 pulls the result to the origin, and 5, 5, 2, 8 with
  // 3, 9, 4, 1 gives min(5, 3), min(5, 9), max(2, 4), max(8, 1) = 3, 5, 4, 8.
  struct Case {
    R4 a, b, u;
  } cases[] = {
      {{1, 1, 2, 2}, {5, 6, 7, 8}, {1, 1, 7, 8}},
      {{5, 5, 6, 6}, {0, 0, 0, 0}, {0, 0, 6, 6}},
      {{5, 5, 2, 8}, {3, 9, 4, 1}, {3, 5, 4, 8}},
      {{kMin, 0, 0, kMax}, {0, kMin, kMax, 0}, {kMin, kMin, kMax, kMax}},
  };
  for (const Case& c : cases) {
    Obj a = Rect(c.a[0], c.a[1], c.a[2], c.a[3]), b = Rect(c.b[0], c.b[1], c.b[2], c.b[3]);
    Obj u = host().call<Obj>(a.get(), kUnion, b);
    ASSERT_TRUE(u);
    EXPECT_EQ(host().className(u.get()), kRect);
    EXPECT_EQ(Edges(u), c.u);
    EXPECT_EQ(Edges(a), c.a);
    EXPECT_EQ(Edges(b), c.b);
    EXPECT_FALSE(host().call<bool>(a.get(), kEqual, b));
    Obj clone = host().get<Obj>(a.get(), "Clone");
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), a.get());
    // The clone is another object with the same edges, so equality has to compare values and not
    // references.
    EXPECT_TRUE(host().call<bool>(a.get(), kEqual, clone));
    EXPECT_TRUE(host().call<bool>(a.get(), kEqual, a));
  }
  Obj a = Rect(1, 2, 3, 4);
  // Changing one edge at a time shows that the comparison reads all four; leaving one out would
  // pass the table above but fail here for that index.
  for (int edge = 0; edge < 4; ++edge) {
    R4 e = {1, 2, 3, 4};
    e[edge] += 1;
    Obj b = Rect(e[0], e[1], e[2], e[3]);
    EXPECT_FALSE(host().call<bool>(a.get(), kEqual, b)) << edge;
  }
  EXPECT_FALSE(host().call<bool>(a.get(), kEqual, nullptr));
  EXPECT_FALSE(host().call<Obj>(a.get(), kUnion, nullptr));
}

TEST_F(GeometryTest, RectangleConstructors) {
  Obj zero = host().construct(kRect, "Constructor()");
  EXPECT_EQ(Edges(zero), (R4{0, 0, 0, 0}));
  Obj p1 = Point(7, 8), p2 = Point(-1, 2);
  Obj r = host().construct(kRect, kRectPoints, p1, p2);
  EXPECT_EQ(Edges(r), (R4{7, 8, -1, 2}));  // no swapping
  // One nil point discards the other as well. A constructor that filled in the half it had would
  // leave Left 7 and Top 8.
  Obj half = host().construct(kRect, kRectPoints, p1, nullptr);
  EXPECT_EQ(Edges(half), (R4{0, 0, 0, 0}));
  Obj none = host().construct(kRect, kRectPoints, nullptr, p2);
  EXPECT_EQ(Edges(none), (R4{0, 0, 0, 0}));
}

TEST_F(GeometryTest, UInt8Range) {
  Obj zero = host().construct("UInt8Range", "Constructor()");
  EXPECT_EQ(Range(zero), (std::array<unsigned, 2>{0, 0}));
  // The rows keep Minimum <= Maximum. The constructor raises the maximum, so 10, 5 becomes 10, 10.
  // A setter clamps its own value and leaves the other end alone: Minimum 20 on 5..10 stops at 10,
  // and Maximum 3 stops at 5. A null `set` checks the constructor alone.
  struct Case {
    uint8_t min, max;
    const char* set;
    uint8_t value;
    unsigned rmin, rmax;
  } cases[] = {
      {10, 5, nullptr, 0, 10, 10}, {5, 10, "Minimum", 20, 10, 10}, {5, 10, "Maximum", 3, 5, 5},
      {5, 10, "Minimum", 7, 7, 10}, {5, 10, "Maximum", 255, 5, 255}, {0, 255, "Minimum", 255, 255, 255},
      {5, 10, "Minimum", 10, 10, 10},
  };
  for (const Case& c : cases) {
    Obj r = host().construct("UInt8Range", kRange2, c.min, c.max);
    if (c.set) host().set<uint8_t>(r.get(), c.set, c.value);
    EXPECT_EQ(Range(r), (std::array<unsigned, 2>{c.rmin, c.rmax})) << int(c.min) << " " << int(c.max);
  }
  // The braces keep the arguments at byte type, as in the table rows; a bare 1 would be an int. c
  // differs from a in its maximum and d in its minimum, so equality must read both.
  Obj a = host().construct("UInt8Range", kRange2, uint8_t{1}, uint8_t{9});
  Obj b = host().construct("UInt8Range", kRange2, uint8_t{1}, uint8_t{9});
  Obj c = host().construct("UInt8Range", kRange2, uint8_t{1}, uint8_t{8});
  Obj d = host().construct("UInt8Range", kRange2, uint8_t{2}, uint8_t{9});
  EXPECT_TRUE(host().call<bool>(a.get(), kRangeEqual, b));
  EXPECT_FALSE(host().call<bool>(a.get(), kRangeEqual, c));
  EXPECT_FALSE(host().call<bool>(a.get(), kRangeEqual, d));
  EXPECT_FALSE(host().call<bool>(a.get(), kRangeEqual, nullptr));
}

TEST_F(GeometryTest, NoInstanceGivesNil) {
  Obj p = Point(1, 2), r = Rect(1, 2, 3, 4);
  // Armed again before each call, with p and r already built, so the failure falls on the new
  // instance the call needs. The answer is then nil, not a half-made object.
  host().failAllocationAt(1);
  EXPECT_FALSE(host().get<Obj>(p.get(), "Clone"));
  host().failAllocationAt(1);
  EXPECT_FALSE(host().call<Obj>(p.get(), kAdd, p));
  host().failAllocationAt(1);
  EXPECT_FALSE(host().call<Obj>(r.get(), kUnion, r));
  host().failAllocationAt(1);
  EXPECT_FALSE(host().get<Obj>(r.get(), "Clone"));
  // Disarms the failure before p is read again, so that the check on its unchanged coordinates
  // can't be disturbed.
  host().failAllocationAt(0);
  EXPECT_EQ(XY(p), (std::array<RBInteger, 2>{1, 2}));
}

// A host without "PluginNewInstanceOfClass": new instances come from the
// class looked up by its full name.
TEST_F(GeometryTest, NewInstancesWithoutNewInstanceOfClass) {
  host().hideEntry("PluginNewInstanceOfClass");
  Obj p = Point(5, 6);
  Obj clone = host().get<Obj>(p.get(), "Clone");
  ASSERT_TRUE(clone);
  EXPECT_EQ(host().className(clone.get()), kPoint);
  EXPECT_EQ(XY(clone), XY(p));
  Obj sum = host().call<Obj>(p.get(), kAdd, clone);
  ASSERT_TRUE(sum);
  EXPECT_EQ(XY(sum), (std::array<RBInteger, 2>{10, 12}));
  Obj r = Rect(1, 2, 3, 4);
  Obj u = host().call<Obj>(r.get(), kUnion, r);
  ASSERT_TRUE(u);
  EXPECT_EQ(Edges(u), (R4{1, 2, 3, 4}));
  // The lookup by class name has its own allocation, whose failure must also end in nil.
  host().failAllocationAt(1);
  EXPECT_FALSE(host().get<Obj>(r.get(), "Clone"));
  host().failAllocationAt(0);
}

}  // namespace
