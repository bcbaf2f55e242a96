// The line walks: the clipped walks against the plain full walk, the rules'
// own cases, far-outside lines, and PlotBlended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "lines_kernels.h"
#include "test_bitmap.h"

namespace {

using rblines::Line;
using rblines::MakeLine;

constexpr int64_t kMin32 = INT32_MIN;
constexpr int64_t kMax32 = INT32_MAX;

struct Box {
  int64_t xlo, xhi, ylo, yhi;
  bool has(int64_t x, int64_t y) const { return x >= xlo && x <= xhi && y >= ylo && y <= yhi; }
};

using Point = std::tuple<int64_t, int64_t>;
using Plot = std::tuple<int64_t, int64_t, int>;

// The points of the full walk that lie in the box, in walk order.
std::vector<Point> FullLine(const Line& l, const Box& b) {
  std::vector<Point> out;
  rblines::WalkLineFull(l, [&](int32_t x, int32_t y) {
    if (b.has(x, y)) out.emplace_back(x, y);
  });
  return out;
}
// The same from the clipped walk; `calls` counts every plot it makes.
std::vector<Point> ClippedLine(const Line& l, const Box& b, uint64_t* calls = nullptr) {
  std::vector<Point> out;
  uint64_t n = 0;
  rblines::WalkLineClipped(l, b.xlo, b.xhi, b.ylo, b.yhi, [&](int32_t x, int32_t y) {
    ++n;
    if (b.has(x, y)) out.emplace_back(x, y);
  });
  if (calls) *calls = n;
  return out;
}
std::vector<Plot> FullLineAA(const Line& l, const Box& b) {
  std::vector<Plot> out;
  rblines::WalkLineAAFull(l, [&](int64_t x, int64_t y, uint8_t w) {
    if (b.has(x, y)) out.emplace_back(x, y, w);
  });
  return out;
}
// The antialiased clipped walk is given the box grown by one, as the drawing
// code does.
std::vector<Plot> ClippedLineAA(const Line& l, const Box& b, uint64_t* calls = nullptr) {
  std::vector<Plot> out;
  uint64_t n = 0;
  rblines::WalkLineAAClipped(l, b.xlo - 1, b.xhi + 1, b.ylo - 1, b.yhi + 1, [&](int64_t x, int64_t y, uint8_t w) {
    ++n;
    if (b.has(x, y)) out.emplace_back(x, y, w);
  });
  if (calls) *calls = n;
  return out;
}

void ExpectSameWalks(int64_t x1, int64_t y1, int64_t x2, int64_t y2, const Box& b) {
  const Line l = MakeLine(static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2),
                          static_cast<int32_t>(y2));
  ASSERT_EQ(ClippedLine(l, b), FullLine(l, b)) << "DrawLine " << x1 << "," << y1 << " -> " << x2 << "," << y2;
  ASSERT_EQ(ClippedLineAA(l, b), FullLineAA(l, b))
      << "DrawLineAntialiased " << x1 << "," << y1 << " -> " << x2 << "," << y2;
}

TEST(LineWalks, ClippedWalksGiveTheFullWalksPlotsNearTheBox) {
  const Box b{0, 15, 0, 11};
  // Every line between points of a ring around the box: crossing, grazing
  // the edges and corners, and missing.
  std::vector<std::pair<int64_t, int64_t>> ring;
  for (int64_t v = -3; v <= 18; v += 3) {
    ring.emplace_back(v, -2), ring.emplace_back(v, 13), ring.emplace_back(-2, v), ring.emplace_back(17, v);
    ring.emplace_back(v, 0), ring.emplace_back(v, 11), ring.emplace_back(0, v), ring.emplace_back(15, v);
  }
  for (const auto& [x1, y1] : ring)
    for (const auto& [x2, y2] : ring) ExpectSameWalks(x1, y1, x2, y2, b);

  // Random lines from far outside.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int64_t> near(-40, 55), far(-6000, 6000);
  for (int i = 0; i < 3000; ++i) {
    const bool wide = i % 3 == 0;
    ExpectSameWalks(wide ? far(rng) : near(rng), near(rng), wide ? far(rng) : near(rng),
                    i % 5 == 0 ? far(rng) : near(rng), b);
  }
}

