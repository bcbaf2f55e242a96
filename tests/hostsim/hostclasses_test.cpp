// The host's own classes (MemoryBlock, FolderItem, string arrays) and
// classes defined by host code with C++ callables.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host_fixture.h"

using hostsim::Error;
using hostsim::Obj;
using hostsim::Str;

namespace {

// Exercises the object kinds the host supplies itself and the classes registered through
// defineClass, mostly by driving shared methods of the module class HsBase and comparing their
// answers with the host's own accessors. The fixture tests take their host from HostTest and name
// the one module they need. The two standalone tests at the end build a Host themselves, because
// one ends its life early and the other expects the process to die. A class is defined by a
// builder chain closed with registerClass, and its objects then come from newObject. Obj and Str
// own a reference, while REALobject, REALstring and REALarray are bare handles.
class HostClassesTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"hostsim_testmod"}; }
};

TEST_F(HostClassesTest, MemoryBlockAsModulesMakeIt) {
  Obj block = host().callShared<Obj>("HsBase", "NewBlock(bytes as Integer) as MemoryBlock", RBInteger(64));
  ASSERT_TRUE(block);
  EXPECT_EQ(host().className(block), "MemoryBlock");
  auto* p = static_cast<uint8_t*>(host().callShared<void*>("HsBase", "BlockAddress(b as MemoryBlock) as Ptr", block));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, host().memoryBlockData(block));
  EXPECT_EQ(host().memoryBlockSize(block), 64u);
  EXPECT_EQ(host().get<RBInteger>(block, "Size"), 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;   // zero-filled
  p[63] = 1;                                             // the whole size is writable (ASan checks)
}

TEST_F(HostClassesTest, MemoryBlockThatCannotBeHadHoldsNoMemory) {
  // The limit makes modest sizes fail without using up real memory. It is inclusive: 1000 bytes
  // succeed below and 1001 are refused.
  host().setMemoryBlockLimit(1000);
  for (RBInteger bytes : {RBInteger(-1), RBInteger(1001), RBInteger(INTPTR_MAX)}) {
    Obj block = host().callShared<Obj>("HsBase", "NewBlock(bytes as Integer) as MemoryBlock", bytes);
    ASSERT_TRUE(block) << bytes;   // the object exists
    EXPECT_EQ(host().callShared<void*>("HsBase", "BlockAddress(b as MemoryBlock) as Ptr", block), nullptr) << bytes;
    EXPECT_EQ(host().get<RBInteger>(block, "Size"), 0) << bytes;
  }
  // The host-side helper reports a refusal differently from the module route: the Obj itself is
  // empty, instead of an object of size 0.
  EXPECT_FALSE(host().newMemoryBlock(1001));
  Obj ok = host().newMemoryBlock(1000);
  ASSERT_TRUE(ok);
  EXPECT_EQ(host().memoryBlockSize(ok), 1000u);
  // Zero bytes is a valid request. Its data pointer is not null, which tells an empty block from
  // one that was refused its memory.
  Obj empty = host().newMemoryBlock(0);
  ASSERT_TRUE(empty);
  EXPECT_NE(host().memoryBlockData(empty), nullptr);
  EXPECT_EQ(host().memoryBlockSize(empty), 0u);
  EXPECT_EQ(host().memoryBlockData(nullptr), nullptr);
  Obj notBlock = host().newObject("HsBase");
  EXPECT_EQ(host().memoryBlockData(notBlock), nullptr);
}

