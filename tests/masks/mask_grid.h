// Positions that cross every edge a mask can have, and the check that the
// row operations give what the point operations give at each of them.
#ifndef TESTS_MASKS_MASK_GRID_H
#define TESTS_MASKS_MASK_GRID_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "records.h"

// Each edge e gives e - 1, e and e + 1; the extremes of int32 are always in.
inline std::vector<int32_t> GridAround(std::vector<int64_t> edges) {
  std::vector<int32_t> out;
  edges.push_back(0);
  edges.push_back(std::numeric_limits<int32_t>::min() + 1);
  edges.push_back(std::numeric_limits<int32_t>::max() - 1);
  for (int64_t e : edges) {
    for (int64_t d = -1; d <= 1; ++d) {
      const int64_t v = e + d;
      if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        out.push_back(static_cast<int32_t>(v));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Every mismatch between the row and the point form, at most a few listed.
inline std::string RowPointMismatches(RawBitmapMaskRecord* m, const std::vector<int32_t>& xs,
                                      const std::vector<int32_t>& ys) {
  const RBMaskOperations* ops = m->operations;
  std::ostringstream out;
  int count = 0;
  for (int32_t y : ys) {
    const intptr_t row8 = ops->beginRow8(m, y);
    const intptr_t row16 = ops->beginRow16(m, y);
    for (int32_t x : xs) {
      const unsigned p8 = ops->maskValue8(m, x, y), r8 = ops->rowValue8(m, row8, x);
      const unsigned p16 = ops->maskValue16(m, x, y), r16 = ops->rowValue16(m, row16, x);
      if (p8 != r8 || p16 != r16) {
        if (++count <= 5)
          out << "(" << x << "," << y << "): point " << p8 << "/" << p16 << " row " << r8 << "/"
              << r16 << "\n";
      }
    }
  }
  if (count) out << count << " mismatches";
  return out.str();
}

#endif
