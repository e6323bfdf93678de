// Mesh shadings: bit depths, Decode, BitsPerFlag and VerticesPerRow checked, the stream's decoded
// data wrapped as a mesh data source, and the mesh or lattice server made over it.
#include "imaging/resources/ie_mesh_shading.h"

#include <algorithm>
#include <initializer_list>

#include "cos/cos_typed_values.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_stream_adaptor.h"

namespace {

// Builds the paint server for shadings whose geometry is packed into a stream. MeshShadingBuild
// reads and checks the bit depths and the Decode ranges, wraps the stream as a data source, makes
// a lattice or a mesh server over it, and wraps that in the resource class for the type. Type 5
// takes its own path, with a row length in place of edge flags. The checks come first, so later
// failures are those of the stream or the graphics manager.
ASInt32 PositiveEntry(CosObj dict, const char* key) {
  return CosIntegerValuePositive(CosDictGetByString(dict, key));
}

void RequireOneOf(ASInt32 value, std::initializer_list<ASInt32> allowed) {
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) ASRaise(kIEErrNumberRange);
}

// Decode: the x range, the y range, then c colour ranges; any other shape is the wrong operand.
void ReadDecode(CosObj dict, ASInt32 c, float* out) {
  // The length must match exactly: 3 colour components need 4 + 6 = 10 numbers. out needs room for
  // all of them, which for the caller's array means c may be at most 32.
  const CosObj decode = CosDictGetByString(dict, "Decode");
  const ASInt32 count = 4 + 2 * c;
  if (CosObjGetType(decode) != CosArray || CosArrayLength(decode) != count)
    ASRaise(kIEErrWrongOperandType);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj number = CosArrayGet(decode, i);
    const CosType kind = CosObjGetType(number);
    if (kind != CosInteger && kind != CosReal) ASRaise(kIEErrWrongOperandType);
    out[i] = CosFloatValue(number);
  }
}

template <class Made>
void HandOut(const CacheKey& key, const CTesselContainerRef& server, const Resource<Stream>& data,
             Resource<ShadingDict>& out) {
  IEHandOut(new Made(key, server, data), out);
}

}  // namespace

// Holding the stream's handle keeps that resource alive as long as the shading built on it.
MeshShading::MeshShading(const CacheKey& key, const CTesselContainerRef& paintServer,
                         const Resource<Stream>& stream)
    : ShadingDict(key, paintServer), data(stream) {}

void MeshShadingBuild(const CommonShadingInfo& info, ASInt32 type, CosObj stream,
                      const CacheKey& key, ASInt32 n, Resource<ShadingDict>& out) {
  // The geometry lives in the stream's data: a plain dictionary has none.
  if (CosObjGetType(stream) != CosStream) ASRaise(kIEErrBadShading);
  const bool lattice = type == 5;
  const ASInt32 bitsPerCoordinate = PositiveEntry(stream, "BitsPerCoordinate");
  const ASInt32 bitsPerComponent = PositiveEntry(stream, "BitsPerComponent");
  // The entry that does not belong to the type is not looked up, so a lattice is not refused over
  // a bad BitsPerFlag, nor another mesh over VerticesPerRow.
  const ASInt32 bitsPerFlag = lattice ? 0 : PositiveEntry(stream, "BitsPerFlag");
  const ASInt32 verticesPerRow = lattice ? PositiveEntry(stream, "VerticesPerRow") : 0;
  RequireOneOf(bitsPerCoordinate, {1, 2, 4, 8, 12, 16, 24, 32});
  RequireOneOf(bitsPerComponent, {1, 2, 4, 8, 12, 16});
  // With functions, each vertex carries one parameter that they turn into a colour; without them
  // it carries all n components. For n = 3, Decode then has 6 or 10 numbers.
  const ASInt32 c = info.functionCount > 0 ? 1 : n;
  // Four numbers for the x and y ranges, then a pair for each of up to 32 colour components.
  float decode[4 + 2 * 32];
  ReadDecode(stream, c, decode);
  // Checked before the stream is taken, so a refused shading leaves no stream resource behind.
  if (lattice) {
    // A cell of the lattice needs two neighbouring vertices in a row, so one per row encloses
    // nothing.
    if (verticesPerRow < 2) ASRaise(kIEErrNumberRange);
  } else {
    RequireOneOf(bitsPerFlag, {2, 4, 8});
  }

  const Resource<Stream> data(stream);
  TesselStreamRef binderStream;
  CosDUVStreamWrap(data, binderStream);
  if (binderStream.Empty()) ASRaise(kIEErrBadShading);
  CTesselContainerRef source;
  // The one array serves two arguments: the coordinate ranges start at decode, the colour ranges
  // at decode + 4. A lattice passes 0 bits for the flag.
  source.InitNewGrafonStreamMeshDataSource(binderStream.Get(), bitsPerCoordinate,
                                           reinterpret_cast<intptr_t>(decode), bitsPerComponent,
                                           reinterpret_cast<intptr_t>(decode + 4), c, bitsPerFlag);
  if (source.Empty()) ASRaise(kIEErrBadShading);

  const intptr_t matrix = reinterpret_cast<intptr_t>(info.matrix);
  const intptr_t background = reinterpret_cast<intptr_t>(info.background);
  const intptr_t box = reinterpret_cast<intptr_t>(info.bbox);
  CTesselContainerRef server;
  // The lattice maker takes the row length where the mesh maker takes the type, since several
  // kinds of mesh share the latter.
  if (lattice)
    server.InitNewGrafonLatticeShadingServer(info.colorSpace.Get(), source.Get(), verticesPerRow,
                                             matrix, info.functions.Get(), background, box,
                                             info.antiAlias != 0, false);
  else
    server.InitNewGrafonMeshShadingServer(info.colorSpace.Get(), type, source.Get(), matrix,
                                          info.functions.Get(), background, box,
                                          info.antiAlias != 0, false);
  if (server.Empty()) ASRaise(kIEErrBadShading);
  // The server is already made, so the type now selects just the resource class. The caller must
  // have settled the type, because any value outside 4 to 8 ends in the last class.
  switch (type) {
    case 4:
      return HandOut<TriangleShading>(key, server, data, out);
    case 5:
      return HandOut<LatticeShading>(key, server, data, out);
    case 6:
      return HandOut<CoonsPatchShading>(key, server, data, out);
    case 7:
      return HandOut<TensorPatchShading>(key, server, data, out);
    case 8:
      return HandOut<BicubicCoonsPatchShading>(key, server, data, out);
    default:
      return HandOut<BicubicTensorPatchShading>(key, server, data, out);
  }
}
