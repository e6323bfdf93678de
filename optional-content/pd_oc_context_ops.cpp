// The operations on contexts: creation, copies and release, group states, modes, intents and
// client flags with their change notifications, the section stack, the visibility cache, and the
// names the content machine calls them by.
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/notify/as_notify.h"

namespace {

// Wraps the context's own methods for callers: most operations first bring the context up to date
// with the document's groups, and setters of states, modes and intents run between a will and a
// did notification. Contexts are created and destroyed through the document's properties record,
// which is made on demand. The document's own context is shared, so it is not reference counted
// and its section stack cannot be moved. A visibility cache passes from the context that filled it
// to the properties record, where later queries for the page find it.
OCProperties* PropertiesOrMake(_t_PDDoc* doc) {
  if (!doc) ASRaise(kASErrBadParm);
  // Documents made without the open or create path get their record on first use.
  if (!doc->ocProperties) PDDocCreateOCProperties(doc);
  return PDDocGetOCProperties(doc);
}

// The context brought up to date with groups added since it was made.
PDOCContext Record(PDOCContext context) {
  // Raises on null before anything else, so callers that go through here first need no null test
  // of their own.
  if (!context) ASRaise(kASErrBadParm);
  context->Sync();
  return context;
}

// The kind tells listeners what changes: 0 group states, 1 drawing mode, 2 the flag for content
// outside optional content, 3 intents, 4 a new initialisation. For kind 0 the data is the
// null-terminated group list; the other kinds pass null.
template <class Body>
void Change(PDOCContext context, ASInt32 kind, void* data, Body&& body) {
  // Read once, so a will notification gets its did even if the body or a listener changes the flag
  // in between.
  const bool notify = context->suppressNotify == 0;
  if (notify) Notify_OCContextWillChange(context, kind, data);
  const ASErrorCode code = ASCatchToCode(body);
  if (notify) Notify_OCContextDidChange(context, kind, data, code);
  if (code) ASRaise(code);
}

// The record of a membership of the context's own document; null for anything else, so a
// dictionary of another document opens a section that changes nothing.
_t_PDOCMD* RecordFor(PDOCContext context, void* membership) {
  if (!membership) return nullptr;
  const CosObj obj = *static_cast<const CosObj*>(membership);
  if (!CosObjIsDictOrStream(obj) || CosObjGetDoc(obj) != PDDocGetCosDoc(context->doc))
    return nullptr;
  // The lookup comes first, so the conversion below is reached only for an object without a known
  // record.
  if (OCProperties* properties = PDDocGetOCProperties(context->doc))
    if (_t_PDOCMD* known = properties->FindOCMD(obj)) return known;
  return OCMDRecordFromCosObj(obj, 1);
}

}  // namespace

// ---- Creation and lifetime ----

PDOCContext PDOCContextNew(ASInt32 kind, PDOCContext other, PDOCConfig config, _t_PDDoc* doc) {
  OCProperties* properties = PropertiesOrMake(doc);
  PDOCContext context = properties->NewContext();
  // Init can raise, for instance when the context to copy belongs to another document, so the
  // half-made context is destroyed before the error goes on.
  const ASErrorCode code = ASCatchToCode([&] {
    if (kind == 2 && other) other->Sync();
    // Kind 0 turns every group off, 1 turns them on, 2 copies and 3 applies a configuration. An
    // argument that does not belong to the kind is dropped here.
    context->Init(kind, kind == 2 ? other : nullptr, kind == 3 ? config : nullptr);
  });
  if (code) {
    properties->DestroyContext(context);
    ASRaise(code);
  }
  return context;
}

PDOCContext PDOCContextNewCopy(PDOCContext context) {
  return PDOCContextNew(2, Record(context), nullptr, context->doc);
}

PDOCConfig PDDocGetOCConfig(_t_PDDoc* doc) { return PropertiesOrMake(doc)->GetDefaultConfig(); }

