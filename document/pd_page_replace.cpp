// Page replacement: target pages take over the contents, resources and thumbnails (and, on
// request, the text notes) of copies of source pages, keeping their own dictionaries.
#include "document/pd_page_replace.h"

#include <cstring>
#include <vector>

#include "document/pd_insert_pages.h"
#include "document/pd_page_copy.h"
#include "document/pd_page_private.h"
#include "document/pd_page_setters.h"
#include "document/pd_page_utils.h"
#include "document/pd_perm.h"
#include "frame/core/core_globals.h"

namespace {

constexpr ASInt32 kPermOpReplacePages = 17;

ASAtom Key(const char* name) { return ASAtomFromString(name); }

bool HasName(CosObj dict, const char* key, const char* name) {
  const CosObj value = CosDictGet(dict, Key(key));
  return CosObjGetType(value) == CosName && CosNameValue(value) == Key(name);
}

// Whether obj is one of the values, or an element of an array value.
bool Holds(CosObj value, CosObj obj) {
  if (CosObjEqual(value, obj)) return true;
  // Contents may be one stream or an array of streams, hence the search one level down.
  if (CosObjGetType(value) != CosArray) return false;
  for (ASInt32 i = 0; i < CosArrayLength(value); ++i)
    if (CosObjEqual(CosArrayGet(value, i), obj)) return true;
  return false;
}

// True when a page of the document other than `except` shows obj as contents or thumbnail.
bool UsedElsewhere(PDDoc doc, CosObj except, CosObj obj) {
  const ASInt32 n = PDDocGetNumPages(doc);
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj page = PDDocGetPageObjByNum(doc, i);
    // The page itself is skipped because it was given its new entries before this is asked.
    if (CosObjEqual(page, except) || CosObjGetType(page) != CosDict) continue;
    if (Holds(CosDictGet(page, Key("Contents")), obj) || Holds(CosDictGet(page, Key("Thumb")), obj))
      return true;
  }
  return false;
}

// Destroys the page's former contents or thumbnail unless another page still shows it: the
// save's duplicate-stream pass lets pages share one stream.
void DestroyUnshared(PDDoc doc, CosObj page, CosObj former) {
  // A direct array is part of the page dictionary, so its indirect parts are tested one by one; an
  // indirect array is handled below as a single object.
  if (!CosObjIsIndirect(former) && CosObjGetType(former) == CosArray) {
    for (ASInt32 i = 0; i < CosArrayLength(former); ++i) {
      const CosObj part = CosArrayGet(former, i);
      if (CosObjIsIndirect(part) && !UsedElsewhere(doc, page, part)) CosObjDestroy(part);
    }
    return;
  }
  if (CosObjIsIndirect(former) && !UsedElsewhere(doc, page, former)) CosObjDestroy(former);
}

// Contents, Resources and Thumb move from the copy to the target page.
void TakeOver(PDDoc target, CosObj copy, CosObj page) {
  // Read first, as the loop below overwrites them; they are destroyed only once the page shows the
  // new ones.
  const CosObj formerContents = CosDictGet(page, Key("Contents"));
  const CosObj formerThumb = CosDictGet(page, Key("Thumb"));
  for (const char* key : {"Contents", "Resources", "Thumb"}) {
    const CosObj value = CosDictGet(copy, Key(key));
    CosDictRemove(copy, Key(key));
    // Removed even when the copy has no such entry, so a source without a thumbnail does not leave
    // the page its old one.
    CosDictRemove(page, Key(key));
    if (!CosObjIsNull(value)) CosDictPut(page, Key(key), value);
  }
  if (!CosObjIsNull(formerContents)) DestroyUnshared(target, page, formerContents);
  if (!CosObjIsNull(formerThumb)) DestroyUnshared(target, page, formerThumb);
}

