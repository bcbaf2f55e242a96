// RawHDRImporter and RawHDRExporter as host code uses them, on the stand-in
// host with bitmapcore and hdrcodec loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "hdr_codec.h"
#include "hdr_format.h"
#include "hdr_transfer.h"
#include "host_decls.h"
#include "host_fixture.h"
#include "rb_client.h"

namespace {

using hostsim::Obj;
using hostsim::Str;
using Bytes = std::vector<uint8_t>;

using rbdecl::kFormatCtor;
constexpr const char* kOpenString = rbdecl::kHdrOpenFromString;
constexpr const char* kOpenFile = rbdecl::kHdrOpenFromFile;
// The names ending in 1 are the one-argument forms, which go by DefaultImportFormat; the two above
// take the format as an argument.
const char* const kOpenString1 = rbdecl::kOpenFromString;
const char* const kOpenFile1 = rbdecl::kOpenFromFile;
const char* const kSaveString = rbdecl::kSaveToString;
const char* const kSaveFile = rbdecl::kSaveToFile;

// The prefix keeps these files apart from others in the shared temporary directory. Nothing is
// created here, so a test can also use the path of a file that doesn't exist.
std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("hdr_codec_test_" + name)).string();
}

// Binary mode keeps line ends as they are on disk. A file that can't be opened reads as an empty
// string, so a comparison with known contents still fails.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// An RGBE file of the given RGBE pixels (row-major, 4 bytes each) with the
// resolution line as given, scanlines flat or run-length.
std::string rgbeFile(const std::string& resolution, const Bytes& scan, int32_t scanWidth, bool rle,
                     const std::string& extra = "") {
  // `extra` lands among the header lines, so each line in it must bring its own line end. The
  // empty line closes the header, and the resolution line follows it.
  std::string s = "#?RADIANCE\n" + extra + "FORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n";
  size_t w = static_cast<size_t>(scanWidth);
  // The pixel data must be a whole number of scanlines, since each pass reads 4 * w bytes without
  // looking at what is left. scanWidth must be above 0, or the loop makes no progress.
  for (size_t at = 0; at < scan.size(); at += 4 * w) {
    if (!rle) {
      s.append(reinterpret_cast<const char*>(scan.data() + at), 4 * w);
      continue;
    }
    // A run-length scanline opens with 2, 2 and its width, high byte first: 300 is written as 2,
    // 2, 1, 44. The high byte must stay below 128 for this form.
    s += std::string{2, 2, static_cast<char>(w >> 8), static_cast<char>(w & 255)};
    for (size_t k = 0; k < 4; ++k) {
      // The four components are coded one after another, each as its own plane. `coded` starts at
      // the largest size the encoder may need and is then cut to the length it returns.
      Bytes plane(w), coded(hdr::RleBound(w));
      // Gathers component k of each pixel: for k = 3 the bytes at 3, 7, 11 and so on, which are
      // the exponents.
      for (size_t j = 0; j < w; ++j) plane[j] = scan[at + 4 * j + k];
      coded.resize(hdr::RleEncode(plane.data(), w, coded.data()));
      s.append(coded.begin(), coded.end());
    }
  }
  return s;
}

// `px` must hold exactly four bytes. A width of 1 is too narrow for run-length, so the scanline is
// flat.
std::string onePixel(Bytes px) { return rgbeFile("-Y 1 +X 1", px, 1, false); }

class HdrCodecTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "hdrcodec"}; }

  Obj importer() { return host().newObject("RawHDRImporter"); }
  Obj exporter() { return host().newObject("RawHDRExporter"); }

  // The string carries the raw encoding because it holds file bytes, not text. The format goes
  // through unchecked, so tests can pass values the importer must refuse.
  Obj openString(const Obj& imp, const std::string& data, RBInteger format) {
    Str s = host().string(data, kREALTextEncodingRaw);
    return host().call<Obj>(imp.get(), kOpenString, s, format);
  }
  Obj openFile(const Obj& imp, const std::string& path, RBInteger format) {
    Obj f = host().folderItem(path);
    return host().call<Obj>(imp.get(), kOpenFile, f, format);
  }
  RBInteger lastError(const Obj& o) { return host().get<RBInteger>(o.get(), "LastError"); }
  std::string message(const Obj& o) { return host().get<Str>(o.get(), "ErrorMessage").bytes(); }
  // Kept apart from message() because success has to leave a nil string, and the bytes alone would
  // not show nil and empty as different states.
  bool messageIsNil(const Obj& o) { return host().get<Str>(o.get(), "ErrorMessage").isNil(); }

  // Gives the plugin's own record, not a copy, so a test can fill pixels or damage fields
  // directly. The pointer is good only while the bitmap object is alive.
  RawBitmapRecord* record(const Obj& bm) {
    return static_cast<RawBitmapRecord*>(host().classData(bm.get(), "RawBitmap"));
  }
  // Returns an object even for a zero size or an unknown format; such a bitmap is merely not
  // valid, which the save failure tests rely on.
  Obj bitmap(RBInteger w, RBInteger h, RBInteger format) {
    return host().construct("RawBitmap", kFormatCtor, nullptr, w, h, RBInteger(0), format);
  }
  // Row y of a bitmap's pixel bytes.
  Bytes rowBytes(const Obj& bm, RBInteger y) {
    // Rows start rowBytes apart, which may be more than the pixels take. Copying width *
    // pixelBytes leaves padding out, so two bitmaps compare equal on pixels alone.
    RawBitmapRecord* r = record(bm);
    const uint8_t* p = r->pixels + y * r->rowBytes;
    return Bytes(p, p + r->width * r->pixelBytes);
  }
  // The rows are joined without padding, so pixel x, y starts at (y * width + x) * pixelBytes in
  // the result.
  Bytes allPixels(const Obj& bm) {
    Bytes all;
    for (RBInteger y = 0; y < record(bm)->height; ++y) {
      Bytes row = rowBytes(bm, y);
      all.insert(all.end(), row.begin(), row.end());
    }
    return all;
  }
  Str saveString(const Obj& exp, const Obj& bm) { return host().call<Str>(exp.get(), kSaveString, bm); }
  // The save returns nothing, so a caller learns the outcome from lastError afterwards.
  void saveFile(const Obj& exp, const Obj& bm, const std::string& path) {
    Obj f = host().folderItem(path);
    host().call<void>(exp.get(), kSaveFile, bm, f);
  }
};