TEST_F(HostClassesTest, FolderItem) {
  std::string path = ::testing::TempDir() + "hostsim_folderitem_test.bin";
  // A file left by an earlier run would make the first FileState answer 1 instead of 0.
  std::remove(path.c_str());
  // The item names a path whether or not a file is there. The same object is asked again after the
  // file appears and after it is deleted, so Exists has to be looked up at each read and not
  // remembered.
  Obj f = host().folderItem(path);
  EXPECT_EQ(host().get<Str>(f, "NativePath").bytes(), path);
  EXPECT_EQ(host().callShared<Str>("HsBase", "PathOf(f as FolderItem) as String", f).bytes(), path);
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "FileState(f as FolderItem) as Integer", f), 0);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("x", file);
  std::fclose(file);
  EXPECT_TRUE(host().get<bool>(f, "Exists"));
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "FileState(f as FolderItem) as Integer", f), 1);
  EXPECT_TRUE(host().callShared<bool>("HsBase", "DeleteFile(f as FolderItem) as Boolean", f));
  EXPECT_FALSE(host().get<bool>(f, "Exists"));
  // Constructed by host code from a string, as a program would.
  Obj g = host().construct("FolderItem", "Constructor(path as String)", host().string(path));
  EXPECT_EQ(host().get<Str>(g, "NativePath").bytes(), path);
  // Not a FolderItem: the property reads fail.
  Obj other = host().newObject("HsBase");
  EXPECT_EQ(host().callShared<Str>("HsBase", "PathOf(f as FolderItem) as String", other).bytes(), "(no path)");
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "FileState(f as FolderItem) as Integer", nullptr), -1);
}

TEST_F(HostClassesTest, StringArrays) {
  // The trailing comma produces a last empty element, so "a,bc," gives three strings, while the
  // empty text further down gives an array with none.
  REALarray arr = host().callShared<REALarray>("HsBase", "MakeArray(csv as String) as String()", host().string("a,bc,"));
  // The call returned a bare handle that carries a reference. adopt takes that reference over
  // without adding one, so the array is freed with held and does not count as a leak.
  Obj held = Obj::adopt(host().arrayObject(arr));
  EXPECT_EQ(host().stringArray(arr), (std::vector<std::string>{"a", "bc", ""}));
  EXPECT_EQ(host().className(held), "String()");
  Obj empty = host().callShared<Obj>("HsBase", "MakeArray(csv as String) as String()", host().string(""));
  EXPECT_TRUE(host().stringArray(reinterpret_cast<REALarray>(empty.get())).empty());
  Obj mine = host().newStringArray({"x", "y"});
  EXPECT_EQ(host().stringArray(reinterpret_cast<REALarray>(mine.get())), (std::vector<std::string>{"x", "y"}));
  Obj notArray = host().newObject("HsBase");
  EXPECT_THROW(host().stringArray(reinterpret_cast<REALarray>(notArray.get())), Error);
}

// ---- host-code classes ----
struct Greeter {
  int greetings = 0;
};

TEST_F(HostClassesTest, HostCodeClassImplementsAModuleInterface) {
  // Lives on the test's stack while the callables that refer to it stay registered with the
  // fixture's host, so no MyGreeter may be called after the body ends.
  Greeter state;
  // Both interface methods are needed: registerClass refuses a class that implements IHsGreeter
  // without Count, even if only Greet is called.
  host()
      .defineClass("MyGreeter")
      .implements("IHsGreeter")
      .method<REALstring(REALobject, REALstring)>("Greet(name as String) as String",
                                                  [&](REALobject, REALstring who) {
                                                    ++state.greetings;
                                                    // The caller owns the returned string, so release
                                                    // hands the reference over. Returning the plain
                                                    // handle of the temporary would give the module a
                                                    // string that is already freed.
                                                    return host().string("hi " + host().bytes(who)).release();
                                                  })
      .method<RBInteger(REALobject)>("Count() as Integer", [&](REALobject) { return RBInteger(state.greetings); })
      .registerClass();
  EXPECT_TRUE(host().hasClass("MyGreeter"));
  Obj g = host().newObject("MyGreeter");
  EXPECT_TRUE(host().isA(g, "IHsGreeter"));
  // The module finds the method by the interface's declaration and calls it.
  Str r = host().callShared<Str>("HsBase", "Greet(g as IHsGreeter, who as String) as String", g, host().string("bob"));
  EXPECT_EQ(r.bytes(), "hi bob");
  EXPECT_EQ(host().call<RBInteger>(g, "Count() as Integer"), 1);
  // A module class implementing the same interface, called the same way.
  Obj d = host().newObject("HsDerived");
  EXPECT_EQ(host().callShared<Str>("HsBase", "Greet(g as IHsGreeter, who as String) as String", d, host().string("al"))
                .bytes(),
            "hello al");
}

