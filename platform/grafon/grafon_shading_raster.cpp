// Shading raster of the graphics-manager stand-in. Triangles are painted with colours interpolated
// linearly in the channels (Gouraud); patches are cut into a grid of small triangles whose corner
// colours follow the patch's bilinear colour in (u, v), so any number of channels is kept exactly
// (an RGB surface would hold only three).
#include "platform/grafon/grafon_shading_raster.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The constructor's bound on width × rows: 67,108,864 pixels. With at most 32 channels of one byte
// each, the channel store stays within 2^31 bytes.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// Rounds to the nearest step: 0.5 becomes 127.5 + 0.5, stored as 128. Clamping comes first, so a
// value of 1.2 gives 255 instead of wrapping.
uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

// The four weights for one t add up to 1, and at t = 0 or t = 1 only the first or last is
// non-zero, so a patch meets its corner points exactly.
double Bernstein(int32_t i, double t) {
  const double s = 1 - t;
  switch (i) {
    case 0:
      return s * s * s;
    case 1:
      return 3 * t * s * s;
    case 2:
      return 3 * t * t * s;
    default:
      return t * t * t;
  }
}

}  // namespace

GrafonShadingRaster::GrafonShadingRaster(int32_t width, int32_t rows, int32_t channels,
                                         const double* matrix)
    : width_(width), rows_(rows), channels_(channels) {
  // Each early return leaves ok_ false, on which Triangle, Patch and Sample do nothing. The sizes
  // are already stored by then, so Width() and Rows() answer what was asked for even when there is
  // no band.
  if (width < 1 || rows < 1 || channels < 1 || channels > kMaxChannels) return;
  // Widened before multiplying, so two large int32_t sizes cannot overflow ahead of the check.
  const int64_t pixels = int64_t(width) * rows;
  if (pixels > kMaxPixels) return;
  std::copy(matrix, matrix + 6, matrix_);
  try {
    pixels_.assign(static_cast<size_t>(pixels * channels), 0);
    coverage_.assign(static_cast<size_t>(pixels), 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  ok_ = true;
}

void GrafonShadingRaster::Erase() {
  std::fill(pixels_.begin(), pixels_.end(), 0);
  std::fill(coverage_.begin(), coverage_.end(), 0);
}

void GrafonShadingRaster::Point(double x, double y, double* px, double* py) const {
  *px = matrix_[0] * x + matrix_[2] * y + matrix_[4];
  *py = matrix_[1] * x + matrix_[3] * y + matrix_[5];
}

// p holds three pixel-space points; pixels whose centres lie inside (edges included, so that
// neighbouring triangles leave no gap) take the interpolated colour.
void GrafonShadingRaster::PixelTriangle(const double* p, const float* const* colours) {
  // Twice the signed area. The sign is kept because the weights below are divided by it, which
  // makes them positive inside for either winding.
  const double area = (p[2] - p[0]) * (p[5] - p[1]) - (p[4] - p[0]) * (p[3] - p[1]);
  if (!std::isfinite(area) || std::fabs(area) < 1e-12) return;
  const double minX = std::min({p[0], p[2], p[4]}), maxX = std::max({p[0], p[2], p[4]});
  const double minY = std::min({p[1], p[3], p[5]}), maxY = std::max({p[1], p[3], p[5]});
  // The bounding box is cut to the band. A triangle wholly to the left, say with maxX = -3, gives
  // x1 = -3 below x0 = 0, so the loop over x does not run.
  const int32_t x0 = static_cast<int32_t>(std::max(0.0, std::floor(minX - 0.5)));
  const int32_t x1 = static_cast<int32_t>(std::min(width_ - 1.0, std::ceil(maxX)));
  const int32_t y0 = static_cast<int32_t>(std::max(0.0, std::floor(minY - 0.5)));
  const int32_t y1 = static_cast<int32_t>(std::min(rows_ - 1.0, std::ceil(maxY)));
  // Slightly below zero, so that rounding does not drop a centre lying on an edge. Two triangles
  // sharing that edge may both paint it, and the later one stays.
  constexpr double kEdge = -1e-9;
  for (int32_t y = y0; y <= y1; ++y) {
    const double cy = y + 0.5;
    for (int32_t x = x0; x <= x1; ++x) {
      const double cx = x + 0.5;
      // Each weight is the area of the triangle formed by the centre and the two other corners,
      // over the whole. For (0,0), (4,0), (0,4) and the centre (0.5, 0.5), area is 16 and the
      // weights are 0.75, 0.125 and 0.125.
      const double w0 = ((p[2] - cx) * (p[5] - cy) - (p[4] - cx) * (p[3] - cy)) / area;
      const double w1 = ((p[4] - cx) * (p[1] - cy) - (p[0] - cx) * (p[5] - cy)) / area;
      const double w2 = 1 - w0 - w1;
      if (w0 < kEdge || w1 < kEdge || w2 < kEdge) continue;
      const size_t at = size_t(y) * width_ + x;
      uint8_t* out = &pixels_[at * channels_];
      for (int32_t c = 0; c < channels_; ++c)
        out[c] = Byte(w0 * colours[0][c] + w1 * colours[1][c] + w2 * colours[2][c]);
      coverage_[at] = 0xFF;
    }
  }
}

void GrafonShadingRaster::Triangle(const double* xy, const float* const* colours) {
  if (!ok_) return;
  double p[6];
  for (int32_t i = 0; i < 3; ++i) Point(xy[2 * i], xy[2 * i + 1], &p[2 * i], &p[2 * i + 1]);
  PixelTriangle(p, colours);
}

void GrafonShadingRaster::Patch(const double* points, const float* const* colours) {
  if (!ok_) return;
  // The control points are mapped first and the surface is evaluated in pixel space. The map is
  // affine and the weights sum to 1, so this equals mapping every surface point.
  double pixel[32];
  double extent = 0;
  for (int32_t i = 0; i < 16; ++i) {
    Point(points[2 * i], points[2 * i + 1], &pixel[2 * i], &pixel[2 * i + 1]);
    // One point that is not finite drops the whole patch before anything is painted.
    if (!std::isfinite(pixel[2 * i]) || !std::isfinite(pixel[2 * i + 1])) return;
    // Extent is the largest |dx| + |dy| from the first control point. If the farthest point is 40
    // across and 20 down, extent is 60 and n is 30; a patch shrunk to a point still gets one cell.
    if (i > 0)
      extent = std::max(
          extent, std::fabs(pixel[2 * i] - pixel[0]) + std::fabs(pixel[2 * i + 1] - pixel[1]));
  }
  // About two pixels per cell along the patch, at most 128 cells a side.
  const int32_t n = static_cast<int32_t>(std::clamp(std::ceil(extent / 2), 1.0, 128.0));
  std::vector<double> grid(size_t(n + 1) * (n + 1) * 2);
  std::vector<float> colour(size_t(n + 1) * (n + 1) * channels_);
  for (int32_t a = 0; a <= n; ++a) {
    const double u = double(a) / n;
    for (int32_t b = 0; b <= n; ++b) {
      const double v = double(b) / n;
      double x = 0, y = 0;
      for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j) {
          const double w = Bernstein(i, u) * Bernstein(j, v);
          x += w * pixel[2 * (4 * i + j)];
          y += w * pixel[2 * (4 * i + j) + 1];
        }
      const size_t at = size_t(a) * (n + 1) + b;
      grid[2 * at] = x;
      grid[2 * at + 1] = y;
      // Bilinear in the corner colours: u = 0.25, v = 0.5 weighs them 0.375, 0.375, 0.125 and
      // 0.125, in the order Patch receives them.
      for (int32_t c = 0; c < channels_; ++c)
        colour[at * channels_ + c] =
            static_cast<float>((1 - u) * (1 - v) * colours[0][c] + (1 - u) * v * colours[1][c] +
                               u * v * colours[2][c] + u * (1 - v) * colours[3][c]);
    }
  }
  for (int32_t a = 0; a < n; ++a)
    for (int32_t b = 0; b < n; ++b) {
      // The cell's corners in order around it, so the two halves are k0 k1 k2 and k0 k2 k3,
      // sharing the diagonal from k0 to k2. Where a patch folds over itself, the cell painted last
      // wins: larger u, then larger v.
      const size_t k[4] = {size_t(a) * (n + 1) + b, size_t(a) * (n + 1) + b + 1,
                           size_t(a + 1) * (n + 1) + b + 1, size_t(a + 1) * (n + 1) + b};
      for (int32_t half = 0; half < 2; ++half) {
        const size_t t[3] = {k[0], k[1 + half], k[2 + half]};
        double p[6];
        const float* c[3];
        for (int32_t i = 0; i < 3; ++i) {
          p[2 * i] = grid[2 * t[i]];
          p[2 * i + 1] = grid[2 * t[i] + 1];
          c[i] = &colour[t[i] * channels_];
        }
        PixelTriangle(p, c);
      }
    }
}

void GrafonShadingRaster::Sample(const std::function<bool(double, double, float*)>& at) {
  if (!ok_) return;
  const double det = matrix_[0] * matrix_[3] - matrix_[1] * matrix_[2];
  // A matrix that flattens the plane has no inverse, so there is no shading-space point to ask
  // for.
  if (!std::isfinite(det) || det == 0) return;
  float colour[kMaxChannels];
  for (int32_t y = 0; y < rows_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      // Takes the translation off the pixel centre, then solves the 2 × 2 system by determinants,
      // undoing Point.
      const double px = x + 0.5 - matrix_[4], py = y + 0.5 - matrix_[5];
      const double sx = (matrix_[3] * px - matrix_[2] * py) / det;
      const double sy = (matrix_[0] * py - matrix_[1] * px) / det;
      // Cleared for each pixel, so channels the callback leaves unset read as 0 and not as the
      // previous pixel's values.
      std::fill(colour, colour + channels_, 0.0f);
      if (!at(sx, sy, colour)) continue;
      const size_t i = size_t(y) * width_ + x;
      for (int32_t c = 0; c < channels_; ++c) pixels_[i * channels_ + c] = Byte(colour[c]);
      coverage_[i] = 0xFF;
    }
}

void GrafonPatchPoints(const double* boundary, const double* interior, double* points) {
  // Stream order of the boundary as (i, j) of p[i][j].
  static const int32_t kOrder[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                        {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
  auto at = [&](int32_t i, int32_t j, int32_t k) -> double& { return points[2 * (4 * i + j) + k]; };
  // The boundary goes in first, because the derived interior points below read it back from the
  // same array.
  for (int32_t s = 0; s < 12; ++s)
    for (int32_t k = 0; k < 2; ++k) at(kOrder[s][0], kOrder[s][1], k) = boundary[2 * s + k];
  static const int32_t kInner[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
  for (int32_t k = 0; k < 2; ++k) {
    if (interior) {
      for (int32_t s = 0; s < 4; ++s) at(kInner[s][0], kInner[s][1], k) = interior[2 * s + k];
      continue;
    }
    auto p = [&](int32_t i, int32_t j) { return at(i, j, k); };
    // The coefficients sum to 9, so dividing by 9 keeps the result in place when the patch is
    // moved. On an even grid with p[i][j] = i this is (0 + 6 - 6 + 12 - 3) / 9 = 1. The other
    // three are the same formula seen from the other corners.
    at(1, 1, k) = (-4 * p(0, 0) + 6 * (p(0, 1) + p(1, 0)) - 2 * (p(0, 3) + p(3, 0)) +
                   3 * (p(3, 1) + p(1, 3)) - p(3, 3)) /
                  9;
    at(1, 2, k) = (-4 * p(0, 3) + 6 * (p(0, 2) + p(1, 3)) - 2 * (p(0, 0) + p(3, 3)) +
                   3 * (p(3, 2) + p(1, 0)) - p(3, 0)) /
                  9;
    at(2, 1, k) = (-4 * p(3, 0) + 6 * (p(3, 1) + p(2, 0)) - 2 * (p(3, 3) + p(0, 0)) +
                   3 * (p(0, 1) + p(2, 3)) - p(0, 3)) /
                  9;
    at(2, 2, k) = (-4 * p(3, 3) + 6 * (p(3, 2) + p(2, 3)) - 2 * (p(3, 0) + p(0, 3)) +
                   3 * (p(0, 2) + p(2, 0)) - p(0, 0)) /
                  9;
  }
}
