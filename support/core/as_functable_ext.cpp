// The extension manager and the registry of named file systems.
#include <atomic>
#include <cstring>

#include "support/core/as_functable.h"
#include "support/core/as_functable_private.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// A slot exists when the record's size word covers it whole and it is filled. The size word
// takes one pointer-aligned word, so slot k ends (k + 1) words in.
bool HasSlot(const ASExtensionTypeProcs* type, ASUns32 slot, const void* value) {
  // With 8-byte pointers, slot 5 needs a size of at least 48, so a record that declares 40 is
  // treated as ending at slot 4 even if value is not null.
  return type && value && type->size >= (slot + 1) * sizeof(void*);
}

ASInt32 HostGetName(const ASExtensionTypeProcs*, void*, char* buffer, ASInt32 size) {
  static const char kName[] = "Host";
  const ASInt32 length = sizeof kName - 1;
  // A null buffer asks for the length alone: 4, without the terminator.
  if (!buffer) return length;
  if (size <= 0) return 0;
  // Room is kept for the terminator and a short buffer gets a cut name: size 3 copies two
  // characters, "Ho", and returns 2, while size 10 copies all four.
  ASInt32 n = size - 1 < length ? size - 1 : length;
  std::memcpy(buffer, kName, static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

// The last two slots, wrapProc and releaseProc, are null, so ASExtensionWrapProc hands back procs
// unchanged for a host of this type.
const ASExtensionTypeProcs kHostType = {
    sizeof(ASExtensionTypeProcs), nullptr, nullptr, HostGetName, nullptr, nullptr, nullptr};

// One pointer shared by all threads, though the lists of file systems are per thread. The release
// store pairs with the acquire loads, so a thread that sees the pointer also sees the record
// filled in before it was stored. The record is not copied and must outlive its use.
std::atomic<const ASFileSysRegistryHooks*> gFileSysHooks{nullptr};

ASAtom FileSysName(ASFileSysProcs* fs) {
  const ASFileSysRegistryHooks* hooks = gFileSysHooks.load(std::memory_order_acquire);
  return hooks && hooks->nameOf && fs ? hooks->nameOf(fs) : ASAtomNull;
}

ASFileSysProcs* BuiltInFileSys() {
  const ASFileSysRegistryHooks* hooks = gFileSysHooks.load(std::memory_order_acquire);
  return hooks && hooks->builtIn ? hooks->builtIn() : nullptr;
}

void ExtensionsStart(ASThreadContext*) { ASExtensionManagerInit(); }
void ExtensionsStop(ASThreadContext*) { ASExtensionManagerTerm(); }
const ASThreadModule kExtensionsModule = {"extensions", kASStartExtensions, ExtensionsStart,
                                          kASStopExtensions, ExtensionsStop};

// The Core table: the first entries every client needs, ahead of everything else.
ASFuncTable CoreProvide(ASFuncTableServer server, ASUns32 version, void*) {
  // A client asking for a newer table than this one gets null; an older version number gets the
  // same current table.
  if (version > kASCoreTableVersion) return nullptr;
  ASExtensionThreadState& state = ASExtensionState();
  if (state.coreTable) return state.coreTable;
  ASFuncTableRequest request = {sizeof request, kASCoreTableCount, kASCoreTableVersion};
  ASFuncTable t = ASFuncTableNew(server, &request);
  // The position in this array is the entry's selector less one: ASCoreRaise is selector 1 and
  // ASFuncTableGet selector 10. Inserting or reordering entries would change what clients reach by
  // number.
  const ASFuncTableProc procs[kASCoreTableCount] = {ASFuncTableProcOf(&ASCoreRaise),
                                                    ASFuncTableProcOf(&ASCoreFramePush),
                                                    ASFuncTableProcOf(&ASCoreFramePop),
                                                    ASFuncTableProcOf(&ASCoreGetErrorCode),
                                                    ASFuncTableProcOf(&ASAtomFromString),
                                                    ASFuncTableProcOf(&ASAtomExistsForString),
                                                    ASFuncTableProcOf(&ASAtomGetString),
                                                    ASFuncTableProcOf(&ASExtensionWrapProc),
                                                    ASFuncTableProcOf(&ASExtensionReleaseProc),
                                                    ASFuncTableProcOf(&ASFuncTableGet),
                                                    ASFuncTableProcOf(&ASConfigGet),
                                                    ASFuncTableProcOf(&ASExtensionEnum),
                                                    ASFuncTableProcOf(&ASExtensionGetName),
                                                    ASFuncTableProcOf(&ASExtensionGetIdentifier)};
  // The host may be null here if the manager has not been started; ASExtensionWrapProc then
  // returns the proc as it is.
  ASExtension host = ASGetHostExtension();
  for (ASUns32 s = 1; s <= kASCoreTableCount; ++s) {
    ASFuncTableReplaceEntry(t, s, ASExtensionWrapProc(host, procs[s - 1]), 0);
  }
  // Cached after the loop, so a raise while filling cannot leave a half-filled table for the next
  // call to hand out.
  state.coreTable = t;
  return t;
}

// Must run while the thread's extension state still stands, because ASExtensionState would
// otherwise allocate a new one. Clearing the pointer lets a later CoreProvide build a fresh table.
void CoreDestroy(ASFuncTableServer, void*) {
  ASExtensionThreadState& state = ASExtensionState();
  ASFuncTableDestroy(state.coreTable);
  state.coreTable = nullptr;
}

}  // namespace

AS_REGISTER_THREAD_MODULE(kExtensionsModule);

// The state starts zeroed, so its lists are null until first needed and each user tests for that.
// Functions that merely look something up go through ASGetThreadContext instead, so that they
// neither raise nor create the state.
ASExtensionThreadState& ASExtensionState() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.extensions) {
    context.extensions =
        static_cast<ASExtensionThreadState*>(ASCallocOrRaise(1, sizeof(ASExtensionThreadState)));
  }
  return *context.extensions;
}