TEST_F(HostClassesTest, ProgressHandlerWithByRefCancel) {
  std::vector<uint64_t> values;
  // ByRef cancel in the declaration pairs with bool* in the C++ signature. This handler leaves the
  // flag alone, so the run goes to its end.
  host()
      .defineClass("Progress")
      .method<void(REALobject, uint64_t, uint64_t, uint64_t, bool*)>(
          "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)",
          [&](REALobject, uint64_t value, uint64_t total, uint64_t extra, bool*) {
            EXPECT_EQ(total, 120u);
            EXPECT_EQ(extra, 0u);
            values.push_back(value);
          })
      .registerClass();
  Obj h = host().newObject("Progress");
  // 120 rows are reported at 0, 50, 100 and once more at the end, 120. The answer is -1 when
  // nobody cancels, the value at which the handler cancelled otherwise, and -2 when there is no
  // handler method.
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "Progress(h as Object, rows as Integer) as Integer", h, RBInteger(120)),
            -1);
  EXPECT_EQ(values, (std::vector<uint64_t>{0, 50, 100, 120}));
  // A handler that cancels: the module reads the flag back after the call.
  host()
      .defineClass("Canceller")
      .method<void(REALobject, uint64_t, uint64_t, uint64_t, bool*)>(
          "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)",
          [](REALobject, uint64_t value, uint64_t, uint64_t, bool* cancel) {
            // The flag has to arrive false at each call. For value 0 the handler stores false and
            // the run goes on; for 50 it stores true and the module returns 50.
            EXPECT_FALSE(*cancel);
            *cancel = value == 50;
          })
      .registerClass();
  Obj c = host().newObject("Canceller");
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "Progress(h as Object, rows as Integer) as Integer", c, RBInteger(120)),
            50);
  // An object without the method: the module's lookup gives null.
  Obj none = host().newObject("HsBase");
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "Progress(h as Object, rows as Integer) as Integer", none, RBInteger(1)),
            -2);
}

TEST_F(HostClassesTest, HostCodeClassWithDataAndSuperclass) {
  host().defineClass("Tagged").super("HsBase").data(16).registerClass();
  // Tagged declares no constructor, so this one is found in HsBase and sets the inherited IntField
  // to 8.
  Obj t = host().construct("Tagged", "Constructor(a as Integer)", RBInteger(8));
  EXPECT_TRUE(host().isA(t, "HsBase"));
  EXPECT_EQ(host().get<RBInteger>(t, "IntField"), 8);   // inherited members work
  // Data is looked up by class name, because an object may carry data for more than one class of
  // its chain. The 16 bytes start out as zero, and index 15 is the last that may be written.
  auto* mine = static_cast<uint8_t*>(host().classData(t, "Tagged"));
  ASSERT_NE(mine, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mine[i], 0);
  mine[15] = 1;
  EXPECT_NE(host().callShared<void*>("HsBase", "PluginData(o as Object, cls as String) as Ptr", t, host().string("Tagged")),
            nullptr);
}

