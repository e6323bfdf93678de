// The thread's list of action handlers, held by its core record: registration (the replaced
// record is destroyed at once), lookup by type, clearing and termination.
#include <memory>

#include "actions/pd_action_handler_builtin.h"
#include "actions/pd_action_handlers.h"
#include "actions/pd_action_link.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// The list owns the node but only points at the record, so freeing a node leaves its handler
// alive.
struct ActionHandlerNode {
  ASDLListNode link;  // first, so a list node is its handler node
  PDActionHandler handler;
};

PDActionHandlerRegistryRec* ThreadActionList() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals ? static_cast<PDActionHandlerRegistryRec*>(globals->actionHandlerRegistry)
                 : nullptr;
}

// A null node starts at the sentinel and so yields the first entry; the loops here end on a null
// result.
ActionHandlerNode* NextActionNode(PDActionHandlerRegistryRec* list, ActionHandlerNode* node) {
  return reinterpret_cast<ActionHandlerNode*>(
      ASDLListNext(&list->head, node ? &node->link : nullptr));
}

// In the circular list head.prev is the last node, or the sentinel itself when empty, so inserting
// after it appends. The allocation comes first, so a raise leaves the list unchanged.
void AppendActionHandler(PDActionHandlerRegistryRec* list, PDActionHandler handler) {
  auto* node = static_cast<ActionHandlerNode*>(ASMallocOrRaise(sizeof(ActionHandlerNode)));
  node->handler = handler;
  ASDLListInsertAfter(list->head.prev, &node->link);
}

// Takes the first node until none is left. The handler is read out and the node unlinked and freed
// before Destroy runs, because Destroy may free the record, and the list no longer refers to it by
// then.
void ClearActionList(PDActionHandlerRegistryRec* list) {
  while (ActionHandlerNode* node = NextActionNode(list, nullptr)) {
    PDActionHandler handler = node->handler;
    ASDLListUnlink(&node->link);
    ASFree(node);
    if (PD_ACTION_HANDLER_HAS(handler, Destroy)) handler->Destroy(handler);
  }
}

// Each name must be one PDActionNewBuiltinHandler knows, as the loop below uses its result without
// a null check.
constexpr const char* kBuiltinActionTypes[] = {"GoTo", "GoToR",  "GoToE",  "URI",        "Named",
                                               "Hide", "Launch", "Thread", "SetOCGState"};

}  // namespace

PDActionHandlerRegistryRec* PDActionHandlerListNew() {
  auto* list = static_cast<PDActionHandlerRegistryRec*>(
      ASCallocOrRaise(1, sizeof(PDActionHandlerRegistryRec)));
  ASDLListInit(&list->head);
  // The new list is not yet in the thread's globals, so the handlers are appended directly;
  // PDRegisterActionHandler would look for the list there.
  const ASErrorCode code = ASCatchToCode([&] {
    for (const char* name : kBuiltinActionTypes) {
      std::unique_ptr<CPDActionHandler> handler(PDActionNewBuiltinHandler(ASAtomFromString(name)));
      AppendActionHandler(list, &handler->record);
      // Ownership passes to the list only once the append has succeeded; until then the unique_ptr
      // deletes the object.
      handler.release();
    }
  });
  // Handlers appended before the failure are destroyed through their records, then the same error
  // is raised again.
  if (code) {
    ClearActionList(list);
    ASFree(list);
    ASRaise(code);
  }
  PDActionInstallLinkCopying();
  return list;
}

void PDActionHandlerListClear() {
  if (PDActionHandlerRegistryRec* list = ThreadActionList()) ClearActionList(list);
}

// Clearing needs the list still in the globals, so it comes before the free. The null pointer
// makes a second call do nothing.
void PDActionHandlerTerm() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals || !globals->actionHandlerRegistry) return;
  PDActionHandlerListClear();
  ASFree(globals->actionHandlerRegistry);
  globals->actionHandlerRegistry = nullptr;
}

void PDRegisterActionHandler(PDActionHandler handler) {
  // With 8-byte pointers GetType ends at byte 24, so a size of 24 is ignored and 32, which reaches
  // CanCopy, is accepted.
  constexpr size_t kTypeEnd = offsetof(PDActionHandlerRec, GetType) + sizeof(void*);
  if (!handler || handler->size <= kTypeEnd || !handler->GetType) return;
  PDActionHandlerRegistryRec* list = ThreadActionList();
  if (!list) ASRaise(kASErrBadParm);
  const ASAtom type = handler->GetType(handler);
  for (ActionHandlerNode* node = NextActionNode(list, nullptr); node;
       node = NextActionNode(list, node)) {
    PDActionHandler old = node->handler;
    if (old->size < kTypeEnd || old->GetType(old) != type) continue;
    ASDLListUnlink(&node->link);
    ASFree(node);
    // A record registered again stays alive: it is the one appended below.
    if (old != handler && PD_ACTION_HANDLER_HAS(old, Destroy)) old->Destroy(old);
    // The node is freed, so the loop must not step on from it; one match is enough because each
    // registration replaces its predecessor.
    break;
  }
  AppendActionHandler(list, handler);
}

// Without a list the answer is null, where registration raises.
PDActionHandler PDActionHandlerFind(ASAtom type) {
  PDActionHandlerRegistryRec* list = ThreadActionList();
  if (!list) return nullptr;
  for (ActionHandlerNode* node = NextActionNode(list, nullptr); node;
       node = NextActionNode(list, node))
    if (node->handler->GetType(node->handler) == type) return node->handler;
  return nullptr;
}
