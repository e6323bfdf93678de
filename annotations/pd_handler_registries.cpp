// The handler registry of annotations, held by the thread's core record, and the calls
// that reach annotation handlers. Nothing is cached: each lookup asks every record its type.
#include "annotations/pd_handler_registries.h"

#include "annotations/pd_annot_number_stamp.h"
#include "annotations/pd_annot_objects.h"
#include "annotations/pd_page_annot_info.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Unusable handlers and clip records raise this bare code, not a library error.
constexpr ASErrorCode kPDAnnotErrNoHandler = 3;

// One registration. The node belongs to the list but the handler does not: freeing a node never
// frees or notifies its handler.
struct HandlerNode {
  ASDLListNode link;  // first, so a list node is its handler node
  PDAnnotHandler handler;
};

// Answers null when the thread has no core record or no registry yet, and callers treat that as an
// empty list.
PDAnnotHandlerRegistryRec* ThreadList() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals ? static_cast<PDAnnotHandlerRegistryRec*>(globals->annotHandlerRegistry) : nullptr;
}

// A null node asks for the first entry. As the link is the first member, the null at the end of
// the list stays null after the cast, which is what ends the loops.
HandlerNode* Next(PDAnnotHandlerRegistryRec* list, HandlerNode* node) {
  return reinterpret_cast<HandlerNode*>(ASDLListNext(&list->head, node ? &node->link : nullptr));
}

// The memory is zeroed, so members not yet set up read as null.
template <class Registry>
Registry* NewRegistry() {
  return static_cast<Registry*>(ASCallocOrRaise(1, sizeof(Registry)));
}

ASAtom SubtypeAtom() {
  static const ASAtom atom = ASAtomFromString("Subtype");
  return atom;
}

}  // namespace

// Sets up the list, then the page information cache, then the number stamp cache. A failing step
// undoes those before it and passes the same error on, so the caller gets either a complete
// registry or none.
PDAnnotHandlerRegistryRec* PDAnnotHandlerListNew() {
  auto* list = NewRegistry<PDAnnotHandlerRegistryRec>();
  ASDLListInit(&list->head);
  try {
    PDPageAnnotInfoCacheCreate(list);
  } catch (...) {
    ASFree(list);
    throw;
  }
  try {
    PDAnnotNumberStampCacheInit(list);
  } catch (...) {
    PDPageAnnotInfoCacheDestroy(list);
    ASFree(list);
    throw;
  }
  return list;
}

namespace {
// Takes the first node each time, because a freed node cannot be asked for its successor. Handlers
// are not called.
void ForgetAll(PDAnnotHandlerRegistryRec* list) {
  while (HandlerNode* node = Next(list, nullptr)) {
    ASDLListUnlink(&node->link);
    ASFree(node);
  }
}
// Frees the caches and the registry record but no nodes, so ForgetAll must have run first.
// Clearing the thread's pointer makes a second call do nothing.
void FreeList() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals || !globals->annotHandlerRegistry) return;
  auto* list = static_cast<PDAnnotHandlerRegistryRec*>(globals->annotHandlerRegistry);
  if (list->infoCache) PDPageAnnotInfoCacheDestroy(list);
  PDAnnotNumberStampCacheFree(list);
  ASFree(globals->annotHandlerRegistry);
  globals->annotHandlerRegistry = nullptr;
}
}  // namespace

// Gives each handler its Destroy call first and frees the nodes afterwards. The registry record
// stays, so handlers can be registered again.
void PDAnnotHandlerListClear() {
  PDAnnotHandlerRegistryRec* list = ThreadList();
  if (!list) return;
  for (HandlerNode* node = Next(list, nullptr); node; node = Next(list, node)) {
    PDAnnotHandler handler = node->handler;
    if (PD_ANNOT_HANDLER_HAS(handler, Destroy)) handler->Destroy(handler);
  }
  ForgetAll(list);
}

void PDAnnotHandlerTerm() {
  PDAnnotHandlerListClear();
  FreeList();
}

// Unlike PDAnnotHandlerTerm, drops the registrations without calling any handler's Destroy.
void PDAnnotHandlerRegistryEnd() {
  if (PDAnnotHandlerRegistryRec* list = ThreadList()) ForgetAll(list);
  FreeList();
}

// Answers the new node as an opaque pointer, or null for a handler without GetType. Refusing those
// here is what lets the lookups call GetType unchecked.
void* PDRegisterAnnotHandler(PDAnnotHandler handler) {
  if (!handler || !handler->GetType) return nullptr;
  auto* list = static_cast<PDAnnotHandlerRegistryRec*>(CoreGetAnnotHandlerRegistry());
  if (!list) ASRaise(kASErrBadParm);
  const ASAtom type = handler->GetType(handler);
  for (HandlerNode* node = Next(list, nullptr); node; node = Next(list, node)) {
    if (node->handler->GetType(node->handler) == type) {
      // A new handler takes the place of the one registered for the same type, so a lookup cannot
      // find the older one first. Leaving the loop at once matters, since the node it stands on is
      // gone.
      ASDLListUnlink(&node->link);
      ASFree(node);
      break;
    }
  }
  auto* node = static_cast<HandlerNode*>(ASMallocOrRaise(sizeof(HandlerNode)));
  node->handler = handler;
  // The node before the head is the last of the ring, so new handlers go to the end.
  ASDLListInsertAfter(list->head.prev, &node->link);
  return node;
}

