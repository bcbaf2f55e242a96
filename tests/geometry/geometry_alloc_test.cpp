// Allocation failures in the geometry results (sums, unions, clones):
// every run ends in nil or in the result a run without failures gives, and
// leaves nothing behind.
#include <string>
#include <utility>
#include <vector>

#include "host_decls.h"
#include "reliability_support.h"

namespace {

using namespace rel;

class GeometryAllocation : public HostTest {
 protected:
  // Names the one module these tests need from the host.
  std::vector<std::string> modules() override { return {"geometrytypes"}; }
};

TEST_F(GeometryAllocation, Results) {
  constexpr const char* kPoint = rbdecl::kPointClass;
  constexpr const char* kRect = rbdecl::kRectangleClass;
  constexpr const char* kAdd = rbdecl::kPointAdd;
  constexpr const char* kUnion = rbdecl::kRectangleUnion;
  Obj p = host().construct(kPoint, rbdecl::kPointCtor, RBInteger(3), RBInteger(4));
  Obj q = host().construct(kPoint, rbdecl::kPointCtor, RBInteger(-1), RBInteger(10));
  Obj a = host().construct(kRect, rbdecl::kRectangleCtor,
                           RBInteger(1), RBInteger(1), RBInteger(2), RBInteger(2));
  Obj b = host().construct(kRect, rbdecl::kRectangleCtor,
                           RBInteger(5), RBInteger(6), RBInteger(7), RBInteger(8));
  // Operands must exist before any sweep starts, since all four sweeps reuse them.
  ASSERT_TRUE(p && q && a && b);
  // Turns a result into text so that runs can be compared by value rather than by object identity;
  // p plus q reads "2,14".
  auto point = [&](REALobject o) {
    return std::to_string(host().get<RBInteger>(o, "x")) + "," + std::to_string(host().get<RBInteger>(o, "y"));
  };
  auto rect = [&](REALobject o) {
    std::string s;
    // Edge order matches the constructor arguments, so rectangle a reads "1 1 2 2 " with a
    // trailing space.
    for (const char* e : {"Left", "Top", "Right", "Bottom"}) s += std::to_string(host().get<RBInteger>(o, e)) + " ";
    return s;
  };
  // The first lambda makes a new result at each call, while its operands stay alive outside it, so
  // only the operation itself is repeated.
  SweepObject(host(), [&] { return host().call<Obj>(p.get(), kAdd, q.get()); }, point);
  SweepObject(host(), [&] { return host().get<Obj>(p.get(), "Clone"); }, point);
  SweepObject(host(), [&] { return host().call<Obj>(a.get(), kUnion, b.get()); }, rect);
  SweepObject(host(), [&] { return host().get<Obj>(a.get(), "Clone"); }, rect);
}

}  // namespace
