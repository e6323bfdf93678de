// Holders of the graphics-manager objects the content machine makes or keeps: function lists,
// calculator functions, data sources, colour spaces with black generation and undercolour
// removal, allocated images and image lists, shading servers, and the readers of shading servers.
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_tables.h"
#include "frame/grafon/ip_grafon_makers.h"

// Fills holders with graphics-manager objects and reads an image's colour space or a shading's
// parameters back out into other holders. An initialiser pairs a container with the table of its
// interface and a flag: true adopts the reference that came with a new object, false shares an
// object somebody else owns. The shading-server makers all end in InitShadingServer. The parameter
// readers go through ReadShading or ReadMesh with the paint slot of their shading kind, and those
// two hand the borrowed results to the sharing initialisers. Output holders are released before
// anything is read, so they are empty after an early return.
void CTesselContainerRef::InitGrafonFunctionList(TesselContainer list) {
  InitWithTable(list, false, list ? GetGrafonFunctionListProcs() : nullptr);
}

// The out holder must not be this holder: it is released first, which would drop the image before
// its colour space is read. The getter's result goes through the sharing initialiser, so out can
// outlive the image holder.
CTesselContainerRef& CTesselContainerRef::GrafonImageGetColorSpace(CTesselContainerRef& out) const {
  out.Release();
  if (!container_ || !procs_) return out;
  out.InitGrafonColorSpace(
      TesselSlot<GrafonGetObjectProc>(procs_, GrafonImageSlot::GetColorSpace)(container_));
  return out;
}

void CTesselContainerRef::InitNewGrafonFunctionList() {
  // The table is fetched even when the creator returns null, unlike in the sharing initialisers,
  // which skip the getter for a null container.
  InitWithTable(GrafonNewFunctionList(0), true, GetGrafonFunctionListProcs());
}

// The creator's arguments pass straight through in the same order. The function table bound here
// is the same one that stitched and sampled functions use, so holders of all three are called
// alike.
void CTesselContainerRef::InitNewGrafonPCFunction(int32_t dimIn, const float* domain,
                                                  int32_t dimOut, const float* range,
                                                  const void* program) {
  InitWithTable(GrafonNewPCFunction(dimIn, domain, dimOut, range, program), true,
                GetGrafonFunctionProcs());
}

void CTesselContainerRef::InitGrafonDataSource(TesselContainer source) {
  // A null source asks for no table, so passing null simply leaves the holder without an object;
  // ReadMesh relies on this when a mesh has no data source.
  InitWithTable(source, false, source ? GetGrafonDataSourceProcs() : nullptr);
}

void CTesselContainerRef::InitNewGrafonUcrBgColorSpace(intptr_t family,
                                                       const CTesselContainerRef& blackGeneration,
                                                       const CTesselContainerRef& underColorRemoval,
                                                       bool flag4, bool flag8) {
  // The creator wants undercolour removal before black generation, the reverse of this method's
  // parameters. Both are plain containers, so swapping them would still compile and would exchange
  // the two functions.
  InitWithTable(GrafonNewUcrBgColorSpace(family, underColorRemoval.Get(), blackGeneration.Get(),
                                         flag4, flag8),
                true, GetGrafonColorSpaceProcs());
}

void CTesselContainerRef::InitNewGrafonImageAlloc(const CTesselContainerRef& colorSpace,
                                                  intptr_t bounds, intptr_t rowBytes,
                                                  intptr_t options, intptr_t matte,
                                                  intptr_t decode) {
  // The creator's last three arguments are fixed at 0, null and 0, so callers of this method
  // cannot set them. The new image is adopted, while colorSpace keeps its own reference in the
  // caller's holder.
  InitWithTable(GrafonNewImageAlloc(colorSpace.Get(), bounds, rowBytes, options, matte, decode, 0,
                                    nullptr, 0),
                true, GetGrafonImageProcs());
}

void CTesselContainerRef::InitNewGrafonImageList(const CTesselContainerRef& image) {
  // The creator takes its first image as an integer, hence the cast. It runs before InitWithTable
  // touches this holder, so the image is still held at that point even if it is this very holder.
  InitWithTable(GrafonNewImageList(reinterpret_cast<intptr_t>(image.Get())), true,
                GetGrafonImageListProcs());
}

void CTesselContainerRef::InitGrafonImageList(TesselContainer list) {
  InitWithTable(list, false, list ? GetGrafonImageListProcs() : nullptr);
}

