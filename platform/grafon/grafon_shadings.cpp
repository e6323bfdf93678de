// Shading servers and the stream mesh data source: each keeps a copy of what its maker was given
// (the pointers it got live only for the call), and the paint and data-source readers answer from
// that copy, so a server can be read back and refitted.
#include <algorithm>
#include <memory>

#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {

// These values are visible to callers: MakeRecorded copies the record's type into the object's
// kind, and PaintGetType returns it.
enum ShadingType : int32_t { kFunction = 4, kAxial = 5, kRadial = 6, kMesh = 7, kLattice = 8 };
// Caps how many values are read through a caller's bare pointer, which carries no length of its
// own.
constexpr int32_t kMaxComponents = 32;

// Besides freeing the record, this function's address marks the objects that carry one; RecordOf
// compares against it.
void DeleteRecord(void* record) { delete static_cast<GrafonShadingRecord*>(record); }

// The record behind an object, still owned by that object, or null. Matching the release hook is
// what makes the cast sound: other paints and data sources share the Kind, but their client is not
// known to be a GrafonShadingRecord.
GrafonShadingRecord* RecordOf(TesselContainer c, Kind kind) {
  Object* o = ObjectOf(c);
  if (!o || o->kind != kind || o->release != &DeleteRecord) return nullptr;
  return static_cast<GrafonShadingRecord*>(o->client);
}

const float* Floats(intptr_t p) { return reinterpret_cast<const float*>(p); }

// Answers 0 for anything that is not a colour space, so a background given with such a space has
// no values copied.
int32_t ComponentsOfSpace(TesselContainer cs) {
  const Object* space = ObjectOf(cs);
  if (!space || space->kind != Kind::ColorSpace) return 0;
  return std::clamp(space->info.components, 0, kMaxComponents);
}

// A new object of the kind holding references on held, its record filled by fill; the hook's
// error when the member is set to fail.
template <class Fill>
TesselErr MakeRecorded(TesselContainer* out, const char* member, Kind kind,
                       std::initializer_list<TesselContainer> held, Fill fill) {
  // The output is cleared before the hook is asked, so every error after that point leaves the
  // caller with null and not a stale container.
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = HookError(member)) return error;
  auto record = std::make_unique<GrafonShadingRecord>();
  // The record is filled before the object exists. If NewObject then fails, the unique_ptr frees
  // the record and no half-made object remains.
  fill(*record);
  TesselContainer made = NewObject(kind, member, held);
  if (!made) return NewError("out of memory", 4);
  Object& o = *ObjectOf(made);
  o.info.kind = record->type;
  // Ownership passes from the unique_ptr to the object here. Client and release must be set
  // together, since RecordOf reads the one only when the other is DeleteRecord.
  o.client = record.release();
  o.release = &DeleteRecord;
  *out = made;
  return nullptr;
}

// The entries every server shares: matrix, background (one value per component of the space),
// box and anti-alias.
void KeepCommon(GrafonShadingRecord& r, TesselContainer cs, intptr_t matrix, intptr_t background,
                intptr_t box, uint8_t antiAlias) {
  // A null matrix leaves the record's initial one in place.
  if (matrix) std::copy_n(Floats(matrix), 6, r.matrix);
  if (background) {
    // Presence is kept apart from the values, because the vector can be empty even when a
    // background was given, as with a space of 0 components.
    r.hasBackground = true;
    r.background.assign(Floats(background), Floats(background) + ComponentsOfSpace(cs));
  }
  if (box) {
    r.hasBox = true;
    std::copy_n(Floats(box), 4, r.box);
  }
  r.antiAlias = antiAlias != 0;
}