PDOCContext PDDocNewOCContextFromConfig(_t_PDDoc* doc) {
  return PDOCContextNew(3, nullptr, PDDocGetOCConfig(doc), doc);
}

PDOCContext PDDocNewOCContextShowAll(_t_PDDoc* doc) {
  PDOCContext context = PDOCContextNew(1, nullptr, nullptr, doc);
  // Set directly rather than through Change, so this step sends no notification. StoreDrawMode
  // leaves currentDraw alone; the stack is reset after it.
  context->StoreDrawMode(1);
  context->ResetStack();
  return context;
}

void PDOCContextInit(PDOCContext context, ASInt32 kind, PDOCContext other, PDOCConfig config) {
  Record(context);
  Change(context, 4, nullptr, [&] { context->Init(kind, other, config); });
}

void PDOCContextAddRef(PDOCContext context) {
  // Mirrors PDOCContextRelease, which also leaves the document's own context uncounted.
  if (context && !context->isDocContext) ++context->refCount;
}

void PDOCContextRelease(PDOCContext context) {
  if (!context || context->isDocContext) return;
  if (--context->refCount > 0) return;
  if (OCProperties* properties = PDDocGetOCProperties(context->doc))
    properties->DestroyContext(context);
}

PDOCContext PDDocGetOCContext(_t_PDDoc* doc) { return PropertiesOrMake(doc)->GetDocContext(); }

_t_PDDoc* PDOCContextGetDoc(PDOCContext context) { return Record(context)->doc; }

// ---- Group states ----

ASBool PDOCGGetCurrentState(PDOCG ocg, PDOCContext context) {
  if (!ocg) ASRaise(kASErrBadParm);
  return Record(context)->GetOCGState(ocg);
}

void PDOCGSetCurrentState(PDOCG ocg, PDOCContext context, ASBool state) {
  if (!ocg) ASRaise(kASErrBadParm);
  // Goes through the list version so that a single group gets the same notifications as many.
  PDOCG groups[] = {ocg, nullptr};
  const ASBool states[] = {state};
  PDOCContextSetOCGStates(context, groups, states);
}

void PDOCContextGetOCGStates(PDOCContext context, PDOCG* groups, ASBool* states) {
  Record(context);
  // The states array needs one slot per group; nothing is written for the terminating null.
  for (ASInt32 i = 0; groups && groups[i]; ++i) states[i] = context->GetOCGState(groups[i]);
}

void PDOCContextSetOCGStates(PDOCContext context, PDOCG* groups, const ASBool* states) {
  Record(context);
  // An empty list returns before any notification is sent.
  if (!groups || !groups[0]) return;
  // One pair of notifications covers the whole list, and it is sent even if no state turns out to
  // differ.
  Change(context, 0, groups, [&] {
    for (ASInt32 i = 0; groups[i]; ++i) context->SetOCGState(groups[i], states[i] ? 1 : 0);
  });
}

void PDOCContextToggleOCGStates(PDOCContext context, PDOCG* groups) {
  Record(context);
  const ASInt32 count = OCListCount(groups);
  if (count == 0) return;
  auto* states = static_cast<ASBool*>(ASMallocOrRaise(ASMulSizeOrRaise(count, sizeof(ASBool))));
  const ASErrorCode code = ASCatchToCode([&] {
    // Every new state is worked out before any is written, so a group listed twice is flipped
    // once: if it is on, both slots hold 0 and it ends off.
    for (ASInt32 i = 0; i < count; ++i) states[i] = !context->GetOCGState(groups[i]);
    PDOCContextSetOCGStates(context, groups, states);
  });
  // Freed before the error is raised again, so both outcomes release the array.
  ASFree(states);
  if (code) ASRaise(code);
}

// ---- Modes, intents and flags ----

void PDOCContextSetDrawMode(PDOCContext context, ASUns8 mode) {
  Record(context);
  const ASUns8 stored = mode > 2 ? 0 : mode;
  Change(context, 1, nullptr, [&] {
    // Setting the mode already in force still notifies but leaves the change count as it was.
    if (stored != context->GetDrawMode()) context->StoreDrawMode(stored);
  });
}

