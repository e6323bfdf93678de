// Shading resources: the common entries, the function rules, the dispatcher and the
// function-based, axial and radial types.
#include "imaging/resources/ie_shading.h"

#include <algorithm>
#include <cmath>

#include "cos/cos_errors.h"
#include "cos/cos_typed_values.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_function_private.h"
#include "imaging/resources/ie_mesh_shading.h"
#include "platform/grafon/grafon.h"

namespace {

// While this is null DefaultBox finds no box, and a shading without a BBox entry is built with a
// null bbox.
IEShadingMachineViewProc gMachineView = nullptr;

CosObj Entry(CosObj dict, const char* key) { return CosDictGetByString(dict, key); }

// An optional number array of exactly count numbers; false (out untouched) when absent.
bool ReadOptionalFloats(CosObj dict, const char* key, ASInt32 count, float* out) {
  const CosObj obj = Entry(dict, key);
  if (CosObjIsNull(obj)) return false;
  CosArrayGetFloats(count, out, obj);
  return true;
}

// An absent entry leaves both flags as the caller set them. The length is checked before either
// element is read.
void ReadExtend(CosObj dict, bool* extend) {
  const CosObj obj = Entry(dict, "Extend");
  if (CosObjIsNull(obj)) return;
  if (CosObjGetType(obj) != CosArray || CosArrayLength(obj) != 2)
    ASRaise(CosRecoverable(kCosErrArrayBounds));
  extend[0] = CosBooleanValue(CosArrayGet(obj, 0)) != 0;
  extend[1] = CosBooleanValue(CosArrayGet(obj, 1)) != 0;
}

// The machine's drawing bounds in the current user space, normalised; false when the machine has
// none or its matrix cannot be inverted.
bool DefaultBox(const IPMachine* machine, float* box) {
  float bounds[4];
  float m[6];
  if (!machine || !gMachineView || !gMachineView(machine, bounds, m)) return false;
  const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2];
  // A zero determinant would divide by zero below, and the finite test also stops matrices holding
  // infinities or NaN.
  if (det == 0.0 || !std::isfinite(det)) return false;
  // Inverse of [a b c d e f]: x' = (d(x - e) - c(y - f)) / det, y' = (a(y - f) - b(x - e)) / det.
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  // Under rotation or skew the extremes can come from different corners, so all four are mapped.
  // With matrix [2 0 0 2 10 20] and bounds 10 20 110 220, det is 4; the first corner maps to (0,
  // 0) and the last to (2*100/4, 2*200/4) = (50, 100), giving the box 0 0 50 100.
  for (int corner = 0; corner < 4; ++corner) {
    const double x = bounds[corner & 1 ? 2 : 0] - static_cast<double>(m[4]);
    const double y = bounds[corner & 2 ? 3 : 1] - static_cast<double>(m[5]);
    const double u[2] = {(m[3] * x - m[2] * y) / det, (m[0] * y - m[1] * x) / det};
    for (int i = 0; i < 2; ++i) {
      lo[i] = std::min(lo[i], u[i]);
      hi[i] = std::max(hi[i], u[i]);
    }
  }
  const double values[4] = {lo[0], lo[1], hi[0], hi[1]};
  for (int i = 0; i < 4; ++i) {
    // Failing here can leave box partly written. ShadingBuild then keeps bbox null, and it is bbox
    // that tells the builders whether there is a box.
    if (!std::isfinite(values[i])) return false;
    box[i] = static_cast<float>(values[i]);
  }
  return true;
}