// One body for three makers. Type picks the member name, which both the failure hook and the new
// object receive, and the structure that params points to.
template <int32_t Type>
TesselErr NewShadingServer(TesselContainer* out, TesselContainer cs, intptr_t params,
                           TesselContainer functions, intptr_t matrix, intptr_t background,
                           intptr_t box, uint8_t antiAlias) {
  const char* member = Type == kAxial    ? "NewAxialShadingServer"
                       : Type == kRadial ? "NewRadialShadingServer"
                                         : "NewFunctionShadingServer";
  // The order of the held list matters: GetShadingParameters reads the space back from held[0] and
  // the functions from held[1].
  return MakeRecorded(out, member, Kind::Paint, {cs, functions}, [&](GrafonShadingRecord& r) {
    r.type = Type;
    // The same integer argument points to a different structure for function-based servers, so the
    // cast has to follow Type. Null params leave the record's initial values.
    if (params && Type == kFunction)
      r.function = *reinterpret_cast<const GrafonFunctionShadingParams*>(params);
    else if (params)
      r.gradient = *reinterpret_cast<const GrafonGradientShadingParams*>(params);
    KeepCommon(r, cs, matrix, background, box, antiAlias);
  });
}

TesselErr NewMeshShadingServer(TesselContainer* out, TesselContainer cs, intptr_t meshKind,
                               TesselContainer source, intptr_t matrix, TesselContainer functions,
                               intptr_t background, intptr_t box, uint8_t antiAlias, uint8_t) {
  // Here the data source takes held[1] and the functions move to held[2], unlike the axial, radial
  // and function servers. GetMeshParameters and PaintClone depend on this order.
  return MakeRecorded(out, "NewMeshShadingServer", Kind::Paint, {cs, source, functions},
                      [&](GrafonShadingRecord& r) {
                        r.type = kMesh;
                        r.meshKind = static_cast<int32_t>(meshKind);
                        KeepCommon(r, cs, matrix, background, box, antiAlias);
                      });
}

TesselErr NewLatticeShadingServer(TesselContainer* out, TesselContainer cs, TesselContainer source,
                                  intptr_t verticesPerRow, intptr_t matrix,
                                  TesselContainer functions, intptr_t background, intptr_t box,
                                  uint8_t antiAlias, uint8_t) {
  // Holds its objects in the same order as a mesh server although its arguments come in another,
  // so both kinds share GetMeshParameters and PaintClone. It keeps the vertices per row where a
  // mesh server keeps its mesh kind.
  return MakeRecorded(out, "NewLatticeShadingServer", Kind::Paint, {cs, source, functions},
                      [&](GrafonShadingRecord& r) {
                        r.type = kLattice;
                        r.verticesPerRow = static_cast<int32_t>(verticesPerRow);
                        KeepCommon(r, cs, matrix, background, box, antiAlias);
                      });
}

TesselErr NewStreamMeshDataSource(TesselContainer* out, TesselContainer stream,
                                  intptr_t bitsPerCoordinate, intptr_t xyRanges,
                                  intptr_t bitsPerComponent, intptr_t colorRanges,
                                  intptr_t components, intptr_t bitsPerFlag) {
  // Checked before anything is copied, because the count decides how many floats are read from
  // colorRanges: 3 components read 6. The output is cleared here since MakeRecorded, which
  // otherwise does it, is not reached.
  if (components < 0 || components > kMaxComponents) {
    if (out) *out = nullptr;
    return NewError("bad mesh component count", 30);
  }
  return MakeRecorded(
      out, "NewStreamMeshDataSource", Kind::DataSource, {stream}, [&](GrafonShadingRecord& r) {
        r.bitsPerCoordinate = static_cast<int32_t>(bitsPerCoordinate);
        if (xyRanges) std::copy_n(Floats(xyRanges), 4, r.xyRanges);
        r.bitsPerComponent = static_cast<int32_t>(bitsPerComponent);
        r.components = static_cast<int32_t>(components);
        // Without ranges the vector stays empty while the component count is still kept, so a
        // reader can get a count of 3 and have no ranges written.
        if (colorRanges)
          r.colorRanges.assign(Floats(colorRanges), Floats(colorRanges) + 2 * components);
        r.bitsPerFlag = static_cast<int32_t>(bitsPerFlag);
      });
}

// Paint servers that are not shadings keep answering their maker's kind.
int32_t PaintGetType(TesselContainer c) {
  // A shading answers from its record; other paints fall through to the kind on the object, and
  // anything that is not a paint gives -1.
  if (const GrafonShadingRecord* r = RecordOf(c, Kind::Paint)) return r->type;
  const Object* o = ObjectOf(c);
  return o && o->kind == Kind::Paint ? o->info.kind : -1;
}

