// The RGBE format layer on its own: header lines, resolution forms, pixel
// conversion, run-length coding both ways, memory and file sources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "hdr_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Value-initialised, so text is an empty string until a call reports something. Assertions can
// therefore print err.text, and readHeader can copy it, after a success as well as after a
// failure.
hdr::ErrorSlot noSlot() {
  hdr::ErrorSlot s{};
  s.state = nullptr;
  return s;
}

// A memory source over a copy of the bytes, kept alive by the fixture.
struct MemReader {
  // Members are initialised in declaration order, so bytes has to stay declared above stream,
  // which is built from the pointer and length of the finished copy. The length is passed along,
  // so zero bytes in the data count as data.
  explicit MemReader(std::string data) : bytes(std::move(data)), stream(bytes.data(), bytes.size()) {}
  std::string bytes;
  kit::Source stream;
};

// The sink is declared before the writer over it. The destructor body runs before the members are
// destroyed, so WriterRelease still finds a live sink.
struct MemWriter {
  MemWriter() : sink(16), stream(hdr::WriterOver(&sink)) {}
  ~MemWriter() { hdr::WriterRelease(&stream); }
  // Returns a copy, so the result stays valid when more is written or the MemWriter goes away.
  Bytes bytes() const { return Bytes(sink.Data(), sink.Data() + sink.Size()); }
  kit::Sink sink;
  hdr::Writer stream;
};

// A standard I/O file as a buffered source of `length` bytes.
size_t StdioRead(void* ctx, uint8_t* dst, size_t n) noexcept {
  FILE* f = static_cast<FILE*>(ctx);
  // A null dst means skip: the file position moves on by n without storing anything, and the
  // result is n on success or 0 on failure. With a real dst, a count below n signals the end of
  // the file.
  if (dst) return fread(dst, 1, n, f);
  return fseek(f, static_cast<long>(n), SEEK_CUR) == 0 ? n : 0;
}

// A file on disk with the given bytes, opened for reading.
struct TempFile {
  // Two TempFiles alive at once need different names, since "wb" truncates whatever is already at
  // the path. Binary mode also keeps newlines and zero bytes exactly as given.
  explicit TempFile(const std::string& data, const char* name = "hdr_format_test.bin") {
    path = (std::filesystem::temp_directory_path() / name).string();
    FILE* f = fopen(path.c_str(), "wb");
    // ASSERT_NE returns from its function and cannot be used in a constructor, so the failure is
    // recorded here and the if below guards the write.
    EXPECT_NE(f, nullptr);
    if (f) {
      fwrite(data.data(), 1, data.size(), f);
      fclose(f);
    }
  }
  // The tests close their own handle in their last line, before this runs; Windows refuses to
  // delete a file that is still open.
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
};

// Built from iterators rather than a C string, so zero bytes inside the data survive.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes rgbe(float r, float g, float b) {
  Bytes out(4);
  hdr::FloatToRgbe(r, g, b, out.data());
  return out;
}

// ---- pixels ------------------------------------------------------------------------

TEST(HdrPixels, FloatToRgbeExamplesAndBack) {
  // 1.0 is 0.5 * 2^1, so the mantissa is 0.5 * 256 = 128 and the exponent byte is 1 + 128 = 129.
  EXPECT_EQ(rgbe(1, 1, 1), (Bytes{128, 128, 128, 129}));
  // The largest channel sets the shared exponent: 0.5 is 0.5 * 2^0, giving 128 as exponent byte,
  // and all three channels are scaled by 256, giving 128, 64 and 0.
  EXPECT_EQ(rgbe(0.5f, 0.25f, 0), (Bytes{128, 64, 0, 128}));
  float r, g, b;
  const uint8_t one[4] = {128, 128, 128, 129};
  // Decoding multiplies a mantissa by 2^(e - 136), here 128 * 2^-7 = 1. No half step is added,
  // which is why exact equality can be asked for.
  hdr::RgbeToFloat(one, &r, &g, &b);
  EXPECT_EQ(r, 1.0f);
  EXPECT_EQ(g, 1.0f);
  EXPECT_EQ(b, 1.0f);
  const uint8_t half[4] = {128, 64, 0, 128};
  hdr::RgbeToFloat(half, &r, &g, &b);
  EXPECT_EQ(r, 0.5f);
  EXPECT_EQ(g, 0.25f);
  EXPECT_EQ(b, 0.0f);
}