TEST(LineWalks, ClippedWalksAgreeWhereDifferencesWrap) {
  // Differences of 2^31 and more wrap in 32 bits, so the walk's slope comes
  // from the wrapped value; the box sits where such a walk passes.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> d(-30, 30);
  for (int i = 0; i < 2000; ++i) {
    const int64_t x1 = kMax32 - 5 + d(rng) / 6, x2 = kMin32 + 5 + d(rng) / 6;
    const int64_t y1 = d(rng), y2 = d(rng) * 3;   // mostly steep: the full walk ends within |y2 - y1| steps
    const Line l = MakeLine(static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2),
                            static_cast<int32_t>(y2));
    if (l.dx >= l.dy) continue;   // x-major wrapped walks run for ~2^32 steps in full
    const Box b{kMax32 - 20, kMax32, -10, 10};
    const Box c{kMin32, kMin32 + 20, -10, 10};
    ASSERT_EQ(ClippedLine(l, b), FullLine(l, b));
    ASSERT_EQ(ClippedLineAA(l, b), FullLineAA(l, b));
    ASSERT_EQ(ClippedLine(l, c), FullLine(l, c));
    ASSERT_EQ(ClippedLineAA(l, c), FullLineAA(l, c));
  }
}

TEST(LineWalks, LinesFromFarOutsideTakeStepsOnlyNearTheBitmap) {
  const Box b{0, 15, 0, 11};
  const uint64_t bound = 2 * (16 + 12) + 8;   // steps a clipped walk may take
  struct Case {
    int64_t x1, y1, x2, y2;
  };
  const Case cases[] = {
      {kMin32, 0, kMax32, 5},
      {kMin32, 3, kMax32, 3},
      {kMax32, 3, kMin32, 3},
      {-1000000000, -5, 1000000000, 10},
      {1000000000, 10, -1000000000, -5},
      {5, kMin32, 5, kMax32},
      {-(int64_t{1} << 30), 4, int64_t{1} << 30, 4},   // difference 2^31: dx = 2^31
      {kMin32, kMin32, kMax32, kMax32},
      {kMax32, kMin32, kMin32, kMax32},
      {kMin32 + 1, kMin32 + 1, kMax32, kMax32},
      {-2000000000, -2000000000, 2000000000, 2000000000},
      {-2000000000, 1, 2000000000, 2000000000},
      {kMin32, 7, 100, 7},
      {7, kMax32, 7, -100},
  };
  for (const Case& c : cases) {
    const Line l = MakeLine(static_cast<int32_t>(c.x1), static_cast<int32_t>(c.y1), static_cast<int32_t>(c.x2),
                            static_cast<int32_t>(c.y2));
    uint64_t calls = 0, callsAA = 0;
    ClippedLine(l, b, &calls);
    ClippedLineAA(l, b, &callsAA);
    EXPECT_LE(calls, bound) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
    EXPECT_LE(callsAA, 3 * bound) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }

  // What such walks draw, by the closed forms.
  auto row = [](int64_t y) {
    std::vector<Point> v;
    for (int64_t x = 0; x <= 15; ++x) v.emplace_back(x, y);
    return v;
  };
  // dx wraps to 1, dy 0: every x from -2^31 to 2^31 - 1 on row 3.
  EXPECT_EQ(ClippedLine(MakeLine(INT32_MIN, 3, INT32_MAX, 3), b), row(3));
  // A shallow line two billion long crosses the box on row 3 (v = 8 there).
  EXPECT_EQ(ClippedLine(MakeLine(-1000000000, -5, 1000000000, 10), b), row(3));
  std::vector<Point> diag;
  for (int64_t v = 0; v <= 11; ++v) diag.emplace_back(v, v);
  EXPECT_EQ(ClippedLine(MakeLine(-2000000000, -2000000000, 2000000000, 2000000000), b), diag);
  // The same walks, antialiased: 45 degrees draws the diagonal with weight 0.
  std::vector<Plot> aa = ClippedLineAA(MakeLine(-2000000000, -2000000000, 2000000000, 2000000000), b);
  int onDiagonal = 0;
  for (const auto& [x, y, w] : aa)
    if (x == y) {
      EXPECT_EQ(w, 0);
      ++onDiagonal;
    }
  EXPECT_EQ(onDiagonal, 12);
}