// ---- registration --------------------------------------------------------------------

TEST_F(HdrCodecTest, Registration) {
  // Whole lists are compared, so an added, renamed or reordered declaration, property or enum
  // entry fails. Host projects refer to these names and values.
  EXPECT_EQ(host().methodDeclarations("RawHDRImporter"),
            (std::vector<std::string>{kOpenFile, kOpenString, kOpenFile1, kOpenString1, rbdecl::kGetLastErrorCode}));
  EXPECT_EQ(host().methodDeclarations("RawHDRExporter"),
            (std::vector<std::string>{kSaveFile, kSaveString, rbdecl::kGetLastErrorCode}));
  EXPECT_EQ(host().propertyNames("RawHDRImporter"),
            (std::vector<std::string>{"Gamma", "ErrorMessage", "DefaultImportFormat", "LastError"}));
  EXPECT_EQ(host().propertyNames("RawHDRExporter"), (std::vector<std::string>{"Gamma", "ErrorMessage", "LastError"}));
  EXPECT_EQ(host().enumEntries("RawHDRImporter", "ImportFormat"),
            (std::vector<std::string>{"RGB = 0", "RRGGBB = 1", "RGBf = 2"}));
  EXPECT_EQ(host().enumEntries("RawHDRImporter", "ErrorValues"),
            (std::vector<std::string>{"NO_ERROR = 0", "INVALID_PARAMETER = -2", "UNSUPPORTED_FORMAT = -9",
                                      "COULD_NOT_OPEN_FILE = -11", "OUT_OF_MEMORY_ERROR = -23"}));
  EXPECT_EQ(host().enumEntries("RawHDRExporter", "ErrorValues"),
            (std::vector<std::string>{"NO_ERROR = 0", "INVALID_PARAMETER = -2", "UNSUPPORTED_FORMAT = -9",
                                      "COULD_NOT_CREATE_FILE = -10", "INVALID_COLOR_SPACE = -20",
                                      "COULD_NOT_WRITE = -30", "UNKNOWN_RAWBITMAP_FORMAT = -55"}));
  EXPECT_EQ(host().constantValue("RawHDRImporter", "Version"), "7.5");
  EXPECT_EQ(host().constantValue("RawHDRExporter", "Version"), "7.5");

  Obj imp = importer();
  // Exact comparison works here because the float is stored and returned without any arithmetic.
  EXPECT_EQ(host().get<float>(imp.get(), "Gamma"), 1.8f);
  EXPECT_EQ(host().get<RBInteger>(imp.get(), "DefaultImportFormat"), 0);
  EXPECT_EQ(lastError(imp), 0);
  EXPECT_TRUE(messageIsNil(imp));
  host().set<RBInteger>(imp.get(), "DefaultImportFormat", 2);
  EXPECT_EQ(host().get<RBInteger>(imp.get(), "DefaultImportFormat"), 2);
  host().set<float>(imp.get(), "Gamma", 2.5f);
  EXPECT_EQ(host().get<float>(imp.get(), "Gamma"), 2.5f);
  Obj exp = exporter();
  EXPECT_EQ(host().get<float>(exp.get(), "Gamma"), 1.8f);
  host().set<float>(exp.get(), "Gamma", 1.0f);
  EXPECT_EQ(host().get<float>(exp.get(), "Gamma"), 1.0f);
  EXPECT_EQ(host().call<RBInteger>(exp.get(), rbdecl::kGetLastErrorCode), 0);
}

TEST_F(HdrCodecTest, VersionGate) {
  // The gate is not a plain minimum: 100 registers although it is below 2010.99, which doesn't.
  // Registration happens while the plugin loads, so each version needs a freshly started host.
  struct Case {
    double version;
    bool registers;
  } cases[] = {{2010.99, false}, {0, false}, {100, true}, {2011, true}, {2019.01, true}};
  for (const Case& c : cases) {
    hostsim::HostOptions options;
    options.version = c.version;
    restartHost(options, {"bitmapcore", "hdrcodec"});
    EXPECT_EQ(host().hasClass("RawHDRImporter"), c.registers) << c.version;
    EXPECT_EQ(host().hasClass("RawHDRExporter"), c.registers) << c.version;
  }
}

// ---- importing -----------------------------------------------------------------------

