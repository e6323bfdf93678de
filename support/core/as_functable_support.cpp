// The "LarkSupport" table: memory, errors, function tables, fixed point, files, streams, time and
// identifiers for clients that reach the support layer by name.
#include <atomic>

#include "support/core/as_dates.h"
#include "support/core/as_fixed.h"
#include "support/core/as_functable.h"
#include "support/core/as_functable_private.h"
#include "support/core/as_guid.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Entries supplied by modules built on this one (files, streams, fixed point, ...).
std::atomic<ASFuncTableProc> gRegistered[kASLarkSupportCount + 1];

// Entry 92: the second word of the record it is given.
void* SecondWordOf(void* const* record) { return record ? record[1] : nullptr; }

// Gives the proc this layer supplies itself for a selector, or null. Provide asks here only when
// no module has set one. The numbers are what clients call by, so an existing case must keep its
// number.
ASFuncTableProc BuiltInProc(ASUns32 s) {
  switch (s) {
    case 1:
      return ASFuncTableProcOf(&ASMalloc);
    case 2:
      return ASFuncTableProcOf(&ASRealloc);
    case 3:
      return ASFuncTableProcOf(&ASFree);
    case 4:
      return ASFuncTableProcOf(&ASGetErrorString);
    case 5:
      return ASFuncTableProcOf(&ASRegisterErrorString);
    case 6:
      return ASFuncTableProcOf(&ASFuncTableServerNew);
    case 7:
      return ASFuncTableProcOf(&ASFuncTableServerDestroy);
    case 8:
      return ASFuncTableProcOf(&ASFuncTableNewCounted);
    case 9:
      return ASFuncTableProcOf(&ASFuncTableDestroy);
    case 10:
      return ASFuncTableProcOf(&ASFuncTableReplace);
    case 11:
      return ASFuncTableProcOf(&ASFuncTableGetReplacedProc);
    case 12:
      return ASFuncTableProcOf(&ASFixedMul);
    case 13:
      return ASFuncTableProcOf(&ASFixedDiv);
    case 14:
      return ASFuncTableProcOf(&ASFixedToCString);
    case 15:
      return ASFuncTableProcOf(&ASCStringToFixed);
    case 16:
      return ASFuncTableProcOf(&ASFixedMatrixConcat);
    case 17:
      return ASFuncTableProcOf(&ASFixedMatrixInvert);
    case 18:
      return ASFuncTableProcOf(&ASFixedMatrixTransformPoint);
    case 19:
      return ASFuncTableProcOf(&ASFixedMatrixTransformRect);
    case 110:
      return ASFuncTableProcOf(&ASFixedToFloat);
    case 111:
      return ASFuncTableProcOf(&ASFloatToFixed);
    case 46:
      return ASFuncTableProcOf(&ASFileUnregisterFileSys);
    case 48:
      return ASFuncTableProcOf(&ASFileRegisterFileSys);
    case 49:
      return ASFuncTableProcOf(&ASFileSysFromName);
    case 57:
      return ASFuncTableProcOf(&ASFuncTableIsLive);
    case 81:
      return ASFuncTableProcOf(&ASFuncTableReplaceEx);
    case 82:
      return ASFuncTableProcOf(&ASFuncTableRemoveReplacement);
    case 76:
      return ASFuncTableProcOf(&ASGetTimeSeconds);
    case 84:
      return ASFuncTableProcOf(&ASGuidCreate);
    case 85:
      return ASFuncTableProcOf(&ASGuidFromName);
    case 86:
      return ASFuncTableProcOf(&ASGuidFromDigest);
    case 87:
      return ASFuncTableProcOf(&ASGuidFromString);
    case 88:
      return ASFuncTableProcOf(&ASGuidToString);
    // These six selectors share a proc that returns 0, so a client calling one gets a zero result
    // instead of meeting an unfilled entry.
    case 89:
    case 93:
    case 94:
    case 95:
    case 96:
    case 97:
      return ASFuncTableProcOf(static_cast<ASInt32 (*)()>(&ASProcReturnZero));
    case 92:
      return ASFuncTableProcOf(&SecondWordOf);
    case 103:
      return ASFuncTableProcOf(&ASFuncTableGetVersion);
    case 104:
      return ASFuncTableProcOf(&ASFuncTableNew);
    // The remaining selectors have a proc only if a module supplies it through
    // ASLarkSupportSetProc.
    default:
      return nullptr;
  }
}