TEST(HdrPixels, DarkAndBlack) {
  // The cut-off for black lies between 9e-33 and 2e-32. Below it all four bytes are zero, not just
  // the exponent.
  EXPECT_EQ(rgbe(9e-33f, 0, 0), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(rgbe(0, 0, 0), (Bytes{0, 0, 0, 0}));
  EXPECT_NE(rgbe(2e-32f, 0, 0)[3], 0);
  // An exponent byte of 0 means black whatever the mantissas hold. The outputs start at 1 so that
  // the zeros must come from the call.
  const uint8_t black[4] = {200, 17, 255, 0};
  float r = 1, g = 1, b = 1;
  hdr::RgbeToFloat(black, &r, &g, &b);
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(g, 0.0f);
  EXPECT_EQ(b, 0.0f);
}

TEST(HdrPixels, ValuesOutsideTheFormatAreLimited) {
  // No light from NaN or negatives; huge values saturate rather than wrap
  // the exponent byte into black.
  EXPECT_EQ(rgbe(NAN, 0.5f, -3.0f), (Bytes{0, 128, 0, 128}));
  // With no positive channel the pixel takes the black form, exponent byte included.
  EXPECT_EQ(rgbe(-1, -1, -1), (Bytes{0, 0, 0, 0}));
  // Infinity becomes the largest mantissa with the largest exponent, and the other channels stay
  // 0.
  EXPECT_EQ(rgbe(INFINITY, 0, 0), (Bytes{255, 0, 0, 255}));
  // 3e38 is about 0.88 * 2^128, which would need an exponent byte of 128 + 128 = 256. That would
  // wrap to 0 and read as black, so the pixel is held at 255 throughout.
  EXPECT_EQ(rgbe(3e38f, 3e38f, 3e38f), (Bytes{255, 255, 255, 255}));
}

TEST(HdrPixels, RgbeRoundTripIsExactForRepresentableValues) {
  // Every (mantissa >= 128, exponent) pair decodes to a value that codes
  // back to itself.
  for (int e = 1; e < 256; ++e) {
    // Mantissas start at 128 because the encoder scales the largest channel into 128..255; a
    // smaller leading mantissa would come back with a lower exponent. The second channel, m / 2,
    // stays below the first and so does not affect the exponent.
    for (int m = 128; m < 256; ++m) {
      const uint8_t px[4] = {static_cast<uint8_t>(m), static_cast<uint8_t>(m / 2), 0, static_cast<uint8_t>(e)};
      float r, g, b;
      hdr::RgbeToFloat(px, &r, &g, &b);
      // Values under the black cut-off code to four zeros and cannot round-trip. With m = 128, e =
      // 23 gives 2^-106, about 1.23e-32, and is checked; e = 22 gives half of that and is skipped.
      if (static_cast<double>(r) < 1e-32) continue;
      ASSERT_EQ(rgbe(r, g, b), (Bytes{px[0], px[1], 0, px[3]})) << "m " << m << " e " << e;
    }
  }
}

// ---- run-length coding --------------------------------------------------------------

Bytes encode(const Bytes& plane) {
  // The buffer is sized for the worst case before coding, because the encoder writes through a
  // bare pointer, and is then cut to the count it returns.
  Bytes out(hdr::RleBound(plane.size()));
  out.resize(hdr::RleEncode(plane.data(), plane.size(), out.data()));
  return out;
}

TEST(HdrRle, ExamplesCodeExactly) {
  Bytes noNeighbours(300);
  // Odd positions hold 1 and even ones 2 to 8, so no two neighbours are equal and the whole plane
  // has to be coded as literals.
  for (size_t i = 0; i < noNeighbours.size(); ++i) noNeighbours[i] = static_cast<uint8_t>(i % 2 ? 1 : 2 + i % 7);
  Bytes literal300;
  // A literal code covers at most 128 bytes, so 300 bytes split into 128, 128 and 44, each behind
  // its count: 303 bytes in all.
  for (size_t start : {0, 128, 256}) {
    size_t k = std::min<size_t>(128, 300 - start);
    literal300.push_back(static_cast<uint8_t>(k));
    literal300.insert(literal300.end(), noNeighbours.begin() + start, noNeighbours.begin() + start + k);
  }
  // A code byte above 128 repeats the next byte code - 128 times; 1 to 128 is the count of literal
  // bytes that follow. 200 equal bytes become 255 (127 times) and 201 (73 times). A pair gets its
  // own code when it is all that stands before a run or the end, but joins the literals when other
  // bytes wait with it. Runs stop at 127, so 255 equal bytes leave a last one, coded as a literal.
  struct Case {
    const char* name;
    Bytes plane, coded;
  } cases[] = {
      {"200 equal bytes", Bytes(200, 97), {255, 97, 201, 97}},
      {"pair, single, run", {97, 97, 98, 99, 99, 99, 99}, {3, 97, 97, 98, 132, 99}},
      {"short run before run", {98, 98, 99, 99, 99, 99}, {130, 98, 132, 99}},
      {"single, pair, run", {120, 98, 98, 99, 99, 99, 99}, {3, 120, 98, 98, 132, 99}},
      {"pair alone", {97, 97}, {130, 97}},
      {"no two neighbours equal", noNeighbours, literal300},
      {"empty", {}, {}},
      {"one byte", {5}, {1, 5}},
      {"127 and 128 equal", Bytes(255, 4), {255, 4, 255, 4, 1, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.plane), c.coded) << c.name;
}

TEST(HdrRle, StreamFormGivesTheSameBytes) {
  // A fixed seed gives the same planes on each run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    Bytes plane(1 + rng() % 3000);
    // Few distinct values make equal neighbours common. Every fourth round draws from just two,
    // which gives longer runs.
    for (auto& b : plane) b = static_cast<uint8_t>(rng() % (round % 4 == 0 ? 2 : 6));
    MemWriter w;
    hdr::ErrorSlot err = noSlot();
    ASSERT_EQ(hdr::WriteRleBytes(&w.stream, plane.data(), plane.size(), &err), 0);
    Bytes coded = encode(plane);
    EXPECT_EQ(w.bytes(), coded);
    // RleBound sizes the buffers that RleEncode writes into, so a coded plane longer than the
    // bound would mean a write past the end.
    EXPECT_LE(coded.size(), hdr::RleBound(plane.size()));
  }
}

// The fast coder and the reference give the same bytes, on planes made of
// runs of every length (around 2, 3, 4, 127, 128) and noise.
TEST(HdrRle, FastCoderMatchesTheReference) {
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    Bytes plane;
    // The first 200 rounds aim at fewer than 12 bytes, empty planes included, where the start and
    // end cases meet. Pieces are appended whole, so a plane can end up longer than its target.
    size_t target = rng() % (round < 200 ? 12 : 700);
    while (plane.size() < target) {
      // Lengths on both sides of the limits: 4 is the shortest run coded as a run wherever it
      // stands, 127 the longest run code and 128 the longest literal. The 1 is listed twice to
      // make single bytes more frequent.
      static const size_t lengths[] = {1, 1, 2, 3, 4, 5, 126, 127, 128, 129, 300};
      size_t len = lengths[rng() % 11];
      // With just two values, neighbouring pieces often share one and merge into runs longer than
      // any listed length.
      uint8_t v = static_cast<uint8_t>(rng() % (round % 3 == 0 ? 2 : 256));
      // About a quarter of the pieces are noise over three values, which scatters chance pairs and
      // triples among the literals.
      bool noise = rng() % 4 == 0;
      for (size_t i = 0; i < len; ++i) plane.push_back(noise ? static_cast<uint8_t>(rng() % 3) : v);
    }
    Bytes fast(hdr::RleBound(plane.size())), ref(hdr::RleBound(plane.size()));
    fast.resize(hdr::RleEncode(plane.data(), plane.size(), fast.data()));
    ref.resize(hdr::RleEncodeReference(plane.data(), plane.size(), ref.data()));
    ASSERT_EQ(fast, ref) << "round " << round;
  }
}

