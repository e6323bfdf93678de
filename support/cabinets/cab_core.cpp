// Cabinet records, key paths, value slots and the shared pointer records.
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/cabinets/cab_private.h"
#include "support/core/as_memory.h"

namespace {

// Keeps typed values in a hash table keyed by the integer id of a key name, and turns key paths
// into slots of that table. Lookups and puts share Walk: a lookup returns the stored slot, a put
// gets an emptied one that its caller fills. Pointer values are reference-counted records in a
// pool and list from ASCabPools, so several slots can hold one record. Releasing goes through
// ASCabDestroyValue, which hands nested cabinets to DestroyCabinet. A cabinet's count must move
// with its table, so slots come from InsertSlot and go through ASCabRemoveSlot.
ASUns16 KeyHash(const void* key, ASUns16, ASUns16 bucketCount) {
  ASCabKey id;
  std::memcpy(&id, key, sizeof id);
  return static_cast<ASUns16>(id % bucketCount);
}

// The colon is not a key character, because it separates the components of a path.
bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '_';
}

// Inserts a new slot (type -1) for id; the table is made on the first insertion.
ASCabValue* InsertSlot(ASCab cab, ASInt32 id) {
  if (!cab->table) {
    cab->table = ASHashTableNew(7, sizeof(ASCabKey), sizeof(ASCabValue), KeyHash, nullptr);
  }
  ASCabValue fresh{};
  fresh.type = kASValueUnknown;
  const ASCabKey key = id;
  ASHashTableAdd(cab->table, &key, &fresh);
  ++cab->count;
  // The table holds its own copy of the local value, so the slot is looked up again to return the
  // address of the stored one.
  return static_cast<ASCabValue*>(ASHashTableFind(cab->table, &key));
}

// The first decimal key, counting up from the entry count, that the cabinet does not have yet.
ASInt32 NewNumericKey(ASCab cab) {
  // The count is only a starting guess: with the keys "0" and "2" it is 2, "2" is taken, and the
  // result is "3".
  for (ASInt64 n = cab->count;; ++n) {
    char text[24];
    const int length = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    const ASInt32 id = ASCabKeyId(text, length, true);
    if (!ASCabFindId(cab, id)) return id;
  }
}

// Walks path; with create, makes missing entries and nested cabinets and returns an emptied slot.
ASCabValue* Walk(ASCab cab, const char* path, bool create, ASCab* holderOut, ASInt32* idOut) {
  if (!path) {
    // Without a path a lookup finds nothing, while a put goes under a fresh numeric key.
    if (!create) return nullptr;
    const ASInt32 id = NewNumericKey(cab);
    if (holderOut) *holderOut = cab;
    if (idOut) *idOut = id;
    return InsertSlot(cab, id);
  }
  // Nesting is bounded so that destroying, copying or writing a cabinet stays within the stack.
  // Both limits are checked before anything is made, so a refused put leaves nothing behind.
  ASInt32 components = 1;
  // For "a:bc" the scan ends with components 2 and longest 2.
  ASSize longest = 0, run = 0;
  for (const char* c = path;; ++c) {
    if (*c == ':' || !*c) {
      longest = run > longest ? run : longest;
      run = 0;
      if (!*c) break;
      ++components;
    } else {
      ++run;
    }
  }
  // A path over the limits raises on a put but simply counts as not found on a lookup.
  if (components > kASCabMaxPathDepth || longest >= static_cast<ASSize>(kASCabMaxComponent)) {
    if (create) ASRaise(kASErrBadParm);
    return nullptr;
  }
  const char* p = path;
  for (;;) {
    const char* end = std::strchr(p, ':');
    const bool last = end == nullptr;
    if (last) end = p + std::strlen(p);
    const auto length = static_cast<ASSize>(end - p);
    if (length >= static_cast<ASSize>(kASCabMaxComponent)) {
      if (create) ASRaise(kASErrBadParm);
      return nullptr;
    }
    const ASInt32 id = ASCabKeyId(p, static_cast<ASInt32>(length), create);
    if (id < 0) return nullptr;
    ASCabValue* value = ASCabFindId(cab, id);
    if (value) {
      if (!last) {
        // A value that is not a cabinet blocks the path, on a put too: with an integer at "a",
        // "a:b" gives null and "a" stays as it was.
        if (value->type != kASValueCabinet || !value->p.cab) return nullptr;
        cab = value->p.cab;
        p = end + 1;
        continue;
      }
      // The old value is released here, so a put that replaces a value gets a slot in the same
      // state as a new one.
      if (create) ASCabDestroyValue(value);
    } else {
      if (!create) return nullptr;
      value = InsertSlot(cab, id);
      if (!last) {
        ASCab nested;
        try {
          nested = ASCabNewRecord();
        } catch (...) {
          // The slot was inserted just above and has no value yet, so it is taken out again before
          // the error goes on.
          ASCabRemoveSlot(cab, id);
          throw;
        }
        // The owner link marks the cabinet as held, which makes ASCab_Destroy refuse it.
        nested->owner = cab;
        value->type = kASValueCabinet;
        value->p.cab = nested;
        cab = nested;
        p = end + 1;
        continue;
      }
    }
    // Holder and id name the innermost place: for "a:b" they are the cabinet stored at "a" and the
    // id of "b". Removal needs both.
    if (holderOut) *holderOut = cab;
    if (idOut) *idOut = id;
    return value;
  }
}

