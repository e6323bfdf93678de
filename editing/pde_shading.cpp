// Shading elements: creation, the element methods and the bounding box computed from BBox or from
// the shading's geometry.
#include "editing/pde_shading.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_shading.h"
#include "editing/writer/pde_cos_copy.h"

namespace {

// Builds page elements that paint a shading dictionary or stream under a matrix, and keeps their
// bounding box in step with both. Creation stores the Cos object, takes one reference to its
// colour space and one to a shared object over the dictionary, then computes the box; a new object
// or matrix computes it again. The box comes from BBox when there is one, else from the geometry
// of the shading type, with the two extreme fixed values marking sides without end. The layer
// reaches the element through the method table handed over at creation.
constexpr ASFixed kUnboundedHigh = 0x7FFFFFFF;
constexpr ASFixed kUnboundedLow = static_cast<ASFixed>(0x80000000u);

ASAtom Key(const char* name) { return ASAtomFromString(name); }

PDEShadingRec* AsShading(PDEObject object) {
  return reinterpret_cast<PDEShadingRec*>(PDECheckShading(object));
}

// A stream keeps its keys in its attribute dictionary, so key reads go through here and work for
// dictionary and stream shadings alike.
CosObj DictOf(CosObj shading) {
  return CosObjGetType(shading) == CosStream ? CosStreamDict(shading) : shading;
}

CosObj ShadingObj(PDEShadingRec* rec) { return rec->obj; }

// Four fixed values of an array entry; false when the entry is no array.
bool FourFixed(CosObj dict, const char* key, ASFixed v[4]) {
  const CosObj array = CosDictGetValue(dict, Key(key), nullptr);
  if (CosObjGetType(array) != CosArray) return false;
  for (ASInt32 i = 0; i < 4; ++i) v[i] = CosArrayGetFixed(array, i, nullptr);
  return true;
}

void ElementBBox(PDEShadingRec* rec) {
  const CosObj dict = DictOf(ShadingObj(rec));
  const ASFixedMatrix& m = rec->element.element.matrix;
  ASFixedRect& box = rec->element.element.bbox;
  ASFixed b[4];
  if (FourFixed(dict, "BBox", b)) {
    // BBox lists left, bottom, right, top while the rectangle takes left, top, right, bottom: [10
    // 20 110 220] becomes left 10, top 220, right 110, bottom 20.
    const ASFixedRect r{b[0], b[3], b[2], b[1]};
    ASFixedMatrixTransformRect(&box, &m, &r);
    // BBox limits the painted area whatever the geometry, so no side is widened afterwards.
    return;
  }
  ASFixedRect natural;
  PDEShadingNaturalBounds(dict, &natural);
  ASFixedMatrixTransformRect(&box, &m, &natural);
  // The extreme values do not survive a matrix as markers, so the unbounded axis is also mapped as
  // a unit segment around the origin. The signs of its mapped sides tell which sides of the box
  // have no end.
  ASFixedRect direction;
  if (natural.left == kUnboundedLow)
    direction = {-fixedOne, 0, fixedOne, 0};
  else if (natural.bottom == kUnboundedLow)
    direction = {0, fixedOne, 0, -fixedOne};
  else
    return;
  ASFixedMatrix linear = m;
  // Without its translation the matrix leaves a zero side at zero. With h = 100 kept, a vertical
  // segment would map to x = 100 and its right side would be taken for unbounded.
  linear.h = linear.v = 0;
  ASFixedRect mapped;
  ASFixedMatrixTransformRect(&mapped, &linear, &direction);
  // A zero side keeps the value already computed. Under a quarter turn (x, y) -> (-y, x), the
  // horizontal segment from -1 to 1 becomes vertical, so top and bottom turn unbounded while left
  // and right stay.
  auto widen = [](ASFixed value, ASFixed& side) {
    if (value > 0) side = kUnboundedHigh;
    if (value < 0) side = kUnboundedLow;
  };
  widen(mapped.left, box.left);
  widen(mapped.top, box.top);
  widen(mapped.right, box.right);
  widen(mapped.bottom, box.bottom);
}

void ShadingDestroy(PDEObject object) {
  PDEShadingRec* rec = AsShading(object);
  // The fields are emptied before the releases, and a raise from either release is caught so that
  // the element is still freed. The null checks serve the failure path of PDEShadingCreate, which
  // may release an element that lacks one of the references.
  PDEObject shadingObj = std::exchange(rec->shadingObj, nullptr);
  PDEObject space = std::exchange(rec->colorSpace, nullptr);
  if (shadingObj) ASCatchToCode([&] { PDERelease(shadingObj); });
  if (space) ASCatchToCode([&] { PDERelease(space); });
  // The cache entry goes before the memory, else a later lookup could return the freed element.
  PDEObjectCacheForget(object);
  PDEElementFree(object);
}

CosObj ShadingGet(PDEObject object) { return ShadingObj(AsShading(object)); }

CosObj ShadingGetForDoc(PDEObject object, CosDoc doc) {
  PDEShadingRec* rec = AsShading(object);
  CosObj known;
  // The lookup goes by the shared object and not by the element, so several elements over one
  // shared object get the same copy in a document.
  if (PDEObjectCacheGetCosObj(doc, rec->shadingObj, &known)) return known;
  const CosObj copy = PDECosObjCopy(doc, ShadingObj(rec), 1);
  const CosObj dict = DictOf(copy);
  CosObj space;
  // A colour space given as a name has nothing to share. For others the document should hold one
  // object per space: when it already has one, the copied dictionary is pointed at it; when not,
  // the space just copied is recorded for later requests.
  if (rec->colorSpace && CosDictFind(dict, Key("ColorSpace"), &space) &&
      CosObjGetType(space) != CosName) {
    CosObj held;
    if (PDEObjectCacheGetCosObj(doc, rec->colorSpace, &held))
      CosDictPut(dict, Key("ColorSpace"), held);
    else
      PDEObjectCache(space, rec->colorSpace);
  }
  // Recorded last, once the ColorSpace entry is settled, so a raise before this leaves no entry
  // for a half-finished copy.
  PDEObjectCache(copy, rec->shadingObj);
  return copy;
}

ASBool ShadingDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  if (!proc) return 0;
  char text[] = "Shading\n";
  return proc(object, text, clientData);
}

