// The thread's filter registry: filter openers by name atom, with a registration count.
#include <cstring>

#include "cos/cos_private.h"

namespace {

constexpr ASUns16 kRegistryBuckets = 19;

// The table's value bytes need not be aligned, so they hold a pointer read with memcpy.
CosFilterRec* EntryAt(void* value) {
  // A failed find passes null in and gets null back, so callers can test just the record.
  CosFilterRec* rec = nullptr;
  if (value) std::memcpy(&rec, value, sizeof rec);
  return rec;
}

ASInt32 FreeEntry(void*, void*, void* value) {
  ASFree(EntryAt(value));
  return 1;
}

}  // namespace

// Frees the records before the table, since the table stores only pointers to them. Clearing the
// field and the count lets a later registration start a new table.
void CosFilterRegistryDestroy(CosThreadState* state) {
  if (!state->filters) return;
  ASHashTableEnum(state->filters, FreeEntry, nullptr);
  ASHashTableDestroy(state->filters);
  state->filters = nullptr;
  state->filterCount = 0;
}

void CosFilterRegister(const CosFilterRec* rec) {
  // Checked before the thread state is fetched, so a bad record creates nothing.
  if (!rec || rec->name == 0) ASRaise(CosRecoverable(kCosErrUnknownFilter));
  CosThreadState* state = CosThreadStateGet(true);
  if (!state->filters) {
    state->filters =
        ASHashTableNew(kRegistryBuckets, sizeof(ASAtom), sizeof(CosFilterRec*), nullptr, nullptr);
    state->filterCount = 0;
  }
  // A second registration under the same name raises and leaves the first in force.
  if (ASHashTableFind(state->filters, &rec->name)) ASRaise(CosRecoverable(kCosErrFilterRegistered));
  auto* copy = static_cast<CosFilterRec*>(ASMallocOrRaise(sizeof(CosFilterRec)));
  *copy = *rec;
  try {
    // Passes the address of copy because the stored value is the pointer itself, not the record.
    // The registry owns the copy, so the caller's record may go away afterwards.
    ASHashTableAdd(state->filters, &rec->name, &copy);
  } catch (...) {
    // The table did not take the copy, so nothing else would free it.
    ASFree(copy);
    throw;
  }
  ++state->filterCount;
}

void CosFilterUnregister(ASAtom name) {
  CosThreadState* state = CosThreadStateGet(false);
  if (!state || !state->filters || state->filterCount == 0) return;
  // The record pointer must be read before the removal, which gives up the slot that holds it.
  CosFilterRec* rec = EntryAt(ASHashTableFind(state->filters, &name));
  if (!rec) return;
  ASHashTableRemove(state->filters, &name);
  ASFree(rec);
  // Removing the last filter drops the whole table; the next registration makes it again.
  if (--state->filterCount == 0) CosFilterRegistryDestroy(state);
}

// The result still belongs to the registry and dangles once that name is unregistered or the
// registry is destroyed.
const CosFilterRec* CosFilterLookup(ASAtom name) {
  CosThreadState* state = CosThreadStateGet(false);
  if (!state || !state->filters) return nullptr;
  return EntryAt(ASHashTableFind(state->filters, &name));
}
