// Artwork as an annotation: the placed artwork written as the annotation's appearance form, the
// Rect where it rests on the page, and the FixedPrint record that places it again on paper.
#include "annotations/pd_annot_objects.h"
#include "annotations/pd_page_annots.h"
#include "document/pd_page.h"
#include "editing/pde_artwork_place.h"
#include "editing/pde_contents.h"

namespace {

ASAtom AnnotKey(const char* name) { return ASAtomFromString(name); }

// Picks 1, 0.5 or 0 for an alignment code; a code that is neither full nor half, such as 3
// (stretch), gets 0 and rests at the low end of the axis.
double Fraction(ASInt16 align, ASInt16 full, ASInt16 half) {
  return align == full ? 1 : align == half ? 0.5 : 0;
}

// Fractions of the free room and signed offsets along the page's axes, by page rotation.
struct PageShare {
  // The share f multiplies the room left beside the box, and e is added along the same page axis,
  // its sign already turned with the page.
  double fx, ex, fy, ey;
};
// Horizontal and vertical settings are given as the reader sees the page, while an annotation's
// Rect is in unrotated page coordinates. At 90 and 270 the two therefore swap axes, and an offset
// that points against the page axis changes sign. The cases must agree with the frame mapping used
// for the artwork itself.
PageShare ShareOf(ASInt16 rotation, ASInt16 h, ASInt16 v, double ho, double vo) {
  switch (rotation) {
    case 90:
      // The displayed bottom is the page's right edge here, so bottom alignment (2) gives fx = 1
      // and an upward offset of 10 gives ex = -10.
      return {Fraction(v, 2, 1), -vo, Fraction(h, 2, 1), ho};
    case 180:
      return {Fraction(h, 0, 1), -ho, Fraction(v, 2, 1), -vo};
    case 270:
      return {Fraction(v, 0, 1), vo, Fraction(h, 0, 1), -ho};
    default:
      return {Fraction(h, 2, 1), ho, Fraction(v, 0, 1), vo};
  }
}

CosObj Reals(CosDoc doc, std::initializer_list<double> values) {
  const CosObj array = CosNewArray(doc, 0, static_cast<ASInt32>(values.size()));
  for (double v : values)
    CosArrayInsert(array, CosArrayLength(array), CosNewFloat(doc, 0, static_cast<float>(v)));
  return array;
}

CosObj FixedNumbers(CosDoc doc, std::initializer_list<ASFixed> values) {
  const CosObj array = CosNewArray(doc, 0, static_cast<ASInt32>(values.size()));
  for (ASFixed v : values) CosArrayInsert(array, CosArrayLength(array), CosNewFixed(doc, 0, v));
  return array;
}

// The artwork placed against the displayed lower-left corner of a W x H frame, written as a form
// XObject whose BBox is the placed box and whose Matrix brings that box to the origin.
CosObj AppearanceForm(PDEElement artwork, _t_PDPage* page, ASFixed width, ASFixed height,
                      ASInt16 pageRotation, double scale, ASInt32 rotation, double opacity,
                      ASFixedRect* q) {
  const CosDoc doc = PDDocGetCosDoc(PDPageGetDoc(page));
  PDEContent content = PDEContentCreate();
  CosObj form;
  try {
    // The rectangle is filled in the order left, top, right, bottom. It starts at the origin
    // because only the size matters for scaling; the form's Matrix later removes the position.
    const ASFixedRect frame{0, height, width, 0};
    PDEContentPlaceArtwork(artwork, content, &frame, pageRotation, 1, 0, 0, 2, 0, 0, scale,
                           rotation, opacity, nullptr, q);
    PDEContentAttrs attrs{};
    attrs.formType = 1;
    // The BBox is the box that the placement reported, so it must be read after
    // PDEContentPlaceArtwork has filled q.
    attrs.bbox = *q;
    CosObj resources;
    PDEContentToCosObj(content, 2, &attrs, sizeof attrs, doc, nullptr, &form, &resources);
    const CosObj dict = CosStreamDict(form);
    if (!CosObjIsNull(resources)) CosDictPut(dict, AnnotKey("Resources"), resources);
    CosDictPut(dict, AnnotKey("BBox"), FixedNumbers(doc, {q->left, q->bottom, q->right, q->top}));
    // A box of 100..300 by 50..90 gets the translation (-100, -50) and so appears at 0..200 by
    // 0..40.
    CosDictPut(dict, AnnotKey("Matrix"),
               FixedNumbers(doc, {fixedOne, 0, 0, fixedOne, -q->left, -q->bottom}));
  } catch (...) {
    PDERelease(content);
    throw;
  }
  PDERelease(content);
  return form;
}

}  // namespace

