// RawTgaImporter and RawTgaExporter handed hostile arguments through the
// stand-in host: the shared sweeps of files, strings, images and targets
// (plain and run-length), streams that are no streams or misbehave, and
// progress handlers that are no handlers, cancel, or call back into the
// codec while it works.
#include <gtest/gtest.h>

#include "audit_codec.h"
#include "host_decls.h"
#include "host_fixture.h"

namespace {

using namespace audit;

using rbdecl::kOpenFromStream;
using rbdecl::kSaveToStream;
using rbdecl::kOnProgress;

// Drives the TGA codec through host objects whose behaviour the running test chooses. The stream
// and progress classes defined here forward their calls to read_, write_ and progress_, so a test
// sets the function first and then hands the object to an importer or exporter. codec() describes
// the codec to the shared sweeps: its names, its permitted error codes, which images it can save
// and some extreme files. After an operation the tests read the error code and check it against
// those lists, along with the image or the bytes produced.
class TgaAudit : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "streamiface", "tgacodec"}; }

  // The functions can hold references to locals of the test body, which has ended by now. They are
  // emptied before the base class tears down, so a late call would throw std::bad_function_call
  // instead of reading dead variables.
  void TearDown() override {
    read_ = nullptr;
    write_ = nullptr;
    progress_ = nullptr;
    HostTest::TearDown();
  }

  CodecUnderTest codec(bool rle) {
    CodecUnderTest s;
    s.importer = "RawTgaImporter";
    s.exporter = "RawTgaExporter";
    s.fileOpens = {{kOpenFromFile}};
    s.stringOpens = {{kOpenFromString}};
    s.importerErrors = {0, -1, -2, -4, -7, -9, -11, -23};
    s.exporterErrors = {0, -1, -2, -10, -20, -21, -23, -30};
    // IsValid comes first, so the other properties are not read from an invalid bitmap. The size
    // limits follow from the 16-bit width and height fields of a TGA header: 65535 fits, 65536
    // does not.
    s.saveable = [](Host& h, REALobject im) {
      return h.get<bool>(im, "IsValid") && h.get<RBInteger>(im, "Depth") == 8 &&
             h.get<RBInteger>(im, "ImageFormat") <= 12 && h.get<RBInteger>(im, "Width") <= 65535 &&
             h.get<RBInteger>(im, "Height") <= 65535;
    };
    // Captures rle by value because the function is called after codec() has returned.
    s.configure = [rle](Host& h, REALobject exp) { h.set(exp, "RLECompressed", rle); };
    // Headers with extreme sizes, identification fields and colour maps.
    auto tga = [](int idLength, int type, int mapLength, int mapBits, int w, int hgt, int depth, int descriptor) {
      // The field widths add up to the 18 bytes of a TGA header (1+1+1+2+2+1+4+2+2+1+1). The
      // colour map type is fixed at 1, even where the map length is 0. The 300 bytes of 0xFF
      // behind the header are all the data there is, whatever size the header claims.
      return le(static_cast<uint64_t>(idLength), 1) + le(1, 1) + le(static_cast<uint64_t>(type), 1) + le(0, 2) +
             le(static_cast<uint64_t>(mapLength), 2) + le(static_cast<uint64_t>(mapBits), 1) + le(0, 4) +
             le(static_cast<uint64_t>(w), 2) + le(static_cast<uint64_t>(hgt), 2) + le(static_cast<uint64_t>(depth), 1) +
             le(static_cast<uint64_t>(descriptor), 1) + std::string(300, '\xFF');
    };
    // The first header claims 65535 * 65535 * 4 = 17,179,344,900 bytes of pixels, more than 32
    // bits can count. In the run-length files each 0xFF starts a run of 128 pixels; at 24 bits a
    // packet takes 4 bytes, so 300 bytes give 75 * 128 = 9600 of the 65535 pixels. With the
    // largest colour map, the 255 identification bytes leave 45 for a map of 65535 entries.
    s.crafted = {
        {"65535 x 65535", tga(0, 2, 0, 0, 65535, 65535, 32, 0x20)},
        {"65535 x 65535 run-length", tga(0, 10, 0, 0, 65535, 65535, 32, 0)},
        {"65535 x 1 run-length", tga(0, 10, 0, 0, 65535, 1, 24, 0)},
        {"largest colour map", tga(255, 2, 65535, 255, 2, 2, 24, 0)},
        {"type 255", tga(0, 255, 0, 0, 2, 2, 24, 0)},
        {"depth 255", tga(0, 2, 0, 0, 2, 2, 255, 0)},
    };
    return s;
  }

  // The file comes from the exporter itself, so the tests that open it also depend on saving to a
  // string.
  Bytes goodFile(RBInteger w = 3, RBInteger h = 2) {
    Obj bm = formatBitmap(host(), 5, w, h);
    Obj exp = host().newObject("RawTgaExporter");
    Str s = host().call<Str>(exp.get(), kSaveToString, bm.get());
    const std::string b = s.bytes();
    return Bytes(b.begin(), b.end());
  }

  // Host-code classes whose behaviour each test sets.
  Obj reader() {
    // The class is registered once per host, though a test may ask for several readers. Its
    // methods look up read_ at the time of the call, so a new read_ also changes readers made
    // earlier. EOF is always false and the last error always 0, which leaves the returned string
    // as the one sign that data has run out.
    if (!host().hasClass("AuditReader"))
      host()
          .defineClass("AuditReader")
          .implements("IBinaryStreamReader")
          .method<REALstring(REALobject, RBInteger)>(rbdecl::kStreamRead,
                                                     [this](REALobject, RBInteger n) { return read_(n); })
          .method<bool(REALobject)>(rbdecl::kStreamEOF, [](REALobject) { return false; })
          .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) { return RBInteger(0); })
          .registerClass();
    return host().newObject("AuditReader");
  }
  Obj writer() {
    // Writing returns nothing and the last error stays 0, so the exporter never learns of a
    // failure from this stream.
    if (!host().hasClass("AuditWriter"))
      host()
          .defineClass("AuditWriter")
          .implements("IBinaryStreamWriter")
          .method<void(REALobject, REALstring)>(rbdecl::kStreamWrite,
                                                [this](REALobject, REALstring s) { write_(s); })
          .method<RBInteger(REALobject)>(rbdecl::kStreamLastError, [](REALobject) { return RBInteger(0); })
          .registerClass();
    return host().newObject("AuditWriter");
  }
  Obj handler() {
    if (!host().hasClass("AuditProgress"))
      host()
          .defineClass("AuditProgress")
          .implements("IProgressHandlerV2")
          .method<void(REALobject, uint64_t, uint64_t, uint64_t, bool*)>(
              kOnProgress, [this](REALobject, uint64_t v, uint64_t t, uint64_t, bool* cancel) { progress_(v, t, cancel); })
          .registerClass();
    return host().newObject("AuditProgress");
  }

  // The functions used here pass on ownership of the string with release(), or return null.
  std::function<REALstring(RBInteger)> read_;
  std::function<void(REALstring)> write_;
  std::function<void(uint64_t, uint64_t, bool*)> progress_;
};

