// Byte-level TGA coding without the host: header, run-length packets, row
// readers over every kind of source, pixel kernels, progress and cancel.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "tga_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- fixtures ---------------------------------------------------------------

Bytes HeaderBytes(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor, uint8_t idLength = 0,
                  uint16_t cmLength = 0, uint8_t cmBits = 0) {
  tga::Header hd;
  hd.idLength = idLength;
  hd.imageType = type;
  hd.colorMapLength = cmLength;
  hd.colorMapEntryBits = cmBits;
  // The map type follows from the length, so a case passing 0 entries also gets type 0. That is
  // how the "colour-mapped without a map" case in Failures builds a type 1 image that has no
  // colour map.
  hd.colorMapType = cmLength ? 1 : 0;
  hd.width = w;
  hd.height = h;
  hd.pixelDepth = depth;
  hd.descriptor = descriptor;
  Bytes b(tga::kHeaderBytes);
  tga::FormatHeader(hd, b.data());
  return b;
}

// Takes the left part by value, so the caller's vector stays as it was and calls can be nested.
// Assigning the result back, as in file = Cat(file, x), copies the whole file each time. That
// suits the small files here, while the large-image test appends its rows in place.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A decoded image in a plain buffer standing in for the bitmap.
struct Image {
  uint32_t width = 0, height = 0;
  bool alpha = false;
  Bytes pixels;   // RGB or RGBA, rows top first
  // Counts the bytes of the default RGB or RGBA layout. px() builds on it, so px() gives wrong
  // addresses when DecodeRun::pixelBytes asks for another pixel size.
  // OtherBitmapLayoutsGetTheSameColours therefore indexes the pixels with its own size.
  size_t pb() const { return alpha ? 4 : 3; }
  const uint8_t* px(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * width + x) * pb()]; }
};

// Carries the settings into Decode and the results out. Decode takes it by value and returns it,
// so a test sets cancelAt, createStatus, pixelBytes or offsets first and then assigns the returned
// run over it. A run meant for another decode should start fresh, because the progress list is
// appended to.
struct DecodeRun {
  Image image;
  std::vector<uint64_t> progress;
  long cancelAt = -1;   // progress call index that cancels
  // A value the expected pixels don't use where clearing is tested. A row the decoder neither
  // writes nor clears stays 0xAB, so the cancel tests can tell cleared rows (0) from forgotten
  // ones.
  uint8_t fill = 0xAB;  // what the bitmap buffer holds before decoding
  int createStatus = tga::kOk;
  // Where the bitmap keeps its channels (default: RGB or RGBA).
  size_t pixelBytes = 0;
  uint8_t offsets[4] = {0, 1, 2, 3};
  tga::DecodeResult result;
};

// Plays the host's part of making the bitmap: sizes and fills the buffer, then describes it to the
// decoder through `out`. A preset failure status is returned before the image is touched. The
// pointer handed out is into image.pixels, so that vector must not be resized until decoding ends.
int CreateHook(void* ctx, uint32_t w, uint32_t h, bool alpha, tga::PixelLayout* out) noexcept {
  auto* run = static_cast<DecodeRun*>(ctx);
  if (run->createStatus != tga::kOk) return run->createStatus;
  run->image.width = w;
  run->image.height = h;
  run->image.alpha = alpha;
  const size_t pb = run->pixelBytes ? run->pixelBytes : run->image.pb();
  run->image.pixels.assign(size_t(w) * h * pb, run->fill);
  out->pixels = run->image.pixels.data();
  out->pixelBytes = pb;
  out->rowBytes = ptrdiff_t(w * pb);
  out->redOffset = run->offsets[0];
  out->greenOffset = run->offsets[1];
  out->blueOffset = run->offsets[2];
  // 255 marks a channel the layout does not have, as in the encoder and kernel tests below. An
  // image without alpha gets it whatever offsets[3] says.
  out->alphaOffset = alpha ? run->offsets[3] : 255;
  out->alpha = alpha;
  return tga::kOk;
}

bool ProgressHook(void* ctx, uint64_t value, uint64_t total) noexcept {
  auto* run = static_cast<DecodeRun*>(ctx);
  EXPECT_EQ(total, run->image.height);
  run->progress.push_back(value);
  // True cancels. The call just logged has index size - 1, which is at least 0, so the default
  // cancelAt of -1 never matches. With cancelAt 1 the second call cancels.
  return long(run->progress.size()) - 1 == run->cancelAt;
}

// A source that hands out bytes through `read`, recording each request.
struct ReadingSource {
  Bytes data;
  size_t pos = 0;
  size_t maxChunk = SIZE_MAX;   // deliver at most this much per call (buffered only)
  std::vector<size_t> requests;
  static size_t Read(void* ctx, uint8_t* dst, size_t n) noexcept {
    auto* s = static_cast<ReadingSource*>(ctx);
    s->requests.push_back(n);
    // Gives the smallest of what is asked for, what is left and maxChunk. As pos advances by no
    // more than what is left, the subtraction can't wrap below zero, and at the end of the data
    // the result is 0.
    size_t k = std::min({n, s->data.size() - s->pos, s->maxChunk});
    // A null dst consumes the bytes without copying them: pos still moves on by k and the request
    // is still recorded.
    if (dst && k) memcpy(dst, s->data.data() + s->pos, k);
    s->pos += k;
    return k;
  }
};

// The ways a file reaches the decoder: straight from memory, or through ReadingSource::Read as a
// buffered or an exact source. Most decoding tests loop over kAllKinds, because the row readers
// must give the same pixels and the same status for each kind.
enum class Kind { kMemory, kBuffered, kExact };
const Kind kAllKinds[] = {Kind::kMemory, Kind::kBuffered, Kind::kExact};

DecodeRun Decode(const Bytes& file, Kind kind = Kind::kMemory, DecodeRun run = {},
                 ReadingSource* reader = nullptr, bool withProgress = false) {
  // A caller passes its own reader to inspect the requests or to limit maxChunk, otherwise this
  // local one serves. The data is replaced below but pos and requests are not reset, so a reader
  // must be new for each decode.
  ReadingSource local;
  if (!reader) reader = &local;
  reader->data = file;
  tga::DecodeHooks hooks;
  // The hooks write into the by-value parameter `run`, which is also what is returned. The
  // caller's own DecodeRun is left alone unless it assigns the result back.
  hooks.ctx = &run;
  hooks.create = CreateHook;
  // Setting cancelAt is enough to get the progress hook installed. Without it and without
  // withProgress the decoder runs with no progress hook set here.
  if (withProgress || run.cancelAt >= 0) hooks.progress = ProgressHook;
  if (kind == Kind::kMemory) {
    kit::Source src(file.data(), file.size());
    run.result = tga::Decode(src, hooks);
  } else {
    kit::Source src(kind == Kind::kBuffered ? kit::SourceKind::kBuffered : kit::SourceKind::kExact,
                    ReadingSource::Read, nullptr, reader, -1);
    run.result = tga::Decode(src, hooks);
  }
  return run;
}

// Stored pixel (B, G, R[, A]) from a colour.
Bytes Px(uint32_t rgb, int bpp, uint8_t a = 0xFF) {
  // The colour is written 0xRRGGBB and stored blue first: Px(0x112233, 4, 0x44) gives 33 22 11 44.
  // With 3 bytes per pixel the alpha argument is ignored.
  Bytes p = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
  if (bpp == 4) p.push_back(a);
  return p;
}