// Drops one reference; the last one runs the destroy proc and returns the record to its pool.
void ReleasePointer(ASCabPointerRec* rec) {
  if (!rec || --rec->refCount > 0) return;
  ASErrorCode error = 0;
  // An error from the proc is held back until the record is off the list and back in its pool,
  // then raised at the end.
  if (rec->destroy) error = ASCatchToCode([&] { rec->destroy(rec->data); });
  ASCabinetPools& pools = ASCabPools();
  const ASInt32 at = pools.pointerList ? ASListIndexOf(pools.pointerList, rec) : -1;
  if (at >= 0) ASListRemoveAt(pools.pointerList, at);
  ASPoolFree(pools.pointers, rec);
  // With the last record gone the list and the pool go too; FindOrMakePointer makes them again
  // when needed.
  if (pools.pointerList && ASListCount(pools.pointerList) == 0) {
    ASListDestroy(pools.pointerList);
    pools.pointerList = nullptr;
    ASPoolDestroy(pools.pointers);
    pools.pointers = nullptr;
  }
  if (error) ASRaise(error);
}

// Returns a record without taking a reference: a new one starts at 0, so the caller must add its
// own count.
ASCabPointerRec* FindOrMakePointer(const char* typeName, void* data, ASCabPointerDestroyProc proc) {
  ASCabinetPools& pools = ASCabPools();
  if (pools.pointerList) {
    for (ASInt32 i = 0; i < ASListCount(pools.pointerList); ++i) {
      auto* rec = static_cast<ASCabPointerRec*>(ASListGetItem(pools.pointerList, i));
      // Records are matched by data address alone, so one that exists keeps its first type name
      // and destroy proc, whatever this call passes.
      if (rec->data == data) return rec;
    }
  }
  const char* name = typeName ? typeName : "";
  const ASInt32 typeId = ASCabKeyId(name, static_cast<ASInt32>(std::strlen(name)), true);
  if (!pools.pointers) {
    pools.pointers = ASPoolNew(sizeof(ASCabPointerRec), 10, 0, 0, 0);
    if (!pools.pointers) ASRaise(kASErrNoMemory);
  }
  if (!pools.pointerList) pools.pointerList = ASListNew(4);
  auto* rec = static_cast<ASCabPointerRec*>(ASPoolAllocNoRaise(pools.pointers));
  if (!rec) ASRaise(kASErrNoMemory);
  *rec = ASCabPointerRec{typeId, 0, proc, data};
  try {
    ASListInsertAt(pools.pointerList, kASListAppend, rec);
  } catch (...) {
    ASPoolFree(pools.pointers, rec);
    throw;
  }
  return rec;
}

// Declared early because ASCabDestroyValue and DestroyCabinet call each other.
void DestroyCabinet(ASCab cab);

}  // namespace

// Looks at the part before the first colon. Null passes, since it asks for a new numeric key.
void ASCabCheckKey(const char* path) {
  if (!path) return;
  const char* end = std::strchr(path, ':');
  const ASSize length = end ? static_cast<ASSize>(end - path) : std::strlen(path);
  // "my key" passes; an empty key, " key" and "key " raise.
  bool ok = length > 0 && length < static_cast<ASSize>(kASCabMaxComponent) && path[0] != ' ' &&
            path[length - 1] != ' ';
  for (ASSize i = 0; ok && i < length; ++i) ok = IsKeyChar(path[i]);
  if (!ok) ASRaise(kASErrBadParm);
}

ASCabValue* ASCabFindId(ASCab cab, ASInt32 id) {
  if (!cab->table || id < 0) return nullptr;
  const ASCabKey key = id;
  return static_cast<ASCabValue*>(ASHashTableFind(cab->table, &key));
}

ASCabValue* ASCabFind(ASCab cab, const char* path) {
  if (!cab || !path) return nullptr;
  ASCabValue* value = Walk(cab, path, false, nullptr, nullptr);
  // A slot of unknown type has been prepared but not filled, so it counts as absent.
  return value && value->type != kASValueUnknown ? value : nullptr;
}

