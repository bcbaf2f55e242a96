// The geometrytypes classes handed hostile arguments through the stand-in
// host: nil and objects of the wrong class wherever a Point or Rectangle is
// declared, objects no constructor ran on, and extreme Integers in every
// arithmetic member (sums and differences wrap; the sanitizer build shows
// any signed overflow).
#include <gtest/gtest.h>

#include "audit_support.h"
#include "host_decls.h"
#include "host_fixture.h"

namespace {

using namespace audit;

constexpr const char* kPoint = rbdecl::kPointClass;
constexpr const char* kRect = rbdecl::kRectangleClass;
using rbdecl::kPointCtor;
constexpr const char* kRectCtor = rbdecl::kRectangleCtor;
constexpr const char* kRectFromPoints = rbdecl::kRectanglePointsCtor;
constexpr const char* kAdd = rbdecl::kPointAdd;
using rbdecl::kContainsPoint;
constexpr const char* kUnion = rbdecl::kRectangleUnion;
constexpr const char* kEqual = rbdecl::kRectangleEqual;
using rbdecl::kRangeEqual;

class GeometryAudit : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "geometrytypes"}; }
  RBInteger integer(REALobject o, const char* p) { return host().get<RBInteger>(o, p); }
  // Wrapping arithmetic as host code's Integer does it.
  static RBInteger add(RBInteger a, RBInteger b) {
    return static_cast<RBInteger>(static_cast<uintptr_t>(a) + static_cast<uintptr_t>(b));
  }
  static RBInteger sub(RBInteger a, RBInteger b) {
    return static_cast<RBInteger>(static_cast<uintptr_t>(a) - static_cast<uintptr_t>(b));
  }
};

// Where a Point or Rectangle is declared: nil, the other class, UInt8Range,
// host objects and objects no constructor ran on. Nothing is read from an
// object of another class; a missing operand gives nil or False.
TEST_F(GeometryAudit, ObjectParametersOfEveryClass) {
  std::vector<Named> args = strangers(host(), scratchPath("x"));
  args.push_back({"nil", Obj()});
  args.push_back({"Rectangle", host().construct(kRect, kRectCtor, RBInteger(1), RBInteger(2), RBInteger(3), RBInteger(4))});
  args.push_back({"Point", host().construct(kPoint, kPointCtor, RBInteger(5), RBInteger(6))});
  args.push_back({"UInt8Range", host().construct("UInt8Range", rbdecl::kRangeCtor,
                                                 uint8_t(1), uint8_t(2))});
  args.push_back({"bare Point", host().newObject(kPoint)});
  args.push_back({"bare Rectangle", host().newObject(kRect)});
  Obj p = host().construct(kPoint, kPointCtor, RBInteger(1), RBInteger(1));
  Obj r = host().construct(kRect, kRectCtor, RBInteger(0), RBInteger(0), RBInteger(10), RBInteger(10));
  Obj range = host().construct("UInt8Range", rbdecl::kRangeCtor, uint8_t(1), uint8_t(2));
  for (Named& a : args) {
    const bool isPoint = a.name == "Point" || a.name == "bare Point";
    const bool isRect = a.name == "Rectangle" || a.name == "bare Rectangle";
    Obj sum = host().call<Obj>(p.get(), kAdd, a.obj.get());
    EXPECT_EQ(static_cast<bool>(sum), isPoint) << a.name;
    const bool contained = host().call<bool>(r.get(), kContainsPoint, a.obj.get());
    if (!isPoint) {
      EXPECT_FALSE(contained) << a.name;
    }
    Obj u = host().call<Obj>(r.get(), kUnion, a.obj.get());
    EXPECT_EQ(static_cast<bool>(u), isRect) << a.name;
    const bool equal = host().call<bool>(r.get(), kEqual, a.obj.get());
    if (!isRect) {
      EXPECT_FALSE(equal) << a.name;
    }
    const bool rangeEqual = host().call<bool>(range.get(), kRangeEqual, a.obj.get());
    EXPECT_EQ(rangeEqual, a.name == "UInt8Range") << a.name;
    for (int side = 0; side < 2; ++side) {
      Obj made = side ? host().construct(kRect, kRectFromPoints, a.obj.get(), p.get())
                      : host().construct(kRect, kRectFromPoints, p.get(), a.obj.get());
      if (!isPoint) {
        EXPECT_EQ(integer(made.get(), "Left"), 0) << a.name;
        EXPECT_EQ(integer(made.get(), "Bottom"), 0) << a.name;
      }
    }
  }
  // Members of objects no constructor ran on read as zero.
  Obj bareP = host().newObject(kPoint);
  Obj bareR = host().newObject(kRect);
  Obj cp = host().get<Obj>(bareP.get(), "Clone");
  Obj cr = host().get<Obj>(bareR.get(), "Clone");
  EXPECT_EQ(integer(cp.get(), "x"), 0);
  EXPECT_TRUE(host().call<bool>(bareR.get(), rbdecl::kRectangleIsEmpty));
}

// Every arithmetic member with every pair of extreme Integers wraps as
// Integer arithmetic does.
TEST_F(GeometryAudit, ArithmeticWithExtremeIntegers) {
  const std::vector<RBInteger> v = extremeIntegers();
  for (RBInteger a : v)
    for (RBInteger b : v) {
      const std::string what = show(a) + ", " + show(b);
      Obj p = host().construct(kPoint, kPointCtor, a, b);
      Obj q = host().construct(kPoint, kPointCtor, b, a);
      Obj s = host().call<Obj>(p.get(), kAdd, q.get());
      ASSERT_TRUE(s) << what;
      EXPECT_EQ(integer(s.get(), "x"), add(a, b)) << what;
      Obj r = host().construct(kRect, kRectCtor, a, b, b, a);
      EXPECT_EQ(integer(r.get(), "Width"), sub(b, a)) << what;
      EXPECT_EQ(integer(r.get(), "Height"), sub(a, b)) << what;
      (void)host().call<bool>(r.get(), rbdecl::kContainsXY, a, b);
      (void)host().call<bool>(r.get(), kContainsPoint, q.get());
      Obj u = host().call<Obj>(r.get(), kUnion, r.get());
      EXPECT_TRUE(host().call<bool>(r.get(), kEqual, u.get())) << what;
      host().set(r.get(), "Width", a);
      EXPECT_EQ(integer(r.get(), "Right"), add(integer(r.get(), "Left"), a)) << what;
      host().set(r.get(), "Height", b);
      EXPECT_EQ(integer(r.get(), "Bottom"), add(integer(r.get(), "Top"), b)) << what;
      host().call(r.get(), rbdecl::kRectangleOffset, a, b);
      host().call(r.get(), rbdecl::kRectangleInset, b, a);
      (void)host().call<bool>(r.get(), rbdecl::kRectangleIsEmpty);
    }
  // UInt8Range at the ends of its range keeps minimum <= maximum.
  for (uint8_t lo : {uint8_t(0), uint8_t(1), uint8_t(254), uint8_t(255)})
    for (uint8_t hi : {uint8_t(0), uint8_t(1), uint8_t(254), uint8_t(255)}) {
      Obj r = host().construct("UInt8Range", rbdecl::kRangeCtor, lo, hi);
      host().set(r.get(), "Minimum", hi);
      host().set(r.get(), "Maximum", lo);
      EXPECT_LE(host().get<uint8_t>(r.get(), "Minimum"), host().get<uint8_t>(r.get(), "Maximum"));
    }
}

}  // namespace