// `palette` must be at least 1, as the colour is picked by remainder. A count of 0 gives no bytes.
Bytes RandomPixels(std::mt19937& rng, size_t count, int bpp, int palette) {
  // Few distinct colours so that runs occur.
  Bytes out;
  std::vector<Bytes> pal;
  for (int i = 0; i < palette; ++i) pal.push_back(Px(rng() & 0xFFFFFF, bpp, uint8_t(rng())));
  while (out.size() < count * bpp) {
    const Bytes& p = pal[rng() % pal.size()];
    // One pick in four repeats for 1 to 300 pixels, so some runs are longer than the 128 pixels a
    // packet can hold and must be split. The inner loop also stops at the wanted size, so a repeat
    // can be cut off by the end and can cross row ends.
    size_t rep = (rng() % 4 == 0) ? 1 + rng() % 300 : 1;
    for (size_t i = 0; i < rep && out.size() < count * bpp; ++i) out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Run-length packets of one row; the fast encoder and the reference agree.
Bytes Rle(const uint8_t* row, size_t width, int bpp) {
  // One byte more than the bound, all 0xCD, in both buffers. Comparing the whole buffers rather
  // than the first n bytes also catches bytes left behind the packets, and the last byte shows
  // that neither encoder went past RleRowBound.
  Bytes fast(tga::RleRowBound(width, bpp) + 1, 0xCD), ref(fast.size(), 0xCD);
  // Made of uint64_t so that the scratch memory is aligned to 8 bytes, which a byte vector would
  // not promise.
  std::vector<uint64_t> scratch(tga::RleScratchBytes(width) / 8);
  size_t n = tga::EncodeRleRow(row, width, bpp, fast.data(), scratch.data());
  size_t m = tga::EncodeRleRowReference(row, width, bpp, ref.data());
  EXPECT_EQ(fast, ref) << "width " << width << " bpp " << bpp;
  EXPECT_EQ(n, m);
  EXPECT_EQ(fast.back(), 0xCD);   // within the bound
  fast.resize(n);
  return fast;
}

// ---- header ------------------------------------------------------------------

TEST(TgaHeader, ParsesLittleEndianFieldsAndRoundTrips) {
  // Two-byte fields are stored low byte first: 0x34 0x12 is 0x1234, 0x80 0x02 is width 640 and
  // 0x01 0x01 is height 257. The fields hold different values where a swap of neighbours could go
  // unnoticed, and formatting the parsed header must give back the same 18 bytes.
  const uint8_t raw[18] = {7, 1, 10, 0x34, 0x12, 4, 0, 15, 1, 2, 3, 4, 0x80, 0x02, 0x01, 0x01, 32, 0x28};
  tga::Header h = tga::ParseHeader(raw);
  EXPECT_EQ(h.idLength, 7);
  EXPECT_EQ(h.colorMapType, 1);
  EXPECT_EQ(h.imageType, 10);
  EXPECT_EQ(h.colorMapFirst, 0x1234);
  EXPECT_EQ(h.colorMapLength, 4);
  EXPECT_EQ(h.colorMapEntryBits, 15);
  EXPECT_EQ(h.xOrigin, 0x0201);
  EXPECT_EQ(h.yOrigin, 0x0403);
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 257);
  EXPECT_EQ(h.pixelDepth, 32);
  EXPECT_EQ(h.descriptor, 0x28);
  EXPECT_EQ(tga::ColorMapBytes(h), 8u);   // 4 entries of 15 bits: 2 bytes each
  uint8_t back[18];
  tga::FormatHeader(h, back);
  EXPECT_EQ(0, memcmp(raw, back, 18));
}

TEST(TgaHeader, WriterHeaderByDepthAndCompression) {
  struct Case {
    bool alpha, rle;
    uint8_t type, depth, descriptor;
  } cases[] = {{false, false, 2, 24, 0x20}, {true, false, 2, 32, 0x28}, {false, true, 10, 24, 0x20},
               {true, true, 10, 32, 0x28}};
  for (const Case& c : cases) {
    // 300 is 0x012C, stored as 2C 01, and 65535 is the largest size the two-byte field can hold.
    // Descriptor bit 5 (0x20) says top row first, and its low four bits count the alpha bits, so
    // 32-bit files have 0x28.
    tga::Header h = tga::WriterHeader(300, 65535, c.alpha, c.rle);
    uint8_t b[18];
    tga::FormatHeader(h, b);
    const uint8_t expect[18] = {0, 0, c.type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0xFF, 0xFF, c.depth, c.descriptor};
    EXPECT_EQ(0, memcmp(b, expect, 18)) << "alpha " << c.alpha << " rle " << c.rle;
  }
}

// ---- run-length encoder ------------------------------------------------------

// Rows of letters: each letter a distinct pixel.
Bytes Letters(const std::string& s, int bpp) {
  Bytes out;
  for (char c : s) {
    // Multiplying by 0x010101 puts the letter's code in blue, green and red, and alpha gets it
    // too. Equal letters are thus equal pixels, and different letters differ in every byte.
    Bytes p = Px(uint32_t(c) * 0x010101u, bpp, uint8_t(c));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Expected packets: header byte and the letters that follow it.
Bytes Packets(const std::vector<std::pair<int, std::string>>& packets, int bpp) {
  Bytes out;
  // A header h below 128 starts a literal of h + 1 pixels, so its string needs h + 1 letters. From
  // 128 on it is a run of h - 127 pixels with one letter: 130 is a run of 3, 255 a run of 128.
  for (auto& [h, s] : packets) {
    out.push_back(uint8_t(h));
    Bytes p = Letters(s, bpp);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(TgaRleEncoder, PacketsOfTheDocumentedExamples) {
  struct Case {
    const char* name;
    std::string row;
    std::vector<std::pair<int, std::string>> packets;
  };
  // These cases pin the encoder's exact choices, not just any valid coding. A last pixel that
  // belongs to no run gets a literal of its own: WXYZ is a literal of 3 and one of 1, not a
  // literal of 4. A run is split at 128, so 129 equal pixels leave a single one over.
  std::vector<Case> cases = {
      {"XXXYZ", "XXXYZ", {{130, "X"}, {0, "Y"}, {0, "Z"}}},
      {"WXYZ", "WXYZ", {{2, "WXY"}, {0, "Z"}}},
      {"130 X", std::string(130, 'X'), {{255, "X"}, {129, "X"}}},
      {"128 X", std::string(128, 'X'), {{255, "X"}}},
      {"129 X", std::string(129, 'X'), {{255, "X"}, {0, "X"}}},
      {"single", "Q", {{0, "Q"}}},
      {"pair", "QQ", {{129, "Q"}}},
      {"two different", "QR", {{0, "Q"}, {0, "R"}}},
      {"literal then run", "ABCCC", {{1, "AB"}, {130, "C"}}},
      {"run then literal", "AAB", {{129, "A"}, {0, "B"}}},
  };
  for (int bpp : {3, 4}) {
    for (const Case& c : cases) {
      Bytes row = Letters(c.row, bpp);
      EXPECT_EQ(Rle(row.data(), c.row.size(), bpp), Packets(c.packets, bpp)) << c.name << " bpp " << bpp;
    }
  }
}

TEST(TgaRleEncoder, TwoHundredDifferentPixels) {
  for (int bpp : {3, 4}) {
    Bytes row;
    for (int i = 0; i < 200; ++i) {
      // 199 x 0x10203 + 1 still fits in 24 bits, so the 200 colours are all different and no run
      // can form.
      Bytes p = Px(uint32_t(i) * 0x10203u + 1, bpp, uint8_t(i));
      row.insert(row.end(), p.begin(), p.end());
    }
    Bytes out = Rle(row.data(), 200, bpp);
    // Literals of 128, 71 and 1 pixels: three header bytes (127, 70 and 0) and 200 pixels. The
    // second header is at 1 + 128 x bpp, and the third at 2 + 199 x bpp, after the 71 pixels that
    // bring the count to 199. The last pixel stands alone by the encoder's rule for row ends.
    ASSERT_EQ(out.size(), 3 + 200u * bpp);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(0, memcmp(&out[1], &row[0], 128u * bpp));
    EXPECT_EQ(out[1 + 128 * bpp], 70);
    EXPECT_EQ(0, memcmp(&out[2 + 128 * bpp], &row[128 * bpp], 71u * bpp));
    EXPECT_EQ(out[2 + 199 * bpp], 0);
    EXPECT_EQ(0, memcmp(&out[3 + 199 * bpp], &row[199 * bpp], bpp));
  }
}

TEST(TgaRleEncoder, PixelsDifferingInOneByteAreNotEqual) {
  // Equality looks at every byte of the pixel, alpha included.
  for (int bpp : {3, 4}) {
    for (int k = 0; k < bpp; ++k) {
      Bytes row = Cat(Px(0x102030, bpp, 9), Px(0x102030, bpp, 9));
      // Flips one bit in byte k of the second pixel, so each byte position in turn is the sole
      // difference. An encoder that skipped that byte would write one run of 2 (1 + bpp bytes) in
      // place of two literals of 1.
      row[bpp + k] ^= 1;
      Bytes out = Rle(row.data(), 2, bpp);
      ASSERT_EQ(out.size(), 2u + 2u * bpp) << "bpp " << bpp << " byte " << k;
      EXPECT_EQ(out[0], 0);
    }
  }
}

TEST(TgaRleEncoder, FastFormAgreesWithReferenceOnRandomRows) {
  std::mt19937 rng(11);
  for (bool vector : {true, false}) {
    // The switch outlasts this test, so the vector kernels are turned on again after the loops.
    // Otherwise later tests would run on the scalar path.
    tga::UseVectorKernels(vector);
    for (int bpp : {3, 4}) {
      // An empty row, widths on both sides of 64 and of the packet limit 128, and rows long enough
      // for many packets. A palette of 1 makes the whole row one colour, 2 gives frequent short
      // runs and 50 mostly literals.
      for (size_t w : {0, 1, 2, 5, 6, 7, 8, 63, 64, 65, 127, 128, 129, 130, 256, 1000, 4097}) {
        for (int palette : {1, 2, 50}) {
          Bytes row = RandomPixels(rng, w, bpp, palette);
          // The result is not needed: Rle itself compares the fast encoder with the reference.
          Rle(row.data(), w, bpp);
        }
      }
    }
  }
  tga::UseVectorKernels(true);
}

// ---- decoding ------------------------------------------------------------------

TEST(TgaDecode, RowOrderFollowsDescriptorBit5) {
  // 2 x 2, 24 bits: stored rows are (A B) then (C D).
  Bytes pixels = Cat(Cat(Px(0xA00001, 3), Px(0xB00002, 3)), Cat(Px(0xC00003, 3), Px(0xD00004, 3)));
  for (Kind kind : kAllKinds) {
    DecodeRun bottomUp = Decode(Cat(HeaderBytes(2, 2, 2, 24, 0x00), pixels), kind);
    ASSERT_EQ(bottomUp.result.status, tga::kOk);
    EXPECT_FALSE(bottomUp.result.rle);
    EXPECT_FALSE(bottomUp.image.alpha);
    // The red byte alone tells the pixels apart: A0, B0, C0, D0. Read bottom-up, A lands at the
    // left of the lower row and D at the right of the upper one.
    EXPECT_EQ(bottomUp.image.px(0, 1)[0], 0xA0);   // first stored row is the bottom row
    EXPECT_EQ(bottomUp.image.px(1, 0)[0], 0xD0);
    DecodeRun topDown = Decode(Cat(HeaderBytes(2, 2, 2, 24, 0x20), pixels), kind);
    ASSERT_EQ(topDown.result.status, tga::kOk);
    const uint8_t expect[] = {0xA0, 0x00, 0x01, 0xB0, 0x00, 0x02, 0xC0, 0x00, 0x03, 0xD0, 0x00, 0x04};
    EXPECT_EQ(Bytes(std::begin(expect), std::end(expect)), topDown.image.pixels);
  }
}

TEST(TgaDecode, ThirtyTwoBitsKeepAlpha) {
  Bytes file = Cat(HeaderBytes(2, 2, 1, 32, 0x28), Cat(Px(0x112233, 4, 0x44), Px(0x556677, 4, 0x00)));
  DecodeRun run = Decode(file);
  ASSERT_EQ(run.result.status, tga::kOk);
  const uint8_t expect[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00};
  EXPECT_EQ(Bytes(std::begin(expect), std::end(expect)), run.image.pixels);
}

// Bits 4 and 5 of the descriptor give the origin: the first stored pixel is
// at the right (bit 4) and the first stored row at the top (bit 5). Stored
// pixels 1 2 3 / 4 5 6 (3 x 2) land where each origin puts them, for plain
// and run-length rows, true colour, grey and colour-mapped alike.
TEST(TgaDecode, AllFourOriginsAreHonoured) {
  struct Origin {
    uint8_t descriptor;
    uint8_t order[6];   // stored pixel shown at each place, rows top first
  } origins[] = {
      {0x00, {4, 5, 6, 1, 2, 3}},
      {0x10, {6, 5, 4, 3, 2, 1}},
      {0x20, {1, 2, 3, 4, 5, 6}},
      {0x30, {3, 2, 1, 6, 5, 4}},
  };
  for (const Origin& o : origins) {
    for (uint8_t type : {2, 10, 3, 11, 1, 9}) {
      const bool rle = type > 8;
      const bool grey = type == 3 || type == 11, mapped = type == 1 || type == 9;
      Bytes file = mapped ? HeaderBytes(type, 3, 2, 8, o.descriptor, 0, 7, 24)
                          : HeaderBytes(type, 3, 2, grey ? 8 : 24, o.descriptor);
      if (mapped)
        for (uint32_t v = 0; v < 7; ++v) file = Cat(file, Px(v * 0x10, 3));   // entry v: blue 16 v
      // The stored value v serves as a grey level, a map index or a blue value by type, so one
      // loop builds every kind of file. Entry 0 of the map is never used, which keeps indices
      // equal to entry numbers.
      for (uint8_t v = 1; v <= 6; ++v) {
        if (rle) file.push_back(0);   // one literal pixel per packet
        file = Cat(file, grey || mapped ? Bytes{v} : Px(v, 3));
      }
      for (Kind kind : kAllKinds) {
        DecodeRun run = Decode(file, kind);
        ASSERT_EQ(run.result.status, tga::kOk) << int(type);
        EXPECT_EQ(run.result.rle, rle);
        for (int i = 0; i < 6; ++i) {
          // Blue is byte 2 of an RGB pixel, and it carries v for true colour and grey and 16 v for
          // mapped files. With descriptor 0x10, place 0 shows stored pixel 6, so blue is 6, or
          // 0x60 through the map.
          const uint8_t want = mapped ? uint8_t(o.order[i] * 0x10) : o.order[i];
          EXPECT_EQ(run.image.pixels[size_t(i) * 3 + 2], want)
              << "descriptor " << int(o.descriptor) << " type " << int(type) << " place " << i;
        }
      }
    }
  }
}

TEST(TgaDecode, GreyReplicatesIntoTheChannels) {
  // 8 bits: RGB; 16 bits: grey and alpha, RGBA. Plain and run-length; a
  // run packet goes on into the next row.
  Bytes g8 = Cat(HeaderBytes(3, 2, 2, 8, 0x20), Bytes{10, 20, 30, 40});
  // 0x82 is a run of 3 greys of 10: both pixels of row 0 and the first of row 1. The literal 0x00
  // then gives the 40 that ends row 1.
  Bytes g8rle = Cat(HeaderBytes(11, 2, 2, 8, 0x20), Bytes{0x82, 10, 0x00, 40});
  Bytes g16 = Cat(HeaderBytes(3, 2, 1, 16, 0x28), Bytes{10, 0, 200, 255});
  Bytes g16rle = Cat(HeaderBytes(11, 2, 1, 16, 0x28), Bytes{0x81, 77, 128});
  for (Kind kind : kAllKinds) {
    DecodeRun a = Decode(g8, kind), b = Decode(g8rle, kind), c = Decode(g16, kind), d = Decode(g16rle, kind);
    ASSERT_EQ(a.result.status, tga::kOk);
    EXPECT_FALSE(a.image.alpha);
    EXPECT_EQ(a.image.pixels, (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}));
    ASSERT_EQ(b.result.status, tga::kOk);
    EXPECT_EQ(b.image.pixels, (Bytes{10, 10, 10, 10, 10, 10, 10, 10, 10, 40, 40, 40}));
    ASSERT_EQ(c.result.status, tga::kOk);
    EXPECT_TRUE(c.image.alpha);
    EXPECT_EQ(c.image.pixels, (Bytes{10, 10, 10, 0, 200, 200, 200, 255}));
    ASSERT_EQ(d.result.status, tga::kOk);
    EXPECT_EQ(d.image.pixels, (Bytes{77, 77, 77, 128, 77, 77, 77, 128}));
  }
}

// 5-5-5 pixels, blue in the low bits: each channel scales by
// round(v x 255 / 31). The 16th bit is alpha when the descriptor declares
// one alpha bit; where no pixel sets it the image is opaque.
TEST(TgaDecode, FifteenAndSixteenBitPixels) {
  // 3 x 255 / 31 is 24.68 and 16 x 255 / 31 is 131.6. Both would come out one lower by truncation,
  // so these values prove the rounding.
  EXPECT_EQ(tga::Scale5(0), 0);
  EXPECT_EQ(tga::Scale5(1), 8);
  EXPECT_EQ(tga::Scale5(3), 25);   // 24.68
  EXPECT_EQ(tga::Scale5(16), 132);   // 131.6
  EXPECT_EQ(tga::Scale5(31), 255);
  // red 31, green 16, blue 3; and black.
  const Bytes a = {uint8_t(3 | (16 << 5)), uint8_t((16 >> 3) | (31 << 2))}, b = {0, 0};
  // Bit 15 is the top bit of the second stored byte: pixel a is 0x7E03 (31 << 10, 16 << 5 and 3),
  // and with the bit set it is 0xFE03.
  auto with = [](Bytes p, bool bit) {
    if (bit) p[1] |= 0x80;
    return p;
  };
  // The bit counts as alpha only when the descriptor's low four bits are 1; with 0 or 8 the image
  // is RGB and the bit is ignored. When one pixel sets it, pixels without it get alpha 0. When
  // none does, they all get 255, so a pixel's alpha depends on the rest of the image.
  struct Case {
    const char* name;
    uint8_t type, depth, descriptor;
    Bytes data;
    bool alpha;
    Bytes want;
  } cases[] = {
      {"15 bits", 2, 15, 0x20, Cat(a, b), false, {255, 132, 25, 0, 0, 0}},
      {"16 bits, no alpha bit declared", 2, 16, 0x20, Cat(with(a, true), b), false, {255, 132, 25, 0, 0, 0}},
      {"16 bits, one alpha bit", 2, 16, 0x21, Cat(with(a, true), b), true, {255, 132, 25, 255, 0, 0, 0, 0}},
      {"16 bits, no pixel sets it", 2, 16, 0x21, Cat(a, b), true, {255, 132, 25, 255, 0, 0, 0, 255}},
      {"16 bits, eight alpha bits declared", 2, 16, 0x28, Cat(with(b, true), a), false, {0, 0, 0, 255, 132, 25}},
      {"run-length", 10, 16, 0x21, Cat(Bytes{0x81}, with(a, true)), true, {255, 132, 25, 255, 255, 132, 25, 255}},
  };
  for (const Case& c : cases) {
    for (Kind kind : kAllKinds) {
      DecodeRun run = Decode(Cat(HeaderBytes(c.type, 2, 1, c.depth, c.descriptor), c.data), kind);
      ASSERT_EQ(run.result.status, tga::kOk) << c.name;
      EXPECT_EQ(run.image.alpha, c.alpha) << c.name;
      EXPECT_EQ(run.image.pixels, c.want) << c.name;
    }
  }
  // Opaque also over many rows, when none of them sets the bit.
  Bytes tall = HeaderBytes(2, 1, 120, 16, 0x01);
  for (int y = 0; y < 120; ++y) tall = Cat(tall, a);
  // The descriptor 0x01 declares one alpha bit and stores the bottom row first. Every row must
  // turn opaque, not just those near the start or the end of the read.
  DecodeRun run = Decode(tall);
  ASSERT_EQ(run.result.status, tga::kOk);
  for (uint32_t y = 0; y < 120; ++y) ASSERT_EQ(run.image.px(0, y)[3], 255) << y;
}

// Colour maps of 15, 16, 24 and 32 bits; index v is entry v - first; an
// index outside the map is all zero bytes, as the BMP reader's table.
TEST(TgaDecode, ColourMappedPixels) {
  const Bytes e16a = {uint8_t(3 | (16 << 5)), uint8_t(0x80 | (16 >> 3) | (31 << 2))};
  // With the first entry at 5 and 2 entries, indices 5 and 6 give entries 0 and 1, while 7 and 200
  // are past the end. With the first entry at 6, index 5 lies below the map. Such pixels are zero
  // in alpha too. In a 16-bit map a clear alpha bit means alpha 0, and the 15-bit map ignores the
  // set top bit of e16a.
  struct Case {
    const char* name;
    uint8_t descriptor;
    uint16_t first, length;
    uint8_t bits;
    Bytes map;
    bool alpha;
    Bytes want;   // pixels for indices 5, 6, 7, 200
  } cases[] = {
      {"24-bit map from 5", 0x20, 5, 2, 24, Cat(Px(0x010203, 3), Px(0x040506, 3)), false,
       {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}},
      {"32-bit map from 6", 0x20, 6, 2, 32, Cat(Px(0x010203, 4, 9), Px(0x040506, 4, 0)), true,
       {0, 0, 0, 0, 1, 2, 3, 9, 4, 5, 6, 0, 0, 0, 0, 0}},
      {"16-bit map, alpha bit", 0x21, 5, 3, 16, Cat(Cat(e16a, Bytes{0, 0}), Bytes{0x1F, 0}), true,
       {255, 132, 25, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0}},
      {"16-bit map, no alpha bit", 0x20, 5, 3, 16, Cat(Cat(e16a, Bytes{0, 0}), Bytes{0x1F, 0}), false,
       {255, 132, 25, 0, 0, 0, 0, 0, 255, 0, 0, 0}},
      {"15-bit map", 0x21, 5, 1, 15, e16a, false, {255, 132, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Built by hand because HeaderBytes has no parameter for the first map index.
    tga::Header hd;
    hd.imageType = 1;
    hd.colorMapType = 1;
    hd.colorMapFirst = c.first;
    hd.colorMapLength = c.length;
    hd.colorMapEntryBits = c.bits;
    hd.width = 4;
    hd.height = 1;
    hd.pixelDepth = 8;
    hd.descriptor = c.descriptor;
    Bytes file(tga::kHeaderBytes);
    tga::FormatHeader(hd, file.data());
    file = Cat(Cat(file, c.map), Bytes{5, 6, 7, 200});
    for (Kind kind : kAllKinds) {
      DecodeRun run = Decode(file, kind);
      ASSERT_EQ(run.result.status, tga::kOk) << c.name;
      EXPECT_EQ(run.image.alpha, c.alpha) << c.name;
      EXPECT_EQ(run.image.pixels, c.want) << c.name;
    }
    // The same pixels run-length coded, in one literal packet.
    file[2] = 9;
    file.insert(file.end() - 4, 3);
    DecodeRun run = Decode(file);
    ASSERT_EQ(run.result.status, tga::kOk) << c.name;
    EXPECT_TRUE(run.result.rle);
    EXPECT_EQ(run.image.pixels, c.want) << c.name << " (run-length)";
  }
}

TEST(TgaDecode, CancelledSixteenBitImageIsOpaqueWhereRead) {
  // No pixel sets the alpha bit: the rows read are opaque, the others zero.
  Bytes file = HeaderBytes(2, 1, 60, 16, 0x01);   // bottom row first
  for (int y = 0; y < 60; ++y) file = Cat(file, Bytes{0x1F, 0});
  DecodeRun run;
  // Cancels at the first progress call, which comes after one row has been read. The rows are
  // stored bottom first, so that row is y = 59. Its alpha must become 255 even though decoding
  // stopped early, and the unread rows must be cleared to 0 from the 0xAB fill.
  run.cancelAt = 0;
  run = Decode(file, Kind::kMemory, run);
  ASSERT_EQ(run.result.status, tga::kCanceled);
  EXPECT_EQ(Bytes(run.image.px(0, 59), run.image.px(0, 59) + 4), (Bytes{0, 0, 255, 255}));
  EXPECT_EQ(Bytes(run.image.px(0, 0), run.image.px(0, 0) + 4), (Bytes{0, 0, 0, 0}));
}

TEST(TgaDecode, SkipsIdentificationFieldAndColourMap) {
  // A true-colour file with a 15-bit colour map of 4 entries: 8 bytes skipped.
  Bytes file = Cat(Cat(HeaderBytes(2, 1, 1, 24, 0x20, 3, 4, 15), Bytes{'i', 'd', '!'}), Bytes(8, 0xEE));
  // If the 3 id bytes or the 8 map bytes were not skipped exactly, the pixel would be made of text
  // or 0xEE bytes.
  file = Cat(file, Px(0x010203, 3));
  for (Kind kind : kAllKinds) {
    DecodeRun run = Decode(file, kind);
    ASSERT_EQ(run.result.status, tga::kOk);
    EXPECT_EQ(run.image.pixels, (Bytes{1, 2, 3}));
  }
}

TEST(TgaDecode, RunLengthRowsOfOneRunPacket) {
  const int w = 5, h = 3;
  Bytes file = HeaderBytes(10, w, h, 32, 0x28);
  // The packet header is 0x80 + 5 - 1 = 0x84, a run of 5 that fills one row. Red is 0x10 x (y + 1)
  // and alpha is y, so a value that leaked from one row into another would show.
  for (int y = 0; y < h; ++y) file = Cat(Cat(file, Bytes{uint8_t(0x80 + w - 1)}), Px(0x100000u * (y + 1), 4, uint8_t(y)));
  for (Kind kind : kAllKinds) {
    DecodeRun run = Decode(file, kind);
    ASSERT_EQ(run.result.status, tga::kOk);
    EXPECT_TRUE(run.result.rle);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(run.image.px(x, y)[0], 0x10 * (y + 1));
        EXPECT_EQ(run.image.px(x, y)[3], y);
      }
  }
}

TEST(TgaDecode, PacketsCarryOnIntoTheNextRow) {
  // 3 x 2, 24 bits, top-down: a run of 4 (row 0 and the first pixel of row 1)
  // and a literal of 2 that finishes row 1.
  Bytes file = Cat(HeaderBytes(10, 3, 2, 24, 0x20), Cat(Bytes{0x83}, Px(0x0000FF, 3)));
  // 0x01 is a literal of 2 pixels, green and then red, which end row 1 after the blue pixel the
  // run of 4 left there.
  file = Cat(Cat(file, Bytes{0x01}), Cat(Px(0x00FF00, 3), Px(0xFF0000, 3)));
  // And the same with a literal that crosses the row boundary.
  Bytes file2 = Cat(HeaderBytes(10, 3, 2, 24, 0x20), Bytes{0x03});
  for (uint32_t c : {0x01u, 0x02u, 0x03u, 0x04u}) file2 = Cat(file2, Px(c, 3));
  // The literal 0x03 holds pixels 1 to 4 and ends one pixel into row 1. The run 0x81 of value 5
  // fills the last two places, so the blue bytes read 1 2 3 4 5 5.
  file2 = Cat(Cat(file2, Bytes{0x81}), Px(0x05, 3));
  for (Kind kind : kAllKinds) {
    DecodeRun run = Decode(file, kind);
    ASSERT_EQ(run.result.status, tga::kOk);
    const uint8_t e1[] = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0};
    EXPECT_EQ(run.image.pixels, Bytes(std::begin(e1), std::end(e1)));
    DecodeRun run2 = Decode(file2, kind);
    ASSERT_EQ(run2.result.status, tga::kOk);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(run2.image.pixels[i * 3 + 2], i < 4 ? i + 1 : 5) << i;
  }
}

TEST(TgaDecode, PacketPastTheLastRowEndsAtTheImage) {
  // 2 x 1: a run of 10 pixels; the excess is dropped, nothing is written past
  // the bitmap.
  Bytes file = Cat(Cat(HeaderBytes(10, 2, 1, 24, 0x20), Bytes{0x89}), Px(0x123456, 3));
  // 0x89 is a run of 10 for an image of 2 pixels. Comparing the whole pixel vector also checks
  // that the image kept its size of 6 bytes.
  for (Kind kind : kAllKinds) {
    DecodeRun run = Decode(file, kind);
    ASSERT_EQ(run.result.status, tga::kOk);
    EXPECT_EQ(run.image.pixels, (Bytes{0x12, 0x34, 0x56, 0x12, 0x34, 0x56}));
  }
}

TEST(TgaDecode, Failures) {
  // 18 header bytes and two rows of 6. The cut cases below take bytes off these files: one byte
  // off cuts the last row short, and 6 off removes it whole.
  Bytes okPlain = Cat(HeaderBytes(2, 2, 2, 24, 0x20), Bytes(12, 7));
  Bytes okRle = Cat(HeaderBytes(10, 2, 2, 24, 0x20), Cat(Bytes{0x83}, Px(1, 3)));
  struct Case {
    const char* name;
    Bytes file;
    int status;
    // Whether the bitmap had been made when decoding failed. Faults in the header, id field,
    // colour map, size or format are found before the create hook is called, while pixel data that
    // runs out is found after it.
    bool created;
  };
  // The unsupported cases carry enough data, so a length check can't be what refuses them: the
  // 16-bit index file has 6 map bytes and 8 index bytes. In "rle packet header missing" the run
  // 0x81 fills row 0 exactly, and row 1 then finds no packet at all.
  std::vector<Case> cases = {
      {"empty", {}, tga::kParse, false},
      {"header cut", Bytes(okPlain.begin(), okPlain.begin() + 17), tga::kParse, false},
      {"id field cut", Cat(HeaderBytes(2, 1, 1, 24, 0, 10), Bytes(5, 0)), tga::kParse, false},
      {"colour map cut", Cat(HeaderBytes(2, 1, 1, 24, 0, 0, 4, 24), Bytes(11, 0)), tga::kParse, false},
      {"plain row cut", Bytes(okPlain.begin(), okPlain.end() - 1), tga::kParse, true},
      {"plain second row missing", Bytes(okPlain.begin(), okPlain.end() - 6), tga::kParse, true},
      {"rle run value cut", Bytes(okRle.begin(), okRle.end() - 1), tga::kParse, true},
      {"rle packet header missing", Cat(HeaderBytes(10, 2, 2, 24, 0x20), Cat(Bytes{0x81}, Px(1, 3))), tga::kParse, true},
      {"rle literal cut", Cat(HeaderBytes(10, 2, 1, 24, 0x20), Cat(Bytes{0x01}, Px(1, 3))), tga::kParse, true},
      {"width 0", Cat(HeaderBytes(2, 0, 2, 24, 0), Bytes(12, 0)), tga::kParse, false},
      {"height 0", Cat(HeaderBytes(2, 2, 0, 24, 0), Bytes(12, 0)), tga::kParse, false},
      {"grey row cut", Cat(HeaderBytes(3, 2, 2, 8, 0), Bytes(3, 0)), tga::kParse, true},
      {"grey run cut", Cat(HeaderBytes(11, 2, 2, 16, 0), Bytes{0x83, 1}), tga::kParse, true},
      {"grey 24 bits", Cat(HeaderBytes(11, 2, 2, 24, 0), Bytes(12, 0)), tga::kUnsupportedFormat, false},
      {"grey 32 bits run-length", Cat(HeaderBytes(11, 2, 2, 32, 0), Bytes(16, 0)), tga::kUnsupportedFormat, false},
      {"grey 15 bits", Cat(HeaderBytes(3, 2, 2, 15, 0), Bytes(8, 0)), tga::kUnsupportedFormat, false},
      {"colour map cut", Cat(HeaderBytes(1, 2, 2, 8, 0, 0, 2, 24), Bytes(5, 0)), tga::kParse, false},
      {"colour-mapped without a map", Cat(HeaderBytes(1, 2, 2, 8, 0), Bytes(4, 0)), tga::kUnsupportedFormat, false},
      {"colour map of 8-bit entries", Cat(HeaderBytes(9, 2, 2, 8, 0, 0, 2, 8), Bytes(6, 0)), tga::kUnsupportedFormat,
       false},
      {"16-bit indices", Cat(HeaderBytes(1, 2, 2, 16, 0, 0, 2, 24), Bytes(14, 0)), tga::kUnsupportedFormat, false},
      {"8 bits true colour", Cat(HeaderBytes(2, 2, 2, 8, 0), Bytes(4, 0)), tga::kUnsupportedFormat, false},
      {"16 bits in type 0", Cat(HeaderBytes(0, 2, 2, 16, 0), Bytes(8, 0)), tga::kUnsupportedFormat, false},
      {"type 12", Cat(HeaderBytes(12, 2, 2, 8, 0), Bytes(4, 0)), tga::kCompressionNotSupported, false},
      {"type 255", Cat(HeaderBytes(255, 2, 2, 24, 0), Bytes(12, 0)), tga::kCompressionNotSupported, false},
  };
  for (const Case& c : cases) {
    for (Kind kind : kAllKinds) {
      DecodeRun run = Decode(c.file, kind);
      EXPECT_EQ(run.result.status, c.status) << c.name << " kind " << int(kind);
      EXPECT_EQ(run.result.created, c.created) << c.name << " kind " << int(kind);
    }
  }
}

TEST(TgaDecode, CreateFailureIsPassedOn) {
  DecodeRun run;
  // The hook's own code must reach the caller unchanged, and `created` must stay false because
  // there is no bitmap to release.
  run.createStatus = tga::kOutOfMemory;
  run = Decode(Cat(HeaderBytes(2, 1, 1, 24, 0), Bytes(3, 0)), Kind::kMemory, run);
  EXPECT_EQ(run.result.status, tga::kOutOfMemory);
  EXPECT_FALSE(run.result.created);
}

TEST(TgaDecode, TypesUpToEightReadAsPlainTrueColour) {
  // Depth 24 wins over the type here: types 1 and 3 are read as true colour too, not as indices or
  // grey. The run-length types have no such freedom, as the 24-bit type 11 file in Failures is
  // refused.
  for (uint8_t type : {0, 1, 2, 3, 4, 8}) {
    DecodeRun run = Decode(Cat(HeaderBytes(type, 1, 1, 24, 0x20), Px(0xABCDEF, 3)));
    ASSERT_EQ(run.result.status, tga::kOk) << int(type);
    EXPECT_EQ(run.image.pixels, (Bytes{0xAB, 0xCD, 0xEF}));
  }
}

TEST(TgaDecode, ExactSourcesGetExactlyTheBytesNeededInOrder) {
  // Plain: header, id field, colour map, then one request per row.
  Bytes plain = Cat(Cat(HeaderBytes(2, 3, 2, 24, 0x20, 2, 1, 32), Bytes(2 + 4, 0)), Bytes(18, 1));
  ReadingSource r1;
  ASSERT_EQ(Decode(plain, Kind::kExact, {}, &r1).result.status, tga::kOk);
  // 18 for the header, 2 for the id field, 4 for one 32-bit map entry, then 9 for each row of 3
  // pixels. An exact source may not be read ahead, so a larger or merged request would be a fault
  // even if the pixels came out right.
  EXPECT_EQ(r1.requests, (std::vector<size_t>{18, 2, 4, 9, 9}));
  // Run-length: per packet header, run value and literal group.
  Bytes rle = Cat(HeaderBytes(10, 3, 2, 32, 0x20), Cat(Bytes{0x84}, Px(1, 4)));
  rle = Cat(Cat(rle, Bytes{0x00}), Px(2, 4));
  ReadingSource r2;
  ASSERT_EQ(Decode(rle, Kind::kExact, {}, &r2).result.status, tga::kOk);
  // The run 0x84 covers 5 pixels and so crosses into row 1, yet its header and value are asked for
  // once. The literal 0x00 then supplies the sixth pixel.
  EXPECT_EQ(r2.requests, (std::vector<size_t>{18, 1, 4, 1, 4}));
  Bytes lit = Cat(Cat(HeaderBytes(10, 3, 1, 24, 0x20), Bytes{0x02}), Bytes(9, 3));
  ReadingSource r3;
  ASSERT_EQ(Decode(lit, Kind::kExact, {}, &r3).result.status, tga::kOk);
  // A literal group is one request: 3 pixels of 3 bytes make 9, not three requests of 3.
  EXPECT_EQ(r3.requests, (std::vector<size_t>{18, 1, 9}));
}

TEST(TgaDecode, BufferedSourceWithPartialReadsGivesTheSamePixels) {
  // Reads that deliver less than asked make packets and rows straddle the
  // read-ahead window; rows of 80000 bytes are longer than it.
  std::mt19937 rng(7);
  struct Shape {
    uint16_t w, h;
  } shapes[] = {{700, 130}, {20000, 3}};
  for (int bpp : {3, 4}) {
    for (const Shape& sh : shapes) {
      Bytes stored = RandomPixels(rng, size_t(sh.w) * sh.h, bpp, 5);
      Bytes plain = Cat(HeaderBytes(2, sh.w, sh.h, uint8_t(bpp * 8), 0x20), stored);
      Bytes rle = HeaderBytes(10, sh.w, sh.h, uint8_t(bpp * 8), 0x20);
      // Rle ends its packets at the end of the row, so the packets straddle reads but not rows.
      // Packets that cross rows have their own test above.
      for (int y = 0; y < sh.h; ++y) rle = Cat(rle, Rle(&stored[size_t(y) * sh.w * bpp], sh.w, bpp));
      for (const Bytes* file : {&plain, &rle}) {
        DecodeRun mem = Decode(*file);
        ASSERT_EQ(mem.result.status, tga::kOk);
        // A chunk of 1 makes every delivery partial, so that each header, value and row has to be
        // pieced together. SIZE_MAX sets no limit, and the decode from memory is the yardstick for
        // all of them.
        for (size_t chunk : {size_t(1), size_t(1000), size_t(65535), SIZE_MAX}) {
          ReadingSource r;
          r.maxChunk = chunk;
          DecodeRun buffered = Decode(*file, Kind::kBuffered, {}, &r);
          ASSERT_EQ(buffered.result.status, tga::kOk) << chunk;
          EXPECT_TRUE(buffered.image.pixels == mem.image.pixels) << "chunk " << chunk << " width " << sh.w;
        }
      }
    }
  }
}

TEST(TgaDecode, EncodedRowsReadBackOnEverySource) {
  std::mt19937 rng(42);
  for (int bpp : {3, 4}) {
    for (uint16_t w : {1, 2, 3, 17, 129, 300}) {
      const uint16_t h = 7;
      Bytes stored = RandomPixels(rng, size_t(w) * h, bpp, 3);
      Bytes file = HeaderBytes(10, w, h, uint8_t(bpp * 8), 0x20);
      for (int y = 0; y < h; ++y) file = Cat(file, Rle(&stored[size_t(y) * w * bpp], w, bpp));
      for (Kind kind : kAllKinds) {
        DecodeRun run = Decode(file, kind);
        ASSERT_EQ(run.result.status, tga::kOk);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
          const uint8_t* s = &stored[i * bpp];
          const uint8_t* d = &run.image.pixels[i * bpp];
          // Stored pixels are B G R (A) and the image is R G B (A), so bytes 0 and 2 change places
          // while green and alpha keep theirs.
          ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0] && (bpp == 3 || d[3] == s[3]))
              << "w " << w << " bpp " << bpp << " pixel " << i;
        }
      }
    }
  }
}

TEST(TgaDecode, OtherBitmapLayoutsGetTheSameColours) {
  // The row readers write through the bitmap's offsets when its layout is
  // not the one they write directly.
  std::mt19937 rng(9);
  // The offsets must be below the pixel size. The layouts are BGRA, ARGB and one of 5 bytes whose
  // byte 3 belongs to no channel. Files of 24 bits give no alpha, so the byte at `a` is not
  // checked for them.
  struct L {
    size_t pb;
    uint8_t r, g, b, a;
  } layouts[] = {{4, 2, 1, 0, 3}, {4, 1, 2, 3, 0}, {5, 4, 0, 2, 1}};
  for (int bpp : {3, 4}) {
    const uint16_t w = 70, h = 5;
    Bytes stored = RandomPixels(rng, size_t(w) * h, bpp, 4);
    Bytes plain = Cat(HeaderBytes(2, w, h, uint8_t(bpp * 8), 0x20), stored);
    Bytes rle = HeaderBytes(10, w, h, uint8_t(bpp * 8), 0x20);
    for (int y = 0; y < h; ++y) rle = Cat(rle, Rle(&stored[size_t(y) * w * bpp], w, bpp));
    for (const Bytes* file : {&plain, &rle}) {
      for (const L& l : layouts) {
        for (Kind kind : kAllKinds) {
          // A new run for each decode, so that the image and the status can't be left over from
          // the one before.
          DecodeRun run;
          run.pixelBytes = l.pb;
          run.offsets[0] = l.r;
          run.offsets[1] = l.g;
          run.offsets[2] = l.b;
          run.offsets[3] = l.a;
          run = Decode(*file, kind, run);
          ASSERT_EQ(run.result.status, tga::kOk);
          for (size_t i = 0; i < size_t(w) * h; ++i) {
            const uint8_t* s = &stored[i * bpp];
            const uint8_t* d = &run.image.pixels[i * l.pb];
            ASSERT_TRUE(d[l.r] == s[2] && d[l.g] == s[1] && d[l.b] == s[0] && (bpp == 3 || d[l.a] == s[3]))
                << "pixel " << i << " pb " << l.pb << " bpp " << bpp;
          }
        }
      }
    }
  }
}

TEST(TgaDecode, ProgressEveryFiftyRowsThenTotal) {
  Bytes file = Cat(HeaderBytes(2, 1, 120, 24, 0), Bytes(360, 0));
  DecodeRun run = Decode(file, Kind::kMemory, {}, nullptr, true);
  ASSERT_EQ(run.result.status, tga::kOk);
  // A call comes after rows 0, 50 and 100, and a last one gives the total of 120.
  EXPECT_EQ(run.progress, (std::vector<uint64_t>{0, 50, 100, 120}));
  Bytes exact50 = Cat(HeaderBytes(2, 1, 50, 24, 0), Bytes(150, 0));
  // The last row of this image is number 49, so 50 is reported once, as the total.
  EXPECT_EQ(Decode(exact50, Kind::kMemory, {}, nullptr, true).progress, (std::vector<uint64_t>{0, 50}));
}

TEST(TgaDecode, CancelStopsAfterThatRowAndClearsTheRest) {
  // Bottom-up 2 x 120: the first stored row is the bottom row.
  Bytes file = Cat(HeaderBytes(2, 2, 120, 24, 0), Bytes(720, 0x5A));
  for (long at : {0L, 1L}) {
    DecodeRun run;
    run.cancelAt = at;
    run = Decode(file, Kind::kMemory, run);
    EXPECT_EQ(run.result.status, tga::kCanceled);
    EXPECT_TRUE(run.result.created);
    EXPECT_EQ(run.progress.size(), size_t(at + 1));   // no call after the cancel
    // The first call comes after 1 row and the second, with value 50, after 51. Stored bottom
    // first, these are the rows from y = 119 or from y = 69 down to the bottom; the rows above
    // must be 0 and not the 0xAB fill.
    const size_t rowsRead = at == 0 ? 1 : 51;
    for (uint32_t y = 0; y < 120; ++y) {
      bool read = y >= 120 - rowsRead;
      for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(run.image.px(x, y)[0], read ? 0x5A : 0) << y;
    }
  }
}

// ---- large images ------------------------------------------------------------------

// Run-length packets of one row of `b`-byte pixels: runs of two or more,
// literals between them, none longer than 128 pixels.
Bytes PacketsOf(const uint8_t* row, size_t width, size_t b) {
  // Works for any pixel size, as grey and index files need 1 or 2 bytes. Its choices differ from
  // EncodeRleRow's: a literal may take the last pixel of the row, so WXYZ is one literal of 4
  // here. Only the decoded pixels matter to its callers.
  Bytes out;
  auto same = [&](size_t x, size_t y) { return memcmp(row + x * b, row + y * b, b) == 0; };
  for (size_t x = 0; x < width;) {
    size_t n = 1;
    while (x + n < width && n < 128 && same(x, x + n)) ++n;
    // No pair starts at x, so a literal grows until the next two pixels are equal or it holds 128.
    // For ABCCC it stops before the first C, at n = 2, and the next turn finds the run of 3.
    if (n < 2) {
      while (x + n < width && n < 128 && !(x + n + 1 < width && same(x + n, x + n + 1))) ++n;
      out.push_back(uint8_t(n - 1));
      out.insert(out.end(), row + x * b, row + (x + n) * b);
    } else {
      out.push_back(uint8_t(0x80 | (n - 1)));
      out.insert(out.end(), row + x * b, row + (x + 1) * b);
    }
    x += n;
  }
  return out;
}

// A bitmap somewhere in a larger buffer: rows `pad` bytes apart beyond the
// pixels, the first at `lead` bytes in, laid out top row first or (with
// negative row bytes) bottom row first.
struct PlacedImage {
  size_t lead = 0, pad = 0;
  bool bottomFirst = false;
  uint32_t width = 0, height = 0;
  size_t pb = 0;
  Bytes buffer;
  uint8_t* top = nullptr;
  ptrdiff_t rowBytes = 0;
  static int Create(void* ctx, uint32_t w, uint32_t h, bool alpha, tga::PixelLayout* out) noexcept {
    auto* m = static_cast<PlacedImage*>(ctx);
    m->width = w;
    m->height = h;
    m->pb = alpha ? 4 : 3;
    const size_t stride = w * m->pb + m->pad;
    // Filled with 0xCD in front, in the gaps and behind, so that a store beyond a row can be seen
    // afterwards. The 8 bytes at the end lie behind the last row and its gap.
    m->buffer.assign(m->lead + stride * h + 8, 0xCD);
    // `top` is the top row of the picture in both layouts. Laid out bottom first, that row has the
    // highest address and the row step is negative, so top + y x rowBytes holds for either. The
    // height must be at least 1, or h - 1 would wrap.
    m->top = m->buffer.data() + m->lead + (m->bottomFirst ? stride * (h - 1) : 0);
    m->rowBytes = m->bottomFirst ? -ptrdiff_t(stride) : ptrdiff_t(stride);
    *out = tga::PixelLayout{};
    out->pixels = m->top;
    out->rowBytes = m->rowBytes;
    out->pixelBytes = m->pb;
    out->alphaOffset = alpha ? 3 : 255;
    out->alpha = alpha;
    return tga::kOk;
  }
  // The pixels, rows top first without gaps; the bytes around them must
  // still be the fill.
  Bytes Pixels() const {
    Bytes px;
    const size_t row = size_t(width) * pb;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* r = top + ptrdiff_t(y) * rowBytes;
      px.insert(px.end(), r, r + row);
      for (size_t k = 0; k < pad; ++k) EXPECT_EQ(r[row + k], 0xCD) << "gap after row " << y;
    }
    for (size_t k = 0; k < lead; ++k) EXPECT_EQ(buffer[k], 0xCD) << "lead byte " << k;
    EXPECT_EQ(buffer.back(), 0xCD);
    return px;
  }
};