void AddFunction(CommonShadingInfo& info, CosObj obj, ASInt32 inputs, ASInt32 outputs) {
  const CosType kind = CosObjGetType(obj);
  if (kind != CosDict && kind != CosStream) ASRaise(kIEErrBadShading);
  // The list keeps the graphics-manager function once it is added.
  const Resource<Function> function(obj);
  const Function* f = Function::Of(function);
  if (!f) ASRaise(kIEErrBadShading);
  // The shape is compared before the function joins the list, so a function with the wrong number
  // of inputs or outputs never gets into it.
  const ie_function::FunctionShape shape = ie_function::ShapeOf(f->grafonFunction);
  if (shape.dimIn != inputs || shape.dimOut != outputs) ASRaise(kIEErrBadShading);
  auto add = TesselSlot<TesselErr (*)(TesselContainer, TesselContainer)>(
      info.functions.Procs(), GrafonFunctionListSlot::AddFunction);
  if (!add) ASRaise(kIEErrFunctionList);
  if (TesselErr error = add(info.functions.Get(), f->grafonFunction.Get())) {
    // The list's own error is noted first, because the raise below replaces it with the general
    // shading error.
    TesselErrorNote(error);
    ASRaise(kIEErrBadShading);
  }
  ++info.functionCount;
}

// Function: one function of n outputs, or n functions of one output each.
void ReadFunctions(CommonShadingInfo& info, CosObj dict, ASInt32 type, ASInt32 n) {
  const CosObj obj = Entry(dict, "Function");
  if (CosObjIsNull(obj)) {
    // Types 1 to 3 take their colours from the function and cannot do without it; the mesh types
    // from 4 up may leave it out.
    if (type <= 3) ASRaise(kIEErrBadShading);
    return;
  }
  // A function-based shading is evaluated over two coordinates, the others over one parameter. For
  // an axial shading in a three-component space, a single function must be 1 in and 3 out, while
  // an array must hold exactly three functions of 1 in and 1 out.
  const ASInt32 inputs = type == 1 ? 2 : 1;
  const CosType kind = CosObjGetType(obj);
  if (kind == CosDict || kind == CosStream) return AddFunction(info, obj, inputs, n);
  if (kind != CosArray || CosArrayLength(obj) != n) ASRaise(kIEErrBadShading);
  for (ASInt32 i = 0; i < n; ++i) AddFunction(info, CosArrayGet(obj, i), inputs, 1);
}

}  // namespace

void IEShadingSetMachineView(IEShadingMachineViewProc proc) { gMachineView = proc; }

ShadingDict::ShadingDict(const CacheKey& key, const CTesselContainerRef& paintServer)
    : CachedRes(key), server(paintServer) {
  if (IEResCacheBindingEnabled()) BindContainer(server.Get());
}

CommonShadingInfo::CommonShadingInfo(const Resource<ColorSpace>& space) : colorSpaceRes(space) {
  if (const ColorSpace* cs = ColorSpace::Of(space)) colorSpace = cs->grafonSpace;
  // The list has to exist before ReadFunctions runs, since AddFunction takes its slot from the
  // list's own procedure table.
  functions.InitNewGrafonFunctionList();
  if (functions.Empty()) ASRaise(kIEErrFunctionList);
}

// background and bbox point into the object's own arrays. A memberwise copy would leave them aimed
// at the source, so they are set again to this object's arrays, or to null where the source had
// none. A new field has to be added here by hand.
CommonShadingInfo::CommonShadingInfo(const CommonShadingInfo& other)
    : LarkStdBase(),
      colorSpace(other.colorSpace),
      colorSpaceRes(other.colorSpaceRes),
      functions(other.functions),
      antiAlias(other.antiAlias),
      functionCount(other.functionCount) {
  std::copy_n(other.matrix, 6, matrix);
  std::copy_n(other.box, 4, box);
  std::copy_n(other.backgroundValues, 32, backgroundValues);
  background = other.background ? backgroundValues : nullptr;
  bbox = other.bbox ? box : nullptr;
}

