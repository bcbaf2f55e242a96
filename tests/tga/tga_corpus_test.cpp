// Every TGA file of the test corpus through the importer, from a string,
// a file and a stream: true colour of 15 to 32 bits, grey and colour-mapped
// files (plain or run-length, all four origins) give the pixels stb_image
// gives; other kinds fail with their code; broken ones fail cleanly. Each
// file ends with the host's leak check.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tga_test_support.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb_image.h>

namespace tgatest {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(RB_CORPUS_DIR "/tga", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (it->is_regular_file() && ext == ".tga") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Expected {
  bool decodes = false;
  RBInteger error = 0;
  bool alpha = false;       // RGBA, else RGB
  bool alphaBit = false;    // alpha from one bit per pixel or colour-map entry
  bool fiveBits = false;    // 5-bit channels, which stb_image scales by truncating
  bool rle = false;
  bool rightToLeft = false;
};

// What the file must give, from its header and length: true colour of 24 and
// 32 bits (plain under the types up to 8 and under 10), 15- and 16-bit true
// colour (types 2 and 10), grey of 8 and 16 bits (3 and 11) and 8-bit
// indices into colour maps of 15 to 32 bits (1 and 9).
Expected Expect(const Bytes& b) {
  Expected e;
  if (b.size() < 18) return e.error = -4, e;
  auto u8 = [&](size_t i) { return uint8_t(b[i]); };
  auto u16 = [&](size_t i) { return unsigned(u8(i)) | unsigned(u8(i + 1)) << 8; };
  const unsigned id = u8(0), mapType = u8(1), type = u8(2), mapBits = u8(7), depth = u8(16), desc = u8(17);
  if (b.size() < 18 + id) return e.error = -4, e;
  if (type > 8 && type != 9 && type != 10 && type != 11) return e.error = -7, e;
  if (b.size() < 18 + id + u16(5) * ((mapBits + 7u) / 8)) return e.error = -4, e;
  e.rle = type > 8;
  const unsigned base = e.rle ? type - 8 : type;
  const bool oneAlphaBit = (desc & 15) == 1;
  if ((depth == 24 || depth == 32) && (type <= 8 || type == 10)) {
    e.alpha = depth == 32;
  } else if (base == 2 && (depth == 15 || depth == 16)) {
    e.alpha = e.alphaBit = depth == 16 && oneAlphaBit;
    e.fiveBits = true;
  } else if (base == 3 && (depth == 8 || depth == 16)) {
    e.alpha = depth == 16;
  } else if (base == 1 && depth == 8 && mapType == 1 &&
             (mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32)) {
    e.alphaBit = mapBits == 16 && oneAlphaBit;
    e.alpha = mapBits == 32 || e.alphaBit;
    e.fiveBits = mapBits <= 16;
  } else {
    return e.error = -9, e;
  }
  if (u16(12) == 0 || u16(14) == 0) return e.error = -4, e;
  e.rightToLeft = (desc & 0x10) != 0;
  e.decodes = true;   // or -4 when the pixel data is cut short
  return e;
}

// stb_image's pixels as the importer gives them: grey replicated, RGB or
// RGBA; rows stored right to left mirrored (stb_image reads them as stored).
Bytes FromStb(const stbi_uc* ref, int w, int h, int comp, const Expected& e) {
  const int out = e.alpha ? 4 : 3;
  Bytes want(size_t(w) * h * out, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const stbi_uc* p = ref + (size_t(y) * w + (e.rightToLeft ? w - 1 - x : x)) * comp;
      char* q = &want[(size_t(y) * w + x) * out];
      const bool grey = comp <= 2;
      q[0] = char(p[0]);
      q[1] = char(grey ? p[0] : p[1]);
      q[2] = char(grey ? p[0] : p[2]);
      if (out == 4) q[3] = char(comp == 2 ? p[1] : comp == 4 ? p[3] : 255);
    }
  return want;
}

class TgaCorpus : public TgaHostTest, public ::testing::WithParamInterface<fs::path> {};

TEST_P(TgaCorpus, File) {
  const fs::path& p = GetParam();
  Bytes file = ReadFile(p);
  Expected e = Expect(file);
  int w = 0, h = 0, comp = 0;
  stbi_uc* ref = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), int(file.size()), &w, &h,
                                       &comp, 0);
  Obj imp = importer();
  for (int source = 0; source < 3; ++source) {
    SCOPED_TRACE(p.string() + (source == 0 ? " (string)" : source == 1 ? " (file)" : " (stream)"));
    Obj bm = source == 0 ? openString(imp, file) : source == 1 ? openFile(imp, file) : openStream(imp, file);
    if (!e.decodes) {
      EXPECT_FALSE(bm);
      EXPECT_EQ(lastError(imp), e.error);
      continue;
    }
    // Cut short: refused, where stb_image may fill in what is missing.
    if (!ref || p.filename().string().find("truncated") != std::string::npos) {
      EXPECT_FALSE(bm);
      EXPECT_EQ(lastError(imp), -4);
      continue;
    }
    ASSERT_TRUE(bm) << "LastError " << lastError(imp);
    EXPECT_EQ(lastError(imp), 0);
    ASSERT_EQ(intProp(bm, "Width"), w);
    ASSERT_EQ(intProp(bm, "Height"), h);
    ASSERT_EQ(intProp(bm, "PixelBytes"), e.alpha ? 4 : 3);
    EXPECT_EQ(intProp(bm, "ImageFormat"), format(e.alpha ? "RGBA" : "RGB"));
    Bytes got = pixelBytes(bm);
    Bytes want = FromStb(ref, w, h, comp, e);
    ASSERT_EQ(got.size(), want.size());
    // stb_image widens 5-bit channels by truncating v x 255 / 31, we round;
    // it reads no alpha from 16-bit pixels, and these files set the bit
    // nowhere, so they are opaque.
    const int tolerance = e.fiveBits ? 1 : 0;
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const int g = uint8_t(got[i]), x = uint8_t(want[i]);
      if (e.alphaBit && i % 4 == 3) {
        bad += g != 255;
      } else {
        bad += std::abs(g - x) > tolerance;
      }
    }
    EXPECT_EQ(bad, 0u) << "bytes differ from stb_image";
    EXPECT_EQ(boolProp(imp, "RLECompressed"), e.rle);
  }
  stbi_image_free(ref);
}

std::string Name(const ::testing::TestParamInfo<fs::path>& info) {
  std::string s = fs::relative(info.param, RB_CORPUS_DIR "/tga").string();
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(All, TgaCorpus, ::testing::ValuesIn(CorpusFiles()), Name);

TEST(TgaCorpusFolder, HoldsTheExpectedKinds) {
  // Guards against a missing or moved corpus: the test above would pass on
  // an empty folder.
  std::vector<fs::path> files = CorpusFiles();
  ASSERT_GE(files.size(), 60u) << RB_CORPUS_DIR;
  size_t decodable = 0, newKinds = 0;
  for (const fs::path& p : files) {
    const Bytes b = ReadFile(p);
    const Expected e = Expect(b);
    decodable += e.decodes;
    newKinds += e.decodes && (uint8_t(b[16]) < 24 || e.rightToLeft);
  }
  EXPECT_GE(decodable, 60u);
  EXPECT_GE(newKinds, 30u);   // grey, colour-mapped, 15/16 bits, right to left
}

}  // namespace
}  // namespace tgatest
