// Mesh shadings (types 4 to 9): the stream's bit depths and decode ranges checked, the stream
// handed to the graphics manager as a mesh data source, and the mesh or lattice paint server.
#pragma once

#include "imaging/resources/ie_shading.h"
#include "imaging/resources/ie_stream_res.h"

class MeshShading : public ShadingDict {
 public:
  MeshShading(const CacheKey& key, const CTesselContainerRef& server, const Resource<Stream>& data);
  Resource<Stream> data;
};

class TriangleShading : public MeshShading {
 public:
  using MeshShading::MeshShading;
};
class LatticeShading : public MeshShading {
 public:
  using MeshShading::MeshShading;
};
class CoonsPatchShading : public MeshShading {
 public:
  using MeshShading::MeshShading;
};
class TensorPatchShading : public MeshShading {
 public:
  using MeshShading::MeshShading;
};
class BicubicCoonsPatchShading : public MeshShading {
 public:
  using MeshShading::MeshShading;
};
class BicubicTensorPatchShading : public MeshShading {
 public:
  using MeshShading::MeshShading;
};

// type is 4 to 9; n is the colour space's component count.  Raises kIEErrBadShading for a
// shading that is not a stream.
void MeshShadingBuild(const CommonShadingInfo& info, ASInt32 type, CosObj stream,
                      const CacheKey& key, ASInt32 n, Resource<ShadingDict>& out);
