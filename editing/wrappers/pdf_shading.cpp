// Shading wrappers and the conversion of the graphics manager's shading paints.
#include "editing/wrappers/pdf_shading.h"

#include <algorithm>
#include <vector>

#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_colorspace_grafon.h"
#include "editing/wrappers/pdf_function_grafon.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_tables.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Builds shading dictionaries and mesh streams entry by entry, and converts graphics manager
// paints into them. The constructors write type and colour space first, then their own entries.
// Conversion enters at NewCosShadingFromGrafonPaint: FromPaint asks the paint for its type, reads
// its parameters through the paint's procedure table into a Common record, converts colour space
// and functions, builds the matching shading and applies the shared settings. Mesh paints also
// have their data source turned into a new stream. A PDFError thrown on the way becomes a library
// raise only at that entry point.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

// Sizes the background and decode arrays, so component counts are held to it before they serve as
// lengths. The decode array has 4 + 2 * 32 = 68 floats.
constexpr ASInt32 kMaxComponents = 32;

// Serves both a fresh dictionary and a data stream, since the base constructor has already set the
// object. Each put has its own frame, so a library raise leaves as a PDFError with the same code.
void PutTypeAndSpace(const PDFResource& shading, ASInt32 type, const PDFColorSpace& space) {
  const CosObj obj = shading.GetCosObj();
  const CosDoc doc = shading.GetCosDoc();
  PDFFramed([&] { CosDictPut(obj, Key("ShadingType"), CosNewInteger(doc, 0, type)); });
  // Thrown as the family's error, so the edges raise it like every other.
  if (!space.HasObject()) throw PDFError(kPDFErrWrongFamily);
  PDFFramed([&] { CosDictPut(obj, Key("ColorSpace"), space.GetCosObj()); });
}

}  // namespace

PDFShading::PDFShading(const PDFDoc& doc, ASInt32 shadingType, const PDFColorSpace& space)
    : PDFResource(doc, CosDict, 0) {
  PutTypeAndSpace(*this, shadingType, space);
}

PDFShading::PDFShading(const PDFDoc& doc, const PDFStream& data, ASInt32 shadingType,
                       const PDFColorSpace& space)
    : PDFResource(doc, data) {
  PutTypeAndSpace(*this, shadingType, space);
}

// A fixed answer: the object's own Type entry is not consulted, and an empty handle gives the same
// atom.
ASAtom PDFShading::GetType() const { return Key("Shading"); }

ASAtom PDFShading::GetSubtype() const {
  static const char* const kNames[] = {"PDFFunctionShading", "PDFAxialShading",
                                       "PDFRadialShading",   "PDFFreeFormShading",
                                       "PDFLatticeShading",  "PDFCoonsShading",
                                       "PDFTensorShading"};
  const CosObj obj = GetCosObj();
  const CosType kind = CosObjGetType(obj);
  if (kind != CosDict && kind != CosStream) return ASAtomNull;
  // The default of -1 sends a missing entry out of range along with values such as 0 or 8, which
  // all give ASAtomNull. A type of 5 picks kNames[4], "PDFLatticeShading".
  const ASInt32 type = CosDictGetIntDefault(obj, Key("ShadingType"), -1, nullptr);
  return type >= 1 && type <= 7 ? Key(kNames[type - 1]) : ASAtomNull;
}

bool PDFShading::SetBackground(const float* values, ASInt32 count) {
  if (!values || count < 1) return false;
  return CosDictPutFloatArray(GetCosDoc(), GetCosObj(), Key("Background"), values, count) != 0;
}

bool PDFShading::SetBBox(const PDFBBox& box) {
  float v[4] = {};
  box.GetValues(&v[0], &v[1], &v[2], &v[3]);
  return CosDictPutFloatArray(GetCosDoc(), GetCosObj(), Key("BBox"), v, 4) != 0;
}

bool PDFShading::SetAntiAlias(bool antiAlias) {
  return CosDictPutBool(GetCosDoc(), GetCosObj(), Key("AntiAlias"), antiAlias) != 0;
}

bool PDFShading::SetMatrix(const PDFMatrix& matrix) {
  float v[6] = {};
  matrix.GetValues(v);
  return CosDictPutFloatArray(GetCosDoc(), GetCosObj(), Key("Matrix"), v, 6) != 0;
}

