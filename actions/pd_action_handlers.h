// The thread's action handlers, one per action type, and the copying of action chains from one
// document into another through them.
#pragma once

#include <cstddef>

#include "cos/cos.h"
#include "document/pd_action.h"
#include "support/core/as_containers.h"
#include "support/core/as_functable.h"

struct PDActionHandlerRec;
using PDActionHandler = PDActionHandlerRec*;

// Owned by whoever registers it; the registry keeps a pointer. GetType is always read; a later
// member is read only when the size reaches the end of that member.
struct PDActionHandlerRec {
  ASUns32 size;
  void* clientData;  // the owner's; a built-in handler's object
  ASAtom (*GetType)(PDActionHandler handler);
  ASBool (*CanCopy)(PDActionHandler handler, PDAction action);
  void* (*Copy)(PDActionHandler handler, PDAction action);
  ASBool (*CanPaste)(PDActionHandler handler, PDDoc doc, void* data);
  PDAction (*Paste)(PDActionHandler handler, PDDoc doc, void* data);
  void (*FreeCopyData)(PDActionHandler handler, void* data);
  void (*Destroy)(PDActionHandler handler);
};

// True when the record's size reaches the end of the member at that byte offset.
inline bool PDActionHandlerCovers(PDActionHandler handler, size_t memberOffset) {
  return handler && handler->size >= memberOffset + sizeof(void*);
}
#define PD_ACTION_HANDLER_HAS(handler, member) \
  (PDActionHandlerCovers((handler), offsetof(PDActionHandlerRec, member)) && (handler)->member)

// The thread's list: a circular list with a sentinel, each node one registered record.
struct PDActionHandlerRegistryRec {
  ASDLListNode head;
};

// What PDActionCopy hands out: one (handler, copy data) pair per action of the chain, in the
// order visited; `filled` pairs hold a copy, the others are empty.
struct PDActionClipPair {
  PDActionHandler handler;
  void* data;
};
struct PDActionClipboardData {
  PDActionClipPair* pairs;
  ASInt32 count;
  ASInt32 filled;
};

// ---- The thread's list ----
// A new list holding the built-in handlers of GoTo, GoToR, GoToE, URI, Named, Hide, Launch,
// Thread and SetOCGState, which the core start keeps in the thread's record. Also gives the Link
// annotation handler the action copying below.
PDActionHandlerRegistryRec* PDActionHandlerListNew();
// Calls Destroy of every record that has it and forgets every record; the list stays.
void PDActionHandlerListClear();
// Clears the list and frees it; nothing when the thread has none.
void PDActionHandlerTerm();
// The core start's and stop's names.
inline PDActionHandlerRegistryRec* PDActionHandlerRegistryNew() { return PDActionHandlerListNew(); }
inline void PDActionHandlerRegistryEnd() { PDActionHandlerListClear(); }
inline void PDActionHandlerRegistryTerminate() { PDActionHandlerTerm(); }

// ---- Registration and lookup ----
// Appends the record after destroying and unlinking the one registered for the same type.
// Ignores a null record, one without GetType or one that ends with GetType. Raises 0x40000002
// when memory runs out and 0x40000003 when the thread has no list.
void PDRegisterActionHandler(PDActionHandler handler);
// The first registered record whose GetType answers the type, else null.
PDActionHandler PDActionHandlerFind(ASAtom type);

// ---- Copying action chains ----
// True when the action's document grants (document, export) and every action of its chain has
// a handler that can copy it.
ASBool PDActionCanCopy(PDAction action);
// A clip record with a pair per action of the chain (filled as far as the copying got), or null
// for an invalid action. Errors of a handler's Copy end the copying quietly.
PDActionClipboardData* PDActionCopy(PDAction action);
// True when the target grants (document, modify) and every pair's handler can paste its copy.
ASBool PDActionCanPaste(PDDoc doc, PDActionClipboardData* clip);
// The first new action, later ones chained to it through Next; raises the bare code 3 for a null
// or empty clip record or a target that withholds (document, modify).
PDAction PDActionPaste(PDDoc doc, PDActionClipboardData* clip);
// Frees every pair's copy and the record; nothing for null.
void PDActionDestroyClipboardData(PDActionClipboardData* clip);

// The operations published at their "PDModel" selectors, or null.
ASFuncTableProc PDActionHandlerPDModelEntry(ASUns32 selector);
