// The thread's annotation handler registry, and the operations that call into annotation
// handlers: numbering, copying and pasting. The action handlers are the actions module's.
#pragma once

#include <cstddef>

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/core/as_fixed.h"
#include "support/core/as_functable.h"
#include "support/notify/as_notify.h"

struct PDAnnotHandlerRec;
using PDAnnotHandler = PDAnnotHandlerRec*;
using PDAnnot = CosObj;

// A circular list with a sentinel; each node holds one registered record.
class CPDPageAnnotInfoCache;
struct PDAnnotNumberStampCache;
struct PDAnnotHandlerRegistryRec {
  ASDLListNode head;
  CPDPageAnnotInfoCache* infoCache;       // the thread's per-page annotation information
  PDAnnotNumberStampCache* numberStamps;  // the thread's number stamps
};

// Owned by whoever registers it; the registry keeps a pointer. Every record has the members up to
// TakesNumber; a later member is read only when the size reaches its end.
struct PDAnnotHandlerRec {
  ASUns32 size;
  void* clientData;  // the owner's, never read here
  ASAtom (*GetType)(PDAnnotHandler handler);
  void* GetInfo;      // PDAnnotHandlerGetInfoProc
  void* FreeInfo;     // PDAnnotHandlerFreeInfoProc
  void* MayCopyOut;   // PDAnnotHandlerMayCopyOutProc
  void* MayCopyIn;    // PDAnnotHandlerMayCopyInProc
  void* MayPrint;     // PDAnnotHandlerMayPrintProc
  void* TakesNumber;  // PDAnnotHandlerTakesNumberProc
  ASBool (*CanCopy)(PDAnnotHandler handler, PDPage page, PDAnnot annot);
  void* (*Copy)(PDAnnotHandler handler, PDPage page, PDAnnot annot);
  ASBool (*CanPaste)(PDAnnotHandler handler, PDPage page, const ASFixedPoint* center, void* data);
  PDAnnot (*Paste)(PDAnnotHandler handler, PDPage page, const ASFixedPoint* center, void* data);
  void (*FreeCopyData)(PDAnnotHandler handler, void* data);
  void (*Destroy)(PDAnnotHandler handler);
  void* reserved;
  void* GetAppearance;  // PDAnnotHandlerGetAppearanceProc
};

// The typed forms of the members kept as untyped pointers.
using PDAnnotHandlerGetInfoProc = void* (*)(PDAnnotHandler handler, PDAnnot annot, PDPage page);
using PDAnnotHandlerFreeInfoProc = void (*)(PDAnnotHandler handler, void* info);
using PDAnnotHandlerMayCopyOutProc = ASBool (*)(PDAnnotHandler handler, PDAnnot annot,
                                                PDAnnot copy);
using PDAnnotHandlerMayCopyInProc = ASBool (*)(PDAnnotHandler handler, PDDoc doc, PDPage page,
                                               PDAnnot copy);
using PDAnnotHandlerMayPrintProc = ASBool (*)(PDAnnotHandler handler, PDAnnot annot);
using PDAnnotHandlerTakesNumberProc = ASUns32 (*)(PDAnnotHandler handler, PDAnnot annot);
using PDAnnotHandlerGetAppearanceProc = CosObj (*)(PDAnnotHandler handler, PDAnnot annot,
                                                   void* callerData, ASInt32 mode);

// True when the record's size reaches the end of the member at that byte offset.
inline bool PDAnnotHandlerCovers(PDAnnotHandler handler, size_t memberOffset) {
  return handler && handler->size >= memberOffset + sizeof(void*);
}
#define PD_ANNOT_HANDLER_HAS(handler, member) \
  (PDAnnotHandlerCovers((handler), offsetof(PDAnnotHandlerRec, member)) && (handler)->member)

// What PDAnnotCopy hands out: the handler that made the copy and its copy data.
struct PDAnnotClipboardData {
  PDAnnotHandler handler;
  void* data;
};

// ---- The thread's list ----
// A new empty list, which the core start keeps in the thread's record.
PDAnnotHandlerRegistryRec* PDAnnotHandlerListNew();
// Calls Destroy of every record that has it and forgets every record; the list stays.
void PDAnnotHandlerListClear();
// Clears the list and frees it; nothing when the thread has none.
void PDAnnotHandlerTerm();
// The core start's and stop's names for New and Term.
inline PDAnnotHandlerRegistryRec* PDAnnotHandlerRegistryNew() { return PDAnnotHandlerListNew(); }
inline void PDAnnotHandlerRegistryTerminate() { PDAnnotHandlerTerm(); }
// Forgets every record without reading it (no Destroy) and frees the list: for a thread whose
// registered records may already be gone.
void PDAnnotHandlerRegistryEnd();

// ---- Registration and lookup ----
// Appends the record, first unlinking the record registered for the same type (which gets no
// Destroy call): the newest registration wins. Answers the new node; null (nothing registered)
// for a null record or one without GetType. Raises 0x40000002 when memory runs out.
void* PDRegisterAnnotHandler(PDAnnotHandler handler);
// The first registered record whose GetType answers the subtype, else null; asked every time.
PDAnnotHandler PDAnnotHandlerFind(ASAtom subtype);

// ---- Calls into handlers ----
// 1-based among the page's annotations whose handler's TakesNumber sets bit 0; -1 when the
// annotation is not one of them. An error ends the scan with what was found so far.
ASInt32 PDAnnotGetNumberOnPage(PDPage page, PDAnnot annot);
// The handler's CanCopy when its record holds CanCopy and Copy; else false.
ASBool PDAnnotCanCopy(PDPage page, PDAnnot annot);
// A clip record with the handler's copy data, or null without a handler able to copy. Without a
// page the annotation's document must be open (0x40030044). A raising Copy frees the record.
PDAnnotClipboardData* PDAnnotCopy(PDPage page, PDAnnot annot);
// False for anything unusable and when CanPaste raises.
ASBool PDAnnotCanPaste(PDPage page, const ASFixedPoint* center, PDAnnotClipboardData* clip);
// The pasted annotation; raises the bare code 3 without a handler able to paste.
PDAnnot PDAnnotPaste(PDPage page, const ASFixedPoint* center, PDAnnotClipboardData* clip);
// Frees the handler's copy data (FreeCopyData) and the clip record; nothing for null.
void PDAnnotDestroyClipboardData(PDAnnotClipboardData* clip);

// The registry's operations published at their "PDModel" selectors, or null.
ASFuncTableProc PDAnnotHandlerPDModelEntry(ASUns32 selector);