// The result can be null without a raise, when a value that is not a cabinet blocks the path.
// Otherwise the slot has unknown type, and the caller must store both payload and type.
ASCabValue* ASCabPrepare(ASCab cab, const char* path, ASCab* holderOut, ASInt32* idOut) {
  if (!cab) ASRaise(kASErrBadParm);
  ASCabCheckKey(path);
  return Walk(cab, path, true, holderOut, idOut);
}

// Gives the same emptied slot as a put by path, but for one id directly in this cabinet.
ASCabValue* ASCabPrepareId(ASCab cab, ASInt32 id) {
  ASCabValue* value = ASCabFindId(cab, id);
  if (!value) return InsertSlot(cab, id);
  ASCabDestroyValue(value);
  return value;
}

// Does not release the value: the caller must have destroyed it or moved it elsewhere, or its
// memory is lost.
void ASCabRemoveSlot(ASCab cab, ASInt32 id) {
  const ASCabKey key = id;
  if (!cab->table || !ASHashTableFind(cab->table, &key)) return;
  ASHashTableRemove(cab->table, &key);
  --cab->count;
}

void ASCabDestroyValue(ASCabValue* value) {
  // The slot is cleared before the old value is released, so if the release raises, the slot is
  // already empty and nothing is freed twice.
  const ASCabValue old = *value;
  value->type = kASValueUnknown;
  value->size = 0;
  value->p.u64 = 0;
  switch (old.type) {
    case kASValueString:
    case kASValueBinary:
      ASFree(old.p.bytes);
      break;
    case kASValueText:
      ASTextDestroy(old.p.text);
      break;
    case kASValuePointer:
      ReleasePointer(old.p.ptr);
      break;
    case kASValueCabinet:
      if (old.p.cab) {
        old.p.cab->owner = nullptr;
        DestroyCabinet(old.p.cab);
      }
      break;
    default:
      break;
  }
}

namespace {

// Destroys every value, then the table and the record; the first error is raised at the end.
void DestroyCabinet(ASCab cab) {
  // Nested cabinets are taken apart from an explicit list, so depth costs no stack.
  std::vector<ASCab> pending{cab};
  ASErrorCode first = 0;
  while (!pending.empty()) {
    ASCab current = pending.back();
    pending.pop_back();
    if (current->table) {
      ASCabEachSlot(current, [&](ASInt32, ASCabValue* value) {
        if (value->type == kASValueCabinet && value->p.cab) {
          // The nested cabinet moves to the list and its slot is cleared, so ASCabDestroyValue is
          // not entered again for it.
          pending.push_back(value->p.cab);
          value->type = kASValueUnknown;
          value->p.cab = nullptr;
          return true;
        }
        const ASErrorCode code = ASCatchToCode([&] { ASCabDestroyValue(value); });
        // A failing value does not stop the teardown; only the first error code is kept.
        if (!first) first = code;
        return true;
      });
      ASHashTableDestroy(current->table);
    }
    ASPoolFree(ASCabPools().cabinets, current);
  }
  if (first) ASRaise(first);
}

}  // namespace

ASCab ASCab_New() { return ASCabNewRecord(); }

void ASCab_Destroy(ASCab cab) {
  // A cabinet held by another one cannot be destroyed directly; it goes with its key or must be
  // detached first.
  if (!cab || cab->owner) ASRaise(kASErrBadParm);
  DestroyCabinet(cab);
}

ASInt32 ASCabNumEntries(ASCab cab) {
  if (!cab) ASRaise(kASErrBadParm);
  return cab->count;
}

ASBool ASCab_KeyExists(ASCab cab, const char* path) {
  if (!cab || !path) ASRaise(kASErrBadParm);
  return ASCabFind(cab, path) != nullptr;
}

ASInt16 ASCab_GetType(ASCab cab, const char* path) {
  if (!cab || !path) ASRaise(kASErrBadParm);
  const ASCabValue* value = ASCabFind(cab, path);
  return value ? value->type : static_cast<ASInt16>(kASValueUnknown);
}

ASBool ASCab_RemoveKey(ASCab cab, const char* path) {
  if (!cab || !path) ASRaise(kASErrBadParm);
  ASCab holder = nullptr;
  ASInt32 id = -1;
  // Uses Walk rather than ASCabFind, because removal needs the holder and id, and so that a slot
  // left without a value can be removed as well.
  ASCabValue* value = Walk(cab, path, false, &holder, &id);
  if (!value) return false;
  // The entry goes even when destroying its value raises.
  const ASErrorCode code = ASCatchToCode([&] { ASCabDestroyValue(value); });
  ASCabRemoveSlot(holder, id);
  if (code) ASRaise(code);
  return true;
}