PDAnnotHandler PDAnnotHandlerFind(ASAtom subtype) {
  PDAnnotHandlerRegistryRec* list = ThreadList();
  if (!list) return nullptr;
  for (HandlerNode* node = Next(list, nullptr); node; node = Next(list, node))
    if (node->handler->GetType(node->handler) == subtype) return node->handler;
  return nullptr;
}

// Numbers start at 1 and count only annotations whose handler takes a number. In an Annots array
// of Text, Link, Text where only Text takes numbers, the last one is number 2. The answer is -1
// when the annotation is not found, takes no number, or an error is raised on the way.
ASInt32 PDAnnotGetNumberOnPage(PDPage page, PDAnnot annot) {
  ASInt32 result = -1;
  ASCatchToCode([&] {
    const CosObj annots = CosDictGet(PDPageGetCosObj(page), ASAtomFromString("Annots"));
    if (CosObjGetType(annots) != CosArray) return;
    const ASInt32 length = CosArrayLength(annots);
    ASInt32 count = 0;
    for (ASInt32 i = 0; i < length; ++i) {
      const CosObj element = CosArrayGet(annots, i);
      PDAnnotHandler handler = PDAnnotHandlerFind(CosNameValue(CosDictGet(element, SubtypeAtom())));
      if (!handler || !handler->TakesNumber) continue;
      auto takes = reinterpret_cast<PDAnnotHandlerTakesNumberProc>(handler->TakesNumber);
      // Only the lowest bit of the answer counts.
      if (!(takes(handler, element) & 1)) continue;
      if (CosObjEqual(element, annot)) {
        result = count + 1;
        return;
      }
      ++count;
    }
  });
  return result;
}

// Needs both CanCopy and Copy, so a handler that says yes but cannot copy is never offered.
ASBool PDAnnotCanCopy(PDPage page, PDAnnot annot) {
  PDAnnotHandler handler = PDAnnotHandlerFind(PDAnnotGetSubtypeAtom(annot));
  if (!PD_ANNOT_HANDLER_HAS(handler, CanCopy) || !PD_ANNOT_HANDLER_HAS(handler, Copy)) return 0;
  return handler->CanCopy(handler, page, annot) ? 1 : 0;
}

PDAnnotClipboardData* PDAnnotCopy(PDPage page, PDAnnot annot) {
  if (!page) PDDocFromCosDoc(CosObjGetDoc(annot));
  PDAnnotHandler handler = PDAnnotHandlerFind(PDAnnotGetSubtypeAtom(annot));
  if (!PD_ANNOT_HANDLER_HAS(handler, Copy)) return nullptr;
  // The record remembers its handler, because pasting and freeing must go to the one that made the
  // data.
  auto* clip = static_cast<PDAnnotClipboardData*>(ASCallocOrRaise(1, sizeof(PDAnnotClipboardData)));
  clip->handler = handler;
  const ASErrorCode code = ASCatchToCode([&] { clip->data = handler->Copy(handler, page, annot); });
  // The data was never handed over, so only the record is freed before the error goes on.
  if (code) {
    ASFree(clip);
    ASRaise(code);
  }
  return clip;
}

namespace {
bool CanPasteWith(const PDAnnotClipboardData* clip) {
  return clip && PD_ANNOT_HANDLER_HAS(clip->handler, Paste);
}
}  // namespace

// Asks without raising: a missing CanPaste and an error inside it both count as no.
ASBool PDAnnotCanPaste(PDPage page, const ASFixedPoint* center, PDAnnotClipboardData* clip) {
  if (!CanPasteWith(clip) || !clip->handler->CanPaste) return 0;
  ASBool answer = 0;
  if (ASCatchToCode(
          [&] { answer = clip->handler->CanPaste(clip->handler, page, center, clip->data); }))
    return 0;
  return answer ? 1 : 0;
}

// Raises where PDAnnotCanPaste would answer 0, and lets the handler's own errors through. The
// record is not freed, so it remains the caller's to destroy.
PDAnnot PDAnnotPaste(PDPage page, const ASFixedPoint* center, PDAnnotClipboardData* clip) {
  if (!CanPasteWith(clip)) ASRaise(kPDAnnotErrNoHandler);
  return clip->handler->Paste(clip->handler, page, center, clip->data);
}

// The data's layout is known only to its handler, so FreeCopyData gets it first; the record itself
// is freed here.
void PDAnnotDestroyClipboardData(PDAnnotClipboardData* clip) {
  if (!clip) return;
  if (PD_ANNOT_HANDLER_HAS(clip->handler, FreeCopyData))
    clip->handler->FreeCopyData(clip->handler, clip->data);
  ASFree(clip);
}

// The selectors form two separate runs, 315 to 317 and 506 to 510. Any other number answers null,
// which the caller must test for.
ASFuncTableProc PDAnnotHandlerPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 315:
      return ASFuncTableProcOf(&PDAnnotGetNumberOnPage);
    case 316:
      return ASFuncTableProcOf(&PDRegisterAnnotHandler);
    case 317:
      return ASFuncTableProcOf(&PDAnnotHandlerFind);
    case 506:
      return ASFuncTableProcOf(&PDAnnotCanCopy);
    case 507:
      return ASFuncTableProcOf(&PDAnnotCopy);
    case 508:
      return ASFuncTableProcOf(&PDAnnotCanPaste);
    case 509:
      return ASFuncTableProcOf(&PDAnnotPaste);
    case 510:
      return ASFuncTableProcOf(&PDAnnotDestroyClipboardData);
    default:
      return nullptr;
  }
}
