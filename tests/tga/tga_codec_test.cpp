// RawTgaImporter and RawTgaExporter through the stand-in host, as host code
// uses them: registration, reading and writing through files, strings and
// stream objects, errors, progress and cancelling, handler references.
#include "host_decls.h"
#include "tga_test_support.h"

namespace tgatest {
namespace {

using TgaCodec = TgaHostTest;

// ---- registration -------------------------------------------------------------

TEST_F(TgaCodec, RegistersBothClassesWithTheirMembers) {
  // The whole list is compared, so a missing, extra, renamed or reordered method fails. The same
  // constants are passed to host().call further down, so a changed signature must be changed in
  // the constant too.
  EXPECT_EQ(host().methodDeclarations("RawTgaImporter"),
            (std::vector<std::string>{kOpenFile, kOpenString, kOpenStream, kLastErrorCode}));
  EXPECT_EQ(host().methodDeclarations("RawTgaExporter"),
            (std::vector<std::string>{kSaveFile, kSaveString, kSaveStream, kLastErrorCode}));
  for (const char* cls : {"RawTgaImporter", "RawTgaExporter"}) {
    EXPECT_EQ(host().propertyNames(cls), (std::vector<std::string>{"LastError", "RLECompressed", "ProgressHandler"}));
    EXPECT_EQ(host().constantValue(cls, "Version"), "7.5");
  }
  // The two classes publish different lists: 0, -1 and -2 are shared, while parse and format codes
  // belong to the importer and create, colour and write codes to the exporter. The numbers are
  // part of the text compared, so renumbering an entry breaks this check.
  EXPECT_EQ(host().enumEntries("RawTgaImporter", "ErrorValues"),
            (std::vector<std::string>{"NO_ERROR = 0", "CANCELED = -1", "INVALID_PARAMETER = -2", "PARSE = -4",
                                      "COMPRESSION_TYPE_NOT_SUPPORTED = -7", "UNSUPPORTED_FORMAT = -9",
                                      "COULD_NOT_OPEN_FILE = -11"}));
  EXPECT_EQ(host().enumEntries("RawTgaExporter", "ErrorValues"),
            (std::vector<std::string>{"NO_ERROR = 0", "CANCELED = -1", "INVALID_PARAMETER = -2",
                                      "COULD_NOT_CREATE_FILE = -10", "INVALID_COLOR_SPACE = -20",
                                      "INVALID_DEPTH = -21", "COULD_NOT_WRITE = -30"}));
  Obj imp = importer(), exp = exporter();
  EXPECT_TRUE(host().isA(imp.get(), "IRawBitmapReader"));
  EXPECT_TRUE(host().isA(exp.get(), "IRawBitmapWriter"));
  EXPECT_EQ(lastError(imp), 0);
  // RLECompressed means two things: the importer reports with it what the last accepted file used,
  // while the exporter takes it as a setting. That is why just the exporter's is set here.
  EXPECT_FALSE(boolProp(imp, "RLECompressed"));
  EXPECT_FALSE(host().get<Obj>(imp.get(), "ProgressHandler"));
  EXPECT_FALSE(boolProp(exp, "RLECompressed"));
  host().set<bool>(exp.get(), "RLECompressed", true);
  EXPECT_TRUE(boolProp(exp, "RLECompressed"));
  std::vector<std::string> order = host().registrationOrder();
  // A name that was not registered gives order.size(), so a missing importer cannot compare less
  // than the exporter and the check below fails.
  auto at = [&](const char* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(at("RawTgaImporter"), at("RawTgaExporter"));
}

TEST_F(TgaCodec, HostVersionGate) {
  // The results do not rise with the number: 100.0 registers but 2010.99, though larger, does not.
  // The gate is therefore not one lower bound, and 99.0/100.0 and 2010.99/2011.0 hold its two
  // lower edges.
  struct Case {
    double version;
    bool registers;
  } cases[] = {{2010.99, false}, {0.0, false}, {99.0, false}, {100.0, true}, {2011.0, true}, {2019.01, true}};
  for (const Case& c : cases) {
    hostsim::HostOptions o;
    o.version = c.version;
    // The version is handed over with the options at start, so each case needs a restarted host
    // before its classes can be looked up.
    restartHost(o, {"bitmapcore", "streamiface", "tgacodec"});
    EXPECT_EQ(host().hasClass("RawTgaImporter"), c.registers) << c.version;
    EXPECT_EQ(host().hasClass("RawTgaExporter"), c.registers) << c.version;
  }
}

// ---- reading --------------------------------------------------------------------

TEST_F(TgaCodec, ReadsBothRowOrdersAndDepths) {
  // 2 x 2; stored rows (A B) (C D) as B, G, R[, A].
  Bytes rows24 = Bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12);
  Obj imp = importer();
  Obj bottomUp = openString(imp, Tga(2, 2, 2, 24, 0x00, rows24));
  ASSERT_TRUE(bottomUp);
  EXPECT_EQ(lastError(imp), 0);
  EXPECT_EQ(intProp(bottomUp, "ImageFormat"), format("RGB"));
  EXPECT_FALSE(boolProp(bottomUp, "HasAlphaChannel"));
  // Descriptor bit 5 is clear, so the first stored row is the bottom one. The output starts with
  // stored pixel C, 07 08 09, turned from B, G, R into 09 08 07, and A and B come last.
  EXPECT_EQ(pixelBytes(bottomUp), Bytes("\x09\x08\x07\x0C\x0B\x0A\x03\x02\x01\x06\x05\x04", 12));
  Obj topDown = openString(imp, Tga(2, 2, 2, 24, 0x20, rows24));
  // With bit 5 set the same stored bytes keep their row order, and just the channel order changes.
  EXPECT_EQ(pixelBytes(topDown), Bytes("\x03\x02\x01\x06\x05\x04\x09\x08\x07\x0C\x0B\x0A", 12));
  // Type 1 normally means colour-mapped, but at 32 bits the pixels are read as plain true colour.
  // The second pixel's alpha of 0 must come through as 0 and not be made opaque.
  Obj rgba = openString(imp, Tga(2, 2, 1, 32, 0x28, Bytes("\x01\x02\x03\x80\x04\x05\x06\x00", 8)));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(intProp(rgba, "ImageFormat"), format("RGBA"));
  EXPECT_EQ(pixelBytes(rgba), Bytes("\x03\x02\x01\x80\x06\x05\x04\x00", 8));
  EXPECT_FALSE(boolProp(imp, "RLECompressed"));
}

TEST_F(TgaCodec, RunLengthFileSetsRleCompressed) {
  // 32 bits, every row one run packet; identification field of 3 bytes.
  Bytes data = "abc";
  // 0x83 is a run packet: the high bit marks the run and the low seven bits hold the count minus
  // one, so 3 means 4 pixels, a full row. Blue is the row number, which shows up a row that lands
  // in the wrong place.
  for (int y = 0; y < 3; ++y) data += Bytes("\x83", 1) + Bytes(1, char(y)) + Bytes("\x10\x20\xFF", 3);
  Obj imp = importer();
  Obj bm = openString(imp, Tga(10, 4, 3, 32, 0x20, data, 3));
  ASSERT_TRUE(bm);
  EXPECT_TRUE(boolProp(imp, "RLECompressed"));
  Bytes px = pixelBytes(bm);
  // A row is 4 pixels of 4 bytes, so pixel (x, y) starts at y * 16 + x * 4. Stored y 10 20 FF
  // comes back as 20 10 y FF.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px.substr(size_t(y * 16 + x * 4), 4), Bytes("\x20\x10", 2) + char(y) + "\xFF");
  // A later header that is refused leaves it; an accepted plain one clears it.
  EXPECT_FALSE(openString(imp, Tga(11, 1, 1, 24, 0, "x")));
  EXPECT_TRUE(boolProp(imp, "RLECompressed"));
  EXPECT_TRUE(openString(imp, Tga(2, 1, 1, 24, 0, "xyz")));
  EXPECT_FALSE(boolProp(imp, "RLECompressed"));
}

TEST_F(TgaCodec, ReadFailures) {
  // 18 header bytes and 2 x 2 x 3 pixel bytes, 30 in all. The cut cases are prefixes of it, and it
  // is opened whole at the end.
  Bytes good = Tga(2, 2, 2, 24, 0x20, Bytes(12, 'p'));
  // Three codes are told apart: -4 for data that ends early or a zero dimension, -9 for a depth or
  // map that does not fit a known type, and -7 for an unknown type. Type 12 at 8 bits gives -7, so
  // the type is judged before the depth.
  struct Case {
    const char* name;
    Bytes file;
    RBInteger error;
  } cases[] = {
      {"header cut", good.substr(0, 10), -4},
      {"row cut", good.substr(0, good.size() - 1), -4},
      {"run-length row cut", Tga(10, 4, 1, 24, 0, Bytes("\x81\x01\x02\x03", 4)), -4},
      {"width 0", Tga(2, 0, 2, 24, 0, Bytes(12, 'p')), -4},
      {"height 0", Tga(2, 2, 0, 24, 0, Bytes(12, 'p')), -4},
      {"grey row cut", Tga(3, 2, 2, 8, 0, Bytes(3, 'g')), -4},
      {"grey of 24 bits", Tga(11, 2, 2, 24, 0, Bytes(12, 'g')), -9},
      {"colour-mapped without a map", Tga(1, 2, 2, 8, 0, Bytes(4, 'i')), -9},
      {"8 bits true colour", Tga(2, 2, 2, 8, 0, Bytes(4, 'h')), -9},
      {"type 12", Tga(12, 2, 2, 8, 0, Bytes(4, 'h')), -7},
  };
  // One importer serves all the cases, so a failing call must replace the code the previous one
  // left. The three sources must also agree on the code for the same bytes.
  Obj imp = importer();
  for (const Case& c : cases) {
    EXPECT_FALSE(openString(imp, c.file)) << c.name;
    EXPECT_EQ(lastError(imp), c.error) << c.name;
    EXPECT_FALSE(openFile(imp, c.file)) << c.name;
    EXPECT_EQ(lastError(imp), c.error) << c.name;
    EXPECT_FALSE(openStream(imp, c.file)) << c.name;
    EXPECT_EQ(lastError(imp), c.error) << c.name;
  }
  // A success afterwards resets the code.
  EXPECT_TRUE(openString(imp, good));
  EXPECT_EQ(lastError(imp), 0);
}

TEST_F(TgaCodec, InvalidArguments) {
  Obj imp = importer();
  // A nil argument is an argument error, -2, which is a different failure from an item that exists
  // as an object but cannot be opened.
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenFile, Obj()));
  EXPECT_EQ(lastError(imp), -2);
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenString, Str()));
  EXPECT_EQ(lastError(imp), -2);
  // An empty string counts as no input and gives -2, whereas a string that is merely too short for
  // a header gives -4, as in ReadFailures.
  EXPECT_FALSE(openString(imp, ""));
  EXPECT_EQ(lastError(imp), -2);
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenStream, Obj()));
  EXPECT_EQ(lastError(imp), -2);
  Obj missing = folder("does-not-exist.tga");
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenFile, missing));
  EXPECT_EQ(lastError(imp), -11);
  // Objects of the wrong class are refused, never used.
  Obj notAStream = progress();
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenStream, notAStream));
  EXPECT_EQ(lastError(imp), -2);
  // For openFile a wrong class ends like a file that cannot be opened, -11, while for openStream
  // the same object is an argument error, -2.
  EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenFile, notAStream));
  EXPECT_EQ(lastError(imp), -11);
}