ASUns8 PDOCContextGetDrawMode(PDOCContext context) {
  const ASUns8 mode = Record(context)->GetDrawMode();
  // StoreDrawMode does not check its argument, so the range is enforced on reading too.
  return mode > 2 ? 0 : mode;
}

void PDOCContextSetDrawNonOC(PDOCContext context, ASBool flag) {
  Record(context);
  // Unlike the drawing mode, storing an equal flag still raises the change count.
  Change(context, 2, nullptr, [&] { context->StoreDrawNonOC(flag ? 1 : 0); });
}

ASBool PDOCContextGetDrawNonOC(PDOCContext context) { return Record(context)->GetDrawNonOC(); }

void PDOCContextSetIntents(PDOCContext context, const ASAtom* intents) {
  Record(context);
  Change(context, 3, nullptr, [&] { context->SetIntents(intents); });
}

ASAtom* PDOCContextGetIntents(PDOCContext context) { return Record(context)->GetIntents(); }

void PDOCContextSetOCGViewOverride(PDOCContext context, PDOCG ocg, ASBool flag) {
  Record(context);
  // Overrides send no notification, and setting or clearing one does not itself raise the change
  // count.
  if (flag)
    context->SetViewOverride(ocg);
  else
    context->ClearViewOverride(ocg);
}

ASBool PDOCContextGetOCGViewOverride(PDOCContext context, PDOCG ocg, ASAtom event) {
  return Record(context)->GetViewOverride(ocg, event);
}

void PDOCContextClearViewOverrides(PDOCContext context) { Record(context)->ClearViewOverrides(); }

ASBool PDOCContextTestFlags(PDOCContext context, ASUns32 bits) {
  // One matching bit is enough: with flags 5, bits 4 or 6 answer true and bits 2 answer false.
  return context && (context->clientFlags & bits) != 0;
}

void PDOCContextSetFlags(PDOCContext context, ASUns32 bits, ASBool on) {
  Record(context);
  if (on)
    context->clientFlags |= bits;
  else
    context->clientFlags &= ~bits;
}

// ---- Change tracking ----

ASUns32 PDOCContextGetChangeCount(PDOCContext context) {
  // Groups added to the document since the last call are counted as a change here, because Record
  // syncs first.
  return context ? Record(context)->GetChangeCount() : 0;
}

ASBool PDOCContextChangeCountChanged(PDOCContext context, ASUns32* kept) {
  const ASUns32 count = PDOCContextGetChangeCount(context);
  // The caller keeps the last count it saw. It is updated on a difference, so the next call
  // reports only later changes.
  if (!kept || *kept == count) return 0;
  *kept = count;
  return 1;
}

ASUns32 PDOCContextGetSerial(PDOCContext context) { return context ? context->GetSerial() : 0; }

// ---- Section stack ----

void PDOCContextPushOCMD(PDOCContext context, PDOCMD ocmd) {
  Record(context);
  if (context->isDocContext) ASRaise(kPDOCErrNotAllowed);
  context->PushOCMD(ocmd);
}

void PDOCContextPopOCMD(PDOCContext context) {
  Record(context);
  if (context->isDocContext) ASRaise(kPDOCErrNotAllowed);
  context->PopOCMD();
}

void PDOCContextResetOCStack(PDOCContext context) {
  Record(context);
  // On the document's own context a reset is ignored, where push and pop raise.
  if (!context->isDocContext) context->ResetStack();
}

ASInt32 PDOCContextGetOCDepth(PDOCContext context) { return context ? context->depth : 0; }

ASBool PDOCContextIsDrawing(PDOCContext context) { return Record(context)->currentDraw; }

// ---- Visibility caches ----

void PDOCContextStartVisCache(PDOCContext context) { Record(context)->EnsureVisCache(); }

