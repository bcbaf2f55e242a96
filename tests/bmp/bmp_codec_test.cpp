// RawBMPImporter and RawBMPExporter through the stand-in host, as host code
// calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "bmp_fixture.h"
#include "bmp_host.h"
#include "host_decls.h"

using namespace bmptest;
using hostsim::Obj;
using hostsim::Str;

namespace {

// A small 24-bit file: pixel (x, y) = (x*50, y*60, 7), width 3, height 2.
Bytes small24(int32_t xppm = 0, int32_t yppm = 0) {
  BmpBuilder b;
  b.width = 3;
  b.height = 2;
  b.xppm = xppm;
  b.yppm = yppm;
  // BMP rows are stored bottom row first, so m counts rows in file order and y = 1 - m is the row
  // in the picture: the first row written is y = 1, the second y = 0.
  for (int m = 0; m < 2; ++m) {
    int y = 1 - m;
    for (int x = 0; x < 3; ++x) {
      // A stored pixel is blue, green, red. Pixel (2, 1) goes in as 7, 60, 100 and must come back
      // from an RGB bitmap as 100, 60, 7.
      b.pixels.push_back(7);
      b.pixels.push_back(static_cast<uint8_t>(y * 60));
      b.pixels.push_back(static_cast<uint8_t>(x * 50));
    }
    // Each stored row is padded to a multiple of 4 bytes: 3 pixels take 9 bytes, so 3 zeros bring
    // the row to 12.
    b.pixels.resize(b.pixels.size() + 3, 0);
  }
  return b.build();
}

// One row with a pixel for each value given. A value reads 0xAARRGGBB: 0x80332211 is alpha 0x80,
// red 0x33, green 0x22, blue 0x11. Rows of 4-byte pixels need no padding.
Bytes small32(std::vector<uint32_t> bgra) {
  BmpBuilder b;
  b.width = static_cast<int32_t>(bgra.size());
  b.bitCount = 32;
  for (uint32_t p : bgra) put32(b.pixels, p);
  return b.build();
}

}  // namespace

using BmpImporter = BmpHostTest;
using BmpExporter = BmpHostTest;

TEST_F(BmpImporter, RegistrationMembersAndConstants) {
  EXPECT_TRUE(host().isA(importer().get(), "RawBMPImporter"));
  EXPECT_EQ(host().constantValue("RawBMPImporter", "Version"), "7.5");
  EXPECT_EQ(host().constantValue("RawBMPExporter", "Version"), "7.5");
  // The entries are compared as text, so names, values and order are all pinned; host code that
  // uses these constants would break if one changed.
  EXPECT_EQ(host().enumEntries("RawBMPImporter", "ErrorValues"),
            (std::vector<std::string>{"NO_ERROR = 0", "INVALID_PARAMETER = -2", "UNSUPPORTED_FORMAT = -9",
                                      "COULD_NOT_OPEN_FILE = -11"}));
  EXPECT_EQ(host().enumValue("RawBMPExporter", "ErrorValues", "COULD_NOT_CONVERT_RAWBITMAP_FORMAT"), -106);
  EXPECT_EQ(host().enumEntries("RawBMPExporter", "ErrorValues").size(), 8u);
  EXPECT_EQ(host().methodDeclarations("RawBMPImporter").size(), 10u);
  EXPECT_EQ(host().methodDeclarations("RawBMPExporter").size(), 8u);
  EXPECT_EQ(host().propertyNames("RawBMPImporter"), (std::vector<std::string>{"ErrorMessage", "LastError"}));
  auto order = host().registrationOrder();
  // Gives a class's place in the registration order. An absent name gives the length of the list,
  // which is past every real place.
  auto at = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(at("RawBMPImporter"), at("RawBMPExporter"));
}

