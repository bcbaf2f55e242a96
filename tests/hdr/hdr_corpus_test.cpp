// Real Radiance files written by other programs: each decodes as stb_image
// reads it, the orientation files decode upright, what we write reads back
// through stb_image, and cut or corrupted copies fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <stb/stb_image.h>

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

constexpr const char* kOpenString = rbdecl::kHdrOpenFromString;
constexpr const char* kOpenFile = rbdecl::kHdrOpenFromFile;

std::string corpus(const std::string& rel) { return std::string(HDR_CORPUS_DIR) + "/" + rel; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every Radiance file of the corpus, relative to its hdr/ folder, sorted.
std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  std::filesystem::path root = corpus("hdr");
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".hdr" || ext == ".pic")) {
      files.push_back(std::filesystem::relative(e.path(), root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

uint32_t bitsOf(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// stb_image's linear values of an intact file (null when it does not read it).
struct StbImage {
  explicit StbImage(const std::string& data) {
    pixels = stbi_loadf_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()),
                                    &width, &height, &comp, 3);
  }
  ~StbImage() { stbi_image_free(pixels); }
  float* pixels = nullptr;
  int width = 0, height = 0, comp = 0;
};

class HdrCorpusTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"bitmapcore", "hdrcodec"}; }

  Obj importer() { return host().newObject("RawHDRImporter"); }
  Obj openString(const Obj& imp, const std::string& data, RBInteger format) {
    Str s = host().string(data, kREALTextEncodingRaw);
    return host().call<Obj>(imp.get(), kOpenString, s, format);
  }
  RBInteger lastError(const Obj& o) { return host().get<RBInteger>(o.get(), "LastError"); }
  std::string message(const Obj& o) { return host().get<Str>(o.get(), "ErrorMessage").bytes(); }
  RawBitmapRecord* record(const Obj& bm) {
    return static_cast<RawBitmapRecord*>(host().classData(bm.get(), "RawBitmap"));
  }
  Bytes pixels(const Obj& bm) {
    RawBitmapRecord* r = record(bm);
    Bytes all;
    for (RBInteger y = 0; y < r->height; ++y) {
      const uint8_t* p = r->pixels + y * r->rowBytes;
      all.insert(all.end(), p, p + r->width * r->pixelBytes);
    }
    return all;
  }
  // Count of floats of an RGBf bitmap that differ from LinearToDisplay of
  // stb_image's values.
  size_t mismatches(const Obj& bm, const StbImage& ref) {
    RawBitmapRecord* r = record(bm);
    size_t bad = 0;
    for (int y = 0; y < ref.height; ++y) {
      for (int x = 0; x < 3 * ref.width; ++x) {
        float got;
        memcpy(&got, r->pixels + y * r->rowBytes + 4 * x, 4);
        bad += bitsOf(got) != bitsOf(hdr::LinearToDisplay(ref.pixels[static_cast<size_t>(y) * 3 * ref.width + x]));
      }
    }
    return bad;
  }
};

TEST_F(HdrCorpusTest, EveryFileDecodesAsStbImageReadsIt) {
  std::vector<std::string> files = corpusFiles();
  ASSERT_GE(files.size(), 30u);
  Obj imp = importer();
  int compared = 0, withoutFormatLine = 0, earlierRuns = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    std::string data = readFile(corpus("hdr/" + name));
    Obj bm = openString(imp, data, hdr::kImportRGBf);
    ASSERT_TRUE(bm) << message(imp);
    EXPECT_EQ(lastError(imp), 0);
    const std::string twin = corpus("hdr/" + name.substr(0, name.size() - 4) + "_expanded.hdr");
    if (std::filesystem::exists(twin)) {
      // The earlier run form, which stb_image does not read: the same
      // picture as its twin written without runs, which it does.
      Obj expanded = openString(imp, readFile(twin), hdr::kImportRGBf);
      ASSERT_TRUE(expanded) << message(imp);
      EXPECT_EQ(pixels(bm), pixels(expanded));
      ++earlierRuns;
      continue;
    }
    std::string forStb = data;
    if (data.find("FORMAT=32-bit_rle_rgbe\n") == std::string::npos) {
      // Radiance writes many files without a format line, which stb_image
      // insists on; the pixels are the same with it.
      size_t eol = data.find('\n');
      ASSERT_NE(eol, std::string::npos);
      forStb.insert(eol + 1, "FORMAT=32-bit_rle_rgbe\n");
      ++withoutFormatLine;
    }
    StbImage ref(forStb);
    if (!ref.pixels && data.compare(0, 2, "#?") != 0) {
      // stb_image insists on a signature line; the pixels are the same.
      StbImage signed_("#?RADIANCE\n" + forStb);
      std::swap(ref.pixels, signed_.pixels);
      ref.width = signed_.width;
      ref.height = signed_.height;
    }
    if (!ref.pixels) {
      // stb_image reads only the -Y +X form; the rest are checked below.
      EXPECT_EQ(name.find("kimageformats/orientation"), 0u);
      continue;
    }
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "Width"), ref.width);
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "Height"), ref.height);
    EXPECT_EQ(mismatches(bm, ref), 0u);
    ++compared;
  }
  EXPECT_GE(compared, 20);
  EXPECT_GE(withoutFormatLine, 2);  // Radiance's gradients
  EXPECT_GE(earlierRuns, 1);
}

