// Artwork made from a page: the page form, turned by the page's Rotate and wrapped with merged
// annotation forms when there are any.
#include "editing/pde_artwork_form.h"

#include <algorithm>
#include <vector>

#include "annotations/pd_annot_objects.h"
#include "cos/cos_copy.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "editing/pde_contents.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_oc_content.h"
#include "editing/pde_xgroup.h"
#include "optional-content/pd_artwork_mark.h"
#include "optional-content/pd_oc_context.h"

namespace {

constexpr ASInt32 kAppend = 0x7fffffff;

ASAtom K(const char* name) { return ASAtomFromString(name); }

// The ArtBox when it has an area, else the crop box; normalised.
ASFixedRect PageBox(PDPage page) {
  ASFixedRect box;
  // An ArtBox with no width or no height would give an empty form, so it counts as absent.
  if (!PDPageGetBox(page, K("ArtBox"), &box) || box.right == box.left || box.top == box.bottom)
    PDPageGetCropBox(page, &box);
  // Later code takes right - left and top - bottom as positive sizes, which the swaps ensure even
  // for a box written from other corners.
  if (box.left > box.right) std::swap(box.left, box.right);
  if (box.bottom > box.top) std::swap(box.bottom, box.top);
  return box;
}

// Turns the page's displayed frame upright: a translation by the box size, then the rotation.
ASFixedMatrix RotationMatrix(ASInt32 rotate, ASFixed w, ASFixed h) {
  // For 90 on a 612 x 792 box the result sends (x, y) to (y, 612 - x): the lower-right corner
  // (612, 0) lands on (0, 0) and the upright frame is 792 wide. An angle other than 90, 180 or 270
  // leaves the identity.
  ASFixed tx = 0, ty = 0, a = fixedOne, b = 0, c = 0, d = fixedOne;
  switch (rotate) {
    case 90:
      tx = -w, a = 0, b = -fixedOne, c = fixedOne, d = 0;
      break;
    case 180:
      tx = -w, ty = -h, a = -fixedOne, d = -fixedOne;
      break;
    case 270:
      ty = -h, a = 0, b = fixedOne, c = -fixedOne, d = 0;
      break;
    default:
      break;
  }
  ASFixedMatrix m;
  // Entries are 0 or one, so the products stay exact.
  ASFixedMatrixSet(&m, a, b, c, d, ASFixedMul(tx, a) + ASFixedMul(ty, c),
                   ASFixedMul(tx, b) + ASFixedMul(ty, d));
  return m;
}

CosObj MatrixArray(CosDoc doc, const ASFixedMatrix& m) {
  CosObj array = CosNewArray(doc, 0, 6);
  const ASFixed values[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
  for (ASInt32 i = 0; i < 6; ++i) CosArrayPut(array, i, CosNewFixed(doc, 0, values[i]));
  return array;
}

// The page's drawing written as a form stream of the target, with its resources.
void WritePageForm(PDPage page, CosDoc target, PDOCContext context, CosObj* stream, CosObj* res) {
  const CosObj contents = CosDictGet(PDPageGetCosObj(page), K("Contents"));
  const CosObj resources = PDPageGetResources(page);
  PDEContent content = PDEContentCreateFromCosObj(&contents, &resources);
  const ASErrorCode code = ASCatchToCode([&] {
    // Hidden optional content is removed before writing, so it does not reach the target's stream.
    // Without a context everything is kept.
    if (context) PDEContentFlattenOC(content, context);
    PDEContentToCosObj(content, 2, nullptr, 0, target, nullptr, stream, res);
    PDEDocDetachObjects(PDPageGetDoc(page));
  });
  // The error is held as a code so that the content is released on success and failure alike, then
  // raised again.
  PDERelease(content);
  if (code) ASRaise(code);
}

// The visible annotations drawn by the merge procedure, as a form placed by m; or null.
PDEForm MergedAnnotations(PDPage page, CosDoc target, PDOCContext context, CosObj res,
                          const ASFixedRect& box, const ASFixedMatrix& m, PDArtworkBeginProc begin,
                          PDArtworkMergeProc merge) {
  const CosObj annots = CosDictGet(PDPageGetCosObj(page), K("Annots"));
  const ASInt32 count = CosObjGetType(annots) == CosArray ? CosArrayLength(annots) : 0;
  if (count == 0) return nullptr;
  // Called once ahead of the filter, so it runs even when no annotation turns out to be visible.
  if (begin) begin(PDPageGetDoc(page), nullptr);
  std::vector<CosObj> shown;
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj annot = CosArrayGet(annots, i);
    if (CosObjGetType(annot) != CosDict) continue;
    // These bits are Hidden and NoView in the PDF annotation flags; either one keeps the
    // annotation out.
    if (PDAnnotGetFlags(annot) & (0x2 | 0x20)) continue;
    if (context && !PDAnnotIsOCVisible(annot, context)) continue;
    shown.push_back(annot);
  }
  if (shown.empty()) return nullptr;
  // This same object goes to the merge procedure and then becomes the form's Resources, so names
  // the procedure adds to it resolve when its stream is drawn.
  const CosObj copy = CosObjTransformGraph(res, target, nullptr, nullptr);
  const CosObj drawn =
      merge(target, nullptr, shown.data(), static_cast<ASInt32>(shown.size()), copy);
  if (CosObjGetType(drawn) != CosStream) return nullptr;
  const CosObj dict = CosStreamDict(drawn);
  // The box and Matrix are those of the page form, so the annotations are drawn in page
  // coordinates and turn together with the page beneath them.
  CosDictPut(dict, K("BBox"), PDEArtworkRectArray(target, box));
  CosDictPut(dict, K("Type"), CosNewName(target, 0, K("XObject")));
  CosDictPut(dict, K("Subtype"), CosNewName(target, 0, K("Form")));
  CosDictPut(dict, K("Resources"), copy);
  CosDictPut(dict, K("Matrix"), MatrixArray(target, m));
  return PDEFormCreateFromCosObj(&drawn, &copy, &kPDEIdentity);
}

// The local reference to the group is dropped whether or not attaching it succeeds; the form
// itself stays with the caller even on an error.
void GiveKnockoutGroup(PDEForm form, CosDoc doc) {
  PDEXGroup group = PDEXGroupCreate(doc, 1);
  const ASErrorCode code = ASCatchToCode([&] {
    PDEXGroupSetKnockout(group, 1);
    PDEFormSetXGroup(form, group);
  });
  PDERelease(group);
  if (code) ASRaise(code);
}

}  // namespace

