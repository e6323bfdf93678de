// Mesh shading data copied record by record: the first bytes choose the mesh type, the bits per
// flag, coordinate and component and the component count, the rest is the vertex data. Every
// record handed over must lie inside the data, the copy must hand over exactly those records,
// and a short patch may only end in its error code. The same data, decoded into triangles and
// patches, is painted into a small raster.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/grafon/grafon_shading_raster.h"
#include "postscript/port/ps_shading_ps.h"
#include "postscript/port/ps_shading_raster.h"
#include "postscript/port/ps_writers.h"

namespace {

class CountingSink : public Writer {
 public:
  CountingSink() : Writer(nullptr) {}
  int32_t Write(const void* data, int32_t length) override {
    // Touch every byte, so a read past the data shows.
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < length; ++i) sum += bytes[i];
    total += static_cast<uint64_t>(length);
    return length;
  }
  void Close() override {}
  uint64_t total = 0;
  uint32_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  PSMeshLayout layout;
  layout.type = 4 + data[0] % 4;
  const int32_t flagBits[] = {0, 2, 4, 8};
  layout.bf = layout.type == 5 ? 0 : flagBits[data[1] % 4];
  layout.bc = 1 + data[2] % 32;
  const int32_t n = 1 + data[3] % 32;
  const int32_t bits = 1 + data[4] % 16;
  layout.p = n * bits;
  data += 5;
  size -= 5;
  CountingSink sink;
  uint64_t copied = 0;
  const ASErrorCode code =
      ASCatchToCode([&] { copied = PSCopyMeshRecords(layout, data, size, sink); });
  if (code != 0 && code != kPSErrShortPatch) __builtin_trap();
  if (code == 0 && (copied != sink.total || copied > size)) __builtin_trap();

  // The same records with every other component dropped.
  std::vector<uint8_t> keepBytes(static_cast<size_t>(n));
  bool keep[32] = {};
  for (int32_t i = 0; i < n; ++i) keep[i] = (i & 1) == 0;
  PSMeshLayout kept = layout;
  kept.p = ((n + 1) / 2) * bits;
  ASCatchToCode([&] {
    PSForEachMeshRecord(
        layout, data, size, [&](const uint8_t* record, uint32_t length, uint32_t flag) {
          const std::vector<uint8_t> out = PSRepackMeshRecord(layout, record, flag, n, bits, keep);
          if (out.size() > length || out.size() != PSMeshRecordSize(kept, flag)) __builtin_trap();
        });
  });

  // Decoded and painted: coordinates over a unit square drawn 16 pixels wide.
  PSRasterShading mesh;
  mesh.type = layout.type;
  mesh.data = data;
  mesh.size = size;
  mesh.bc = layout.bc;
  mesh.bp = bits;
  mesh.n = n;
  mesh.bf = layout.bf;
  mesh.verticesPerRow = 2 + n % 3;
  mesh.xy[1] = mesh.xy[3] = 1;
  float ranges[64];
  for (int32_t i = 0; i < 32; ++i) ranges[2 * i] = 0, ranges[2 * i + 1] = 1;
  mesh.ranges = ranges;
  const double matrix[6] = {16, 0, 0, 16, 0, 0};
  GrafonShadingRaster raster(16, 16, n, matrix);
  if (!raster.Ok()) __builtin_trap();
  const ASErrorCode painted = ASCatchToCode([&] { PSPaintMeshRaster(mesh, raster); });
  if (painted != 0 && painted != kPSErrShortPatch) __builtin_trap();
  return 0;
}