TEST_F(HdrCorpusTest, FileAndStringGiveTheSamePictures) {
  Obj imp = importer();
  // Run-length files larger than the file read-ahead too, so codes straddle
  // its refills.
  for (const char* name : {"kimageformats/rgb.hdr", "radiance/test/renders/ref/mesh_cyl.hdr",
                           "radiance/test/test_data/Earth128.pic", "kimageformats/orientation6.hdr",
                           "radiance/test/px/ref/test.hdr", "tacentview/mpi_atrium_3.hdr"}) {
    std::string path = corpus(std::string("hdr/") + name);
    for (RBInteger format : {hdr::kImportRGB, hdr::kImportRRGGBB, hdr::kImportRGBf}) {
      Obj a = openString(imp, readFile(path), format);
      Obj f = host().folderItem(path);
      Obj b = host().call<Obj>(imp.get(), kOpenFile, f, format);
      ASSERT_TRUE(a && b) << name << ": " << message(imp);
      EXPECT_EQ(pixels(a), pixels(b)) << name;
    }
  }
}

// Luminance-like sum of an image's three channels, row-major.
std::vector<double> channelSums(const uint16_t* px, int w, int h) {
  std::vector<double> v(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = double(px[3 * i]) + px[3 * i + 1] + px[3 * i + 2];
  return v;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= a.size();
  mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST_F(HdrCorpusTest, OrientationFilesDecodeUpright) {
  Obj imp = importer();
  Bytes first;
  RBInteger width = 0, height = 0;
  for (int i = 1; i <= 8; ++i) {
    std::string name = "hdr/kimageformats/orientation" + std::to_string(i) + ".hdr";
    Obj bm = openString(imp, readFile(corpus(name)), hdr::kImportRRGGBB);
    ASSERT_TRUE(bm) << name << ": " << message(imp);
    if (i == 1) {
      first = pixels(bm);
      width = host().get<RBInteger>(bm.get(), "Width");
      height = host().get<RBInteger>(bm.get(), "Height");
      continue;
    }
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "Width"), width) << name;
    EXPECT_EQ(host().get<RBInteger>(bm.get(), "Height"), height) << name;
    EXPECT_TRUE(pixels(bm) == first) << name;
  }
  // The reference rendering is another decoder's 16-bit tone curve: the same
  // picture, so it correlates closely, and better than any flipped form.
  std::string png = readFile(corpus("reference/hdr/kimageformats/orientation_all.png"));
  int w = 0, h = 0, comp = 0;
  stbi_us* ref = stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                          &w, &h, &comp, 3);
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  std::vector<uint16_t> ours(first.size() / 2), flipX(ours.size()), flipY(ours.size());
  memcpy(ours.data(), first.data(), first.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        flipX[3 * (y * w + x) + c] = ours[3 * (y * w + (w - 1 - x)) + c];
        flipY[3 * (y * w + x) + c] = ours[3 * ((h - 1 - y) * w + x) + c];
      }
    }
  }
  std::vector<double> r = channelSums(ref, w, h);
  double upright = correlation(channelSums(ours.data(), w, h), r);
  EXPECT_GT(upright, 0.95);
  EXPECT_GT(upright, correlation(channelSums(flipX.data(), w, h), r));
  EXPECT_GT(upright, correlation(channelSums(flipY.data(), w, h), r));
  stbi_image_free(ref);
}