TEST_F(TgaCodec, SizesTheCoreCannotAllocateAreOutOfMemory) {
  Obj imp = importer();
  // The bitmap would need 65535 x 65535 x 4 bytes, about 17 GB, but the file holds just 64 pixel
  // bytes. Getting -23 and not -4 shows that the bitmap is created before the rows are read.
  Bytes big = Tga(2, 65535, 65535, 32, 0, Bytes(64, 'p'));
  // A limit of 1 GiB makes the refusal independent of how much memory the machine has.
  host().setMemoryBlockLimit(size_t(1) << 30);
  EXPECT_FALSE(openString(imp, big));
  EXPECT_EQ(lastError(imp), -23);
  // Zero lifts the limit again; the loop below must end with an open that succeeds.
  host().setMemoryBlockLimit(0);
  // Every creation failing in turn: no bitmap, no leak, -23.
  Bytes small = Tga(2, 3, 2, 24, 0, Bytes(18, 'p'));
  // Round n makes the n-th allocation of one open fail. The loop ends with the first n the open
  // does not reach: nothing failed then, so that open must give a bitmap. This covers each
  // allocation without a fixed count, so the test follows the code when allocations are added or
  // removed.
  for (long n = 1;; ++n) {
    host().failAllocationAt(n);
    Obj bm = openString(imp, small);
    // Taken straight after the open, before other host calls can add to the count. The loop relies
    // on the count starting again when failAllocationAt arms a new round; a running total would
    // never fall behind n.
    bool reached = host().allocationsSeen() >= n;
    // Switched off before the checks, so that the injected failure cannot strike the calls that
    // read the result.
    host().failAllocationAt(0);
    if (!reached) {
      EXPECT_TRUE(bm);
      break;
    }
    EXPECT_FALSE(bm) << n;
    EXPECT_EQ(lastError(imp), -23) << n;
  }
}