// Compares bytes, so equal words stored in different encodings count as different texts.
bool SameText(CosObj a, CosObj b) {
  ASInt32 la = 0, lb = 0;
  const char* pa = CosStringValue(a, &la);
  const char* pb = CosStringValue(b, &lb);
  return la == lb && (la == 0 || std::memcmp(pa, pb, static_cast<size_t>(la)) == 0);
}

// A popup without Contents of its own fails this test and is taken through its note's Popup entry
// instead.
bool IsNote(CosObj annot) {
  return CosObjGetType(annot) == CosDict &&
         (HasName(annot, "Subtype", "Text") || HasName(annot, "Subtype", "Popup")) &&
         CosObjGetType(CosDictGet(annot, Key("Contents"))) == CosString;
}

// The copy's text notes (with their popups) that the page lacks go to the end of its Annots,
// the last found first, so a popup comes before its note.
void MergeTextNotes(PDDoc target, CosObj copy, CosObj page) {
  const CosObj from = CosDictGet(copy, Key("Annots"));
  CosObj into = CosDictGet(page, Key("Annots"));
  if (CosObjGetType(from) != CosArray || (CosObjGetType(into) != CosArray && !CosObjIsNull(into)))
    return;
  // Texts of the page's annotations of every kind, not just notes; a note whose text is found here
  // is taken as already present.
  std::vector<CosObj> texts;
  if (CosObjGetType(into) == CosArray)
    for (ASInt32 i = 0; i < CosArrayLength(into); ++i) {
      const CosObj annot = CosArrayGet(into, i);
      if (CosObjGetType(annot) != CosDict) continue;
      const CosObj text = CosDictGet(annot, Key("Contents"));
      if (CosObjGetType(text) == CosString) texts.push_back(text);
    }
  std::vector<CosObj> taken;
  // A popup can be met both in Annots and through its note; the check keeps it from being added
  // twice.
  auto take = [&](CosObj annot) {
    for (const CosObj& t : taken)
      if (CosObjEqual(t, annot)) return;
    taken.push_back(annot);
  };
  for (ASInt32 i = 0; i < CosArrayLength(from); ++i) {
    const CosObj annot = CosArrayGet(from, i);
    if (!IsNote(annot)) continue;
    const CosObj text = CosDictGet(annot, Key("Contents"));
    bool present = false;
    // Only the page's own texts are compared, so two notes with equal text in the copy are both
    // taken.
    for (const CosObj& t : texts) present = present || SameText(t, text);
    if (present) continue;
    take(annot);
    const CosObj popup = CosDictGet(annot, Key("Popup"));
    if (CosObjGetType(popup) == CosDict) take(popup);
  }
  if (taken.empty()) return;
  if (CosObjIsNull(into)) {
    into = CosNewArray(PDDocGetCosDoc(target), 1, static_cast<ASInt32>(taken.size()));
    CosDictPut(page, Key("Annots"), into);
  }
  // Taken as note A, popup a, note B, popup b, they are appended as b, B, a, A.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    // A note taken over belongs to the page that now shows it, not to the discarded copy.
    if (CosDictKnown(*it, Key("P"))) CosDictPut(*it, Key("P"), page);
    CosArrayInsert(into, CosArrayLength(into), *it);
  }
}

// References to a replaced source page lead to the target page that now shows it.
void MapToTarget(InsertPagesContext* context, CosObj sourcePage, CosObj page) {
  // The map hands back a pointer to its stored value, so an entry that already exists is
  // redirected in place.
  if (auto* copy = static_cast<CosObj*>(ASHashTableFind(context->objectMap, &sourcePage)))
    *copy = page;
  else
    InsertPagesMapPut(context, sourcePage, page);
}