TEST_F(TgaAudit, ImporterWithEveryKindOfSource) { sweepImporter(host(), codec(false), goodFile()); }

// Run-length is switched on through the configure function of the description, so the second sweep
// repeats the first with packets.
TEST_F(TgaAudit, ExporterWithEveryImageAndTarget) {
  sweepExporter(host(), codec(false));
  sweepExporter(host(), codec(true));
}

// Streams that are no streams, end at once, never end, give more than
// asked, give the file a byte at a time, or open another image through the
// same importer while it reads.
TEST_F(TgaAudit, OpenFromStreamWithMisbehavingStreams) {
  const Bytes good = goodFile(70, 3);
  // One importer serves all the cases, so an open that must succeed also shows that the failures
  // before it left the importer usable.
  Obj imp = host().newObject("RawTgaImporter");
  const std::vector<RBInteger> errors = codec(false).importerErrors;
  std::vector<Named> notStreams = strangers(host(), scratchPath("x"));
  notStreams.push_back({"nil", Obj()});
  notStreams.push_back({"RawBitmap", formatBitmap(host(), 5, 2, 2)});
  // A second reference to the same object, so the list can own its entry while imp stays usable.
  notStreams.push_back({"the importer itself", imp.copy()});
  notStreams.push_back({"a writer", writer()});
  for (Named& n : notStreams) {
    Obj r = host().call<Obj>(imp.get(), kOpenFromStream, n.obj.get());
    EXPECT_FALSE(r) << n.name;
    EXPECT_EQ(errorAfter(host(), imp.get(), errors, false, n.name), -2) << n.name;
  }
  size_t pos = 0;
  struct Case {
    const char* name;
    std::function<REALstring(RBInteger)> read;
    bool opens;
  };
  auto bytes = [&](size_t n) {
    // Gives at most what is left: with 10 bytes remaining, a request for 18 yields 10, and the
    // next one an empty string. pos must not pass good.size(), or the unsigned subtraction would
    // wrap.
    n = std::min(n, good.size() - pos);
    Str s = host().string(std::string(good.begin() + static_cast<std::ptrdiff_t>(pos),
                                      good.begin() + static_cast<std::ptrdiff_t>(pos + n)), 0);
    pos += n;
    return s.release();
  };
  // Declared outside the callback so that the image opened from inside a read lives on until the
  // outer open has been checked.
  Obj inner;
  const Case cases[] = {
      {"nil at once", [](RBInteger) -> REALstring { return nullptr; }, false},
      {"empty strings", [&](RBInteger) { return host().string("", 0).release(); }, false},
      {"endless zeros", [&](RBInteger n) { return host().string(std::string(static_cast<size_t>(n), '\0'), 0).release(); },
       false},
      {"endless 0xFF", [&](RBInteger n) { return host().string(std::string(static_cast<size_t>(n), '\xFF'), 0).release(); },
       false},
      {"whole file", [&](RBInteger n) { return bytes(static_cast<size_t>(n)); }, true},
      // A short read is the end of the stream.
      {"a byte at a time", [&](RBInteger) { return bytes(1); }, false},
      {"more than asked", [&](RBInteger n) {
         // Returns the whole rest of the file and 100000 extra bytes, but moves pos by the n asked
         // for. If 18 bytes are asked for at position 0, the next read starts at 18, so the file
         // opens correctly when the importer uses the first n bytes and ignores the surplus.
         Str s = host().string(std::string(good.begin() + static_cast<std::ptrdiff_t>(pos), good.end()) +
                                   std::string(100000, '?'), 0);
         pos += static_cast<size_t>(n);
         // Keeps pos within the file, since the iterator range above starts at it.
         if (pos > good.size()) pos = good.size();
         return s.release();
       }, true},
      {"opening through the same importer", [&](RBInteger n) {
         // Each read first completes a whole open on the importer that is waiting for this data.
         // That open takes its bytes from a string, so it neither calls read_ again nor moves pos,
         // and the outer open must still end with error 0 and the full width.
         Str again = host().string(std::string(good.begin(), good.end()), 0);
         inner = host().call<Obj>(imp.get(), kOpenFromString, again.get());
         return bytes(static_cast<size_t>(n));
       }, true},
  };
  for (const Case& c : cases) {
    // Both must be set before the open: pos still holds the previous case's position, and the
    // reader calls whatever read_ holds.
    pos = 0;
    read_ = c.read;
    Obj stream = reader();
    Obj r = host().call<Obj>(imp.get(), kOpenFromStream, stream.get());
    const RBInteger code = errorAfter(host(), imp.get(), errors, false, c.name);
    expectOpened(host(), r, c.name);
    // Cases not marked as opening are judged by the two shared checks above alone.
    if (c.opens) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(code, 0) << c.name;
      EXPECT_EQ(host().get<RBInteger>(r.get(), "Width"), 70) << c.name;
    }
  }
  inner.reset();
}