TEST_F(HdrCodecTest, ImportFormatsAndProfile) {
  Obj imp = importer();
  // An RGBE component is mantissa * 2^(exponent - 136). The three greys are therefore 128 / 128 =
  // 1, 128 / 256 = 0.5 and 131 / 32768, about 0.004: full scale, a middle value and one near
  // black.
  std::string data = rgbeFile("-Y 1 +X 3", {128, 128, 128, 129, 128, 128, 128, 128, 131, 131, 131, 121}, 3, false);
  Obj rgb = openString(imp, data, hdr::kImportRGB);
  ASSERT_TRUE(rgb) << message(imp);
  EXPECT_EQ(host().get<RBInteger>(rgb.get(), "ImageFormat"), kRBFormat_RGB);
  EXPECT_EQ(rowBytes(rgb, 0), (Bytes{255, 255, 255, 169, 169, 169, 0, 0, 0}));

  Obj rr = openString(imp, data, hdr::kImportRRGGBB);
  ASSERT_TRUE(rr);
  EXPECT_EQ(host().get<RBInteger>(rr.get(), "ImageFormat"), kRBFormat_RRGGBB);
  // The bytes are copied into a typed array because a byte vector can't be read as 16-bit values
  // directly. Index 3 is the red of the middle pixel and 8 the blue of the last.
  uint16_t v16[9];
  memcpy(v16, rowBytes(rr, 0).data(), sizeof(v16));
  EXPECT_EQ(v16[0], 65535);
  EXPECT_EQ(v16[3], 43438);
  EXPECT_EQ(v16[8], 0);

  Obj rf = openString(imp, data, hdr::kImportRGBf);
  ASSERT_TRUE(rf);
  EXPECT_TRUE(host().get<bool>(rf.get(), "IsFloatPixelMap"));
  float vf[9];
  memcpy(vf, rowBytes(rf, 0).data(), sizeof(vf));
  EXPECT_EQ(vf[0], 1.0f);
  // The middle pixel ties the formats together: 0.6628 * 255 rounds to 169 and 0.6628 * 65535 to
  // 43438.
  EXPECT_NEAR(vf[4], 0.6628167f, 1e-7);
  // The darkest pixel comes out slightly below zero. The float format keeps that value, while the
  // two integer formats above hold 0.
  EXPECT_NEAR(vf[8], -0.005917f, 1e-6);

  for (const Obj* bm : {&rgb, &rr, &rf}) {
    EXPECT_TRUE(host().get<bool>(bm->get(), "HasICCColorProfile"));
    EXPECT_EQ(host().get<Str>(bm->get(), "ICCColorProfileName").bytes(), "sRGB built-in");
    std::string profile = host().get<Str>(bm->get(), "ICCProfileData").bytes();
    // Stops the test if the size differs, since the comparison below reads 588 bytes from the
    // string.
    ASSERT_EQ(profile.size(), 588u);
    EXPECT_EQ(memcmp(profile.data(), hdr::BuiltInSrgbProfile(), 588), 0);
  }
  EXPECT_EQ(lastError(imp), 0);
  EXPECT_TRUE(messageIsNil(imp));
}

TEST_F(HdrCodecTest, DefaultImportFormatServesTheOneArgumentForms) {
  std::string data = onePixel({128, 128, 128, 128});
  std::string path = tempPath("default.hdr");
  writeFile(path, data);
  Obj imp = importer();
  // The string and the file hold the same bytes, so both one-argument opens must give the same
  // pixels in the format the property names.
  for (RBInteger format : {hdr::kImportRGB, hdr::kImportRRGGBB, hdr::kImportRGBf}) {
    host().set<RBInteger>(imp.get(), "DefaultImportFormat", format);
    Str s = host().string(data, kREALTextEncodingRaw);
    Obj a = host().call<Obj>(imp.get(), kOpenString1, s);
    Obj f = host().folderItem(path);
    Obj b = host().call<Obj>(imp.get(), kOpenFile1, f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(host().get<RBInteger>(a.get(), "ImageFormat"), hdr::BitmapFormatFor(format));
    EXPECT_EQ(allPixels(a), allPixels(b));
  }
  // Setting 7 succeeds; the open is what refuses it, with the error an invalid argument would
  // give.
  host().set<RBInteger>(imp.get(), "DefaultImportFormat", 7);
  Str s = host().string(data, kREALTextEncodingRaw);
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenString1, s));
  EXPECT_EQ(lastError(imp), -2);
  EXPECT_EQ(message(imp), "Unknown import format");
  std::remove(path.c_str());
}

TEST_F(HdrCodecTest, GammaFollowsTheHeader) {
  Obj imp = importer();
  // The property becomes the reciprocal of the header value, rounded to two decimals: 1 / 2.2 =
  // 0.4545 gives 0.45 and 1 / 1.8 = 0.5556 gives 0.56. Without a GAMMA line, or with GAMMA=0, it
  // goes back to 1.8.
  struct Case {
    std::string extra;
    float gamma;
  } cases[] = {{"", 1.8f}, {"GAMMA=2.2\n", 0.45f}, {"GAMMA=1.8\n", 0.56f}, {"GAMMA=1\n", 1.0f}, {"GAMMA=0\n", 1.8f}};
  for (const Case& c : cases) {
    // 9 is a value no case expects, so an open that left Gamma alone would be noticed.
    host().set<float>(imp.get(), "Gamma", 9.0f);
    Obj bm = openString(imp, rgbeFile("-Y 1 +X 1", {1, 2, 3, 128}, 1, false, c.extra), 0);
    EXPECT_TRUE(bm);
    EXPECT_EQ(host().get<float>(imp.get(), "Gamma"), c.gamma) << c.extra;
  }
  // The header was read even though the pixels then fail.
  host().set<float>(imp.get(), "Gamma", 9.0f);
  // A 2 x 2 flat picture needs 16 bytes and this one has 4. The open fails, yet Gamma has already
  // been taken from the header.
  EXPECT_FALSE(openString(imp, "#?RADIANCE\nGAMMA=2.2\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\nabcd", 0));
  EXPECT_EQ(host().get<float>(imp.get(), "Gamma"), 0.45f);
}