// Replaces one page per turn; a raise or a cancel leaves the pages before it replaced. A target
// page keeps its own dictionary, and so its place in the page tree and the references to it, while
// the content comes from a copy made for the target.
void ReplaceLoop(InsertPagesContext* context, PDDoc source, ASInt32 firstTarget,
                 ASInt32 firstSource, ASInt32 count, ASUns16 mergeTextNotes,
                 const ASProgressMonitorRec* monitor, void* monitorData, ASCancelProc cancelProc,
                 void* cancelData) {
  PDDoc target = context->target;
  const PDPageEditProcs& procs = PDPageEditGetProcs();
  procs.removePagesStructRefs(target, firstTarget, count);
  for (ASInt32 k = 0; k < count; ++k) {
    const CosObj sourcePage = PDDocGetPageObjByNum(source, firstSource + k);
    if (CosObjGetType(sourcePage) != CosDict || !HasName(sourcePage, "Type", "Page"))
      ASRaise(kPDErrBadPageObj);
    const CosObj page = PDDocGetPageObjByNum(target, firstTarget + k);
    // Both describe the old contents: StructParents is the page's key in the structure tree's
    // parent tree, PieceInfo holds private application data.
    CosDictRemove(page, Key("StructParents"));
    CosDictRemove(page, Key("PieceInfo"));
    const CosObj copy = PDPageCopyObj(context, sourcePage);
    if (CosObjGetType(copy) != CosDict) ASRaise(kPDErrPageCopyFailed);
    PDPageInheritedAttrs saved;
    // Read from the source page, since the target page hangs under other parents and must show the
    // rotation and boxes of the source.
    PDPageSaveInheritedAttrs(sourcePage, &saved);
    // Resources the source page only inherits would otherwise be lost with the copy's place.
    if (!CosDictKnown(sourcePage, kPDAtomResources)) {
      const CosObj inherited = PDPageTreeGetInheritedAttr(sourcePage, kPDAtomResources);
      if (!CosObjIsNull(inherited))
        CosDictPut(copy, kPDAtomResources, PDPageCopyObj(context, inherited));
    }
    TakeOver(target, copy, page);
    MapToTarget(context, sourcePage, page);
    // A failure to merge notes is dropped; the page is still replaced, with the notes added so
    // far.
    if (mergeTextNotes) ASCatchToCode([&] { MergeTextNotes(target, copy, page); });
    PDPageKeepInheritedAttrs(page, saved);

    PDPageRef ref(target, firstTarget + k);
    procs.dropContentCache(ref.Get());
    PDDocReloadPageBoxes(target, page);
    procs.refreshStructRefs(ref.Get());
    ref.ReleaseNoFrame();

    ProgressMonitorSetCurrValue(monitor, k + 3, monitorData);
    // Asked after a page is finished, so a cancel leaves none half replaced; the steps after the
    // loop still run and the cancel itself raises nothing.
    if (cancelProc && cancelProc(cancelData)) break;
  }
  procs.mergeOptionalContent(target, source, PDInsertMapCopy, context, 0);
}

}  // namespace

