// The consumers of annotation copies: an FDF document's Annots array, and the pages of a
// document, where replies are linked again by their parents' names.
#include <optional>

#include "annotations/pd_annot_transfer_private.h"
#include "annotations/pd_handler_registries.h"
#include "annotations/pd_page_annot_review.h"
#include "annotations/pd_page_annots.h"
#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "support/core/as_errors.h"

namespace {

// Takes the copies a CPDAnnotProducer hands out, decides which may cross, and stores them in a
// target. The FDF consumer appends to its Annots array as it reads. The document consumer works in
// two phases: Gather filters the copies and sorts them by page into pages_, and Commit then opens
// those pages and adds their lists, so Gather has to run first. A copy that is turned down is
// reported to the producer with DiscardLast.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

}  // namespace

// ---- Handlers and filters ----------------------------------------------------------------------

ASBool PDAnnotIsTransferExcluded(PDAnnot annot) {
  // The subtype is compared as an atom, so the match is exact and case-sensitive.
  const ASAtom subtype = PDAnnotDictGetSubtypeAtom(annot);
  for (const char* name : {"Link", "Movie", "Popup", "Screen", "Watermark", "3D", "Widget"})
    if (subtype == Key(name)) return true;
  return false;
}

// The handler is asked first, and the caller's filter sees the annotation only if the handler did
// not refuse it. The list of excluded subtypes is not consulted here, unlike in PDAnnotMayCopyIn.
ASBool PDAnnotMayCopyOut(PDPage page, PDAnnot annot, PDAnnot copy,
                         PDDocWillExportAnnotProc filter) {
  // Stays true when a procedure raises inside the frame, so only an explicit refusal keeps the
  // annotation back.
  bool allowed = true;
  ASCatchToCode([&] {
    const PDAnnotHandler handler = PDAnnotHandlerFind(PDAnnotDictGetSubtypeAtom(annot));
    if (PD_ANNOT_HANDLER_HAS(handler, MayCopyOut) &&
        !reinterpret_cast<PDAnnotHandlerMayCopyOutProc>(handler->MayCopyOut)(handler, annot, copy))
      allowed = false;
    else if (filter && !filter(PDPageGetDoc(page), page, annot, copy))
      allowed = false;
  });
  return allowed;
}

ASBool PDAnnotMayCopyIn(PDPage page, PDAnnot annot, PDDocWillImportAnnotProc filter) {
  // Refuses a null copy before its subtype is read; Gather relies on this when the producer yields
  // nothing.
  if (!IsDict(annot) || PDAnnotIsTransferExcluded(annot)) return false;
  bool allowed = true;
  ASCatchToCode([&] {
    const PDAnnotHandler handler = PDAnnotHandlerFind(PDAnnotDictGetSubtypeAtom(annot));
    if (PD_ANNOT_HANDLER_HAS(handler, MayCopyIn) &&
        !reinterpret_cast<PDAnnotHandlerMayCopyInProc>(handler->MayCopyIn)(
            handler, PDPageGetDoc(page), page, annot))
      allowed = false;
    else if (filter && !filter(PDPageGetDoc(page), page, annot))
      allowed = false;
  });
  return allowed;
}

// ---- CFDFPDAnnotConsumer -----------------------------------------------------------------------

CFDFPDAnnotConsumer::CFDFPDAnnotConsumer(CosDoc fdf) : fdf_(fdf) {
  const CosObj dict = FDFGetFDFDict(fdf);
  annots_ = CosDictGet(dict, Key("Annots"));
  // An existing Annots array is kept and extended, so gathering into an FDF that already has
  // annotations adds to them.
  if (CosObjGetType(annots_) != CosArray) {
    annots_ = CosNewArray(fdf, 0, 10);
    CosDictPut(dict, Key("Annots"), annots_);
  }
}

void CFDFPDAnnotConsumer::Gather(CPDAnnotProducer* producer) {
  while (!producer->AtEnd()) {
    CosObj copy = CosNewNull(), popup = CosNewNull();
    producer->NextForFDF(&copy, fdf_, &popup);
    // The annotation goes in ahead of its pop-up. An annotation without a pop-up leaves popup
    // null, and the type test then skips it, so count_ grows by 1 instead of 2.
    for (const CosObj& obj : {copy, popup}) {
      if (!IsDict(obj)) continue;
      CosArrayInsert(annots_, CosArrayLength(annots_), obj);
      ++count_;
    }
  }
}

// ---- CPDDocPDAnnotConsumer ---------------------------------------------------------------------

void CPDDocPDAnnotConsumer::Gather(CPDAnnotProducer* producer) {
  const ASInt32 pages = PDDocGetNumPages(target_);
  std::optional<PDPageRef> page;
  ASInt32 current = -1;
  PageList* list = nullptr;
  while (!producer->AtEnd()) {
    CosObj copy = CosNewNull(), popup = CosNewNull(), irt = CosNewNull();
    ASInt32 number = -1;
    producer->NextForDoc(&copy, target_, &popup, &number, &irt);
    // The range test has to follow the mapping: the mapped number is the one that must exist in
    // the target. A page number that could not be read arrives as -1.
    number = MapPageNumber(number);
    if (number < 0 || number >= pages) {
      // No page to go to: the copy would only lie unreferenced in the target.
      producer->DiscardLast();
      continue;
    }
    // The page is reopened only when the number changes, so a run of annotations for one page
    // shares one reference. current starts at -1, which no accepted number equals, so page and
    // list are set before their first use.
    if (number != current) {
      list = &pages_[number];
      page.reset();
      page.emplace(target_, number);
      current = number;
    }
    if (!PDAnnotMayCopyIn(page->Get(), copy, filter_)) {
      producer->DiscardLast();
      continue;
    }
    // The pop-up is listed before its annotation and with a null reply link, since only the
    // annotation itself can be a reply.
    if (IsDict(popup)) {
      list->emplace_back(popup, CosNewNull());
      ++count_;
    }
    if (IsDict(copy)) {
      list->emplace_back(copy, irt);
      ++count_;
    }
  }
}

void CPDDocPDAnnotConsumer::AddPageAnnots(PDPage page, const PageList& list) {
  const CosObj pageDict = PDPageGetCosObj(page);
  // An irt string is the parent's NM value. For example, a reply whose irt is "note-1" is added to
  // the page first and then linked to the annotation of that name. Any other kind of irt leaves
  // the annotation without a reply link.
  for (const auto& [annot, irt] : list) {
    if (CosDictKnown(annot, Key("IRT"))) CosDictRemove(annot, Key("IRT"));
    // The copy left its old page behind; it belongs to this one, which its change notices name.
    CosDictPut(annot, Key("P"), pageDict);
    PDPageAddAnnot(page, kPDAnnotAddLast, annot);
    if (CosObjGetType(irt) == CosString) {
      ASInt32 length = 0;
      const char* bytes = CosStringValue(irt, &length);
      PDPageAnnotSetIRTByNM(page, annot, bytes, length);
    }
  }
}

ASInt32 CPDDocPDAnnotConsumer::Commit() {
  for (const auto& entry : pages_) {
    // A page that fails ends its own list only.
    ASCatchToCode([&] {
      PDPageRef page(target_, entry.first);
      AddPageAnnots(page.Get(), entry.second);
    });
  }
  // Counts what Gather accepted, pop-ups included, whether or not a page failed here.
  return count_;
}
