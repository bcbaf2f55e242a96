// The ten interfaces of streamiface: registered in order with their exact
// declarations, implementable by host code, and a class that gets a
// declaration wrong is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host_decls.h"
#include "host_fixture.h"

namespace {

using hostsim::Obj;

// The declarations are compared as a whole vector, so their order within an interface counts as
// well as their text.
struct InterfaceCase {
  const char* name;
  std::vector<std::string> declarations;
};

// The order of the rows is itself tested against the registration order. The spelling is too, down
// to letter case: "Count" and "count", or "RawBitMap" and "RawBitmap", are different strings here,
// so they must not be made uniform.
const std::vector<InterfaceCase>& Interfaces() {
  static const std::vector<InterfaceCase> all = {
      {"IStreamWriter", {rbdecl::kStreamWrite, rbdecl::kStreamLastError}},
      {"IStreamReader", {"Read(Count as Integer) as String", rbdecl::kStreamLastError}},
      {"IBinaryStreamReader", {rbdecl::kStreamRead, rbdecl::kStreamEOF, rbdecl::kStreamLastError}},
      {"IBinaryStreamWriter", {rbdecl::kStreamWrite, rbdecl::kStreamLastError}},
      {"IBlockReader", {"ReadBlock() as Integer", rbdecl::kStreamEOF, rbdecl::kStreamLastError}},
      {"IBlockWriter", {"WriteBlock(count as Integer)", rbdecl::kStreamLastError}},
      {"IProgressHandler", {rbdecl::kOnProgressV1}},
      {"IProgressHandlerV2",
       {rbdecl::kOnProgress}},
      {"IRawBitmapProcessor", {"Apply(source as RawBitMap) as RawBitMap"}},
      {"IRawBitmapProcessorAsync",
       {"ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)"}},
  };
  return all;
}

class StreamInterfacesTest : public HostTest {
 protected:
  // streamiface stands last, which lets the first test look for its interfaces at the end of the
  // registration order.
  std::vector<std::string> modules() override { return {"bitmapcore", "streamiface"}; }
};

TEST_F(StreamInterfacesTest, RegisteredInOrderWithExactDeclarations) {
  std::vector<std::string> order = host().registrationOrder();
  std::vector<std::string> expected;
  for (const InterfaceCase& c : Interfaces()) expected.push_back(c.name);
  // This has to be a fatal check: with fewer entries than expected, the subtraction from end()
  // below would point before the start of the vector.
  ASSERT_GE(order.size(), expected.size());
  // streamiface registers the ten last, and nothing else.
  EXPECT_EQ(std::vector<std::string>(order.end() - static_cast<long>(expected.size()), order.end()), expected);
  for (const InterfaceCase& c : Interfaces()) {
    EXPECT_TRUE(host().hasInterface(c.name));
    EXPECT_EQ(host().interfaceDeclarations(c.name), c.declarations) << c.name;
  }
}

TEST_F(StreamInterfacesTest, OnlyInterfacesAreRegistered) {
  // Starts again with bitmapcore alone, so that the count taken before the load leaves out
  // everything streamiface adds. The growth must then equal the size of the table; one extra class
  // or module would make it larger.
  hostsim::Host& h = restartHost({}, {"bitmapcore"});
  const size_t before = h.registrationOrder().size();
  h.load("streamiface");
  EXPECT_EQ(h.registrationOrder().size(), before + Interfaces().size());
}

TEST_F(StreamInterfacesTest, HostCodeImplementsEveryInterface) {
  // Several of the methods below append to this one string through a reference, so the order of
  // the calls further down decides its final content. The classes must not be used after the
  // test's locals are gone.
  std::string written;
  host()
      .defineClass("TextSink")
      .implements("IStreamWriter")
      .method<void(REALobject, REALstring)>(rbdecl::kStreamWrite,
                                            [&](REALobject, REALstring s) { written += hostsim::Host::bytes(s); })
      .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) -> RBInteger { return 0; })
      .registerClass();
  host()
      .defineClass("TextSource")
      .implements("IStreamReader")
      .method<REALstring(REALobject, RBInteger)>(
          "Read(Count as Integer) as String",
          [&](REALobject, RBInteger n) { return host().string(std::string(static_cast<size_t>(n), 't')).release(); })
      .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) -> RBInteger { return 0; })
      .registerClass();
  host()
      .defineClass("ByteSource")
      .implements("IBinaryStreamReader")
      .method<REALstring(REALobject, RBInteger)>(
          rbdecl::kStreamRead,
          [&](REALobject, RBInteger n) {
            // release() gives up the wrapper's hold on the string, so the reference passes to
            // whoever called Read instead of being dropped at the end of the statement.
            return host().string(std::string(static_cast<size_t>(n), 'b'), kREALTextEncodingRaw).release();
          })
      .method<bool(REALobject)>(rbdecl::kStreamEOF, [](REALobject) { return true; })
      .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) -> RBInteger { return -3; })
      .registerClass();
  host()
      .defineClass("ByteSink")
      .implements("IBinaryStreamWriter")
      .method<void(REALobject, REALstring)>(rbdecl::kStreamWrite,
                                            [&](REALobject, REALstring s) { written += hostsim::Host::bytes(s); })
      .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) -> RBInteger { return 0; })
      .registerClass();
  // One class serves two interfaces through a comma-separated list. Both ask for the last-error
  // method, and declaring it once satisfies them both.
  host()
      .defineClass("Blocks")
      .implements("IBlockReader, IBlockWriter")
      .method<RBInteger(REALobject)>("ReadBlock() as Integer", [](REALobject) -> RBInteger { return 512; })
      .method<bool(REALobject)>(rbdecl::kStreamEOF, [](REALobject) { return false; })
      .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) -> RBInteger { return 0; })
      .method<void(REALobject, RBInteger)>("WriteBlock(count as Integer)", [&](REALobject, RBInteger n) {
        written += std::to_string(n);
      })
      .registerClass();
  std::vector<uint64_t> progress;
  // The two progress methods live side by side in one class and are told apart by their
  // declarations. The first adds two numbers to the vector and the second three, so the flat list
  // still shows which one ran.
  host()
      .defineClass("Progress")
      .implements("IProgressHandler, IProgressHandlerV2")
      .method<void(REALobject, RBInteger, RBInteger)>(
          rbdecl::kOnProgressV1,
          [&](REALobject, RBInteger v, RBInteger t) { progress.insert(progress.end(), {uint64_t(v), uint64_t(t)}); })
      .method<void(REALobject, uint64_t, uint64_t, uint64_t, bool*)>(
          rbdecl::kOnProgress,
          [&](REALobject, uint64_t v, uint64_t t, uint64_t e, bool* cancel) {
            progress.insert(progress.end(), {v, t, e});
            *cancel = v >= 100;
          })
      .registerClass();
  // Apply hands back its own argument. retain adds a reference and release passes it to the
  // caller, so the caller's hold on the source is left alone.
  host()
      .defineClass("Identity")
      .implements("IRawBitmapProcessor, IRawBitmapProcessorAsync")
      .method<REALobject(REALobject, REALobject)>("Apply(source as RawBitMap) as RawBitMap",
                                                  [](REALobject, REALobject src) { return Obj::retain(src).release(); })
      .method<void(REALobject, REALobject, REALobject, void*)>(
          "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)",
          [&](REALobject, REALobject, REALobject, void* p) { written += p ? "async" : "nil"; })
      .registerClass();

  // Each implementation answers through its declaration, as a codec calls it.
  Obj sink = host().newObject("TextSink");
  // Adds "hello " to written; the ByteSink and Blocks calls that follow append "bytes " and "7".
  host().call(sink.get(), rbdecl::kStreamWrite, host().string("hello "));
  Obj bytesOut = host().newObject("ByteSink");
  host().call(bytesOut.get(), rbdecl::kStreamWrite, host().string("bytes "));
  Obj blocks = host().newObject("Blocks");
  host().call(blocks.get(), "WriteBlock(count as Integer)", RBInteger(7));
  EXPECT_EQ(host().call<RBInteger>(blocks.get(), "ReadBlock() as Integer"), 512);
  EXPECT_FALSE(host().call<bool>(blocks.get(), rbdecl::kStreamEOF));

  Obj text = host().newObject("TextSource");
  // The source repeats "t" as often as asked, so "ttt" shows that the count of 3 arrived and that
  // the string came back whole.
  EXPECT_EQ(host().call<hostsim::Str>(text.get(), "Read(Count as Integer) as String", RBInteger(3)).bytes(), "ttt");
  Obj bin = host().newObject("ByteSource");
  EXPECT_EQ(host().call<hostsim::Str>(bin.get(), rbdecl::kStreamRead, RBInteger(2)).bytes(), "bb");
  EXPECT_TRUE(host().call<bool>(bin.get(), rbdecl::kStreamEOF));
  EXPECT_EQ(host().call<RBInteger>(bin.get(), rbdecl::kStreamLastError), -3);

  Obj handler = host().newObject("Progress");
  host().call(handler.get(), rbdecl::kOnProgressV1, RBInteger(1), RBInteger(2));
  // Starts as false, so the true expected below must have been written through the ByRef pointer:
  // the value 100 just meets the handler's limit of 100.
  bool cancel = false;
  host().call(handler.get(), rbdecl::kOnProgress,
              uint64_t{100}, uint64_t{120}, uint64_t{0}, &cancel);
  EXPECT_TRUE(cancel);
  // The first two numbers come from the older call and the last three from the newer one, in the
  // order of the calls.
  EXPECT_EQ(progress, (std::vector<uint64_t>{1, 2, 100, 120, 0}));

  Obj processor = host().newObject("Identity");
  Obj bm = host().construct("RawBitmap", rbdecl::kSizeCtor, RBInteger(2), RBInteger(2));
  Obj same = host().call<Obj>(processor.get(), "Apply(source as RawBitMap) as RawBitMap", bm);
  // Compares the pointers, so an equal copy of the bitmap would not pass.
  EXPECT_EQ(same.get(), bm.get());
  // Only the address matters: it gives a non-null pointer for completeMethod, which makes the
  // handler append "async" rather than "nil". Nothing is called through it.
  int target = 0;
  host().call(processor.get(), "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)", bm,
              nullptr, static_cast<void*>(&target));
  EXPECT_EQ(written, "hello bytes 7async");
}

