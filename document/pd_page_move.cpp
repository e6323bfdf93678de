// Moving a page within its document, and keeping the attributes it inherited where it was.
#include <algorithm>

#include "cos/cos_typed_values.h"
#include "document/pd_page_label.h"
#include "document/pd_page_private.h"
#include "document/pd_page_replace.h"
#include "document/pd_page_setters.h"
#include "document/pd_perm.h"

namespace {

// A four-number array as a rectangle; false for anything else.
bool RectOf(CosObj array, ASFixedRect* rect) {
  if (CosObjGetType(array) != CosArray || CosArrayLength(array) != 4) return false;
  ASFixed v[4];
  // PDF lists left, bottom, right, top, so [0 0 612 792] comes out as {0, 792, 612, 0}. `rect` is
  // written only on success.
  for (ASInt32 i = 0; i < 4; ++i) {
    const CosObj number = CosArrayGet(array, i);
    if (CosObjGetType(number) != CosInteger && CosObjGetType(number) != CosReal) return false;
    v[i] = CosFixedValueClamped(number);
  }
  *rect = ASFixedRect{v[0], v[3], v[2], v[1]};
  return true;
}

bool SameRect(const ASFixedRect& a, const ASFixedRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A missing or non-integer Rotate counts as 0.
ASInt32 InheritedRotate(CosObj page) {
  const CosObj rotate = PDPageTreeGetInheritedAttr(page, kPDAtomRotate);
  return CosObjGetType(rotate) == CosInteger ? CosIntegerValue(rotate) : 0;
}

}  // namespace

// Must run while the page still hangs under its old parent; PDPageKeepInheritedAttrs compares
// against this record afterwards. Without a crop box the media box stands in, which is the PDF
// default.
void PDPageSaveInheritedAttrs(CosObj page, PDPageInheritedAttrs* attrs) {
  *attrs = PDPageInheritedAttrs{};
  attrs->rotate = InheritedRotate(page);
  attrs->hasMediaBox = RectOf(PDPageTreeGetInheritedAttr(page, kPDAtomMediaBox), &attrs->mediaBox);
  attrs->hasCropBox = RectOf(PDPageTreeGetInheritedAttr(page, kPDAtomCropBox), &attrs->cropBox);
  if (!attrs->hasCropBox) {
    attrs->hasCropBox = attrs->hasMediaBox;
    attrs->cropBox = attrs->mediaBox;
  }
}

// Writes a value onto the page only where its new place yields another one: Rotate 90 inherited
// before and 0 now puts 90 on the page.
void PDPageKeepInheritedAttrs(CosObj page, const PDPageInheritedAttrs& attrs) {
  CosDoc cos = CosObjGetDoc(page);
  if (InheritedRotate(page) != attrs.rotate)
    CosDictPut(page, kPDAtomRotate, CosNewInteger(cos, 0, attrs.rotate));
  ASFixedRect now{};
  const bool hasMediaBox = RectOf(PDPageTreeGetInheritedAttr(page, kPDAtomMediaBox), &now);
  if (attrs.hasMediaBox && (!hasMediaBox || !SameRect(now, attrs.mediaBox)))
    CosDictPutRect(cos, page, kPDAtomMediaBox, &attrs.mediaBox);
  // The crop box now in force, with the media box as fallback; this has to come after the media
  // box was restored.
  if (!RectOf(PDPageTreeGetInheritedAttr(page, kPDAtomCropBox), &now) &&
      !RectOf(PDPageTreeGetInheritedAttr(page, kPDAtomMediaBox), &now))
    now = ASFixedRect{};
  if (attrs.hasCropBox && !SameRect(now, attrs.cropBox))
    CosDictPutRect(cos, page, kPDAtomCropBox, &attrs.cropBox);
}

void PDDocMovePage(PDDoc doc, ASInt32 insertAfter, ASInt32 pageIndex) {
  PDDocCheckPermOrRaise(doc, 2, 18);
  const ASInt32 n = PDDocGetNumPages(doc);
  if (insertAfter > n - 1 || insertAfter < -1 || pageIndex < 0 || pageIndex > n - 1)
    ASRaise(kASErrBadParm);
  Notify_DocWillMovePages(doc, insertAfter, pageIndex, pageIndex);

  ASInt32 after = insertAfter;
  ASErrorCode error = ASCatchToCode([&] {
    const CosObj page = PDDocGetPageObjByNum(doc, pageIndex);
    PDPageInheritedAttrs attrs;
    PDPageSaveInheritedAttrs(page, &attrs);
    PDPageTreeRemovePage(page, false);
    // Taking out the page renumbers those behind it: moving page 2 after 5 inserts it after 4.
    if (after >= pageIndex) --after;
    PDPageTreeInsertPage(PDDocGetCosDoc(doc), page, doc->pageTreeRoot, after);
    PDPageKeepInheritedAttrs(page, attrs);
  });

  // Runs even after a failure, since the tree may be changed in part; the first error is the one
  // kept.
  if (ASErrorCode e = ASCatchToCode([&] { PDDocRenumberCachedPages(doc); }); error == 0) error = e;
  // Labels follow the page to where the caller asked, counted before the page left.
  if (error == 0)
    error = ASCatchToCode([&] { PDDocPageLabelsPageMoved(doc, pageIndex, insertAfter); });

  Notify_DocDidMovePages(doc, after, pageIndex, pageIndex, error);
  // Moving page 2 after 5 leaves `after` at 4, so pages 2 to 5 are reported as changed.
  const ASInt32 first = std::min(pageIndex, after + 1);
  const ASInt32 last = std::max(pageIndex, after + 1);
  Notify_DocDidChangePages(doc, kPDChangeMove, first, last, error);
  PDPageEditGetProcs().wordFindersUpdate(doc, kPDChangeMove, first, last, error, 0);
  Notify_DocModified(doc);
  // Raised last, so that the notice of a coming move gets its closing one.
  if (error != 0) ASRaise(error);
}