ASUns32 PDOCContextGetVisCacheIndex(PDOCContext context) {
  if (!context) return 0;
  // The node number means something only together with the cache it indexes.
  return Record(context)->visCache ? context->currentNode : 0;
}

void PDOCContextSaveVisCacheForPage(PDOCContext context, _t_PDPage* page) {
  Record(context);
  // Fetched before the cache is taken, so an error here leaves the cache with the context.
  OCProperties* properties = PropertiesOrMake(context->doc);
  OCVisCache* cache = context->TakeVisCache();
  if (!cache) return;
  properties->SetSavedVisCache(page, cache);
}

ASBool PDOCContextVisCacheIsVisible(_t_PDPage* page, PDOCContext context, ASUns32 node) {
  Record(context);
  OCVisCache* cache = PropertiesOrMake(PDPageGetDoc(page))->GetVisCacheForPage(page);
  // Without a cache there is nothing to hide the node, so it counts as visible.
  return cache ? cache->IsVisible(context, node) : 1;
}

ASUns32 PDOCContextGetPageVisNode(PDOCContext context, _t_PDPage* page) {
  if (!context || !context->visCache || context->currentNode == 0 || !page) return 0;
  OCProperties* properties = PDDocGetOCProperties(PDPageGetDoc(page));
  // The record keeps the cache of one page at a time, identified by page number.
  if (!properties || properties->GetSavedVisCachePage() != PDPageGetNumber(page)) return 0;
  OCVisCache* kept = properties->GetSavedVisCache();
  if (!kept) return 0;
  _t_PDOCMD** path = context->visCache->GetOCMDPath(context->currentNode);
  ASSize count = 0;
  while (path[count]) ++count;
  // With path {B, A, null} the count is 2: A is looked up under root 0, then B under A's node.
  // Sections the kept cache lacks are added to it, which can raise, so the path is freed before
  // any error goes on.
  ASUns32 node = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    // The path runs from the node up to the root: walk it down from the root.
    while (count > 0) node = kept->FindOrAddChild(node, path[--count]);
  });
  ASFree(path);
  if (code) ASRaise(code);
  return node;
}

void OCDocPagesChangedProc(_t_PDDoc* doc, ASInt32 kind, ASInt32 firstPage, ASInt32, ASErrorCode,
                           void*) {
  if (!((kind >= 0 && kind <= 3) || (kind >= 6 && kind <= 9))) return;
  OCProperties* properties = PDDocGetOCProperties(doc);
  // Page numbers after a changed page may shift, so the last page does not matter: a change
  // starting at 5 drops a cache for page 5 or 8 and keeps one for page 3. A negative saved page is
  // left alone.
  if (properties && properties->GetSavedVisCachePage() >= 0 &&
      properties->GetSavedVisCachePage() >= firstPage)
    properties->DropSavedVisCache();
}

// ---- The names the content machine calls ----

PDOCContext PDOCContextCopy(PDOCContext context) { return PDOCContextNewCopy(context); }

ASInt32 PDOCContextGetStamp(PDOCContext context) { return PDOCContextGetOCDepth(context); }

void PDOCContextPush(PDOCContext context, void* membership) {
  Record(context);
  if (context->isDocContext) ASRaise(kPDOCErrNotAllowed);
  // A null record is pushed as well, so the matching pop does not close an outer section.
  context->PushOCMD(RecordFor(context, membership));
}

void PDOCContextPop(PDOCContext context) { PDOCContextPopOCMD(context); }

ASBool PDOCContextIsVisible(PDOCContext context, void* membership) {
  // Without a context everything is drawn.
  if (!context) return 1;
  Record(context);
  if (!membership) return context->currentDraw;
  return context->WouldDraw(RecordFor(context, membership));
}

ASBool PDOCContextHasOption(PDOCContext context, ASUns32 bits) {
  return PDOCContextTestFlags(context, bits);
}

ASUns32 PDOCContextGetVisNode(PDOCContext context) { return PDOCContextGetVisCacheIndex(context); }
