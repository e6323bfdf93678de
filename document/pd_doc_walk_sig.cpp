// Stripping signature fields: the form's Fields, the pages' widgets and the SigFlags bits.
#include "document/pd_doc_walk.h"
#include "document/pd_outline_private.h"
#include "document/pd_page.h"
#include "support/notify/as_notify.h"

using pd_outline::Atom;

namespace {

// Strips signature fields in three steps: entries of the form's Fields with the widgets in their
// Kids, then remaining signature widgets on the pages, then the SigFlags bits. Page removals all
// go through RemoveAnnots, which takes a predicate, and RemoveAnnotAt, which sends the notices
// around each one.
bool IsSigField(CosObj dict) {
  if (CosObjGetType(dict) != CosDict) return false;
  CosObj ft = CosDictGet(dict, Atom("FT"));
  return CosObjGetType(ft) == CosName && CosNameValue(ft) == Atom("Sig");
}

CosObj PageAnnots(PDPage page) {
  CosObj annots = CosDictGet(PDPageGetCosObj(page), Atom("Annots"));
  return CosObjGetType(annots) == CosArray ? annots : CosNewNull();
}

// Takes one Annots entry out with the page's annotation-removal notices around it.
void RemoveAnnotAt(PDPage page, CosObj annots, ASInt32 index) {
  // Fetched before the removal, because afterwards the index no longer leads to this entry and the
  // last notice still needs it.
  CosObj annot = CosArrayGet(annots, index);
  Notify_PageWillRemoveAnnot(page, index);
  // The error is held back so that the closing notices go out even on failure, carrying the code;
  // it is raised again after them.
  const ASErrorCode error = ASCatchToCode([&] { CosArrayRemoveAt(annots, index); });
  Notify_PageDidRemoveAnnot(page, index, error);
  Notify_PageDidRemoveAnnotEx(page, annot, error);
  if (error) ASRaise(error);
}

// Removes, on every page, the entries `doomed` picks.
template <class Pick>
void RemoveAnnots(PDDoc doc, Pick doomed) {
  const ASInt32 pages = PDDocGetNumPages(doc);
  for (ASInt32 i = 0; i < pages; ++i) {
    PDPageRef page(doc, i);
    CosObj annots = PageAnnots(page.Get());
    if (CosObjIsNull(annots)) continue;
    // The index moves on past kept entries alone. With [a, b, c] and a and b doomed, k stays 0 for
    // both removals and then tests c.
    for (ASInt32 k = 0; k < CosArrayLength(annots);) {
      if (doomed(CosArrayGet(annots, k)))
        RemoveAnnotAt(page.Get(), annots, k);
      else
        ++k;
    }
  }
}

}  // namespace

void PDDocRemoveAnnotEverywhere(PDDoc doc, CosObj annot) {
  RemoveAnnots(doc, [&](CosObj entry) { return CosObjEqual(entry, annot); });
}

void PDDocRemoveSignatureFields(PDDoc doc) {
  CosObj form = CosDictGet(CosDocGetRoot(PDDocGetCosDoc(doc)), Atom("AcroForm"));
  if (CosObjGetType(form) != CosDict) form = CosNewNull();
  CosObj fields = CosObjIsNull(form) ? CosNewNull() : CosDictGet(form, Atom("Fields"));
  if (CosObjGetType(fields) == CosArray) {
    for (ASInt32 i = 0; i < CosArrayLength(fields); ++i) {
      CosObj field = CosArrayGet(fields, i);
      if (!IsSigField(field)) continue;
      CosObj kids = CosDictGet(field, Atom("Kids"));
      if (CosObjGetType(kids) == CosArray)
        for (ASInt32 k = 0; k < CosArrayLength(kids); ++k)
          PDDocRemoveAnnotEverywhere(doc, CosArrayGet(kids, k));
      CosArrayRemoveAt(fields, i);
      // Offsets the loop's increment, so the field that slid into this slot is examined next.
      --i;
    }
  }
  // Catches widgets that are themselves the field or whose Parent is one, and runs even when the
  // document has no form.
  RemoveAnnots(doc, [](CosObj annot) {
    return IsSigField(annot) ||
           (CosObjGetType(annot) == CosDict && IsSigField(CosDictGet(annot, Atom("Parent"))));
  });
  if (CosObjIsNull(form)) return;
  CosObj flags = CosDictGet(form, Atom("SigFlags"));
  // Clears the two lowest bits and keeps the rest, so 7 becomes 4; a value that is not an integer
  // is left alone.
  if (CosObjGetType(flags) == CosInteger)
    CosDictPut(form, Atom("SigFlags"),
               CosNewInteger(PDDocGetCosDoc(doc), 0, CosIntegerValue(flags) & ~3));
}