// Each class below is right except for one declaration.
TEST_F(StreamInterfacesTest, MisdeclaredImplementationIsRefused) {
  // Adds the two other methods of IBinaryStreamReader correctly, so that in the cases using it the
  // faulty Read is the sole reason for a refusal.
  auto readerRest = [](hostsim::ClassBuilder& b) {
    b.method<bool(REALobject)>(rbdecl::kStreamEOF, [](REALobject) { return false; });
    b.method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) -> RBInteger { return 0; });
  };
  // Each row pairs an interface with a function that fills in the class; the label appears in the
  // output if that row fails.
  struct Case {
    const char* what;
    const char* iface;
    std::function<void(hostsim::ClassBuilder&)> declare;
  } cases[] = {
      {"result type", "IBinaryStreamReader",
       [&](hostsim::ClassBuilder& b) {
         // The parameters are right and only the result differs, an Integer in place of a String.
         b.method<RBInteger(REALobject, RBInteger)>("Read(count as Integer) as Integer",
                                                    [](REALobject, RBInteger) -> RBInteger { return 0; });
         readerRest(b);
       }},
      {"parameter type", "IBinaryStreamReader",
       [&](hostsim::ClassBuilder& b) {
         // Here the result is right but the count is a UInt32, so integer types of another width
         // must not be taken as equal.
         b.method<REALstring(REALobject, uint32_t)>("Read(count as UInt32) as String",
                                                    [](REALobject, uint32_t) -> REALstring { return nullptr; });
         readerRest(b);
       }},
      {"ByRef missing", "IProgressHandlerV2",
       [](hostsim::ClassBuilder& b) {
         // The types and names of all four parameters are kept; only cancel is passed by value,
         // which would leave the caller without an answer.
         b.method<void(REALobject, uint64_t, uint64_t, uint64_t, bool)>(
             "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,cancel as Boolean)",
             [](REALobject, uint64_t, uint64_t, uint64_t, bool) {});
       }},
      {"extra parameter", "IStreamWriter",
       [](hostsim::ClassBuilder& b) {
         // The first parameter fits, so a check that stopped after the expected parameters would
         // miss this one.
         b.method<void(REALobject, REALstring, REALstring)>("Write(data as String, more as String)",
                                                            [](REALobject, REALstring, REALstring) {});
         b.method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) -> RBInteger { return 0; });
       }},
      {"method left out", "IBinaryStreamWriter",
       [](hostsim::ClassBuilder& b) {
         // Write itself is correct; the last-error method is absent.
         b.method<void(REALobject, REALstring)>(rbdecl::kStreamWrite, [](REALobject, REALstring) {});
       }},
      {"sibling's method", "IProgressHandlerV2",
       [](hostsim::ClassBuilder& b) {
         // The method has the right name but the parameters of the older interface, so matching by
         // name alone would wrongly accept it.
         b.method<void(REALobject, RBInteger, RBInteger)>(rbdecl::kOnProgressV1,
                                                          [](REALobject, RBInteger, RBInteger) {});
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own class name, Wrong0 to Wrong5, so a refusal can't come from a name used
    // by an earlier row.
    const std::string name = "Wrong" + std::to_string(n++);
    hostsim::ClassBuilder b = host().defineClass(name);
    b.implements(c.iface);
    c.declare(b);
    // The mismatch is reported on registration, not while the methods are being added. The check
    // after it makes sure that a refused class leaves no entry behind under its name.
    EXPECT_THROW(b.registerClass(), hostsim::Error);
    EXPECT_FALSE(host().hasClass(name));
  }
}

}  // namespace