void ShadingSet(PDEObject object, CosObj obj) {
  PDEShadingRec* rec = AsShading(object);
  // The shared object may be of another type than XObject and is then left alone. The element's
  // own obj field holds the shading in either case, which is why it is set separately.
  if (rec->shadingObj->type == kPDEXObject) PDEObjectSetCosObj(rec->shadingObj, obj);
  rec->obj = obj;
  // The new space is obtained before the old one is released: a raise here keeps the old one in
  // place, and when both are the same object its count does not pass through zero.
  PDEObject space = PDEColorSpaceCreateFromCosObj(CosDictGet(DictOf(obj), Key("ColorSpace")));
  PDEObject old = std::exchange(rec->colorSpace, space);
  if (old) PDERelease(old);
  // The box follows the new geometry, as it follows a new matrix.
  ElementBBox(rec);
}

void ShadingSetMatrix(PDEObject object, const ASFixedMatrix* matrix) {
  PDEShadingRec* rec = AsShading(object);
  if (!matrix) ASRaise(kASErrBadParm);
  rec->element.element.matrix = *matrix;
  ElementBBox(rec);
}

// The copy is a new element over the same Cos object, not a copy of the dictionary. The two flags
// work in opposite senses: the graphic state is shared unless its flag is set, the clip is taken
// over only when its flag is set.
PDEObject ShadingCopy(PDEObject object, ASUns32 flags) {
  PDEShadingRec* rec = AsShading(object);
  const CosObj obj = ShadingObj(rec);
  PDEObject copy = PDEShadingCreate(&obj, &rec->element.element.matrix);
  try {
    if (!(flags & kPDEElementCopyNoGState)) PDEElementShareGState(copy, object);
    if (flags & kPDEElementCopyClipping) PDEElementSetClip(copy, rec->element.element.clip);
  } catch (...) {
    PDERelease(copy);
    throw;
  }
  return copy;
}

