// The document layer's table of its neighbours above, and what each slot does while empty.
#include "document/pd_neighbours.h"

#include "support/core/as_errors.h"
#include "support/core/as_proc_slots.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

// ---- Unbuilt behaviour of every slot ----
void NoDocNotice(_t_PDDoc*) {}
void NoNotice() {}

// Entries match the struct's fields by position, so their order must follow the struct. With no
// font layer, the merged-font update answers 1 and memory reclaim answers 0, while consolidating
// fonts raises so that it cannot pass for done.
const PDFontNeighbours kNoFonts = {
    &NoNotice,
    &NoNotice,
    &NoDocNotice,
    &NoDocNotice,
    [](_t_PDDoc*, ASInt32, ASInt32, const ASProgressMonitorRec*, void*, ASCancelProc,
       void*) -> ASBool { return 1; },
    [](ASInt32) -> ASInt32 { return 0; },
    [](_t_PDDoc*, const ASProgressMonitorRec*, void*, ASCancelProc, void*) { NotYet(); },
};

// The three procedures answering 0 leave their CosObj outputs unwritten, so a caller must test the
// result before reading them.
const PDAnnotNeighbours kNoAnnots = {
    [](_t_PDPage*, const char*, ASInt32) -> CosObj { NotYet(); },
    [](CosObj) -> ASBool { return 0; },
    [](CosObj, ASInt32, CosObj*) -> ASBool { return 0; },
    [](CosObj, CosObj*, ASAtom) -> ASBool { return 0; },
};

// Copying between documents and copying structure on page insertion raise, while detaching pages
// and clearing a page's structure return quietly, so page deletion works without this neighbour.
const PDOCNeighbours kNoOC = {
    &NoDocNotice,
    &NoDocNotice,
    [](_t_PDDoc*, _t_PDDoc*, PDNeighbourCopyProc, void*, ASBool) { NotYet(); },
    [](_t_PDDoc*) -> ASBool { return 0; },
    [](InsertPagesContext*, _t_PDDoc*) { NotYet(); },
    [](_t_PDDoc*, ASInt32, ASInt32) {},
    [](_t_PDPage*) {},
};

// Both raise. The first needs no return statement despite its ASBool result, because NotYet is
// marked noreturn.
const PDEditNeighbours kNoEditing = {
    [](PDEContainerRec*, CosObj*, ASBool*) -> ASBool { NotYet(); },
    [](PDEContainerRec*, CosDoc, CosObj, ASBool) { NotYet(); },
};

// The last slot answers null for a new word finder, so callers have to expect null. Freeing and
// update notices are simply ignored.
const PDTextNeighbours kNoText = {
    &NoDocNotice,
    [](void*) {},
    [](_t_PDDoc*, ASInt32, ASInt32, ASInt32, ASErrorCode, ASInt32) {},
    [](_t_PDDoc*, ASUns16) -> void* { return nullptr; },
};

// Collecting answers null and releasing ignores its argument, so a collect and release pair runs
// through harmlessly. Only optimising raises.
const PDJBIG2Neighbours kNoJBIG2 = {
    [](_t_PDDoc*, const ASProgressMonitorRec*, void*, ASCancelProc, void*) { NotYet(); },
    [](_t_PDDoc*, ASInt32, ASInt32, ASInt32, ASInt32) {},
    [](_t_PDDoc*, ASInt32, ASInt32) -> void* { return nullptr; },
    [](_t_PDDoc*, void*) {},
};

// All three return at once, so page code can send these notices whether or not imaging has been
// set.
const PDImagingNeighbours kNoImaging = {
    [](_t_PDDoc*, ASInt32, ASInt32) {},
    [](_t_PDPage*) {},
    [](_t_PDPage*) {},
};

// Built on the first call, which C++ makes thread-safe, so it does not matter in which order
// static objects of other files start. Being never deleted, it also remains usable while the
// process shuts down.
ASProcSlots<PDFontNeighbours>& Fonts() {
  static auto* slots = new ASProcSlots<PDFontNeighbours>(&kNoFonts);  // lives for the process
  return *slots;
}
// This and the following accessors work like Fonts(), each tying a table type to its own defaults;
// the setter and the getter reach the same object through it.
ASProcSlots<PDAnnotNeighbours>& Annots() {
  static auto* slots = new ASProcSlots<PDAnnotNeighbours>(&kNoAnnots);
  return *slots;
}
ASProcSlots<PDOCNeighbours>& OC() {
  static auto* slots = new ASProcSlots<PDOCNeighbours>(&kNoOC);
  return *slots;
}
ASProcSlots<PDEditNeighbours>& Editing() {
  static auto* slots = new ASProcSlots<PDEditNeighbours>(&kNoEditing);
  return *slots;
}
ASProcSlots<PDTextNeighbours>& Text() {
  static auto* slots = new ASProcSlots<PDTextNeighbours>(&kNoText);
  return *slots;
}
ASProcSlots<PDJBIG2Neighbours>& JBIG2() {
  static auto* slots = new ASProcSlots<PDJBIG2Neighbours>(&kNoJBIG2);
  return *slots;
}
ASProcSlots<PDImagingNeighbours>& Imaging() {
  static auto* slots = new ASProcSlots<PDImagingNeighbours>(&kNoImaging);
  return *slots;
}

}  // namespace