TEST_F(HdrCorpusTest, WrittenFilesReadBackThroughStbImage) {
  Obj imp = importer();
  Obj exp = host().newObject("RawHDRExporter");
  for (const char* name : {"kimageformats/rgb-landscape.hdr", "kimageformats/orientation3.hdr",
                           "radiance/test/px/ref/pinterp.hdr", "radiance/test/renders/ref/mesh_cyl.hdr",
                           "tacentview/mpi_atrium_3.hdr"}) {
    SCOPED_TRACE(name);
    for (RBInteger format : {hdr::kImportRGB, hdr::kImportRRGGBB, hdr::kImportRGBf}) {
      Obj bm = openString(imp, readFile(corpus(std::string("hdr/") + name)), format);
      ASSERT_TRUE(bm) << message(imp);
      Str out = host().call<Str>(exp.get(), rbdecl::kSaveToString, bm);
      ASSERT_FALSE(out.isNil()) << host().get<Str>(exp.get(), "ErrorMessage").bytes();
      std::string written = out.bytes();
      StbImage ref(written);
      ASSERT_NE(ref.pixels, nullptr) << stbi_failure_reason();
      ASSERT_EQ(ref.width, host().get<RBInteger>(bm.get(), "Width"));
      ASSERT_EQ(ref.height, host().get<RBInteger>(bm.get(), "Height"));
      // The values we wrote, by our own reader.
      kit::Source s(written.data(), written.size());
      int32_t ww = 0, hh = 0;
      hdr::HeaderInfo info{};
      hdr::ErrorSlot err{};
      ASSERT_EQ(hdr::ReadHeader(&s, &ww, &hh, &info, &err), 0);
      std::vector<float> row(3 * static_cast<size_t>(ww));
      Bytes planes(4 * static_cast<size_t>(ww));
      size_t bad = 0;
      for (int y = 0; y < hh; ++y) {
        ASSERT_EQ(hdr::ReadScanline(&s, row.data(), ww, planes.data(), &err), 0) << err.text;
        for (size_t i = 0; i < row.size(); ++i) bad += bitsOf(row[i]) != bitsOf(ref.pixels[y * row.size() + i]);
      }
      EXPECT_EQ(bad, 0u);
    }
  }
}

// Where the pixel data starts: after the blank line and the resolution line.
size_t pixelStart(const std::string& data) {
  size_t blank = data.find("\n\n");
  if (blank == std::string::npos) return data.size() / 2;
  size_t eol = data.find('\n', blank + 2);
  return eol == std::string::npos ? data.size() / 2 : eol + 1;
}

TEST_F(HdrCorpusTest, CutAndCorruptedCopiesFailCleanly) {
  Obj imp = importer();
  std::mt19937 rng(1234);
  for (const std::string& name : corpusFiles()) {
    SCOPED_TRACE(name);
    std::string data = readFile(corpus("hdr/" + name));
    size_t start = pixelStart(data);
    // Cut copies: every one ends before its pixels do.
    for (size_t cut : {size_t{1}, size_t{10}, start - 1, start, start + 1, start + 5, (start + data.size()) / 2,
                       data.size() - 1}) {
      if (cut >= data.size()) continue;
      Obj bm = openString(imp, data.substr(0, cut), hdr::kImportRGB);
      EXPECT_FALSE(bm) << "cut at " << cut;
      EXPECT_EQ(lastError(imp), -9) << "cut at " << cut;
      EXPECT_FALSE(message(imp).empty());
    }
    // Corrupted copies: random bytes changed in the pixel data, or in the
    // header. Either outcome is fine as long as it is clean.
    for (int round = 0; round < 6; ++round) {
      std::string bad = data;
      size_t from = round < 4 ? start : 0, to = round < 4 ? data.size() : start;
      for (int k = 0; k < 1 + round * 3; ++k) bad[from + rng() % (to - from)] = static_cast<char>(rng());
      Obj bm = openString(imp, bad, round % 3);
      if (!bm) {
        RBInteger code = lastError(imp);
        EXPECT_TRUE(code == -9 || code == -23) << code;
        EXPECT_FALSE(message(imp).empty());
      } else {
        EXPECT_EQ(lastError(imp), 0);
      }
    }
  }
}

}  // namespace