bool IsDeviceFamily(ASAtom family) {
  return family == Key("DeviceGray") || family == Key("DeviceRGB") || family == Key("DeviceCMYK");
}

// Reports the clip's resources, the colour space, the shading itself, then the fill pattern and
// the ExtGState of the graphic state. The first callback to return 0 ends the walk, and the 0 is
// passed on.
ASBool ShadingEnumResources(PDEObject object, PDEElementEnumResourcesProc proc, void* clientData) {
  PDEShadingRec* rec = AsShading(object);
  if (PDEObject clip = rec->element.element.clip)
    if (!PDEClipEnumResources(clip, proc, clientData)) return 0;
  if (rec->colorSpace) {
    ASAtom family = PDEColorSpaceGetFamily(rec->colorSpace);
    // An Indexed space is judged by its base: over DeviceRGB it is skipped like the device space
    // itself, over ICCBased the Indexed space is reported.
    if (family == Key("Indexed")) family = PDEColorSpaceGetBaseFamily(rec->colorSpace);
    if (!IsDeviceFamily(family) && !proc(rec->colorSpace, object, clientData)) return 0;
  }
  if (!proc(object, object, clientData)) return 0;
  if (const PDEGraphicState* gs = rec->element.gstate) {
    if (PDEObject pattern = gs->fillColorSpec.value.colorObj2)
      if (!proc(pattern, object, clientData)) return 0;
    if (gs->extGState && !proc(gs->extGState, object, clientData)) return 0;
  }
  return 1;
}

// The stored box stays unclipped; the clip is applied to the caller's copy at each call, so a
// changed clip needs no update of the element.
void ShadingGetBBox(PDEObject object, ASFixedRect* box) {
  PDEShadingRec* rec = AsShading(object);
  *box = rec->element.element.bbox;
  PDEObject clip = rec->element.element.clip;
  if (!clip) return;
  const ASInt32 count = PDEClipGetNumElems(clip);
  for (ASInt32 i = 0; i < count; ++i) {
    ASFixedRect part;
    PDEElementGetBBox(PDEClipGetElem(clip, i), &part);
    // The running result is both input and output of the intersection, so the input is taken from
    // a copy.
    const ASFixedRect whole = *box;
    ASFixedRectIntersect(box, &whole, &part);
  }
}

const PDETypeMethodTable kShadingMethods = {.PDEMethodDestroy = ShadingDestroy,
                                            .PDEMethodGetCosObj = ShadingGet,
                                            .PDEMethodGetCosObjForDoc = ShadingGetForDoc,
                                            .PDEMethodDump = ShadingDump,
                                            .PDEMethodSetCosObj = ShadingSet,
                                            .PDEMethodSetMatrix = ShadingSetMatrix,
                                            .PDEMethodCopy = ShadingCopy,
                                            .PDEMethodEnumResources = ShadingEnumResources,
                                            .PDEMethodGetBBox = ShadingGetBBox};

}  // namespace