// Builds the form first, because its placed box gives the size that both the Rect and the
// FixedPrint matrix depend on. Null inputs raise before anything is made.
ASBool PDPageAddWatermarkAnnot(const char* subtype, PDEElement artwork, _t_PDPage* page,
                               const ASFixedRect* target, ASInt16 pageRotation,
                               ASUns16 proportional, double vertOffset, ASInt16 vertAlign,
                               double horizOffset, ASInt16 horizAlign, double scale,
                               ASInt32 rotation, double opacity, ASUns16 fixedPrint,
                               CosObj* outAnnot) {
  if (!subtype || !artwork || !page || !target) ASRaise(kASErrBadParm);
  const ASFixed width = target->right - target->left, height = target->top - target->bottom;
  ASFixedRect q{};
  const CosObj form =
      AppearanceForm(artwork, page, width, height, pageRotation, scale, rotation, opacity, &q);
  // The size is measured along the page's axes after scaling and turning, so it may differ from
  // the artwork's own proportions.
  const double pw = ASFixedToFloat(q.right) - ASFixedToFloat(q.left);
  const double ph = ASFixedToFloat(q.top) - ASFixedToFloat(q.bottom);
  const double w = ASFixedToFloat(width), h = ASFixedToFloat(height);
  const PageShare s = ShareOf(pageRotation, horizAlign, vertAlign, horizOffset, vertOffset);
  double fh, fv, mx, my, left, bottom;
  if (proportional) {
    // The offsets are fractions: they move into H and V, which place the box on any paper.
    fh = s.fx + s.ex;
    fv = s.fy + s.ey;
    // H times the paper width plus this shift equals fh * (W - pw). Centred with offset 0.25, fh
    // is 0.75: a 200 wide box on 612 gets 459 - 150 = 309, the same as left below.
    mx = -fh * pw;
    my = -fv * ph;
    left = fh * (w - pw);
    bottom = fv * (h - ph);
  } else {
    fh = s.fx;
    fv = s.fy;
    // Absolute offsets stay in the matrix and keep their length on any paper. Right aligned with
    // offset -20, a 200 wide box on 612 has left = 412 - 20 = 392, and FixedPrint gives 612 - 220
    // = 392 too.
    mx = s.ex - s.fx * pw;
    my = s.ey - s.fy * ph;
    left = s.fx * (w - pw) + s.ex;
    bottom = s.fy * (h - ph) + s.ey;
  }
  const ASFixedRect rect{ASFloatToFixed(left), ASFloatToFixed(bottom + ph),
                         ASFloatToFixed(left + pw), ASFloatToFixed(bottom)};
  const CosObj annot = PDPageCreateAnnot(page, AnnotKey(subtype), rect);
  const CosDoc doc = CosObjGetDoc(annot);
  // 68 is Print (4) plus ReadOnly (64) in the PDF annotation flags.
  CosDictPut(annot, AnnotKey("F"), CosNewInteger(doc, 0, 68));
  CosObj ap = CosDictGet(annot, AnnotKey("AP"));
  // An appearance dictionary already on the annotation is kept and only its N entry replaced.
  if (CosObjGetType(ap) != CosDict) {
    ap = CosNewDict(doc, 0);
    CosDictPut(annot, AnnotKey("AP"), ap);
  }
  CosDictPut(ap, AnnotKey("N"), form);
  if (fixedPrint) {
    const CosObj print = CosNewDict(doc, 1);
    CosDictPut(print, AnnotKey("Type"), CosNewName(doc, 0, AnnotKey("FixedPrint")));
    // H and V default to 0 in PDF, so a zero share is left out.
    if (fh != 0) CosDictPut(print, AnnotKey("H"), CosNewFloat(doc, 0, static_cast<float>(fh)));
    if (fv != 0) CosDictPut(print, AnnotKey("V"), CosNewFloat(doc, 0, static_cast<float>(fv)));
    CosDictPut(print, AnnotKey("Matrix"), Reals(doc, {1, 0, 0, 1, mx, my}));
    CosDictPut(annot, AnnotKey("FixedPrint"), print);
  }
  // The annotation joins the page only once its appearance and print record are complete.
  PDPageAddAnnot(page, kPDAnnotAddLast, annot);
  if (outAnnot) *outAnnot = annot;
  return 1;
}