void ASCab_PutPointer(ASCab cab, const char* path, const char* typeName, void* data,
                      ASCabPointerDestroyProc destroyProc) {
  if (!cab) ASRaise(kASErrBadParm);
  ASCabCheckKey(path);
  ASCabPointerRec* rec = FindOrMakePointer(typeName, data, destroyProc);
  // The reference is taken before the walk, which may empty a slot holding this same record.
  // Putting the same data again under its only key goes from 1 to 2 and back to 1; without the
  // early count it would reach 0 and run the destroy proc.
  ++rec->refCount;
  ASCabValue* slot = nullptr;
  const ASErrorCode code = ASCatchToCode([&] { slot = Walk(cab, path, true, nullptr, nullptr); });
  if (!slot) {
    // Nothing holds the record: give it back without calling the proc on the caller's data.
    if (rec->refCount == 1) {
      rec->destroy = nullptr;
    }
    ReleasePointer(rec);
    if (code) ASRaise(code);
    return;
  }
  slot->type = kASValuePointer;
  slot->p.ptr = rec;
}

// Expects an emptied dst and sets its type last, so a copy that raises leaves the slot unknown. A
// copied cabinet has no owner yet; the caller must set it.
void ASCabCopyValue(ASCabValue* dst, const ASCabValue* src) {
  switch (src->type) {
    case kASValueString:
    case kASValueBinary: {
      // An empty value still gets a block of one byte, so its pointer is not null.
      const ASSize size = src->size > 0 ? static_cast<ASSize>(src->size) : 1;
      void* copy = ASMallocOrRaise(size);
      if (src->size > 0) std::memcpy(copy, src->p.bytes, static_cast<ASSize>(src->size));
      dst->p.bytes = copy;
      dst->size = src->size;
      break;
    }
    case kASValueText:
      dst->p.text = ASTextDup(src->p.text);
      break;
    case kASValuePointer:
      // Pointer values are shared, not duplicated: the copy is one more reference to the same
      // record.
      ++src->p.ptr->refCount;
      dst->p.ptr = src->p.ptr;
      break;
    case kASValueCabinet: {
      ASCab copy = ASCab_Dup(src->p.cab);
      dst->p.cab = copy;
      break;
    }
    default:
      dst->p = src->p;
      dst->size = src->size;
      break;
  }
  dst->type = src->type;
}

void* ASCab_DetachPointer(ASCab cab, const char* path, const char* typeName, ASBool* lastRefOut) {
  if (!cab || !path) ASRaise(kASErrBadParm);
  if (lastRefOut) *lastRefOut = false;
  ASCab holder = nullptr;
  ASInt32 id = -1;
  ASCabValue* value = Walk(cab, path, false, &holder, &id);
  if (!value || value->type != kASValuePointer) return nullptr;
  ASCabPointerRec* rec = value->p.ptr;
  if (std::strcmp(ASCabKeyName(rec->typeId), typeName ? typeName : "") != 0) return nullptr;
  void* data = rec->data;
  // With the data under two keys, the first detach reports false and the second true.
  if (lastRefOut) *lastRefOut = rec->refCount < 2;
  if (rec->refCount == 1) {
    // The data now belongs to the caller, so the proc is cleared before ASCab_RemoveKey drops the
    // last reference. A shared record keeps its proc for the remaining holders.
    rec->destroy = nullptr;
    rec->data = nullptr;
  }
  ASCab_RemoveKey(cab, path);
  return data;
}

void* ASCab_GetPointer(ASCab cab, const char* path, const char* typeName) {
  const ASCabValue* value = ASCabFind(cab, path);
  if (!value || value->type != kASValuePointer) return nullptr;
  // A wrong type name gives null, just like a missing value; a null name matches a record stored
  // with a null or empty one.
  if (std::strcmp(ASCabKeyName(value->p.ptr->typeId), typeName ? typeName : "") != 0)
    return nullptr;
  return value->p.ptr->data;
}

ASCabPointerDestroyProc ASCab_GetPointerDestroyProc(ASCab cab, const char* path) {
  const ASCabValue* value = ASCabFind(cab, path);
  return value && value->type == kASValuePointer ? value->p.ptr->destroy : nullptr;
}

const char* ASCab_GetPointerType(ASCab cab, const char* path) {
  const ASCabValue* value = ASCabFind(cab, path);
  return value && value->type == kASValuePointer ? ASCabKeyName(value->p.ptr->typeId) : nullptr;
}