// Planes where runs begin and end every few bytes, so every byte of the
// coder's boundary words holds several of them (up to 32 in a word): short
// runs back to back or parted by one to three literals, over lengths that
// end mid-word, on a word, past a block of boundaries and at the window.
TEST(HdrRle, FastCoderMatchesTheReferenceWhereRunsCrowd) {
  struct Pattern {
    const char* name;
    // Both ranges are inclusive. A gap is the number of literals between two runs, and 0 puts the
    // runs back to back.
    size_t runMin, runMax, gapMin, gapMax;
  };
  const Pattern patterns[] = {
      {"runs of 4 back to back", 4, 4, 0, 0},
      {"runs of 4 and single literals", 4, 4, 1, 1},
      {"runs of 4 to 6, gaps of 0 to 3", 4, 6, 0, 3},
      {"runs of 4 to 9, gaps of 1 to 2", 4, 9, 1, 2},
      {"runs of 5 to 130, gaps of 0 to 5", 5, 130, 0, 5},
  };
  // 63, 64 and 65 straddle one 64-byte group, 2047 to 2049 a larger power of two, and 32767 and
  // 32768 reach the window's size. 5, 129 and 4101 end a few bytes into a group.
  const size_t lengths[] = {5, 63, 64, 65, 129, 2047, 2048, 2049, 4096, 4101, 32767, 32768};
  std::mt19937 rng(29);
  for (const Pattern& pat : patterns) {
    for (size_t n : lengths) {
      Bytes plane;
      uint8_t v = 0;
      while (plane.size() < n) {
        const size_t run = pat.runMin + rng() % (pat.runMax - pat.runMin + 1);
        // Both fill loops also stop at n, so the plane has exactly n bytes and its last run or gap
        // may be cut short.
        for (size_t i = 0; i < run && plane.size() < n; ++i) plane.push_back(v);
        const size_t gap = pat.gapMin + rng() % (pat.gapMax - pat.gapMin + 1);
        // Incrementing before the push makes each literal differ from the byte before it, the
        // run's own value included. Wrapping from 255 to 0 does no harm, since only neighbours are
        // compared.
        for (size_t i = 0; i < gap && plane.size() < n; ++i) plane.push_back(static_cast<uint8_t>(++v));
        ++v;  // the next run differs from what came before it
      }
      // The reference output is made once per plane, and the fast coder has to reproduce it at all
      // four levels.
      Bytes ref(hdr::RleBound(n));
      ref.resize(hdr::RleEncodeReference(plane.data(), n, ref.data()));
      for (rbk::Isa level : {rbk::Isa::kScalar, rbk::Isa::kSSSE3, rbk::Isa::kAVX2, rbk::Isa::kAVX512}) {
        rbk::LimitCpu(level);
        Bytes fast(hdr::RleBound(n));
        fast.resize(hdr::RleEncode(plane.data(), n, fast.data()));
        // The limit is lifted before the assertion, because a failing ASSERT_EQ returns from the
        // test at once and would otherwise leave the lower level set for the tests that follow.
        rbk::LimitCpu(rbk::Isa::kAVX512);
        ASSERT_EQ(fast, ref) << pat.name << ", " << n << " bytes, level " << static_cast<int>(level);
      }
    }
  }
}

// Planes longer than the coder's window (32768 bytes, moved on as the coder
// nears its end), and patterns that keep the run search busy: no run at
// all, runs of 3 (never coded as runs unless a run follows), runs just
// around 127 and 128 long, runs ending on the plane's last bytes.
TEST(HdrRle, FastCoderMatchesTheReferenceOnLongAndAdversarialPlanes) {
  std::mt19937 rng(23);
  // At every processor level: the marks are made sixteen or 64 bytes at a time.
  auto check = [](const Bytes& plane, const std::string& what) {
    Bytes ref(hdr::RleBound(plane.size()));
    ref.resize(hdr::RleEncodeReference(plane.data(), plane.size(), ref.data()));
    for (rbk::Isa level : {rbk::Isa::kScalar, rbk::Isa::kSSSE3, rbk::Isa::kAVX2, rbk::Isa::kAVX512}) {
      rbk::LimitCpu(level);
      Bytes fast(hdr::RleBound(plane.size()));
      fast.resize(hdr::RleEncode(plane.data(), plane.size(), fast.data()));
      rbk::LimitCpu(rbk::Isa::kAVX512);
      // ASSERT_EQ inside the lambda leaves just the lambda, so after a mismatch the caller still
      // goes on to the next plane or cut.
      ASSERT_EQ(fast, ref) << what << " " << static_cast<int>(level);
    }
  };
  for (int round = 0; round < 60; ++round) {
    Bytes plane;
    // From 30000 to 109999 bytes, so some planes end before the 32768-byte window is full and
    // others make it move several times.
    const size_t target = 30000 + rng() % 80000;
    // The five kinds take turns, which gives each of them 12 of the 60 rounds.
    const int kind = round % 5;
    while (plane.size() < target) {
      switch (kind) {
        case 0: plane.push_back(static_cast<uint8_t>(plane.size() % 2 ? 7 : rng() % 6 + 8)); break;  // no pair
        // The size grows by 3 each time, so its parity flips and the value alternates between 0
        // and 1. The triples therefore never merge into longer runs.
        case 1: plane.insert(plane.end(), 3, static_cast<uint8_t>(plane.size() % 2)); break;  // runs of 3
        // Runs of 120 to 135 bytes over two values; when the same value is drawn twice in a row,
        // they join into a longer run that needs several codes.
        case 2: plane.insert(plane.end(), 120 + rng() % 16, static_cast<uint8_t>(rng() % 2)); break;
        case 3: {
          // Literal stretches of every length around 128 and 256 between runs.
          size_t lit = 1 + rng() % 300;
          // The literals alternate 1 with values from 2 to 6, so none of them pair up, and none
          // equals the 9 of the run that follows. The run's start is therefore exactly where the
          // literals stop.
          for (size_t i = 0; i < lit; ++i) plane.push_back(static_cast<uint8_t>(i % 2 ? 1 : 2 + i % 5));
          plane.insert(plane.end(), 2 + rng() % 130, 9);
          break;
        }
        default: {
          // The 2000 adds runs that need many full codes of 127 in a row.
          static const size_t lengths[] = {1, 1, 2, 3, 4, 5, 126, 127, 128, 129, 300, 2000};
          size_t len = lengths[rng() % 12];
          uint8_t v = static_cast<uint8_t>(rng() % 256);
          bool noise = rng() % 3 == 0;
          for (size_t i = 0; i < len; ++i) plane.push_back(noise ? static_cast<uint8_t>(rng() % 3) : v);
        }
      }
    }
    check(plane, "round " + std::to_string(round));
    // The same plane cut at every length around the window's size.
    for (size_t cut = 32760; cut < 32780 && cut < plane.size(); ++cut) {
      // Twenty cuts, from 32760 to 32779 bytes, place the plane's end just before, on and just
      // after the window's edge, whatever happens to be there: the middle of a run, a literal or a
      // boundary.
      check(Bytes(plane.begin(), plane.begin() + static_cast<ptrdiff_t>(cut)), "cut " + std::to_string(cut));
    }
  }
}

// Builds a run-length scanline of the given planes.
std::string rleScanline(const std::vector<Bytes>& planes) {
  size_t w = planes[0].size();
  // The scanline starts with 2, 2 and the width, high byte first: 300 gives 1, 44. Widths up to
  // 32767 keep the third byte below 128, which is what tells this form from a flat pixel.
  std::string s = {2, 2, static_cast<char>(w >> 8), static_cast<char>(w & 255)};
  // The planes are coded one by one, so no run crosses from one plane into the next.
  for (const Bytes& p : planes) s += str(encode(p));
  return s;
}

