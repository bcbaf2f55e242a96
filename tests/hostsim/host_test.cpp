// Loading, registration checks, objects and class data, as modules see them.
#include <string>
#include <vector>

#include "host_fixture.h"

using hostsim::Error;
using hostsim::Host;
using hostsim::HostOptions;
using hostsim::Obj;
using hostsim::Str;

namespace {

// The log is kept in the module, not in this fixture, so it collects entries from every object a
// test creates. Tests that compare it exactly call clearLog() first, and log() returns the entries
// joined by commas.
class HostsimTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"hostsim_testmod"}; }

  // The returned std::string is built before the temporary Str gives up its reference, so callers
  // hold text that no longer depends on the host string.
  std::string log() { return host().callShared<Str>("HsBase", "Log() as String").bytes(); }
  void clearLog() { host().callShared("HsBase", "ClearLog()"); }
};

TEST_F(HostsimTest, RegistersClassesModulesAndInterfacesInOrder) {
  // HsDerived comes after both IHsGreeter, which it implements, and HsBase, its superclass.
  // HsTools.Inner does not appear on its own, although it is a class that can be looked up below.
  EXPECT_EQ(host().registrationOrder(), (std::vector<std::string>{"IHsGreeter", "HsBase", "HsDerived", "HsTools"}));
  EXPECT_TRUE(host().hasClass("HsBase"));
  EXPECT_TRUE(host().hasClass("hsbase"));
  EXPECT_TRUE(host().hasClass("HsTools.Inner"));
  // A class inside a module is known only by its qualified name. Case, on the other hand, does not
  // matter, as "hsbase" shows.
  EXPECT_FALSE(host().hasClass("Inner"));
  EXPECT_TRUE(host().hasInterface("IHsGreeter"));
  // MemoryBlock and FolderItem are missing from the registration order above, so they are provided
  // by the host and not by the module.
  EXPECT_TRUE(host().hasClass("MemoryBlock"));
  EXPECT_TRUE(host().hasClass("FolderItem"));
  EXPECT_EQ(host().interfaceDeclarations("IHsGreeter"),
            (std::vector<std::string>{"Greet(name as String) as String", "Count() as Integer"}));
  std::vector<std::string> m = host().methodDeclarations("HsDerived");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], "Greet(name as String) as String");
  // Only the class's own properties are listed. IntField can be read on an HsDerived object but
  // belongs to HsBase and is left out.
  EXPECT_EQ(host().propertyNames("HsDerived"), (std::vector<std::string>{"Greetings", "Tag"}));
}

TEST_F(HostsimTest, EnumerationsAndConstants) {
  EXPECT_EQ(host().enumValue("HsBase", "HsMode", "Auto"), -5);
  // Entry names are matched without regard to case, and &h marks a hexadecimal value: &h7F is 127.
  EXPECT_EQ(host().enumValue("HsBase", "HsMode", "big"), 0x7F);
  EXPECT_EQ(host().enumValue("HsDerived", "HsMode", "On"), 1);   // inherited
  EXPECT_EQ(host().enumValue("HsTools", "Level", "High"), 9);
  // The entries keep the text they were registered with, so Big still reads "&h7F" here while
  // enumValue() returns the number.
  EXPECT_EQ(host().enumEntries("HsBase", "HsMode"),
            (std::vector<std::string>{"Off = 0", "On = 1", "Auto = -5", "Big = &h7F"}));
  EXPECT_EQ(host().constantValue("HsBase", "Version"), "7.5");
  // Constants come back as text too, and a string constant keeps its quotes, which tells it apart
  // from a number such as 7.5.
  EXPECT_EQ(host().constantValue("HsBase", "Greeting"), "\"hi\"");
  EXPECT_EQ(host().constantValue("HsTools", "Answer"), "42");
  EXPECT_THROW(host().enumValue("HsBase", "HsMode", "Nope"), Error);
  EXPECT_THROW(host().constantValue("HsBase", "Nope"), Error);
}

