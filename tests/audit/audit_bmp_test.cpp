// RawBMPImporter and RawBMPExporter handed hostile arguments through the
// stand-in host: every open and header read with nil, unreadable places,
// objects of other classes and broken strings; every save with every kind
// of image and every kind of target.
#include <gtest/gtest.h>

#include "audit_codec.h"
#include "host_fixture.h"

namespace {

using namespace audit;

class BmpAudit : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "bmpcodec"}; }

  CodecUnderTest codec() {
    CodecUnderTest s;
    s.importer = "RawBMPImporter";
    s.exporter = "RawBMPExporter";
    s.fileOpens = {{kOpenFromFile}, {"ReadHeader(f as FolderItem) as RawBitmapDescription", true}};
    s.stringOpens = {{kOpenFromString}, {"ReadHeader(data as String) as RawBitmapDescription", true}};
    s.messages = true;
    s.importerErrors = {0, -2, -9, -11, -23};
    s.exporterErrors = {0, -2, -9, -10, -20, -23, -30, -55, -106};
    s.saveable = [](Host& h, REALobject im) {
      return h.get<bool>(im, "IsValid") && h.get<RBInteger>(im, "ColorSpace") != 2;
    };
    return s;
  }

  // A small BMP as the exporter writes it.
  Bytes goodFile() {
    Obj bm = formatBitmap(host(), 5, 3, 2);
    Obj exp = host().newObject("RawBMPExporter");
    Str s = host().call<Str>(exp.get(), kSaveToString, bm.get());
    const std::string b = s.bytes();
    return Bytes(b.begin(), b.end());
  }
};

TEST_F(BmpAudit, ImporterWithEveryKindOfSource) { sweepImporter(host(), codec(), goodFile()); }

TEST_F(BmpAudit, ExporterWithEveryImageAndTarget) { sweepExporter(host(), codec()); }

// The type description members answer whatever state the object is in.
TEST_F(BmpAudit, TypeDescriptionsOnFreshObjects) {
  for (const char* cls : {"RawBMPImporter", "RawBMPExporter"}) {
    Obj o = host().newObject(cls);
    Obj types = host().call<Obj>(o.get(), "InternetMediaTypes() as String()");
    Obj exts = host().call<Obj>(o.get(), "FileExtensions() as String()");
    EXPECT_TRUE(types) << cls;
    EXPECT_TRUE(exts) << cls;
    EXPECT_FALSE(host().call<Str>(o.get(), "UTI() as String").isNil()) << cls;
    EXPECT_FALSE(host().call<Str>(o.get(), "UTIDescription() as String").isNil()) << cls;
    host().call(o.get(), "UTIConformsTo()");
  }
}

}  // namespace
