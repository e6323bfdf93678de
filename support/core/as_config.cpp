// The per-thread configuration list and the support layer's own start and stop steps.
#include <cstring>

#include "support/core/as_atoms.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// One heap record for each key. The list holds pointers to these, and a value is either a plain
// integer or an address cast to one, so a reader has to know which kind its key carries.
struct ConfigPair {
  ASConfigKey key;
  ASConfigValue value;
};

constexpr char kProductName[] = "Morva PDF Library";
constexpr ASInt32 kConfigCapacity = 5;

// Linear scan that returns the live record, not a copy, which lets ASConfigSet overwrite a value
// in place; null when the key is absent.
ConfigPair* FindPair(ASList* list, ASConfigKey key) {
  for (ASInt32 i = 0; i < ASListCount(list); ++i) {
    auto* pair = static_cast<ConfigPair*>(ASListGetItem(list, i));
    if (pair->key == key) return pair;
  }
  return nullptr;
}

void ConfigStart(ASThreadContext* context) {
  if (!context->configList) context->configList = ASListNew(kConfigCapacity);
  ASConfigSet(ASAtomFromString("CanEdit"), 1);
  // Only the address is stored, so the text must outlive the list; kProductName has static storage
  // and does.
  ASConfigSet(ASAtomFromString("Product"), reinterpret_cast<ASConfigValue>(kProductName));
  ASConfigSet(ASAtomFromString("Variation"), reinterpret_cast<ASConfigValue>(kProductName));
}

void ConfigStop(ASThreadContext*) { ASConfigFree(); }

// Record pools of the containers go last, after every module freed its lists.
void ContainersStop(ASThreadContext*) {
  ASListPoolDrop();
  ASArrayPoolsFree();
  ASPoolListClear();
}

}  // namespace

// Registered by ASSupportInit itself, so they are linked whenever it is.
extern const ASThreadModule kASConfigModule = {"config", kASStartConfig, ConfigStart, kASStopConfig,
                                               ConfigStop};
extern const ASThreadModule kASContainersModule = {"containers", kASStartConfig, nullptr,
                                                   kASStopListPool, ContainersStop};

// Returns -1 for no context, no list and an unknown key alike, so a stored -1 cannot be told from
// a missing entry.
ASConfigValue ASConfigGet(ASConfigKey key) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->configList) return -1;
  ConfigPair* pair = FindPair(context->configList, key);
  return pair ? pair->value : -1;
}

void ASConfigSet(ASConfigKey key, ASConfigValue value) {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.configList) context.configList = ASListNew(kConfigCapacity);
  if (ConfigPair* pair = FindPair(context.configList, key)) {
    pair->value = value;
    return;
  }
  auto* pair = static_cast<ConfigPair*>(ASMallocOrRaise(sizeof(ConfigPair)));
  *pair = ConfigPair{key, value};
  try {
    ASListInsertAt(context.configList, kASListAppend, pair);
  } catch (...) {
    // The list does not hold the record yet, so ASConfigFree would never reach it.
    ASFree(pair);
    throw;
  }
}

// Frees the records but nothing their values point to. Clearing configList makes a second call
// harmless and lets a later ASConfigSet start a new list.
void ASConfigFree() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->configList) return;
  for (ASInt32 i = 0; i < ASListCount(context->configList); ++i)
    ASFree(ASListGetItem(context->configList, i));
  ASListDestroy(context->configList);
  context->configList = nullptr;
}
