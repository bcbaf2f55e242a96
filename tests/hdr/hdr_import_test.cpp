// The import's fast forms beside the scalar ones they stand for, at every
// processor level: run-length planes decoded without branches, flat
// scanlines taken in place from the source or copied by blocks between
// earlier-form runs, and the float row kernel (every
// exponent and mantissa in every channel, odd counts, unaligned rows, stores
// around the caches). Last, pictures large enough for those stores, through
// the host.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "hdr_codec.h"
#include "hdr_format.h"
#include "hdr_transfer.h"
#include "host_decls.h"
#include "host_fixture.h"
#include "rb_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

const rbk::Isa kLevels[] = {rbk::Isa::kScalar, rbk::Isa::kSSSE3, rbk::Isa::kAVX2};

// Lifts the processor cap again however a test ends.
struct LevelGuard {
  ~LevelGuard() { rbk::LimitCpu(rbk::Isa::kAVX512); }
};

// ---- sources ---------------------------------------------------------------------

// A reader over a string that hands out at most `piece` bytes a call, so
// the read-ahead buffer ends at odd places.
struct Piecewise {
  const std::string* data;
  size_t at;
  size_t piece;
};

size_t pieceRead(void* ctx, uint8_t* dst, size_t n) noexcept {
  auto* p = static_cast<Piecewise*>(ctx);
  size_t k = p->data->size() - p->at;
  if (k > n) k = n;
  if (k > p->piece) k = p->piece;
  if (dst) memcpy(dst, p->data->data() + p->at, k);
  p->at += k;
  return k;
}

enum class Kind { kMemory, kBuffered, kExact };
const Kind kKinds[] = {Kind::kMemory, Kind::kBuffered, Kind::kExact};

// One source of each kind over the same bytes.
struct AnySource {
  AnySource(const std::string& bytes, Kind kind)
      : reader{&bytes, 0, 1000},
        source(kind == Kind::kMemory ? kit::Source(bytes.data(), bytes.size())
                                     : kit::Source(kind == Kind::kBuffered ? kit::SourceKind::kBuffered
                                                                           : kit::SourceKind::kExact,
                                                   pieceRead, nullptr, &reader, static_cast<int64_t>(bytes.size()))) {}
  Piecewise reader;
  kit::Source source;
};

// What reading scanlines one after another gave: per scanline the result,
// the error text and the pixels (byte k of pixel j at 4 * j + k), and the
// bytes left after each.
struct Outcome {
  std::vector<int> rc;
  std::vector<std::string> error;
  std::vector<Bytes> pixels;
  std::vector<int64_t> remaining;
  bool operator==(const Outcome& o) const {
    return rc == o.rc && error == o.error && pixels == o.pixels && remaining == o.remaining;
  }
};

Bytes interleaved(const uint8_t* rgbe, bool planar, size_t w) {
  Bytes out(4 * w);
  for (size_t j = 0; j < w; ++j) {
    for (size_t k = 0; k < 4; ++k) out[4 * j + k] = planar ? rgbe[k * w + j] : rgbe[4 * j + k];
  }
  return out;
}

// Reads `count` scanlines of width w; inPlace picks ReadScanlineRgbeInPlace.
// Stops after the first failure (its pixels are not kept: callers drop them).
Outcome readScanlines(const std::string& bytes, Kind kind, int32_t w, int count, bool inPlace) {
  AnySource src(bytes, kind);
  Outcome o;
  Bytes planes(4 * static_cast<size_t>(w));
  for (int y = 0; y < count; ++y) {
    hdr::ErrorSlot err{};
    bool planar = false;
    const uint8_t* rgbe = planes.data();
    const int rc = inPlace ? hdr::ReadScanlineRgbeInPlace(&src.source, planes.data(), w, &rgbe, &planar, &err)
                           : hdr::ReadScanlineRgbe(&src.source, planes.data(), w, &planar, &err);
    o.rc.push_back(rc);
    o.error.push_back(err.text);
    o.pixels.push_back(rc == 0 ? interleaved(rgbe, planar, static_cast<size_t>(w)) : Bytes());
    o.remaining.push_back(src.source.Remaining());
    if (rc != 0) break;
  }
  return o;
}

// ---- run-length planes -------------------------------------------------------------

