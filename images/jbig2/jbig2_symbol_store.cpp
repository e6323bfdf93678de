// The encoder's symbol store with its class table, components, point lists and instance lists.
#include <cstring>
#include <utility>

#include "images/jbig2/jbig2_encode_private.h"

// The store's array owns the encoder's symbols, and matchable ones are also chained in a table of
// classes by hole count, height and width. Instances name symbols by array index, so sorting the
// store returns a map that has to be applied to the instance lists. Lists and the array grow by
// allocating a larger block, copying and then freeing the old one, which leaves the content intact
// when growth fails. A component belongs to its creator until the store accepts it.
JBIG2Component* JBIG2ComponentNew(int32_t width, int32_t height) {
  // Refused before the multiplication, where a negative size would turn into a huge unsigned one.
  if (width <= 0 || height <= 0) return nullptr;
  auto* c = static_cast<JBIG2Component*>(JBIG2Calloc(1, sizeof(JBIG2Component)));
  if (!c) return nullptr;
  c->grid = static_cast<uint8_t*>(JBIG2Calloc(uint64_t(width) * uint64_t(height), 1));
  if (!c->grid) {
    JBIG2Free(c);
    return nullptr;
  }
  c->width = width;
  c->height = height;
  return c;
}

void JBIG2ComponentDelete(JBIG2Component* c) {
  if (!c) return;
  JBIG2Free(c->grid);
  JBIG2Free(c);
}

// step is the first capacity and the fallback growth, so it must be positive.
void JBIG2PointListInit(JBIG2PointList* list, int32_t step) {
  std::memset(list, 0, sizeof *list);
  list->growthStep = step;
}

int32_t JBIG2PointListAdd(JBIG2PointList* list, int32_t row, int32_t column) {
  if (list->count == list->capacity) {
    // Tries to double first and, if that fails, to grow by just one step: from 1000 points with
    // step 50, 2000 is tried and then 1050. The limit of INT32_MAX / 2 keeps the index 2 * count
    // within 32 bits.
    const int64_t doubled = list->capacity ? int64_t(list->capacity) * 2 : list->growthStep;
    int64_t capacity = doubled;
    int32_t* grown = capacity <= INT32_MAX / 2
                         ? static_cast<int32_t*>(JBIG2Malloc(uint64_t(capacity) * 8))
                         : nullptr;
    if (!grown) {
      capacity = int64_t(list->capacity) + list->growthStep;
      grown = capacity <= INT32_MAX / 2 ? static_cast<int32_t*>(JBIG2Malloc(uint64_t(capacity) * 8))
                                        : nullptr;
      if (!grown) return kJBIG2NoMemory;
    }
    if (list->count) std::memcpy(grown, list->points, size_t(list->count) * 8);
    JBIG2Free(list->points);
    list->points = grown;
    list->capacity = static_cast<int32_t>(capacity);
  }
  list->points[2 * list->count] = row;
  list->points[2 * list->count + 1] = column;
  ++list->count;
  return kJBIG2Ok;
}

// Leaves an empty list with its step kept, ready for further adds.
void JBIG2PointListFree(JBIG2PointList* list) {
  JBIG2Free(list->points);
  const int32_t step = list->growthStep;
  JBIG2PointListInit(list, step);
}

int32_t JBIG2SymbolStoreInit(JBIG2SymbolStore* store, int32_t step) {
  std::memset(store, 0, sizeof *store);
  store->growthStep = step > 0 ? step : 500;
  // One cell per combination of holes, height and width; zeroed cells are empty chains.
  store->classes = static_cast<JBIG2StoreSymbol**>(JBIG2Calloc(
      uint64_t(kJBIG2MaxHoles) * kJBIG2ClassSize * kJBIG2ClassSize, sizeof(JBIG2StoreSymbol*)));
  return store->classes ? kJBIG2Ok : kJBIG2NoMemory;
}

namespace {

void SymbolDelete(JBIG2StoreSymbol* s) {
  if (!s) return;
  JBIG2ComponentDelete(s->component);
  JBIG2Free(s->accumulator);
  JBIG2Free(s);
}

}  // namespace

void JBIG2SymbolStoreFree(JBIG2SymbolStore* store) {
  // Every symbol is in the array (dropped ones are null there), matchable or not.
  for (int32_t i = 0; i < store->count; ++i) SymbolDelete(store->symbols[i]);
  JBIG2Free(store->symbols);
  JBIG2Free(store->classes);
  const int32_t step = store->growthStep;
  // The class table is gone too, so JBIG2SymbolStoreAdd refuses symbols until the store is
  // initialised again.
  std::memset(store, 0, sizeof *store);
  store->growthStep = step;
}