TEST_F(TgaCodec, StreamIsAskedForExactlyWhatIsNeeded) {
  Obj imp = importer();
  // Plain: header, identification field, one request per row.
  Obj bm = openStream(imp, Tga(2, 2, 3, 24, 0x20, "id" + Bytes(18, 'p'), 2));
  ASSERT_TRUE(bm);
  // A row is 2 x 3 = 6 bytes. Asking for no more than that leaves whatever follows the image in
  // the stream unread.
  EXPECT_EQ(log_.requests, (std::vector<RBInteger>{18, 2, 6, 6, 6}));
  // Run-length: packet header, run value, packet header, literal group.
  bm = openStream(imp, Tga(10, 3, 1, 24, 0x20, Bytes("\x81" "abc" "\x00" "def", 8)));
  ASSERT_TRUE(bm);
  // 0x81 is a run of two, so one 3-byte value follows it; 0x00 is a literal of one pixel, again 3
  // bytes. Together they fill the row of 3.
  EXPECT_EQ(log_.requests, (std::vector<RBInteger>{18, 1, 3, 1, 3}));
  // A stream answering with more than asked: only what was asked is used.
  log_.extra = 5;
  bm = openStream(imp, Tga(2, 1, 2, 24, 0x20, "abcdef"));
  ASSERT_TRUE(bm);
  EXPECT_EQ(pixelBytes(bm), "cbafed");
  log_.extra = 0;
  // Fewer bytes than asked end the stream: the row fails.
  log_.maxChunk = 2;
  EXPECT_FALSE(openStream(imp, Tga(10, 3, 1, 24, 0x20, Bytes("\x82" "abc", 4))));
  EXPECT_EQ(lastError(imp), -4);
}