// Every image onto writers and things that are no writers; a writer that
// saves another image through the same exporter while it is written to.
TEST_F(TgaAudit, SaveToStreamWithEveryImageAndStream) {
  Obj exp = host().newObject("RawTgaExporter");
  const CodecUnderTest s = codec(false);
  std::vector<Bitmap> images = imageArguments(host());
  std::vector<Named> notStreams = strangers(host(), scratchPath("x"));
  notStreams.push_back({"nil", Obj()});
  notStreams.push_back({"the exporter itself", exp.copy()});
  notStreams.push_back({"a reader", reader()});
  size_t written = 0;
  Obj other = formatBitmap(host(), 3, 2, 2);
  // The nested save goes to a string, so it does not come back into this function. It uses the
  // exporter in the middle of the outer save, which must still finish with the right code.
  write_ = [&](REALstring str) {
    written += hostsim::Host::bytes(str).size();
    Str nested = host().call<Str>(exp.get(), kSaveToString, other.get());
    EXPECT_FALSE(nested.isNil());
  };
  // A reader is among the wrong targets, and an empty read_ would throw if it were called.
  read_ = [](RBInteger) -> REALstring { return nullptr; };
  for (Bitmap& image : images) {
    // The object's kind is tested first because saveable reads bitmap properties from it.
    const bool accept = isBitmapObject(host(), image.bm.get()) && s.saveable(host(), image.bm.get());
    for (Named& n : notStreams) {
      host().call(exp.get(), kSaveToStream, image.bm.get(), n.obj.get());
      // A wrong target must give an error for every image, including those that could be saved.
      EXPECT_LT(errorAfter(host(), exp.get(), s.exporterErrors, false, image.name + " to " + n.name), 0)
          << image.name << " to " << n.name;
    }
    written = 0;
    Obj w = writer();
    host().call(exp.get(), kSaveToStream, image.bm.get(), w.get());
    const RBInteger code = errorAfter(host(), exp.get(), s.exporterErrors, false, image.name);
    // The two checks go together: an accepted image gives code 0 and some bytes, a refused one an
    // error and none at all. The exporter therefore has to refuse an image before its first write.
    EXPECT_EQ(code == 0, accept) << image.name << ": error " << code;
    EXPECT_EQ(written > 0, accept) << image.name;
  }
}

