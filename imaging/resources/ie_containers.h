// Small value types of the resource builders: heap arrays of a fixed element count, the float
// pairs of domains and ranges, the search of the emitters' identifier lists, and the hand-over
// of a newly built resource.
#pragma once

#include <cstdint>

#include "imaging/ie_resource.h"
#include "support/core/as_dynamic_array.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

// A (minimum, maximum) pair of a domain, range, Encode or Decode array.
struct IEBoundsPair {
  float min;
  float max;
};
static_assert(sizeof(IEBoundsPair) == 2 * sizeof(float), "pairs are read as a float array");

// Borrowed: the first entry of a singly linked list (an identifier word, then the next link, as
// its record's first members) whose identifier equals key; null when none.
template <class Entry>
Entry* IEFindListEntryById(Entry* list, ASUns32 key) {
  for (Entry* e = list; e; e = e->next)
    if (static_cast<ASUns32>(e->id) == key) return e;
  return nullptr;
}

// Hands a new resource's creator reference to a handle.
template <class T, class R>
void IEHandOut(R* made, Resource<T>& out) {
  out = Resource<T>(made);
  made->Release();
}

// A creator reference to what a builder handed to a handle, as the cache's builders return it.
template <class T>
CachedRes* IETakeBuilt(const Resource<T>& built) {
  CachedRes* res = built.get();
  res->AddRef();
  return res;
}
