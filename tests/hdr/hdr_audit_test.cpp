// RawHDRImporter and RawHDRExporter handed hostile arguments through the
// stand-in host: the shared sweeps of files, strings, images and targets,
// every ImportFormat value (as argument and as DefaultImportFormat) and
// Gamma values that are no numbers.
#include <gtest/gtest.h>

#include "audit_codec.h"
#include "host_decls.h"
#include "host_fixture.h"

namespace {

using namespace audit;

// These two take the import format as an argument. The shared kOpenFromFile and kOpenFromString
// take none and go by DefaultImportFormat.
constexpr const char* kOpenFileAs = rbdecl::kHdrOpenFromFile;
constexpr const char* kOpenStringAs = rbdecl::kHdrOpenFromString;

class HdrAudit : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "hdrcodec"}; }

  // Describes the codec to the shared sweeps: which classes to create, which signatures to call
  // and which LastError values to accept. A new error code in the codec has to be added to these
  // lists too.
  CodecUnderTest codec() {
    CodecUnderTest s;
    s.importer = "RawHDRImporter";
    s.exporter = "RawHDRExporter";
    s.fileOpens = {{kOpenFromFile}};
    s.stringOpens = {{kOpenFromString}};
    s.messages = true;
    s.importerErrors = {0, -2, -9, -11, -23};
    s.exporterErrors = {0, -2, -9, -10, -20, -23, -30, -55};
    // Predicts which images the exporter must accept: the bitmap has to be valid and its
    // ColorSpace must not be 2.
    s.saveable = [](Host& h, REALobject im) {
      return h.get<bool>(im, "IsValid") && h.get<RBInteger>(im, "ColorSpace") != 2;
    };
    // Headers with extreme sizes, lines that never end and values that are
    // no numbers.
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";
    // 64 bytes are 16 flat pixels: plenty for the 1 x 1 pictures in the table, and far too little
    // for the huge sizes, whose claims the data can't back.
    const std::string pixels(64, '\x80');
    // `head` stops after the FORMAT line without the blank line that ends a header, so an entry
    // can add GAMMA or EXPOSURE lines first and then close the header with an empty line.
    s.crafted = {
        {"2^31-1 x 2^31-1", head + "\n-Y 2147483647 +X 2147483647\n" + pixels},
        {"one row of 2^31-1", head + "\n-Y 1 +X 2147483647\n" + pixels},
        {"2^31-1 rows of one", head + "\n-Y 2147483647 +X 1\n" + pixels},
        {"sizes beyond 32 bits", head + "\n-Y 99999999999 +X 99999999999\n" + pixels},
        {"negative sizes", head + "\n-Y -5 +X -7\n" + pixels},
        {"zero sizes", head + "\n-Y 0 +X 0\n" + pixels},
        {"columns as scanlines", head + "\n+X 2147483647 +Y 2\n" + pixels},
        {"endless line", "#?RADIANCE\n" + std::string(300000, 'A')},
        {"endless header", "#?RADIANCE\n" + [] {
           // Builds 20000 lines of 4 bytes, 80000 bytes in all, with no blank line among them, so
           // a reader looking for the end of the header runs into the end of the data.
           std::string lines;
           for (int i = 0; i < 20000; ++i) lines += "X=1\n";
           return lines;
         }()},
        {"gamma nan", head + "GAMMA=nan\nEXPOSURE=inf\n\n-Y 1 +X 1\n" + pixels},
        {"gamma 0", head + "GAMMA=0\n\n-Y 1 +X 1\n" + pixels},
        {"gamma -1e39", head + "GAMMA=-1e39\n\n-Y 1 +X 1\n" + pixels},
        {"gamma 1e-45", head + "GAMMA=1e-45\n\n-Y 1 +X 1\n" + pixels},
    };
    return s;
  }

  // The exporter makes the sample, so no stored file is needed. The bytes are copied by iterator
  // range, which keeps zero bytes that a C string would stop at.
  Bytes goodFile() {
    Obj bm = formatBitmap(host(), 3, 9, 3);
    Obj exp = host().newObject("RawHDRExporter");
    Str s = host().call<Str>(exp.get(), kSaveToString, bm.get());
    const std::string b = s.bytes();
    return Bytes(b.begin(), b.end());
  }
};

TEST_F(HdrAudit, ImporterWithEveryKindOfSource) { sweepImporter(host(), codec(), goodFile()); }

TEST_F(HdrAudit, ExporterWithEveryImageAndTarget) { sweepExporter(host(), codec()); }