// What the help pages are generated from: each kind of registration, as
// registered.
TEST_F(HostsimTest, DescribesWhatWasRegistered) {
  using hostsim::Registration;
  // The lookup ignores case, but the name in the result has the spelling used at registration.
  Registration base = host().describe("hsbase");
  EXPECT_EQ(base.kind, Registration::Kind::Class);
  EXPECT_EQ(base.name, "HsBase");
  EXPECT_EQ(base.constants, (std::vector<std::string>{"Version = 7.5", "Greeting = \"hi\""}));
  ASSERT_EQ(base.enums.size(), 1u);
  EXPECT_EQ(base.enums[0].name, "HsMode");
  EXPECT_EQ(base.enums[0].entries, (std::vector<std::string>{"Off = 0", "On = 1", "Auto = -5", "Big = &h7F"}));
  ASSERT_FALSE(base.properties.empty());
  EXPECT_EQ(base.properties[0].name, "IntField");
  // Reading the first and the last element relies on properties being kept in registration order.
  // Adding one after ReadOnlyInt in the module would break this check.
  const Registration::Property& ro = base.properties.back();
  EXPECT_EQ(ro.name, "ReadOnlyInt");
  EXPECT_EQ(ro.type, "Integer");
  EXPECT_TRUE(ro.readable);
  EXPECT_FALSE(ro.writable);
  // A getter and setter pair must appear as one method: Pixel is listed once, in its getter form
  // with the assignable flag, not a second time with an "assigns" parameter.
  int assignable = 0;
  for (const Registration::Method& m : base.methods)
    if (m.assignable) {
      ++assignable;
      EXPECT_EQ(m.declaration, "Pixel(x as Integer, y as Integer) as Color");
    }
  EXPECT_EQ(assignable, 1);
  EXPECT_EQ(base.methods.front().declaration, "Constructor()");
  EXPECT_FALSE(base.sharedMethods.empty());

  Registration derived = host().describe("HsDerived");
  EXPECT_EQ(derived.superName, "HsBase");
  EXPECT_EQ(derived.interfaces, std::vector<std::string>{"IHsGreeter"});
  EXPECT_TRUE(derived.enums.empty());   // only what the class itself registered

  Registration tools = host().describe("HsTools");
  EXPECT_EQ(tools.kind, Registration::Kind::Module);
  EXPECT_EQ(tools.constants, std::vector<std::string>{"Answer = 42"});
  ASSERT_EQ(tools.sharedMethods.size(), 1u);
  EXPECT_EQ(tools.sharedMethods[0].declaration, "Twice(x as Integer) as Integer");
  EXPECT_EQ(tools.classes, std::vector<std::string>{"HsTools.Inner"});
  Registration inner = host().describe("HsTools.Inner");
  EXPECT_EQ(inner.properties.size(), 1u);
  EXPECT_EQ(inner.methods.size(), 2u);

  Registration greeter = host().describe("IHsGreeter");
  EXPECT_EQ(greeter.kind, Registration::Kind::Interface);
  ASSERT_EQ(greeter.methods.size(), 2u);
  EXPECT_EQ(greeter.methods[1].declaration, "Count() as Integer");

  EXPECT_THROW(host().describe("Nothing"), Error);
}

TEST_F(HostsimTest, InitializersRunBaseFirstAndFinalizersDerivedFirst) {
  clearLog();
  {
    // construct() runs the initializers and then the constructor, which is what the log shows:
    // base, derived, Constructor(a) with a = 3.
    Obj d = host().construct("HsDerived", "Constructor(a as Integer)", RBInteger(3));
    EXPECT_EQ(log(), "init HsBase,init HsDerived,Constructor(a)");
    EXPECT_EQ(host().get<RBInteger>(d, "Tag"), 7);   // the derived initializer saw the base's
    EXPECT_EQ(host().get<RBInteger>(d, "IntField"), 3);
    // Clearing here, while d is still alive, leaves only the finalizer entries for the check after
    // the block.
    clearLog();
  }
  EXPECT_EQ(log(), "fini HsDerived,fini HsBase");
  clearLog();
  Obj plain = host().newObject("HsBase");
  EXPECT_EQ(log(), "init HsBase");
  EXPECT_EQ(host().get<RBInteger>(plain, "IntField"), 0);   // data is zero-filled, no constructor ran
}