// A run-length scanline of random codes, not only those our coder makes:
// runs of 1..127 and literals of 1..128, long and short ones mixed.
// *codes gets the offsets of the code bytes within the result.
std::string randomScanline(std::mt19937& rng, size_t w, std::vector<size_t>* codes) {
  std::string s = {2, 2, static_cast<char>(w >> 8), static_cast<char>(w & 255)};
  for (int k = 0; k < 4; ++k) {
    size_t left = w;
    while (left) {
      const bool run = rng() % 2 != 0;
      const size_t most = run ? 127 : 128;
      size_t n = rng() % 3 == 0 ? most : 1 + rng() % 8;  // long, or short
      if (rng() % 4 == 0) n = 1 + rng() % most;
      if (n > left) n = left;
      if (codes) codes->push_back(s.size());
      if (run) {
        s += static_cast<char>(128 + n);
        s += static_cast<char>(rng());
      } else {
        s += static_cast<char>(n);
        for (size_t i = 0; i < n; ++i) s += static_cast<char>(rng());
      }
      left -= n;
    }
  }
  return s;
}

// Every level and source kind reads the same as the scalar loop from memory,
// on good scanlines and on ones with a bad code, an overlong one, or cut
// short anywhere.
TEST(HdrImport, RunLengthPlanesAtEveryLevel) {
  LevelGuard guard;
  std::mt19937 rng(5);
  for (size_t w : {8, 9, 127, 128, 129, 255, 300, 1001, 4096, 32767}) {
    for (int variant = 0; variant < 12; ++variant) {
      SCOPED_TRACE(testing::Message() << "width " << w << " variant " << variant);
      const int rows = 3;
      std::string data;
      std::vector<size_t> codes;
      for (int y = 0; y < rows; ++y) data += randomScanline(rng, w, y == 1 ? &codes : nullptr);
      if (variant >= 4 && !codes.empty()) {
        const size_t at = codes[rng() % codes.size()];
        const uint8_t code = static_cast<uint8_t>(data[at]);
        if (variant < 7) {
          data[at] = 0;  // a literal of nothing
        } else if (variant < 10) {
          // The longest run or literal instead: past the plane's end, or
          // the codes after it go astray.
          data[at] = static_cast<char>(code > 128 ? 255 : 128);
        } else {
          data.resize(at + 1 + rng() % (data.size() - at - 1));  // cut short
        }
      }
      rbk::LimitCpu(rbk::Isa::kScalar);
      const Outcome want = readScanlines(data, Kind::kMemory, static_cast<int32_t>(w), rows, false);
      if (variant < 4) {
        ASSERT_EQ(want.rc, std::vector<int>(rows, 0)) << want.error.back();
      }
      for (rbk::Isa level : kLevels) {
        rbk::LimitCpu(level);
        for (Kind kind : kKinds) {
          for (bool inPlace : {false, true}) {
            EXPECT_TRUE(readScanlines(data, kind, static_cast<int32_t>(w), rows, inPlace) == want)
                << "level " << static_cast<int>(level) << " kind " << static_cast<int>(kind) << " in place "
                << inPlace;
          }
        }
      }
    }
  }
}

// A run or literal ending a plane exactly, with whole codes of input left
// after it, and the last plane ending the data: nothing is written past the
// planes.
TEST(HdrImport, RunLengthPlanesStayInside) {
  LevelGuard guard;
  const size_t w = 300;
  std::string s = {2, 2, static_cast<char>(w >> 8), static_cast<char>(w & 255)};
  Bytes want;
  for (int k = 0; k < 4; ++k) {
    for (size_t left = w; left;) {
      const size_t n = left >= 128 ? 128 : left;
      s += static_cast<char>(n);
      for (size_t i = 0; i < n; ++i) s += static_cast<char>(k * 50 + i % 7);
      for (size_t i = 0; i < n; ++i) want.push_back(static_cast<uint8_t>(k * 50 + i % 7));
      left -= n;
    }
  }
  for (rbk::Isa level : kLevels) {
    rbk::LimitCpu(level);
    // The planes at the end of a buffer of exactly their size (a checked
    // build catches a store past them).
    std::vector<uint8_t> planes(4 * w);
    kit::Source src(s.data(), s.size());
    bool planar = false;
    hdr::ErrorSlot err{};
    ASSERT_EQ(hdr::ReadScanlineRgbe(&src, planes.data(), static_cast<int32_t>(w), &planar, &err), 0) << err.text;
    EXPECT_TRUE(planar);
    EXPECT_EQ(planes, want);
    EXPECT_EQ(src.Remaining(), 0);
  }
}