TEST(HdrRle, RandomPlanesDecodeBack) {
  std::mt19937 rng(11);
  // 8 and 32767 are the narrowest and widest scanlines that use this form; 127 to 129 surround the
  // code limits.
  for (int width : {8, 9, 127, 128, 129, 300, 1000, 32767}) {
    std::vector<Bytes> planes(4, Bytes(width));
    for (int k = 0; k < 4; ++k) {
      // The modulo binds first, so plane 0 holds 0 or 60, plane 1 up to 120 and plane 2 up to 180.
      // The exponent plane varies between 120 and 122. With so few values, runs and literals both
      // occur.
      for (auto& b : planes[k]) b = static_cast<uint8_t>(k == 3 ? 120 + rng() % 3 : rng() % (k + 2) * 60);
    }
    MemReader r(rleScanline(planes));
    Bytes got(4 * width);
    // Starts out as the opposite of what is expected, so the check below shows that the call sets
    // it.
    bool planar = false;
    hdr::ErrorSlot err = noSlot();
    ASSERT_EQ(hdr::ReadScanlineRgbe(&r.stream, got.data(), width, &planar, &err), 0) << err.text;
    EXPECT_TRUE(planar);
    // In the planar result, plane k takes the bytes from k * width on, rather than every fourth
    // byte.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Bytes(got.begin() + k * width, got.begin() + (k + 1) * width), planes[k]);
    // Exactly the scanline's bytes are consumed; reading further would eat into the next scanline.
    EXPECT_EQ(r.stream.Remaining(), 0);
  }
}

