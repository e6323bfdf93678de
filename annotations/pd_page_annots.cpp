// A page's annotation list: creation, insertion and removal in its Annots array.
#include "annotations/pd_page_annots.h"

#include "document/pd_page.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"

namespace {

// Creates annotation dictionaries and inserts them into, or removes them from, a page's Annots
// array. Creating and adding are separate steps: a new annotation is in no page's list until it is
// added. The array edits run between a will notice and a did notice; errors are caught in between,
// so that the did notice goes out with the code before the error is raised again.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

}  // namespace

PDAnnot PDPageCreateAnnot(PDPage page, ASAtom subtype, ASFixedRect rect) {
  const CosDoc doc = CosObjGetDoc(PDPageGetCosObj(page));
  const CosObj annot = CosNewDict(doc, 1);
  CosDictPut(annot, Key("Type"), CosNewName(doc, 0, Key("Annot")));
  CosDictPut(annot, Key("Subtype"), CosNewName(doc, 0, subtype));
  const CosObj box = CosNewArray(doc, 0, 4);
  // The PDF rectangle order: lower left corner, then upper right.
  const ASFixed corners[4] = {rect.left, rect.bottom, rect.right, rect.top};
  for (ASInt32 i = 0; i < 4; ++i)
    CosArrayPut(box, i, CosNewFloat(doc, 0, ASFixedToFloat(corners[i])));
  CosDictPut(annot, Key("Rect"), box);
  Notify_AnnotDidCreate(annot, page);
  return annot;
}

void PDPageAddAnnot(PDPage page, ASInt32 addAfter, PDAnnot annot) {
  const CosObj pageDict = PDPageGetCosObj(page);
  Notify_PageWillAddAnnot(page, addAfter, annot);
  const ASErrorCode code = ASCatchToCode([&] {
    const ASAtom key = Key("Annots");
    CosObj annots = CosDictGet(pageDict, key);
    // A missing entry, or one of another type, is replaced by a new empty array.
    if (CosObjGetType(annots) != CosArray) {
      annots = CosNewArray(CosObjGetDoc(pageDict), 1, 0);
      CosDictPut(pageDict, key, annots);
    }
    const ASInt32 length = CosArrayLength(annots);
    // The annotation goes one position behind this: 0 inserts at 1, and adding last to an empty
    // array gives -1 and inserts at 0.
    ASInt32 after = addAfter == kPDAnnotAddLast ? length - 1 : addAfter;
    // Past the end appends; kept from overflowing the position after it.
    if (after >= length) after = length - 1;
    CosArrayInsert(annots, after + 1, annot);
  });
  Notify_PageDidAddAnnot(page, annot, code);
  if (code) ASRaise(code);
}

PDAnnot PDPageCreateAndAddAnnot(PDPage page, ASAtom subtype, ASFixedRect rect, ASInt32 addAfter) {
  const PDAnnot annot = PDPageCreateAnnot(page, subtype, rect);
  PDPageAddAnnot(page, addAfter, annot);
  return annot;
}

void PDPageRemoveAnnot(PDPage page, ASInt32 index) {
  const CosObj pageDict = PDPageGetCosObj(page);
  const ASAtom key = Key("Annots");
  const CosObj annots = CosDictGet(pageDict, key);
  // A position naming no element would remove nothing while every notice reported a removal.
  if (CosObjGetType(annots) != CosArray || index < 0 || index >= CosArrayLength(annots))
    ASRaise(kASErrBadParm);
  // Fetched before the removal, since the last notice still needs the annotation.
  const PDAnnot annot = CosArrayGet(annots, index);
  Notify_PageWillRemoveAnnot(page, index);
  const ASErrorCode code = ASCatchToCode([&] {
    // Dropped after the will notice, so its handlers can still read the reply link.
    if (CosObjGetType(annot) == CosDict && CosDictKnown(annot, Key("IRT")))
      CosDictRemove(annot, Key("IRT"));
    CosArrayRemove(annots, annot);
    // An emptied array leaves the page dictionary too, which is why the type is checked again
    // below.
    if (CosArrayLength(annots) == 0) CosDictRemove(pageDict, key);
  });
  Notify_PageDidRemoveAnnot(page, index, code);
  Notify_PageDidRemoveAnnotEx(page, annot, code);
  if (code) ASRaise(code);
  if (!CorePrefAnnotFlag() || CosObjGetType(CosDictGet(pageDict, key)) != CosArray) return;
  // Every annotation whose position changed: from the removed position onward.
  const ASAtom sequence = ASAtomFromString("Sequence");
  // Removing position 1 of 4 notifies the annotations now at 1 and 2.
  for (ASInt32 i = index; i < CosArrayLength(annots); ++i) {
    const CosObj moved = CosArrayGet(annots, i);
    if (CosObjGetType(moved) == CosDict) Notify_AnnotDidChange(moved, sequence, 0);
  }
}