// Progress handlers that are no handlers, cancel at once, drop themselves
// from the codec, or run another operation of the same codec from inside.
TEST_F(TgaAudit, HostileProgressHandlers) {
  const Bytes tall = goodFile(2, 160);
  Obj imp = host().newObject("RawTgaImporter");
  Obj exp = host().newObject("RawTgaExporter");
  Obj bm = formatBitmap(host(), 5, 2, 160);
  const std::string data(tall.begin(), tall.end());
  Str str = host().string(data, 0);
  const CodecUnderTest s = codec(false);
  // Opens and saves well-formed data with the handler currently set, so the handler is what
  // differs between runs. Code 0 or -1 passes, as some handlers cancel; any other code fails.
  auto run = [&](const std::string& what) {
    Obj r = host().call<Obj>(imp.get(), kOpenFromString, str.get());
    const RBInteger ie = errorAfter(host(), imp.get(), s.importerErrors, false, what + " open");
    expectOpened(host(), r, what);
    EXPECT_TRUE(ie == 0 || ie == -1) << what;
    Str out = host().call<Str>(exp.get(), kSaveToString, bm.get());
    const RBInteger ee = errorAfter(host(), exp.get(), s.exporterErrors, false, what + " save");
    EXPECT_TRUE(ee == 0 || ee == -1) << what;
  };
  std::vector<Named> notHandlers = strangers(host(), scratchPath("x"));
  notHandlers.push_back({"RawBitmap", formatBitmap(host(), 5, 2, 2)});
  notHandlers.push_back({"a reader", reader()});
  // A handler of the first progress interface, whose OnProgress differs.
  host()
      .defineClass("AuditProgressV1")
      .implements("IProgressHandler")
      .method<void(REALobject, RBInteger, RBInteger)>(rbdecl::kOnProgressV1,
                                                      [](REALobject, RBInteger, RBInteger) {
                                                        // Records the failure without leaving the callback,
                                                        // so the codec's operation carries on normally.
                                                        ADD_FAILURE() << "the first interface's OnProgress was called";
                                                      })
      .registerClass();
  notHandlers.push_back({"an IProgressHandler", host().newObject("AuditProgressV1")});
  for (Named& n : notHandlers) {
    host().set(imp.get(), "ProgressHandler", n.obj.get());
    host().set(exp.get(), "ProgressHandler", n.obj.get());
    run(n.name);
  }
  // The codecs as their own handlers (host code made the cycle; it breaks it).
  host().set(imp.get(), "ProgressHandler", imp.get());
  // The handlers set in the case loop below replace these references, which ends the cycle.
  host().set(exp.get(), "ProgressHandler", exp.get());
  run("itself");
  struct Case {
    const char* name;
    std::function<void(uint64_t, uint64_t, bool*)> on;
  };
  Obj nested;
  int depth = 0;
  const Case cases[] = {
      {"cancels at once", [](uint64_t, uint64_t, bool* c) { *c = true; }},
      {"cancels at the end", [](uint64_t v, uint64_t t, bool* c) { *c = v == t; }},
      {"drops itself", [&](uint64_t, uint64_t, bool*) {
         // After h.reset() in the loop below the test holds no reference of its own, so this lets
         // go of the handler while its OnProgress is still running. If it happens during the open,
         // the save that follows has no handler.
         host().set(imp.get(), "ProgressHandler", nullptr);
         host().set(exp.get(), "ProgressHandler", nullptr);
       }},
      {"replaces itself", [&](uint64_t, uint64_t, bool*) {
         // The new handler forwards to the same progress_, so it replaces itself in turn at its
         // next call.
         Obj h = handler();
         host().set(imp.get(), "ProgressHandler", h.get());
         host().set(exp.get(), "ProgressHandler", h.get());
       }},
      {"runs the codecs again", [&](uint64_t v, uint64_t, bool*) {
         // The nested operations report to this same handler and may reach 50 too. depth makes
         // those calls return at once; without it they would nest without end.
         if (v != 50 || depth > 0) return;
         ++depth;
         nested = host().call<Obj>(imp.get(), kOpenFromString, str.get());
         Str again = host().call<Str>(exp.get(), kSaveToString, bm.get());
         --depth;
       }},
  };
  for (const Case& c : cases) {
    progress_ = c.on;
    Obj h = handler();
    host().set(imp.get(), "ProgressHandler", h.get());
    host().set(exp.get(), "ProgressHandler", h.get());
    // Leaves the codecs' properties as the holders of the handler, which the cases that drop or
    // replace it rely on.
    h.reset();
    run(c.name);
  }
  nested.reset();
  // Detaches the last handler while the locals its function refers to still exist.
  host().set(imp.get(), "ProgressHandler", nullptr);
  host().set(exp.get(), "ProgressHandler", nullptr);
}

}  // namespace
