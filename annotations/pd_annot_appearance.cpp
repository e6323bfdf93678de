// Appearance selection and placement of annotations. Nothing is cached: each call reads the
// dictionaries again.
#include "annotations/pd_annot_appearance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "cos/cos_typed_values.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"

namespace {

ASAtom Key(const char* text) { return ASAtomFromString(text); }

// Without thread globals the answer is false, so a caught error is then swallowed.
bool RaiseCaughtErrors() {
  const CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals && globals->raiseCaughtErrors;
}

bool IsStream(CosObj obj) { return CosObjGetType(obj) == CosStream; }
bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }
// Appearances are streams, yet their BBox and Matrix are read with the dictionary calls, so both
// types qualify.
bool HasEntries(CosObj obj) { return IsDict(obj) || IsStream(obj); }

ASRealRect Normal(const ASRealRect& r) {
  return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}

// The bounding box of the rectangle's four corners through the matrix.
ASRealRect Bounds(const ASRealRect& r, const ASRealMatrix& m) {
  // All four corners are needed because a turn or skew can make any of them the extreme one. [0 0
  // 10 20] through {0, 1, -1, 0, 0, 0} maps (x, y) to (-y, x) and gives [-20 0 0 10].
  const float xs[2] = {r.x0, r.x1}, ys[2] = {r.y0, r.y1};
  // Starts inside out, so the first corner sets all four sides.
  ASRealRect out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (float x : xs)
    for (float y : ys) {
      const float u = m.a * x + m.c * y + m.h, v = m.b * x + m.d * y + m.v;
      out = {std::min(out.x0, u), std::min(out.y0, v), std::max(out.x1, u), std::max(out.y1, v)};
    }
  return out;
}

// The first matrix acts on a point before the second, so nested calls read in the order the steps
// happen.
ASRealMatrix Then(const ASRealMatrix& first, const ASRealMatrix& second) {
  ASRealMatrix out;
  ASRealMatrixConcat(&out, &first, &second);
  return out;
}

constexpr ASRealMatrix kIdentity{1, 0, 0, 1, 0, 0};
ASRealMatrix Translation(float x, float y) { return {1, 0, 0, 1, x, y}; }

ASRealRect RealOf(const ASFixedRect& r) {
  return Normal({ASFixedToFloat(r.left), ASFixedToFloat(r.bottom), ASFixedToFloat(r.right),
                 ASFixedToFloat(r.top)});
}
// The second member of ASFixedRect is top, so y1 goes there and y0 goes last. RealOf undoes this
// order.
ASFixedRect FixedOf(const ASRealRect& r) {
  return {ASFloatToFixed(r.x0), ASFloatToFixed(r.y1), ASFloatToFixed(r.x1), ASFloatToFixed(r.y0)};
}

// The stream's BBox, normalised; an empty box when it has none, which reduces a fit to a move.
ASRealRect BBoxOf(CosObj stream) {
  ASFixedRect box{};
  if (!HasEntries(stream) || !CosDictGetRect(stream, Key("BBox"), &box)) return {0, 0, 0, 0};
  return RealOf(box);
}

}  // namespace

ASBool PDAnnotGetAppearanceStream(PDAnnot annot, CosObj* stream, ASAtom key) {
  try {
    ASExceptionScope frame;
    const CosObj ap = CosDictGet(annot, Key("AP"));
    if (CosObjIsNull(ap)) return 0;
    const CosObj entry = CosDictGet(ap, key);
    if (IsStream(entry)) {
      *stream = entry;
      return 1;
    }
    // With N as << /On s1 /Off s2 >> and AS /On, the result is s1. When AS is not a name no state
    // is chosen, and the caller's stream keeps its value.
    if (IsDict(entry)) {
      const CosObj state = CosDictGet(annot, Key("AS"));
      if (CosObjGetType(state) == CosName) {
        *stream = CosDictGet(entry, CosNameValue(state));
        return IsStream(*stream);
      }
    }
    return 0;
  } catch (...) {
    // Rethrown only when the thread asks for it; otherwise a damaged dictionary simply counts as
    // having no appearance.
    if (RaiseCaughtErrors()) throw;
    return 0;
  }
}

ASBool PDAnnotGetNormalAppearance(PDAnnot annot, CosObj* stream) {
  return PDAnnotGetAppearanceStream(annot, stream, Key("N"));
}

ASBool PDAnnotGetDrawAppearance(PDAnnot annot, ASInt32 mode, void* callerData, CosObj* stream) {
  *stream = CosNewNull();
  const ASAtom subtype = CosNameValue(CosDictGet(annot, Key("Subtype")));
  PDAnnotHandler handler = PDAnnotHandlerFind(subtype);
  // The handler's answer is final: if it returns something other than a stream, the result is
  // false and AP is not tried. No try block surrounds the call, so its errors reach the caller.
  if (PD_ANNOT_HANDLER_HAS(handler, GetAppearance)) {
    auto proc = reinterpret_cast<PDAnnotHandlerGetAppearanceProc>(handler->GetAppearance);
    *stream = proc(handler, annot, callerData, mode);
    return IsStream(*stream);
  }
  return PDAnnotGetNormalAppearance(annot, stream);
}