// Returns the new symbol's index, or -1, in which case the component still belongs to the caller.
// A symbol that does not fit the class table is stored all the same, but as unmatchable.
int32_t JBIG2SymbolStoreAdd(JBIG2SymbolStore* store, JBIG2Component* component, int holes,
                            bool matchable) {
  if (!component || !store->classes) return -1;
  if (matchable && (holes < 0 || holes >= kJBIG2MaxHoles || component->height >= kJBIG2ClassSize ||
                    component->width >= kJBIG2ClassSize))
    matchable = false;
  if (store->count == store->capacity) {
    const int64_t capacity = int64_t(store->capacity) + store->growthStep;
    if (capacity > INT32_MAX / 8) return -1;
    auto* grown = static_cast<JBIG2StoreSymbol**>(
        JBIG2Malloc(uint64_t(capacity) * sizeof(JBIG2StoreSymbol*)));
    if (!grown) return -1;
    if (store->count) std::memcpy(grown, store->symbols, size_t(store->count) * sizeof *grown);
    JBIG2Free(store->symbols);
    store->symbols = grown;
    store->capacity = static_cast<int32_t>(capacity);
  }
  auto* s = static_cast<JBIG2StoreSymbol*>(JBIG2Calloc(1, sizeof(JBIG2StoreSymbol)));
  if (!s) return -1;
  if (matchable) {
    // The accumulator is four larger than the component both ways, with the pixels shifted by one
    // row and one column. In a component 10 wide, w is 14 and pixel (0, 0) lands at 15.
    const int32_t w = component->width + 4;
    s->accumulator =
        static_cast<uint8_t*>(JBIG2Calloc(uint64_t(component->height + 4) * uint64_t(w), 1));
    if (!s->accumulator) {
      JBIG2Free(s);
      return -1;
    }
    for (int32_t r = 0; r < component->height; ++r)
      for (int32_t c = 0; c < component->width; ++c)
        if (component->grid[r * component->width + c] == 1) s->accumulator[(r + 1) * w + c + 1] = 1;
    // Linked at the head of its chain after the last step that can fail, so no error path has to
    // unlink it.
    JBIG2StoreSymbol*& head = JBIG2ClassCell(store, holes, component->height, component->width);
    s->next = head;
    head = s;
  }
  s->component = component;
  s->instanceCount = 1;
  s->index = store->count;
  s->matchable = matchable ? 1 : 0;
  store->symbols[store->count] = s;
  return store->count++;
}

// Sorts the symbols from first on by height, then width, so that equal heights are adjacent for
// the dictionary encoder. The caller owns the returned map; null means a bad argument or no
// memory.
int32_t* JBIG2SymbolStoreSortNew(JBIG2SymbolStore* store, int32_t first) {
  if (first < 0 || first > store->count) return nullptr;
  const int32_t n = store->count - first;
  auto* map = static_cast<int32_t*>(JBIG2Malloc(uint64_t(n > 0 ? n : 1) * sizeof(int32_t)));
  if (!map) return nullptr;
  // Dropped symbols keep -1, as the loop at the end passes over null entries.
  for (int32_t i = 0; i < n; ++i) map[i] = -1;
  JBIG2StoreSymbol** s = store->symbols;
  auto lower = [](const JBIG2StoreSymbol* a, const JBIG2StoreSymbol* b) {
    // Dropped entries sort last.
    if (!a || !b) return a && !b;
    return a->component->height < b->component->height ||
           (a->component->height == b->component->height &&
            a->component->width < b->component->width);
  };
  for (int32_t i = first; i < store->count; ++i)
    for (int32_t j = i + 1; j < store->count; ++j)
      if (lower(s[j], s[i])) std::swap(s[i], s[j]);
  for (int32_t i = first; i < store->count; ++i) {
    if (!s[i]) continue;
    // index still holds the position before the sort: with first 4, a symbol that moves from 6 to
    // 4 gives map[2] = 4.
    map[s[i]->index - first] = i;
    s[i]->index = i;
  }
  return map;
}

// Leaves null in the slots, so count and the other indexes do not change. Unmatchable symbols are
// in no class chain, so nothing has to be unlinked. Instances that still name them are refused by
// JBIG2TextRegionEncode.
void JBIG2SymbolStoreDropUnmatchable(JBIG2SymbolStore* store, int32_t first) {
  for (int32_t i = first < 0 ? 0 : first; i < store->count; ++i) {
    if (store->symbols[i] && !store->symbols[i]->matchable) {
      SymbolDelete(store->symbols[i]);
      store->symbols[i] = nullptr;
    }
  }
}

void JBIG2InstanceListInit(JBIG2InstanceList* list) {
  std::memset(list, 0, sizeof *list);
  list->growthStep = 1000;
}

// On failure the list keeps its earlier instances and can still be used.
int32_t JBIG2InstanceListAdd(JBIG2InstanceList* list, int32_t s, int32_t t, int32_t symbol) {
  if (list->count == list->capacity) {
    const int64_t capacity = int64_t(list->capacity) + (list->growthStep > 0 ? list->growthStep : 1000);
    if (capacity > INT32_MAX / 16) return kJBIG2NoMemory;
    auto* grown = static_cast<JBIG2SymbolInstance*>(
        JBIG2Malloc(uint64_t(capacity) * sizeof(JBIG2SymbolInstance)));
    if (!grown) return kJBIG2NoMemory;
    if (list->count) std::memcpy(grown, list->instances, size_t(list->count) * sizeof *grown);
    JBIG2Free(list->instances);
    list->instances = grown;
    list->capacity = static_cast<int32_t>(capacity);
  }
  list->instances[list->count++] = {s, t, symbol};
  return kJBIG2Ok;
}

// map comes from JBIG2SymbolStoreSortNew with the same first, and applies once per sort. Symbols
// below first were not moved and stay as they are; with first 4 and map[2] = 4, symbol 6 becomes
// 4.
void JBIG2InstanceListRemap(JBIG2InstanceList* list, const int32_t* map, int32_t first) {
  for (int32_t i = 0; i < list->count; ++i) {
    int32_t& symbol = list->instances[i].symbol;
    if (symbol >= first) symbol = map[symbol - first];
  }
}

// Leaves an empty, usable list whose growth step is back at the default.
void JBIG2InstanceListFree(JBIG2InstanceList* list) {
  JBIG2Free(list->instances);
  JBIG2InstanceListInit(list);
}