TesselErr PaintGetBoundingBox(TesselContainer c, float* box, int32_t* hasBox) {
  const GrafonShadingRecord* r = RecordOf(c, Kind::Paint);
  if (!r) return NewError("not a shading", 31);
  // Without a box the caller's array is left untouched, so hasBox is what tells whether its four
  // values mean anything.
  if (hasBox) *hasBox = r->hasBox;
  if (box && r->hasBox) std::copy_n(r->box, 4, box);
  return nullptr;
}

// Each output may be null and is then skipped. The background array needs room for as many values
// as the record holds, which is one per component of the server's space and at most 32; when the
// record holds none, nothing is written.
void GiveCommon(const GrafonShadingRecord& r, float* matrix, float* background,
                int32_t* hasBackground) {
  if (matrix) std::copy_n(r.matrix, 6, matrix);
  if (background) std::copy(r.background.begin(), r.background.end(), background);
  if (hasBackground) *hasBackground = r.hasBackground;
}

// Axial and radial servers give coordinates, matrix, extend and their domain (two values); a
// function-based server its domain as coordinates (and as domain, four values) and its own Matrix
// as matrix.
template <int32_t Type>
TesselErr GetShadingParameters(TesselContainer c, TesselContainer* cs, TesselContainer* functions,
                               float* coords, float* matrix, int32_t* extend, float* background,
                               int32_t* hasBackground, float* domain, int32_t* antiAlias) {
  const GrafonShadingRecord* r = RecordOf(c, Kind::Paint);
  // The type is checked before any output is written, so asking an axial server for radial
  // parameters changes none of the caller's variables.
  if (!r || r->type != Type) return NewError("not a shading of that type", 32);
  const Object* o = ObjectOf(c);
  // The held containers are handed out as they are; no reference is added here.
  if (cs) *cs = o->info.held[0];
  if (functions) *functions = o->info.held[1];
  GiveCommon(*r, matrix, background, hasBackground);
  if (antiAlias) *antiAlias = r->antiAlias;
  if (Type == kFunction) {
    if (coords) std::copy_n(r->function.domain, 4, coords);
    if (domain) std::copy_n(r->function.domain, 4, domain);
    // Must come after GiveCommon, which has already written the matrix passed to the maker: for a
    // function-based server the one inside its own parameters replaces it.
    if (matrix) std::copy_n(r->function.matrix, 6, matrix);
    // A function-based server has no extend, so both flags are reported as 0 and not left unset.
    if (extend) extend[0] = extend[1] = 0;
    return nullptr;
  }
  // An axial server has two end points, 4 values; a radial one has two circles, 6 values. The
  // caller's array must have room for the count of its type.
  if (coords) std::copy_n(r->gradient.coords, Type == kAxial ? 4 : 6, coords);
  if (domain) std::copy_n(r->gradient.domain, 2, domain);
  if (extend) {
    extend[0] = r->gradient.extend[0];
    extend[1] = r->gradient.extend[1];
  }
  return nullptr;
}

// words: the background's presence, the anti-alias flag, and the mesh type (a lattice: its
// vertices per row).
template <int32_t Type>
TesselErr GetMeshParameters(TesselContainer c, TesselContainer* cs, TesselContainer* functions,
                            TesselContainer* source, float* matrix, float* background,
                            int32_t* words) {
  const GrafonShadingRecord* r = RecordOf(c, Kind::Paint);
  // A mesh reader refuses a lattice and the other way round, because the last word means something
  // different for each.
  if (!r || r->type != Type) return NewError("not a mesh shading of that type", 33);
  const Object* o = ObjectOf(c);
  if (cs) *cs = o->info.held[0];
  if (source) *source = o->info.held[1];
  if (functions) *functions = o->info.held[2];
  // words is passed as the background flag, so GiveCommon fills words[0] and the lines below add
  // words[1] and words[2]. The caller must provide room for three.
  GiveCommon(*r, matrix, background, words);
  if (words) {
    words[1] = r->antiAlias;
    words[2] = Type == kLattice ? r->verticesPerRow : r->meshKind;
  }
  return nullptr;
}