void PDEShadingNaturalBounds(CosObj shading, ASFixedRect* out) {
  if (!out) ASRaise(kASErrBadParm);
  const CosObj dict = DictOf(shading);
  // The unit square stands when the geometry entry is absent or no array, and for types outside 1
  // to 7.
  ASFixedRect r{0, fixedOne, fixedOne, 0};
  ASFixed v[4];
  switch (CosDictGetInt(dict, Key("ShadingType"), nullptr)) {
    case 1: {
      // Domain pairs its values by axis, unlike BBox: [0 2 0 3] gives left 0, top 3, right 2,
      // bottom 0. Matrix then carries this rectangle from the function's domain into shading
      // space.
      if (FourFixed(dict, "Domain", v)) r = {v[0], v[3], v[1], v[2]};
      const CosObj matrix = CosDictGetValue(dict, Key("Matrix"), nullptr);
      if (CosObjGetType(matrix) == CosArray) {
        ASFixed m[6];
        for (ASInt32 i = 0; i < 6; ++i) m[i] = CosArrayGetFixed(matrix, i, nullptr);
        const ASFixedMatrix fm{m[0], m[1], m[2], m[3], m[4], m[5]};
        const ASFixedRect domain = r;
        ASFixedMatrixTransformRect(&r, &fm, &domain);
      }
      break;
    }
    case 2:
      if (FourFixed(dict, "Coords", v)) r = {v[0], v[3], v[2], v[1]};
      // An axial shading has constant colour across its axis. A vertical axis therefore covers x
      // without end and a horizontal one y: Coords [0 5 100 5] gives left 0 and right 100 with top
      // and bottom unbounded.
      if (r.left == r.right) r.left = kUnboundedLow, r.right = kUnboundedHigh;
      if (r.bottom == r.top) r.top = kUnboundedHigh, r.bottom = kUnboundedLow;
      break;
    case 3: {
      const CosObj coords = CosDictGetValue(dict, Key("Coords"), nullptr);
      if (CosObjGetType(coords) != CosArray) break;
      double c[6];
      for (ASInt32 i = 0; i < 6; ++i) c[i] = CosArrayGetFloat(coords, i, nullptr);
      // Coords holds centre and radius of two circles, and the area is the box around both. [10 10
      // 5 30 10 10] gives left min(5, 20) = 5, right max(15, 40) = 40, bottom min(5, 0) = 0 and
      // top max(15, 20) = 20.
      r.left = ASFloatToFixed(std::min(c[0] - c[2], c[3] - c[5]));
      r.right = ASFloatToFixed(std::max(c[0] + c[2], c[3] + c[5]));
      r.bottom = ASFloatToFixed(std::min(c[1] - c[2], c[4] - c[5]));
      r.top = ASFloatToFixed(std::max(c[1] + c[2], c[4] + c[5]));
      break;
    }
    case 4:
    case 5:
    case 6:
    case 7:
      // The Decode array of a mesh starts with the x and y ranges into which its coordinates are
      // decoded, so they bound the mesh without reading the stream. The colour ranges after them
      // are not needed here.
      if (FourFixed(dict, "Decode", v)) r = {v[0], v[3], v[1], v[2]};
      break;
    default:
      break;
  }
  *out = r;
}

PDEShading PDEShadingCreate(const CosObj* shading, const ASFixedMatrix* matrix) {
  if (!shading || !matrix) ASRaise(kASErrBadParm);
  const CosObj obj = *shading;
  const CosType kind = CosObjGetType(obj);
  CosDoc doc = PDECosObjGetDocOrNull(obj);
  if (!doc || (kind != CosDict && kind != CosStream)) ASRaise(kASErrBadParm);
  PDEObject element =
      PDEElementNew(kPDEShading, sizeof(PDEShadingRec), &kShadingMethods, doc, kPDEEmptyRect);
  PDEShadingRec* rec = reinterpret_cast<PDEShadingRec*>(element);
  try {
    ASExceptionScope scope;
    rec->element.element.matrix = *matrix;
    rec->obj = obj;
    rec->colorSpace = PDEColorSpaceCreateFromCosObj(CosDictGet(DictOf(obj), Key("ColorSpace")));
    rec->shadingObj = PDEXObjectCreateShared(obj, 1);
    // Comes last because it reads the matrix and the object set above.
    ElementBBox(rec);
  } catch (...) {
    // A raise from the release is caught so that the first error is the one passed on.
    ASCatchToCode([&] { PDERelease(element); });
    throw;
  }
  return element;
}

PDEShading PDEShadingCreateFromCosObj(CosObj shading, const ASFixedMatrix* matrix) {
  return PDEShadingCreate(&shading, matrix);
}

PDEShading PDEShadingCreateFromGrafon(TesselContainer paint, CosDoc doc,
                                      const ASFixedMatrix* matrix) {
  CosObj made = CosNewNull();
  {
    ASExceptionScope scope;
    made = NewCosShadingFromGrafonPaint(doc, paint);
  }
  if (CosObjIsNull(made)) ASRaise(kASErrBadParm);
  return PDEShadingCreate(&made, matrix);
}

void PDEShadingGetCosObj(PDEShading shading, CosObj* out) {
  PDEShadingRec* rec = AsShading(shading);
  if (!out) ASRaise(kASErrBadParm);
  *out = ShadingObj(rec);
}