TEST_F(HdrCodecTest, OpenFailures) {
  const std::string fmt = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
  // The scanline header is right for width 8, but the first count byte is 0, which stands for no
  // pixels at all, so the decoder has to refuse it.
  std::string badRle = fmt + "-Y 1 +X 8\n" + std::string{2, 2, 0, 8, 0, 5} + std::string(30, '\x81');
  // -2 is for arguments and -9 for file contents. The messages separate data that ends too soon
  // (\"HDR read error\": 12 bytes where 2 x 2 needs 16) from data that contradicts itself, such as
  // a scanline marked 9 wide in a picture of width 8.
  struct Case {
    const char* name;
    std::string data;
    RBInteger format;
    RBInteger code;
    const char* message;
  } cases[] = {
      {"empty string", "", 0, -2, "data parameter was empty"},
      {"ends in header", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", 0, -9, "HDR read error"},
      {"other format", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n@@@@", 0, -9,
       "HDR bad file format: no FORMAT specifier found\n"},
      {"no size", fmt + "Y 1 X 1\n", 0, -9, "HDR bad file format: missing image size specifier\n"},
      {"pixels end early", fmt + "-Y 2 +X 2\n" + std::string(12, 'a'), 0, -9, "HDR read error"},
      {"bad scanline data", badRle, 0, -9, "HDR bad file format: bad scanline data\n"},
      {"wrong scanline width", fmt + "-Y 1 +X 8\n" + std::string{2, 2, 0, 9} + std::string(40, 'a'), 0, -9,
       "HDR bad file format: wrong scanline width\n"},
      {"zero width", fmt + "-Y 1 +X 0\n", 0, -9, "HDR bad file format: invalid image size\n"},
      {"zero height", fmt + "-Y 0 +X 4\n", 0, -9, "HDR bad file format: invalid image size\n"},
      {"negative width", fmt + "-Y 3 +X -4\n", 0, -9, "HDR bad file format: invalid image size\n"},
      {"huge", fmt + "-Y 2147483647 +X 2147483647\n", 2, -9, "HDR bad file format: invalid image size\n"},
      {"huge after saturation", fmt + "-Y 99999999999999 +X 99999999999\n", 0, -9, "HDR bad file format: invalid image size\n"},
      // Data shorter than the claimed scanlines can take fails before the
      // picture is allocated.
      {"claims more than it holds", fmt + "-Y 20000 +X 20000\n" + std::string(100, 'a'), 0, -9, "HDR read error"},
      {"import format 3", onePixel({2, 1, 1, 128}), 3, -2, "Unknown import format"},
      {"import format -1", onePixel({2, 1, 1, 128}), -1, -2, "Unknown import format"},
  };
  // One importer serves all the cases, so a message left over from an earlier row would show up as
  // a mismatch.
  Obj imp = importer();
  std::string path = tempPath("fail.hdr");
  for (const Case& c : cases) {
    EXPECT_FALSE(openString(imp, c.data, c.format)) << c.name;
    EXPECT_EQ(lastError(imp), c.code) << c.name;
    EXPECT_EQ(message(imp), c.message) << c.name;
    EXPECT_EQ(host().call<RBInteger>(imp.get(), rbdecl::kGetLastErrorCode), c.code) << c.name;
    // The message for empty data speaks of the string parameter, so that row has no counterpart
    // for files.
    if (c.data.empty()) continue;
    writeFile(path, c.data);
    EXPECT_FALSE(openFile(imp, path, c.format)) << c.name;
    EXPECT_EQ(lastError(imp), c.code) << c.name << " (file)";
    EXPECT_EQ(message(imp), c.message) << c.name << " (file)";
  }
  std::remove(path.c_str());

  // A nil item is a bad argument and gives -2, while an item that points to no file gives -11.
  Obj nilItem;
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenFile, nilItem, RBInteger(0)));
  EXPECT_EQ(lastError(imp), -2);
  EXPECT_EQ(message(imp), "f was nil");
  EXPECT_FALSE(openFile(imp, tempPath("does-not-exist.hdr"), 0));
  EXPECT_EQ(lastError(imp), -11);
  EXPECT_EQ(message(imp), "Could not open file");
  Str nilString;
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenString, nilString, RBInteger(0)));
  EXPECT_EQ(lastError(imp), -2);
  EXPECT_EQ(message(imp), "data parameter was empty");
}

TEST_F(HdrCodecTest, EveryOpenResetsTheError) {
  // Fails and then succeeds, once with the file form failing first and once with the string form,
  // since either kind of open must clear what the other left.
  Obj imp = importer();
  EXPECT_FALSE(openFile(imp, tempPath("does-not-exist.hdr"), 0));
  ASSERT_EQ(lastError(imp), -11);
  EXPECT_TRUE(openString(imp, onePixel({2, 1, 1, 128}), 0));
  EXPECT_EQ(lastError(imp), 0);
  EXPECT_TRUE(messageIsNil(imp));
  EXPECT_FALSE(openString(imp, "", 0));
  std::string path = tempPath("reset.hdr");
  writeFile(path, onePixel({2, 1, 1, 128}));
  EXPECT_TRUE(openFile(imp, path, 0));
  EXPECT_EQ(lastError(imp), 0);
  EXPECT_TRUE(messageIsNil(imp));
  std::remove(path.c_str());
}