TEST_F(HostsimTest, ReferenceCountingFreesOnTheLastUnlock) {
  Obj a = host().newObject("HsBase");
  EXPECT_EQ(host().refCount(a), 1);
  Obj b = a.copy();
  EXPECT_EQ(host().refCount(a), 2);
  b.reset();
  EXPECT_EQ(host().refCount(a), 1);
  // The plain handle outlives the last reference on purpose. It only serves to ask the host about
  // that object, and the answer for a freed one is a count of 0.
  REALobject raw = a.get();
  a.reset();
  EXPECT_EQ(host().refCount(raw), 0);
  // This fixture, unlike the one in the call tests, keeps no object of its own, so the count has
  // to reach zero.
  EXPECT_EQ(host().ledger().objects, 0u);
}

TEST_F(HostsimTest, ClassDataAndPluginDataOnlyForTheRightClass) {
  Obj base = host().newObject("HsBase");
  Obj derived = host().newObject("HsDerived");
  Obj block = host().newMemoryBlock(8);
  // The module asks for the data through its own entry and the host reads it directly below. Equal
  // addresses prove that both see the same block, not two copies.
  void* baseData = host().callShared<void*>("HsBase", "BaseData(o as Object) as Ptr", base);
  EXPECT_NE(baseData, nullptr);
  EXPECT_EQ(baseData, host().classData(base, "HsBase"));
  // A subclass object carries the base's block and its own.
  void* inDerived = host().callShared<void*>("HsBase", "BaseData(o as Object) as Ptr", derived);
  EXPECT_NE(inDerived, nullptr);
  EXPECT_EQ(inDerived, host().classData(derived, "HsBase"));
  EXPECT_NE(host().classData(derived, "HsDerived"), nullptr);
  // The subclass's block must be separate from the inherited one. If they shared an address,
  // fields of HsDerived would overwrite those of HsBase.
  EXPECT_NE(host().classData(derived, "HsDerived"), inDerived);
  // Objects of other classes, nil, and unknown classes give null.
  EXPECT_EQ(host().callShared<void*>("HsBase", "BaseData(o as Object) as Ptr", block), nullptr);
  EXPECT_EQ(host().callShared<void*>("HsBase", "BaseData(o as Object) as Ptr", nullptr), nullptr);
  EXPECT_EQ(host().callShared<void*>("HsBase", "PluginData(o as Object, cls as String) as Ptr", base,
                                     host().string("HsDerived")),
            nullptr);
  // The class name selects which block of the object is returned. The same request fails for base,
  // which is no HsDerived, and for a name that is not registered.
  EXPECT_EQ(host().callShared<void*>("HsBase", "PluginData(o as Object, cls as String) as Ptr", derived,
                                     host().string("HsDerived")),
            host().classData(derived, "HsDerived"));
  EXPECT_EQ(host().callShared<void*>("HsBase", "PluginData(o as Object, cls as String) as Ptr", derived,
                                     host().string("NoSuchClass")),
            nullptr);
}

TEST_F(HostsimTest, ObjectIsAAndClassRefs) {
  Obj derived = host().newObject("HsDerived");
  Obj inner = host().newObject("HsTools.Inner");
  // The table stores plain handles without references of their own. That works because derived and
  // inner stay alive until the end of the test.
  struct Case {
    REALobject obj;
    const char* cls;
    bool expected;
  } cases[] = {
      {derived, "HsDerived", true}, {derived, "HsBase", true}, {derived, "MemoryBlock", false},
      {inner, "HsTools.Inner", true}, {inner, "HsBase", false}, {nullptr, "HsBase", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host().callShared<bool>("HsBase", "IsA(o as Object, cls as String) as Boolean", c.obj,
                                      host().string(c.cls)),
              c.expected)
        << c.cls;
    // The module's answer and the host's own must agree for each row, including the nil object,
    // which belongs to no class.
    EXPECT_EQ(host().isA(c.obj, c.cls), c.expected) << c.cls;
  }
  EXPECT_TRUE(host().isA(derived, "IHsGreeter"));
  EXPECT_EQ(host().className(inner), "HsTools.Inner");
  for (const char* name : {"HsBase", "hsbase", "HsTools.Inner", "MemoryBlock", "FolderItem"})
    EXPECT_TRUE(host().callShared<bool>("HsBase", "HasClass(name as String) as Boolean", host().string(name))) << name;
  // None of these names a class: an unqualified inner class, a module, an interface, a text with
  // parentheses, the empty string and an unknown name.
  for (const char* name : {"Inner", "HsTools", "IHsGreeter", "String()", "", "Nope"})
    EXPECT_FALSE(host().callShared<bool>("HsBase", "HasClass(name as String) as Boolean", host().string(name))) << name;
}