// Every ImportFormat value, passed and as the default: the three formats
// open, every other value gives nil with an error and allocates nothing.
TEST_F(HdrAudit, EveryImportFormatValue) {
  const Bytes good = goodFile();
  writeFile(scratchPath("formats.hdr"), good);
  Obj f = host().folderItem(scratchPath("formats.hdr"));
  Str s = host().string(std::string(good.begin(), good.end()), 0);
  Obj imp = host().newObject("RawHDRImporter");
  const CodecUnderTest sp = codec();
  for (RBInteger format : enumValues()) {
    const bool known = format >= 0 && format <= 2;
    const std::string what = "format " + show(format);
    Obj a = host().call<Obj>(imp.get(), kOpenFileAs, f.get(), format);
    // LastError is read straight after each open, because the next open on the same importer
    // overwrites it.
    const RBInteger ea = errorAfter(host(), imp.get(), sp.importerErrors, false, what);
    Obj b = host().call<Obj>(imp.get(), kOpenStringAs, s.get(), format);
    const RBInteger eb = errorAfter(host(), imp.get(), sp.importerErrors, false, what);
    // The setter takes any value and the property reads it back. The range is checked at the next
    // open, which is why c and d must come out just like a and b.
    host().set(imp.get(), "DefaultImportFormat", format);
    EXPECT_EQ(host().get<RBInteger>(imp.get(), "DefaultImportFormat"), format) << what;
    Obj c = host().call<Obj>(imp.get(), kOpenFromFile, f.get());
    const RBInteger ec = errorAfter(host(), imp.get(), sp.importerErrors, false, what);
    Obj d = host().call<Obj>(imp.get(), kOpenFromString, s.get());
    const RBInteger ed = errorAfter(host(), imp.get(), sp.importerErrors, false, what);
    for (Obj* r : {&a, &b, &c, &d}) {
      EXPECT_EQ(static_cast<bool>(*r), known) << what;
      expectOpened(host(), *r, what);
    }
    // An error of 0 and a returned bitmap go together: formats 0 to 2 give both, other values
    // neither.
    for (RBInteger e : {ea, eb, ec, ed}) EXPECT_EQ(e == 0, known) << what;
    // A nil string fails whatever the format, so this expects nil and a negative code even for the
    // three known ones.
    Obj n = host().call<Obj>(imp.get(), kOpenStringAs, nullptr, format);
    EXPECT_FALSE(n) << what;
    EXPECT_LT(errorAfter(host(), imp.get(), sp.importerErrors, true, what), 0) << what;
  }
  // The two-argument open with every place that cannot be read.
  std::vector<Source> places = fileSources(host(), good);
  // An unreadable place or a negative format is each enough for nil with an error. A readable
  // place with format 0 or 2 is not required to open here; expectOpened looks at whatever came
  // back.
  for (Source& p : places)
    for (RBInteger format : {RBInteger(0), RBInteger(2), RBInteger(-1)}) {
      const std::string what = p.name + " as format " + show(format);
      Obj r = host().call<Obj>(imp.get(), kOpenFileAs, p.item.get(), format);
      const RBInteger code = errorAfter(host(), imp.get(), sp.importerErrors, true, what);
      expectOpened(host(), r, what);
      if (!p.readable || format < 0) {
        EXPECT_FALSE(r) << what;
        EXPECT_LT(code, 0) << what;
      }
    }
}

// Gamma is stored and read back whatever its value; it changes no pixel.
TEST_F(HdrAudit, GammaThatIsNoNumber) {
  Obj imp = host().newObject("RawHDRImporter");
  Obj exp = host().newObject("RawHDRExporter");
  Obj bm = formatBitmap(host(), 3, 4, 4);
  // Saved before any Gamma is set, as the baseline that the later saves must match byte for byte.
  Str plain = host().call<Str>(exp.get(), kSaveToString, bm.get());
  for (float g : hostileFloats()) {
    host().set(exp.get(), "Gamma", g);
    host().set(imp.get(), "Gamma", g);
    const float back = host().get<float>(exp.get(), "Gamma");
    // Comparing bytes tells -0 from 0, which == would not. A NaN may come back with other bits as
    // long as it is still a NaN.
    EXPECT_TRUE(std::memcmp(&back, &g, sizeof g) == 0 || (std::isnan(back) && std::isnan(g)));
    Str s = host().call<Str>(exp.get(), kSaveToString, bm.get());
    EXPECT_EQ(s.bytes(), plain.bytes());
    Obj r = host().call<Obj>(imp.get(), kOpenFromString, s.get());
    EXPECT_TRUE(r);
    // The hostile value set above must be gone: an open replaces Gamma with one taken from the
    // header, and a file without a GAMMA line gives the finite default.
    EXPECT_TRUE(std::isfinite(host().get<float>(imp.get(), "Gamma")));
  }
}

}  // namespace