namespace {

// A shading server: the paint table is bound whether or not the creating call made an object;
// without one the holder stays empty.
void InitShadingServer(CTesselContainerRef& holder, TesselContainer server) {
  // Adopting is right only for a server fresh from a creator; a borrowed one would lose a
  // reference it never gave. The paint table is the one whose slots ReadShading and ReadMesh call,
  // so a server made here can be read back through the getters below.
  holder.InitWithTable(server, true, GetGrafonPaintProcs());
}

}  // namespace

void CTesselContainerRef::InitNewGrafonAxialShadingServer(TesselContainer colorSpace, intptr_t p1,
                                                          TesselContainer functions, intptr_t p2,
                                                          intptr_t p3, intptr_t p4, bool b) {
  // The server is created before InitShadingServer is entered, so whatever this holder held before
  // stays alive during the creating call.
  InitShadingServer(*this, GrafonNewAxialShadingServer(colorSpace, p1, functions, p2, p3, p4, b));
}

void CTesselContainerRef::InitNewGrafonRadialShadingServer(TesselContainer colorSpace, intptr_t p1,
                                                           TesselContainer functions, intptr_t p2,
                                                           intptr_t p3, intptr_t p4, bool b) {
  InitShadingServer(*this, GrafonNewRadialShadingServer(colorSpace, p1, functions, p2, p3, p4, b));
}

void CTesselContainerRef::InitNewGrafonFunctionShadingServer(TesselContainer colorSpace,
                                                             intptr_t p1, TesselContainer functions,
                                                             intptr_t p2, intptr_t p3, intptr_t p4,
                                                             bool b) {
  // The parameters match those of the axial and radial makers, so only the creator named here
  // decides the shading kind.
  InitShadingServer(*this,
                    GrafonNewFunctionShadingServer(colorSpace, p1, functions, p2, p3, p4, b));
}

void CTesselContainerRef::InitNewGrafonMeshShadingServer(TesselContainer o1, intptr_t p1,
                                                         TesselContainer o2, intptr_t p2,
                                                         TesselContainer o3, intptr_t p3,
                                                         intptr_t p4, bool b1, bool b2) {
  // Containers and integers alternate here, while the lattice creator takes two containers first
  // and then two integers. The argument lists of the two cannot be exchanged.
  InitShadingServer(*this, GrafonNewMeshShadingServer(o1, p1, o2, p2, o3, p3, p4, b1, b2));
}

void CTesselContainerRef::InitNewGrafonLatticeShadingServer(TesselContainer o1, TesselContainer o2,
                                                            intptr_t p1, intptr_t p2,
                                                            TesselContainer o3, intptr_t p3,
                                                            intptr_t p4, bool b1, bool b2) {
  InitShadingServer(*this, GrafonNewLatticeShadingServer(o1, o2, p1, p2, o3, p3, p4, b1, b2));
}

