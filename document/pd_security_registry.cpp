// The thread's registry of security handlers: registration with its integrity value, lookups by
// name and user name, and the registry's start (with "Standard" and the Crypt stream filter) and
// end.
#include <cstdint>
#include <new>

#include "document/pd_security.h"
#include "support/core/as_thread.h"

namespace {

// Keeps a separate list of security handlers for each thread, reached through the thread's
// context. Init has to run on a thread before a handler can be registered there, and the
// "Standard" procedures must be set before Init for that handler to be included. Registration
// stores a hash of the handler's record, which the intact check later compares with a fresh one.
// Term undoes Init, also when Init fails halfway.
PDStandardHandlerNewProc gStandardNew = nullptr;
PDStandardHandlerFreeProc gStandardFree = nullptr;

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

SecurityThreadState* State() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->security : nullptr;
}

PDSecurityHandlerEntryRec* EntryOf(ASDLListNode* node) {
  // The cast holds only while the link is the first member of the entry.
  return reinterpret_cast<PDSecurityHandlerEntryRec*>(node);
}

template <class Match>
PDSecurityHandlerEntryRec* Find(Match match) {
  SecurityThreadState* state = State();
  // A thread whose registry has not been started finds nothing, and this is not an error.
  if (!state) return nullptr;
  for (ASDLListNode* node = state->head.next; node && node != &state->head; node = node->next)
    if (match(EntryOf(node))) return EntryOf(node);
  return nullptr;
}

// A hash of the record's procedure slots that its size covers; a changed slot changes it.
ASUns32 Integrity(const PDSecurityHandlerRec* handler) {
  // A record may declare a smaller size than this structure, so the hash never reads past what its
  // owner provided; a larger size is cut to the known structure.
  const ASUns32 size = handler->size < sizeof *handler ? handler->size : sizeof *handler;
  const auto* bytes = reinterpret_cast<const ASUns8*>(handler);
  ASUns32 hash = 2166136261u;
  for (ASUns32 i = sizeof(void*); i + sizeof(void*) <= size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash ^ size;
}

}  // namespace

void PDSetStandardSecurityHandlerProcs(PDStandardHandlerNewProc make,
                                       PDStandardHandlerFreeProc free) {
  gStandardNew = make;
  gStandardFree = free;
}

void PDRegisterSecurityHandlerEx(PDSecurityHandlerRec* handler, const char* name,
                                 const char* userName, ASUns32 flags) {
  SecurityThreadState* state = State();
  if (!state) ASRaise(kASErrGeneral);
  if (!handler || !name || !userName || handler->size < kPDSecurityHandlerMinSize ||
      handler->size >= 0x10000)
    ASRaise(kASErrBadParm);
  auto* entry = static_cast<PDSecurityHandlerEntryRec*>(ASCallocOrRaise(1, sizeof(PDSecurityHandlerEntryRec)));
  try {
    ASExceptionScope scope;
    entry->name = Atom(name);
    entry->userName = Atom(userName);
    // Both names must be free, since each is a lookup key of its own. The entry is not linked yet,
    // so on a raise the handler below can simply free it.
    if (PDFindSecurityHandler(entry->name) || PDFindSecurityHandlerByUserName(entry->userName))
      ASRaise(kPDErrHandlerRegistered);
  } catch (...) {
    ASFree(entry);
    throw;
  }
  // The record is not copied: it must outlive the registration, and a later change to it can make
  // the intact check fail.
  entry->handler = handler;
  entry->flags = flags;
  entry->integrity = Integrity(handler);
  // Inserting right after the head puts the latest registration first, so lookups and the trials
  // at open meet it before older ones.
  ASDLListInsertAfter(&state->head, &entry->link);
}

void PDRegisterSecurityHandler(PDSecurityHandlerRec* handler, const char* name,
                               const char* userName) {
  PDRegisterSecurityHandlerEx(handler, name, userName, 0);
}

PDSecurityHandlerEntryRec* PDFindSecurityHandler(ASAtom name) {
  return Find([&](PDSecurityHandlerEntryRec* e) { return e->name == name; });
}

PDSecurityHandlerEntryRec* PDFindSecurityHandlerByUserName(ASAtom userName) {
  return Find([&](PDSecurityHandlerEntryRec* e) { return e->userName == userName; });
}

ASBool PDSecurityHandlerCanEncrypt(ASAtom name) {
  PDSecurityHandlerEntryRec* entry = PDFindSecurityHandler(name);
  if (!entry) return 0;
  PDSecurityHandlerRec* h = entry->handler;
  return PD_SEC_SLOT(h, fillEncryptDict) && PD_SEC_SLOT(h, isPermitted) ? 1 : 0;
}

// An entry counts as intact only if it is in this thread's list and its stored hash matches the
// record as it is now.
ASBool PDSecurityHandlerIntact(const PDSecurityHandlerEntryRec* entry) {
  if (!entry || !entry->handler) return 0;
  return Find([&](PDSecurityHandlerEntryRec* e) {
           return e == entry && e->integrity == Integrity(e->handler);
         })
             ? 1
             : 0;
}

void* PDSecurityHandlerRegistryInit() {
  ASThreadContext& context = ASThreadContextOrRaise();
  // A second call on the same thread changes nothing and returns the existing list.
  if (context.security) return &context.security->head;
  auto* state = static_cast<SecurityThreadState*>(ASCallocOrRaise(1, sizeof(SecurityThreadState)));
  ASDLListInit(&state->head);
  // The context must be set before "Standard" is registered, because registration finds the state
  // through it.
  context.security = state;
  try {
    ASExceptionScope scope;
    if (gStandardNew) {
      state->standardRecord = gStandardNew();
      PDRegisterSecurityHandler(static_cast<PDSecurityHandlerRec*>(state->standardRecord),
                                "Standard", "Standard");
    }
    const CosFilterRec crypt{Atom("Crypt"), PDCryptFilterDecodeFactory, PDCryptFilterEncodeFactory};
    CosFilterRegister(&crypt);
    // Set only after the registration has succeeded, so Term does not unregister a filter that was
    // never added.
    state->cryptRegistered = 1;
  } catch (...) {
    PDSecurityHandlerRegistryTerm();
    throw;
  }
  return &state->head;
}

void PDSecurityHandlerRegistryTerm() {
  ASThreadContext* context = ASGetThreadContext();
  SecurityThreadState* state = context ? context->security : nullptr;
  if (!state) return;
  // An error here is caught so that the memory below is still released.
  if (state->cryptRegistered) ASCatchToCode([] { CosFilterUnregister(Atom("Crypt")); });
  ASDLListNode* node = state->head.next;
  while (node && node != &state->head) {
    ASDLListNode* next = node->next;
    // Only the entries are freed. The handler records belong to whoever registered them, apart
    // from the "Standard" record, which is released below.
    ASFree(node);
    node = next;
  }
  if (state->standardRecord && gStandardFree) gStandardFree(state->standardRecord);
  context->security = nullptr;
  ASFree(state);
}