bool PDFShading::SetExtend(const ASInt16 flags[2]) {
  // Any nonzero flag counts as true, so {2, 0} is stored as true, false.
  const ASBool values[2] = {static_cast<ASBool>(flags[0] != 0), static_cast<ASBool>(flags[1] != 0)};
  return CosDictPutBoolArray(GetCosDoc(), GetCosObj(), Key("Extend"), values, 2) != 0;
}

bool PDFShading::SetFunction(const PDFFunctionList& functions) {
  // The constructors and FromPaint call this without testing the list; an empty one simply leaves
  // the Function entry out.
  if (functions.Count() < 1) return false;
  return CosDictPutValue(GetCosObj(), Key("Function"), functions.ToCosObj(GetDoc())) != 0;
}

bool PDFShading::SetDomain(const PDFBoundList& domain) {
  return CosDictPutValue(GetCosObj(), Key("Domain"), domain.ToCosObj(GetDoc())) != 0;
}

PDFFunctionShading::PDFFunctionShading(const PDFDoc& doc, const PDFColorSpace& space,
                                       const PDFFunctionList& functions)
    : PDFShading(doc, 1, space) {
  SetFunction(functions);
}

PDFAxialShading::PDFAxialShading(const PDFDoc& doc, const PDFColorSpace& space,
                                 const PDFFunctionList& functions, const float coords[4])
    : PDFShading(doc, 2, space) {
  CosDictPutFloatArray(doc.GetCosDoc(), GetCosObj(), Key("Coords"), coords, 4);
  SetFunction(functions);
}

PDFRadialShading::PDFRadialShading(const PDFDoc& doc, const PDFColorSpace& space,
                                   const PDFFunctionList& functions, const float coords[6])
    : PDFShading(doc, 3, space) {
  CosDictPutFloatArray(doc.GetCosDoc(), GetCosObj(), Key("Coords"), coords, 6);
  SetFunction(functions);
}

namespace {

// Writes the entries that triangle meshes and lattices share. Only the last one differs, so its
// key is a parameter: BitsPerFlag for types 4, 6 and 7, VerticesPerRow for type 5.
void PutMesh(const PDFShading& shading, const PDFBoundList& decode, ASInt32 bitsPerCoordinate,
             ASInt32 bitsPerComponent, const char* lastKey, ASInt32 last) {
  const CosObj obj = shading.GetCosObj();
  const CosDoc doc = shading.GetCosDoc();
  const CosObj numbers = decode.ToCosObj(shading.GetDoc());
  PDFFramed([&] {
    // A bound list that converts to the null object leaves Decode out instead of storing a null.
    if (CosObjGetType(numbers) != CosNull) CosDictPut(obj, Key("Decode"), numbers);
  });
  CosDictPutInt(doc, obj, Key("BitsPerCoordinate"), bitsPerCoordinate);
  CosDictPutInt(doc, obj, Key("BitsPerComponent"), bitsPerComponent);
  CosDictPutInt(doc, obj, Key(lastKey), last);
}

}  // namespace

PDFMeshShading::PDFMeshShading(const PDFDoc& doc, ASInt32 shadingType, const PDFColorSpace& space,
                               const PDFStream& data, const PDFBoundList& decode,
                               ASInt32 bitsPerCoordinate, ASInt32 bitsPerComponent,
                               ASInt32 bitsPerFlag)
    : PDFShading(doc, data, shadingType, space) {
  PutMesh(*this, decode, bitsPerCoordinate, bitsPerComponent, "BitsPerFlag", bitsPerFlag);
}

PDFLatticeShading::PDFLatticeShading(const PDFDoc& doc, const PDFColorSpace& space,
                                     const PDFStream& data, const PDFBoundList& decode,
                                     ASInt32 bitsPerCoordinate, ASInt32 bitsPerComponent,
                                     ASInt32 verticesPerRow)
    : PDFShading(doc, data, 5, space) {
  PutMesh(*this, decode, bitsPerCoordinate, bitsPerComponent, "VerticesPerRow", verticesPerRow);
}

// ---- From the graphics manager's paints ----

