// Test environment of the shading resources: the colour-space environment, shadings built with
// or without a machine, and what reached the graphics manager read back through the stand-in's
// paint and data-source readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/resources/ie_mesh_shading.h"
#include "imaging/resources/ie_shading.h"
#include "imaging/tests/colorspace_env.h"

class ShadingTest : public ColorSpaceTest {
 protected:
  void TearDown() override {
    IEShadingSetMachineView(nullptr);
    ColorSpaceTest::TearDown();
  }

  // The code a build raised (0 when it built); a failed build leaves no shading under its key.
  ASErrorCode BuildShading(CosObj obj, Resource<ShadingDict>* out = nullptr,
                           const IPMachine* machine = nullptr) {
    Resource<ShadingDict> made;
    const ASErrorCode code = RaisedBy([&] { made = Resource<ShadingDict>(obj, machine); });
    if (code != 0) {
      EXPECT_FALSE(made);
      EXPECT_EQ(CachedRes::Find(CacheKey(obj, A("Shading"), machine)), nullptr)
          << "a failed build left a cache entry";
    }
    if (out) *out = made;
    return code;
  }

  static const CTesselContainerRef& Server(const Resource<ShadingDict>& handle) {
    return ShadingDict::Of(handle)->server;
  }
  // What the paint interface's GetType answers.
  static int32_t PaintType(const Resource<ShadingDict>& handle) {
    const CTesselContainerRef& server = Server(handle);
    return TesselSlot<int32_t (*)(TesselContainer)>(server.Procs(),
                                                    GrafonPaintSlot::GetType)(server.Get());
  }
  // The server's box through GetBoundingBox; empty when it has none.
  static std::vector<float> Box(const Resource<ShadingDict>& handle) {
    const CTesselContainerRef& server = Server(handle);
    float box[4] = {};
    int32_t hasBox = 0;
    EXPECT_EQ(TesselSlot<GrafonPaintGetBoundingBoxProc>(
                  server.Procs(), GrafonPaintSlot::GetBoundingBox)(server.Get(), box, &hasBox),
              nullptr);
    return hasBox ? std::vector<float>(box, box + 4) : std::vector<float>();
  }
  // The extend flags of an axial or radial server as "SE".
  static std::string Extend(const Resource<ShadingDict>& handle) {
    CTesselContainerRef space, functions;
    float coords[6], matrix[6], background[32];
    uint8_t extend[2] = {9, 9}, hasBackground = 0;
    if (dynamic_cast<AxialShading*>(ShadingDict::Of(handle)))
      Server(handle).GrafonPaintGetAxialShadingParameters(space, functions, coords, matrix, extend,
                                                          background, &hasBackground);
    else
      Server(handle).GrafonPaintGetRadialShadingParameters(space, functions, coords, matrix, extend,
                                                           background, &hasBackground);
    return std::to_string(extend[0]) + std::to_string(extend[1]);
  }
  // The mesh data source's parameters as its reader gives them.
  struct MeshSource {
    TesselContainer stream = nullptr;
    int32_t bitsPerCoordinate = 0, bitsPerComponent = 0, components = 0, bitsPerFlag = -1;
    float xy[4] = {};
    float colorRanges[64] = {};
  };
  static MeshSource MeshSourceOf(const Resource<ShadingDict>& handle) {
    CTesselContainerRef space, functions, source;
    float matrix[6], background[32];
    uint8_t hasBackground = 0, flag = 0;
    int32_t count = 0;
    if (dynamic_cast<LatticeShading*>(ShadingDict::Of(handle)))
      Server(handle).GrafonPaintGetLatticeShadingParameters(
          space, functions, source, matrix, background, &hasBackground, &count, &flag);
    else
      Server(handle).GrafonPaintGetTriangleShadingParameters(
          space, functions, source, matrix, background, &hasBackground, &count, &flag);
    MeshSource m;
    EXPECT_FALSE(source.Empty());
    if (source.Empty()) return m;
    EXPECT_EQ(TesselSlot<GrafonDataSourceGetStreamMeshDataSourceParametersProc>(
                  source.Procs(), GrafonDataSourceSlot::GetStreamMeshDataSourceParameters)(
                  source.Get(), &m.stream, &m.bitsPerCoordinate, m.xy, &m.bitsPerComponent,
                  m.colorRanges, &m.components, &m.bitsPerFlag),
              nullptr);
    return m;
  }
};