// The thread's table and server live in this one record, zeroed when made, so a null member means
// "not made yet" to Provide and ASLarkSupportServerCreate.
ASHFTThreadState& State() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.supportHFT) {
    context.supportHFT =
        static_cast<ASHFTThreadState*>(ASCallocOrRaise(1, sizeof(ASHFTThreadState)));
  }
  return *context.supportHFT;
}

ASFuncTable Provide(ASFuncTableServer server, ASUns32 version, void*) {
  // A version above this one is refused with null; lower ones share the current table.
  if (version > kASLarkSupportVersion) return nullptr;
  ASHFTThreadState& state = State();
  if (state.table) return state.table;
  ASFuncTableRequest request = {sizeof request, kASLarkSupportCount, kASLarkSupportVersion};
  ASFuncTable t = ASFuncTableNew(server, &request);
  ASExtension host = ASGetHostExtension();
  for (ASUns32 s = 1; s <= kASLarkSupportCount; ++s) {
    // A module's proc wins over the built-in one: if selector 1 has been set, clients get that
    // proc and not ASMalloc. The acquire load pairs with the release store in
    // ASLarkSupportSetProc.
    ASFuncTableProc proc = gRegistered[s].load(std::memory_order_acquire);
    if (!proc) proc = BuiltInProc(s);
    // With neither source the entry is left as ASFuncTableNew made it.
    if (proc) ASFuncTableReplaceEntry(t, s, ASExtensionWrapProc(host, proc), 0);
  }
  // From here on the thread gets this table as it stands. A proc set later shows up only in tables
  // built afterwards, so modules should set theirs before the first request.
  state.table = t;
  return t;
}

// State() would allocate a new record if the old one were gone, so this has to run before the
// record is freed. The cleared pointer makes the next Provide build again.
void Destroy(ASFuncTableServer, void*) {
  ASHFTThreadState& state = State();
  ASFuncTableDestroy(state.table);
  state.table = nullptr;
}

void ServerStart(ASThreadContext*) { ASLarkSupportServerCreate(); }
void ServerStop(ASThreadContext*) { ASLarkSupportServerDestroy(); }
const ASThreadModule kSupportServerModule = {"LarkSupport", kASStartSupportServer, ServerStart,
                                             kASStopSupportServer, ServerStop};

}  // namespace

AS_REGISTER_THREAD_MODULE(kSupportServerModule);

ASInt32 ASProcReturnZero() { return 0; }
void ASNoOp() {}

// The setting is shared by all threads. Selector 0 and those above kASLarkSupportCount are dropped
// without an error; the array has one extra element so that selectors index it directly. Setting
// null brings the built-in proc back.
void ASLarkSupportSetProc(ASUns32 selector, ASFuncTableProc proc) {
  if (selector >= 1 && selector <= kASLarkSupportCount) {
    gRegistered[selector].store(proc, std::memory_order_release);
  }
}

void ASLarkSupportServerCreate() {
  ASHFTThreadState& state = State();
  // The test keeps a second call from making a second server for the same thread.
  if (!state.server) state.server = ASFuncTableServerNew("LarkSupport", Provide, Destroy, nullptr);
}

void ASLarkSupportServerDestroy() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->supportHFT) return;
  // The server goes before the record that holds it, because Destroy reads the table from that
  // record.
  ASFuncTableServerDestroy(context->supportHFT->server);
  ASFree(context->supportHFT);
  context->supportHFT = nullptr;
}
