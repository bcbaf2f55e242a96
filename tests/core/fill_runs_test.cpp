// Fills over bitmaps large enough for the block and prefetching row paths,
// with and without row padding: a rectangle spanning whole rows of an
// unpadded bitmap is stored as one run, and must still write exactly what
// the per-pixel entries write, over the rectangle and nowhere else.
#include <gtest/gtest.h>

#include <string>

#include "test_bitmap.h"

namespace {

TEST(FillRuns, MatchPerPixelWrites) {
  constexpr RBInteger kW = 701, kH = 9;
  const RBRect rects[] = {
      {0, 0, kW - 1, kH - 1},  // the whole bitmap
      {0, 2, kW - 1, 6},       // whole rows in the middle
      {0, 4, kW - 1, 4},       // one whole row
      {3, 1, kW - 2, 7},       // not whole rows
  };
  for (RBInteger format : AllFormats()) {
    SCOPED_TRACE(Format(format).name);
    for (RBInteger padding : {0, 5}) {
      for (const RBRect& r : rects) {
        SCOPED_TRACE("padding " + std::to_string(padding) + " rect " + std::to_string(r.left) + "," +
                     std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom));
        const RBColor c = 0x5A3C8A1Fu;
        TestBitmap got(format, kW, kH, padding), want(format, kW, kH, padding);
        got.randomize(21);
        want.randomize(21);
        got.ops().fillRect(&got.rec, &r, c);
        for (RBInteger y = r.top; y <= r.bottom; ++y)
          for (RBInteger x = r.left; x <= r.right; ++x) want.ops().setPixel(&want.rec, want.at(x, y), c);
        ASSERT_EQ(got.bytes, want.bytes);

        got.randomize(22);
        want.randomize(22);
        got.ops().fillRectAlpha(&got.rec, &r, 0x77);
        for (RBInteger y = r.top; y <= r.bottom; ++y)
          for (RBInteger x = r.left; x <= r.right; ++x) want.ops().setPixelAlpha(&want.rec, want.at(x, y), 0x77);
        ASSERT_EQ(got.bytes, want.bytes) << "alpha fill";
      }
    }
  }
}

}  // namespace