void AxialAutoExtend(const float* c, const float* box, bool* extendStart, bool* extendEnd) {
  *extendStart = *extendEnd = false;
  // Along the axis' own direction: a (start, end) pair against the box's (min, max).
  auto decide = [&](float from, float to, float min, float max) {
    // When both ends are equal neither branch runs, and both flags stay false.
    if (to > from) {
      *extendStart = from <= min;
      *extendEnd = to >= max;
    } else if (to < from) {
      *extendStart = from >= max;
      *extendEnd = to <= min;
    }
  };
  // Just vertical and horizontal axes are decided; a slanted one extends at neither end. For the
  // axis (0, 0) to (100, 0) and a box of 0 0 200 50, the start extends because 0 <= 0, but the end
  // does not because 100 < 200.
  if (c[0] == c[2])
    decide(c[1], c[3], box[1], box[3]);
  else if (c[1] == c[3])
    decide(c[0], c[2], box[0], box[2]);
}

// The steps build on each other: the colour space gives the component count n, which sets how many
// Background numbers are read and which function shapes are accepted. The box must be settled
// before the type's builder runs, because an axial shading may derive its extension from it.
// Anything refused on the way raises before out is filled.
void ShadingBuild(const CacheKey& key, const IPMachine* machine, Resource<ShadingDict>& out) {
  const CosObj obj = key.obj;
  const CosType kind = CosObjGetType(obj);
  if (kind != CosDict && kind != CosStream) ASRaise(kIEErrWrongOperandType);
  const CosObj typeObj = Entry(obj, "ShadingType");
  if (CosObjGetType(typeObj) != CosInteger || !CosNumberFitsInteger(typeObj))
    ASRaise(kIEErrWrongOperandType);
  const ASInt32 type = CosIntegerValue(typeObj);
  if (type < 1 || type > 9) ASRaise(kIEErrWrongOperandType);

  const Resource<ColorSpace> space = IEColorSpaceOf(Entry(obj, "ColorSpace"));
  const ColorSpace* cs = ColorSpace::Of(space);
  const ASInt32 n = cs ? cs->NumComponents() : 0;
  // A space without colour components (a pattern space) cannot colour a shading.
  if (n < 1 || n > 32) ASRaise(kIEErrBadShading);

  CommonShadingInfo info(space);
  // The pointer is set just when the entry exists, so a null background means none was given.
  if (ReadOptionalFloats(obj, "Background", n, info.backgroundValues))
    info.background = info.backgroundValues;
  float box[4];
  if (ReadOptionalFloats(obj, "BBox", 4, box)) {
    // The corners may come in either order: [100 50 0 0] becomes 0 0 100 50.
    info.box[0] = std::min(box[0], box[2]);
    info.box[1] = std::min(box[1], box[3]);
    info.box[2] = std::max(box[0], box[2]);
    info.box[3] = std::max(box[1], box[3]);
    info.bbox = info.box;
  } else if (DefaultBox(machine, info.box)) {
    // This box comes from the drawing and not from the dictionary, so the result depends on the
    // machine's bounds and matrix at the time of building.
    info.bbox = info.box;
  }
  const CosObj antiAlias = Entry(obj, "AntiAlias");
  if (!CosObjIsNull(antiAlias)) info.antiAlias = CosBooleanValue(antiAlias) != 0;
  ReadFunctions(info, obj, type, n);

  switch (type) {
    case 1:
      return FunctionShadingBuild(info, obj, key, out);
    case 2:
      return AxialShadingBuild(info, obj, key, out);
    case 3:
      return RadialShadingBuild(info, obj, key, out);
    default:
      return MeshShadingBuild(info, type, obj, key, n, out);
  }
}

