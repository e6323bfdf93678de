// Mesh data as the graphics-manager stand-in's raster ports paint it: the first bytes choose the
// mesh type, the bits per flag, coordinate and component, the values per vertex and the lattice
// width; the rest is the vertex data, decoded and painted into a small raster over the unit
// square. Any data paints without fault, and only covered pixels hold colour.
#include <cstdint>

#include "platform/grafon/grafon_shading_raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int32_t kind = 4 + data[0] % 4;
  const int32_t flagBits[] = {0, 2, 4, 8};
  GrafonMeshLayout layout;
  layout.bitsPerFlag = kind == 5 ? 0 : flagBits[data[1] % 4];
  layout.bitsPerCoordinate = 1 + data[2] % 32;
  layout.channels = 1 + data[3] % 32;
  layout.bitsPerComponent = 1 + data[4] % 16;
  const int32_t perRow = data[5] % 8;
  layout.xyRanges[1] = layout.xyRanges[3] = 1;
  const double toPixels[6] = {16, 0, 0, -16, 0, 16};
  GrafonShadingRaster raster(16, 16, layout.channels, toPixels);
  if (!raster.Ok()) __builtin_trap();
  GrafonPaintMesh(data + 6, size - 6, layout, kind, perRow, raster);
  const uint8_t* coverage = raster.Coverage();
  const uint8_t* pixels = raster.Pixels();
  for (int32_t i = 0; i < 16 * 16; ++i) {
    if (coverage[i] != 0 && coverage[i] != 0xFF) __builtin_trap();
    if (coverage[i]) continue;
    for (int32_t c = 0; c < layout.channels; ++c)
      if (pixels[i * layout.channels + c] != 0) __builtin_trap();
  }
  return 0;
}
