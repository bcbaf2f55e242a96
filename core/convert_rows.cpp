/*
 * Matches a source and destination record against what the row kernels accept and describes the
 * pair as a row job. RGBFamily validates each side and yields its byte offsets; MakeRowPlan
 * derives the operation from which side has alpha, then has PrepareRow fill the plan.
 */
#include "convert_rows.h"

#include "cpu.h"
#include "rawbitmap_internal.h"

namespace rbconv {

namespace {

// The row kernels' shape of an RGB-family pixel of `depth` bits per channel
// (3 or 4 channels of distinct offsets), in bytes.
bool RGBFamily(const RawBitmapRecord& rec, int depth, rbk::Shape* shape) noexcept {
  if (rec.colorSpace != kSpaceRGB || rec.depth != depth || rec.isFloat) return false;
  const int scale = depth / 8;
  const int pb = static_cast<int>(rec.pixelBytes) / scale;
  if (rec.pixelBytes % scale || (pb != 3 && pb != 4)) return false;
  const bool alpha = rec.channels == 4;
  if (rec.channels != 3 && !alpha) return false;
  if (alpha && pb != 4) return false;
  int off[4] = {-1, -1, -1, -1};
  for (int i = 0; i < (alpha ? 4 : 3); ++i) {
    // Offsets are checked in whole channels and scaled back to bytes afterwards: a 16-bit pixel of
    // 8 bytes with offsets 0, 2, 4, 6 gives pb 4 and off 0 to 3.
    if (rec.componentOffsets[i] % scale) return false;
    off[i] = rec.componentOffsets[i] / scale;
    if (off[i] >= pb) return false;
  }
  if (off[0] == off[1] || off[0] == off[2] || off[1] == off[2]) return false;
  if (alpha && (off[3] == off[0] || off[3] == off[1] || off[3] == off[2])) return false;
  *shape = rbk::Shape{pb * scale, off[0] * scale, off[1] * scale, off[2] * scale, alpha ? off[3] * scale : -1};
  return true;
}

}  // namespace

bool MakeRowPlan(const RawBitmapRecord& src, const RawBitmapRecord& dst, rbk::RowPlan* plan) noexcept {
  if (!rbk::AtLeast(rbk::Isa::kSSSE3)) return false;
  if (src.depth != 8 && src.depth != 16) return false;
  rbk::RowJob job{};
  // A mismatch on either side returns before the plan is touched.
  if (!RGBFamily(src, src.depth, &job.src) || !RGBFamily(dst, 8, &job.dst)) return false;
  job.depth = src.depth == 16 ? rbk::Depth::k16 : rbk::Depth::k8;
  // Absent alpha is -1 because 0 is a valid offset (alpha first), hence the sign tests.
  job.op = job.src.a >= 0 && job.dst.a < 0 ? rbk::RowOp::kPremultiply : rbk::RowOp::kCopy;
  job.writeAlpha = job.dst.a >= 0;
  rbk::PrepareRow(job, plan);
  return true;
}

}  // namespace rbconv