TEST_F(BmpImporter, TypeDescriptionsOfBothClasses) {
  // Both classes must give identical answers, so one loop checks the importer and then the
  // exporter.
  Obj codecs[] = {importer(), exporter()};
  for (Obj& codec : codecs) {
    REALarray types = host().call<REALarray>(codec.get(), rbdecl::kInternetMediaTypes);
    // The call returns a raw array handle; typesObj holds the array's object and stays in scope
    // while stringArray reads that handle.
    Obj typesObj = Obj::adopt(host().arrayObject(types));
    EXPECT_EQ(host().stringArray(types), (std::vector<std::string>{"image/bmp", "image/x-bmp"}));
    REALarray ext = host().call<REALarray>(codec.get(), rbdecl::kFileExtensions);
    Obj extObj = Obj::adopt(host().arrayObject(ext));
    EXPECT_EQ(host().stringArray(ext), (std::vector<std::string>{".bmp", ".dib"}));
    Str uti = host().call<Str>(codec.get(), rbdecl::kUTI);
    EXPECT_EQ(uti.bytes(), "com.microsoft.bmp");
    EXPECT_EQ(uti.encoding(), static_cast<uint32_t>(kREALTextEncodingUTF8));
    EXPECT_EQ(host().call<Str>(codec.get(), rbdecl::kUTIDescription).bytes(), "Windows bitmap");
    // Nothing is compared here; the call only has to exist and return.
    host().call(codec.get(), rbdecl::kUTIConformsTo);
  }
}

TEST_F(BmpImporter, OpensStringsAndFilesAlike) {
  // The header gives pixels per metre and the bitmap reports dots per inch, a factor of 0.0254:
  // 2835 gives 72.009, read as 72, and 11811 gives 299.9994, which must come out as 300 and so has
  // to be rounded, not cut off.
  const Bytes file = small24(2835, 11811);
  const std::string path = scratchPath("small24.bmp");
  writeFile(path, file);
  Obj imp = importer();
  // The same bytes go through both entry points on one importer, so the second pass also shows
  // that the first left nothing behind that disturbs it.
  for (int fromFile = 0; fromFile < 2; ++fromFile) {
    SCOPED_TRACE(fromFile ? "file" : "string");
    Obj bm = fromFile ? openFile(imp, path) : openString(imp, file);
    ASSERT_TRUE(bm);
    EXPECT_EQ(lastError(imp), 0);
    EXPECT_EQ(errorMessage(imp), "<nil>");
    EXPECT_EQ(intProp(bm, "Width"), 3);
    EXPECT_EQ(intProp(bm, "Height"), 2);
    EXPECT_EQ(intProp(bm, "ImageFormat"), host().enumValue("RawBitmap", "RawBitmapFormat", "RGB"));
    EXPECT_EQ(intProp(bm, "HorizontalResolution"), 72);
    EXPECT_EQ(intProp(bm, "VerticalResolution"), 300);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        // row(bm, 0) is the top row although the file stores it last, and the bytes are now red
        // first.
        const uint8_t* p = row(bm, y) + x * 3;
        EXPECT_EQ(p[0], x * 50);
        EXPECT_EQ(p[1], y * 60);
        EXPECT_EQ(p[2], 7);
      }
    EXPECT_FALSE(boolProp(bm, "HasICCColorProfile"));
  }
}

TEST_F(BmpImporter, ThirtyTwoBitFilesAndTheirHeaders) {
  Obj imp = importer();
  // The fourth byte is 0 in both pixels, so it is taken as unused padding and the picture comes
  // out opaque.
  Obj bm = openString(imp, small32({0x00332211, 0x00665544}));
  ASSERT_TRUE(bm);
  EXPECT_EQ(intProp(bm, "ImageFormat"), 5);
  EXPECT_EQ(pixels(bm), (Bytes{0x33, 0x22, 0x11, 255, 0x66, 0x55, 0x44, 255}));  // padding: opaque
  // One nonzero fourth byte is enough to make all of them alpha: the first pixel keeps 0x80 and
  // the second its 0, now meaning fully transparent.
  bm = openString(imp, small32({0x80332211, 0x00665544}));
  EXPECT_EQ(pixels(bm), (Bytes{0x33, 0x22, 0x11, 0x80, 0x66, 0x55, 0x44, 0}));

  Str s = bytesString(small32({1, 2}));
  Obj desc = host().call<Obj>(imp.get(), kReadHeaderString, s.get());
  ASSERT_TRUE(desc);
  EXPECT_EQ(intProp(desc, "Width"), 2);
  EXPECT_EQ(intProp(desc, "Height"), 1);
  EXPECT_EQ(intProp(desc, "Depth"), 32);
  EXPECT_FALSE(boolProp(desc, "HasAlphaChannel"));

  BmpBuilder topDown;
  topDown.width = 4;
  // A negative height marks rows stored top first; the description has to report the plain count,
  // 5. Rows of 4 one-byte pixels need no padding, hence 20 pixel bytes, and the palette is 256
  // entries of 4 bytes.
  topDown.height = -5;
  topDown.bitCount = 8;
  topDown.palette.assign(1024, 0);
  topDown.pixels.assign(20, 0);
  const std::string path = scratchPath("topdown.bmp");
  writeFile(path, topDown.build());
  Obj f = host().folderItem(path);
  desc = host().call<Obj>(imp.get(), kReadHeaderFile, f.get());
  ASSERT_TRUE(desc);
  EXPECT_EQ(intProp(desc, "Height"), 5);
  EXPECT_EQ(intProp(desc, "Depth"), 8);
}

