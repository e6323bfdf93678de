// A list of (value, pointer) pairs; codes 2 and 3 are raised bare, as the list's callers expect.
#include "cos/cos_typed_values.h"
#include "support/core/as_memory.h"

namespace {
// Keeps a singly linked list of pairs along with an owner pointer that it only stores. New pairs
// go to the front, so walks run from the newest to the oldest. The list owns its nodes, while the
// data pointers stay the caller's unless PairListDestroy is told to free them.
constexpr ASErrorCode kPairListNoMemory = 2;
constexpr ASErrorCode kPairListBadParm = 3;

void* Allocate(ASSize size) {
  void* block = ASMalloc(size);
  if (!block) ASRaise(kPairListNoMemory);
  return block;
}
}  // namespace

PairList* PairListNew(void* owner) {
  auto* list = static_cast<PairList*>(Allocate(sizeof(PairList)));
  *list = PairList{owner, nullptr};
  return list;
}

void* PairListGetOwner(PairList* list) {
  if (!list) ASRaise(kPairListBadParm);
  return list->owner;
}

void PairListPush(PairList* list, ASInt32 value, void* data) {
  if (!list) ASRaise(kPairListBadParm);
  auto* node = static_cast<PairListNode*>(Allocate(sizeof(PairListNode)));
  *node = PairListNode{value, data, list->head};
  list->head = node;
}

void PairListPushAll(PairList* target, PairList* source) {
  if (!target || !source) ASRaise(kPairListBadParm);
  // Pushing to the front reverses the order: a source walked as 3, 2, 1 is walked as 1, 2, 3 in an
  // empty target, and so in a copy.
  for (PairListNode* node = source->head; node; node = node->next)
    PairListPush(target, node->value, node->data);
}

void PairListEnum(PairList* list, PairListEnumProc proc, void* clientData) {
  if (!list || !proc) ASRaise(kPairListBadParm);
  for (PairListNode* node = list->head; node; node = node->next)
    if (!proc(node->value, node->data, clientData)) break;
}

PairList* PairListCopy(PairList* list) {
  if (!list) ASRaise(kPairListBadParm);
  PairList* copy = PairListNew(list->owner);
  try {
    PairListPushAll(copy, list);
  } catch (...) {
    PairListDestroy(copy, 0);
    throw;
  }
  return copy;
}

ASInt32 PairListDestroy(PairList* list, ASUns16 freeData) {
  if (!list) return 0;
  for (PairListNode* node = list->head; node;) {
    // Read before the node is freed, as the link goes with it.
    PairListNode* next = node->next;
    if (freeData) ASFree(node->data);
    ASFree(node);
    node = next;
  }
  ASFree(list);
  return 0;
}
