// The annotation copier: the key filter over the Cos graph transform, the pop-up re-link and the
// entries settled after the copy.
#include "annotations/pd_annot_copier.h"

#include <memory>

#include "annotations/pd_annot_entries.h"
#include "annotations/rich_text.h"
#include "cos/cos_copy.h"
#include "document/pd_doc.h"
#include "support/core/as_errors.h"

namespace {

// Copies an annotation's object graph by answering the transform's question about each entry, then
// repairs what the copy needs. CopyAnnot does the shared work: it records the source, page number
// and reply link, runs Transform, which calls back into FilterDictEntry and ObjectCopied, and
// finally settles the pop-up and the leftover keys. The FDF and document variants only differ in
// how they deliver the page number and reply link. The callbacks read member state, so one copier
// handles one annotation at a time, though it can be reused.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

// Routes the transform's C-style callback to the copier passed as client data, choosing the method
// by the type of the container.
ASInt32 EntryDecision(void* clientData, CosObj child, CosObj parent, CosObj key, ASInt32 index,
                      CosDoc, CosObj* replacement) {
  auto* copier = static_cast<CCosObjTreeCopier*>(clientData);
  const ASInt32 decision = CosObjGetType(parent) == CosArray
                               ? copier->FilterArrayElement(child, parent, index, replacement)
                               : copier->FilterDictEntry(child, parent, key, replacement);
  // The transform's fix-up answer is never given: the copier keeps no stored entries to fix.
  return decision == 2 ? kCosTreeCopierCopy : decision;
}

ASBool ObjectCopied(void* clientData, CosObj source, CosObj copy) {
  static_cast<CCosObjTreeCopier*>(clientData)->ObjectCopied(source, copy);
  return true;
}

const CosObjTransformProcs kCosTreeCopierProcs = {&EntryDecision, &ObjectCopied, nullptr};

void RemoveIfKnown(CosObj dict, const char* key) {
  if (CosDictKnown(dict, Key(key))) CosDictRemove(dict, Key(key));
}

// The destroy call has its own frame so that an error it raises does not leave the deleter.
struct CabDestroyer {
  void operator()(ASCab cab) const {
    ASCatchToCode([&] { ASCab_Destroy(cab); });
  }
};
struct TextDestroyer {
  void operator()(ASText text) const { ASTextDestroy(text); }
};
struct BlockFree {
  void operator()(char* block) const { ASFree(block); }
};

// Contents from the rich contents' plain text; nothing on any error.
void ContentsFromRichContents(CosObj copy, CosDoc target) {
  // The three owners release the runs, text and bytes on every normal path, including the early
  // return when there are no runs.
  ASCatchToCode([&] {
    const PDAnnot annot = PDAnnotFromCosObj(copy);
    std::unique_ptr<std::remove_pointer_t<ASCab>, CabDestroyer> runs(PDAnnotGetRichContents(annot));
    if (!runs) return;
    std::unique_ptr<ASTextRec, TextDestroyer> plain(RichTextRunsToText(runs.get()));
    ASInt32 length = 0;
    std::unique_ptr<char, BlockFree> pdf(ASTextGetPDFTextCopy(plain.get(), &length));
    if (pdf) CosDictPut(copy, Key("Contents"), CosNewString(target, 0, pdf.get(), length));
  });
}

}  // namespace

CosObj CCosObjTreeCopier::Transform(CosObj root, CosDoc target) {
  return CosObjTransformGraph(root, target, &kCosTreeCopierProcs, this);
}

// A set page_ is what marks the export form, and it also tells the destructor that there is a page
// use to release.
CPDAnnotCopier::CPDAnnotCopier(PDPage page) {
  PDPageAddRef(page);
  page_ = page;
}

CPDAnnotCopier::~CPDAnnotCopier() {
  if (page_) ASCatchToCode([&] { PDPageRelease(page_); });
}

CosObj CPDAnnotCopier::CopyAnnot(CosObj annot, CosDoc target) {
  // Everything the filter callbacks read has to be set before Transform runs, and results of an
  // earlier copy are cleared so that they cannot leak into this one.
  source_ = annot;
  popupCopy_ = CosNewNull();
  sourcePopup_ = CosDictGet(annot, Key("Popup"));
  target_ = filterTarget_ = target;
  pageNumber_ = -1;
  ASCatchToCode([&] {
    // Exporting asks the page for its number; importing reads the Page entry of the FDF
    // annotation. If either fails the number stays -1, which the document consumer rejects as out
    // of range.
    pageNumber_ = ExportForm() ? PDPageGetNumber(page_) : CosIntegerValue(CosDictGet(annot, Key("Page")));
  });
  irt_ = CosNewNull();
  // The link is taken from the source here because FilterDictEntry leaves IRT out of the copy. On
  // import the value is copied as it stands: a reply exported with the parent name "note-1" has
  // that string as its IRT in the FDF, and the same string comes back in irt_.
  ASCatchToCode([&] {
    if (!CosDictKnown(annot, Key("IRT"))) return;
    CosObj value = CosDictGet(annot, Key("IRT"));
    // Out of a page a reply names its parent, which has no place in the target.
    if (ExportForm())
      value = IsDict(value) && CosDictKnown(value, Key("NM")) ? CosDictGet(value, Key("NM"))
                                                              : CosNewNull();
    irt_ = CosObjCopy(value, target, true);
  });
  made_.clear();
  CosObj copy = CosNewNull();
  // The error is caught only to destroy the objects recorded in made_, then raised again, so a
  // failed copy does not leave half a graph in the target.
  const ASErrorCode code = ASCatchToCode([&] { copy = Transform(annot, target); });
  if (code) {
    CosDestroyObjects(made_);
    made_.clear();
    ASRaise(code);
  }
  // popupCopy_ was set by ObjectCopied if the walk reached the pop-up. Its Parent was left out by
  // the filter, so the link to the new annotation is made here.
  if (IsDict(popupCopy_)) {
    CosDictPut(popupCopy_, Key("Parent"), copy);
    CosDictPut(popupCopy_, Key("Page"), CosNewInteger(target, 0, pageNumber_));
    RemoveIfKnown(popupCopy_, "AP");
    RemoveIfKnown(popupCopy_, "StructParent");
  }
  // The filter is asked only about entries whose value is an indirect object. Direct values, such
  // as an integer Page or an inline AP dictionary, come through with the copy and have to be
  // removed afterwards.
  if (ExportForm()) RemoveIfKnown(copy, "AP");
  RemoveIfKnown(copy, "Page");
  RemoveIfKnown(copy, "StructParent");
  if (CosDictKnown(copy, Key("RC")) && !CosDictKnown(copy, Key("Contents")))
    ContentsFromRichContents(copy, target);
  return copy;
}