TesselErr GetStreamMeshParameters(TesselContainer c, TesselContainer* stream,
                                  int32_t* bitsPerCoordinate, float* xyRanges,
                                  int32_t* bitsPerComponent, float* colorRanges,
                                  int32_t* components, int32_t* bitsPerFlag) {
  const GrafonShadingRecord* r = RecordOf(c, Kind::DataSource);
  // A bit-array source passes this check too, since it is built on the same record;
  // GetBitArrayMeshParameters relies on that.
  if (!r) return NewError("not a stream mesh data source", 34);
  if (stream) *stream = ObjectOf(c)->info.held[0];
  if (bitsPerCoordinate) *bitsPerCoordinate = r->bitsPerCoordinate;
  if (xyRanges) std::copy_n(r->xyRanges, 4, xyRanges);
  if (bitsPerComponent) *bitsPerComponent = r->bitsPerComponent;
  // Writes two floats per component when ranges were given, so the caller's array needs up to 64.
  if (colorRanges) std::copy(r->colorRanges.begin(), r->colorRanges.end(), colorRanges);
  if (components) *components = r->components;
  if (bitsPerFlag) *bitsPerFlag = r->bitsPerFlag;
  return nullptr;
}

// A bit-array mesh data source: the shared buffer (one reference) and the values of a stream
// source.
TesselErr NewBitArrayMeshDataSource(TesselContainer* out, TesselSharedBuff buffer,
                                    intptr_t bitsPerCoordinate, intptr_t xyRanges,
                                    intptr_t bitsPerComponent, intptr_t colorRanges,
                                    intptr_t components, intptr_t bitsPerFlag) {
  // Built as a stream source over a null stream, which reuses the component check and the copying
  // of ranges; the differences are applied afterwards.
  TesselErr error = NewStreamMeshDataSource(out, nullptr, bitsPerCoordinate, xyRanges,
                                            bitsPerComponent, colorRanges, components, bitsPerFlag);
  // A null out has already come back as an error, so the test of *out is not reached with it.
  if (error || !*out) return error;
  Object& o = *ObjectOf(*out);
  // Renaming the maker is what lets GetDataSourceType and GetBitArrayMeshParameters tell this
  // object from a stream source. Kind and release hook stay the same, so RecordOf still finds the
  // record.
  o.info.maker = "NewBitArrayMeshDataSource";
  auto addRef = reinterpret_cast<TesselSharedBuffAddRefProc>(
      BinderGetProc()("TesselSharedBuffInterface", "AddRef", "TesselSharedBuffAddRefProc"));
  if (buffer && addRef) o.buffer = addRef(buffer);
  return nullptr;
}

TesselErr GetBitArrayMeshParameters(TesselContainer c, TesselSharedBuff* buffer,
                                    int32_t* bitsPerCoordinate, float* xyRanges,
                                    int32_t* bitsPerComponent, float* colorRanges,
                                    int32_t* components, int32_t* bitsPerFlag) {
  // Tested by maker, because a plain stream source has the same kind of record and would otherwise
  // be accepted.
  if (!MadeBy(ObjectOf(c), "NewBitArrayMeshDataSource"))
    return NewError("not a bit-array mesh data source", 35);
  // The object's own buffer pointer is handed out, with no reference added here.
  if (buffer) *buffer = ObjectOf(c)->buffer;
  return GetStreamMeshParameters(c, nullptr, bitsPerCoordinate, xyRanges, bitsPerComponent,
                                 colorRanges, components, bitsPerFlag);
}

// 0 bit-array mesh, 2 stream mesh, 4 sample function data; -1 for other objects.
int32_t GetDataSourceType(TesselContainer c) {
  const Object* o = ObjectOf(c);
  if (!o || o->kind != Kind::DataSource) return -1;
  // Both mesh sources are told apart by maker; a data source from any other maker is answered as 4
  // without a further check.
  if (MadeBy(o, "NewBitArrayMeshDataSource")) return 0;
  if (MadeBy(o, "NewStreamMeshDataSource")) return 2;
  return 4;
}