TEST_F(BmpImporter, FailuresSetCodeAndMessageAndReturnNil) {
  Obj imp = importer();
  struct Case {
    const char* name;
    Bytes data;
    RBInteger code;
    const char* message;
  };
  Bytes full = small24();
  Bytes badMagic = full;
  badMagic[0] = 'I';
  badMagic[1] = 'C';
  Bytes header66 = full;
  // The info header begins at byte 14 with its own size, low byte first, so this one byte turns
  // the size into 66.
  header66[14] = 66;
  // Each case breaks a later stage of reading: the 14-byte file header is one byte short, the
  // magic is wrong, the info header is cut after 6 bytes, its size is unknown, and last the pixel
  // data lacks its final byte. That byte is only row padding, yet the open must still fail, and it
  // does so without a message.
  std::vector<Case> cases = {
      {"13 bytes", Bytes(full.begin(), full.begin() + 13), -9, "Incorrect header size"},
      {"magic IC", badMagic, -9, "Incorrect magic number in header"},
      {"info header cut", Bytes(full.begin(), full.begin() + 20), -9, "Incorrect bitmap header size"},
      {"header size 66", header66, -9, "Unsupported bitmap header"},
      {"rows cut short", Bytes(full.begin(), full.end() - 1), -9, "<nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(openString(imp, c.data));
    EXPECT_EQ(lastError(imp), c.code);
    // The method form of the error code must agree with the value lastError reads.
    EXPECT_EQ(host().call<RBInteger>(imp.get(), rbdecl::kGetLastErrorCode), c.code);
    EXPECT_EQ(errorMessage(imp), c.message);
    Str s = bytesString(c.data);
    // The file with short rows has an intact header, so it is left out of the header check.
    if (std::string(c.message) != "<nil>") {  // the header methods see the same header faults
      EXPECT_FALSE(host().call<Obj>(imp.get(), kReadHeaderString, s.get()));
      EXPECT_EQ(errorMessage(imp), c.message);
    }
  }
  // A success resets the state.
  EXPECT_TRUE(openString(imp, full));
  EXPECT_EQ(lastError(imp), 0);
  EXPECT_EQ(errorMessage(imp), "<nil>");

  // Nil and empty sources.
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenFromString, static_cast<REALstring>(nullptr)));
  // A nil or empty string gives the code alone, with no message, while a nil file below gives the
  // same code with a message.
  EXPECT_EQ(lastError(imp), -2);
  EXPECT_EQ(errorMessage(imp), "<nil>");
  Str empty = host().string("", 0);
  EXPECT_FALSE(host().call<Obj>(imp.get(), kReadHeaderString, empty.get()));
  EXPECT_EQ(lastError(imp), -2);
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenFromFile, static_cast<REALobject>(nullptr)));
  EXPECT_EQ(lastError(imp), -2);
  EXPECT_EQ(errorMessage(imp), "f was nil");
  EXPECT_FALSE(host().call<Obj>(imp.get(), kReadHeaderFile, static_cast<REALobject>(nullptr)));
  EXPECT_EQ(errorMessage(imp), "f was nil");
  EXPECT_FALSE(openFile(imp, scratchPath("does-not-exist.bmp")));
  // A file that is not there has its own code, distinct from the -2 of a nil argument.
  EXPECT_EQ(lastError(imp), -11);
  EXPECT_EQ(errorMessage(imp), "Could not open file");
}

