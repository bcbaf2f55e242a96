// Every TGA file of the test corpus through the importer, from a string,
// a file and a stream: true-colour 24- and 32-bit files (plain or
// run-length, either origin) give the pixels stb_image gives; other kinds
// fail with their code; broken ones fail cleanly. Each file ends with the
// host's leak check.
#include <algorithm>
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
};

// What the file must give, from its header and length.
Expected Expect(const Bytes& b) {
  Expected e;
  if (b.size() < 18) return e.error = -4, e;
  auto u8 = [&](size_t i) { return uint8_t(b[i]); };
  auto u16 = [&](size_t i) { return unsigned(u8(i)) | unsigned(u8(i + 1)) << 8; };
  const size_t id = u8(0), type = u8(2), depth = u8(16);
  if (b.size() < 18 + id) return e.error = -4, e;
  if (type > 8 && type != 10) return e.error = -7, e;
  if (b.size() < 18 + id + u16(5) * ((u8(7) + 7u) / 8)) return e.error = -4, e;
  if (depth != 24 && depth != 32) return e.error = -9, e;
  if (u16(12) == 0 || u16(14) == 0) return e.error = -4, e;
  e.decodes = true;   // or -4 when the pixel data is cut short
  return e;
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
    if (!ref) {   // cut short: both refuse it
      EXPECT_FALSE(bm);
      EXPECT_EQ(lastError(imp), -4);
      continue;
    }
    ASSERT_TRUE(bm) << "LastError " << lastError(imp);
    EXPECT_EQ(lastError(imp), 0);
    ASSERT_EQ(intProp(bm, "Width"), w);
    ASSERT_EQ(intProp(bm, "Height"), h);
    ASSERT_EQ(intProp(bm, "PixelBytes"), comp);
    EXPECT_EQ(intProp(bm, "ImageFormat"), format(comp == 4 ? "RGBA" : "RGB"));
    Bytes got = pixelBytes(bm);
    Bytes want(reinterpret_cast<const char*>(ref), size_t(w) * h * comp);
    EXPECT_TRUE(got == want) << "pixels differ from stb_image";
    EXPECT_EQ(boolProp(imp, "RLECompressed"), uint8_t(file[2]) == 10);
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
  size_t decodable = 0;
  for (const fs::path& p : files) decodable += Expect(ReadFile(p)).decodes;
  EXPECT_GE(decodable, 30u);
}

}  // namespace
}  // namespace tgatest