// A mesh or lattice server like the paint over the given space. The mesh data is the paint's own
// (this graphics manager keeps mesh data as given), so the colour callback is not called.
TesselErr PaintClone(TesselContainer c, TesselContainer cs, int32_t, GrafonPaintColorCallback,
                     intptr_t, TesselContainer* out) {
  const GrafonShadingRecord* r = RecordOf(c, Kind::Paint);
  if (out) *out = nullptr;
  if (!r || (r->type != kMesh && r->type != kLattice))
    return NewError("only mesh shadings clone", 36);
  const Object* o = ObjectOf(c);
  // The clone carries the name of the ordinary maker, so it meets the same failure hook and reads
  // back like a server made directly.
  const char* member = r->type == kMesh ? "NewMeshShadingServer" : "NewLatticeShadingServer";
  // Only the space in held[0] changes. The data source and the functions are the original's,
  // passed on in the positions GetMeshParameters expects.
  return MakeRecorded(out, member, Kind::Paint, {cs, o->info.held[1], o->info.held[2]},
                      [&](GrafonShadingRecord& copy) {
                        // Copies the whole record, including type, matrix, box and vertices per
                        // row, so a field added to the record later is cloned as well.
                        copy = *r;
                        // Fits the length to the new space without converting colours: going from
                        // 3 to 4 components appends a 0, going from 4 to 1 keeps the first value.
                        // With no background the vector still gets its zeros, and hasBackground
                        // stays false.
                        copy.background.resize(static_cast<size_t>(ComponentsOfSpace(cs)), 0.0f);
                      });
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
// Functions are stored as void*, so the compiler no longer checks their signatures. A changed
// parameter list here must be matched by the type callers cast the pointer to.
const ProcEntry kShadingProcs[] = {
    P("GrafonNewPaintInterface", "NewAxialShadingServer", NewShadingServer<kAxial>),
    P("GrafonNewPaintInterface", "NewRadialShadingServer", NewShadingServer<kRadial>),
    P("GrafonNewPaintInterface", "NewFunctionShadingServer", NewShadingServer<kFunction>),
    P("GrafonNewPaintInterface", "NewMeshShadingServer", NewMeshShadingServer),
    P("GrafonNewPaintInterface", "NewLatticeShadingServer", NewLatticeShadingServer),
    P("GrafonNewDataSourceInterface", "NewStreamMeshDataSource", NewStreamMeshDataSource),
    P("GrafonPaintInterface", "GetType", PaintGetType),
    P("GrafonPaintInterface", "GetBoundingBox", PaintGetBoundingBox),
    P("GrafonPaintInterface", "GetAxialShadingParameters", GetShadingParameters<kAxial>),
    P("GrafonPaintInterface", "GetRadialShadingParameters", GetShadingParameters<kRadial>),
    P("GrafonPaintInterface", "GetFunctionShadingParameters", GetShadingParameters<kFunction>),
    P("GrafonPaintInterface", "GetTriangleShadingParameters", GetMeshParameters<kMesh>),
    P("GrafonPaintInterface", "GetLatticeShadingParameters", GetMeshParameters<kLattice>),
    P("GrafonDataSourceInterface", "GetStreamMeshDataSourceParameters", GetStreamMeshParameters),
    P("GrafonNewDataSourceInterface", "NewBitArrayMeshDataSource", NewBitArrayMeshDataSource),
    P("GrafonDataSourceInterface", "GetBitArrayMeshDataSourceParameters",
      GetBitArrayMeshParameters),
    P("GrafonDataSourceInterface", "GetDataSourceType", GetDataSourceType),
    P("GrafonPaintInterface", "Clone", PaintClone),
};
#undef P

}  // namespace

// The table is static, so the pointer needs no freeing, and the count follows from its size when
// an entry is added.
const ProcEntry* ShadingProcs(size_t* count) {
  *count = sizeof kShadingProcs / sizeof kShadingProcs[0];
  return kShadingProcs;
}

}  // namespace grafon

const GrafonShadingRecord* GrafonTestShadingRecord(TesselContainer object) {
  // Tries the object as a paint, then as a data source, and gives null for other objects. The
  // record belongs to the object and must not be used after it is gone.
  if (const GrafonShadingRecord* r = grafon::RecordOf(object, grafon::Kind::Paint)) return r;
  return grafon::RecordOf(object, grafon::Kind::DataSource);
}