namespace {

// Paint types are numbered apart from ShadingType values: an axial paint is 5 here but becomes
// ShadingType 2, and a lattice paint is 8 but becomes ShadingType 5.
enum PaintType : int32_t { kFunctionPaint = 4, kAxialPaint, kRadialPaint, kMeshPaint, kLatticePaint };

using GradientParamsProc = TesselErr (*)(TesselContainer paint, TesselContainer* cs,
                                         TesselContainer* functions, float* coords, float* matrix,
                                         int32_t* extend, float* background, int32_t* hasBackground,
                                         float* domain, int32_t* antiAlias);
using MeshParamsProc = TesselErr (*)(TesselContainer paint, TesselContainer* cs,
                                     TesselContainer* functions, TesselContainer* source,
                                     float* matrix, float* background, int32_t* words);

template <class Proc>
Proc PaintMember(const CTesselContainerRef& paint, uint32_t slot) {
  // A paint without a procedure table gives null, so callers test one pointer. In FromPaint such a
  // paint reads as type -1 and ends in the default case.
  return paint.Procs() ? TesselSlot<Proc>(paint.Procs(), slot) : nullptr;
}

// What every paint gives: its colour space and functions (held), background, box and anti-alias.
struct Common {
  CTesselContainerRef space;
  CTesselContainerRef functions;
  float background[kMaxComponents] = {};
  bool hasBackground = false;
  float box[4] = {};
  bool hasBox = false;
  bool antiAlias = false;
};

// Leaves the holder untouched when the object or its table is missing. Later code therefore tests
// the holder, and a holder used twice must be cleared in between.
void Hold(CTesselContainerRef& holder, TesselContainer object, TesselProcs table) {
  if (object && table) holder.InitWithTable(object, false, table);
}

// A failing reader's error is noted; the paint then converts as far as its holders allow.
bool Answered(TesselErr error) {
  // A null error means success, which is also what IdentityColor returns.
  if (!error) return true;
  TesselErrorNote(error);
  return false;
}

void ReadBox(const CTesselContainerRef& paint, Common& c) {
  auto getBox = PaintMember<GrafonPaintGetBoundingBoxProc>(paint, GrafonPaintSlot::GetBoundingBox);
  int32_t has = 0;
  // The box values count only together with hasBox, which is set when the call succeeds and also
  // reports a box.
  if (getBox && Answered(getBox(paint.Get(), c.box, &has))) c.hasBox = has != 0;
}

void ApplyCommon(PDFShading& shading, const Common& c) {
  auto count = c.space.Procs() ? TesselSlot<GrafonGetIntProc>(
                                     c.space.Procs(), GrafonColorSpaceSlot::NumColorComponents)
                               : nullptr;
  // The background array holds 32 floats, so the count is forced into 0 to 32: an answer of 40
  // becomes 32. Without a colour space table it is 0, and SetBackground then writes nothing.
  const ASInt32 n = std::clamp(count ? count(c.space.Get()) : 0, 0, kMaxComponents);
  if (c.hasBackground) shading.SetBackground(c.background, n);
  // A box of four zeros is treated as no box; one nonzero edge is enough for it to be written.
  if (c.hasBox && (c.box[0] != 0 || c.box[1] != 0 || c.box[2] != 0 || c.box[3] != 0))
    shading.SetBBox(PDFBBox(c.box[0], c.box[1], c.box[2], c.box[3]));
  // AntiAlias is written only when true; otherwise the entry stays absent.
  if (c.antiAlias) shading.SetAntiAlias(true);
}

// The binder stream a stream mesh source reads from, read to its end.
struct BinderRead {
  TesselContainer stream;
  TesselProcs simple;
};

// A missing read slot, a failed read and a negative count all report 0 bytes. A broken source thus
// shortens the mesh data instead of raising an error through the stream layer.
int32_t ReadFromBinder(void* buffer, uint32_t size, void* clientData) {
  const auto* source = static_cast<const BinderRead*>(clientData);
  auto read = TesselSlot<TesselSimpleStreamReadProc>(source->simple, TesselSimpleStreamMethod::Read);
  int32_t got = 0;
  if (!read || !Answered(read(source->stream, &got, buffer, static_cast<int32_t>(size)))) return 0;
  return std::max(got, 0);
}

struct MeshData {
  PDFStream stream;
  int32_t bitsPerCoordinate = 0;
  int32_t bitsPerComponent = 0;
  int32_t bitsPerFlag = 0;
  // Coordinate bounds fill the first four floats and component bounds follow from index 4. The
  // source reports them through separate arguments, but they leave as one contiguous Decode list.
  float decode[4 + 2 * kMaxComponents] = {};
  int32_t components = 0;
};

// Makes a new document stream from the source's mesh data and collects the bit counts and bounds
// describing it. Source type 0 delivers a shared buffer; anything else is read as a binder stream.
// Without a source, or when its parameter reader is missing or fails, nothing can be described and
// the conversion ends with a PDFError.
MeshData ReadMeshData(const PDFDoc& doc, const CTesselContainerRef& source) {
  MeshData m;
  const TesselProcs procs = source.Procs();
  if (source.Empty() || !procs) throw PDFError(kPDFErrWrongFamily);
  auto type = TesselSlot<GrafonDataSourceGetDataSourceTypeProc>(
      procs, GrafonDataSourceSlot::GetDataSourceType);
  // A source without the type slot takes the stream branch, in step with FromPaint, which assumes
  // kind 2 for it.
  if (type && type(source.Get()) == 0) {
    auto params = TesselSlot<GrafonDataSourceGetBitArrayMeshDataSourceParametersProc>(
        procs, GrafonDataSourceSlot::GetBitArrayMeshDataSourceParameters);
    TesselSharedBuff buffer = nullptr;
    if (!params || !Answered(params(source.Get(), &buffer, &m.bitsPerCoordinate, m.decode,
                                    &m.bitsPerComponent, m.decode + 4, &m.components,
                                    &m.bitsPerFlag)))
      throw PDFError(kPDFErrWrongFamily);
    // Held with a reference of ours while its bytes are read.
    const TesselProcs shared = buffer ? GetTesselSharedBuffProcs() : nullptr;
    const CTesselSharedBuffer held(
        shared ? TesselSlot<TesselSharedBuffAddRefProc>(shared, TesselSharedBuffSlot::AddRef)(buffer)
               : nullptr);
    const void* data = held.Data();
    const size_t size = held.Size();
    // The length is passed on as a signed 32-bit count. A buffer of 2147483648 bytes would turn
    // negative in that cast, so it is refused first.
    if (size > static_cast<size_t>(INT32_MAX)) throw PDFError(kASErrNoMemory);
    // Gives PDFStream a valid address to go with length 0 when there are no bytes.
    const ASUns8 none = 0;
    m.stream = PDFStream(doc, data ? static_cast<const ASUns8*>(data) : &none,
                         data ? static_cast<ASInt32>(size) : 0, 1, PDFFlateFilter(doc));
  } else {
    auto params = TesselSlot<GrafonDataSourceGetStreamMeshDataSourceParametersProc>(
        procs, GrafonDataSourceSlot::GetStreamMeshDataSourceParameters);
    TesselContainer stream = nullptr;
    if (!params || !Answered(params(source.Get(), &stream, &m.bitsPerCoordinate, m.decode,
                                    &m.bitsPerComponent, m.decode + 4, &m.components,
                                    &m.bitsPerFlag)))
      throw PDFError(kPDFErrWrongFamily);
    TesselStreamRef held(stream, false);
    if (stream && TesselStreamRefBindPositionable(held)) {
      auto seek = TesselSlot<TesselPositionableStreamSeekProc>(
          held.Positionable(), TesselPositionableStreamMethod::Seek);
      // The seek is best effort: a stream that cannot be positioned, or whose seek fails, is still
      // read.
      if (seek) Answered(seek(held.Get(), 0, 0));
    }
    // The ASStm opened below is given the address of this local. It is declared before source so
    // that it outlives the wrapper reading through it, and held must likewise stay alive until the
    // data has been taken.
    BinderRead reader{held.Get(), held.Simple()};
    // An absent stream, or one that cannot be read, becomes an empty memory stream, so the shading
    // is still built, with no mesh data.
    const ASStm stm = held.Empty() || !held.Simple()
                          ? PDFFramed([] { return ASMemStmOpenRead(nullptr, 0); })
                          : PDFFramed([&] { return ASStmOpenOnReadProc(ReadFromBinder, &reader); });
    const PDFStm source(stm);
    m.stream = PDFStream(doc, source, -1, 0, PDFFilterList());
  }
  // FromPaint passes 2 + components pairs of this array to a bound list. With 32 components that
  // is 34 pairs, or 68 floats, exactly the array's size; a larger count would read past its end.
  if (m.components < 0 || m.components > kMaxComponents) throw PDFError(kPDFErrWrongFamily);
  return m;
}

// The clone step: a paint whose mesh source is neither bit-array nor stream data is replaced by a
// clone over its own colour space whose colours pass unchanged.
TesselErr IdentityColor(const float* in, float* out, intptr_t count) {
  // Copies count floats, so out needs room for as many values as are taken from in.
  if (in && out && count > 0) std::copy(in, in + count, out);
  return nullptr;
}

// Reads a mesh paint's parameters into c, source and words, and returns the paint it read.
// FromPaint calls it once for the original paint and again if it had to make a clone, so the
// returned holder is the paint that the collected values belong to.
CTesselContainerRef MeshPaint(const CTesselContainerRef& paint, uint32_t slot, Common& c,
                              CTesselContainerRef& source, int32_t* words) {
  auto params = PaintMember<MeshParamsProc>(paint, slot);
  TesselContainer cs = nullptr, functions = nullptr, data = nullptr;
  float matrix[6] = {};
  int32_t w[3] = {};
  if (!params || !Answered(params(paint.Get(), &cs, &functions, &data, matrix, c.background, w)))
    throw PDFError(kPDFErrWrongFamily);
  Hold(c.space, cs, GetGrafonColorSpaceProcs());
  Hold(c.functions, functions, GetGrafonFunctionListProcs());
  Hold(source, data, GetGrafonDataSourceProcs());
  c.hasBackground = w[0] != 0;
  c.antiAlias = w[1] != 0;
  // Only this word is passed on raw, because its meaning depends on the paint: the ShadingType of
  // a triangle mesh, or the vertices per row of a lattice. The first two words are flags and
  // already sit in c.
  words[2] = w[2];
  return paint;
}

PDFShading FromPaint(const PDFDoc& doc, const CTesselContainerRef& paint) {
  auto getType = PaintMember<GrafonGetIntProc>(paint, GrafonPaintSlot::GetType);
  const int32_t type = getType ? getType(paint.Get()) : -1;
  Common c;
  // Captures c by reference and is called only after its holders are filled. For meshes that is
  // after a possible clone, so the conversion uses the colour space and functions of the paint
  // actually read.
  const auto spaceAndFunctions = [&] {
    return std::make_pair(PDFColorSpaceFromGrafon(doc, c.space),
                          PDFFunctionListFromGrafon(doc, c.functions));
  };
  switch (type) {
    case kFunctionPaint:
    case kAxialPaint:
    case kRadialPaint: {
      // The three gradient readers share one signature, so only the slot differs and a single call
      // below serves them all.
      const uint32_t slot = type == kFunctionPaint ? GrafonPaintSlot::GetFunctionShadingParameters
                            : type == kAxialPaint  ? GrafonPaintSlot::GetAxialShadingParameters
                                                   : GrafonPaintSlot::GetRadialShadingParameters;
      auto params = PaintMember<GradientParamsProc>(paint, slot);
      TesselContainer cs = nullptr, functions = nullptr;
      // Sized for the largest user: radial paints take six coordinates, axial ones the first four.
      // A function paint uses domain as two pairs, the other two only its first pair.
      float coords[6] = {}, matrix[6] = {}, domain[4] = {};
      int32_t extend[2] = {}, hasBackground = 0, antiAlias = 0;
      if (!params || !Answered(params(paint.Get(), &cs, &functions, coords, matrix, extend,
                                      c.background, &hasBackground, domain, &antiAlias)))
        throw PDFError(kPDFErrWrongFamily);
      Hold(c.space, cs, GetGrafonColorSpaceProcs());
      Hold(c.functions, functions, GetGrafonFunctionListProcs());
      c.hasBackground = hasBackground != 0;
      c.antiAlias = antiAlias != 0;
      ReadBox(paint, c);
      const auto [space, fns] = spaceAndFunctions();
      if (type == kFunctionPaint) {
        PDFFunctionShading shading(doc, space, fns);
        ApplyCommon(shading, c);
        // Matrix and a two-pair Domain belong to function shadings; the gradients below get one
        // pair and Extend instead.
        shading.SetMatrix(PDFMatrix(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4],
                                    matrix[5]));
        shading.SetDomain(PDFBoundList(domain, 2));
        return shading;
      }
      const ASInt16 flags[2] = {static_cast<ASInt16>(extend[0] != 0),
                                static_cast<ASInt16>(extend[1] != 0)};
      // Both arms are converted to PDFShading because the conditional needs one type. Nothing is
      // lost by it: the derived classes add no fields or overrides, and the copied handle shares
      // the same body.
      PDFShading shading = type == kAxialPaint
                               ? PDFShading(PDFAxialShading(doc, space, fns, coords))
                               : PDFShading(PDFRadialShading(doc, space, fns, coords));
      ApplyCommon(shading, c);
      shading.SetDomain(PDFBoundList(domain, 1));
      shading.SetExtend(flags);
      return shading;
    }
    case kMeshPaint:
    case kLatticePaint: {
      const uint32_t slot = type == kMeshPaint ? GrafonPaintSlot::GetTriangleShadingParameters
                                               : GrafonPaintSlot::GetLatticeShadingParameters;
      CTesselContainerRef source;
      int32_t words[3] = {};
      CTesselContainerRef current = MeshPaint(paint, slot, c, source, words);
      auto sourceType = source.Procs() ? TesselSlot<GrafonDataSourceGetDataSourceTypeProc>(
                                             source.Procs(), GrafonDataSourceSlot::GetDataSourceType)
                                       : nullptr;
      // Kinds 0 and 2 are the ones ReadMeshData can take directly. A source that cannot tell its
      // kind counts as 2, a stream.
      const int32_t kind = sourceType ? sourceType(source.Get()) : 2;
      if (kind != 0 && kind != 2) {
        auto clone = PaintMember<GrafonPaintCloneProc>(paint, GrafonPaintSlot::Clone);
        auto count = c.space.Procs() ? TesselSlot<GrafonGetIntProc>(
                                           c.space.Procs(), GrafonColorSpaceSlot::NumComponents)
                                     : nullptr;
        TesselContainer made = nullptr;
        // The clone is asked for in the paint's own colour space, with IdentityColor as the colour
        // callback, so colours stay as they are. If cloning fails, the original paint and source
        // stay in use, and ReadMeshData tries the source as a stream, throwing if its parameter
        // reader does not answer.
        if (clone && Answered(clone(paint.Get(), c.space.Get(), 1, IdentityColor,
                                    count ? count(c.space.Get()) : 0, &made)) &&
            made) {
          current.InitWithTable(made, true, paint.Procs());
          // Both are cleared before the second read because Hold skips missing objects. Without
          // this, the original paint's colour space, functions or source could remain and be mixed
          // with the clone's values. The clone call needs c.space, so the reset has to come after
          // it.
          c = Common();
          source.Release();
          current = MeshPaint(current, slot, c, source, words);
        }
      }
      ReadBox(current, c);
      const MeshData mesh = ReadMeshData(doc, source);
      const auto [space, fns] = spaceAndFunctions();
      // A triangle mesh with functions stores one parametric value per vertex in place of colour
      // components, so it needs a single colour pair. With three components and no functions the
      // list has 2 + 3 = 5 pairs; with functions it has 2 + 1 = 3.
      const ASInt32 colourBounds = type == kMeshPaint && fns.Count() > 0 ? 1 : mesh.components;
      const PDFBoundList decode(mesh.decode, 2 + colourBounds);
      if (type == kLatticePaint) {
        PDFLatticeShading shading(doc, space, mesh.stream, decode, mesh.bitsPerCoordinate,
                                  mesh.bitsPerComponent, words[2]);
        ApplyCommon(shading, c);
        shading.SetFunction(fns);
        return shading;
      }
      // This value is written as the ShadingType unchanged, so only the mesh types that carry flag
      // bits may pass. Type 5 is refused here because lattices arrive as their own paint type.
      if (words[2] != 4 && words[2] != 6 && words[2] != 7) throw PDFError(kPDFErrWrongFamily);
      PDFMeshShading shading(doc, words[2], space, mesh.stream, decode, mesh.bitsPerCoordinate,
                             mesh.bitsPerComponent, mesh.bitsPerFlag);
      shading.SetFunction(fns);
      ApplyCommon(shading, c);
      return shading;
    }
    default:
      throw PDFError(kPDFErrWrongFamily);
  }
}

}  // namespace

CosObj NewCosShadingFromGrafonPaint(CosDoc doc, TesselContainer paint) {
  return PDFRaiseAtEdge([&] {
    const PDFDoc pdfDoc(doc);
    CTesselContainerRef held;
    // A null paint gets no table, so FromPaint sees type -1 and it fails like any unsupported
    // paint.
    held.InitWithTable(paint, false, paint ? GetGrafonPaintProcs() : nullptr);
    // The temporary shading handle is gone after this statement, but the returned object stays
    // valid because the document owns it.
    return FromPaint(pdfDoc, held).GetCosObj();
  });
}
