// Every BMP file of the test corpus through RawBMPImporter: good files
// decode to their reference rendering (or to what stb_image reads),
// questionable and broken ones decode or fail with a code, never touching
// memory they should not, and the allocation bomb fails before anything
// is allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "bmp_fixture.h"
#include "bmp_host.h"

using namespace bmptest;
using hostsim::Obj;

namespace {

namespace fs = std::filesystem;

std::string corpusDir() {
  std::string dir = RB_CORPUS_DIR;
#if defined(_WIN32)
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;  // the Unix root as Wine maps it
#endif
  return dir;
}

enum class Kind { Good, Questionable, Broken };

Kind classify(const std::string& rel) {
  auto has = [&](const char* s) { return rel.find(s) != std::string::npos; };
  if (has("/g/")) return Kind::Good;
  // Filed as questionable in the suite, read as other readers read them:
  // 16-bit bit fields with an alpha mask, and OS/2 RLE24.
  if (has("bmpsuite-2.8/q/rgba16-") || has("bmpsuite-2.8/q/rgb24rle24")) return Kind::Good;
  if (has("/b/")) return Kind::Broken;
  if (has("/q/") || has("/x/")) return Kind::Questionable;
  if (has("pillow/l2rgb_read") || has("pillow/mmap_error")) return Kind::Broken;
  if (has("older-variants/rgba16")) return Kind::Questionable;  // filed under q/ in the suite
  if (has("headerless-dib/") || has("win1x-ddb/")) return Kind::Questionable;  // not BMP files
  return Kind::Good;  // bmpsuite-2001, older variants, pillow and misc pictures
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel
  bool valid() const { return width > 0; }
};

Picture loadWithStb(const std::vector<uint8_t>& bytes) {
  Picture p;
  int n = 0;
  unsigned char* d = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &p.width, &p.height, &n, 4);
  if (!d) return Picture{};
  p.rgba.assign(d, d + static_cast<size_t>(p.width) * p.height * 4);
  stbi_image_free(d);
  return p;
}

// Reference renderings by file: the suite's own PNG of the same name, or
// of the picture the file is a variant of.
std::string referenceFor(const std::string& rel) {
  std::string suite = rel.substr(0, rel.find('/'));
  if (suite == "bmpsuite-older-variants") suite = "bmpsuite-2.8";  // older releases of the same pictures
  std::string stem = fs::path(rel).stem().string();
  static const std::map<std::string, std::string> variants = {
      {"pal4rle", "pal4"},       {"pal8rle", "pal8"},      {"pal8-0", "pal8"},     {"pal8os2", "pal8"},
      {"pal8topdown", "pal8"},   {"pal8v4", "pal8"},       {"pal8v5", "pal8"},     {"rgb16-565pal", "rgb16-565"},
      {"rgb16bfdef", "rgb16"},   {"rgb24pal", "rgb24"},    {"rgb32", "rgb24"},     {"rgb32bf", "rgb24"},
      {"rgb32bfdef", "rgb24"},   {"g04rle", "g04"},        {"g08rle", "g08"},      {"g08os2", "g08"},
      {"g08offs", "g08"},        {"g08p256", "g08"},       {"g08pi256", "g08"},    {"g08pi64", "g08"},
      {"g08res11", "g08"},       {"g08res21", "g08"},      {"g08res22", "g08"},    {"g08s0", "g08"},
      {"g16def555", "g16bf555"}, {"g32bf", "g24"},         {"g32def", "g24"},      {"g01wb", "g01bw"},
  };
  // The 2001 suite renders 5- and 6-bit channels as v << 3 (31 as 248); we
  // scale to the full range (31 as 255), as stb_image does up to rounding.
  if (stem == "g16bf555" || stem == "g16bf565" || stem == "g16def555") return {};
  const fs::path dir = fs::path(corpusDir()) / "reference" / "bmp" / suite;
  if (fs::exists(dir / (stem + ".png"))) return (dir / (stem + ".png")).string();
  auto it = variants.find(stem);
  if (it != variants.end() && fs::exists(dir / (it->second + ".png"))) return (dir / (it->second + ".png")).string();
  return {};
}

// Channel tolerance for bit fields: stb_image and the reference renderings
// widen channels by repeating their bits, where we round v * 255 / max; the
// two differ by at most 1.
int bitFieldTolerance(const bmp::Info& info) { return info.compression == bmp::Compression::BitFields ? 1 : 0; }

}  // namespace

class BmpCorpus : public BmpHostTest {
 protected:
  Picture decodeThroughHost(const Obj& imp, const std::string& path, const std::vector<uint8_t>& bytes,
                            RBInteger* code) {
    Obj bm = openFile(imp, path);
    *code = lastError(imp);
    Obj fromString = openString(imp, bytes);
    EXPECT_EQ(lastError(imp), *code) << "string and file disagree";
    EXPECT_EQ(static_cast<bool>(bm), static_cast<bool>(fromString));
    Picture p;
    if (!bm) return p;
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(pixels(bm), pixels(fromString));
    p.width = static_cast<int>(intProp(bm, "Width"));
    p.height = static_cast<int>(intProp(bm, "Height"));
    const int pb = static_cast<int>(intProp(bm, "PixelBytes"));
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* r = row(bm, y);
      for (int x = 0; x < p.width; ++x) {
        p.rgba.insert(p.rgba.end(), r + x * pb, r + x * pb + 3);
        p.rgba.push_back(pb == 4 ? r[x * pb + 3] : 255);
      }
    }
    return p;
  }
};