// ---- flat scanlines in place --------------------------------------------------------

TEST(HdrImport, FlatRunsFoundAnywhere) {
  std::mt19937 rng(8);
  // Mantissas that are not an earlier-form run, and the run itself.
  const uint8_t nearMiss[][3] = {{1, 1, 2}, {1, 2, 1}, {2, 1, 1}, {0, 1, 1}, {1, 1, 0}, {129, 1, 1}};
  for (size_t n = 0; n <= 21; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (int kind = 0; kind <= 6; ++kind) {
        Bytes px(4 * n + 1);
        uint8_t* p = px.data() + 1;  // an odd address
        for (size_t j = 0; j < n; ++j) {
          // Bytes that make 1, 1, 1 across pixel boundaries, never within one.
          p[4 * j] = 1;
          p[4 * j + 1] = 1;
          p[4 * j + 2] = static_cast<uint8_t>(2 + rng() % 200);
          p[4 * j + 3] = 1;
        }
        const uint8_t* m = kind < 6 ? nearMiss[kind] : nullptr;
        const uint8_t run[3] = {1, 1, 1};
        memcpy(p + 4 * at, m ? m : run, 3);
        EXPECT_EQ(hdr::HasFlatRuns(p, n), !m) << n << " " << at << " " << kind;
      }
    }
  }
}

// The earlier-form run rules one pixel at a time, as Radiance states them:
// what ExpandFlatPixels must do, whatever blocks it copies whole.
bool expandOneByOne(const uint8_t* in, size_t count, uint8_t* out, size_t width, hdr::FlatState* state,
                    size_t* used) {
  size_t i = 0;
  bool ok = true;
  for (; i < count && state->filled < width; ++i) {
    const uint8_t* p = in + 4 * i;
    if (p[0] != 1 || p[1] != 1 || p[2] != 1) {
      memcpy(out + 4 * state->filled++, p, 4);
      state->shift = 0;
      continue;
    }
    const uint64_t n = state->shift < 40 ? uint64_t{p[3]} << state->shift : (p[3] ? UINT64_MAX : 0);
    if (state->filled == 0 || n > width - state->filled) {
      ok = false;
      break;
    }
    for (uint64_t k = 0; k < n; ++k, ++state->filled) memcpy(out + 4 * state->filled, out + 4 * (state->filled - 1), 4);
    if (state->shift < 40) state->shift += 8;
  }
  *used = i;
  return ok;
}

// Pixels fed in pieces, runs now and then (in a row too, and too long).
TEST(HdrImport, FlatRunsExpandAsOneByOne) {
  std::mt19937 rng(13);
  for (int round = 0; round < 400; ++round) {
    const size_t width = 1 + rng() % 700, count = 1 + rng() % 800;
    const int runsPer1000 = round % 4 == 0 ? 0 : static_cast<int>(rng() % 300);
    Bytes in(4 * count);
    for (size_t j = 0; j < count; ++j) {
      const bool run = static_cast<int>(rng() % 1000) < runsPer1000;
      for (size_t k = 0; k < 3; ++k) in[4 * j + k] = run ? 1 : static_cast<uint8_t>(rng() % 3);
      in[4 * j + 3] = static_cast<uint8_t>(run ? rng() % 4 : rng());
    }
    Bytes want(4 * width, 0xAB), got(4 * width, 0xAB);
    hdr::FlatState ws{0, 0}, gs{0, 0};
    for (size_t at = 0; at < count;) {
      const size_t piece = 1 + rng() % (count - at);
      size_t wu = 0, gu = 0;
      const bool wok = expandOneByOne(in.data() + 4 * at, piece, want.data(), width, &ws, &wu);
      const bool gok = hdr::ExpandFlatPixels(in.data() + 4 * at, piece, got.data(), width, &gs, &gu);
      ASSERT_EQ(gok, wok) << round << " " << at;
      ASSERT_EQ(gu, wu) << round << " " << at;
      ASSERT_EQ(gs.filled, ws.filled) << round << " " << at;
      ASSERT_EQ(gs.shift, ws.shift) << round << " " << at;
      if (!wok || ws.filled == width) break;
      at += wu;
    }
    ASSERT_EQ(got, want) << round;
  }
}

