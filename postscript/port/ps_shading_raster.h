// Shadings that cannot be written below level 3 (meshes, and function-based shadings with host
// plates) painted into rasters at the job's gradient resolution and drawn back as clipped image
// bands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/binder/tessel_holders.h"

class GrafonShadingRaster;
class PDPSPrintPortImpl;

struct PSRasterShading {
  int32_t type = 4;  // ShadingType: 1 function-based, 4 to 7 meshes
  CTesselContainerRef space, functions;
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  const float* box = nullptr;      // shading-space bounding box, when given
  float domain[4] = {0, 1, 0, 1};  // type 1: x0 x1 y0 y1
  // Meshes: the decoded vertex data and its layout.
  const uint8_t* data = nullptr;
  size_t size = 0;
  int32_t bc = 0, bp = 0, n = 0, bf = 0;
  int32_t verticesPerRow = 0;     // type 5
  float xy[4] = {};               // coordinate decode ranges
  const float* ranges = nullptr;  // colour (or parametric value) decode ranges
  // Host plates: the kind of each plate of the port's list (painting, knocked out, untouched).
  const int32_t* plateKinds = nullptr;
};

// Rasterises the shading over its area within the clip and writes the bands; with plate kinds,
// every painting and knocked-out plate's stream gets a gray raster of its own instead.
void PSWriteRasterShading(PDPSPrintPortImpl* port, const PSRasterShading& shading);

// A mesh's triangles and patches (types 4 to 7) painted into a raster whose matrix maps the
// mesh's space onto its pixels; answers how many were painted. A patch cut short raises
// 0x2007003E.
size_t PSPaintMeshRaster(const PSRasterShading& shading, GrafonShadingRaster& raster);