TEST_F(BmpImporter, EmbeddedProfileIsAttached) {
  BmpBuilder b;
  b.headerSize = 124;
  b.width = 1;
  b.bitCount = 24;
  b.pixels = {1, 2, 3, 0};
  b.csType = 0x4D424544;
  // The offset counts from the start of the info header, not of the file: 124 header bytes and 4
  // pixel bytes put the profile at 128, where the trailer begins.
  b.profileOffset = 124 + 4;
  b.profileSize = 6;
  b.trailer = {'p', 'r', 'o', 'f', 'i', 'l'};
  Obj imp = importer();
  Obj bm = openString(imp, b.build());
  ASSERT_TRUE(bm);
  EXPECT_TRUE(boolProp(bm, "HasICCColorProfile"));
  // The six bytes hold no name to read, so the name is a fixed word, while the data comes back
  // byte for byte.
  EXPECT_EQ(host().get<Str>(bm.get(), "ICCColorProfileName").bytes(), "Unknown");
  EXPECT_EQ(host().get<Str>(bm.get(), "ICCProfileData").bytes(), "profil");

  // The profile would now end at 128 + 7 = 135, but only 134 bytes follow the file header.
  b.profileSize = 7;  // past the end: no profile, still a picture
  bm = openString(imp, b.build());
  ASSERT_TRUE(bm);
  EXPECT_FALSE(boolProp(bm, "HasICCColorProfile"));
  EXPECT_EQ(lastError(imp), 0);
}

TEST_F(BmpImporter, NoMemoryForTheBitmapGivesMinus23) {
  Obj imp = importer();
  const Bytes file = small24();
  for (long n = 1; n <= 2; ++n) {  // the instance, then its MemoryBlock
    host().failAllocationAt(n);
    EXPECT_FALSE(openString(imp, file)) << n;
    EXPECT_EQ(lastError(imp), -23) << n;
  }
  // Zero turns the forced failure off; the same importer must then open the same file, so a failed
  // open leaves it usable.
  host().failAllocationAt(0);
  EXPECT_TRUE(openString(imp, file));
}

TEST_F(BmpImporter, RunLengthFileThroughTheHost) {
  BmpBuilder b;
  b.width = 3;
  b.height = 1;
  b.bitCount = 8;
  b.compression = 1;
  b.colorsUsed = 2;
  // The second entry has red 0x10, green 0xE0 and blue 0x20, which is the order the decoded RGB
  // pixels show.
  b.palette = paletteOf({0x000000, 0x10E020});
  b.pixels = {2, 1, 0, 1};  // two pixels of entry 1, then the end; the third stays black
  Obj imp = importer();
  Obj bm = openString(imp, b.build());
  ASSERT_TRUE(bm) << errorMessage(imp);
  EXPECT_EQ(pixels(bm), (Bytes{0x10, 0xE0, 0x20, 0x10, 0xE0, 0x20, 0, 0, 0}));
}

// ---- exporter --------------------------------------------------------------------

