// Host-code calls by declaration and property access by name: type checks,
// ByRef, default values, assignable methods, every standard-field type.
#include <cmath>
#include <string>

#include "host_fixture.h"

using hostsim::Error;
using hostsim::Obj;
using hostsim::Str;

namespace {

// Every test starts with one live HsBase object held in obj, so the reference counts and the
// ledger count checked below include it.
class CallsTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"hostsim_testmod"}; }
  void SetUp() override {
    // The base fixture goes first because construct() goes through host() and needs HsBase, which
    // comes from the module named in modules().
    HostTest::SetUp();
    obj = host().construct("HsBase", "Constructor()");
  }
  void TearDown() override {
    // The reference is given back before the base fixture tears down, while the host that made the
    // object is still there.
    obj.reset();
    HostTest::TearDown();
  }
  Obj obj;
};

// The message of the Error a call throws, "" when it does not throw.
template <typename F>
std::string errorOf(F&& f) {
  // Only hostsim::Error is turned into text. Another exception type leaves the lambda and fails
  // the test instead of passing for an expected message.
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST_F(CallsTest, ScalarArgumentsAndResults) {
  EXPECT_EQ(host().call<RBInteger>(obj, "Add(x as Integer, y as Integer) as Integer", RBInteger(-2), RBInteger(40)), 38);
  EXPECT_DOUBLE_EQ(host().call<double>(obj, "Scale(v as Double, f as Single) as Double", 1.5, 4.0f), 6.0);
  // The values need the full width or the sign of their types: 65535 is the UInt16 maximum,
  // 4000000000 exceeds a signed 32-bit integer, and -5000000000 needs 64 bits. A truncated,
  // wrongly extended or swapped-width argument would change the sum, which is -1000004510.
  EXPECT_EQ(host().call<int64_t>(obj,
                                 "Mix(a as Int8, b as UInt8, c as Int16, d as UInt16, e as Int32, f as UInt32, "
                                 "g as Int64, h as UInt64) as Int64",
                                 int8_t(-1), uint8_t(255), int16_t(-300), uint16_t(65535), int32_t(-70000),
                                 uint32_t(4000000000u), int64_t(-5000000000LL), uint64_t(1)),
            -1 + 255 - 300 + 65535 - 70000 + 4000000000LL - 5000000000LL + 1);
}

TEST_F(CallsTest, TypesMustAgreeWithTheDeclaration) {
  const char* add = "Add(x as Integer, y as Integer) as Integer";
  // The error column is filled while the array is initialized, so all the calls have already run,
  // in the order written, before the loop looks at the first message.
  struct Case {
    const char* what;
    std::string error;
    const char* expected;
  } cases[] = {
      {"Int16 for Integer", errorOf([&] { host().call<RBInteger>(obj, add, RBInteger(1), int16_t(2)); }), "argument 2"},
      {"wrong result", errorOf([&] { host().call<double>(obj, add, RBInteger(1), RBInteger(2)); }), "result is"},
      {"untaken scalar", errorOf([&] { host().call(obj, add, RBInteger(1), RBInteger(2)); }), "must be taken"},
      {"too many", errorOf([&] { host().call<RBInteger>(obj, add, RBInteger(1), RBInteger(2), RBInteger(3)); }),
       "takes 2 arguments"},
      {"too few", errorOf([&] { host().call<RBInteger>(obj, add, RBInteger(1)); }), "has no default value"},
      {"no such method", errorOf([&] { host().call<RBInteger>(obj, "Add(x as Integer) as Integer", RBInteger(1)); }),
       "candidate: \"Add(x as Integer, y as Integer) as Integer\""},
      {"malformed", errorOf([&] { host().call(obj, "Add(x as"); }), "declaration"},
      {"nil object", errorOf([&] { host().call<RBInteger>(nullptr, add, RBInteger(1), RBInteger(2)); }), "nil object"},
      {"string for object", errorOf([&] { host().call<Obj>(obj, "Same(o as HsBase) as HsBase", host().string("x")); }),
       "argument 1"},
      {"ByRef needs a pointer",
       errorOf([&] { host().call(obj, "Swap(ByRef a as Integer, ByRef b as Integer)", RBInteger(1), RBInteger(2)); }),
       "argument 1"},
      {"shared as instance", errorOf([&] { host().call<Obj>(obj, "Make(a as Integer) as HsBase", RBInteger(1)); }),
       "no method matching"},
      {"unknown class", errorOf([&] { host().callShared("Nope", "Log() as String"); }), "no class or module"},
      {"constructor not found", errorOf([&] { host().construct("HsBase", "Constructor(s as String)", host().string("")); }),
       "no method matching"},
      {"not a constructor", errorOf([&] { host().construct("HsBase", "ClearLog()"); }), "no constructor"},
      {"unknown property", errorOf([&] { host().get<RBInteger>(obj, "Nope"); }), "no property Nope"},
      {"property type", errorOf([&] { host().get<int16_t>(obj, "IntField"); }), "read as int16_t"},
      {"read-only", errorOf([&] { host().set(obj, "ReadOnlyInt", RBInteger(1)); }), "read-only"},
  };
  // None of the expected texts is empty, so a call that failed to throw, recorded as "", cannot
  // match and is reported under its label.
  for (const Case& c : cases) EXPECT_NE(c.error.find(c.expected), std::string::npos) << c.what << ": " << c.error;
  // A failed construct leaves nothing behind.
  EXPECT_EQ(host().ledger().objects, 1u);
}

TEST_F(CallsTest, ByRefParameters) {
  RBInteger a = 1, b = 2;
  // A ByRef parameter takes the address of a variable of exactly the declared type, and the method
  // writes its result there. Passing the plain values is rejected in the type test above.
  host().call(obj, "Swap(ByRef a as Integer, ByRef b as Integer)", &a, &b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  float v = 5.0f;
  bool odd = false;
  // release() leaves the string's reference in the plain variable, because the method replaces the
  // REALstring stored there. A Str still owning the old handle would not know about the exchange.
  REALstring label = host().string("old").release();
  host().call(obj, "Halve(ByRef v as Single, ByRef odd as Boolean, ByRef label as String)", &v, &odd, &label);
  // The variable now holds the string the method stored. Adopting it, rather than taking a further
  // reference, makes owned responsible for releasing it.
  Str owned = Str::adopt(label);
  EXPECT_FLOAT_EQ(v, 2.5f);
  EXPECT_TRUE(odd);
  EXPECT_EQ(owned.bytes(), "halved");
}

TEST_F(CallsTest, OmittedTrailingParametersTakeTheirDefaults) {
  // The results behave as a * 1000 + b * 10 + (1 if c), so each argument has its own digits. With
  // a = 1, passing 2 and false gives 1020, leaving out c gives 1021, and leaving out b as well
  // gives 1000 + 2550 + 1 = 3551.
  const char* d = "Defaults(a as Integer, b as UInt8 = 255, c as Boolean = true) as Integer";
  EXPECT_EQ(host().call<RBInteger>(obj, d, RBInteger(1), uint8_t(2), false), 1020);
  EXPECT_EQ(host().call<RBInteger>(obj, d, RBInteger(1), uint8_t(2)), 1021);
  EXPECT_EQ(host().call<RBInteger>(obj, d, RBInteger(1)), 1000 + 2550 + 1);
  // The defaults here are a fractional Single and the largest UInt16. 0.5 and 0.25 are exact in
  // both Single and Double, so widening them adds no rounding error to the sum.
  const char* f = "DefaultsF(a as Double, b as Single = 0.5, c as UInt16 = 65535) as Double";
  EXPECT_DOUBLE_EQ(host().call<double>(obj, f, 1.0), 1.0 + 0.5 + 65535);
  EXPECT_DOUBLE_EQ(host().call<double>(obj, f, 1.0, 0.25f), 1.0 + 0.25 + 65535);
  // The declaration written without the defaults finds the same method.
  EXPECT_EQ(host().call<RBInteger>(obj, "Defaults(a as Integer, b as UInt8, c as Boolean) as Integer", RBInteger(0),
                                   uint8_t(1), true),
            11);
}

TEST_F(CallsTest, ObjectAndStringResultsCarryTheCallersReference) {
  Str s = host().string("echo me");
  Str back = host().call<Str>(obj, "Echo(s as String) as String", s);
  // Comparing handles, not just bytes, shows that the very same string came back and not a copy
  // with equal content.
  EXPECT_EQ(back.get(), s.get());
  EXPECT_EQ(back.bytes(), "echo me");
  Obj same = host().call<Obj>(obj, "Same(o as HsBase) as HsBase", obj);
  EXPECT_EQ(same.get(), obj.get());
  // One reference belongs to obj and one to same: the result arrives with a reference that the
  // caller has to give back.
  EXPECT_EQ(host().refCount(obj), 2);
  // This brings the count down to one again, so that a reference leaked by the ignored results
  // below would show as two or more.
  same.reset();
  // Ignored object and string results are released.
  host().call(obj, "Same(o as HsBase) as HsBase", obj);
  host().call(obj, "Echo(s as String) as String", s);
  EXPECT_EQ(host().refCount(obj), 1);
  // nil passes for objects and strings.
  EXPECT_FALSE(host().call<Obj>(obj, "Same(o as HsBase) as HsBase", nullptr));
  EXPECT_TRUE(host().call<Str>(obj, "Echo(s as String) as String", nullptr).isNil());
}

TEST_F(CallsTest, AssignableMethods) {
  // The value to assign comes last, after the index arguments. The setter can be named by the
  // getter's declaration, as here, or by its own form with "assigns", as in the next call; the
  // reads below show that both reached the same pixel store.
  host().assign(obj, "Pixel(x as Integer, y as Integer) as Color", RBInteger(1), RBInteger(1), RBColor(0x11223344));
  host().assign(obj, "Pixel(x as Integer, y as Integer, assigns c as Color)", RBInteger(0), RBInteger(1),
                RBColor(0xAABBCCDD));
  EXPECT_EQ(host().call<RBColor>(obj, "Pixel(x as Integer, y as Integer) as Color", RBInteger(1), RBInteger(1)),
            0x11223344u);
  EXPECT_EQ(host().call<RBColor>(obj, "Pixel(x as Integer, y as Integer) as Color", RBInteger(0), RBInteger(1)),
            0xAABBCCDDu);
  // The method exists with this signature, so the lookup succeeds and the refusal is about
  // assigning to it, not about a missing method.
  EXPECT_NE(errorOf([&] { host().assign(obj, "Add(x as Integer, y as Integer) as Integer", RBInteger(1), RBInteger(2), RBInteger(3)); })
                .find("not assignable"),
            std::string::npos);
  // The assigned value is counted after x and y, which makes it argument 3. It is a double where
  // the declaration asks for a Color.
  EXPECT_NE(errorOf([&] { host().assign(obj, "Pixel(x as Integer, y as Integer) as Color", RBInteger(1), RBInteger(1), 1.0); })
                .find("argument 3"),
            std::string::npos);
}

TEST_F(CallsTest, StandardFieldsOfEveryType) {
  // All fields are written before any is read back, so a store wider than its field would damage a
  // neighbour and show up below. The values also use the upper range of their types: 200 does not
  // fit an Int8, and 60000 does not fit an Int16.
  host().set(obj, "IntField", RBInteger(-123456));
  host().set(obj, "BoolField", true);
  host().set(obj, "U8", uint8_t(200));
  host().set(obj, "U16", uint16_t(60000));
  host().set(obj, "U32", uint32_t(4000000000u));
  host().set(obj, "U64", uint64_t(1) << 60);
  host().set(obj, "I8", int8_t(-100));
  host().set(obj, "I16", int16_t(-30000));
  host().set(obj, "I32", int32_t(-2000000000));
  host().set(obj, "I64", int64_t(-1) << 50);
  host().set(obj, "Dbl", 3.25);
  host().set(obj, "Sgl", -1.5f);
  host().set(obj, "Tint", RBColor(0x80FF0000));
  // Only the address matters: it is stored and compared, and the int behind it is never read.
  int marker = 0;
  host().set(obj, "Where", static_cast<void*>(&marker));
  EXPECT_EQ(host().get<RBInteger>(obj, "IntField"), -123456);
  // No value was set under this name. It reads the number stored through IntField, so both
  // properties show the same data.
  EXPECT_EQ(host().get<RBInteger>(obj, "ReadOnlyInt"), -123456);
  EXPECT_TRUE(host().get<bool>(obj, "BoolField"));
  EXPECT_EQ(host().get<uint8_t>(obj, "U8"), 200);
  EXPECT_EQ(host().get<uint16_t>(obj, "U16"), 60000);
  EXPECT_EQ(host().get<uint32_t>(obj, "U32"), 4000000000u);
  EXPECT_EQ(host().get<uint64_t>(obj, "U64"), uint64_t(1) << 60);
  EXPECT_EQ(host().get<int8_t>(obj, "I8"), -100);
  EXPECT_EQ(host().get<int16_t>(obj, "I16"), -30000);
  EXPECT_EQ(host().get<int32_t>(obj, "I32"), -2000000000);
  EXPECT_EQ(host().get<int64_t>(obj, "I64"), int64_t(-1) << 50);
  EXPECT_DOUBLE_EQ(host().get<double>(obj, "Dbl"), 3.25);
  EXPECT_FLOAT_EQ(host().get<float>(obj, "Sgl"), -1.5f);
  EXPECT_EQ(host().get<RBColor>(obj, "Tint"), 0x80FF0000u);
  EXPECT_EQ(host().get<void*>(obj, "Where"), &marker);
  // A Boolean field reads as true for any non-zero byte.
  auto* field = static_cast<uint8_t*>(host().classData(obj, "HsBase")) + sizeof(RBInteger);
  *field = 2;
  // The probed byte lies one RBInteger into the HsBase class data, where BoolField follows
  // IntField. Changing the field order in the module's class data would make this check hit
  // something else.
  EXPECT_TRUE(host().get<bool>(obj, "BoolField"));
  host().set(obj, "BoolField", false);
  // Writing false must store a zero byte, replacing the 2, and not merely clear one bit of it.
  EXPECT_EQ(*field, 0);
}

TEST_F(CallsTest, StringAndObjectFieldsKeepTheirOwnReference) {
  Obj other = host().newObject("HsBase");
  {
    // s lives only in this block. When it ends, the bytes read below survive only if Text and Name
    // took references of their own.
    Str s = host().string("kept");
    host().set(obj, "Text", s);
    host().set(obj, "Thing", other);
    host().set(obj, "Name", s);     // setter function
    host().set(obj, "Child", other);
  }
  EXPECT_EQ(host().refCount(other), 3);   // ours, the standard field's, the setter's
  EXPECT_EQ(host().get<Str>(obj, "Text").bytes(), "kept");
  EXPECT_EQ(host().get<Str>(obj, "Name").bytes(), "kept");
  EXPECT_EQ(host().get<Obj>(obj, "Thing").get(), other.get());
  EXPECT_EQ(host().get<Obj>(obj, "Child").get(), other.get());
  // The handles returned by the two object reads were temporaries. The count is still 3, so each
  // read took a reference and gave it back.
  EXPECT_EQ(host().refCount(other), 3);
  // Assigning nil has to release what the property held. Clearing Thing and Child takes the count
  // from 3 down to 1, which is the test's own handle.
  host().set(obj, "Thing", nullptr);
  host().set(obj, "Child", nullptr);
  host().set(obj, "Text", nullptr);
  EXPECT_EQ(host().refCount(other), 1);
  EXPECT_TRUE(host().get<Str>(obj, "Text").isNil());
  EXPECT_FALSE(host().get<Obj>(obj, "Thing"));
}

TEST_F(CallsTest, GetterAndSetterFunctions) {
  EXPECT_EQ(host().get<RBInteger>(obj, "Mode"), 1);   // set by the initializer
  host().set(obj, "Mode", host().enumValue("HsBase", "HsMode", "Auto"));
  EXPECT_EQ(host().get<RBInteger>(obj, "Mode"), -5);
  // An odd number makes the result fractional: 9 gives 4.5, where integer division in the getter
  // would give 4.
  host().set(obj, "IntField", RBInteger(9));
  EXPECT_DOUBLE_EQ(host().get<double>(obj, "Half"), 4.5);   // the getter receives the property's param
}

TEST_F(CallsTest, PropertiesByNameFromTheModuleSide) {
  host().set(obj, "U16", uint16_t(65535));
  host().set(obj, "I8", int8_t(-3));
  // -777 is what IntProp returns when the property cannot be read as an integer, here for a
  // Double, a String and an unknown name. UInt16 65535 and Int8 -3 also check that narrow fields
  // are widened with the right sign.
  struct Case {
    const char* name;
    RBInteger expected;
  } reads[] = {{"U16", 65535}, {"I8", -3}, {"Mode", 1}, {"Dbl", -777}, {"Text", -777}, {"Nope", -777}};
  for (const Case& c : reads)
    EXPECT_EQ(host().callShared<RBInteger>("HsBase", "IntProp(o as Object, name as String) as Integer", obj,
                                           host().string(c.name)),
              c.expected)
        << c.name;
  const char* setInt = "SetIntProp(o as Object, name as String, v as Integer) as Boolean";
  // The Boolean result tells whether the property was set. It is true for a narrow integer field
  // and for a property with a setter function, and false for a read-only property, a Double and a
  // nil object.
  EXPECT_TRUE(host().callShared<bool>("HsBase", setInt, obj, host().string("U8"), RBInteger(17)));
  EXPECT_EQ(host().get<uint8_t>(obj, "U8"), 17);
  EXPECT_TRUE(host().callShared<bool>("HsBase", setInt, obj, host().string("Mode"), RBInteger(0)));
  EXPECT_EQ(host().get<RBInteger>(obj, "Mode"), 0);
  EXPECT_FALSE(host().callShared<bool>("HsBase", setInt, obj, host().string("ReadOnlyInt"), RBInteger(1)));
  EXPECT_FALSE(host().callShared<bool>("HsBase", setInt, obj, host().string("Dbl"), RBInteger(1)));
  EXPECT_FALSE(host().callShared<bool>("HsBase", setInt, nullptr, host().string("U8"), RBInteger(1)));
  Obj child = host().newObject("HsBase");
  host().set(obj, "Child", child);
  Obj got = host().callShared<Obj>("HsBase", "ObjProp(o as Object, name as String) as Object", obj,
                                   host().string("Child"));
  EXPECT_EQ(got.get(), child.get());
  // The three references are child, the one kept by the Child property and the one that came with
  // got.
  EXPECT_EQ(host().refCount(child), 3);
  // Asking for an integer property as an object gives nil instead of treating the number as a
  // handle.
  EXPECT_FALSE(host().callShared<Obj>("HsBase", "ObjProp(o as Object, name as String) as Object", obj,
                                      host().string("IntField")));
  host().set(obj, "Child", nullptr);
}

TEST_F(CallsTest, ModuleClassesAndModuleEnums) {
  Obj inner = host().newObject("HsTools.Inner");
  // The enum type is written with its module's name in the declaration, while the argument is the
  // plain value of the entry. High is 9, which the Level property then returns.
  host().call(inner, "SetLevel(level as HsTools.Level)", host().enumValue("HsTools", "Level", "High"));
  EXPECT_EQ(host().get<RBInteger>(inner, "Level"), 9);
  Obj peer = host().call<Obj>(inner, "Peer() as HsTools.Inner");
  EXPECT_EQ(peer.get(), inner.get());
}

}  // namespace