TEST_F(BmpCorpus, EveryFileDecodesOrFailsCleanly) {
  const fs::path root = fs::path(corpusDir()) / "bmp";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 100u);

  Obj imp = importer();
  int good = 0, compared = 0, withAlpha16 = 0;
  std::map<std::string, Picture> decoded;
  for (const std::string& rel : files) {
    SCOPED_TRACE(rel);
    const std::string path = (root / rel).string();
    const std::vector<uint8_t> bytes = readFile(path);
    const Kind kind = classify(rel);

    if (rel.find("reallybig") != std::string::npos) {
      Obj f = host().folderItem(path);
      host().failAllocationAt(0);  // counts from here
      EXPECT_FALSE(host().call<Obj>(imp.get(), kOpenFromFile, f.get()));
      EXPECT_EQ(lastError(imp), -9);
      EXPECT_EQ(host().allocationsSeen(), 0) << "the bomb must fail before any allocation";
      continue;
    }

    RBInteger code = 0;
    Picture ours = decodeThroughHost(imp, path, bytes, &code);
    if (ours.valid()) decoded[rel] = ours;
    if (kind != Kind::Good) {
      EXPECT_TRUE(ours.valid() || code < 0);
      continue;
    }
    ++good;
    ASSERT_TRUE(ours.valid()) << "good file refused with " << code << " " << errorMessage(imp);

    bmp::Info info;
    {
      bmp::Input in(bytes.data(), bytes.size());
      ASSERT_TRUE(bmp::ReadHeader(in, &info).ok());
    }
    Picture expected;
    const int tolerance = bitFieldTolerance(info);
    const std::string ref = referenceFor(rel);
    if (!ref.empty()) {
      expected = loadWithStb(readFile(ref));
    } else {
      expected = loadWithStb(bytes);
    }
    if (!expected.valid()) {
      // RLE pictures stb cannot read and that have no reference of their own.
      if (rel == "bmpsuite-2.8/q/rgb24rle24.bmp") {
        // OS/2 RLE24: the suite's 24-bit picture posterised to a few levels
        // per channel (so that runs occur), with no rendering of its own;
        // close to that picture on average, and exactly its size.
        Picture full = loadWithStb(readFile((fs::path(corpusDir()) / "reference/bmp/bmpsuite-2.8/rgb24.png").string()));
        ASSERT_EQ(full.rgba.size(), ours.rgba.size());
        double sum = 0;
        for (size_t i = 0; i < ours.rgba.size(); ++i) sum += std::abs(int(ours.rgba[i]) - int(full.rgba[i]));
        EXPECT_LT(sum / ours.rgba.size(), 12.0);
      } else if (rel == "pillow/hopper_rle8_row_overflow.bmp") {
        ASSERT_TRUE(decoded.count("pillow/hopper_rle8.bmp"));
        EXPECT_EQ(ours.rgba, decoded["pillow/hopper_rle8.bmp"].rgba) << "runs past the row end are dropped";
      } else if (rel == "pillow/hopper_rle8.bmp") {
        // An 8-bit palette version of hopper.bmp: close to it on average.
        Picture full = loadWithStb(readFile((root / "pillow/hopper.bmp").string()));
        ASSERT_EQ(full.rgba.size(), ours.rgba.size());
        double sum = 0;
        for (size_t i = 0; i < ours.rgba.size(); ++i) sum += std::abs(int(ours.rgba[i]) - int(full.rgba[i]));
        EXPECT_LT(sum / ours.rgba.size(), 12.0);
      } else {
        EXPECT_EQ(rel, "pillow/hopper_rle8_grayscale.bmp") << "good file without anything to compare to";
        for (size_t i = 0; i < ours.rgba.size(); i += 4) {  // a gray palette
          EXPECT_EQ(ours.rgba[i], ours.rgba[i + 1]);
          EXPECT_EQ(ours.rgba[i], ours.rgba[i + 2]);
        }
      }
      continue;
    }
    ++compared;
    ASSERT_EQ(ours.width, expected.width);
    ASSERT_EQ(ours.height, expected.height);
    // Where every stored alpha is 0 the file is padded, and we read it
    // opaque (32-bit files and 16-bit ones with an alpha mask; others have
    // no alpha here).
    bool expectedAlphaAllZero = true;
    for (size_t i = 3; i < expected.rgba.size(); i += 4) expectedAlphaAllZero &= expected.rgba[i] == 0;
    const bool alphaRead = info.bitCount == 32 || (info.bitCount == 16 && info.masks[3] != 0);
    if (info.bitCount == 16 && info.masks[3] != 0) ++withAlpha16;
    int bad = 0;
    for (size_t i = 0; i < ours.rgba.size() && bad < 5; ++i) {
      int want = expected.rgba[i];
      if (i % 4 == 3) {
        if (!alphaRead || expectedAlphaAllZero) want = 255;
      } else if (alphaRead && !expectedAlphaAllZero && info.bitCount == 16 && expected.rgba[i | 3] == 0) {
        continue;   // the suite's renderings of these keep no colour under full transparency
      }
      if (std::abs(int(ours.rgba[i]) - want) > tolerance) {
        ++bad;
        ADD_FAILURE() << "pixel " << (i / 4) % ours.width << "," << (i / 4) / ours.width << " channel " << i % 4
                      << ": " << int(ours.rgba[i]) << " expected " << want << (ref.empty() ? " (stb)" : " (ref)");
      }
    }
  }
  EXPECT_GT(good, 50);
  EXPECT_GT(compared, 45);
  EXPECT_GE(withAlpha16, 3);
}