TEST_F(BmpExporter, SaveToStringWritesTheExactFile) {
  Obj ex = exporter();
  Obj bm = newBitmap(1, 2, 3);  // RGB
  ASSERT_TRUE(boolProp(bm, "IsValid"));
  memcpy(row(bm, 0), "\x01\x02\x03", 3);
  memcpy(row(bm, 1), "\x04\x05\x06", 3);
  Str s = host().call<Str>(ex.get(), kSaveToString, bm.get());
  EXPECT_EQ(lastError(ex), 0);
  const std::string bytes = s.bytes();
  // 54 header bytes and two rows of 3 pixel bytes plus 1 of padding: 54 + 2 * 4 = 62.
  ASSERT_EQ(bytes.size(), 62u);
  // The result is binary data, so it carries no text encoding, unlike the UTI strings.
  EXPECT_EQ(s.encoding(), 0u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  // The bottom row comes first and each pixel is turned to blue, green, red, so 4 5 6 is written
  // as 6 5 4 and a zero pad.
  EXPECT_EQ(bytes.substr(54), std::string("\x06\x05\x04\x00\x03\x02\x01\x00", 8));
}

TEST_F(BmpExporter, FormatsAndConversions) {
  // bits is the depth the file should have: 32 for formats with an alpha channel, 24 for the rest.
  // RGBX counts as 24 because its fourth byte carries no alpha, and gray is written as colour.
  struct Case {
    const char* format;
    int bits;
  } cases[] = {{"BGRA", 32}, {"RGBA", 32}, {"ARGB", 32}, {"g", 24}, {"gA", 32}, {"RGBX", 24},
               {"RRGGBBAA", 32}, {"RRGGBB", 24}, {"gg", 24}, {"RGBf", 24}, {"ggAA", 32}};
  Obj ex = exporter();
  Obj imp = importer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Obj bm = newBitmap(5, 3, host().enumValue("RawBitmap", "RawBitmapFormat", c.format));
    ASSERT_TRUE(boolProp(bm, "IsValid"));
    // Opaque white everywhere through the host's own pixel setter.
    host().call(bm.get(), rbdecl::kFillRect,
                RBInteger{0}, RBInteger{0}, RBInteger{5}, RBInteger{3}, RBColor{0x00FFFFFF});
    // Float rows are filled directly, 5 pixels of 3 channels each, with 1.0 as full intensity.
    if (std::string(c.format) == "RGBf") {
      for (int y = 0; y < 3; ++y) {
        float* p = reinterpret_cast<float*>(row(bm, y));
        for (int i = 0; i < 15; ++i) p[i] = 1.0f;
      }
    }
    Str s = host().call<Str>(ex.get(), kSaveToString, bm.get());
    ASSERT_EQ(lastError(ex), 0) << errorMessage(ex);
    const std::string f = s.bytes();
    ASSERT_GT(f.size(), 54u);
    // Byte 28 is the low byte of the bit count, 14 bytes into the info header.
    EXPECT_EQ(static_cast<uint8_t>(f[28]), c.bits);
    EXPECT_EQ(f.substr(38, 8), std::string(8, '\0'));  // 72 dpi, and copies carry no resolution
    Obj back = openString(imp, Bytes(f.begin(), f.end()));
    ASSERT_TRUE(back);
    // White is 255 in every channel and opaque, so one check fits all formats. It can't tell
    // swapped channels apart; the save to a file below checks their order.
    for (uint8_t v : pixels(back)) ASSERT_EQ(v, 255);
  }
}

TEST_F(BmpExporter, RefusedSavesLeaveAnExistingFileAlone) {
  const std::string path = scratchPath("keep.bmp");
  Obj ex = exporter();
  Obj f = host().folderItem(path);
  struct Case {
    const char* name;
    Obj image;
    RBInteger code;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"CMYK", newBitmap(2, 2, 13), -20, "Color space not supported"});
  cases.push_back({"CMYK 16", newBitmap(2, 2, 15), -20, "Color space not supported"});
  cases.push_back({"invalid", newBitmap(0, 2, 3), -2, "Image is not valid"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so a file damaged by one save can't affect the next check.
    writeFile(path, {'o', 'l', 'd'});
    host().call(ex.get(), kSaveToFile, c.image.get(), f.get());
    EXPECT_EQ(lastError(ex), c.code);
    EXPECT_EQ(errorMessage(ex), c.message);
    // The image has to be judged before the target is opened for writing, since opening it first
    // would already have emptied the old file.
    EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
    Str s = host().call<Str>(ex.get(), kSaveToString, c.image.get());
    EXPECT_TRUE(s.isNil());
    EXPECT_EQ(lastError(ex), c.code);
  }
  Obj bm = newBitmap(1, 1, 3);
  // A save to a file reports one message whichever argument is nil; a save to a string has only
  // the image to name.
  host().call(ex.get(), kSaveToFile, static_cast<REALobject>(nullptr), f.get());
  EXPECT_EQ(errorMessage(ex), "FolderItem or image is nil");
  host().call(ex.get(), kSaveToFile, bm.get(), static_cast<REALobject>(nullptr));
  EXPECT_EQ(lastError(ex), -2);
  EXPECT_EQ(errorMessage(ex), "FolderItem or image is nil");
  EXPECT_TRUE(host().call<Str>(ex.get(), kSaveToString, static_cast<REALobject>(nullptr)).isNil());
  EXPECT_EQ(errorMessage(ex), "Image is nil");
  EXPECT_EQ(readFile(path), (Bytes{'o', 'l', 'd'}));
}

