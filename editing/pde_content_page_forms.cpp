// A page placed in a content as form elements: its contents as one form, then each shown
// annotation's normal appearance as one more.
#include <algorithm>

#include "annotations/pd_annot_appearance.h"
#include "annotations/pd_annot_objects.h"
#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "document/pd_insert_pages.h"
#include "document/pd_page.h"
#include "document/pd_page_delete.h"
#include "document/pd_services.h"
#include "document/pd_utils.h"
#include "editing/images/pde_form.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"

namespace {

// Turns one page into form elements of a content by working on a temporary copy of the page at the
// end of the target document. The copy supplies the contents, the resources, the annotations and
// the default matrix; each piece is read into a short-lived content, written out as a form stream
// and inserted as an element. The copy is deleted afterwards, also when a step raised, and only
// then is the error passed on.
ASAtom PFKey(const char* name) { return ASAtomFromString(name); }

// Reads the contents with the resources and writes them back as a form stream of the document
// bounded by the box; the new form element goes after `after`.
void PFAddForm(PDEContent into, ASInt32 after, CosDoc doc, CosObj contents, CosObj resources,
               const ASFixedRect& box, const ASFixedMatrix& matrix) {
  // This content only carries the operators from the old stream to the new one, so it is released
  // on both paths as soon as the form stream is written.
  PDEContent read = PDEContentCreateFromCosObj(&contents, &resources);
  CosObj stream = CosNewNull(), written = CosNewNull();
  try {
    PDEContentAttrs attrs{};
    attrs.formType = 1;
    attrs.bbox = box;
    PDEContentToCosObj(read, 0x12, &attrs, sizeof attrs, doc, nullptr, &stream, &written);
  } catch (...) {
    PDERelease(read);
    throw;
  }
  PDERelease(read);
  // The resources come back as an object separate from the stream, so they are linked here;
  // without the entry the form's names would not resolve.
  CosDictPut(CosStreamDict(stream), PFKey("Resources"), written);
  PDEForm form = PDEFormCreateFromCosObj(&stream, &written, &matrix);
  try {
    PDEContentAddElem(into, after, form);
  } catch (...) {
    PDERelease(form);
    throw;
  }
  // The content took its own reference when the element was added; this drops the creator's,
  // leaving the content as the holder.
  PDERelease(form);
}

// The list must end with -1, since nothing else stops the walk. A null list or flag bit 1 accepts
// every subtype, so the list is then not read at all.
bool PFSubtypeAccepted(ASAtom subtype, const ASAtom* subtypes, ASUns32 flags) {
  if (!subtypes || (flags & 1)) return true;
  for (const ASAtom* at = subtypes; *at != static_cast<ASAtom>(-1); ++at)
    if (*at == subtype) return true;
  return false;
}

// Puts the corners in order with top as the larger y: left 50, top 0, right 10, bottom 80 becomes
// left 10, top 80, right 50, bottom 0.
ASFixedRect PFNormalised(const ASFixedRect& r) {
  return {std::min(r.left, r.right), std::max(r.top, r.bottom), std::max(r.left, r.right),
          std::min(r.top, r.bottom)};
}

}  // namespace

void PDEContentAddPageAsForms(PDEContent content, ASInt32 index, CosDoc targetDoc,
                              PDPage sourcePage, const ASFixedMatrix* matrix,
                              const ASAtom* subtypes, ASUns32 flags, const ASFixedRect* rect) {
  PDECheckContent(content);
  if (!targetDoc || !sourcePage) ASRaise(kASErrBadParm);
  PDDoc target = PDDocFromCosDoc(targetDoc);
  PDDoc source = PDPageGetDoc(sourcePage);
  if (!target || !source) ASRaise(kASErrBadParm);
  // The insertion works by page number, so the page object is turned into its index first; a
  // negative number means it has none and is refused before the target changes.
  const ASInt32 number = PDDocGetPageNumFromCosObj(PDPageGetCosObj(sourcePage));
  if (number < 0) ASRaise(kASErrBadParm);
  // The page is copied so that everything it draws with belongs to the target document.
  PDDocInsertPages(target, -2, source, number, 1, 0, nullptr, nullptr, nullptr, nullptr);
  // The copy was appended, so it is the last page: a target of 5 pages now has 6 and the copy is
  // number 5.
  const ASInt32 copied = PDDocGetNumPages(target) - 1;
  // Errors become a code so that the deletion below runs in any case. The page reference lives
  // inside the lambda and is gone before its page is deleted.
  const ASErrorCode code = ASCatchToCode([&] {
    PDPageRef page(target, copied);
    ASFixedMatrix pageMatrix;
    PDPageGetDefaultMatrix(page.Get(), &pageMatrix);
    // The caller's matrix applies after the page's default one.
    if (matrix) ASFixedMatrixConcat(&pageMatrix, matrix, &pageMatrix);
    ASFixedRect box;
    if (rect)
      box = *rect;
    else
      PDPageGetMediaBox(page.Get(), &box);
    const CosObj dict = PDPageGetCosObj(page.Get());
    // Resources may sit on a parent node of the page tree, so a plain lookup in the page
    // dictionary would miss them.
    const CosObj resources = PDPageTreeGetInheritedAttr(dict, PFKey("Resources"));
    ASInt32 after = index;
    PFAddForm(content, after, targetDoc, CosDictGet(dict, PFKey("Contents")), resources, box,
              pageMatrix);
    after = after < 0 ? 0 : after + 1;
    const CosObj annots = CosDictGet(dict, PFKey("Annots"));
    const ASInt32 count = CosObjGetType(annots) == CosArray ? CosArrayLength(annots) : 0;
    for (ASInt32 i = 0; i < count; ++i) {
      const PDAnnot annot = CosArrayGet(annots, i);
      // The PDF annotation flag of value 2 is Hidden; such annotations get no form.
      if (CosObjGetType(annot) != CosDict || (PDAnnotGetFlags(annot) & 2)) continue;
      CosObj appearance = CosNewNull();
      if (!PDAnnotGetNormalAppearance(annot, &appearance) ||
          CosObjGetType(appearance) != CosStream)
        continue;
      if (!PFSubtypeAccepted(PDAnnotGetSubtypeAtom(annot), subtypes, flags)) continue;
      ASRealMatrix real;
      ASRealRect bbox;
      PDAnnotGetAppearanceMatrix(annot, appearance, 1.0f, 0, &real, &bbox);
      ASFixedMatrix placed = {ASFloatToFixed(real.a), ASFloatToFixed(real.b),
                              ASFloatToFixed(real.c), ASFloatToFixed(real.d),
                              ASFloatToFixed(real.h), ASFloatToFixed(real.v)};
      // The appearance is first placed on the page by its own matrix, then follows the page's
      // matrix, so it lands in step with the page's form.
      ASFixedMatrixConcat(&placed, &pageMatrix, &placed);
      const ASFixedRect formBox = PFNormalised({ASFloatToFixed(bbox.x0), ASFloatToFixed(bbox.y1),
                                                ASFloatToFixed(bbox.x1), ASFloatToFixed(bbox.y0)});
      PFAddForm(content, after, targetDoc, appearance,
                CosDictGet(CosStreamDict(appearance), PFKey("Resources")), formBox, placed);
      ++after;
    }
  });
  // The copy goes again whatever happened.
  const ASErrorCode deleted =
      ASCatchToCode([&] { PDDocDeletePages(target, copied, copied, nullptr, nullptr); });
  // The conversion's error goes before the deletion's. Forms added before a failure stay in the
  // content.
  if (code) ASRaise(code);
  if (deleted) ASRaise(deleted);
}
