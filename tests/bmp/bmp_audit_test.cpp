// RawBMPImporter and RawBMPExporter handed hostile arguments through the
// stand-in host: every open and header read with nil, unreadable places,
// objects of other classes and broken strings; every save with every kind
// of image and every kind of target.
#include <gtest/gtest.h>

#include "audit_codec.h"
#include "host_decls.h"
#include "host_fixture.h"

namespace {

using namespace audit;

// Describes the BMP codec to the shared audit sweeps: class names, open and header signatures, the
// error codes each class may report, which images should save, and crafted files. Each sweep test
// builds that description afresh, and the importer sweep also gets a valid file made by the
// exporter, so it depends on saving to a string working. The type description test calls the
// objects directly.
class BmpAudit : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "bmpcodec"}; }

  CodecUnderTest codec() {
    CodecUnderTest s;
    s.importer = "RawBMPImporter";
    s.exporter = "RawBMPExporter";
    s.fileOpens = {{kOpenFromFile}, {rbdecl::kReadHeaderFile, true}};
    s.stringOpens = {{kOpenFromString}, {rbdecl::kReadHeaderString, true}};
    s.messages = true;
    s.importerErrors = {0, -2, -9, -11, -23};
    s.exporterErrors = {0, -2, -9, -10, -20, -23, -30, -55, -106};
    // IsValid alone is not enough: a valid image in color space 2 still counts as one the exporter
    // refuses.
    s.saveable = [](Host& h, REALobject im) {
      return h.get<bool>(im, "IsValid") && h.get<RBInteger>(im, "ColorSpace") != 2;
    };
    // Headers with extreme sizes, colour counts and profile positions.
    auto bmp = [](uint32_t headerSize, int64_t w, int64_t hgt, int bits, uint32_t colours, uint32_t profileOffset,
                  uint32_t profileSize) {
      // These 14 bytes put the pixels at 54 = 14 + 40 whatever header size is declared, so with a
      // 124-byte header the offset points inside the header.
      std::string f = "BM" + le(0, 4) + le(0, 4) + le(54, 4);
      std::string info = le(headerSize, 4) + le(static_cast<uint64_t>(w), 4) + le(static_cast<uint64_t>(hgt), 4) +
                         le(1, 2) + le(static_cast<uint64_t>(bits), 2) + le(0, 4) + le(0, 4) + le(2835, 4) +
                         le(2835, 4) + le(colours, 4) + le(0, 4);
      // The declared size goes into the first field unchanged, but at most 124 bytes are written:
      // a header claiming 2^32-1 bytes is followed by far fewer.
      info.resize(headerSize < 40 ? 40 : headerSize > 124 ? 124 : headerSize, '\0');
      if (headerSize >= 124) {
        // Bytes 112 and 116 of the info header hold the profile's offset and size, which exist
        // only in the 124-byte form.
        info.replace(112, 4, le(profileOffset, 4));
        info.replace(116, 4, le(profileSize, 4));
      }
      return f + info + std::string(64, '\x5A');
    };
    // The values sit where 32-bit arithmetic breaks: 2^31 colours of 4 bytes make 2^33, which
    // wraps to 0; 65535 x 65535 x 4 is over 17 billion bytes; -2^31 has no positive 32-bit
    // counterpart.
    s.crafted = {
        {"width 2^31-1", bmp(40, 0x7FFFFFFF, 1, 24, 0, 0, 0)},
        {"height 2^31-1", bmp(40, 1, 0x7FFFFFFF, 24, 0, 0, 0)},
        {"height -2^31", bmp(40, 1, INT32_MIN, 24, 0, 0, 0)},
        {"width -2^31", bmp(40, INT32_MIN, 1, 32, 0, 0, 0)},
        {"65535 x 65535", bmp(40, 65535, 65535, 32, 0, 0, 0)},
        {"4-bit, 2^32-1 colours", bmp(40, 2, 2, 4, 0xFFFFFFFFu, 0, 0)},
        {"8-bit, 2^31 colours", bmp(40, 2, 2, 8, 0x80000000u, 0, 0)},
        {"bit count 0", bmp(40, 2, 2, 0, 0, 0, 0)},
        {"bit count 65535", bmp(40, 2, 2, 65535, 0, 0, 0)},
        {"profile far away", bmp(124, 1, 1, 24, 0, 0xFFFFFFF0u, 0xFFFFFFFFu)},
        {"profile inside itself", bmp(124, 1, 1, 24, 0, 0, 0x7FFFFFFF)},
        {"header size 2^32-1", bmp(0xFFFFFFFFu, 1, 1, 24, 0, 0, 0)},
    };
    return s;
  }

  // A small BMP as the exporter writes it.
  Bytes goodFile() {
    Obj bm = formatBitmap(host(), 5, 3, 2);
    Obj exp = host().newObject("RawBMPExporter");
    Str s = host().call<Str>(exp.get(), kSaveToString, bm.get());
    // Held in one named string so that begin and end belong to the same object.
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
    Obj types = host().call<Obj>(o.get(), rbdecl::kInternetMediaTypes);
    Obj exts = host().call<Obj>(o.get(), rbdecl::kFileExtensions);
    EXPECT_TRUE(types) << cls;
    EXPECT_TRUE(exts) << cls;
    EXPECT_FALSE(host().call<Str>(o.get(), rbdecl::kUTI).isNil()) << cls;
    EXPECT_FALSE(host().call<Str>(o.get(), rbdecl::kUTIDescription).isNil()) << cls;
    host().call(o.get(), rbdecl::kUTIConformsTo);
  }
}

}  // namespace