TEST(LineWalks, CasesOfTheRules) {
  const Box all{-100, 100, -100, 100};
  // A single point: DrawLine sets it, the antialiased form blends it with weight 0.
  EXPECT_EQ(FullLine(MakeLine(4, 5, 4, 5), all), (std::vector<Point>{{4, 5}}));
  EXPECT_EQ(FullLineAA(MakeLine(4, 5, 4, 5), all), (std::vector<Plot>{{4, 5, 0}}));
  // Horizontal and vertical lines: every point, both ends, weight 0 and no side pixels.
  for (const auto& [x1, y1, x2, y2] : std::vector<std::tuple<int, int, int, int>>{
           {0, 0, 9, 0}, {9, 2, 0, 2}, {3, -4, 3, 7}, {3, 7, 3, -4}, {0, 0, 4096, 0}, {0, 4096, 0, 0}}) {
    const Line l = MakeLine(x1, y1, x2, y2);
    const Box wide{-5000, 5000, -5000, 5000};
    std::vector<Point> pts = FullLine(l, wide);
    ASSERT_EQ(pts.size(), static_cast<size_t>(std::abs(x2 - x1) + std::abs(y2 - y1) + 1));
    EXPECT_EQ(pts.front(), Point(x1, y1));
    EXPECT_EQ(pts.back(), Point(x2, y2));
    std::vector<Plot> aa = FullLineAA(l, wide);
    ASSERT_EQ(aa.size(), pts.size());
    for (size_t i = 0; i < aa.size(); ++i) {
      EXPECT_EQ(std::get<0>(aa[i]), std::get<0>(pts[i]));
      EXPECT_EQ(std::get<1>(aa[i]), std::get<1>(pts[i]));
      EXPECT_EQ(std::get<2>(aa[i]), 0);
    }
  }
  // Reversed end points give the same set of pixels (horizontal, vertical, 45 degrees).
  for (const auto& [x1, y1, x2, y2] :
       std::vector<std::tuple<int, int, int, int>>{{0, 0, 12, 0}, {2, 1, 2, 30}, {-3, -3, 17, 17}, {5, -5, -5, 5}}) {
    std::vector<Point> a = FullLine(MakeLine(x1, y1, x2, y2), all), b = FullLine(MakeLine(x2, y2, x1, y1), all);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
  // 45 degrees antialiased, n = 10: ed = 14; the diagonal has weight 0 and,
  // at every step but the last, the pixels beside it in y and in x weigh 182.
  std::vector<Plot> expect;
  for (int i = 0; i <= 10; ++i) {
    expect.emplace_back(i, i, 0);
    if (i < 10) expect.emplace_back(i, i + 1, 182), expect.emplace_back(i + 1, i, 182);
  }
  EXPECT_EQ(rblines::LineLength(MakeLine(0, 0, 10, 10)), 14);
  EXPECT_EQ(FullLineAA(MakeLine(0, 0, 10, 10), all), expect);
}

// ---- PlotBlended -------------------------------------------------------------------

TEST(PlotBlended, BlendsEveryFieldWithTheBackgroundShare) {
  TestBitmap bm(kFormat_ARGB, 3, 2);
  const RBFormatHandler& h = *bm.rec.formatHandler;
  struct Case {
    RBColor existing, line;
    uint8_t weight;
    RBColor out;
  };
  const Case cases[] = {
      {0x00000000, 0x00FFFFFF, 0, 0x00FEFEFE},     // weight 0: the line colour, 255 -> 254
      {0x00FFFFFF, 0x00000000, 255, 0x00FEFEFE},   // weight 255: nearly the pixel as it was
      {0x00FF0000, 0x000000FF, 128, 0x007F007E},
      {0x80102030, 0x40C0B0A0, 64, 0x4F938B83},
  };
  for (const Case& c : cases) {
    h.setPixel(&bm.rec, bm.at(1, 1), c.existing);
    RBPlotBlended(&bm.rec, 1, 1, c.weight, c.line);
    uint32_t want = 0;
    for (int s = 0; s < 32; s += 8) {
      const uint32_t l = (c.line >> s) & 255, e = (c.existing >> s) & 255;
      want |= (((l * (255u - c.weight) + e * c.weight) >> 8) & 255u) << s;
    }
    EXPECT_EQ(want, c.out);
    EXPECT_EQ(h.getPixel(&bm.rec, bm.at(1, 1)), c.out);
  }
  // Outside the bitmap nothing is touched.
  std::vector<uint8_t> before = bm.bytes;
  for (const auto& [x, y] : std::vector<std::pair<int64_t, int64_t>>{{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {kMin32 - 1, 0}})
    RBPlotBlended(&bm.rec, x, y, 0, 0xFFFFFFFF);
  EXPECT_EQ(bm.bytes, before);
}

}  // namespace