TEST_F(HostsimTest, ModuleCreatesInstancesOfItsOwnClass) {
  Obj made = host().callShared<Obj>("HsBase", "Make(a as Integer) as HsBase", RBInteger(42));
  ASSERT_TRUE(made);
  EXPECT_EQ(host().className(made), "HsBase");
  // A count of 1 means that Make() passed its only reference to the caller; a forgotten extra one
  // would show as 2.
  EXPECT_EQ(host().refCount(made), 1);
  EXPECT_EQ(host().get<RBInteger>(made, "IntField"), 42);
}

TEST_F(HostsimTest, HiddenEntryTakesTheFallbackPath) {
  // This has to come before the first Make() call. Once the module has resolved the entry, hiding
  // it would no longer force the other path.
  host().hideEntry("PluginNewInstanceOfClass");
  // The module resolves entries on first use; this one was never used before.
  Obj made = host().callShared<Obj>("HsBase", "Make(a as Integer) as HsBase", RBInteger(5));
  ASSERT_TRUE(made);
  EXPECT_EQ(host().get<RBInteger>(made, "IntField"), 5);
  // The object belongs to the current host, so its handle is emptied before that host is replaced.
  made.reset();
  // The module has already resolved its entries, so the second half needs a new host. It starts
  // without modules, which allows both entries to be hidden before load().
  restartHost({}, {});
  host().hideEntry("PluginNewInstanceOfClass");
  host().hideEntry("CreateInstance");
  host().load("hostsim_testmod");
  // With CreateInstance hidden as well there is no way left to make the object, and Make() returns
  // nil instead of crashing.
  EXPECT_FALSE(host().callShared<Obj>("HsBase", "Make(a as Integer) as HsBase", RBInteger(5)));
}

TEST_F(HostsimTest, ResolverKnowsEveryEntryAndNothingElse) {
  const char* hasEntry = "HasEntry(name as String) as Boolean";
#define HOSTSIM_TEST_ENTRY(R, name, entry, params, args) \
  EXPECT_TRUE(host().callShared<bool>("HsBase", hasEntry, host().string(entry))) << entry;
  // The macro list is expanded into one check per entry, so an entry added to RB_HOST_ENTRIES is
  // tested here without further work.
  RB_HOST_ENTRIES(HOSTSIM_TEST_ENTRY)
#undef HOSTSIM_TEST_ENTRY
  for (const char* name : {"NoSuchEntry", "", "REALLockobject", "REALGetPropValueBoolean"})
    EXPECT_FALSE(host().callShared<bool>("HsBase", hasEntry, host().string(name))) << name;
  // The same name was found in the loop above. HasEntry asks the resolver again each time, so
  // hiding an entry takes effect at once for it.
  host().hideEntry("RuntimeAddString");
  EXPECT_FALSE(host().callShared<bool>("HsBase", hasEntry, host().string("RuntimeAddString")));
}

TEST_F(HostsimTest, HiddenEntryYieldsZero) {
  // Starting with no modules leaves time to hide the entries before the module is loaded and can
  // resolve them.
  restartHost({}, {});
  host().hideEntry("REALGetRBVersion");
  host().hideEntry("RuntimeAddString");
  host().load("hostsim_testmod");
  // Calls through an entry that could not be resolved return the zero of their type: 0.0 for a
  // double here, and a nil string for Concat below.
  EXPECT_DOUBLE_EQ(host().callShared<double>("HsBase", "Version() as Double"), 0.0);
  EXPECT_TRUE(host().callShared<Str>("HsBase", "Concat(a as String, b as String) as String", host().string("a"),
                                     host().string("b"))
                  .isNil());
}

TEST_F(HostsimTest, VersionAndRuntimeFlag) {
  EXPECT_DOUBLE_EQ(host().callShared<double>("HsBase", "Version() as Double"), 2019.01);
  EXPECT_TRUE(host().callShared<bool>("HsBase", "InRuntime() as Boolean"));
  // A host reporting version 0 outside the runtime must pass both values on to the module
  // unchanged. The checks above cover the defaults, 2019.01 and true.
  HostOptions old;
  old.version = 0;
  old.inRuntime = false;
  restartHost(old, {"hostsim_testmod"});
  EXPECT_DOUBLE_EQ(host().callShared<double>("HsBase", "Version() as Double"), 0.0);
  EXPECT_FALSE(host().callShared<bool>("HsBase", "InRuntime() as Boolean"));
}

