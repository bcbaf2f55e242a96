// The mask operations tables on hand-built records: cases the registered
// constructors never produce (records other modules may have altered, or
// fade lengths no factory gives) must still read nothing outside a buffer
// and give values in range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "mask_grid.h"
#include "mask_ops.h"
#include "records.h"

namespace {

RawBitmapMaskRecord MaskOf(RBMaskKind kind, bool inverted) {
  RawBitmapMaskRecord m;
  std::memset(&m, 0, sizeof m);
  m.operations = RBMaskTable(kind, inverted);
  m.inverted = inverted;
  return m;
}

TEST(MaskTables, KindsAndVariantsAreDistinct) {
  for (int k = 0; k < kMaskKindCount; ++k) {
    for (bool inv : {false, true}) {
      const RBMaskOperations* t = RBMaskTable(static_cast<RBMaskKind>(k), inv);
      ASSERT_NE(t, nullptr);
      RBMaskKind kind;
      bool variant;
      ASSERT_TRUE(RBMaskTableKind(t, &kind, &variant));
      EXPECT_EQ(kind, k);
      EXPECT_EQ(variant, inv);
    }
  }
  RBMaskKind kind;
  bool variant;
  EXPECT_FALSE(RBMaskTableKind(nullptr, &kind, &variant));
  EXPECT_EQ(RBMaskTable(kMaskKindCount, false), nullptr);
}

// A bitmap whose pixel is narrower than the channel read (a 16-bit reading
// of a one-byte pixel), over a heap buffer of exactly its size: the last
// byte of the last row must not be read as the start of two bytes.
TEST(MaskTables, BitmapReadsNeverLeaveThePixel) {
  constexpr int kW = 3, kH = 2;
  auto buffer = std::make_unique<uint8_t[]>(kW * kH);
  for (int i = 0; i < kW * kH; ++i) buffer[i] = static_cast<uint8_t>(i + 1);
  RawBitmapRecord bm;
  std::memset(&bm, 0, sizeof bm);
  bm.width = kW;
  bm.height = kH;
  bm.pixels = buffer.get();
  bm.rowBytes = kW;
  bm.pixelBytes = 1;
  bm.channels = 1;
  bm.isValid = 1;
  bm.depth = 16;
  for (bool inv : {false, true}) {
    RawBitmapMaskRecord m = MaskOf(kMaskBitmap16, inv);
    m.bitmapRecord = &bm;
    EXPECT_EQ(m.operations->maskValue16(&m, kW - 1, kH - 1), inv ? 0u : 65535u);
    EXPECT_EQ(RowPointMismatches(&m, GridAround({0, kW - 1}), GridAround({0, kH - 1})), "");
    // 8-bit reading of the same pixels works; offsets past the pixel or
    // negative ones read nothing.
    RawBitmapMaskRecord m8 = MaskOf(kMaskBitmap8, inv);
    m8.bitmapRecord = &bm;
    EXPECT_EQ(m8.operations->maskValue8(&m8, kW - 1, kH - 1), inv ? 255u - 6 : 6u);
    for (int8_t offset : {int8_t{1}, int8_t{-1}, int8_t{127}, int8_t{-128}}) {
      m8.channelOffset = offset;
      EXPECT_EQ(m8.operations->maskValue8(&m8, 0, 0), inv ? 0u : 255u);
      EXPECT_EQ(m8.operations->beginRow8(&m8, 0), 0);
    }
  }
  // An invalid record, or none, reads as outside.
  bm.isValid = 0;
  RawBitmapMaskRecord m = MaskOf(kMaskBitmap8, false);
  m.bitmapRecord = &bm;
  EXPECT_EQ(m.operations->maskValue8(&m, 0, 0), 255u);
  m.bitmapRecord = nullptr;
  EXPECT_EQ(m.operations->maskValue16(&m, 0, 0), 65535u);
  EXPECT_EQ(m.operations->beginRow16(&m, 0), 0);
}

TEST(MaskTables, RampStaysInRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float d, start, length;
    unsigned v8, v16;
  } cases[] = {
      {11, 10, 20, 12, 3276},
      {5, 5, 0, 255, 65535},       // zero length at its start
      {4, 5, 0, 0, 0},
      {6, 5, 0, 255, 65535},
      {0, 0, nan, 255, 65535},
      {1, 0, inf, 0, 0},
      {16777216.0f, 0, 16777216.0f, 255, 65535},
      {2147483648.0f, 0, 4294967296.0f, 127, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RBMaskRamp8(c.d, c.start, c.length), c.v8) << c.d << " " << c.start << " " << c.length;
    EXPECT_EQ(RBMaskRamp16(c.d, c.start, c.length), c.v16) << c.d << " " << c.start << " " << c.length;
  }
}

// Polygon row tokens decode to the same y over the whole int32 range, also
// where y + 1 does not fit a 32-bit token.
float gLastY;
uint8_t RecordY(REALobject, float, float y) {
  gLastY = y;
  return 1;
}

TEST(MaskTables, PolygonRowTokenKeepsY) {
  RawBitmapMaskRecord m = MaskOf(kMaskPolygon, false);
  m.containsPoint = &RecordY;
  for (int32_t y : {0, -1, 5, -2147483647 - 1, 2147483647 - 200}) {
    const intptr_t token = m.operations->beginRow8(&m, y);
    m.operations->rowValue8(&m, token, 0);
    EXPECT_EQ(gLastY, static_cast<float>(y));
  }
  const intptr_t top = m.operations->beginRow16(&m, 2147483647);
  m.containsPoint = [](REALobject, float, float y) -> uint8_t { return y > 2147483000.0f; };
  EXPECT_EQ(m.operations->rowValue16(&m, top, 0), 0u);  // inside: tone16 0
}

}  // namespace
