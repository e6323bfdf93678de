// The graphics-manager stand-in's shading raster: Gouraud triangles, bicubic patches subdivided
// into triangles, and per-pixel sampling, painted at pixel centres into a band of 8-bit channels
// with a coverage mask. Channel values are in [0, 1]; the caller chooses what they mean (colour
// components, or the parametric value of a shading function).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class GrafonShadingRaster {
 public:
  static constexpr int32_t kMaxChannels = 32;
  // A band of width x rows pixels of channels values; matrix maps the shading's space onto pixel
  // space (row 0 at the top of the band). Sizes out of range or too large leave Ok() false.
  GrafonShadingRaster(int32_t width, int32_t rows, int32_t channels, const double* matrix);

  bool Ok() const { return ok_; }
  int32_t Width() const { return width_; }
  int32_t Rows() const { return rows_; }
  int32_t Channels() const { return channels_; }
  // Empties the band: every pixel uncovered and zero.
  void Erase();

  // A triangle of three shading-space points (x, y pairs) with a colour of channels values each.
  void Triangle(const double* xy, const float* const* colours);
  // A tensor-product patch: 16 points p[i][j] (i along u, j along v, 32 doubles, row i first)
  // and the colours at (u, v) = (0, 0), (0, 1), (1, 1), (1, 0).
  void Patch(const double* points, const float* const* colours);
  // Every pixel whose centre, mapped back to the shading's space, gets a colour from at (which
  // answers false to leave the pixel alone).
  void Sample(const std::function<bool(double x, double y, float* colour)>& at);

  // channels bytes per pixel, rows top first.
  uint8_t* Pixels() { return pixels_.data(); }
  // One byte per pixel: 0xFF where painted, 0 elsewhere.
  uint8_t* Coverage() { return coverage_.data(); }

 private:
  void Point(double x, double y, double* px, double* py) const;
  void PixelTriangle(const double* p, const float* const* colours);

  bool ok_ = false;
  int32_t width_ = 0, rows_ = 0, channels_ = 0;
  double matrix_[6] = {1, 0, 0, 1, 0, 0};
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> coverage_;
};

// The tensor points of a Coons patch given as its 12 boundary points in mesh-stream order
// (p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10, x and y each): the 16 points as Patch takes
// them. With tensor set, interior holds the 4 interior points in stream order (p11 p12 p22 p21);
// without it they are derived from the boundary.
void GrafonPatchPoints(const double* boundary, const double* interior, double* points);

// How mesh data is laid out: bits per coordinate (1 to 32), component (1 to 16) and flag (0 to 8),
// the values per vertex (1 to 32; one parameter, or the colour components) and the x and y
// ranges the coordinates span.
struct GrafonMeshLayout {
  int32_t bitsPerCoordinate = 0, bitsPerComponent = 0, bitsPerFlag = 0, channels = 0;
  double xyRanges[4] = {};
};
// Decodes mesh data of a shading type (4 free-form triangles, 5 a lattice of perRow vertices a
// row, 6 Coons and 7 tensor-product patches) and paints it into the raster, each channel the
// fraction of its value's decode range. Data that ends early ends the mesh; a layout out of range
// or with more values than the raster has channels paints nothing.
void GrafonPaintMesh(const uint8_t* data, size_t size, const GrafonMeshLayout& layout,
                     int32_t kind, int32_t perRow, GrafonShadingRaster& raster);
