// Cabinet records, values and the per-thread pools, shared by the files of this module.
#pragma once

#include <cstdint>

#include "support/cabinets/as_cabinet.h"
#include "support/core/as_containers.h"

// Shared pointer record: one per data pointer on the thread.
struct ASCabPointerRec {
  ASInt32 typeId;  // key-table id of the type name
  ASInt32 refCount;
  ASCabPointerDestroyProc destroy;
  void* data;
};

struct ASCabValue {
  ASInt16 type;  // ASCabValueType; -1 while being filled
  ASInt32 size;  // strings (length + 1) and binaries
  union {
    ASBool b;
    ASInt32 i;
    ASUns32 u;
    ASAtom atom;
    double d;
    ASInt64 i64;
    ASUns64 u64;
    char* str;
    void* bytes;
    ASText text;
    ASCabPointerRec* ptr;
    ASCab cab;
  } p;
};
static_assert(sizeof(ASCabValue) == 16, "a table value is two words of header and one payload");

// Table key: a key-component id, widened so that the value after it stays 8-byte aligned.
using ASCabKey = ASInt64;

struct _t_ASCabinetRec {
  ASCab owner;
  ASHashTable* table;  // key id -> ASCabValue; null until the first insertion
  ASInt32 count;
};

struct ASCabinetPools {
  ASPool* cabinets = nullptr;
  ASStringPool* keys = nullptr;
  ASPool* pointers = nullptr;
  ASList* pointerList = nullptr;
  ASTextEvalThreadState* textEval = nullptr;
};

constexpr ASInt32 kASCabMaxComponent = 1024;
// Components of one key path at most.
constexpr ASInt32 kASCabMaxPathDepth = 1000;

// A double truncated toward zero, clamped to the 64-bit range (NaN gives 0).
inline ASInt64 ASCabTruncToInt64(double value) {
  if (!(value == value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<ASInt64>(value);
}

// The calling thread's pools, made on first use.
ASCabinetPools& ASCabPools();
// Id of a key component, interning it when create is set; -1 when unknown.
ASInt32 ASCabKeyId(const char* component, ASInt32 length, bool create);
// Borrowed text of a key id.
const char* ASCabKeyName(ASInt32 id);

// Raises 0x40000003 unless the path passes the key syntax check.
void ASCabCheckKey(const char* path);
// The value at path, or null when absent.
ASCabValue* ASCabFind(ASCab cab, const char* path);
// A slot of type -1 at path (old value destroyed), after the key check; null when the walk meets a
// value that is not a cabinet. holderOut/idOut (may be null) receive where it lives.
ASCabValue* ASCabPrepare(ASCab cab, const char* path, ASCab* holderOut, ASInt32* idOut);
// The same inside one cabinet by key id.
ASCabValue* ASCabPrepareId(ASCab cab, ASInt32 id);
ASCabValue* ASCabFindId(ASCab cab, ASInt32 id);
// Removes an entry whose value was destroyed or handed out.
void ASCabRemoveSlot(ASCab cab, ASInt32 id);
// Destroys what a value owns; the slot becomes type -1.
void ASCabDestroyValue(ASCabValue* value);
// Stores a copy of src in dst (a prepared slot).
void ASCabCopyValue(ASCabValue* dst, const ASCabValue* src);
// Key ids of a cabinet in enumeration order.
void ASCabSortedIds(ASCab cab, ASInt32** idsOut, ASInt32* countOut);

// A new cabinet without entries (raises 0x40000002).
ASCab ASCabNewRecord();
// Runs proc for each (id, value) of a cabinet in table order; proc returns false to stop.
template <class Proc>
void ASCabEachSlot(ASCab cab, Proc&& proc) {
  if (!cab->table) return;
  ASHashTableEnum(
      cab->table,
      [](void* client, void* key, void* value) -> ASInt32 {
        auto& p = *static_cast<Proc*>(client);
        return p(static_cast<ASInt32>(*static_cast<ASCabKey*>(key)),
                 static_cast<ASCabValue*>(value))
                   ? 1
                   : 0;
      },
      &proc);
}