ASBool PDAnnotGetDrawAppearance(PDAnnot annot, ASInt32 mode, CosObj* stream) {
  return PDAnnotGetDrawAppearance(annot, mode, nullptr, stream);
}

ASBool PDAnnotHandlerAllowsPrint(PDAnnot annot) {
  const CosObj subtype = CosDictGet(annot, Key("Subtype"));
  if (CosObjGetType(subtype) != CosName) return 0;
  PDAnnotHandler handler = PDAnnotHandlerFind(CosNameValue(subtype));
  if (handler && handler->MayPrint)
    return reinterpret_cast<PDAnnotHandlerMayPrintProc>(handler->MayPrint)(handler, annot) ? 1 : 0;
  return 1;
}

ASBool PDAnnotGetPrintRect(PDAnnot annot, ASFixedRect* rect, ASUns32 pageWidth,
                           ASUns32 pageHeight) {
  PDAnnotCheck(annot);
  ASFixedRect read{};
  // Read into a local so that a missing Rect leaves the caller's rectangle in place, to be
  // normalised like a read one.
  if (CosDictGetRect(annot, Key("Rect"), &read)) *rect = read;
  ASFixedRectNormalize(rect);
  // Comes after the normalising, so PDAnnotGetRect, which passes 0 for both sizes, still gets a
  // normalised Rect but no watermark placement.
  if (pageWidth == 0 || pageHeight == 0) return 0;
  const CosObj subtype = CosDictGet(annot, Key("Subtype"));
  if (CosObjGetType(subtype) != CosName || CosNameValueAsString(subtype) != "Watermark") return 0;
  const CosObj placement = CosDictGet(annot, Key("FixedPrint"));
  if (!IsDict(placement)) return 0;

  const ASRealRect from = RealOf(*rect);
  // Only the size of Rect survives; its position is replaced by Matrix, H and V. On a 612 by 792
  // page, Rect [100 100 300 150] becomes [0 0 200 50], Matrix [1 0 0 1 72 -72] moves it to [72 -72
  // 272 -22], and V 1 adds 792 to give [72 720 272 770].
  ASRealRect r{0, 0, from.x1 - from.x0, from.y1 - from.y0};
  const CosObj matrix = CosDictGet(placement, Key("Matrix"));
  // Anything but an array of six is taken as no matrix, and the box stays at the origin.
  if (CosObjGetType(matrix) == CosArray && CosArrayLength(matrix) == 6) {
    float v[6];
    for (ASInt32 i = 0; i < 6; ++i) v[i] = CosFloatValue(CosArrayGet(matrix, i));
    r = Bounds(r, {v[0], v[1], v[2], v[3], v[4], v[5]});
  }
  if (CosDictKnown(placement, Key("H"))) {
    // H is a fraction of the page width: 0.5 on a width of 612 shifts by 306. The shift follows
    // the matrix, so it is not scaled or turned by it.
    const float dx = CosFloatValue(CosDictGet(placement, Key("H"))) * static_cast<float>(pageWidth);
    r.x0 += dx;
    r.x1 += dx;
  }
  if (CosDictKnown(placement, Key("V"))) {
    const float dy =
        CosFloatValue(CosDictGet(placement, Key("V"))) * static_cast<float>(pageHeight);
    r.y0 += dy;
    r.y1 += dy;
  }
  *rect = FixedOf(r);
  return 1;
}

void PDAnnotGetRect(PDAnnot annot, ASFixedRect* rect) { PDAnnotGetPrintRect(annot, rect, 0, 0); }

void PDAnnotApplyNoZoomNoRotate(ASRealRect* out, const ASRealRect& rect, ASInt32 flags, float zoom,
                                ASInt16 rotation, ASRealMatrix* matrix) {
  // Taken before out is written and rect is not read again, so out may refer to the same
  // rectangle.
  const ASRealRect r = Normal(rect);
  *out = r;
  ASRealMatrix z = kIdentity;
  if (flags & (kPDAnnotNoZoom | kPDAnnotNoRotate)) {
    // A zoom of 0 (or less) has no inverse: such an annotation keeps its size.
    const float scale = (flags & kPDAnnotNoZoom) && zoom > 0 ? 1.0f / zoom : 1.0f;
    float angle = 0;
    // Other values, such as 45, 360 or -90, leave the angle at 0 and the annotation unturned.
    if ((flags & kPDAnnotNoRotate) && (rotation == 90 || rotation == 180 || rotation == 270))
      angle = rotation;
    // Exact quarter turns, so a turned rectangle lands on whole coordinates.
    float cosine = 1, sine = 0;
    if (angle == 90) cosine = 0, sine = 1;
    if (angle == 180) cosine = -1, sine = 0;
    if (angle == 270) cosine = 0, sine = -1;
    // The upper-left corner is the fixed point: it is moved to the origin, the turn and scale act
    // there, and it is moved back.
    const float px = r.x0, py = r.y1;
    // For [100 100 120 140] the pivot is (100, 140). NoZoom at zoom 2 takes corner (120, 100) to
    // (20, -40), (10, -20) and (110, 120), giving [100 120 110 140]. NoRotate at 90 without NoZoom
    // gives [100 140 140 160] instead.
    z = Then(Then(Then(Translation(-px, -py), {cosine, sine, -sine, cosine, 0, 0}),
                  {scale, 0, 0, scale, 0, 0}),
             Translation(px, py));
    *out = Normal(Bounds(r, z));
  }
  // The identity when neither flag applies, so callers can concatenate it without a test.
  if (matrix) *matrix = z;
}

