// File-specification handlers in a per-thread circular list, newest first.
#include "support/filespec/pd_filespec_handlers.h"

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

constexpr ASSize kMinHandlerSize = 4;
constexpr ASSize kMaxHandlerSize = 0xFFFF;

// Registering and finding both pass through here, so an entry made with a null file system is
// found with null or with the default itself.
ASFileSys OrDefault(ASFileSys fileSys) { return fileSys ? fileSys : ASGetDefaultFileSys(); }

PDFileSpecHandlerEntry* EntryOf(ASDLListNode* node) {
  // Relies on links being the first member of the entry, so that both have the same address.
  return reinterpret_cast<PDFileSpecHandlerEntry*>(node);
}

PDFileSpecHandlerEntry* FindIn(ASFileSpecHandlerRegistry* registry, ASFileSys fileSys,
                               ASAtom name) {
  if (!registry) return nullptr;
  for (ASDLListNode* node = ASDLListNext(&registry->head, nullptr); node;
       node = ASDLListNext(&registry->head, node)) {
    PDFileSpecHandlerEntry* entry = EntryOf(node);
    if (entry->fileSys == fileSys && entry->name == name) return entry;
  }
  return nullptr;
}

ASFileSpecHandlerRegistry* Registry() {
  ASThreadContext* context = ASGetThreadContext();
  // Without a thread context there is no list, so a search finds nothing instead of raising.
  return context ? context->fileSpecHandlers : nullptr;
}

void FileSpecThreadStop(ASThreadContext*) { PDFileSpecHandlersFree(); }
const ASThreadModule kFileSpecThreadModule = {"filespec", 0, nullptr, 80, FileSpecThreadStop};
AS_REGISTER_THREAD_MODULE(kFileSpecThreadModule);

}  // namespace

// The handler record is kept by pointer, so it must live as long as its entry. Registering the
// same name and file system again replaces handler and clientData in place, without a second entry
// or a new position in the list.
void PDFileSpecHandlerRegister(ASAtom name, ASFileSys fileSys, const PDFileSpecHandlerRec* handler,
                               void* clientData) {
  if (!handler || handler->size < kMinHandlerSize || handler->size > kMaxHandlerSize)
    ASRaise(kASErrBadParm);
  fileSys = OrDefault(fileSys);
  ASThreadContext& context = ASThreadContextOrRaise();
  // The list is made at the first registration. If allocating the entry raises afterwards, an
  // empty but valid list stays in the context.
  if (!context.fileSpecHandlers) {
    auto* registry = static_cast<ASFileSpecHandlerRegistry*>(
        ASCallocOrRaise(1, sizeof(ASFileSpecHandlerRegistry)));
    ASDLListInit(&registry->head);
    context.fileSpecHandlers = registry;
  }
  PDFileSpecHandlerEntry* entry = FindIn(context.fileSpecHandlers, fileSys, name);
  if (!entry) {
    entry =
        static_cast<PDFileSpecHandlerEntry*>(ASCallocOrRaise(1, sizeof(PDFileSpecHandlerEntry)));
    ASDLListInsertAfter(&context.fileSpecHandlers->head, &entry->links);
  }
  entry->name = name;
  entry->fileSys = fileSys;
  entry->handler = handler;
  entry->clientData = clientData;
}

void PDFileSpecHandlerRegisterForFileSys(ASFileSys fileSys, const PDFileSpecHandlerRec* handler,
                                         void* clientData) {
  // The name is taken from fileSys before a null is replaced. PDFileSpecHandlerFindForFileSys does
  // the same, so both build the same key.
  PDFileSpecHandlerRegister(ASFileSysGetName(fileSys), fileSys, handler, clientData);
}

const PDFileSpecHandlerEntry* PDFileSpecHandlerFind(ASFileSys fileSys, ASAtom name) {
  return FindIn(Registry(), OrDefault(fileSys), name);
}

const PDFileSpecHandlerEntry* PDFileSpecHandlerFindForFileSys(ASFileSys fileSys) {
  return PDFileSpecHandlerFind(fileSys, ASFileSysGetName(fileSys));
}

void PDFileSpecHandlersFree() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->fileSpecHandlers) return;
  ASFileSpecHandlerRegistry* registry = context->fileSpecHandlers;
  // Detached before the entries are freed, so a second call finds nothing to do. Entry pointers
  // returned by PDFileSpecHandlerFind must not be used after this.
  context->fileSpecHandlers = nullptr;
  ASDLListFreeAll(&registry->head);
}