TEST_F(HdrCodecTest, NoBitmapMeansOutOfMemory) {
  Obj imp = importer();
  // Two rows of 9 pixels, 72 bytes. Width 9 is enough for run-length, so buffers used for decoding
  // runs are among the allocations that fail.
  std::string data = rgbeFile("-Y 2 +X 9", Bytes(4 * 18, 100), 9, true);
  // Every allocation the open makes, failed in turn.
  for (long n = 1;; ++n) {
    // Fails the n-th allocation from here on. The loop ends with the first n that is larger than
    // the number the open makes, and that last open must succeed. A new allocation in the importer
    // is thus covered without changing the test.
    host().failAllocationAt(n);
    Obj bm = openString(imp, data, hdr::kImportRGBf);
    // Read before the failure is disarmed, and disarmed before the error is read, so that fetching
    // LastError and ErrorMessage can't itself be made to fail.
    bool failed = host().failuresSeen() > 0;
    host().failAllocationAt(0);
    if (!failed) {
      EXPECT_TRUE(bm);
      break;
    }
    EXPECT_FALSE(bm) << n;
    EXPECT_EQ(lastError(imp), -23) << n;
    EXPECT_EQ(message(imp), "HDR error: unable to allocate buffer space\n") << n;
  }
  // A bitmap whose pixels the host cannot give.
  host().setMemoryBlockLimit(1000);
  // 40 x 40 float pixels take 40 * 40 * 12 = 19200 bytes, well over the limit of 1000, while the
  // file itself is valid. The limit is lifted again at the end.
  EXPECT_FALSE(openString(imp, rgbeFile("-Y 40 +X 40", Bytes(4 * 1600, 100), 40, false), hdr::kImportRGBf));
  EXPECT_EQ(lastError(imp), -23);
  host().setMemoryBlockLimit(0);
}

TEST_F(HdrCodecTest, NoInstanceMeansOutOfMemory) {
  // The host gives no RawBitmap instance (as when bitmapcore is missing).
  host().hideEntry("CreateInstance");
  // The importer can still be made with the entry hidden, so the -23 comes from its own request
  // for a RawBitmap and not from a missing importer.
  Obj imp = importer();
  EXPECT_FALSE(openString(imp, onePixel({2, 1, 1, 128}), 0));
  EXPECT_EQ(lastError(imp), -23);
  EXPECT_EQ(message(imp), "HDR error: unable to allocate buffer space\n");
}

// The eight resolution forms of one 9 x 4 picture decode to the same,
// upright bitmap; scanlines of the X-first forms are columns, +Y running
// down them (as the corpus files of these forms have it).
TEST_F(HdrCodecTest, OrientationsDecodeUpright) {
  const int W = 9, H = 4;  // picture extents
  // Each pixel carries its own position, red from 10 to 18 and green from 100 to 103, so a flip or
  // a swap of axes changes the decoded bytes. Unequal extents also expose width and height being
  // exchanged.
  auto px = [](int x, int y) { return Bytes{static_cast<uint8_t>(10 + x), static_cast<uint8_t>(100 + y), 7, 128}; };
  // `columns` means a scanline runs down the picture. The flips say which way the stream runs
  // against the upright picture: for \"+X 9 -Y 4\" the first pixel stored is x = 0, y = 3, the
  // bottom left corner.
  struct Form {
    const char* fmt;  // resolution line
    bool columns;
    bool flipX, flipY;
  } forms[] = {{"-Y %d +X %d", false, false, false}, {"-Y %d -X %d", false, true, false},
               {"+Y %d -X %d", false, true, true},   {"+Y %d +X %d", false, false, true},
               {"+X %d -Y %d", true, false, true},   {"+X %d +Y %d", true, false, false},
               {"-X %d +Y %d", true, true, false},   {"-X %d -Y %d", true, true, true}};
  Obj imp = importer();
  Bytes reference;
  for (bool rle : {false, true}) {
    for (const Form& f : forms) {
      // The resolution line gives the number of scanlines first and their length second, so the
      // X-first forms have 9 scanlines of 4 pixels.
      int scans = f.columns ? W : H, len = f.columns ? H : W;
      Bytes stream;
      for (int s = 0; s < scans; ++s) {
        for (int p = 0; p < len; ++p) {
          int x = f.columns ? s : p, y = f.columns ? p : s;
          if (f.flipX) x = W - 1 - x;
          if (f.flipY) y = H - 1 - y;
          Bytes v = px(x, y);
          stream.insert(stream.end(), v.begin(), v.end());
        }
      }
      char res[64];
      snprintf(res, sizeof(res), f.fmt, scans, len);
      // Widths below 8 stay flat even when asked for run-length.
      Obj bm = openString(imp, rgbeFile(res, stream, len, rle && len >= 8), hdr::kImportRGB);
      ASSERT_TRUE(bm) << res << ": " << message(imp);
      EXPECT_EQ(host().get<RBInteger>(bm.get(), "Width"), W) << res;
      EXPECT_EQ(host().get<RBInteger>(bm.get(), "Height"), H) << res;
      Bytes pixels = allPixels(bm);
      // The first form is checked on its own. The others are only compared with it, and would
      // agree even if they were all upside down.
      if (reference.empty()) {
        reference = pixels;
        // Upright: red grows to the right, green downwards.
        EXPECT_LT(reference[0], reference[3 * (W - 1)]);
        // The index is 3 * 9 * 3 + 1 = 82, the green of the first pixel in the bottom row.
        EXPECT_LT(reference[1], reference[3 * W * (H - 1) + 1]);
      }
      EXPECT_EQ(pixels, reference) << res << (rle ? " rle" : " flat");
    }
  }
}

// ---- exporting ------------------------------------------------------------------------