TEST_F(BmpExporter, SaveToFileReplacesTheFileAndReadsBack) {
  const std::string path = scratchPath("saved.bmp");
  writeFile(path, Bytes(5000, 0xEE));  // longer than the new file
  Obj ex = exporter();
  Obj imp = importer();
  Obj bm = newBitmap(7, 5, 7);  // BGRA
  // Neighbouring bytes differ by 7, so a swapped channel shows. The alpha bytes are not all zero,
  // so the importer keeps them instead of making the picture opaque.
  for (int y = 0; y < 5; ++y)
    for (int i = 0; i < 28; ++i) row(bm, y)[i] = static_cast<uint8_t>(y * 31 + i * 7 + 1);
  Obj f = host().folderItem(path);
  host().call(ex.get(), kSaveToFile, bm.get(), f.get());
  ASSERT_EQ(lastError(ex), 0) << errorMessage(ex);
  Bytes onDisk = readFile(path);
  Str s = host().call<Str>(ex.get(), kSaveToString, bm.get());
  EXPECT_EQ(std::string(onDisk.begin(), onDisk.end()), s.bytes());
  // Rows of 28 bytes need no padding, so the file is 54 + 140 = 194 bytes; anything left of the
  // old 5000 would show here.
  EXPECT_EQ(onDisk.size(), 54u + 7 * 4 * 5);
  Obj back = openFile(imp, path);
  ASSERT_TRUE(back);
  // BGRA in, RGBA back out: the same colours.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const uint8_t* a = row(bm, y) + 4 * x;
      const uint8_t* b = row(back, y) + 4 * x;
      EXPECT_EQ(b[0], a[2]);
      EXPECT_EQ(b[1], a[1]);
      EXPECT_EQ(b[2], a[0]);
      EXPECT_EQ(b[3], a[3]);
    }
  // A folder item that cannot be created.
  Obj bad = host().folderItem(scratchPath("no-such-dir/x.bmp"));
  // The folder in the path doesn't exist, so creating the file fails.
  host().call(ex.get(), kSaveToFile, bm.get(), bad.get());
  EXPECT_EQ(lastError(ex), -10);
  EXPECT_EQ(errorMessage(ex), "Could not create file");
}

TEST_F(BmpExporter, LargeImagesAndResolution) {
  Obj ex = exporter();
  Obj imp = importer();
  Obj bm = newBitmap(401, 400, 3);  // about 480 KB of rows: beyond the first 409600 bytes
  ASSERT_TRUE(boolProp(bm, "IsValid"));
  // Each row is filled with its own number modulo 256, so a row lost or repeated where the output
  // passes from one block to the next would show.
  for (int y = 0; y < 400; ++y) memset(row(bm, y), y & 255, 401 * 3);
  Str s = host().call<Str>(ex.get(), kSaveToString, bm.get());
  const std::string f = s.bytes();
  // The size field is four bytes, low byte first. Each char is made unsigned before it is shifted,
  // as a signed one of 0x80 or more would spread ones over the higher bytes.
  const uint32_t fileSize = static_cast<uint8_t>(f[2]) | (static_cast<uint8_t>(f[3]) << 8) |
                            (static_cast<uint8_t>(f[4]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(f[5])) << 24);
  EXPECT_EQ(f.size(), fileSize);
  // A row of 401 * 3 = 1203 bytes is padded to 1204, which makes 481654 bytes in all.
  EXPECT_EQ(fileSize, 54u + 1204u * 400u);
  Obj back = openString(imp, Bytes(f.begin(), f.end()));
  ASSERT_TRUE(back);
  EXPECT_EQ(pixels(back), pixels(bm));
}

