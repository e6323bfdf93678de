// Bounds of shading paint servers from their own parameters.
#include "postscript/port/ps_shading_bounds.h"

#include <algorithm>
#include <cmath>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/ip_grafon_wrappers.h"
#include "platform/grafon/grafon.h"

namespace {

// Finds a rectangle around what a shading can paint by asking the server for its own box and,
// failing that, by working from the geometry its type carries. The type chooses the reader slot,
// and a missing slot or a refused read ends in the unbounded rectangle rather than in an error.
// The rectangles come back with their low corner first, whatever order the server's numbers had.
enum : int32_t {
  kFunctionType = 4,
  kAxialType = 5,
  kRadialType = 6,
  kMeshType = 7,
  kLatticeType = 8
};

// The reader's answer; false (the error dropped) when it refused.
bool Answered(TesselErr error) {
  // A refusal is released here because no caller passes it on; the values the reader was to fill
  // must then be left unused.
  if (!error) return true;
  TesselErrorRelease(error);
  return false;
}

ASRealRect BoxOfPoints(const float (*points)[2], int count) {
  ASRealRect r{points[0][0], points[0][1], points[0][0], points[0][1]};
  for (int i = 1; i < count; ++i) {
    r.x0 = std::min(r.x0, points[i][0]);
    r.y0 = std::min(r.y0, points[i][1]);
    r.x1 = std::max(r.x1, points[i][0]);
    r.y1 = std::max(r.y1, points[i][1]);
  }
  return r;
}

}  // namespace

ASRealRect ShadingPaintServerBounds(const CTesselContainerRef& server) {
  TesselProcs paint = server.Procs();
  if (server.Empty() || !paint) return kShadingUnbounded;
  float box[4] = {};
  // The reader can succeed and still report that there is no box, so its answer and this flag are
  // tested apart.
  int32_t hasBox = 0;
  auto getBox = TesselSlot<GrafonPaintGetBoundingBoxProc>(paint, GrafonPaintSlot::GetBoundingBox);
  if (getBox && Answered(getBox(server.Get(), box, &hasBox)) && hasBox)
    return {std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]),
            std::max(box[1], box[3])};
  auto getType = TesselSlot<int32_t (*)(TesselContainer)>(paint, GrafonPaintSlot::GetType);
  // With -1 no branch below applies and the result is unbounded. An axial shading ends there too,
  // since its colour bands run without limit across the axis.
  const int32_t type = getType ? getType(server.Get()) : -1;
  if (type == kFunctionType || type == kRadialType) {
    float coords[6] = {};
    float matrix[6] = {1, 0, 0, 1, 0, 0};
    int32_t extend[2] = {};
    auto read = TesselSlot<GrafonPaintGetShadingParametersProc>(
        paint, type == kFunctionType ? GrafonPaintSlot::GetFunctionShadingParameters
                                     : GrafonPaintSlot::GetRadialShadingParameters);
    if (!read || !Answered(read(server.Get(), nullptr, nullptr, coords, matrix, extend, nullptr,
                                nullptr, nullptr, nullptr)))
      return kShadingUnbounded;
    if (type == kFunctionType) {
      // Domain [x0 x1 y0 y1]: its four corners through the shading's matrix.
      float corners[4][2];
      const float xs[2] = {coords[0], coords[1]};
      const float ys[2] = {coords[2], coords[3]};
      // The low bit of i picks x and the high bit y, giving (x0,y0), (x1,y0), (x0,y1), (x1,y1).
      // All four are needed because a rotation or skew can put any of them on the outside.
      for (int i = 0; i < 4; ++i) {
        const float x = xs[i & 1];
        const float y = ys[i >> 1];
        corners[i][0] = matrix[0] * x + matrix[2] * y + matrix[4];
        corners[i][1] = matrix[1] * x + matrix[3] * y + matrix[5];
      }
      return BoxOfPoints(corners, 4);
    }
    // An extended end can paint far beyond its circle. Without one, circles at (0,0) radius 10 and
    // (30,0) radius 5 give (-10,-10,35,10).
    if (extend[0] || extend[1]) return kShadingUnbounded;
    const float r0 = std::abs(coords[2]);
    const float r1 = std::abs(coords[5]);
    return {std::min(coords[0] - r0, coords[3] - r1), std::min(coords[1] - r0, coords[4] - r1),
            std::max(coords[0] + r0, coords[3] + r1), std::max(coords[1] + r0, coords[4] + r1)};
  }
  if (type == kMeshType || type == kLatticeType) {
    TesselContainer source = nullptr;
    float matrix[6] = {};
    auto read = TesselSlot<GrafonPaintGetMeshParametersProc>(
        paint, type == kMeshType ? GrafonPaintSlot::GetTriangleShadingParameters
                                 : GrafonPaintSlot::GetLatticeShadingParameters);
    if (!read ||
        !Answered(read(server.Get(), nullptr, nullptr, &source, matrix, nullptr, nullptr)) ||
        !source)
      return kShadingUnbounded;
    TesselProcs sources = GetGrafonDataSourceProcs();
    auto params = sources ? TesselSlot<GrafonDataSourceGetStreamMeshDataSourceParametersProc>(
                                sources, GrafonDataSourceSlot::GetStreamMeshDataSourceParameters)
                          : nullptr;
    float ranges[4] = {};
    if (!params ||
        !Answered(params(source, nullptr, nullptr, ranges, nullptr, nullptr, nullptr, nullptr)))
      return kShadingUnbounded;
    return {std::min(ranges[0], ranges[1]), std::min(ranges[2], ranges[3]),
            std::max(ranges[0], ranges[1]), std::max(ranges[2], ranges[3])};
  }
  return kShadingUnbounded;
}