// Decodes an RGBE file with the format layer: width, height, linear rows.
struct Decoded {
  // `pixels` holds three linear floats per pixel, top row first, and `header` runs up to and
  // including the resolution line.
  int32_t width = 0, height = 0;
  std::vector<float> pixels;
  std::string header;
};

// Reads the file with the codec's lower layer instead of the importer, so linear values can be
// checked before any display conversion.
Decoded decode(const std::string& data) {
  Decoded d;
  kit::Source s(data.data(), data.size());
  hdr::HeaderInfo info{};
  hdr::ErrorSlot err{};
  // EXPECT is used because ASSERT returns without a value and can't be used in a function that
  // returns one. The rest therefore has to cope with a header that failed.
  EXPECT_EQ(hdr::ReadHeader(&s, &d.width, &d.height, &info, &err), 0) << err.text;
  d.header = data.substr(0, static_cast<size_t>(s.Position()));
  // The lower bound of 1 keeps a zero or negative width from giving an empty or enormous vector.
  // `planes` then has 12 bytes per pixel, more than the four component planes fill.
  std::vector<float> row(3 * static_cast<size_t>(std::max(d.width, 1)));
  Bytes planes(4 * row.size());
  for (int32_t y = 0; y < d.height; ++y) {
    EXPECT_EQ(hdr::ReadScanline(&s, row.data(), d.width, planes.data(), &err), 0) << err.text;
    d.pixels.insert(d.pixels.end(), row.begin(), row.end());
  }
  // Bytes left after the last row would mean that the writer put out more than the header
  // promises.
  EXPECT_EQ(s.Remaining(), 0);
  return d;
}

// What the exporter must write for linear r, g, b: the reference coding.
std::vector<float> expectedLinear(float r, float g, float b) {
  // RGBE has one exponent for three 8-bit mantissas, so values change when they are coded. Sending
  // the expected value through the same coding and back allows an exact comparison with no
  // tolerance.
  uint8_t px[4];
  hdr::FloatToRgbe(r, g, b, px);
  std::vector<float> out(3);
  hdr::RgbeToFloat(px, &out[0], &out[1], &out[2]);
  return out;
}