// ReadScanlineRgbeInPlace gives what ReadScanlineRgbe gives, the bytes in
// place where it can, on every source kind.
TEST(HdrImport, FlatScanlinesInPlace) {
  LevelGuard guard;
  std::mt19937 rng(21);
  auto flat = [&](size_t w) {
    std::string s;
    for (size_t j = 0; j < 4 * w; ++j) s += static_cast<char>(3 + rng() % 250);
    return s;
  };
  auto with = [](std::string s, size_t j, std::string px) { return s.replace(4 * j, 4, px); };
  const std::string rle = randomScanline(rng, 300, nullptr);
  struct Case {
    const char* name;
    int32_t width;
    std::string first;  // the scanline under test; a flat one follows it, unless it is cut short
    bool inPlace;       // expected from memory
  } cases[] = {
      {"narrow", 5, flat(5), true},
      {"wide", 40000, flat(40000), true},
      {"run-length width", 300, flat(300), true},
      {"run first", 300, with(flat(300), 0, {1, 1, 1, 9}), false},
      {"run inside", 300, with(flat(300), 150, {1, 1, 1, 1}), false},
      {"run of none", 300, with(flat(300), 7, {1, 1, 1, 0}), false},
      {"run last", 300, with(flat(300), 299, {1, 1, 1, 0}), false},
      {"run too long", 300, with(flat(300), 298, {1, 1, 1, 3}), false},
      {"high width byte", 300, with(flat(300), 0, {2, 2, static_cast<char>(128), 4}), true},
      {"marker", 300, rle, false},
      {"marker of a narrow width", 5, with(flat(5), 0, {2, 2, 0, 5}), true},
      {"short", 300, flat(300).substr(0, 1199), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool cut = c.first.size() < 4 * static_cast<size_t>(c.width) && c.first[0] != 2;
    const std::string data = cut ? c.first : c.first + flat(static_cast<size_t>(c.width));
    for (rbk::Isa level : kLevels) {
      rbk::LimitCpu(level);
      for (Kind kind : kKinds) {
        EXPECT_TRUE(readScanlines(data, kind, c.width, 2, true) == readScanlines(data, kind, c.width, 2, false))
            << static_cast<int>(kind);
      }
    }
    // From memory, in place or not as expected.
    kit::Source src(data.data(), data.size());
    Bytes planes(4 * static_cast<size_t>(c.width));
    const uint8_t* rgbe = nullptr;
    bool planar = true;
    hdr::ErrorSlot err{};
    hdr::ReadScanlineRgbeInPlace(&src, planes.data(), c.width, &rgbe, &planar, &err);
    EXPECT_EQ(rgbe == reinterpret_cast<const uint8_t*>(data.data()), c.inPlace);
    if (c.inPlace) {
      EXPECT_FALSE(planar);
    }
  }
}

// ---- the float row kernel -----------------------------------------------------------

// Pixel j of the test rows: every exponent byte with every mantissa byte in
// each channel over 65536 pixels (7 and 13 are odd, so g and b take every
// value within each exponent too).
uint8_t sampleOf(size_t j, size_t k) {
  switch (k) {
    case 0: return static_cast<uint8_t>(j);
    case 1: return static_cast<uint8_t>(j * 7 + 3);
    case 2: return static_cast<uint8_t>(j * 13 + 5);
    default: return static_cast<uint8_t>(j >> 8);
  }
}

TEST(HdrImport, FloatRowEveryValueAtEveryLevel) {
  LevelGuard guard;
  const float* t = hdr::DisplayTableFloat();
  std::vector<size_t> counts = {65536 + 5};
  for (size_t n = 0; n <= 40; ++n) counts.push_back(n);
  for (size_t count : counts) {
    Bytes planar(4 * count), flat(4 * count), want(12 * count);
    // Short rows start part way through the values.
    const size_t base = count < 100 ? count * 997 : 0;
    for (size_t j = 0; j < count; ++j) {
      for (size_t k = 0; k < 4; ++k) planar[k * count + j] = flat[4 * j + k] = sampleOf(base + j, k);
      const uint32_t e = static_cast<uint32_t>(sampleOf(base + j, 3)) << 8;
      for (size_t k = 0; k < 3; ++k) memcpy(&want[12 * j + 4 * k], &t[e | sampleOf(base + j, k)], 4);
    }
    for (rbk::Isa level : kLevels) {
      rbk::LimitCpu(level);
      for (bool isPlanar : {true, false}) {
        for (bool stream : {false, true}) {
          for (size_t offset : {0, 1, 4, 8, 12, 16}) {
            Bytes out(12 * count + 32, 0xCD);
            hdr::ImportRow(hdr::kImportRGBf, isPlanar ? planar.data() : flat.data(), isPlanar, count,
                           out.data() + offset, 12, stream);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + static_cast<ptrdiff_t>(offset)))
                << count << " level " << static_cast<int>(level) << " planar " << isPlanar << " stream " << stream
                << " offset " << offset;
            for (size_t i = 0; i < out.size(); ++i) {
              if (i < offset || i >= offset + 12 * count) {
                ASSERT_EQ(out[i], 0xCD) << count << " " << i;
              }
            }
          }
        }
      }
    }
  }
}

