// The page-copy rules and the page loop of an insertion: pages are copied one by one with the
// graph copy, references to pages, threads and beads are kept aside and pointed at the copies at
// the end, and the attributes a page inherited in the source are made its own where its new
// place differs.
#include "document/pd_page_copy.h"

#include "cos/cos_typed_values.h"
#include "document/pd_name_tree.h"
#include "document/pd_page_replace.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

bool IsPageObject(CosObj obj) {
  if (CosObjGetType(obj) != CosDict) return false;
  const CosObj type = CosDictGet(obj, Key("Type"));
  if (CosObjGetType(type) != CosName) return false;
  const ASAtom atom = CosNameValue(type);
  return atom == Key("Page") || atom == Key("Pages");
}

bool HasType(CosObj dict, const char* type) {
  const CosObj value = CosDictGet(dict, Key("Type"));
  return CosObjGetType(value) == CosName && CosNameValue(value) == Key(type);
}

bool IsBead(CosObj obj) {
  return CosObjGetType(obj) == CosDict &&
         (HasType(obj, "Bead") || (CosDictKnown(obj, Key("N")) && CosDictKnown(obj, Key("V")) &&
                                   CosDictKnown(obj, Key("R"))));
}

bool IsThread(CosObj obj) {
  if (CosObjGetType(obj) != CosDict) return false;
  return HasType(obj, "Thread") ||
         (!CosDictKnown(obj, Key("Type")) && IsBead(CosDictGet(obj, Key("F"))));
}

// Threads and beads are never copied through a reference either: the thread copy makes the
// target's own, and a copy made here would be an orphan thread with a broken bead ring.
bool IsArticleObject(CosObj obj) { return IsThread(obj) || IsBead(obj); }

void AddPending(InsertPagesContext* context, CosObj child, CosObj parent, CosObj key,
                ASInt32 index) {
  const PDPendingRefKey entry{parent, key, index};
  const PDPendingRef ref{child, CosNewNull(), CosNewNull()};
  if (!ASHashTableFind(context->pendingRefs, &entry))
    ASHashTableAdd(context->pendingRefs, &entry, &ref);
}

ASInt32 Classify(void* data, CosObj child, CosObj parent, CosObj key, ASInt32 index, CosDoc,
                 CosObj* out) {
  auto* context = static_cast<InsertPagesContext*>(data);
  if (const auto* copy = static_cast<const CosObj*>(ASHashTableFind(context->objectMap, &child))) {
    *out = *copy;
    return kCosTransformReplace;
  }
  if (IsPageObject(child)) {
    AddPending(context, child, parent, key, index);
    *out = CosNewNull();
    return kCosTransformReplaceFix;
  }
  if (IsBead(child) && CosObjGetType(parent) == CosArray && !PDPageCopyBeadsOn())
    return kCosTransformDrop;
  if (IsArticleObject(child) && !PDPageCopyBeadsOn()) {
    AddPending(context, child, parent, key, index);
    *out = CosNewNull();
    return kCosTransformReplaceFix;
  }
  return kCosTransformRebuild;
}

ASBool Created(void* data, CosObj source, CosObj copy) {
  InsertPagesMapPut(static_cast<InsertPagesContext*>(data), source, copy);
  return 1;
}

ASBool HolderRebuilt(void* data, CosObj newParent, CosObj oldParent, CosObj key, ASInt32 index) {
  auto* context = static_cast<InsertPagesContext*>(data);
  const PDPendingRefKey entry{oldParent, key, index};
  if (auto* ref = static_cast<PDPendingRef*>(ASHashTableFind(context->pendingRefs, &entry)))
    ref->holderCopy = newParent;
  return 1;
}

const CosObjTransformProcs kRules{Classify, Created, HolderRebuilt};