ASRegisteredFileSysState& ASRegisteredFileSysStateGet() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.registeredFileSys) {
    context.registeredFileSys = static_cast<ASRegisteredFileSysState*>(
        ASCallocOrRaise(1, sizeof(ASRegisteredFileSysState)));
  }
  return *context.registeredFileSys;
}

void ASExtensionTypeRegister(ASAtom key, const ASExtensionTypeProcs* procs) {
  // Checked before anything is allocated, so a duplicate key leaves the registry as it was.
  if (ASExtensionTypeFind(key)) ASRaise(kASErrDuplicateKey);
  ASExtensionThreadState& state = ASExtensionState();
  if (!state.types) state.types = ASListNew(5);
  auto* type = static_cast<ASExtensionType*>(ASMallocOrRaise(sizeof(ASExtensionType)));
  type->key = key;
  // The pointer is kept, not a copy. Extensions of this type hold the same pointer, so the record
  // must outlive them as well as this entry.
  type->procs = procs;
  try {
    ASListInsertAt(state.types, kASListAppend, type);
  } catch (...) {
    // The list does not hold the entry yet, so nothing else would free it.
    ASFree(type);
    throw;
  }
}

const ASExtensionTypeProcs* ASExtensionTypeFind(ASAtom key) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->extensions || !context->extensions->types) return nullptr;
  ASList* types = context->extensions->types;
  for (ASInt32 i = 0; i < ASListCount(types); ++i) {
    auto* type = static_cast<ASExtensionType*>(ASListGetItem(types, i));
    if (type->key == key) return type->procs;
  }
  return nullptr;
}

ASExtension ASExtensionNew(ASAtom key, void* value) {
  const ASExtensionTypeProcs* type = ASExtensionTypeFind(key);
  // The type has to be registered before its first extension is made.
  if (!type) ASRaise(kASErrBadParm);
  ASExtensionThreadState& state = ASExtensionState();
  auto* ext = static_cast<ASExtension>(ASCallocOrRaise(1, sizeof(ASExtensionRec)));
  ext->type = type;
  ext->value = value;
  // Reads as "no identifier": ASExtensionGetIdentifier gives the same -1 for a null extension.
  ext->identifier = -1;
  try {
    if (!state.extensions) state.extensions = ASListNew(10);
    // Appending keeps creation order. ASExtensionEnum counts on the host being at index 0, so the
    // host must be made before other extensions.
    ASListInsertAt(state.extensions, kASListAppend, ext);
  } catch (...) {
    ASFree(ext);
    throw;
  }
  return ext;
}

void ASExtensionDestroy(ASExtension ext) {
  if (!ext) return;
  ASExtensionThreadState& state = ASExtensionState();
  if (state.extensions) {
    ASInt32 at = ASListIndexOf(state.extensions, ext);
    if (at >= 0) ASListRemoveAt(state.extensions, at);
  }
  // Without this, ASGetHostExtension would go on handing out the freed record.
  if (state.host == ext) state.host = nullptr;
  ASListDestroy(ext->tables);
  ASFree(ext);
}

ASExtension ASGetHostExtension() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->extensions ? context->extensions->host : nullptr;
}