// The lambda gets the table being filled as `t` and the caller's as `n`. Results are joined with
// |= because || would stop calling ASFillSlot after the first true and leave later slots out. A
// field added to the struct needs a line here as well as a default above.
void PDSetFontNeighbours(const PDFontNeighbours* procs) {
  Fonts().Set(procs, [](PDFontNeighbours& t, const PDFontNeighbours& n) {
    bool filled = ASFillSlot(t.nameCacheRetain, n.nameCacheRetain);
    filled |= ASFillSlot(t.nameCacheRelease, n.nameCacheRelease);
    filled |= ASFillSlot(t.docResourcesFree, n.docResourcesFree);
    filled |= ASFillSlot(t.docMergedFontDataFree, n.docMergedFontDataFree);
    filled |= ASFillSlot(t.docMergedFontsUpdate, n.docMergedFontsUpdate);
    filled |= ASFillSlot(t.memoryReclaim, n.memoryReclaim);
    filled |= ASFillSlot(t.docConsolidateFonts, n.docConsolidateFonts);
    return filled;
  });
}

void PDSetAnnotNeighbours(const PDAnnotNeighbours* procs) {
  Annots().Set(procs, [](PDAnnotNeighbours& t, const PDAnnotNeighbours& n) {
    bool filled = ASFillSlot(t.pageFindAnnotByName, n.pageFindAnnotByName);
    filled |= ASFillSlot(t.handlerAllowsPrint, n.handlerAllowsPrint);
    filled |= ASFillSlot(t.getDrawAppearance, n.getDrawAppearance);
    filled |= ASFillSlot(t.getAppearanceStream, n.getAppearanceStream);
    return filled;
  });
}

// Fields are matched by name here, so the order of these lines is free, unlike in kNoOC.
void PDSetOCNeighbours(const PDOCNeighbours* procs) {
  OC().Set(procs, [](PDOCNeighbours& t, const PDOCNeighbours& n) {
    bool filled = ASFillSlot(t.docCreateProperties, n.docCreateProperties);
    filled |= ASFillSlot(t.docFreeProperties, n.docFreeProperties);
    filled |= ASFillSlot(t.docCopy, n.docCopy);
    filled |= ASFillSlot(t.docHasUserProperties, n.docHasUserProperties);
    filled |= ASFillSlot(t.insertCopyStructure, n.insertCopyStructure);
    filled |= ASFillSlot(t.structDetachPages, n.structDetachPages);
    filled |= ASFillSlot(t.pageClearStructure, n.pageClearStructure);
    return filled;
  });
}

void PDSetEditNeighbours(const PDEditNeighbours* procs) {
  Editing().Set(procs, [](PDEditNeighbours& t, const PDEditNeighbours& n) {
    bool filled = ASFillSlot(t.containerGetDict, n.containerGetDict);
    filled |= ASFillSlot(t.containerSetDict, n.containerSetDict);
    return filled;
  });
}

void PDSetTextNeighbours(const PDTextNeighbours* procs) {
  Text().Set(procs, [](PDTextNeighbours& t, const PDTextNeighbours& n) {
    bool filled = ASFillSlot(t.docEncodingRecordRelease, n.docEncodingRecordRelease);
    filled |= ASFillSlot(t.wordFinderDestroy, n.wordFinderDestroy);
    filled |= ASFillSlot(t.docWordFindersUpdate, n.docWordFindersUpdate);
    filled |= ASFillSlot(t.wordFinderNew, n.wordFinderNew);
    return filled;
  });
}

// Collect and release belong together: what one neighbour's collect returns is later handed to the
// release slot, so both should come from the same table.
void PDSetJBIG2Neighbours(const PDJBIG2Neighbours* procs) {
  JBIG2().Set(procs, [](PDJBIG2Neighbours& t, const PDJBIG2Neighbours& n) {
    bool filled = ASFillSlot(t.docOptimize, n.docOptimize);
    filled |= ASFillSlot(t.docScanGlobals, n.docScanGlobals);
    filled |= ASFillSlot(t.docCollectGlobals, n.docCollectGlobals);
    filled |= ASFillSlot(t.docReleaseGlobals, n.docReleaseGlobals);
    return filled;
  });
}