void FunctionShadingBuild(const CommonShadingInfo& info, CosObj dict, const CacheKey& key,
                          Resource<ShadingDict>& out) {
  // Defaults for absent entries: the unit square as domain and the identity matrix.
  // ReadOptionalFloats leaves them untouched when the key is missing.
  GrafonFunctionShadingParams params = {{0, 1, 0, 1}, {1, 0, 0, 1, 0, 0}};
  ReadOptionalFloats(dict, "Domain", 4, params.domain);
  ReadOptionalFloats(dict, "Matrix", 6, params.matrix);
  const float* m = params.matrix;
  // A matrix such as [1 2 2 4 0 0], where 1*4 equals 2*2, flattens the plane onto a line and has
  // no inverse.
  if (m[0] * m[3] == m[1] * m[2]) ASRaise(kIEErrBadShading);
  CTesselContainerRef server;
  // The structures travel as addresses held in integers. params is a local, so its address is good
  // just until this function returns.
  server.InitNewGrafonFunctionShadingServer(
      info.colorSpace.Get(), reinterpret_cast<intptr_t>(&params), info.functions.Get(),
      reinterpret_cast<intptr_t>(info.matrix), reinterpret_cast<intptr_t>(info.background),
      reinterpret_cast<intptr_t>(info.bbox), info.antiAlias != 0);
  if (server.Empty()) ASRaise(kIEErrBadShading);
  IEHandOut(new FunctionShading(key, server), out);
}

namespace {

// Axial and radial shadings: coordinates, Domain and Extend, then the server.
template <class Made>
void GradientShadingBuild(const CommonShadingInfo& info, CosObj dict, const CacheKey& key,
                          Resource<ShadingDict>& out, bool axial) {
  GrafonGradientShadingParams params = {};
  params.domain[1] = 1;
  // An axial shading has two points, x0 y0 x1 y1. A radial one has two circles, x0 y0 r0 x1 y1 r1,
  // so items 2 and 5 are radii, which may be zero but not negative.
  CosArrayGetFloats(axial ? 4 : 6, params.coords, Entry(dict, "Coords"));
  if (!axial && (params.coords[2] < 0 || params.coords[5] < 0)) ASRaise(kIEErrBadShading);
  ReadOptionalFloats(dict, "Domain", 2, params.domain);
  bool extend[2] = {false, false};
  // Any Extend entry, even [false false], turns off the automatic choice. Without one, an axial
  // shading that has a box is decided by AxialAutoExtend, and a radial one extends at neither end.
  if (!CosObjIsNull(Entry(dict, "Extend")))
    ReadExtend(dict, extend);
  else if (axial && info.bbox)
    AxialAutoExtend(params.coords, info.bbox, &extend[0], &extend[1]);
  params.extend[0] = extend[0];
  params.extend[1] = extend[1];
  CTesselContainerRef server;
  const intptr_t p = reinterpret_cast<intptr_t>(&params);
  const intptr_t matrix = reinterpret_cast<intptr_t>(info.matrix);
  const intptr_t background = reinterpret_cast<intptr_t>(info.background);
  const intptr_t box = reinterpret_cast<intptr_t>(info.bbox);
  if (axial)
    server.InitNewGrafonAxialShadingServer(info.colorSpace.Get(), p, info.functions.Get(), matrix,
                                           background, box, info.antiAlias != 0);
  else
    server.InitNewGrafonRadialShadingServer(info.colorSpace.Get(), p, info.functions.Get(), matrix,
                                            background, box, info.antiAlias != 0);
  // An empty reference is how a failed creation shows, so it is tested before the resource takes
  // the server.
  if (server.Empty()) ASRaise(kIEErrBadShading);
  IEHandOut(new Made(key, server), out);
}

}  // namespace

void AxialShadingBuild(const CommonShadingInfo& info, CosObj dict, const CacheKey& key,
                       Resource<ShadingDict>& out) {
  GradientShadingBuild<AxialShading>(info, dict, key, out, true);
}

void RadialShadingBuild(const CommonShadingInfo& info, CosObj dict, const CacheKey& key,
                        Resource<ShadingDict>& out) {
  GradientShadingBuild<RadialShading>(info, dict, key, out, false);
}

CachedRes* ResourceKind<ShadingDict>::Build(CosObj, const CacheKey& key, const IPMachine* machine) {
  Resource<ShadingDict> built;
  // The machine is passed on for the sake of DefaultBox; with a null machine, a shading lacking
  // BBox simply gets no box.
  ShadingBuild(key, machine, built);
  return IETakeBuilt(built);
}