// The result can be stored in a table either way: it is what the type's wrapProc returns, or proc
// itself when the extension is null or its type has no such slot.
ASFuncTableProc ASExtensionWrapProc(ASExtension ext, ASFuncTableProc proc) {
  if (ext && HasSlot(ext->type, 5, reinterpret_cast<const void*>(ext->type->wrapProc))) {
    return ext->type->wrapProc(ext->type, ext->value, proc);
  }
  return proc;
}

void ASFuncTableSetHostEntry(ASFuncTable table, ASUns32 selector, ASFuncTableProc proc,
                             ASUns32 flags) {
  ASFuncTableReplaceEntry(table, selector, ASExtensionWrapProc(ASGetHostExtension(), proc), flags);
}

void ASExtensionReleaseProc(ASFuncTableProc proc) {
  ASExtensionThreadState& state = ASExtensionState();
  // The lookup is done once and a miss is remembered too, so "PlugInFile" must be registered
  // before the first release on the thread. ASExtensionManagerTerm resets the flag.
  if (!state.plugInFileLooked) {
    state.plugInFileType = ASExtensionTypeFind(ASAtomFromString("PlugInFile"));
    state.plugInFileLooked = true;
  }
  const ASExtensionTypeProcs* type = state.plugInFileType;
  // The slot is read only after type is known not to be null; a missing type makes the release do
  // nothing.
  if (HasSlot(type, 6, type ? reinterpret_cast<const void*>(type->releaseProc) : nullptr)) {
    type->releaseProc(type, proc);
  }
}

ASExtension ASExtensionEnum(ASExtensionEnumProc proc, void* clientValue, ASBool skipFlagged) {
  ASThreadContext* context = ASGetThreadContext();
  if (!proc || !context || !context->extensions || !context->extensions->extensions) return nullptr;
  ASList* list = context->extensions->extensions;
  // Starts at 1 to pass over the host. The count is read again on each turn, so extensions that
  // proc appends are visited too.
  for (ASInt32 i = 1; i < ASListCount(list); ++i) {
    auto* ext = static_cast<ASExtension>(ASListGetItem(list, i));
    if (skipFlagged && ext->skip) continue;
    // A false result stops the walk and names the extension it stopped at; null means that nothing
    // stopped it or that there was nothing to walk.
    if (!proc(ext, clientValue)) return ext;
  }
  return nullptr;
}

ASInt32 ASExtensionGetName(ASExtension ext, char* buffer, ASInt32 size) {
  if (!ext || !HasSlot(ext->type, 3, reinterpret_cast<const void*>(ext->type->getName))) {
    // Leaves the caller a valid empty string when there is no name to give.
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  return ext->type->getName(ext->type, ext->value, buffer, size);
}

ASInt32 ASExtensionGetIdentifier(ASExtension ext) { return ext ? ext->identifier : -1; }

void ASExtensionAddCleanup(ASExtensionCleanupProc proc) {
  ASExtensionThreadState& state = ASExtensionState();
  auto* node = static_cast<ASExtensionCleanup*>(ASMallocOrRaise(sizeof(ASExtensionCleanup)));
  node->proc = proc;
  node->next = state.cleanups;
  state.cleanups = node;
}

// Each part is made only when absent, so a repeated call changes nothing. The type comes first
// because ASExtensionNew raises for an unknown key, and the host comes before the server because
// CoreProvide wraps its entries with it.
void ASExtensionManagerInit() {
  ASExtensionThreadState& state = ASExtensionState();
  ASAtom hostKey = ASAtomFromString("Host");
  // A "Host" type registered earlier is kept, and its wrapProc, if it has one, then applies to the
  // Core entries.
  if (!ASExtensionTypeFind(hostKey)) ASExtensionTypeRegister(hostKey, &kHostType);
  if (!state.host) state.host = ASExtensionNew(hostKey, nullptr);
  if (!state.coreServer)
    state.coreServer = ASFuncTableServerNew("Core", CoreProvide, CoreDestroy, nullptr);
}

void ASExtensionManagerTerm() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->extensions) return;
  ASExtensionThreadState& state = *context->extensions;
  // Goes first, while the host and the state that CoreDestroy uses are still in place.
  ASFuncTableServerDestroy(state.coreServer);
  state.coreServer = nullptr;
  if (state.types) {
    // Frees the list entries, not the procs records they point to. Extensions point straight at
    // those records, so the host stays usable below.
    for (ASInt32 i = 0; i < ASListCount(state.types); ++i) ASFree(ASListGetItem(state.types, i));
    ASListDestroy(state.types);
    state.types = nullptr;
  }
  // With the types gone and the lookup reset, a proc released during the rest of the teardown
  // finds no "PlugInFile" type and calls no plug-in code.
  state.plugInFileType = nullptr;
  state.plugInFileLooked = false;
  ASExtension host = state.host;
  if (state.extensions) {
    // Walks backwards so that a removal does not shift the indices still to come. The host is left
    // until the servers have been ended.
    for (ASInt32 i = ASListCount(state.extensions) - 1; i >= 0; --i) {
      auto* ext = static_cast<ASExtension>(ASListGetItem(state.extensions, i));
      if (ext == host) continue;
      ASListRemoveAt(state.extensions, i);
      ASListDestroy(ext->tables);
      ASFree(ext);
    }
  }
  ASFuncTableServersTerm();
  // Needs state.extensions, from which ASExtensionDestroy removes the host, so the list is
  // destroyed afterwards.
  if (state.host) ASExtensionDestroy(state.host);
  ASListDestroy(state.extensions);
  state.extensions = nullptr;
  while (ASExtensionCleanup* node = state.cleanups) {
    state.cleanups = node->next;
    ASFree(node);
  }
  if (ASRegisteredFileSysState* fs = context->registeredFileSys) {
    ASListDestroy(fs->fileSystems);
    ASListDestroy(fs->extensions);
    ASPoolDestroy(fs->replacedPool);
    ASFree(fs);
    context->registeredFileSys = nullptr;
  }
  ASFree(context->extensions);
  // A second call now returns at once, and a later ASExtensionState starts from a zeroed state.
  context->extensions = nullptr;
}