void PDAnnotFitAppearanceMatrix(ASRealMatrix* out, const ASRealRect& target, CosObj stream) {
  const ASRealRect b = BBoxOf(stream);
  ASRealMatrix m = kIdentity;
  ASFixedMatrix fixed{};
  if (HasEntries(stream) && CosDictGetMatrix(stream, Key("Matrix"), &fixed))
    ASRealMatrixFromFixedMatrix(&m, &fixed);
  // The fit is measured on the BBox after the stream's own Matrix, so a Matrix that turns the form
  // does not distort the placement.
  const ASRealRect t = Normal(Bounds(b, m));
  ASRealMatrix a = Translation(-t.x0, -t.y0);
  const float w = t.x1 - t.x0, h = t.y1 - t.y0;
  // Guards the divisions: a box flat in either direction is only moved to the target's lower-left
  // corner. A box [0 0 50 20] on target [100 100 200 140] is scaled by 2 both ways, and (50, 20)
  // lands on (200, 140).
  if (w != 0 && h != 0)
    a = Then(a, {(target.x1 - target.x0) / w, 0, 0, (target.y1 - target.y0) / h, 0, 0});
  a = Then(a, Translation(target.x0, target.y0));
  *out = Then(m, a);
}

void PDAnnotGetAppearanceMatrixForRect(const ASRealRect& target, ASInt32 flags, CosObj stream,
                                       float zoom, ASInt16 rotation, ASRealMatrix* matrix,
                                       ASRealRect* bbox) {
  ASRealRect shown;
  ASRealMatrix z;
  // Only the matrix z is used. The fit below goes onto the original target and z follows it;
  // fitting onto shown as well would apply the zoom and turn twice.
  PDAnnotApplyNoZoomNoRotate(&shown, target, flags, zoom, rotation, &z);
  ASRealMatrix f;
  PDAnnotFitAppearanceMatrix(&f, target, stream);
  *matrix = Then(f, z);
  if (bbox) *bbox = BBoxOf(stream);
}

void PDAnnotGetAppearanceMatrixForPage(PDAnnot annot, ASInt32 flags, CosObj stream, float zoom,
                                       ASInt16 rotation, ASRealMatrix* matrix, ASRealRect* bbox,
                                       ASUns32 pageWidth, ASUns32 pageHeight) {
  // Starts at zero, so an annotation without Rect is fitted onto an empty rectangle at the origin.
  ASFixedRect rect{};
  PDAnnotGetPrintRect(annot, &rect, pageWidth, pageHeight);
  PDAnnotGetAppearanceMatrixForRect(RealOf(rect), flags, stream, zoom, rotation, matrix, bbox);
}

void PDAnnotGetAppearanceMatrix(PDAnnot annot, CosObj stream, float zoom, ASInt16 rotation,
                                ASRealMatrix* matrix, ASRealRect* bbox) {
  // Page size 0 by 0 means a watermark is placed by its Rect and its FixedPrint is ignored.
  PDAnnotGetAppearanceMatrixForPage(annot, PDAnnotGetFlags(annot), stream, zoom, rotation, matrix,
                                    bbox, 0, 0);
}

void PDAnnotGetDisplayRect(ASRealRect* out, PDAnnot annot, float zoom, ASInt16 rotation,
                           ASRealMatrix* matrix, ASUns32 pageWidth, ASUns32 pageHeight) {
  ASFixedRect rect{};
  PDAnnotGetPrintRect(annot, &rect, pageWidth, pageHeight);
  // Uses the same print rectangle and pivot as the appearance matrix, so with equal flags, zoom,
  // rotation and page size the two agree.
  PDAnnotApplyNoZoomNoRotate(out, RealOf(rect), PDAnnotGetFlags(annot), zoom, rotation, matrix);
}

void PDAnnotGetDrawMatrix(const ASRealRect& rect, ASInt32 flags, CosObj appearance, float zoom,
                          ASInt16 rotation, ASRealMatrix* matrix, ASRealRect* bbox) {
  PDAnnotGetAppearanceMatrixForRect(rect, flags, appearance, zoom, rotation, matrix, bbox);
}

void PDAnnotGetDrawRect(const ASRealRect& rect, ASInt32 flags, CosObj, float zoom, ASInt16 rotation,
                        ASRealRect* out) {
  // The appearance does not influence the rectangle, so its parameter is unnamed, and no matrix is
  // asked for.
  PDAnnotApplyNoZoomNoRotate(out, rect, flags, zoom, rotation, nullptr);
}