namespace {

void ReadShading(const CTesselContainerRef& paint, uint32_t slot, CTesselContainerRef& colorSpace,
                 CTesselContainerRef& functions, float* coords, float* matrix, uint8_t* extend,
                 float* background, uint8_t* hasBackground, float* domain, uint8_t* antiAlias) {
  // Both outputs are emptied before paint is checked, so neither may be the same holder as paint.
  // On the early return below, the number and flag outputs keep whatever the caller had in them.
  colorSpace.Release();
  functions.Release();
  if (paint.Empty() || !paint.Procs()) return;
  TesselContainer space = nullptr;
  TesselContainer list = nullptr;
  // The slot writes 32-bit words while callers pass bytes, so the words land in locals first;
  // writing straight into extend would overrun it. The zeros also give defined flags if the call
  // fails before writing them.
  int32_t extendWords[2] = {};
  int32_t backgroundWord = 0;
  int32_t antiAliasWord = 0;
  // An error is noted but does not stop the function. The objects start as null, so if the call
  // fails without setting them, both holders simply stay empty.
  if (TesselErr error = TesselSlot<GrafonPaintGetShadingParametersProc>(paint.Procs(), slot)(
          paint.Get(), &space, &list, coords, matrix, extendWords, background, &backgroundWord,
          domain, &antiAliasWord))
    TesselErrorNote(error);
  if (antiAlias) *antiAlias = antiAliasWord != 0;
  if (extend) {
    // Each word becomes exactly 0 or 1: words of 1 and 0 give extend[0] = 1 and extend[1] = 0, and
    // a word of 256 still gives 1, where a plain cast to a byte would give 0.
    extend[0] = extendWords[0] != 0;
    extend[1] = extendWords[1] != 0;
  }
  if (hasBackground) *hasBackground = backgroundWord != 0;
  colorSpace.InitGrafonColorSpace(space);
  functions.InitGrafonFunctionList(list);
}

void ReadMesh(const CTesselContainerRef& paint, uint32_t slot, CTesselContainerRef& colorSpace,
              CTesselContainerRef& functions, CTesselContainerRef& dataSource, float* matrix,
              float* background, uint8_t* hasBackground, int32_t* count, uint8_t* flag) {
  colorSpace.Release();
  functions.Release();
  dataSource.Release();
  // The count is cleared before the check, so an empty paint reports 0; the two flag outputs are
  // left untouched in that case.
  if (count) *count = 0;
  if (paint.Empty() || !paint.Procs()) return;
  TesselContainer space = nullptr;
  TesselContainer list = nullptr;
  TesselContainer source = nullptr;
  // The third word keeps the mesh type (or a lattice's vertices per row) across refits.
  int32_t words[3] = {};
  if (TesselErr error = TesselSlot<GrafonPaintGetMeshParametersProc>(paint.Procs(), slot)(
          paint.Get(), &space, &list, &source, matrix, background, words))
    TesselErrorNote(error);
  // The slot fills the three words in a fixed order. For example, words of 1, 0 and 5 give
  // hasBackground = 1, flag = 0 and count = 5.
  if (hasBackground) *hasBackground = words[0] != 0;
  if (flag) *flag = words[1] != 0;
  if (count) *count = words[2];
  // The returned objects are borrowed from the paint, so each holder takes its own reference
  // rather than adopting; adopting would release references the paint still counts on.
  colorSpace.InitGrafonColorSpace(space);
  functions.InitGrafonFunctionList(list);
  dataSource.InitGrafonDataSource(source);
}

}  // namespace

void CTesselContainerRef::GrafonPaintGetAxialShadingParameters(
    CTesselContainerRef& colorSpace, CTesselContainerRef& functions, float* coords, float* matrix,
    uint8_t* extend, float* background, uint8_t* hasBackground, float* domain,
    uint8_t* antiAlias) const {
  ReadShading(*this, GrafonPaintSlot::GetAxialShadingParameters, colorSpace, functions, coords,
              matrix, extend, background, hasBackground, domain, antiAlias);
}

void CTesselContainerRef::GrafonPaintGetRadialShadingParameters(
    CTesselContainerRef& colorSpace, CTesselContainerRef& functions, float* coords, float* matrix,
    uint8_t* extend, float* background, uint8_t* hasBackground, float* domain,
    uint8_t* antiAlias) const {
  ReadShading(*this, GrafonPaintSlot::GetRadialShadingParameters, colorSpace, functions, coords,
              matrix, extend, background, hasBackground, domain, antiAlias);
}

void CTesselContainerRef::GrafonPaintGetFunctionShadingParameters(
    CTesselContainerRef& colorSpace, CTesselContainerRef& functions, float* domain, float* matrix,
    uint8_t* extend, float* background, uint8_t* hasBackground, uint8_t* antiAlias) const {
  // A function-based shading has no coordinates, so its domain is passed in their place and
  // receives four values. The separate domain output is null because there is nothing left to put
  // there.
  ReadShading(*this, GrafonPaintSlot::GetFunctionShadingParameters, colorSpace, functions, domain,
              matrix, extend, background, hasBackground, nullptr, antiAlias);
}

void CTesselContainerRef::GrafonPaintGetTriangleShadingParameters(
    CTesselContainerRef& colorSpace, CTesselContainerRef& functions,
    CTesselContainerRef& dataSource, float* matrix, float* background, uint8_t* hasBackground,
    int32_t* count, uint8_t* flag) const {
  ReadMesh(*this, GrafonPaintSlot::GetTriangleShadingParameters, colorSpace, functions, dataSource,
           matrix, background, hasBackground, count, flag);
}

void CTesselContainerRef::GrafonPaintGetLatticeShadingParameters(
    CTesselContainerRef& colorSpace, CTesselContainerRef& functions,
    CTesselContainerRef& dataSource, float* matrix, float* background, uint8_t* hasBackground,
    int32_t* count, uint8_t* flag) const {
  // For a lattice, count receives the vertices per row; for the triangle reader above, the same
  // output is the mesh type. Callers must interpret it by the reader they called.
  ReadMesh(*this, GrafonPaintSlot::GetLatticeShadingParameters, colorSpace, functions, dataSource,
           matrix, background, hasBackground, count, flag);
}