void ASFileSysSetRegistryHooks(const ASFileSysRegistryHooks* hooks) {
  gFileSysHooks.store(hooks, std::memory_order_release);
}

ASBool ASFileRegisterFileSys(ASExtension ext, ASFileSysProcs* fileSys) {
  if (!fileSys) return false;
  ASAtom name = FileSysName(fileSys);
  // Names must be unique, the built-in file system's included. One without a name, as when no
  // hooks are set, skips this test and is compared by pointer alone.
  if (name != ASAtomNull && ASFileSysFromName(name)) return false;
  if (ASFileSysIsRegistered(fileSys)) return false;
  ASRegisteredFileSysState& state = ASRegisteredFileSysStateGet();
  if (!state.fileSystems) {
    state.fileSystems = ASListNew(2);
    state.extensions = ASListNew(2);
  }
  // The two lists run in parallel: index i in extensions is the owner of index i in fileSystems.
  ASListInsertAt(state.fileSystems, kASListAppend, fileSys);
  try {
    ASListInsertAt(state.extensions, kASListAppend, ext);
  } catch (...) {
    // Takes back the first append when the second fails, so the lists keep equal lengths.
    ASListRemoveAt(state.fileSystems, ASListCount(state.fileSystems) - 1);
    throw;
  }
  return true;
}

ASBool ASFileUnregisterFileSys(ASExtension, ASFileSysProcs* fileSys) {
  ASThreadContext* context = ASGetThreadContext();
  ASRegisteredFileSysState* state = context ? context->registeredFileSys : nullptr;
  if (!state || !state->fileSystems) return false;
  // The pointer alone decides; the extension argument is not consulted.
  ASInt32 at = ASListIndexOf(state->fileSystems, fileSys);
  if (at < 0) return false;
  ASListRemoveAt(state->fileSystems, at);
  ASListRemoveAt(state->extensions, at);
  return true;
}

ASFileSysProcs* ASFileSysFromName(ASAtom name) {
  ASThreadContext* context = ASGetThreadContext();
  ASRegisteredFileSysState* state = context ? context->registeredFileSys : nullptr;
  if (state && state->fileSystems) {
    for (ASInt32 i = 0; i < ASListCount(state->fileSystems); ++i) {
      auto* fs = static_cast<ASFileSysProcs*>(ASListGetItem(state->fileSystems, i));
      // ASAtomNull would match a file system that has no name, which is why ASFileRegisterFileSys
      // tests for it before calling here.
      if (FileSysName(fs) == name) return fs;
    }
  }
  ASFileSysProcs* builtIn = BuiltInFileSys();
  return builtIn && FileSysName(builtIn) == name ? builtIn : nullptr;
}

ASBool ASFileSysIsRegistered(ASFileSysProcs* fileSys) {
  if (!fileSys) return false;
  // The built-in one counts as registered without being in the list, so ASFileRegisterFileSys
  // refuses to add it again.
  if (fileSys == BuiltInFileSys()) return true;
  ASThreadContext* context = ASGetThreadContext();
  ASRegisteredFileSysState* state = context ? context->registeredFileSys : nullptr;
  return state && state->fileSystems && ASListIndexOf(state->fileSystems, fileSys) >= 0;
}