// Images past the sizes where decoding streams its stores and the string
// buffer goes on huge pages: repeated saves (the exporter keeps its buffer)
// give the same file, a smaller one after them too, and each reads back.
TEST_F(BmpExporter, ImagesOfManyMegabytesRoundTrip) {
  Obj ex = exporter();
  Obj imp = importer();
  for (const char* format : {"RGB", "RGBA"}) {
    SCOPED_TRACE(format);
    // An odd width makes the RGB rows 4593 bytes, so each needs 3 bytes of padding, while the RGBA
    // rows need none.
    const RBInteger pb = std::string(format) == "RGB" ? 3 : 4, w = 1531;
    // The division rounds down and may fall almost a row short of the limit; two more rows put the
    // pixel data past it by more than a row.
    const RBInteger h = static_cast<RBInteger>(bmp::kStreamingBytes / static_cast<uint64_t>(w * pb)) + 2;
    Obj big = newBitmap(w, h, host().enumValue("RawBitmap", "RawBitmapFormat", format));
    Obj small = newBitmap(7, 5, host().enumValue("RawBitmap", "RawBitmapFormat", format));
    ASSERT_TRUE(boolProp(big, "IsValid"));
    uint32_t seed = 1;
    for (RBInteger y = 0; y < h; ++y) {
      uint8_t* r = row(big, y);
      // A repeatable pseudo-random fill: seed wraps at 32 bits and its top byte is used. In RGBA
      // this also gives nonzero alpha, so alpha survives the way back.
      for (RBInteger i = 0; i < w * pb; ++i) r[i] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    for (RBInteger y = 0; y < 5; ++y) memset(row(small, y), static_cast<int>(40 + y), 7 * static_cast<size_t>(pb));
    std::string first;
    // Rounds 0 and 1 save the large image, round 2 the small one, which must not pick up bytes or
    // length from the larger saves before it.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      Str s = host().call<Str>(ex.get(), kSaveToString, (round == 2 ? small : big).get());
      ASSERT_EQ(lastError(ex), 0) << errorMessage(ex);
      const std::string f = s.bytes();
      if (round == 0) first = f;
      if (round == 1) {
        // Compared inside EXPECT_TRUE so that a failure doesn't print two strings of many
        // megabytes.
        EXPECT_TRUE(f == first);
      }
      Obj back = openString(imp, Bytes(f.begin(), f.end()));
      ASSERT_TRUE(back);
      EXPECT_TRUE(pixels(back) == pixels(round == 2 ? small : big));
    }
  }
}

TEST_F(BmpExporter, OutOfMemoryForTheConversionCopy) {
  Obj ex = exporter();
  Obj bm = newBitmap(3, 3, 21);  // RRGGBBAA: needs an 8-bit copy
  // Set after the bitmap exists, so the first allocation of the save itself is the one that fails.
  host().failAllocationAt(1);
  Str s = host().call<Str>(ex.get(), kSaveToString, bm.get());
  // Turned off before the checks, so nothing later in the test meets the failure.
  host().failAllocationAt(0);
  EXPECT_TRUE(s.isNil());
  EXPECT_EQ(lastError(ex), -23);
}

// ---- version gate ------------------------------------------------------------------

class BmpVersionGate : public ::testing::TestWithParam<std::pair<double, bool>> {};

TEST_P(BmpVersionGate, RegistersOnlyOnNewEnoughHosts) {
  hostsim::HostOptions o;
  // The version must be set before the host is built, as the modules look at it when they are
  // loaded; the test therefore makes its own host.
  o.version = GetParam().first;
  {
    hostsim::Host host(o);
    host.load("bitmapcore");
    host.load("bmpcodec");
    EXPECT_EQ(host.hasClass("RawBMPImporter"), GetParam().second);
    EXPECT_EQ(host.hasClass("RawBMPExporter"), GetParam().second);
    // Loading must leave no live objects behind, whether the classes were registered or refused.
    EXPECT_EQ(host.ledger().objects, 0u);
  }
}

// The gate is not a single threshold: 2011.0 passes and 2010.99 does not, yet 100.0 passes while
// 99.0 and 0.0 are refused. The pairs sit close to both edges.
INSTANTIATE_TEST_SUITE_P(Versions, BmpVersionGate,
                         ::testing::Values(std::make_pair(2011.0, true), std::make_pair(2019.01, true),
                                           std::make_pair(100.0, true), std::make_pair(2010.99, false),
                                           std::make_pair(0.0, false), std::make_pair(99.0, false)));