tga::DecodeResult DecodeInto(const Bytes& file, PlacedImage& m) {
  tga::DecodeHooks hooks;
  hooks.ctx = &m;
  hooks.create = PlacedImage::Create;
  kit::Source src(file.data(), file.size());
  return tga::Decode(src, hooks);
}

// Takes the placement by value, so one set of lead and pad values can serve several decodes. `top`
// points into the buffer of the very object decoded into, so a PlacedImage should be copied before
// decoding, as here, and not after.
Bytes DecodePlaced(const Bytes& file, PlacedImage m) {
  const tga::DecodeResult r = DecodeInto(file, m);
  EXPECT_EQ(r.status, tga::kOk);
  return r.status == tga::kOk ? m.Pixels() : Bytes();
}

// Images too large for the caches, stored bottom row first (and top first
// into bitmaps laid out bottom first), are written at descending addresses
// with streaming stores. Every pixel depth, plain and run-length, left to
// right and mirrored, into bitmaps with and without gaps and at odd
// addresses: the same pixels as the scalar path and as the same image
// stored top row first; cut short, the file is refused.
TEST(TgaDecode, LargeImagesWrittenUpwardsDecodeAlike) {
  struct Case {
    const char* name;
    uint8_t type, depth, descriptor, mapBits;
    bool alphaOut;
    // Used with 0x8000 to keep the alpha bit clear in the whole image, which must then come out
    // opaque on the streaming path as well.
    uint16_t clearBits;   // bits of every stored pixel forced to 0
  } cases[] = {
      {"8-bit grey", 3, 8, 0, 0, false, 0},
      {"16-bit grey and alpha", 3, 16, 8, 0, true, 0},
      {"8-bit indices, 24-bit map", 1, 8, 0, 24, false, 0},
      {"8-bit indices, 16-bit map with alpha bit", 1, 8, 1, 16, true, 0},
      {"15 bits", 2, 15, 0, 0, false, 0},
      {"16 bits, alpha bit", 2, 16, 1, 0, true, 0},
      {"16 bits, alpha bit never set", 2, 16, 1, 0, true, 0x8000},
      {"24 bits", 2, 24, 0, 0, false, 0},
      {"32 bits", 2, 32, 8, 0, true, 0},
  };
  std::mt19937 rng(17);
  // An odd width: rows are 4593 or 6124 bytes, neither a multiple of 16, so the alignment changes
  // from row to row.
  const uint16_t w = 1531;
  for (const Case& c : cases) {
    const size_t stored = (c.depth + 7) / 8, pb = c.alphaOut ? 4 : 3;
    // The division rounds down and 2 rows are added, so the pixels exceed kStreamingBytes by at
    // least one row whatever the pixel size.
    const uint16_t h = uint16_t(tga::kStreamingBytes / (size_t(w) * pb) + 2);
    // Segments of one colour or of noise, as images have.
    Bytes px(size_t(w) * h * stored);
    for (size_t i = 0; i < px.size();) {
      // Both the position and the size left are multiples of the stored pixel size, so a segment
      // always ends on a pixel.
      const size_t n = std::min<size_t>((1 + rng() % 64) * stored, px.size() - i);
      const bool flat = rng() % 2;
      uint32_t v = rng();
      for (size_t k = 0; k < n; ++k, ++i) {
        if (!flat) v = rng();
        // In a flat segment k % stored picks the same byte of v for the same place in each pixel,
        // so the pixels are equal and form runs. In noise v is drawn anew for each byte.
        px[i] = flat ? uint8_t(v >> (8 * (k % stored))) : uint8_t(v);
      }
    }
    if (c.clearBits)
      for (size_t i = 0; i < px.size(); i += 2) {
        // Clears the low byte of the mask in the first stored byte and the high byte in the
        // second: 0x8000 leaves the first alone and does & 0x7F on the second. The step of 2 fits
        // because the case that sets clearBits has 16-bit pixels.
        px[i] &= uint8_t(~c.clearBits);
        px[i + 1] &= uint8_t(~(c.clearBits >> 8));
      }
    Bytes map;
    // 256 entries, so that every index value has one: 768 bytes for 24-bit entries and 512 for
    // 16-bit ones. Without a map the condition fails at once and the map stays empty.
    for (int i = 0; c.mapBits && i < 256 * c.mapBits / 8; ++i) map.push_back(uint8_t(rng()));
    for (bool rle : {false, true}) {
      for (bool mirrored : {false, true}) {
        // The file, rows in the order and direction the descriptor says.
        auto file = [&](bool topDown) {
          const uint8_t descriptor =
              uint8_t(c.descriptor | (topDown ? tga::kDescriptorTopDown : 0) | (mirrored ? 0x10 : 0));
          Bytes f = HeaderBytes(uint8_t(c.type + (rle ? 8 : 0)), w, h, c.depth, descriptor, 0,
                                c.mapBits ? 256 : 0, c.mapBits);
          f = Cat(f, map);
          Bytes row(size_t(w) * stored);
          for (uint16_t i = 0; i < h; ++i) {
            // `px` holds the picture top row first and left to right. The rows and pixels are
            // reordered to match the descriptor, so every file built here decodes to the same
            // picture and can be held against the same result.
            const uint8_t* src = &px[size_t(topDown ? i : h - 1 - i) * row.size()];
            for (size_t x = 0; x < w; ++x)
              memcpy(&row[x * stored], src + (mirrored ? w - 1 - x : x) * stored, stored);
            if (rle) {
              const Bytes packets = PacketsOf(row.data(), w, stored);
              f.insert(f.end(), packets.begin(), packets.end());
            } else {
              f.insert(f.end(), row.begin(), row.end());
            }
          }
          return f;
        };
        SCOPED_TRACE(std::string(c.name) + (rle ? ", run-length" : ", plain") + (mirrored ? ", mirrored" : ""));
        const Bytes bottomUp = file(false), topDown = file(true);
        // The yardstick comes from the scalar path. The vector kernels go back on before the first
        // ASSERT, which may leave the test early and would otherwise leave them off for the tests
        // that follow.
        tga::UseVectorKernels(false);
        const Bytes want = DecodePlaced(bottomUp, {});
        tga::UseVectorKernels(true);
        ASSERT_EQ(want.size(), size_t(w) * h * pb);
        EXPECT_TRUE(DecodePlaced(topDown, {}) == want) << "top-down";
        PlacedImage odd;
        odd.lead = 1;
        odd.pad = 5;
        EXPECT_TRUE(DecodePlaced(bottomUp, {}) == want) << "bottom-up";
        EXPECT_TRUE(DecodePlaced(bottomUp, odd) == want) << "bottom-up, rows at odd addresses";
        odd.bottomFirst = true;
        // Here the file is top-down and the bitmap is upside down in memory, so the rows again go
        // to descending addresses.
        EXPECT_TRUE(DecodePlaced(topDown, odd) == want) << "top-down into rows laid out bottom first";
        // Data ending halfway: refused after the rows that were there.
        const Bytes cut(bottomUp.begin(), bottomUp.begin() + ptrdiff_t(bottomUp.size() / 2));
        PlacedImage m;
        // Calls DecodeInto directly, as DecodePlaced expects success. The bitmap exists by the
        // time the data runs out, so `created` is true along with the parse error.
        const tga::DecodeResult r = DecodeInto(cut, m);
        EXPECT_EQ(r.status, tga::kParse);
        EXPECT_TRUE(r.created);
      }
    }
  }
}