ASInt32 RepointOne(void* data, void* key, void* value) {
  auto* context = static_cast<InsertPagesContext*>(data);
  const auto* at = static_cast<const PDPendingRefKey*>(key);
  auto* ref = static_cast<PDPendingRef*>(value);
  if (CosObjIsNull(ref->copy)) ref->copy = InsertPagesMapGet(context, ref->page);
  // A thread or bead the insertion did not make stays the one it was when it is the target's
  // own (pages copied within one document).
  if (CosObjIsNull(ref->copy) && !IsPageObject(ref->page) &&
      CosObjGetDoc(ref->page) == PDDocGetCosDoc(context->target))
    ref->copy = ref->page;
  if (CosObjIsNull(ref->copy) || CosObjIsNull(ref->holderCopy)) return 1;
  if (CosObjGetType(ref->holderCopy) == CosDict)
    CosDictPut(ref->holderCopy, CosNameValue(at->key), ref->copy);
  else if (CosObjGetType(ref->holderCopy) == CosArray)
    CosArrayPut(ref->holderCopy, at->index, ref->copy);
  return 1;
}

}  // namespace

const CosObjTransformProcs* PDPageCopyRules() { return &kRules; }

CosObj PDPageCopyObj(InsertPagesContext* context, CosObj obj) {
  if (obj.indirect) {
    const CosObj earlier = InsertPagesMapGet(context, obj);
    if (!CosObjIsNull(earlier)) return earlier;
  }
  return CosObjTransformGraph(obj, PDDocGetCosDoc(context->target), &kRules, context);
}

void PDPageCopyRepointRefs(InsertPagesContext* context) {
  ASHashTableEnum(context->pendingRefs, RepointOne, context);
}

ASBool PDPageCopyBeadsOn() { return PDModelGetThreadState()->copyBeads; }
void PDPageCopySetBeads(ASBool on) { PDModelGetThreadState()->copyBeads = on; }

void PDDocCopyPages(ASInt32 first, ASInt32 last, InsertPagesContext* context, ASInt32 insertAfter,
                    PDDoc source, const ASProgressMonitorRec* monitor, void* monitorData,
                    ASCancelProc cancelProc, void* cancelData, ASInt32* inserted) {
  PDDoc target = context->target;
  CosDoc targetCos = PDDocGetCosDoc(target);
  const bool sameDoc = source == target;
  const ASInt32 at = insertAfter + 1;
  // Copies inserted at or before source pages shift those pages up by one each.
  const ASInt32 shifted = sameDoc && first < at && at <= last ? last - at + 1 : 0;
  ASInt32 i = last;
  ASInt32 made = 0;
  *inserted = 0;
  for (ASInt32 step = 0; step < last - first + 1; ++step) {
    const CosObj page = PDDocGetPageObjByNum(source, i);
    const CosObj type =
        CosObjGetType(page) == CosDict ? CosDictGet(page, Key("Type")) : CosNewNull();
    if (CosObjGetType(type) != CosName || CosNameValue(type) != Key("Page"))
      ASRaise(kPDErrBadPageObj);
    const CosObj copy = PDPageCopyObj(context, page);
    if (CosObjGetType(copy) != CosDict) ASRaise(kPDErrPageCopyFailed);
    PDPageInheritedAttrs saved{};
    PDPageSaveInheritedAttrs(page, &saved);
    if (step == 0 && PDDocGetNumPages(target) == 0 && saved.hasMediaBox)
      CosDictPutRect(targetCos, target->pageTreeRoot, Key("MediaBox"), &saved.mediaBox);
    PDPageTreeInsertPage(targetCos, copy, target->pageTreeRoot, at - 1);
    target->numPages = -1;
    ++*inserted;
    ++made;
    PDPageKeepInheritedAttrs(copy, saved);
    if (!CosDictKnown(page, Key("Resources"))) {
      const CosObj resources = PDPageTreeGetInheritedAttr(page, Key("Resources"));
      if (!CosObjIsNull(resources))
        CosDictPut(copy, Key("Resources"), PDPageCopyObj(context, resources));
    }
    context->lastInsertedIndex = at;
    InsertPagesMapPut(context, page, copy);
    if (shifted > 0 && made <= shifted) {
      if (made == shifted) i -= shifted;
    } else if (!(sameDoc && i > at)) {
      --i;
    }
    ProgressMonitorSetCurrValue(monitor, 2 + made, monitorData);
    if (cancelProc && cancelProc(cancelData)) {
      context->count = made;
      context->cancelled = 1;
      return;
    }
  }
}