TEST_F(HostClassesTest, HostCodeClassIsChecked) {
  auto greet = [](REALobject, REALstring) -> REALstring { return nullptr; };
  // define runs a whole builder chain, since the error may come from any step of it. message is a
  // fragment that the error's text must contain, so wording around it can change freely.
  struct Case {
    const char* what;
    std::function<void()> define;
    const char* message;
  } cases[] = {
      {"missing method", [&] { host().defineClass("A1").implements("IHsGreeter").method<REALstring(REALobject, REALstring)>("Greet(name as String) as String", greet).registerClass(); },
       "lacks \"Count() as Integer\""},
      {"unknown interface", [&] { host().defineClass("A2").implements("INope").registerClass(); }, "unknown interface"},
      {"signature", [&] { host().defineClass("A3").method<REALstring(REALobject, REALstring)>("Greet(name as Integer) as String", greet).registerClass(); },
       "parameter name is int"},
      {"result", [&] { host().defineClass("A4").method<REALstring(REALobject, REALstring)>("Greet(name as String)", greet).registerClass(); },
       "the result is void"},
      {"no object first", [&] { host().defineClass("A5").method<RBInteger(RBInteger)>("F(x as Integer) as Integer", [](RBInteger x) { return x; }).registerClass(); },
       "object (REALobject) first"},
      {"duplicate", [&] { host().defineClass("HsBase").registerClass(); }, "registered twice"},
      {"superclass", [&] { host().defineClass("A6").super("Nope").registerClass(); }, "unknown superclass"},
      {"declaration", [&] { host().defineClass("A7").method<void(REALobject)>("F(", [](REALobject) {}).registerClass(); },
       "declaration"},
  };
  for (const Case& c : cases) {
    try {
      c.define();
      // Recorded without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // A refused definition must leave no class behind, even though A1's Greet was valid when the
  // missing Count was noticed.
  EXPECT_FALSE(host().hasClass("A1"));
  // Slots of rejected classes are free again: all 64 of one signature can be had, not more.
  int called = 0;
  // Slots are counted per C++ signature. A7 used this same void(REALobject), so the loop would run
  // out one short of 64 if its slot had been kept.
  for (int i = 0; i < 64; ++i)
    host().defineClass("Many" + std::to_string(i)).method<void(REALobject)>("F()", [&called, i](REALobject) { called = i; }).registerClass();
  // The slot is taken in method, so the error comes before any registerClass.
  EXPECT_THROW(host().defineClass("OneTooMany").method<void(REALobject)>("F()", [](REALobject) {}), Error);
  Obj m = host().newObject("Many63");
  // Each callable captured its own i, so 63 shows that the call reached the last class's slot and
  // not another's.
  host().call(m, "F()");
  EXPECT_EQ(called, 63);
}

TEST(HostClassesStandalone, CallablesHoldingObjectsOutliveNothing) {
  // A callable that captured owning references is destroyed with the Host.
  auto h = std::make_unique<hostsim::Host>();
  h->load("hostsim_testmod");
  auto kept = std::make_shared<Obj>(h->newObject("HsBase"));
  auto text = std::make_shared<Str>(h->string("captured"));
  // retain adds a reference and release passes it to the caller, so the captured reference stays
  // with the callable however often Kept is called.
  h->defineClass("Holder")
      .method<REALobject(REALobject)>("Kept() as HsBase", [kept, text](REALobject) { return Obj::retain(kept->get()).release(); })
      .registerClass();
  // After these two resets the callable is the sole owner of the captured object and string.
  kept.reset();
  text.reset();
  Obj holder = h->newObject("Holder");
  EXPECT_EQ(h->className(h->call<Obj>(holder, "Kept() as HsBase")), "HsBase");
  // release drops the handle without giving the reference back. The object is still alive when the
  // host goes, and no Obj is left to touch the host afterwards.
  holder.release();
  // The captured Obj and Str are given back during this destruction, so the host must still be
  // able to take references back while it drops its callables.
  h.reset();
}

TEST(HostClassesDeath, ThrowingCallableAbortsInsteadOfUnwindingThroughAModule) {
  // The threadsafe style starts the test binary afresh for the child, which then builds its own
  // host and loads the module there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Greet is reached through the module, so an exception let out of it would have to pass the
  // module's frames. The host ends the process instead, and the pattern is matched against what it
  // wrote to stderr.
  EXPECT_DEATH(
      {
        hostsim::Host h;
        h.load("hostsim_testmod");
        h.defineClass("Bad")
            .implements("IHsGreeter")
            .method<REALstring(REALobject, REALstring)>("Greet(name as String) as String",
                                                        [](REALobject, REALstring) -> REALstring {
                                                          throw std::runtime_error("boom");
                                                        })
            .method<RBInteger(REALobject)>("Count() as Integer", [](REALobject) { return RBInteger(0); })
            .registerClass();
        Obj g = h.newObject("Bad");
        h.callShared<Str>("HsBase", "Greet(g as IHsGreeter, who as String) as String", g, nullptr);
      },
      "threw: boom");
}

}  // namespace