void PDDocReplacePages(PDDoc target, ASInt32 firstTargetPage, PDDoc source, ASInt32 firstSourcePage,
                       ASInt32 count, ASUns16 mergeTextNotes, const ASProgressMonitorRec* monitor,
                       void* monitorData, ASCancelProc cancelProc, void* cancelData) {
  PDDocValidate(target);
  PDDocValidate(source);
  PDDocCheckPermOrRaise(target, kPermObjPage, kPermOpReplacePages);
  PDInsertCheckSource(target, source);
  ASInt16 srcMajor = 0;
  ASInt16 srcMinor = 0;
  PDDocGetVersion(source, &srcMajor, &srcMinor);

  const ASInt32 n = PDDocGetNumPages(target);
  // With 10 target pages and a first page of 6 this gives 4; the source must then have 4 pages
  // from its own first page on.
  if (count == kPDAllPages) count = n - firstTargetPage;
  const ASInt32 srcCount = PDDocGetNumPages(source);
  // Summed in 64 bits, so a huge count cannot wrap round and pass.
  if (count < 1 || firstTargetPage < 0 || static_cast<ASInt64>(firstTargetPage) + count > n ||
      firstSourcePage < 0 || static_cast<ASInt64>(firstSourcePage) + count > srcCount)
    ASRaise(kASErrBadParm);

  const PDPageEditProcs& procs = PDPageEditGetProcs();
  PDInsertCheckFreeSpace(target, source, srcCount, count);
  PDInsertCheckMemory();
  // Ends quietly when the font update answers false; no notice has been sent yet, so none is left
  // open.
  if (!target->mergedFontData && !procs.mergedFontsUpdate(target, 0, kPDAllPages, monitor,
                                                          monitorData, cancelProc, cancelData))
    return;

  InsertPagesContextHolder holder(target);
  InsertPagesContext* context = holder.Get();
  context->insertAfter = firstTargetPage - 1;
  context->count = count;
  context->firstSourcePage = firstSourcePage;
  ProgressMonitorBeginOperation(monitor, monitorData);
  // Steps 1 to 3 come before the pages, page k reports k + 3, and count + 4 closes.
  ProgressMonitorSetDuration(monitor, count + 4, monitorData);

  const ASInt32 lastTarget = firstTargetPage + count - 1;
  const ASInt32 lastSource = firstSourcePage + count - 1;
  Notify_DocWillReplacePages(target, firstTargetPage, lastTarget, source, firstSourcePage,
                             lastSource);

  ASErrorCode error = ASCatchToCode([&] {
    ProgressMonitorSetCurrValue(monitor, 1, monitorData);
    // Repairing the counts may mark the source as modified; the flag is cleared again only if it
    // was clear before.
    const ASUns32 sourceFlags = PDDocGetFlags(source);
    PDPageTreeRepairCounts(source->pageTreeRoot);
    if (!(sourceFlags & kPDDocModified)) PDDocClearFlags(source, kPDDocModified);
    ProgressMonitorSetCurrValue(monitor, 2, monitorData);
    ProgressMonitorSetCurrValue(monitor, 3, monitorData);
    ReplaceLoop(context, source, firstTargetPage, firstSourcePage, count, mergeTextNotes, monitor,
                monitorData, cancelProc, cancelData);
    // Waits until the loop has mapped the pages, so a reference from one replaced page to a later
    // one can lead to the target.
    PDPageCopyRepointRefs(context);
    ProgressMonitorSetCurrValue(monitor, count + 4, monitorData);
    CosDoc targetCos = PDDocGetCosDoc(target);
    ASInt16 major = 0;
    ASInt16 minor = 0;
    CosDocGetVersion(targetCos, &major, &minor);
    if (minor < srcMinor) CosDocSetVersion(targetCos, major, srcMinor);
  });

  ProgressMonitorEndOperation(monitor, monitorData);
  target->numPages = -1;
  const ASErrorCode renumbered = ASCatchToCode([&] { PDDocRenumberCachedPages(target); });
  if (error == 0) error = renumbered;
  // Runs without monitor or cancel procedure, so the caller cannot break off this update through
  // them.
  const ASErrorCode fonts = ASCatchToCode([&] {
    procs.mergedFontsUpdate(target, firstTargetPage, count, nullptr, nullptr, nullptr, nullptr);
  });
  if (error == 0) error = fonts;
  holder.Reset();

  Notify_DocDidReplacePages(target, firstTargetPage, lastTarget, source, firstSourcePage,
                            lastSource, error);
  Notify_DocDidChangePages(target, kPDChangeReplace, firstTargetPage, lastTarget, error);
  procs.wordFindersUpdate(target, kPDChangeReplace, firstTargetPage, lastTarget, error, 0);
  // Each page has its own catch, so one failure does not keep the others from being announced.
  for (ASInt32 i = firstTargetPage; i <= lastTarget; ++i)
    ASCatchToCode([&] {
      PDPageRef ref(target, i);
      PDPageNotifyContentsChanged(ref.Get(), 1);
      ref.ReleaseNoFrame();
    });
  Notify_DocModified(target);
  // The first error caught is raised only after the closing notices are out.
  if (error != 0) ASRaise(error);
}
