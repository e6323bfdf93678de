// Pointer lists that tolerate insertion and removal while they are walked.
#include <cstring>

#include "support/core/as_containers_private.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

// Keeps growable pointer arrays whose headers come from a pool in the thread's container state,
// made on first use and dropped with the last list. A walk links an iterator from its own stack
// into the list, and insertions and removals shift the index of each linked iterator, so callbacks
// may edit the list being walked. A failed resize leaves items and capacity as they were.
constexpr ASInt32 kListsPerChunk = 32;

void ResizeItems(ASList* list, ASInt32 capacity) {
  list->items = static_cast<void**>(ASReallocOrRaise(
      list->items, ASMulSizeOrRaise(sizeof(void*), static_cast<ASSize>(capacity))));
  list->capacity = capacity;
}

// Doubles the capacity; when that fails, retries with smaller steps down to
// one more slot, so a list near the memory limit still grows one at a time.
void Grow(ASList* list) {
  ASInt32 wanted = list->capacity ? list->capacity * 2 : 1;
  if (list->capacity > 0x3FFFFFFF) {
    if (list->capacity == 0x7FFFFFFF) ASRaise(kASErrTooBig);
    wanted = 0x7FFFFFFF;
  }
  // The smallest capacity that takes one more item. With count and capacity at 100 the tries are
  // 200, 150, 125, 112, 106, 103 and 101; a failure at 101 reaches the caller.
  const ASInt32 floor = list->count + 1;
  for (;;) {
    try {
      ASExceptionScope frame;
      ResizeItems(list, wanted);
      return;
    } catch (const _ASExceptionInfo&) {
      if (wanted <= floor) throw;
      wanted = static_cast<ASInt32>((static_cast<ASInt64>(list->count) + wanted) / 2);
      if (wanted < floor) wanted = floor;
    }
  }
}

}  // namespace

ASList* ASListNew(ASInt32 capacity) {
  ASContainerThreadState& state = ASContainerState();
  if (!state.listPool) state.listPool = ASPoolNew(sizeof(ASList), kListsPerChunk, 0, 0, 0);
  auto* list = static_cast<ASList*>(ASPoolAlloc(state.listPool));
  *list = ASList{0, 0, nullptr, nullptr};
  ++state.liveLists;
  if (capacity > 0) {
    try {
      ResizeItems(list, capacity);
    } catch (...) {
      // The list is already in liveLists, so a full destroy is needed to undo the count as well as
      // return the header.
      ASListDestroy(list);
      throw;
    }
  }
  return list;
}

void ASListDestroy(ASList* list) {
  if (!list) return;
  ASFree(list->items);
  ASContainerThreadState& state = ASContainerState();
  // The header goes back first, because a count of zero drops the pool it lives in.
  ASPoolFree(state.listPool, list);
  if (state.liveLists && --state.liveLists == 0) ASListPoolDrop();
}

void ASListPoolDrop() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->containers || !context->containers->listPool) return;
  ASPoolDestroy(context->containers->listPool);
  context->containers->listPool = nullptr;
  context->containers->liveLists = 0;
}

ASInt32 ASListCount(const ASList* list) { return list ? list->count : 0; }

void* ASListGetItem(const ASList* list, ASInt32 index) {
  if (!list || index < 0 || index >= list->count) return nullptr;
  return list->items[index];
}

ASInt32 ASListIndexOf(const ASList* list, const void* item) {
  if (!list) return -1;
  for (ASInt32 i = 0; i < list->count; ++i)
    if (list->items[i] == item) return i;
  return -1;
}

void ASListInsertAt(ASList* list, ASInt32 index, void* item) {
  if (index < 0) index = 0;
  if (index > list->count) index = list->count;
  if (list->count == list->capacity) Grow(list);
  std::memmove(list->items + index + 1, list->items + index,
               sizeof(void*) * static_cast<ASSize>(list->count - index));
  list->items[index] = item;
  ++list->count;
  // A walk at index 2 moves to 3 after an insertion at 0, 1 or 2, so it stays on its current item.
  for (ASListIterator* it = list->iterators; it; it = it->next)
    if (*it->index >= index) ++*it->index;
}

// The list must already be sorted by compare. Equal items keep insertion order: 5 put into 3, 5,
// 5, 8 lands at index 3.
void ASListInsertSorted(ASList* list, void* item, ASListCompareProc compare, void* clientData) {
  ASInt32 lo = 0;
  ASInt32 hi = list->count - 1;
  while (lo < hi) {
    const ASInt32 mid = lo + (hi - lo) / 2;
    if (compare(item, list->items[mid], clientData) < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  if (lo < list->count && compare(item, list->items[lo], clientData) >= 0) ++lo;
  ASListInsertAt(list, lo, item);
}

void ASListRemoveAt(ASList* list, ASInt32 index) {
  if (!list || index < 0 || index >= list->count) return;
  --list->count;
  if (list->count == 0) {
    ASFree(list->items);
    list->items = nullptr;
    list->capacity = 0;
  } else {
    std::memmove(list->items + index, list->items + index + 1,
                 sizeof(void*) * static_cast<ASSize>(list->count - index));
    // With capacity 8, dropping to 3 items halves the array to 4, which still leaves a free slot.
    if (list->count * 2 < list->capacity) {
      // Shrinking is an optimisation; a failed move keeps the larger array.
      ASCatchToCode([&] { ResizeItems(list, list->capacity / 2); });
    }
  }
  // Removing the item under a walk at index 0 makes its index -1; the loop's increment returns it
  // to 0, where the next item now sits.
  for (ASListIterator* it = list->iterators; it; it = it->next)
    if (*it->index >= index) --*it->index;
}

// Returns the item for which proc gave zero, or null after a full walk, so stopping on a stored
// null looks like completion.
void* ASListEnum(ASList* list, ASListEnumProc proc, void* clientData) {
  if (!list) return nullptr;
  ASInt32 index = 0;
  ASListIterator iterator{&index, list->iterators};
  list->iterators = &iterator;
  // Unlinks on an exception from proc too; otherwise the list would keep a pointer into a dead
  // stack frame.
  struct Unlink {
    ASList* list;
    ASListIterator* iterator;
    ~Unlink() {
      for (ASListIterator** link = &list->iterators; *link; link = &(*link)->next) {
        if (*link == iterator) {
          *link = iterator->next;
          break;
        }
      }
    }
  } unlink{list, &iterator};
  for (; index < list->count; ++index) {
    void* item = list->items[index];
    if (!proc(item, clientData)) return item;
  }
  return nullptr;
}