// ---- writing ------------------------------------------------------------------------

TEST_F(TgaCodec, WritesTheDocumentedBytes) {
  Obj exp = exporter();
  Obj one = bitmap(1, 1, format("RGB"));
  memcpy(pixels(one), "\x10\x20\x30", 3);
  Str s = saveString(exp, one);
  EXPECT_EQ(lastError(exp), 0);
  // The header has type 2, width and height 1 in little-endian, depth 0x18 = 24 and descriptor
  // 0x20 for top row first. The pixel 10 20 30 is stored in reverse, as B, G, R.
  EXPECT_EQ(s.bytes(), Bytes("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\x20\x30\x20\x10", 21));
  Obj four = bitmap(2, 2, format("RGBA"));
  memcpy(pixels(four), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
  Bytes b = saveString(exp, four).bytes();
  ASSERT_EQ(b.size(), 34u);
  EXPECT_EQ(b[16], 32);
  // 0x20 says that the top row comes first, and the low four bits say that 8 bits of each pixel
  // are alpha.
  EXPECT_EQ(uint8_t(b[17]), 0x28);
  EXPECT_EQ(b.substr(18), Bytes("\x03\x02\x01\x04\x07\x06\x05\x08\x0B\x0A\x09\x0C\x0F\x0E\x0D\x10", 16));
  Obj gray = bitmap(2, 1, format("g"));
  memcpy(pixels(gray), "\x05\x09", 2);
  b = saveString(exp, gray).bytes();
  // Grey bitmaps are written as 24-bit colour with the grey value in all three channels, so 05
  // becomes 05 05 05. With alpha, below, the depth is 32 and the alpha byte follows the three
  // copies.
  EXPECT_EQ(b[16], 24);
  EXPECT_EQ(b.substr(18), Bytes("\x05\x05\x05\x09\x09\x09", 6));
  Obj grayAlpha = bitmap(1, 1, format("gA"));
  memcpy(pixels(grayAlpha), "\x05\x80", 2);
  b = saveString(exp, grayAlpha).bytes();
  EXPECT_EQ(b[16], 32);
  EXPECT_EQ(b.substr(18), Bytes("\x05\x05\x05\x80", 4));
  // 130 equal pixels, run-length: packets 255 and 129.
  Obj row = bitmap(130, 1, format("RGB"));
  // A packet holds at most 128 pixels, so 130 split into 128 and 2: 0x80 + 127 = 0xFF and 0x80 + 1
  // = 0x81, each followed by one stored pixel.
  for (int x = 0; x < 130; ++x) memcpy(pixels(row) + 3 * x, "\x01\x02\x03", 3);
  host().set<bool>(exp.get(), "RLECompressed", true);
  b = saveString(exp, row).bytes();
  EXPECT_EQ(b[2], 10);
  EXPECT_EQ(b.substr(18), Bytes("\xFF\x03\x02\x01\x81\x03\x02\x01", 8));
}

TEST_F(TgaCodec, EveryAcceptedFormatWritesItsColours) {
  // Each format at the same colours must give the same file as RGB(A).
  struct Case {
    const char* name;
    const char* reference;
  } cases[] = {{"BGR", "RGB"},   {"RGBX", "RGB"}, {"XRGB", "RGB"}, {"BGRX", "RGB"},
               {"XBGR", "RGB"},  {"ARGB", "RGBA"}, {"BGRA", "RGBA"}, {"ABGR", "RGBA"}};
  Obj exp = exporter();
  for (const Case& c : cases) {
    // Run-length output is compared as well, because packets depend on which pixels are equal; an
    // unused X byte taken into that comparison would break up runs.
    for (bool rle : {false, true}) {
      host().set<bool>(exp.get(), "RLECompressed", rle);
      Obj ref = bitmap(5, 3, format(c.reference));
      fillPixels(ref, 77);
      // Converting the reference bitmap gives both the same colours, so a difference in the files
      // can come just from how the exporter reads the layout.
      Obj other = host().call<Obj>(ref.get(), rbdecl::kConvert, format(c.name));
      ASSERT_TRUE(other) << c.name;
      Str a = saveString(exp, ref), b = saveString(exp, other);
      EXPECT_EQ(lastError(exp), 0) << c.name;
      // The header is part of the comparison. A four-byte format without alpha, such as RGBX, must
      // therefore be written with a depth of 24 like RGB.
      EXPECT_EQ(a.bytes(), b.bytes()) << c.name << " rle " << rle;
    }
  }
}

TEST_F(TgaCodec, RefusedSavesTouchNothing) {
  Obj exp = exporter();
  // One pixel more than the 16-bit width field of the header can hold, whose largest value is
  // 65535.
  Obj wide = bitmap(65536, 1, format("g"));
  Obj invalid = bitmap(0, 5, format("RGB"));
  ASSERT_FALSE(boolProp(invalid, "IsValid"));
  Obj notABitmap = folder("x");
  struct Case {
    const char* name;
    Obj image;
    RBInteger error;
  } cases[] = {
      {"RRGGBB", bitmap(2, 2, format("RRGGBB")), -21},
      {"RGBf", bitmap(2, 2, format("RGBf")), -21},
      {"CMYK", bitmap(2, 2, format("CMYK")), -20},
      {"CMYKA", bitmap(2, 2, format("CMYKA")), -20},
      {"invalid", invalid.copy(), -2},
      {"too wide", wide.copy(), -2},
      {"not a bitmap", notABitmap.copy(), -2},
  };
  const Bytes old = "the old file, left as it was";
  // The target is written afresh for each case, so a save that damages it is caught in the case
  // that did it.
  for (Case& c : cases) {
    WriteFile(path("keep.tga"), old);
    Obj f = folder("keep.tga");
    // The image must be judged before the target is opened for writing. Opening first would
    // truncate the old file even though the save is then refused.
    host().call<void>(exp.get(), kSaveFile, c.image, f);
    EXPECT_EQ(lastError(exp), c.error) << c.name;
    EXPECT_EQ(ReadFile(path("keep.tga")), old) << c.name;
    // A refused save gives a nil string, not an empty one, so a caller can tell it from output.
    EXPECT_TRUE(saveString(exp, c.image).isNil()) << c.name;
    EXPECT_EQ(lastError(exp), c.error) << c.name;
    EXPECT_EQ(saveStream(exp, c.image), "") << c.name;
    // The stream must not get a single write, not even the header.
    EXPECT_TRUE(log_.written.empty()) << c.name;
    EXPECT_EQ(lastError(exp), c.error) << c.name;
  }
  Obj ok = bitmap(1, 1, format("RGB"));
  Obj f = folder("keep.tga");
  host().call<void>(exp.get(), kSaveFile, ok, Obj());
  EXPECT_EQ(lastError(exp), -2);
  host().call<void>(exp.get(), kSaveFile, Obj(), f);
  EXPECT_EQ(lastError(exp), -2);
  EXPECT_TRUE(host().call<Str>(exp.get(), kSaveString, Obj()).isNil());
  EXPECT_EQ(lastError(exp), -2);
  host().call<void>(exp.get(), kSaveStream, ok, Obj());
  EXPECT_EQ(lastError(exp), -2);
  Obj notAWriter = progress();
  host().call<void>(exp.get(), kSaveStream, ok, notAWriter);
  EXPECT_EQ(lastError(exp), -2);
  EXPECT_EQ(ReadFile(path("keep.tga")), old);
}

TEST_F(TgaCodec, SaveReplacesALongerFileAndReportsCreateFailure) {
  Obj exp = exporter();
  Obj bm = bitmap(2, 2, format("RGB"));
  fillPixels(bm, 3);
  // The old file is much longer than the 18 + 12 = 30 new bytes. If it were overwritten without
  // being truncated, its tail would remain and the size check would fail.
  WriteFile(path("out.tga"), Bytes(5000, 'z'));
  Bytes written = saveFile(exp, bm, "out.tga");
  EXPECT_EQ(lastError(exp), 0);
  EXPECT_EQ(written.size(), 18u + 12u);
  EXPECT_EQ(written, saveString(exp, bm).bytes());
  // The parent folder is missing, so the file cannot be created. That gives -10, where a nil
  // target gives -2.
  Obj nowhere = host().folderItem((dir_ / "no-such-dir" / "x.tga").string());
  host().call<void>(exp.get(), kSaveFile, bm, nowhere);
  EXPECT_EQ(lastError(exp), -10);
}

// ---- round trips ------------------------------------------------------------------------

TEST_F(TgaCodec, RoundTripThroughEverySinkAndSource) {
  Obj imp = importer();
  for (const char* fmt : {"RGB", "RGBA"}) {
    for (bool rle : {false, true}) {
      // The exporter is new for each combination, but the importer is kept, so its RLECompressed
      // has to go up and come down again with the files it reads.
      Obj exp = exporter(rle);
      Obj bm = bitmap(37, 23, format(fmt));
      fillPixels(bm, rle ? 5 : 6);
      Bytes viaString = saveString(exp, bm).bytes();
      Bytes viaFile = saveFile(exp, bm);
      Bytes viaStream = saveStream(exp, bm);
      EXPECT_EQ(log_.written.size(), 1u + 23u);   // header, then one block per row
      EXPECT_EQ(viaFile, viaString);
      EXPECT_EQ(viaStream, viaString);
      EXPECT_EQ(viaString[2], rle ? 10 : 2);
      Obj fromString = openString(imp, viaString);
      Obj fromFile = openFile(imp, viaFile);
      Obj fromStream = openStream(imp, viaStream);
      // Pointers keep the list from copying the handles, which would add references to the
      // bitmaps.
      for (Obj* back : {&fromString, &fromFile, &fromStream}) {
        ASSERT_TRUE(*back) << fmt << " rle " << rle;
        EXPECT_EQ(lastError(imp), 0);
        EXPECT_EQ(intProp(*back, "ImageFormat"), format(fmt));
        EXPECT_EQ(pixelBytes(*back), pixelBytes(bm)) << fmt << " rle " << rle;
      }
      EXPECT_EQ(boolProp(imp, "RLECompressed"), rle);
    }
  }
}

// ---- progress -------------------------------------------------------------------------------

TEST_F(TgaCodec, ProgressEveryFiftyRowsThenTotal) {
  Obj handler = progress();
  Obj imp = importer(), exp = exporter();
  host().set<Obj>(imp.get(), "ProgressHandler", handler);
  host().set<Obj>(exp.get(), "ProgressHandler", handler);
  Obj bm = bitmap(3, 120, format("RGB"));
  fillPixels(bm, 1);
  Bytes file = saveString(exp, bm).bytes();
  // The handler is called after a row whose index is a multiple of 50, with that index, and once
  // more at the end with the height. Value 0 thus means that one row is done, as
  // CancelOnTheFirstCall shows.
  EXPECT_EQ(progress_.values, (std::vector<uint64_t>{0, 50, 100, 120}));
  EXPECT_EQ(progress_.totals, (std::vector<uint64_t>(4, 120)));
  EXPECT_EQ(progress_.extras, (std::vector<uint64_t>(4, 0)));
  EXPECT_EQ(progress_.cancelIn, (std::vector<bool>(4, false)));
  // Clears the exporter's calls, so that the lists below hold just the importer's.
  progress_ = {};
  EXPECT_TRUE(openStream(imp, file));
  EXPECT_EQ(progress_.values, (std::vector<uint64_t>{0, 50, 100, 120}));
  EXPECT_EQ(progress_.totals, (std::vector<uint64_t>(4, 120)));
}

TEST_F(TgaCodec, CancelOnTheFirstCall) {
  Obj handler = progress();
  Obj bm = bitmap(2, 120, format("RGB"));
  fillPixels(bm, 9);
  // A separate exporter without a handler writes the complete file that the partial results are
  // measured against.
  Bytes file = saveString(exporter(), bm).bytes();   // top row first
  Obj imp = importer();
  host().set<Obj>(imp.get(), "ProgressHandler", handler);
  progress_.cancelAt = 0;
  // Cancelling still gives a bitmap, with LastError -1 to say that it is incomplete. A failed
  // read, by contrast, gives none.
  Obj part = openString(imp, file);
  ASSERT_TRUE(part);
  EXPECT_EQ(lastError(imp), -1);
  EXPECT_EQ(progress_.values, (std::vector<uint64_t>{0}));
  Bytes px = pixelBytes(part);
  EXPECT_EQ(px.substr(0, 6), pixelBytes(bm).substr(0, 6));   // the first stored row
  EXPECT_EQ(px.substr(6), Bytes(px.size() - 6, '\0'));        // the rest as created
  // Writers stop after that row too, keeping what they wrote.
  Obj exp = exporter();
  host().set<Obj>(exp.get(), "ProgressHandler", handler);
  for (int sink = 0; sink < 3; ++sink) {
    progress_ = {};
    // The reset above also wiped cancelAt, so it has to be set again for each sink.
    progress_.cancelAt = 0;
    Bytes out = sink == 0 ? saveString(exp, bm).bytes() : sink == 1 ? saveFile(exp, bm) : saveStream(exp, bm);
    EXPECT_EQ(lastError(exp), -1) << sink;
    // 18 header bytes and one row of 2 x 3 bytes: what was written before the cancel is a prefix
    // of the full file.
    EXPECT_EQ(out, file.substr(0, 18 + 6)) << sink;
    EXPECT_EQ(progress_.values.size(), 1u);
  }
}

TEST_F(TgaCodec, ProgressHandlerReferences) {
  Obj imp = importer();
  Obj a = progress(), b = progress();
  // The count of a newly made handler. It is used for b and last as well, which are made in the
  // same way.
  const int base = host().refCount(a.get());
  host().set<Obj>(imp.get(), "ProgressHandler", a);
  EXPECT_EQ(host().refCount(a.get()), base + 1);   // the importer's own
  // Setting the handler that is already set must leave the count as it was: one reference taken
  // and one given back.
  host().set<Obj>(imp.get(), "ProgressHandler", a);   // the same again
  EXPECT_EQ(host().refCount(a.get()), base + 1);
  {
    // The getter hands out a reference of the caller's own. The block ends its life before the
    // next count is taken.
    Obj got = host().get<Obj>(imp.get(), "ProgressHandler");
    EXPECT_EQ(got.get(), a.get());
    EXPECT_EQ(host().refCount(a.get()), base + 2);
  }
  host().set<Obj>(imp.get(), "ProgressHandler", b);
  EXPECT_EQ(host().refCount(a.get()), base);
  host().set<Obj>(imp.get(), "ProgressHandler", Obj());
  EXPECT_EQ(host().refCount(b.get()), base);
  // The handler may drop itself from the codec while it is called: the
  // operation keeps it alive to the end.
  Obj exp = exporter();
  {
    // The inner block gives up the test's reference, so the exporter is left as the holder that
    // keeps this handler alive.
    Obj only = progress();
    host().set<Obj>(exp.get(), "ProgressHandler", only);
  }
  // The raw pointer is captured so that the callback holds no reference to the exporter.
  REALobject expRaw = exp.get();
  progress_.during = [this, expRaw] { host().set<Obj>(expRaw, "ProgressHandler", Obj()); };
  Obj bm = bitmap(1, 60, format("RGB"));
  Str s = saveString(exp, bm);
  // The first call already removes the handler from the exporter, yet 50 and 60 still arrive. The
  // save must hold its own reference from before the first row; without it the second call would
  // go to a destroyed object.
  EXPECT_EQ(progress_.values, (std::vector<uint64_t>{0, 50, 60}));
  EXPECT_FALSE(host().get<Obj>(exp.get(), "ProgressHandler"));
  // The callback holds a raw pointer to the exporter and must not outlive it.
  progress_.during = nullptr;
  // A handler still set when the codec goes is released with it.
  Obj last = progress();
  host().set<Obj>(imp.get(), "ProgressHandler", last);
  imp.reset();
  EXPECT_EQ(host().refCount(last.get()), base);
}

}  // namespace
}  // namespace tgatest