// Plain images larger than 3/4 of the last-level cache, rows written top
// row first at ascending addresses, go out through streaming stores too:
// the same pixels as the scalar path, at odd addresses and with gaps, and
// nothing written beside them.
TEST(TgaDecode, ImagesBeyondTheCacheWrittenDownwardsDecodeAlike) {
  const size_t cache = rbk::LastCacheBytes();
  // Without a cache size the image can't be made large enough on purpose. The limit of 96 MiB
  // bounds the memory used and keeps the height within 16 bits: at 24 bits it gives 12284 rows.
  if (cache == 0 || cache > (size_t{96} << 20)) GTEST_SKIP() << "last-level cache size unknown or too large";
  std::mt19937 rng(23);
  const uint16_t w = 2049;
  for (const uint8_t depth : {uint8_t(24), uint8_t(32)}) {
    const size_t stored = depth / 8;
    // Three quarters of the cache divided by the bytes of a row, rounded down, plus 2 rows, which
    // puts the image over the threshold by at least one row.
    const uint16_t h = uint16_t(cache / 4 * 3 / (size_t(w) * stored) + 2);
    Bytes px(size_t(w) * h * stored);
    for (uint8_t& b : px) b = uint8_t(rng());
    const Bytes f = Cat(HeaderBytes(2, w, h, depth, uint8_t((depth == 32 ? 8 : 0) | tga::kDescriptorTopDown)), px);
    SCOPED_TRACE(int(depth));
    tga::UseVectorKernels(false);
    const Bytes want = DecodePlaced(f, {});
    tga::UseVectorKernels(true);
    ASSERT_EQ(want.size(), size_t(w) * h * stored);
    EXPECT_TRUE(DecodePlaced(f, {}) == want);
    PlacedImage odd;
    odd.lead = 3;
    odd.pad = 7;
    EXPECT_TRUE(DecodePlaced(f, odd) == want) << "rows at odd addresses";
  }
}