void PDSetImagingNeighbours(const PDImagingNeighbours* procs) {
  Imaging().Set(procs, [](PDImagingNeighbours& t, const PDImagingNeighbours& n) {
    bool filled = ASFillSlot(t.docDropEditContent, n.docDropEditContent);
    filled |= ASFillSlot(t.pagePurgeDrawingCaches, n.pagePurgeDrawingCaches);
    filled |= ASFillSlot(t.pageDropContentCache, n.pageDropContentCache);
    return filled;
  });
}

// The forwarding functions call slots without a null test, relying on the defaults to fill each
// slot that no neighbour has supplied.
const PDFontNeighbours& PDFonts() { return Fonts().Get(); }
const PDAnnotNeighbours& PDAnnots() { return Annots().Get(); }
// Besides optional content, this table carries the structure-tree slots that page deletion and
// replacement use below.
const PDOCNeighbours& PDOptionalContent() { return OC().Get(); }
const PDEditNeighbours& PDEditing() { return Editing().Get(); }
const PDTextNeighbours& PDTextExtraction() { return Text().Get(); }
const PDJBIG2Neighbours& PDJBIG2Globals() { return JBIG2().Get(); }
const PDImagingNeighbours& PDImaging() { return Imaging().Get(); }

// The table is looked up on each call rather than kept, so a neighbour set later is used from the
// next call on.
void PDForwardMergedFontDataFree(_t_PDDoc* doc) { PDFonts().docMergedFontDataFree(doc); }
// Passes back the slot's answer unchanged, which is 1 while no font layer is set.
ASBool PDForwardMergedFontsUpdate(_t_PDDoc* doc, ASInt32 first, ASInt32 count,
                                  const ASProgressMonitorRec* monitor, void* monitorData,
                                  ASCancelProc cancel, void* cancelData) {
  return PDFonts().docMergedFontsUpdate(doc, first, count, monitor, monitorData, cancel,
                                        cancelData);
}
ASInt32 PDForwardMemoryReclaim(ASInt32 bytes) { return PDFonts().memoryReclaim(bytes); }
// Raises kASErrGeneral while the copy slot still has its default, so callers must be ready for
// that.
void PDForwardCopyOC(_t_PDDoc* target, _t_PDDoc* source, PDNeighbourCopyProc proc, void* clientData,
                     ASBool nesting) {
  PDOptionalContent().docCopy(target, source, proc, clientData, nesting);
}
void PDForwardWordFindersUpdate(_t_PDDoc* doc, ASInt32 kind, ASInt32 first, ASInt32 last,
                                ASErrorCode error, ASInt32 reserved) {
  PDTextExtraction().docWordFindersUpdate(doc, kind, first, last, error, reserved);
}
void PDForwardScanJBIG2Globals(_t_PDDoc* doc, ASInt32 reserved, ASInt32 first, ASInt32 last,
                               ASInt32 reserved2) {
  PDJBIG2Globals().docScanGlobals(doc, reserved, first, last, reserved2);
}
// The result is opaque here and goes back through PDForwardReleaseJBIG2Globals; it is null while
// the slot has its default.
void* PDForwardCollectJBIG2Globals(_t_PDDoc* doc, ASInt32 first, ASInt32 last) {
  return PDJBIG2Globals().docCollectGlobals(doc, first, last);
}
void PDForwardReleaseJBIG2Globals(_t_PDDoc* doc, void* globals) {
  PDJBIG2Globals().docReleaseGlobals(doc, globals);
}
// Passes a first and a last index, unlike PDDocRemovePagesStructRefs, which passes a first and a
// count.
void PDForwardDropEditContent(_t_PDDoc* doc, ASInt32 first, ASInt32 last) {
  PDImaging().docDropEditContent(doc, first, last);
}

// Page deletion and replacement keep the structure tree in step through these.
#include "document/pd_page_delete.h"
#include "document/pd_page_setters.h"
// Does nothing while the slot has its default, so pages can be deleted with no structure layer
// present.
void PDDocRemovePagesStructRefs(PDDoc doc, ASInt32 first, ASInt32 count) {
  PDOptionalContent().structDetachPages(doc, first, count);
}
// The single-page counterpart, which goes through the same table as the detaching of deleted
// pages.
void PDPageRefreshStructRefs(PDPage page) { PDOptionalContent().pageClearStructure(page); }
void PDForwardPurgeDrawingCaches(_t_PDPage* page) { PDImaging().pagePurgeDrawingCaches(page); }
void PDForwardDropContentCache(_t_PDPage* page) { PDImaging().pageDropContentCache(page); }
