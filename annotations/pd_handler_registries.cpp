// Handler registries of annotations and actions, held by the thread's core record.
#include "annotations/pd_handler_registries.h"

#include "frame/core/core_globals.h"
#include "support/core/as_memory.h"

namespace {

template <class Registry>
Registry* NewRegistry() {
  return static_cast<Registry*>(ASCallocOrRaise(1, sizeof(Registry)));
}

template <class Registry>
void FreeRegistry(void* CoreThreadGlobals::*slot) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals || !(globals->*slot)) return;
  auto* registry = static_cast<Registry*>(globals->*slot);
  globals->*slot = nullptr;
  ASListDestroy(registry->handlers);
  ASFree(registry);
}

}  // namespace

PDAnnotHandlerRegistryRec* PDAnnotHandlerRegistryNew() {
  return NewRegistry<PDAnnotHandlerRegistryRec>();
}
void PDAnnotHandlerRegistryEnd() {
  FreeRegistry<PDAnnotHandlerRegistryRec>(&CoreThreadGlobals::annotHandlerRegistry);
}
void PDAnnotHandlerRegistryTerminate() { PDAnnotHandlerRegistryEnd(); }

PDActionHandlerRegistryRec* PDActionHandlerRegistryNew() {
  return NewRegistry<PDActionHandlerRegistryRec>();
}
void PDActionHandlerRegistryEnd() {
  FreeRegistry<PDActionHandlerRegistryRec>(&CoreThreadGlobals::actionHandlerRegistry);
}
void PDActionHandlerRegistryTerminate() { PDActionHandlerRegistryEnd(); }

void* PDRegisterAnnotHandler(PDAnnotHandler handler) {
  if (!handler || !handler->GetType) return nullptr;
  auto* registry = static_cast<PDAnnotHandlerRegistryRec*>(CoreGetAnnotHandlerRegistry());
  if (!registry) ASRaise(kASErrBadParm);
  if (!registry->handlers) registry->handlers = ASListNew(4);
  ASListInsertAt(registry->handlers, 0x7FFFFFFF, handler);
  return handler;
}

PDAnnotHandler PDAnnotHandlerFind(ASAtom subtype) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  auto* registry =
      globals ? static_cast<PDAnnotHandlerRegistryRec*>(globals->annotHandlerRegistry) : nullptr;
  if (!registry || !registry->handlers) return nullptr;
  for (ASInt32 i = 0; i < ASListCount(registry->handlers); ++i) {
    auto* handler = static_cast<PDAnnotHandler>(ASListGetItem(registry->handlers, i));
    if (handler && handler->GetType && handler->GetType(handler) == subtype) return handler;
  }
  return nullptr;
}