// ---- encoding --------------------------------------------------------------------

struct Capture {
  std::vector<Bytes> blocks;
  // The sink keeps the address of this object, so a Capture must stay where it was made; a copy
  // would still write to the first one.
  kit::Sink sink{Capture::Write, this};
  static bool Write(void* ctx, const uint8_t* data, size_t n) noexcept {
    // Each write is kept as a block of its own, so tests can check not just the bytes but how they
    // were handed over: the header first, then one block per row.
    static_cast<Capture*>(ctx)->blocks.emplace_back(data, data + n);
    return true;
  }
  Bytes all() const {
    Bytes out;
    for (auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

struct ProgressLog {
  std::vector<uint64_t> values;
  long cancelAt = -1;
  static bool Hook(void* ctx, uint64_t value, uint64_t) noexcept {
    auto* p = static_cast<ProgressLog*>(ctx);
    p->values.push_back(value);
    // The same rule as ProgressHook: true cancels, and the default of -1 matches no call.
    return long(p->values.size()) - 1 == p->cancelAt;
  }
};

// The layout only points into `px`, so the vector must outlive it and not be resized. Channels
// that don't exist are given as 255, and a grey layout has its grey at the red offset.
tga::PixelLayout Layout(Bytes& px, size_t pixelBytes, ptrdiff_t rowBytes, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                        bool gray, bool alpha) {
  tga::PixelLayout l;
  l.pixels = px.data();
  l.pixelBytes = pixelBytes;
  l.rowBytes = rowBytes;
  l.redOffset = r;
  l.greenOffset = g;
  l.blueOffset = b;
  l.alphaOffset = a;
  l.gray = gray;
  l.alpha = alpha;
  return l;
}

TEST(TgaEncode, OnePixelRgbIsTwentyOneBytes) {
  Bytes px = {0x10, 0x20, 0x30};
  Capture cap;
  ASSERT_EQ(tga::Encode(Layout(px, 3, 3, 0, 1, 2, 255, false, false), 1, 1, false, cap.sink, {}),
            tga::kOk);
  // An 18-byte header and one pixel, 18 + 3 = 21. Byte 12 is the width, 14 the height, 16 the
  // depth of 24, and the pixel R G B 10 20 30 is stored as 30 20 10.
  const uint8_t expect[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0x20, 0x30, 0x20, 0x10};
  EXPECT_EQ(cap.all(), Bytes(std::begin(expect), std::end(expect)));
  EXPECT_EQ(cap.blocks.size(), 2u);   // header, then one block per row
}

TEST(TgaEncode, PixelBytesByLayout) {
  // Two pixels per layout; expected stored bytes.
  struct Case {
    const char* name;
    Bytes px;
    size_t pb;
    uint8_t r, g, b, a;
    // The alpha flag alone decides between 24 and 32 bits. RGBX and XBGR have 4 bytes per pixel
    // but no alpha, so their fourth byte must not reach the file; grey with alpha is written as 32
    // bits.
    bool gray, alpha;
    Bytes expect;
  } cases[] = {
      {"g", {7, 9}, 1, 0, 255, 255, 255, true, false, {7, 7, 7, 9, 9, 9}},
      {"gA", {7, 1, 9, 2}, 2, 0, 255, 255, 1, true, true, {7, 7, 7, 1, 9, 9, 9, 2}},
      {"Ag", {1, 7, 2, 9}, 2, 1, 255, 255, 0, true, true, {7, 7, 7, 1, 9, 9, 9, 2}},
      {"RGB", {1, 2, 3, 4, 5, 6}, 3, 0, 1, 2, 255, false, false, {3, 2, 1, 6, 5, 4}},
      {"BGR", {3, 2, 1, 6, 5, 4}, 3, 2, 1, 0, 255, false, false, {3, 2, 1, 6, 5, 4}},
      {"RGBA", {1, 2, 3, 9, 4, 5, 6, 8}, 4, 0, 1, 2, 3, false, true, {3, 2, 1, 9, 6, 5, 4, 8}},
      {"BGRA", {3, 2, 1, 9, 6, 5, 4, 8}, 4, 2, 1, 0, 3, false, true, {3, 2, 1, 9, 6, 5, 4, 8}},
      {"ARGB", {9, 1, 2, 3, 8, 4, 5, 6}, 4, 1, 2, 3, 0, false, true, {3, 2, 1, 9, 6, 5, 4, 8}},
      {"ABGR", {9, 3, 2, 1, 8, 6, 5, 4}, 4, 3, 2, 1, 0, false, true, {3, 2, 1, 9, 6, 5, 4, 8}},
      {"RGBX", {1, 2, 3, 0, 4, 5, 6, 0}, 4, 0, 1, 2, 255, false, false, {3, 2, 1, 6, 5, 4}},
      {"XBGR", {0, 3, 2, 1, 0, 6, 5, 4}, 4, 3, 2, 1, 255, false, false, {3, 2, 1, 6, 5, 4}},
  };
  for (auto& c : cases) {
    for (bool rle : {false, true}) {
      Capture cap;
      ASSERT_EQ(tga::Encode(Layout(c.px, c.pb, ptrdiff_t(2 * c.pb), c.r, c.g, c.b, c.a, c.gray, c.alpha), 2, 1, rle,
                            cap.sink, {}),
                tga::kOk);
      ASSERT_EQ(cap.blocks.size(), 2u);
      EXPECT_EQ(cap.blocks[0][16], c.alpha ? 32 : 24) << c.name;
      Bytes row = cap.blocks[1];
      if (rle) {   // two different pixels: two literals of one
        size_t bpp = c.alpha ? 4 : 3;
        ASSERT_EQ(row.size(), 2 + 2 * bpp) << c.name;
        EXPECT_EQ(row[0], 0);
        EXPECT_EQ(row[1 + bpp], 0);
        // The second packet header is removed before the first, as removing the first would shift
        // the second down by one. What remains is the plain row, so one expected value serves both
        // codings.
        row.erase(row.begin() + ptrdiff_t(1 + bpp));
        row.erase(row.begin());
      }
      EXPECT_EQ(row, c.expect) << c.name << " rle " << rle;
    }
  }
}

TEST(TgaEncode, RowsTopFirstWithRowPadding) {
  // 2 x 2 RGBA with 4 padding bytes per row.
  Bytes px = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
  Capture cap;
  // Rows are 12 bytes apart, 8 of pixels and 4 of 0xEE. The file must have 18 + 16 bytes, with no
  // padding in it.
  ASSERT_EQ(tga::Encode(Layout(px, 4, 12, 0, 1, 2, 3, false, true), 2, 2, false, cap.sink, {}), tga::kOk);
  Bytes all = cap.all();
  ASSERT_EQ(all.size(), 18u + 16u);
  EXPECT_EQ(all[17], 0x28);
  const uint8_t rows[] = {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16};
  EXPECT_EQ(Bytes(all.begin() + 18, all.end()), Bytes(std::begin(rows), std::end(rows)));
}

TEST(TgaEncode, ProgressAndCancel) {
  Bytes px(120 * 3, 0);
  tga::PixelLayout l = Layout(px, 3, 3, 0, 1, 2, 255, false, false);
  ProgressLog log;
  Capture cap;
  ASSERT_EQ(tga::Encode(l, 1, 120, false, cap.sink, {&log, ProgressLog::Hook}), tga::kOk);
  EXPECT_EQ(log.values, (std::vector<uint64_t>{0, 50, 100, 120}));
  ProgressLog cancel;
  // Cancels at the call after the first row. That row has already been written by then, which is
  // why two blocks are expected, and no closing progress call may follow.
  cancel.cancelAt = 0;
  Capture cap2;
  EXPECT_EQ(tga::Encode(l, 1, 120, true, cap2.sink, {&cancel, ProgressLog::Hook}), tga::kCanceled);
  EXPECT_EQ(cancel.values, (std::vector<uint64_t>{0}));
  EXPECT_EQ(cap2.blocks.size(), 2u);   // the header and the first row
}

// ---- kernels ------------------------------------------------------------------------

TEST(TgaKernels, FastSwapAgreesWithScalar) {
  std::mt19937 rng(3);
  for (unsigned bpp : {3u, 4u}) {
    // Every width below 100, 0 included, so that the fast form meets all the remainders its blocks
    // can leave.
    for (size_t w = 0; w < 100; ++w) {
      // The spare byte makes the output buffers one longer than the row. The fast and scalar
      // results are compared with it included, and it must keep its 0x77.
      Bytes in(w * bpp + 1);
      for (auto& b : in) b = uint8_t(rng());
      Bytes a(in.size(), 0x77), b(in.size(), 0x77);
      tga::SwapRedBlueScalar(in.data(), w, bpp, a.data());
      tga::SwapRedBlue(in.data(), w, bpp, b.data());
      ASSERT_EQ(a, b) << "bpp " << bpp << " width " << w;
      EXPECT_EQ(b.back(), 0x77);   // nothing written past the row
    }
  }
}

TEST(TgaKernels, SelectedKernelsAgreeWithScalarOnEveryLayout) {
  struct L {
    size_t pb;
    uint8_t r, g, b, a;
    bool gray, alpha;
  } layouts[] = {{3, 0, 1, 2, 255, false, false}, {3, 2, 1, 0, 255, false, false}, {4, 0, 1, 2, 3, false, true},
                 {4, 2, 1, 0, 3, false, true},    {4, 1, 2, 3, 0, false, true},    {4, 3, 2, 1, 0, false, true},
                 {4, 0, 1, 2, 255, false, false}, {4, 2, 1, 0, 255, false, false}, {1, 0, 255, 255, 255, true, false},
                 {2, 0, 255, 255, 1, true, true}, {2, 1, 255, 255, 0, true, true}};
  std::mt19937 rng(5);
  // 37 leaves a remainder after blocks of 4, 8, 16 or 32 pixels, so the kernels' tail handling is
  // used too.
  const size_t w = 37;
  for (const L& lt : layouts) {
    for (unsigned bpp : {3u, 4u}) {
      if (!lt.gray) {   // decoding writes colour layouts only
        Bytes stored(w * bpp);
        for (auto& b : stored) b = uint8_t(rng());
        // Both outputs start as zeros, so a byte that belongs to no channel, like the X of RGBX,
        // must be treated alike by the selected kernel and the scalar one.
        Bytes d1(w * lt.pb, 0), d2(w * lt.pb, 0);
        // The target has alpha only when the stored pixels have it too, as with the bitmaps made
        // for decoding 24-bit files.
        tga::PixelLayout l = Layout(d1, lt.pb, ptrdiff_t(w * lt.pb), lt.r, lt.g, lt.b, lt.a, false, lt.alpha && bpp == 4);
        tga::StoreRowScalar(stored.data(), w, bpp, d1.data(), l);
        tga::SelectStoreKernel(l, bpp)(stored.data(), w, bpp, d2.data(), l);
        EXPECT_EQ(d1, d2) << "store pb " << lt.pb << " bpp " << bpp;
      }
      // Encoding writes 32 bits exactly when the bitmap has alpha, so the other pairings don't
      // arise for gathering. Storing was tested with both sizes above.
      if ((bpp == 4) != lt.alpha) continue;
      Bytes src(w * lt.pb);
      for (auto& b : src) b = uint8_t(rng());
      tga::PixelLayout l = Layout(src, lt.pb, ptrdiff_t(w * lt.pb), lt.r, lt.g, lt.b, lt.a, lt.gray, lt.alpha);
      Bytes s1(w * bpp), s2(w * bpp);
      tga::GatherRowScalar(src.data(), w, bpp, s1.data(), l);
      tga::SelectGatherKernel(l, bpp)(src.data(), w, bpp, s2.data(), l);
      EXPECT_EQ(s1, s2) << "gather pb " << lt.pb << " bpp " << bpp;
    }
  }
}

}  // namespace