TEST_F(HostsimTest, LoadObjectMethodMatchesDeclarationsLoosely) {
  Obj b = host().newObject("HsBase");
  Obj inner = host().newObject("HsTools.Inner");
  // Parameter names, case and spacing are ignored when matching, while the parameter types, ByRef,
  // "assigns" and the result type all count. Enum and class names may be given with or without
  // their qualifier.
  struct Case {
    REALobject obj;
    const char* decl;
    bool found;
  } cases[] = {
      {b, "Add(x as Integer, y as Integer) as Integer", true},
      {b, "add( A AS integer ,b as INTEGER )as integer", true},       // case, spacing, parameter names
      {b, "Add(x as Integer, y as Integer)", false},                   // result type differs
      {b, "Add(x as Integer) as Integer", false},
      {b, "Add(x as Int32, y as Integer) as Integer", false},
      {b, "Swap(ByRef a as Integer, ByRef b as Integer)", true},
      {b, "Swap(a as Integer, b as Integer)", false},                 // ByRef matters
      {b, "Unused(p as Integer, m as HsMode)", true},                 // unqualified enum
      {b, "Unused(p as Integer, m as HsBase.HsMode)", true},          // class-qualified enum
      {b, "Pixel(x as Integer, y as Integer) as Color", true},
      {b, "Pixel(x as Integer, y as Integer, assigns c as Color)", true},   // the setter
      {b, "Pixel(x as Integer, y as Integer, assigns c as Integer)", false},
      {b, "Defaults(a as Integer, b as UInt8, c as Boolean) as Integer", true},
      {b, "Make(a as Integer) as HsBase", false},                     // shared, not an instance method
      {b, "Greet(name as String) as String", false},
      {b, "Constructor()", true},
      {b, "Operator_Convert() As Ptr", false},
      {b, "Add(", false},
      {inner, "SetLevel(level as HsTools.Level)", true},
      {inner, "SetLevel(level as Level)", true},
      {inner, "Peer() as HsTools.Inner", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host().callShared<bool>("HsBase", "HasMethod(o as Object, decl as String) as Boolean", c.obj,
                                      host().string(c.decl)),
              c.found)
        << c.decl;
  Obj d = host().newObject("HsDerived");
  // Inherited methods are found through the subclass; overrides win.
  EXPECT_TRUE(host().callShared<bool>("HsBase", "HasMethod(o as Object, decl as String) as Boolean", d,
                                      host().string("Swap(ByRef a as Integer, ByRef b as Integer)")));
  // The same arguments give 12 on the subclass and 7 on the base, so the call is bound by the
  // object's actual class and reaches the override.
  EXPECT_EQ(host().call<RBInteger>(d, "Add(x as Integer, y as Integer) as Integer", RBInteger(3), RBInteger(4)), 12);
  EXPECT_EQ(host().call<RBInteger>(b, "Add(x as Integer, y as Integer) as Integer", RBInteger(3), RBInteger(4)), 7);
  // The rows expected to be false above have been recorded by the host, which lets a test find
  // lookups that a module quietly tolerated.
  EXPECT_FALSE(host().failedLookups().empty());
  EXPECT_FALSE(host().callShared<bool>("HsBase", "HasMethod(o as Object, decl as String) as Boolean", nullptr,
                                       host().string("Constructor()")));
}

TEST_F(HostsimTest, GlobalMethodOfAModule) {
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "GlobalTwice(x as Integer) as Integer", RBInteger(21)), 42);
  EXPECT_EQ(host().callShared<RBInteger>("HsTools", "Twice(x as Integer) as Integer", RBInteger(4)), 8);
}

// ---- registration checks ----
struct BadCase {
  // Tells hostsim_badmod which record to register. It reaches the module as the host version, see
  // the test body.
  int selector;
  const char* message;   // part of the error; "" = the module registers fine
};

// This does not build on HostTest, because loading the module is itself what is tested: each case
// makes its own Host with its own options.
class RegistrationCheck : public ::testing::TestWithParam<BadCase> {};