TEST_F(HdrCodecTest, ExportEveryConvertibleFormat) {
  struct Case {
    RBInteger format;
    const char* name;
  } cases[] = {{kRBFormat_g, "g"},         {kRBFormat_gA, "gA"},     {kRBFormat_Ag, "Ag"},     {kRBFormat_RGB, "RGB"},
               {kRBFormat_BGR, "BGR"},     {kRBFormat_RGBA, "RGBA"}, {kRBFormat_ARGB, "ARGB"}, {kRBFormat_BGRA, "BGRA"},
               {kRBFormat_ABGR, "ABGR"},   {kRBFormat_RGBX, "RGBX"}, {kRBFormat_XRGB, "XRGB"}, {kRBFormat_BGRX, "BGRX"},
               {kRBFormat_XBGR, "XBGR"},   {kRBFormat_RRGGBB, "RRGGBB"}, {kRBFormat_RRGGBBAA, "RRGGBBAA"},
               {kRBFormat_gg, "gg"},       {kRBFormat_ggAA, "ggAA"}, {kRBFormat_RGBf, "RGBf"}};
  Obj exp = exporter();
  // A fixed seed gives the same pixels on each run, so a failure can be reproduced.
  std::mt19937 rng(21);
  const RBInteger W = 10, H = 3;
  for (const Case& c : cases) {
    Obj bm = bitmap(W, H, c.format);
    RawBitmapRecord* r = record(bm);
    ASSERT_TRUE(r && r->isValid) << c.name;
    // Fills whole rows, padding included, so a writer that took padding or alpha for colour would
    // produce wrong values.
    for (RBInteger i = 0; i < r->rowBytes * H; ++i) r->pixels[i] = static_cast<uint8_t>(rng());
    if (r->isFloat) {
      // Random bytes read as floats could be NaN or huge, so they are replaced by values from -0.2
      // to 1.199, which go a little beyond both ends of the display range. The values are laid
      // down without gaps, which relies on float rows of 10 * 12 = 120 bytes.
      for (RBInteger i = 0; i < W * H * 3; ++i) {
        float v = (rng() % 1400) / 1000.0f - 0.2f;
        memcpy(r->pixels + 4 * i, &v, 4);
      }
    }
    Str out = saveString(exp, bm);
    ASSERT_FALSE(out.isNil()) << c.name << ": " << message(exp);
    EXPECT_EQ(lastError(exp), 0);
    Decoded d = decode(out.bytes());
    ASSERT_EQ(d.width, W);
    ASSERT_EQ(d.height, H);
    // The header has no GAMMA or EXPOSURE line. Width 10 is within the run-length range, so these
    // rows are not flat.
    EXPECT_EQ(d.header, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 10\n");
    for (RBInteger y = 0; y < H; ++y) {
      for (RBInteger x = 0; x < W; ++x) {
        const uint8_t* p = r->pixels + y * r->rowBytes + x * r->pixelBytes;
        float lin[3];
        for (int k = 0; k < 3; ++k) {
          // Grey bitmaps have one channel, which supplies red, green and blue alike. For the
          // others componentOffsets gives the byte position of each colour within the pixel; in
          // BGR red is at 2.
          int ch = r->colorSpace == kRBColorSpaceGray ? 0 : k;
          uint8_t off = r->componentOffsets[ch];
          if (r->isFloat) {
            // Float pixels are taken in order, 4 bytes each, and hold display values, so they too
            // have to be made linear before the comparison.
            float v;
            memcpy(&v, p + 4 * k, 4);
            lin[k] = hdr::DisplayToLinear(v);
          } else if (r->depth == 8) {
            lin[k] = hdr::LinearFrom8(p[off]);
          } else {
            // The offset counts bytes, not 16-bit units, and the value is in the machine's own
            // byte order.
            uint16_t v;
            memcpy(&v, p + off, 2);
            lin[k] = hdr::LinearFrom16(v);
          }
        }
        std::vector<float> want = expectedLinear(lin[0], lin[1], lin[2]);
        for (int k = 0; k < 3; ++k) {
          // Stops at the first wrong component; a broken format would otherwise report each of its
          // pixels.
          ASSERT_EQ(d.pixels[3 * (y * W + x) + k], want[k]) << c.name << " x " << x << " y " << y;
        }
      }
    }
  }
}

TEST_F(HdrCodecTest, SaveFailuresLeaveTheFileAlone) {
  Obj exp = exporter();
  std::string path = tempPath("keep.hdr");
  Obj cmyk = bitmap(4, 4, kRBFormat_CMYK);
  Obj invalid = bitmap(0, 4, kRBFormat_RGB);
  Obj invalidFormat = bitmap(4, 4, 17);
  // An object of another class stands in for a bitmap, to show that the exporter checks the class
  // before it looks at the data.
  Obj notABitmap = importer();
  Obj unknown = bitmap(4, 4, kRBFormat_RGB);
  // Changed behind the host's back, so the bitmap still passes as valid and the exporter has to
  // notice for itself that it can't read the colours.
  record(unknown)->colorSpace = 30;  // a colour space no path reads
  struct Case {
    const char* name;
    const Obj* image;
    RBInteger code;
    const char* message;
  } cases[] = {
      {"CMYK", &cmyk, -20, "Color space not supported"},
      {"invalid bitmap", &invalid, -2, "Image is not a valid RawBitmap"},
      {"no such format", &invalidFormat, -2, "Image is not a valid RawBitmap"},
      {"not a bitmap", &notABitmap, -2, "Image is not a valid RawBitmap"},
      {"unknown colour space", &unknown, -55, "Unknown RawBitmap format"},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, so one case that damages the file can't affect the next.
    // Finding the old contents afterwards shows that the image is checked before the file is
    // created or truncated.
    writeFile(path, "old contents");
    saveFile(exp, *c.image, path);
    EXPECT_EQ(lastError(exp), c.code) << c.name;
    EXPECT_EQ(message(exp), c.message) << c.name;
    EXPECT_EQ(readFile(path), "old contents") << c.name;
    EXPECT_TRUE(saveString(exp, *c.image).isNil()) << c.name;
    EXPECT_EQ(lastError(exp), c.code) << c.name << " (string)";
    EXPECT_EQ(message(exp), c.message) << c.name << " (string)";
  }
  Obj nilObj;
  Obj good = bitmap(4, 4, kRBFormat_RGB);
  // The file form has one message for either argument being nil, so image and folder item are each
  // tried; the string form has its own.
  saveFile(exp, nilObj, path);
  EXPECT_EQ(lastError(exp), -2);
  EXPECT_EQ(message(exp), "FolderItem or image is nil");
  host().call<void>(exp.get(), kSaveFile, good, nilObj);
  EXPECT_EQ(message(exp), "FolderItem or image is nil");
  EXPECT_TRUE(saveString(exp, nilObj).isNil());
  EXPECT_EQ(lastError(exp), -2);
  EXPECT_EQ(message(exp), "Image is nil");
  EXPECT_EQ(readFile(path), "old contents");

  // A good save replaces the file and clears the error.
  saveFile(exp, good, path);
  EXPECT_EQ(lastError(exp), 0);
  EXPECT_TRUE(messageIsNil(exp));
  // Both forms read the same bitmap and must write identical bytes; the old contents must be gone
  // completely.
  EXPECT_EQ(readFile(path), saveString(exp, good).bytes());
  EXPECT_EQ(lastError(exp), 0);

  // The folder doesn't exist, so the file can't be created. This is -10, apart from the codes for
  // a bad image.
  saveFile(exp, good, tempPath("no-such-dir/x.hdr"));
  EXPECT_EQ(lastError(exp), -10);
  EXPECT_EQ(message(exp), "Could not create file");
  std::remove(path.c_str());
}


// Files written read back to the values written, through file and string,
// for the widths around the run-length limits.
TEST_F(HdrCodecTest, RoundTripWidths) {
  Obj exp = exporter();
  Obj imp = importer();
  std::mt19937 rng(4);
  // Run-length applies from 8 to 32767, the largest width that fits the 15 bits of the scanline
  // marker. 7 and 32768 lie just outside and are written flat.
  for (RBInteger width : {7, 8, 32767, 32768}) {
    const RBInteger H = 3;
    Obj bm = bitmap(width, H, kRBFormat_RGB);
    RawBitmapRecord* r = record(bm);
    ASSERT_TRUE(r->isValid);
    for (RBInteger y = 0; y < H; ++y) {
      for (RBInteger x = 0; x < width; ++x) {
        uint8_t* p = r->pixels + y * r->rowBytes + 3 * x;
        // Red and green alternate between 50 constant pixels and 50 random ones, which gives both
        // runs and literal stretches. Blue cycles through 0, 100, 200, so no two neighbours match
        // and its plane offers no runs.
        bool noisy = (x / 50) % 2 == 1;
        p[0] = noisy ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(y * 40);
        p[1] = noisy ? static_cast<uint8_t>(rng()) : 200;
        p[2] = static_cast<uint8_t>(x % 3 * 100);
      }
    }
    Str text = saveString(exp, bm);
    ASSERT_FALSE(text.isNil()) << width;
    std::string path = tempPath("width.hdr");
    saveFile(exp, bm, path);
    ASSERT_EQ(lastError(exp), 0);
    std::string file = readFile(path);
    EXPECT_EQ(file, text.bytes()) << width;
    // The prefix, the digits of the width and one line end take up the whole header, so this is
    // the offset of the first scanline. Two bytes of value 2 there mark it as run-length.
    size_t pixelsAt = std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X ").size() + std::to_string(width).size() + 1;
    bool rle = file[pixelsAt] == 2 && file[pixelsAt + 1] == 2;
    EXPECT_EQ(rle, width == 8 || width == 32767) << width;

    Obj fromString = openString(imp, text.bytes(), hdr::kImportRGBf);
    Obj fromFile = openFile(imp, path, hdr::kImportRGBf);
    ASSERT_TRUE(fromString && fromFile) << message(imp);
    Bytes a = allPixels(fromString);
    EXPECT_EQ(a, allPixels(fromFile));
    // Each float is the display value of what was written.
    for (RBInteger y = 0; y < H; ++y) {
      for (RBInteger x = 0; x < width; ++x) {
        const uint8_t* p = r->pixels + y * r->rowBytes + 3 * x;
        // The expected value takes the same steps as the file: 8-bit to linear, through RGBE and
        // back, then to display. Exact equality holds because each side does the same arithmetic.
        std::vector<float> lin = expectedLinear(hdr::LinearFrom8(p[0]), hdr::LinearFrom8(p[1]), hdr::LinearFrom8(p[2]));
        float got[3];
        // Float pixels are 12 bytes each and allPixels leaves no padding, so the offset is
        // computed from the width alone.
        memcpy(got, a.data() + 12 * (y * width + x), 12);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(got[k], hdr::LinearToDisplay(lin[k])) << width << " " << x;
      }
    }
    std::remove(path.c_str());
  }
}


// Radiance's own ways of writing a picture: no FORMAT line, and flat
// scanlines in the earlier run form. Both give the pixels of the same
// picture written plainly, from strings and files; a run that no pixel
// precedes, or that overruns its scanline, fails with -9.
TEST_F(HdrCodecTest, RadianceHeadersAndEarlierRunsDecode) {
  const int32_t w = 300, h = 3;
  Bytes plain;
  std::string runs;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t a[4] = {static_cast<uint8_t>(40 + y), 90, 200, 127}, b[4] = {250, 3, 17, 126};
    // a, then 42 + 256 repeats, then b: 300 pixels.
    runs.append(reinterpret_cast<const char*>(a), 4);
    // In the earlier form a pixel of 1, 1, 1, n repeats the one before it n times, and a second
    // such pixel directly after counts in units of 256. 42 + 1 * 256 = 298 repeats, and with a and
    // b that makes 300.
    runs += std::string{1, 1, 1, 42} + std::string{1, 1, 1, 1};
    runs.append(reinterpret_cast<const char*>(b), 4);
    // The same row written out: a once plus 298 repeats is 299 pixels, then b.
    for (int32_t j = 0; j < w - 1; ++j) plain.insert(plain.end(), a, a + 4);
    plain.insert(plain.end(), b, b + 4);
  }
  // The reference has a FORMAT line and current run-length scanlines, while the file under test
  // has neither, so matching pixels cover both differences at once.
  const std::string reference = rgbeFile("-Y 3 +X 300", plain, w, true);
  const std::string noFormat = "#?RADIANCE\nEXPOSURE=1\n\n-Y 3 +X 300\n" + runs;
  const std::string path = tempPath("earlier_runs.hdr");
  writeFile(path, noFormat);
  Obj imp = importer();
  for (RBInteger format : {hdr::kImportRGB, hdr::kImportRRGGBB, hdr::kImportRGBf}) {
    SCOPED_TRACE(format);
    Obj want = openString(imp, reference, format);
    ASSERT_TRUE(want) << message(imp);
    Obj fromString = openString(imp, noFormat, format);
    ASSERT_TRUE(fromString) << message(imp) << lastError(imp);
    EXPECT_EQ(allPixels(fromString), allPixels(want));
    Obj fromFile = openFile(imp, path, format);
    ASSERT_TRUE(fromFile) << message(imp);
    EXPECT_EQ(lastError(imp), 0);
    EXPECT_EQ(allPixels(fromFile), allPixels(want));
  }
  std::remove(path.c_str());

  const std::string head = "#?RADIANCE\n\n-Y 1 +X 4\n";
  // The first starts with a repeat, with no pixel before it to copy. The second has one pixel and
  // then 4 repeats, 5 pixels in a scanline of 4.
  for (const std::string& bad : {head + std::string{1, 1, 1, 3} + std::string(12, '\x40'),
                                 head + std::string(4, '\x40') + std::string{1, 1, 1, 4}}) {
    // Leaves -11 behind on purpose, so the -9 checked below must have been set by the string open
    // that follows.
    EXPECT_FALSE(openFile(imp, "/nonexistent", hdr::kImportRGB));
    EXPECT_FALSE(openString(imp, bad, hdr::kImportRGB));
    EXPECT_EQ(lastError(imp), -9);
    EXPECT_EQ(message(imp), "HDR bad file format: bad scanline data\n");
  }
  // Another format named, and none of ours, is still refused.
  EXPECT_FALSE(openString(imp, "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n" + std::string(4, '\x40'),
                          hdr::kImportRGB));
  EXPECT_EQ(lastError(imp), -9);
  EXPECT_EQ(message(imp), "HDR bad file format: no FORMAT specifier found\n");
}

}  // namespace