CosObj PDEArtworkRectArray(CosDoc doc, const ASFixedRect& r) {
  CosObj array = CosNewArray(doc, 0, 4);
  const ASFixed values[4] = {r.left, r.bottom, r.right, r.top};
  for (ASInt32 i = 0; i < 4; ++i) CosArrayPut(array, i, CosNewFixed(doc, 0, values[i]));
  return array;
}

PDEForm PDPageMakeArtworkForm(PDPage page, PDDoc target, ASUns16 includeAnnots,
                              const char* markName, PDArtworkBeginProc begin,
                              PDArtworkMergeProc merge) {
  if (!target || !page) return nullptr;
  const CosDoc cos = PDDocGetCosDoc(target);
  PDDoc source = PDPageGetDoc(page);
  if (!cos || !source) return nullptr;
  // The source document's context decides what is visible, not the target's; null turns the
  // optional-content tests off.
  PDOCContext context = PDDocGetOCContext(source);
  const ASFixedRect box = PageBox(page);
  const ASInt32 rotate = PDPageGetRotate(page);

  CosObj stream = CosNewNull(), res = CosNewNull();
  WritePageForm(page, cos, context, &stream, &res);
  // A page that yields no stream has nothing to draw, and no form object has been made yet that
  // would need a release.
  if (CosObjGetType(stream) != CosStream) return nullptr;
  const ASFixedMatrix m = RotationMatrix(rotate, box.right - box.left, box.top - box.bottom);

  // Working objects are declared outside the guarded block so that the cleanup after it can reach
  // whatever was made before an error.
  std::vector<PDEForm> annotForms;
  PDEForm pageForm = nullptr, result = nullptr;
  PDEContent outer = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    // The annotations come first because their presence decides whether a wrapper is needed, and
    // that in turn decides which form carries the mark and the knockout group.
    if (includeAnnots && merge)
      if (PDEForm f = MergedAnnotations(page, cos, context, res, box, m, begin, merge))
        annotForms.push_back(f);
    // An upright page without merged annotations is returned as a single form; a Rotate of 90
    // needs the wrapper, one of 0 or 360 does not.
    const bool wrap = !annotForms.empty() || (rotate != 0 && rotate % 360 != 0);

    const CosObj dict = CosStreamDict(stream);
    CosDictPut(dict, K("BBox"), PDEArtworkRectArray(cos, box));
    CosDictPut(dict, K("Type"), CosNewName(cos, 0, K("XObject")));
    const CosObj group = CosDictGet(PDPageGetCosObj(page), K("Group"));
    const bool hasGroup = CosObjGetType(group) != CosNull;
    // The page's own transparency group is copied into the target. An unwrapped form with such a
    // group keeps it and gets no knockout group.
    if (hasGroup) CosDictPut(dict, K("Group"), CosObjCopy(group, cos, 1));
    CosDictPut(dict, K("Matrix"), MatrixArray(cos, m));
    // The mark belongs on the outermost form only, so with a wrapper it is written there instead.
    if (!wrap && markName) PDFormWriteArtworkMark(stream, markName);
    pageForm = PDEFormCreateFromCosObj(&stream, &res, &kPDEIdentity);
    if (!wrap) {
      if (!hasGroup) GiveKnockoutGroup(pageForm, cos);
      result = pageForm;
      // Ownership has moved to result; clearing this pointer keeps the cleanup below from
      // releasing the form being returned.
      pageForm = nullptr;
      return;
    }
    outer = PDEContentCreate();
    // The page goes in first and the annotations after it, so they paint over the page.
    PDEContentAddElem(outer, kAppend, pageForm);
    for (PDEForm f : annotForms) PDEContentAddElem(outer, kAppend, f);
    CosObj outerStream = CosNewNull(), outerRes = CosNewNull();
    PDEContentToCosObj(outer, 2, nullptr, 0, cos, nullptr, &outerStream, &outerRes);
    ASFixedRect shown;
    // The inner forms already apply m, so the wrapper's BBox is the box after turning. It is
    // computed since m uses only the size: a box 10..110 by 20..220 turned by 90 becomes 20..220
    // by -10..90.
    ASFixedMatrixTransformRect(&shown, &m, &box);
    if (shown.left > shown.right) std::swap(shown.left, shown.right);
    if (shown.bottom > shown.top) std::swap(shown.bottom, shown.top);
    CosDictPut(CosStreamDict(outerStream), K("BBox"), PDEArtworkRectArray(cos, shown));
    if (markName) PDFormWriteArtworkMark(outerStream, markName);
    result = PDEFormCreateFromCosObj(&outerStream, &outerRes, &kPDEIdentity);
    // Result is set before this call, so if the group cannot be attached the cleanup still finds
    // the form and releases it.
    GiveKnockoutGroup(result, cos);
  });
  // These working references are dropped on every path; result is released only on an error, since
  // otherwise the caller owns it.
  if (outer) PDERelease(outer);
  if (pageForm) PDERelease(pageForm);
  for (PDEForm f : annotForms) PDERelease(f);
  if (code) {
    if (result) PDERelease(result);
    ASRaise(code);
  }
  return result;
}