// Reading codes: literal and run limits, and what is refused.
TEST(HdrRle, CodesWhenReading) {
  const int w = 8;
  // Puts the given codes in as plane 0 and completes the scanline with three valid planes, each a
  // single run code 128 + 8 with the value 1. Any refusal thus comes from plane 0.
  auto scan = [&](const std::string& plane0) {
    std::string s = {2, 2, 0, w};
    s += plane0;
    for (int k = 1; k < 4; ++k) s += std::string{static_cast<char>(128 + w), 1};
    return s;
  };
  // The accepted plane 0 codes add up to 8: 133 and 131 repeat 5 + 3 times, 129 and 135 repeat 1 +
  // 7. Code 137 would repeat 9 times and literal 9 would copy 9 bytes, one too many for the plane.
  // The cut to 7 bytes keeps the 4-byte marker and three bytes of codes, so code 131 lacks its
  // value; the cut to 8 leaves a literal of 8 with three bytes.
  struct Case {
    const char* name;
    std::string data;
    const char* error;  // null: decodes
  } cases[] = {
      {"runs", scan(std::string{static_cast<char>(133), 9, static_cast<char>(131), 4}), nullptr},
      {"run of one (129)", scan(std::string{static_cast<char>(129), 9, static_cast<char>(135), 4}), nullptr},
      {"literal", scan(std::string{8, 1, 2, 3, 4, 5, 6, 7, 8}), nullptr},
      {"code 0", scan(std::string{0, 1}), "HDR bad file format: bad scanline data\n"},
      {"run past the plane", scan(std::string{static_cast<char>(137), 1}), "HDR bad file format: bad scanline data\n"},
      {"literal past the plane", scan(std::string{9, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       "HDR bad file format: bad scanline data\n"},
      {"wrong width", std::string{2, 2, 0, 9} + std::string(20, '\x81'), "HDR bad file format: wrong scanline width\n"},
      {"ends in a code", scan(std::string{static_cast<char>(133), 9, static_cast<char>(131)}).substr(0, 7),
       "HDR read error"},
      {"ends in a literal", scan(std::string{8, 1, 2, 3}).substr(0, 8), "HDR read error"},
      {"no marker", std::string{2, 2}, "HDR read error"},
  };
  for (const Case& c : cases) {
    MemReader r(c.data);
    Bytes planes(4 * w);
    bool planar = false;
    hdr::ErrorSlot err = noSlot();
    int rc = hdr::ReadScanlineRgbe(&r.stream, planes.data(), w, &planar, &err);
    if (c.error) {
      EXPECT_EQ(rc, -1) << c.name;
      EXPECT_STREQ(err.text, c.error) << c.name;
    } else {
      EXPECT_EQ(rc, 0) << c.name << ": " << err.text;
    }
  }
  // 128 is a literal of 128 bytes.
  std::string s = {2, 2, 0, static_cast<char>(128), static_cast<char>(128)};
  for (int i = 0; i < 128; ++i) s += static_cast<char>(i);
  // The other three planes need two codes each: 255 gives 127 sevens and 129 one more, making 128.
  for (int k = 1; k < 4; ++k) s += std::string{static_cast<char>(255), 7, static_cast<char>(129), 7};
  MemReader r(s);
  Bytes planes(4 * 128);
  bool planar = false;
  hdr::ErrorSlot err = noSlot();
  ASSERT_EQ(hdr::ReadScanlineRgbe(&r.stream, planes.data(), 128, &planar, &err), 0) << err.text;
  // The values 0 to 127 all differ, so taking 128 for a run code could not produce them.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(planes[i], i);
}

TEST(HdrRle, MarkerWithHighByteIsFlat) {
  // 2, 2, 128: a flat pixel, not a run-length scanline.
  const int w = 8;
  // Read as a marker, the third byte would make the width at least 128 * 256 = 32768, which that
  // form cannot hold. The four bytes are therefore the first pixel, with mantissas 2, 2, 128 and
  // exponent 100.
  std::string s = {2, 2, static_cast<char>(128), 100};
  for (int j = 1; j < w; ++j) s += std::string{1, 2, 3, static_cast<char>(120 + j)};
  MemReader r(s);
  std::vector<float> row(3 * w);
  Bytes planes(4 * w);
  hdr::ErrorSlot err = noSlot();
  ASSERT_EQ(hdr::ReadScanline(&r.stream, row.data(), w, planes.data(), &err), 0) << err.text;
  EXPECT_EQ(row[0], 2 * std::ldexp(1.0f, 100 - 136));
  EXPECT_EQ(row[2], 128 * std::ldexp(1.0f, 100 - 136));
  // The last pixel, j = 7, has blue mantissa 3 and exponent byte 120 + 7 = 127. It shows that the
  // flat read stayed aligned to the end.
  EXPECT_EQ(row[3 * 7 + 2], 3 * std::ldexp(1.0f, 127 - 136));
}

// ---- scanlines ----------------------------------------------------------------------

TEST(HdrScanline, WidthDecidesTheForm) {
  // Pairs of widths on both sides of the two limits, 7 and 8, then 32767 and 32768, plus the
  // smallest width and one well beyond.
  for (int width : {1, 7, 8, 32767, 32768, 40000}) {
    std::vector<float> row(3 * width);
    for (int j = 0; j < width; ++j) {
      // Sixteenths and quarters up to 1 are exact in this format: even when the largest channel is
      // 1 the step is 1/128. The values read back can therefore be compared for equality. Red
      // changes at each pixel, green every 100 pixels and blue not at all, so literals and runs
      // both occur.
      row[3 * j] = (j % 17) / 16.0f;
      row[3 * j + 1] = (j / 100 % 5) / 4.0f;
      row[3 * j + 2] = 0.25f;
    }
    MemWriter w;
    hdr::ErrorSlot err = noSlot();
    ASSERT_EQ(hdr::WriteScanline(&w.stream, row.data(), width, &err), 0);
    // Written twice so that the second read starts where the first scanline ended and would fail
    // if the first took too few or too many bytes.
    ASSERT_EQ(hdr::WriteScanline(&w.stream, row.data(), width, &err), 0);
    Bytes out = w.bytes();
    // A flat scanline cannot pass for the marker here: its first pixel is (0, 0, 0.25), stored as
    // 0, 0, 128, 127.
    bool rle = out[0] == 2 && out[1] == 2 && out[2] < 128;
    EXPECT_EQ(rle, width >= 8 && width <= 32767) << width;
    if (!rle) {
      // Flat output costs 4 bytes per pixel, and there are two scanlines.
      EXPECT_EQ(out.size(), 8u * width);
    }

    MemReader r(str(out));
    std::vector<float> back(3 * width);
    Bytes planes(4 * width);
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(hdr::ReadScanline(&r.stream, back.data(), width, planes.data(), &err), 0) << err.text;
      EXPECT_EQ(back, row) << width;
    }
    EXPECT_EQ(r.stream.Remaining(), 0);
  }
}

TEST(HdrScanline, RgbeAndFloatWritersAgree) {
  const int width = 300;
  std::vector<float> row(3 * width);
  Bytes planes(4 * width);
  std::mt19937 rng(3);
  for (int j = 0; j < width; ++j) {
    for (int c = 0; c < 3; ++c) row[3 * j + c] = (rng() % 1000) / 999.0f;
    uint8_t px[4];
    hdr::FloatToRgbe(row[3 * j], row[3 * j + 1], row[3 * j + 2], px);
    // WriteScanlineRgbe takes the pixels as four planes, so byte k of pixel j goes to k * width +
    // j.
    for (int k = 0; k < 4; ++k) planes[k * width + j] = px[k];
  }
  MemWriter a, b;
  hdr::ErrorSlot err = noSlot();
  ASSERT_EQ(hdr::WriteScanline(&a.stream, row.data(), width, &err), 0);
  ASSERT_EQ(hdr::WriteScanlineRgbe(&b.stream, planes.data(), width, &err), 0);
  // Both writers have to agree byte for byte, so converting the floats beforehand makes no
  // difference to the file.
  EXPECT_EQ(a.bytes(), b.bytes());
}

TEST(HdrScanline, FlatReadEndsEarly) {
  // Three pixels need 12 bytes. With 10, two pixels are complete and the third has two bytes.
  MemReader r(std::string(10, '\x40'));
  std::vector<float> row(9);
  hdr::ErrorSlot err = noSlot();
  EXPECT_EQ(hdr::ReadFlat(&r.stream, row.data(), 3, &err), -1);
  EXPECT_STREQ(err.text, "HDR read error");
  // The two bytes of the broken pixel are used up as well, even though the call fails.
  EXPECT_EQ(r.stream.Remaining(), 0);
}

// ---- header -------------------------------------------------------------------------

struct HeaderResult {
  int rc;
  int32_t width, height;
  hdr::HeaderInfo info;
  std::string error;
};

// The error text is copied into the result because the slot is local to this function. Width,
// height and info start zeroed.
HeaderResult readHeader(const std::string& data) {
  MemReader r(data);
  HeaderResult h{};
  hdr::ErrorSlot err = noSlot();
  h.rc = hdr::ReadHeader(&r.stream, &h.width, &h.height, &h.info, &err);
  h.error = err.text;
  return h;
}

TEST(HdrHeader, WrittenHeaderIsExact) {
  MemWriter w;
  hdr::HeaderInfo info{};
  // The valid bits decide which optional lines are written. Gamma and exposure are not flagged
  // here, so the expected text has no line for either.
  info.valid = hdr::kValidProgramType | hdr::kValidOrientation;
  strcpy(info.programType, "RADIANCE");
  info.orientation = 1;
  hdr::ErrorSlot err = noSlot();
  ASSERT_EQ(hdr::WriteHeader(&w.stream, 640, 480, &info, &err), 0);
  EXPECT_EQ(str(w.bytes()), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 480 +X 640\n");

  MemWriter w2;
  // The program type bit is now off, yet the output still opens with a #? line. The two flagged
  // values add their lines ahead of FORMAT.
  info.valid = hdr::kValidGamma | hdr::kValidExposure;
  info.gamma = 2.2f;
  info.exposure = 0.5f;
  info.orientation = 5;  // not consulted
  ASSERT_EQ(hdr::WriteHeader(&w2.stream, 3, 2, &info, &err), 0);
  EXPECT_EQ(str(w2.bytes()), "#?RADIANCE\nGAMMA=2.2\nEXPOSURE=0.5\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n");

  HeaderResult h = readHeader(str(w2.bytes()));
  EXPECT_EQ(h.rc, 0);
  EXPECT_EQ(h.width, 3);
  EXPECT_EQ(h.height, 2);
  // In bit order these are program type, gamma, exposure and orientation. The reader sets the
  // orientation bit from the resolution line, although the writer was not given it.
  EXPECT_EQ(h.info.valid, 1u | 2u | 4u | 8u);
  EXPECT_STREQ(h.info.programType, "RADIANCE");
  EXPECT_EQ(h.info.gamma, 2.2f);
  EXPECT_EQ(h.info.exposure, 0.5f);
}

TEST(HdrHeader, Cases) {
  const std::string fmt = "FORMAT=32-bit_rle_rgbe\n";
  struct Case {
    const char* name;
    std::string data;
    const char* error;  // null: accepted
    // Sum of the bits expected in info.valid: 1 for a program type, 2 for gamma, 4 for exposure, 8
    // for orientation. A plain header gives 1 + 8 = 9. Gamma and exposure stay at 1 when their bit
    // is missing.
    uint32_t valid;
    const char* program;
    float gamma, exposure;
  } cases[] = {
      {"plain", "#?RADIANCE\n" + fmt + "\n-Y 2 +X 3\n", nullptr, 9, "RADIANCE", 1, 1},
      {"no #? line", "SOFTWARE=x\n" + fmt + "\n-Y 2 +X 3\n", nullptr, 8, "", 1, 1},
      {"blank-ish first line", "          \n" + fmt + "\n-Y 2 +X 3\n", nullptr, 8, "", 1, 1},
      {"program type stops at space", "#?RGBE x\n" + fmt + "\n-Y 2 +X 3\n", nullptr, 9, "RGBE", 1, 1},
      {"program type 15 chars", "#?ABCDEFGHIJKLMNOPQ\n" + fmt + "\n-Y 2 +X 3\n", nullptr, 9, "ABCDEFGHIJKLMNO", 1, 1},
      {"gamma before, exposure after", "#?R\nGAMMA= 2.2\n" + fmt + "EXPOSURE=4 trailing\n\n-Y 2 +X 3\n", nullptr, 15,
       "R", 2.2f, 4},
      {"last value wins", "#?R\nGAMMA=1\nGAMMA=3\n" + fmt + "\n-Y 2 +X 3\n", nullptr, 11, "R", 3, 1},
      {"gamma without number is ignored", "#?R\nGAMMA=x\n" + fmt + "\n-Y 2 +X 3\n", nullptr, 9, "R", 1, 1},
      {"other format only", "#?R\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 3\n",
       "HDR bad file format: no FORMAT specifier found\n", 0, nullptr, 0, 0},
      // Radiance writes many files without a format line: 32-bit_rle_rgbe.
      {"no format line", "#?R\n\n-Y 2 +X 3\n", nullptr, 9, "R", 1, 1},
      {"no format line, other keys", "#?RADIANCE\nEXPOSURE=2\nSOFTWARE=x\n\n-Y 2 +X 3\n", nullptr, 13, "RADIANCE",
       1, 2},
      {"ours among others", "#?R\nFORMAT=32-bit_rle_xyze\n" + fmt + "\n-Y 2 +X 3\n", nullptr, 9, "R", 1, 1},
      {"other format after none", "#?R\nSOFTWARE=x\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 3\n",
       "HDR bad file format: no FORMAT specifier found\n", 0, nullptr, 0, 0},
      {"CRLF lines", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 2 +X 3\r\n", "HDR read error", 0, nullptr, 0,
       0},
      {"no resolution", "#?R\n" + fmt + "\n", "HDR read error", 0, nullptr, 0, 0},
      {"bad resolution", "#?R\n" + fmt + "\nY 2 X 3\n", "HDR bad file format: missing image size specifier\n", 0,
       nullptr, 0, 0},
      {"empty", "", "HDR read error", 0, nullptr, 0, 0},
      {"ends in header", "#?R\n" + fmt, "HDR read error", 0, nullptr, 0, 0},
      {"zero byte in memory header", "#?R\n" + fmt + std::string(1, '\0') + "\n-Y 2 +X 3\n", "HDR read error", 0,
       nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    HeaderResult h = readHeader(c.data);
    if (c.error) {
      EXPECT_EQ(h.rc, -1) << c.name;
      EXPECT_EQ(h.error, c.error) << c.name;
      // For refused headers the remaining columns are placeholders and are not compared.
      continue;
    }
    ASSERT_EQ(h.rc, 0) << c.name << ": " << h.error;
    EXPECT_EQ(h.width, 3) << c.name;
    EXPECT_EQ(h.height, 2) << c.name;
    EXPECT_EQ(h.info.valid, c.valid) << c.name;
    EXPECT_STREQ(h.info.programType, c.program) << c.name;
    EXPECT_EQ(h.info.gamma, c.gamma) << c.name;
    EXPECT_EQ(h.info.exposure, c.exposure) << c.name;
    EXPECT_EQ(h.info.orientation, 1) << c.name;
  }
}

TEST(HdrHeader, ResolutionForms) {
  struct Case {
    const char* line;
    // Code 0 means the line is refused. The two numbers are in the order in which they stand on
    // the line, not as height and width. Spacing before a number and text after the second one are
    // free, and values beyond 32 bits are clamped. A leading space, a lower-case axis or a gap
    // between sign and digits is refused.
    int32_t code, first, second;
  } cases[] = {
      {"-Y 2 +X 3\n", 1, 2, 3},
      {"-Y 2 -X 3\n", 2, 2, 3},
      {"+Y 2 -X 3\n", 3, 2, 3},
      {"+Y 2 +X 3\n", 4, 2, 3},
      {"+X 300 -Y 200\n", 5, 300, 200},
      {"+X 2 +Y 3\n", 6, 2, 3},
      {"-X 2 +Y 3\n", 7, 2, 3},
      {"-X 2 -Y 3\n", 8, 2, 3},
      {"-Y      544 +X      644\n", 1, 544, 644},
      {"-Y 128      +X 128     \n", 1, 128, 128},
      {"-Y2+X3", 1, 2, 3},
      {"-Y\t+2 +X -3 and more", 1, 2, -3},
      {"-Y 99999999999 +X 1\n", 1, INT32_MAX, 1},
      {"-Y -99999999999 +X 1\n", 1, INT32_MIN, 1},
      {" -Y 2 +X 3\n", 0, 0, 0},
      {"-Y 2 +x 3\n", 0, 0, 0},
      {"-Y 2\n", 0, 0, 0},
      {"-Y - 2 +X 3\n", 0, 0, 0},
      {"-Y 2 +X\n", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t a = 0, b = 0;
    EXPECT_EQ(hdr::ParseResolution(c.line, &a, &b), c.code) << c.line;
    if (c.code) {
      EXPECT_EQ(a, c.first) << c.line;
      EXPECT_EQ(b, c.second) << c.line;
    }
  }
  HeaderResult h = readHeader("#?R\nFORMAT=32-bit_rle_rgbe\n\n+X 300 -Y 200\n");
  ASSERT_EQ(h.rc, 0);
  // The first number counts scanlines and is reported as height, even when the line names X first.
  // Here 300 scanlines of 200 pixels each are read, and the orientation tells the caller which
  // axis that is.
  EXPECT_EQ(h.height, 300);
  EXPECT_EQ(h.width, 200);
  EXPECT_EQ(h.info.orientation, 5);
}

TEST(HdrHeader, LongLinesArriveInPieces) {
  MemReader r(std::string(200, 'a') + "\nb");
  char line[hdr::kLineBytes];
  ASSERT_TRUE(hdr::ReadLine(&r.stream, line));
  // The buffer takes 127 characters and the closing zero, so the 200 letters arrive as 127 and
  // then 73. The newline comes with the last piece and thereby marks the end of the line.
  EXPECT_EQ(strlen(line), 127u);
  ASSERT_TRUE(hdr::ReadLine(&r.stream, line));
  EXPECT_EQ(std::string(line), std::string(73, 'a') + "\n");
  ASSERT_TRUE(hdr::ReadLine(&r.stream, line));
  // A last line without a newline is still delivered; the call after it returns false.
  EXPECT_STREQ(line, "b");
  EXPECT_FALSE(hdr::ReadLine(&r.stream, line));

  // A long comment before the format line does not disturb the header.
  HeaderResult h = readHeader("#?R\n#" + std::string(300, 'c') + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n");
  // The comment is longer than the buffer and arrives in several pieces, none of which may be
  // taken for the blank line or a key.
  EXPECT_EQ(h.rc, 0) << h.error;
}

TEST(HdrHeader, FileStreamsReadLikeMemory) {
  std::string header = "#?RADIANCE\nGAMMA=1.8\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 9\n";
  std::vector<float> row(27, 0.5f);
  MemWriter w;
  hdr::ErrorSlot err = noSlot();
  ASSERT_EQ(hdr::WriteScanline(&w.stream, row.data(), 9, &err), 0);
  ASSERT_EQ(hdr::WriteScanline(&w.stream, row.data(), 9, &err), 0);
  TempFile file(header + str(w.bytes()));
  FILE* f = fopen(file.path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const std::string all = header + str(w.bytes());
  kit::Source s(kit::SourceKind::kBuffered, StdioRead, nullptr, f, static_cast<int64_t>(all.size()));
  int32_t width = 0, height = 0;
  hdr::HeaderInfo info{};
  ASSERT_EQ(hdr::ReadHeader(&s, &width, &height, &info, &err), 0) << err.text;
  EXPECT_EQ(width, 9);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(info.gamma, 1.8f);
  // Counted from the reader's position: the header has to end exactly at the first pixel byte,
  // however much of the file has been read ahead.
  EXPECT_EQ(s.Remaining(), static_cast<int64_t>(w.bytes().size()));
  std::vector<float> back(27);
  Bytes planes(36);
  for (int y = 0; y < 2; ++y) {
    ASSERT_EQ(hdr::ReadScanline(&s, back.data(), 9, planes.data(), &err), 0) << err.text;
    EXPECT_EQ(back, row);
  }
  // Both scanlines are used up, so a third read has to fail rather than return the old pixels
  // again.
  EXPECT_EQ(hdr::ReadScanline(&s, back.data(), 9, planes.data(), &err), -1);
  EXPECT_STREQ(err.text, "HDR read error");
  fclose(f);
}

TEST(HdrHeader, ZeroByteInFileHeaderIsNoBlankLine) {
  // From a file the zero byte is read as part of a line that then ends the
  // header without being the blank line.
  TempFile file(std::string("#?R\nFORMAT=32-bit_rle_rgbe\n") + '\0' + "x\n-Y 2 +X 3\n");
  FILE* f = fopen(file.path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int32_t width = 0, height = 0;
  hdr::HeaderInfo info{};
  hdr::ErrorSlot err = noSlot();
  {
    // The inner block ends the source's life before the FILE it reads from is closed.
    kit::Source s(kit::SourceKind::kBuffered, StdioRead, nullptr, f, -1);
    EXPECT_EQ(hdr::ReadHeader(&s, &width, &height, &info, &err), -1);
  }
  EXPECT_STREQ(err.text, "HDR bad file format: missing blank line after FORMAT specifier\n");
  fclose(f);
}

// ---- memory streams and errors -------------------------------------------------------------

TEST(HdrErrors, Texts) {
  hdr::ErrorSlot slot = noSlot();
  struct Case {
    hdr::ErrorKind kind;
    const char* detail;
    const char* text;
  } cases[] = {
      {hdr::kReadError, nullptr, "HDR read error"},
      {hdr::kWriteError, nullptr, "HDR write error"},
      {hdr::kFormatError, "wrong scanline width", "HDR bad file format: wrong scanline width\n"},
      {hdr::kOtherError, "unable to allocate buffer space", "HDR error: unable to allocate buffer space\n"},
  };
  for (const Case& c : cases) {
    // Returning -1 lets a caller report an error and fail in one statement. The slot is reused, so
    // each text has to replace the previous one completely.
    EXPECT_EQ(hdr::ReportError(c.kind, c.detail, &slot), -1);
    EXPECT_STREQ(slot.text, c.text);
  }
}

TEST(HdrErrors, FailedWritesAreReported) {
  // A sink whose writes always fail.
  kit::Sink sink([](void*, const uint8_t*, size_t) noexcept { return false; }, nullptr);
  hdr::Writer s = hdr::WriterOver(&sink);
  hdr::ErrorSlot err = noSlot();
  hdr::HeaderInfo info{};
  EXPECT_EQ(hdr::WriteHeader(&s, 3, 2, &info, &err), -1);
  EXPECT_STREQ(err.text, "HDR write error");
  std::vector<float> row(3 * 40, 0.5f);
  // Width 4 takes the flat path and width 40 the run-length path, so both have to notice the
  // failure.
  for (int width : {4, 40}) {
    // Cleared first, since the same message is left over from the call before and would hide a
    // missing report.
    err.text[0] = 0;
    EXPECT_EQ(hdr::WriteScanline(&s, row.data(), width, &err), -1);
    EXPECT_STREQ(err.text, "HDR write error");
  }
  const uint8_t plane[5] = {1, 1, 1, 1, 1};
  // Five equal bytes code to just two, yet the failure has to come back from this call and not
  // wait until the writer is released.
  EXPECT_EQ(hdr::WriteRleBytes(&s, plane, 5, &err), -1);
  hdr::WriterRelease(&s);
}

TEST(HdrSizes, LeastScanlineBytes) {
  // Flat scanlines in the earlier run form: one pixel, then runs of up to
  // 255, 255 << 8, ... pixels.
  EXPECT_EQ(hdr::MinScanlineBytes(1), 4u);
  // A pixel and one run pixel, 8 bytes, cover 1 + 255 = 256 pixels, so 257 is the first width that
  // needs a second run.
  EXPECT_EQ(hdr::MinScanlineBytes(7), 8u);
  EXPECT_EQ(hdr::MinScanlineBytes(256), 8u);
  EXPECT_EQ(hdr::MinScanlineBytes(257), 12u);
  // Two runs reach 1 + 255 + 255 * 256 = 65536 pixels. Three reach 2^24, so INT32_MAX needs a
  // fourth: 4 + 4 * 4 = 20 bytes.
  EXPECT_EQ(hdr::MinScanlineBytes(65536), 12u);
  EXPECT_EQ(hdr::MinScanlineBytes(65537), 16u);
  EXPECT_EQ(hdr::MinScanlineBytes(INT32_MAX), 20u);
  // The planar form is shorter for none of the widths it serves.
  EXPECT_EQ(hdr::MinScanlineBytes(8), 8u);
  EXPECT_EQ(hdr::MinScanlineBytes(32767), 12u);
  std::vector<Bytes> planes(4, Bytes(8, 3));
  // Four marker bytes and a two-byte run code per plane make 12, against 8 for the flat form of
  // the same width.
  EXPECT_EQ(rleScanline(planes).size(), 12u);
  // The smallest flat scanline really is that small.
  for (int32_t w : {7, 257, 32767}) {
    std::string s = {9, 9, 9, 120};
    // Writes the w - 1 repeated pixels as base 256 digits, lowest first. For 257 the rest is 256:
    // a run of 0, then a run of 1 that counts 256, so the scanline takes 12 bytes. The zero digit
    // cannot be left out, because the position of a run sets its weight.
    for (int32_t left = w - 1, shift = 0; left > 0; shift += 8) {
      s += std::string{1, 1, 1, static_cast<char>((left >> shift) & 255)};
      left -= ((left >> shift) & 255) << shift;
    }
    EXPECT_EQ(s.size(), hdr::MinScanlineBytes(w)) << w;
    MemReader r(s);
    Bytes out(4 * static_cast<size_t>(w));
    bool planar = true;
    hdr::ErrorSlot err = noSlot();
    ASSERT_EQ(hdr::ReadScanlineRgbe(&r.stream, out.data(), w, &planar, &err), 0) << w << ": " << err.text;
    EXPECT_FALSE(planar);
    // With planar false the output is interleaved, so the exponent of pixel j is at 4 * j + 3.
    for (int32_t j = 0; j < w; ++j) ASSERT_EQ(out[4 * j + 3], 120) << w << " pixel " << j;
  }
}

// ---- the earlier run form ---------------------------------------------------------------

std::string px(uint8_t r, uint8_t g, uint8_t b, uint8_t e) {
  return std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), static_cast<char>(e)};
}
// A pixel whose three mantissas are all 1 is read as a run, with the exponent byte as its count.
std::string run(uint8_t n) { return px(1, 1, 1, n); }

TEST(HdrEarlierRuns, FlatScanlinesRepeatThePreviousPixel) {
  const std::string a = px(10, 20, 30, 130), b = px(200, 1, 1, 120), c = px(1, 1, 2, 125);
  // A run repeats the pixel before it, so one at the start has nothing to repeat and is refused.
  // Widths are chosen to fit exactly or to miss by one: 1 + 43 + 256 = 300 fits, 1 + 44 + 256 =
  // 301 does not. In "count restarts" the second run would count 2 * 256 if the pixel between did
  // not reset the weight. "ends inside" has 4 of 7 pixels, takes the appended one as a fifth and
  // then runs out.
  struct Case {
    const char* name;
    int32_t width;
    std::string data;
    std::string want;     // interleaved RGBE; empty: fails
    const char* error;
  } cases[] = {
      {"one run", 7, a + run(3) + b + run(2), a + a + a + a + b + b + b, nullptr},
      {"run of none", 3, a + run(0) + b + c, a + b + c, nullptr},
      // Consecutive runs count in base 256: 1 + 43 + 1 * 256.
      {"consecutive runs", 300, a + run(43) + run(1), a + [&] {
         // 299 copies after the leading pixel: 43 from the first run and 256 from the second.
         std::string r;
         for (int i = 0; i < 299; ++i) r += a;
         return r;
       }(), nullptr},
      // A pixel between runs starts the count afresh.
      {"count restarts", 6, a + run(2) + b + run(2), a + a + a + b + b + b, nullptr},
      // Two mantissas of 1 are an ordinary pixel.
      {"not a run", 2, a + c, a + c, nullptr},
      {"flat head in a run-length width", 9, a + run(7) + b, a + a + a + a + a + a + a + a + b, nullptr},
      {"run first", 3, run(2) + a, "", "HDR bad file format: bad scanline data\n"},
      {"run first, run-length width", 8, run(7) + a, "", "HDR bad file format: bad scanline data\n"},
      {"run past the end", 4, a + run(4), "", "HDR bad file format: bad scanline data\n"},
      {"shifted run past the end", 300, a + run(44) + run(1), "", "HDR bad file format: bad scanline data\n"},
      {"ends inside", 7, a + run(3), "", "HDR read error"},
  };
  for (const Case& k : cases) {
    // The next scanline follows at once: a run that ends the scanline leaves
    // the rest unread.
    const std::string next = px(5, 6, 7, 128);
    MemReader r(k.data + next);
    Bytes out(4 * static_cast<size_t>(k.width));
    bool planar = true;
    hdr::ErrorSlot err = noSlot();
    int rc = hdr::ReadScanlineRgbe(&r.stream, out.data(), k.width, &planar, &err);
    if (k.error) {
      EXPECT_EQ(rc, -1) << k.name;
      EXPECT_STREQ(err.text, k.error) << k.name;
      continue;
    }
    ASSERT_EQ(rc, 0) << k.name << ": " << err.text;
    EXPECT_FALSE(planar) << k.name;
    EXPECT_EQ(str(out), k.want) << k.name;
    // The four bytes of the next pixel must still be there. Had the reader looked for another run
    // after filling the scanline, they would be gone.
    EXPECT_EQ(r.stream.Remaining(), static_cast<int64_t>(next.size())) << k.name;
  }
  // The same through the float reader.
  MemReader r(a + run(2));
  std::vector<float> row(9);
  Bytes planes(12);
  hdr::ErrorSlot err = noSlot();
  ASSERT_EQ(hdr::ReadScanline(&r.stream, row.data(), 3, planes.data(), &err), 0) << err.text;
  // Index 6 is the red of the third pixel, which exists only through the run: 10 * 2^-6 = 0.15625.
  EXPECT_EQ(row[6], 10 * std::ldexp(1.0f, 130 - 136));
  EXPECT_EQ(row[8], 30 * std::ldexp(1.0f, 130 - 136));
}

// Files read through the read-ahead buffer give the same pixels, runs
// reaching across its refills included.
TEST(HdrEarlierRuns, FileStreamsReadLikeMemory) {
  const int32_t w = 5, h = 40000;
  std::string data, want;
  for (int32_t y = 0; y < h; ++y) {
    // The low and high byte of y make each scanline's pixel different, so a lost or repeated
    // scanline shows up. The fixed blue values 9 and 8 keep p and q from being read as runs.
    const std::string p = px(static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8), 9, 128);
    const std::string q = px(7, static_cast<uint8_t>(y), 8, 127);
    // Every third scanline is written out in 20 bytes and the others take 12 with a run. The data
    // comes to more than half a megabyte, and the mixed lengths shift where pixels and runs fall
    // in the buffer.
    data += y % 3 ? p + run(3) + q : p + p + p + p + q;
    want += p + p + p + p + q;
  }
  // Has its own file name, so it cannot collide with a test that uses the default one if the two
  // run at the same time.
  TempFile file(data, "hdr_earlier_runs.bin");
  FILE* f = fopen(file.path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  kit::Source s(kit::SourceKind::kBuffered, StdioRead, nullptr, f, -1);
  std::string got;
  Bytes out(4 * w);
  hdr::ErrorSlot err = noSlot();
  for (int32_t y = 0; y < h; ++y) {
    bool planar = true;
    ASSERT_EQ(hdr::ReadScanlineRgbe(&s, out.data(), w, &planar, &err), 0) << y << ": " << err.text;
    got += str(out);
  }
  // Compared as one string after the loop, so the expected text covers all 40000 scanlines in
  // order.
  EXPECT_EQ(got, want);
  fclose(f);
}

}  // namespace