// Page and IRT are stored after CopyAnnot because it strips both from the copy.
CosObj CPDAnnotCopier::CopyAnnotForFDF(CosDoc target, CosObj annot, CosObj* popupCopy) {
  const CosObj copy = CopyAnnot(annot, target);
  CosDictPut(copy, Key("Page"), CosNewInteger(target, 0, pageNumber_));
  if (!CosObjIsNull(irt_)) CosDictPut(copy, Key("IRT"), irt_);
  if (popupCopy) *popupCopy = popupCopy_;
  return copy;
}

CosObj CPDAnnotCopier::CopyAnnotForDoc(PDDoc target, CosObj annot, CosObj* popupCopy,
                                       ASInt32* pageNumber, CosObj* irt) {
  const CosObj copy = CopyAnnot(annot, PDDocGetCosDoc(target));
  if (popupCopy) *popupCopy = popupCopy_;
  if (pageNumber) *pageNumber = pageNumber_;
  if (irt) *irt = irt_;
  return copy;
}

ASInt32 CPDAnnotCopier::FilterArrayElement(CosObj, CosObj, ASInt32, CosObj*) {
  return kCosTreeCopierCopy;
}

// Decides by where the entry sits. The annotation and its pop-up lose their links to the
// surroundings, appearance streams are dropped on export, and indirect stream lengths are made
// direct; everything else is copied.
ASInt32 CPDAnnotCopier::FilterDictEntry(CosObj value, CosObj dict, CosObj key,
                                        CosObj* replacement) {
  const ASAtom name = CosObjGetType(key) == CosName ? CosNameValue(key) : ASAtomNull;
  const bool annotOrPopup =
      CosObjEqual(dict, source_) || (IsDict(sourcePopup_) && CosObjEqual(dict, sourcePopup_));
  if (annotOrPopup) {
    // These keys lead out of the annotation. Following P, for instance, would pull the page and
    // whatever it reaches into the target.
    for (const char* cut : {"Page", "Parent", "IRT", "P", "StructParent"})
      if (name == Key(cut)) return kCosTreeCopierLeaveOut;
    if (ExportForm() && name == Key("AP")) return kCosTreeCopierLeaveOut;
    return kCosTreeCopierCopy;
  }
  // Covers an AP that is a direct dictionary: the filter is not asked about AP itself, but it is
  // asked about the streams inside. Dropping them here avoids copying streams whose AP CopyAnnot
  // removes anyway. The comparison with the source's own AP keeps unrelated N, R and D entries in
  // other dictionaries.
  if (ExportForm() && (name == Key("N") || name == Key("R") || name == Key("D"))) {
    bool sameAsAppearance = false;
    ASCatchToCode([&] {
      const CosObj ap = CosDictGet(source_, Key("AP"));
      sameAsAppearance = CosObjEqual(value, CosDictGet(ap, name));
    });
    if (sameAsAppearance) return kCosTreeCopierLeaveOut;
  }
  // For example, a Length that refers to an indirect 345 becomes a direct 345.
  if (name == Key("Length") && CosObjGetType(value) == CosInteger) {
    // Stream lengths never stay indirect objects in the copy.
    *replacement = CosNewInteger64(filterTarget_, 0, CosInteger64Value(value));
    return kCosTreeCopierReplace;
  }
  return kCosTreeCopierCopy;
}

// Each object is recorded as soon as it is made, so that made_ is complete for cleanup even if the
// transform fails on the next one.
void CPDAnnotCopier::ObjectCopied(CosObj source, CosObj copy) {
  made_.push_back(copy);
  if (CosObjEqual(source, sourcePopup_)) popupCopy_ = copy;
}

void CosDestroyObjects(const std::vector<CosObj>& objects) {
  // One frame per object, so a failure on one does not keep the rest from being destroyed.
  for (const CosObj& obj : objects) ASCatchToCode([&] { CosObjDestroy(obj); });
}
