// The thread's cabinet pools and key-component table, and their release at the support stop.
#include <cstring>
#include <new>

#include "support/cabinets/cab_private.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

constexpr ASInt32 kKeyBuckets = 1201;

void CabinetsStop(ASThreadContext*) { ASCabTerminate(); }

// Ahead of the file systems (path bundles release their paths) and the text layer (text values).
const ASThreadModule kCabinetsModule = {"cabinets", 0, nullptr, 50, CabinetsStop};
AS_REGISTER_THREAD_MODULE(kCabinetsModule);

ASCabinetPools* PoolsOrNull() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->cabinetPools : nullptr;
}

}  // namespace

ASCabinetPools& ASCabPools() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.cabinetPools) {
    context.cabinetPools = new (std::nothrow) ASCabinetPools();
    if (!context.cabinetPools) ASRaise(kASErrNoMemory);
  }
  return *context.cabinetPools;
}

ASTextEvalThreadState** ASCabTextEvalSlot() { return &ASCabPools().textEval; }

void ASCabTerminate() {
  ASThreadContext* context = ASGetThreadContext();
  ASCabinetPools* pools = PoolsOrNull();
  if (!pools) return;
  // The evaluation module frees its own state before this runs.
  ASStringPoolDestroy(pools->keys);
  ASPoolDestroy(pools->cabinets);
  if (pools->pointerList) ASListDestroy(pools->pointerList);
  ASPoolDestroy(pools->pointers);
  if (pools->textEval) {
    // Left by a module that did not stop; keep it reachable rather than freeing foreign state.
    pools->keys = nullptr;
    pools->cabinets = nullptr;
    pools->pointerList = nullptr;
    pools->pointers = nullptr;
    return;
  }
  delete pools;
  context->cabinetPools = nullptr;
}

void ASCabSetThreadFlag(ASBool value) { ASThreadContextOrRaise().cabinetFlag = value ? 0 : 1; }

ASInt32 ASCabKeyId(const char* component, ASInt32 length, bool create) {
  if (length < 0 || length >= kASCabMaxComponent) {
    if (create) ASRaise(kASErrBadParm);
    return -1;
  }
  char text[kASCabMaxComponent];
  std::memcpy(text, component, static_cast<size_t>(length));
  text[length] = '\0';
  ASCabinetPools& pools = ASCabPools();
  if (!pools.keys) {
    if (!create) return -1;
    pools.keys = ASStringPoolNew(kKeyBuckets, 0, 0, 0);
  }
  ASUns16 bucket = 0;
  const ASInt32 id = ASStringPoolLookup(pools.keys, text, &bucket);
  if (id >= 0 || !create) return id;
  return ASStringPoolAdd(pools.keys, text, bucket);
}

const char* ASCabKeyName(ASInt32 id) {
  ASCabinetPools& pools = ASCabPools();
  const char* name = pools.keys ? ASStringPoolGet(pools.keys, id) : nullptr;
  return name ? name : "";
}

ASCab ASCabNewRecord() {
  ASCabinetPools& pools = ASCabPools();
  if (!pools.cabinets) {
    pools.cabinets = ASPoolNew(sizeof(_t_ASCabinetRec), 10, 0, 0, 0);
    if (!pools.cabinets) ASRaise(kASErrNoMemory);
  }
  auto* cab = static_cast<ASCab>(ASPoolAllocNoRaise(pools.cabinets));
  if (!cab) ASRaise(kASErrNoMemory);
  *cab = _t_ASCabinetRec{nullptr, nullptr, 0};
  return cab;
}