// ---- through the host --------------------------------------------------------------

class HdrImportHostTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "hdrcodec"}; }
};

// Pictures above StreamImport's size, flat and run-length, decode to the
// table's floats at every level.
TEST_F(HdrImportHostTest, LargePicturesDecodeExactly) {
  LevelGuard guard;
  const size_t w = 2048, h = 1408;  // 34.6 MB of RGBf
  ASSERT_TRUE(hdr::StreamImport(12 * w * h));
  std::mt19937 rng(4);
  Bytes pixels(4 * w * h);
  for (size_t i = 0; i < w * h; ++i) {
    // Runs of one colour now and then, so both codes occur.
    if (i % w && rng() % 4 == 0) {
      memcpy(&pixels[4 * i], &pixels[4 * i - 4], 4);
      continue;
    }
    for (size_t k = 0; k < 3; ++k) pixels[4 * i + k] = static_cast<uint8_t>(rng() % 3 == 0 ? 1 + rng() % 3 : rng());
    pixels[4 * i + 3] = static_cast<uint8_t>(rng() % 8 == 0 ? rng() : 120 + rng() % 12);
    // Neither an earlier-form run nor, first in a row, a run-length marker.
    if (pixels[4 * i + 1] == pixels[4 * i] && pixels[4 * i] <= 2) pixels[4 * i] = 3;
  }
  const float* t = hdr::DisplayTableFloat();
  std::vector<float> want(3 * w * h);
  for (size_t i = 0; i < w * h; ++i) {
    for (size_t k = 0; k < 3; ++k) want[3 * i + k] = t[pixels[4 * i + 3] << 8 | pixels[4 * i + k]];
  }
  const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                           std::to_string(w) + "\n";
  for (bool rle : {false, true}) {
    std::string file = head;
    if (rle) {
      Bytes plane(w), coded(hdr::RleBound(w));
      for (size_t y = 0; y < h; ++y) {
        file += std::string{2, 2, static_cast<char>(w >> 8), static_cast<char>(w & 255)};
        for (size_t k = 0; k < 4; ++k) {
          for (size_t j = 0; j < w; ++j) plane[j] = pixels[4 * (y * w + j) + k];
          file.append(reinterpret_cast<const char*>(coded.data()), hdr::RleEncode(plane.data(), w, coded.data()));
        }
      }
    } else {
      file.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    }
    hostsim::Obj imp = host().newObject("RawHDRImporter");
    hostsim::Str data = host().string(file, kREALTextEncodingRaw);
    for (rbk::Isa level : {rbk::Isa::kScalar, rbk::Isa::kAVX2}) {
      rbk::LimitCpu(level);
      hostsim::Obj bm = host().call<hostsim::Obj>(imp.get(), rbdecl::kHdrOpenFromString, data, RBInteger(hdr::kImportRGBf));
      ASSERT_TRUE(bm) << rle;
      auto* rec = static_cast<RawBitmapRecord*>(host().classData(bm.get(), "RawBitmap"));
      ASSERT_EQ(rec->width, static_cast<RBInteger>(w));
      ASSERT_EQ(rec->height, static_cast<RBInteger>(h));
      for (size_t y = 0; y < h; ++y) {
        ASSERT_EQ(memcmp(rec->pixels + static_cast<RBInteger>(y) * rec->rowBytes, &want[3 * w * y], 12 * w), 0)
            << "row " << y << " rle " << rle << " level " << static_cast<int>(level);
      }
    }
  }
}

}  // namespace