TEST_P(RegistrationCheck, MalformedRecordFailsTheLoad) {
  HostOptions o;
  // The version is the only option that differs between cases, and so the only thing by which the
  // module can tell which record to register.
  o.version = GetParam().selector;
  Host host(o);
  if (*GetParam().message == 0) {
    EXPECT_NO_THROW(host.load("hostsim_badmod"));
    EXPECT_TRUE(host.hasClass("BadClass"));
  } else {
    try {
      host.load("hostsim_badmod");
      // Reached only when load() returns normally. Without it, a malformed record that was
      // accepted would pass unnoticed, since the check on the message sits in the handler.
      ADD_FAILURE() << "no registration error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
  }
  // Checked in both branches: a load that stops halfway through registration must not leave
  // anything allocated either.
  EXPECT_TRUE(host.ledger().clean()) << host.ledger().report;
}

// Selectors 0 and 17 have an empty message and are the counterparts that must load. They show that
// the module as such is accepted and that the other cases fail because of their one record.
INSTANTIATE_TEST_SUITE_P(
    Hostsim, RegistrationCheck,
    ::testing::Values(BadCase{1, "version 12, expected 13"}, BadCase{2, "unknown type \"nosuchtype\""},
                      BadCase{3, "lacks \"Other(x as String)\""}, BadCase{4, "lies outside the class data"},
                      BadCase{5, "is not \"NAME = value\""}, BadCase{6, "not \"Name = value\""},
                      BadCase{7, "unknown superclass \"NoSuchBase\""}, BadCase{8, "unknown interface \"INowhere\""},
                      BadCase{9, "'as' expected"}, BadCase{10, "name registered twice"},
                      BadCase{11, "missing or malformed name"}, BadCase{12, "no function"},
                      BadCase{13, "unknown type \"mystery\""}, BadCase{14, "interface IBroken"},
                      BadCase{15, "registered twice"}, BadCase{16, "does not fit"}, BadCase{17, ""},
                      BadCase{18, "no method records"}, BadCase{0, ""}));

TEST(HostsimStandalone, OneHostAtATimeAndMissingModules) {
  Host a;
  // The first host is still alive at this point, and that is what makes the second constructor
  // throw.
  EXPECT_THROW(Host b, Error);
  EXPECT_THROW(a.load("no_such_module"), Error);
  // Loading works after the failed attempt above, so a missing module leaves the host usable.
  a.load("hostsim_testmod");
  EXPECT_THROW(a.load("hostsim_testmod"), Error);
}

TEST(HostsimStandalone, ModuleStateStartsFreshWithEachHost) {
  // The second round is the real test. If the module kept its state, its log would begin with
  // "init HsBase,fini HsBase" from the first round instead of being empty.
  for (int round = 0; round < 2; ++round) {
    Host h;
    h.load("hostsim_testmod");
    // The log is module-static; a new Host reloads the module.
    Str log = h.callShared<Str>("HsBase", "Log() as String");
    EXPECT_EQ(log.bytes(), "");
    // Both o and log are declared after h and therefore destroyed before it, so no handle outlives
    // the host within a round.
    Obj o = h.newObject("HsBase");
    o.reset();
    log = h.callShared<Str>("HsBase", "Log() as String");
    EXPECT_EQ(log.bytes(), "init HsBase,fini HsBase");
  }
}

TEST(HostsimStandalone, HostFreesWhatHostCodeStillHolds) {
  // The host is created with new so that it can be destroyed at a chosen point, while references
  // are still outstanding.
  Host* h = new Host;
  h->load("hostsim_testmod");
  Obj kept = h->construct("HsDerived", "Constructor()");
  Obj child = h->newObject("HsBase");
  // The child is now referenced twice, by the handle here and by the property of kept, so the host
  // also has to cope with one leftover object holding another.
  h->set(kept, "Child", child);
  // release() empties the handle without giving back its reference. The objects stay alive, and
  // the handles have nothing left to unlock when they are destroyed after the host.
  REALobject raw = kept.release();
  child.release();
  Str s = h->string("left over");
  s.release();
  // These are kept and its child. The leftover string is not counted among the objects.
  EXPECT_EQ(h->ledger().objects, 2u);
  (void)raw;
  delete h;   // finalizers run, nothing crashes, ASan sees no leak
}

}  // namespace
