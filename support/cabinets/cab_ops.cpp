// Whole-cabinet operations: enumeration, emptying, copies, equality, combining and renaming.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/cabinets/cab_private.h"
#include "support/core/as_memory.h"

namespace {

// Works on whole cabinets: ordered enumeration, emptying, copying, comparing, combining and
// building from a list. Operations that change a cabinet first take a sorted snapshot of its key
// ids and then look each id up again, so slots can come and go during the loop. Entries are copied
// through CopyEntry and removed through RemoveId, which keep owner links and counts right. Copying
// and comparing recurse into nested cabinets by way of ASCab_Dup and ASCab_Equal.
bool AllDigits(const char* s) {
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Enumeration order: keys made only of digits first, in numeric order (shorter first, then by
// bytes), then every other key by bytes. A total order, so the order never depends on the order of
// insertion (a key such as "0x" sorts after "3" however the two were put).
bool KeyLess(const char* a, const char* b) {
  const bool da = AllDigits(a), db = AllDigits(b);
  if (da != db) return da;
  if (da) {
    const std::size_t la = std::strlen(a), lb = std::strlen(b);
    // Length stands in for magnitude: "9" comes before "10". Leading zeros count as length, so
    // "007" comes after "10".
    if (la != lb) return la < lb;
  }
  return std::strcmp(a, b) < 0;
}

std::vector<ASInt32> SortedIds(ASCab cab) {
  std::vector<ASInt32> ids;
  ASCabEachSlot(cab, [&](ASInt32 id, ASCabValue* value) {
    // Slots without a value are left out, so callers do not see them as entries.
    if (value->type != kASValueUnknown) ids.push_back(id);
    return true;
  });
  std::sort(ids.begin(), ids.end(),
            [](ASInt32 a, ASInt32 b) { return KeyLess(ASCabKeyName(a), ASCabKeyName(b)); });
  return ids;
}

bool BytesEqual(const ASCabValue* a, const ASCabValue* b) {
  // Sizes are compared first, so memcmp stays within both blocks; two empty values are equal
  // without their bytes being read.
  return a->size == b->size &&
         (a->size <= 0 ||
          std::memcmp(a->p.bytes, b->p.bytes, static_cast<std::size_t>(a->size)) == 0);
}

// Types must match exactly: an integer 1 and an unsigned 1 differ. A missing value equals nothing,
// not even another missing one.
bool ValuesEqual(const ASCabValue* a, const ASCabValue* b) {
  if (!a || !b || a->type != b->type) return false;
  switch (a->type) {
    case kASValueBool:
      return (a->p.b != 0) == (b->p.b != 0);
    case kASValueInteger:
    case kASValueAtom:
    case kASValueUns:
      return a->p.u == b->p.u;
    case kASValueDouble:
      // The exact test comes first because two equal infinities have a difference that is not a
      // number. Otherwise 1.0 and 1.0000005 count as equal.
      return a->p.d == b->p.d || std::fabs(a->p.d - b->p.d) < 1e-6;
    case kASValueNull:
      return true;
    case kASValueString:
    case kASValueBinary:
      return BytesEqual(a, b);
    case kASValueText:
      return ASTextCompare(a->p.text, b->p.text) == 0;
    case kASValuePointer:
      // Pointers are equal by address; the data behind them is not looked at.
      return a->p.ptr->data == b->p.ptr->data;
    case kASValueCabinet:
      return ASCab_Equal(a->p.cab, b->p.cab);
    case kASValueInt64:
    case kASValueUns64:
      return a->p.u64 == b->p.u64;
    default:
      return false;
  }
}

// Copies one entry of src (by key id) into dst, replacing what dst holds there.
void CopyEntry(ASCab dst, ASInt32 id, const ASCabValue* value) {
  // What dst held is released before the copy is made, so a failed copy leaves dst without this
  // key, not with the old value.
  ASCabValue* slot = ASCabPrepareId(dst, id);
  try {
    ASCabCopyValue(slot, value);
  } catch (...) {
    ASCabRemoveSlot(dst, id);
    throw;
  }
  // The duplicate comes back without an owner, and without this link it could be destroyed while
  // dst still holds it.
  if (slot->type == kASValueCabinet) slot->p.cab->owner = dst;
}

void RemoveId(ASCab cab, ASInt32 id) {
  ASCabValue* value = ASCabFindId(cab, id);
  if (!value) return;
  // The slot is removed even if releasing its value raises; the error follows afterwards.
  const ASErrorCode code = ASCatchToCode([&] { ASCabDestroyValue(value); });
  ASCabRemoveSlot(cab, id);
  if (code) ASRaise(code);
}

}  // namespace

// The caller frees the array with ASFree. One extra element is allocated, so an empty cabinet
// still gives a real block.
void ASCabSortedIds(ASCab cab, ASInt32** idsOut, ASInt32* countOut) {
  const std::vector<ASInt32> ids = SortedIds(cab);
  *countOut = static_cast<ASInt32>(ids.size());
  *idsOut =
      static_cast<ASInt32*>(ASMallocOrRaise(ASMulSizeOrRaise(ids.size() + 1, sizeof(ASInt32))));
  if (!ids.empty()) std::memcpy(*idsOut, ids.data(), ids.size() * sizeof(ASInt32));
}

void ASCab_Enum(ASCab cab, ASCabEnumProc proc, void* clientData) {
  if (!cab || !proc) ASRaise(kASErrBadParm);
  const std::vector<ASInt32> ids = SortedIds(cab);
  for (ASInt32 id : ids) {
    // The proc may have removed this key meanwhile, so the id is looked up again. Keys added
    // during the run are not visited.
    const ASCabValue* value = ASCabFindId(cab, id);
    if (!value || value->type == kASValueUnknown) continue;
    ASBool more = true;
    const ASErrorCode code =
        ASCatchToCode([&] { more = proc(cab, ASCabKeyName(id), value->type, clientData); });
    if (code) ASRaise(code);
    if (!more) break;
  }
}

void ASCab_MakeEmpty(ASCab cab) {
  if (!cab) ASRaise(kASErrBadParm);
  for (ASInt32 id : SortedIds(cab)) RemoveId(cab, id);
}

void ASCab_DestroyEmpties(ASCab cab, ASBool recurse) {
  if (!cab) ASRaise(kASErrBadParm);
  for (ASInt32 id : SortedIds(cab)) {
    ASCabValue* value = ASCabFindId(cab, id);
    if (!value || value->type != kASValueCabinet) continue;
    // Inner cabinets go first: if "a" holds only an empty "b", then "b" is removed, "a" becomes
    // empty and is removed as well. Without recurse both stay.
    if (recurse && value->p.cab->count > 0) ASCab_DestroyEmpties(value->p.cab, true);
    if (value->p.cab->count == 0) RemoveId(cab, id);
  }
}

void ASCab_Copy(ASCab src, ASCab dst) {
  if (!src || !dst) ASRaise(kASErrBadParm);
  if (src == dst) return;
  // This merges: keys of dst that src lacks are kept, and those in both are replaced.
  for (ASInt32 id : SortedIds(src)) {
    const ASCabValue* value = ASCabFindId(src, id);
    if (value) CopyEntry(dst, id, value);
  }
}

ASCab ASCab_Dup(ASCab src) {
  if (!src) ASRaise(kASErrBadParm);
  ASCab copy = ASCab_New();
  try {
    ASCab_Copy(src, copy);
  } catch (...) {
    // Errors from the cleanup are swallowed so that the original one reaches the caller.
    ASCatchToCode([&] { ASCab_Destroy(copy); });
    throw;
  }
  return copy;
}

ASBool ASCab_ValueEqual(ASCab cab1, const char* path1, ASCab cab2, const char* path2) {
  return ValuesEqual(ASCabFind(cab1, path1), ASCabFind(cab2, path2));
}

ASBool ASCab_Equal(ASCab cab1, ASCab cab2) {
  if (cab1 == cab2) return true;
  if (!cab1 || !cab2 || cab1->count != cab2->count) return false;
  bool equal = true;
  ASCabEachSlot(cab1, [&](ASInt32 id, ASCabValue* value) {
    // The result is overwritten for each slot, so the walk has to stop at the first difference;
    // returning equal does that.
    equal = ValuesEqual(value, ASCabFindId(cab2, id));
    return equal;
  });
  if (!equal) return false;
  // Equal counts and every key of cab1 found in cab2 also cover the keys of cab2.
  return true;
}

// With theCab {a:1, b:2} and keysCab {a:1, b:3, c:4}, mode 0 leaves nothing, 1 leaves both, 2
// leaves b, 3 leaves a, 4 gives {a:1, b:3, c:4}, 5 gives {a:1, b:3}, and 6 gives {a:1, b:2, c:4}.
// Mode 7 removes the keys whose value in keysCab is null.
void ASCab_CombineByKeys(ASCab theCab, ASCab keysCab, ASInt32 mode) {
  if (!theCab || !keysCab) ASRaise(kASErrBadParm);
  if (mode == 1) {
    // This mode walks theCab, not keysCab, because it removes the keys that keysCab does not have.
    for (ASInt32 id : SortedIds(theCab)) {
      if (!ASCabFindId(keysCab, id)) RemoveId(theCab, id);
    }
    return;
  }
  // With one cabinet as both arguments the loop below would change the entries it is reading, so
  // nothing is done.
  if (mode < 0 || mode > 7 || theCab == keysCab) return;
  for (ASInt32 id : SortedIds(keysCab)) {
    const ASCabValue* key = ASCabFindId(keysCab, id);
    const ASCabValue* mine = ASCabFindId(theCab, id);
    switch (mode) {
      case 0:
        RemoveId(theCab, id);
        break;
      case 2:
        if (ValuesEqual(mine, key)) RemoveId(theCab, id);
        break;
      case 3:
        if (!ValuesEqual(mine, key)) RemoveId(theCab, id);
        break;
      case 4:
        CopyEntry(theCab, id, key);
        break;
      case 5:
        if (mine) CopyEntry(theCab, id, key);
        break;
      case 6:
        if (!mine) CopyEntry(theCab, id, key);
        break;
      case 7:
        if (key->type == kASValueNull) RemoveId(theCab, id);
        break;
      default:
        break;
    }
  }
}

ASBool ASCab_RenameKey(ASCab cab, const char* oldKey, const char* newKey) {
  if (!cab || !oldKey || !newKey || std::strchr(oldKey, ':') || std::strchr(newKey, ':')) {
    ASRaise(kASErrBadParm);
  }
  const std::size_t oldLength = std::strlen(oldKey), newLength = std::strlen(newKey);
  if (oldLength >= kASCabMaxComponent || newLength >= kASCabMaxComponent) ASRaise(kASErrBadParm);
  const ASInt32 oldId = ASCabKeyId(oldKey, static_cast<ASInt32>(oldLength), false);
  const ASInt32 newId = ASCabKeyId(newKey, static_cast<ASInt32>(newLength), false);
  if (oldId < 0 || newId < 0) ASRaise(kASErrBadParm);
  if (oldId == newId) return true;
  ASCabValue* old = ASCabFindId(cab, oldId);
  if (!old) return false;
  // The value is copied out before the new slot is prepared, since that step can insert into the
  // same table. Whatever the new key held is destroyed.
  const ASCabValue moved = *old;
  ASCabValue* slot = ASCabPrepareId(cab, newId);
  // The new slot may have moved nothing: table values keep their addresses.
  *slot = moved;
  old = ASCabFindId(cab, oldId);
  // The payload now belongs to the new slot, so the old one is marked empty and removed without
  // releasing anything. A nested cabinet keeps its owner, as the holder is the same.
  old->type = kASValueUnknown;
  ASCabRemoveSlot(cab, oldId);
  return true;
}

// Strings, texts and binaries are copied, so the list stays the caller's. If an entry fails, the
// partly built cabinet is destroyed and the error goes on.
ASCab ASCab_FromEntryList(const ASCabEntry* entries) {
  if (!entries) ASRaise(kASErrBadParm);
  ASCab cab = ASCab_New();
  try {
    for (const ASCabEntry* e = entries; e->key; ++e) {
      switch (e->type) {
        case kASValueBool:
          ASCab_PutBool(cab, e->key, static_cast<ASUns16>(e->intValue));
          break;
        case kASValueInteger:
          ASCab_PutInt(cab, e->key, e->intValue);
          break;
        case kASValueAtom:
          ASCab_PutAtom(cab, e->key, static_cast<ASAtom>(e->intValue));
          break;
        case kASValueDouble:
          ASCab_PutDouble(cab, e->key, e->doubleValue);
          break;
        case kASValueString: {
          const char* s = static_cast<const char*>(e->ptrValue);
          if (!s) ASRaise(kASErrBadParm);
          // The key is checked before the copy is made, so a bad key raises with nothing to free.
          ASCabCheckKey(e->key);
          const std::size_t n = std::strlen(s) + 1;
          char* copy = static_cast<char*>(ASMallocOrRaise(n));
          std::memcpy(copy, s, n);
          try {
            ASCab_PutString(cab, e->key, copy);
          } catch (...) {
            // A put that raises has not taken the copy, so it is freed here.
            ASFree(copy);
            throw;
          }
          break;
        }
        case kASValueText: {
          ASCabCheckKey(e->key);
          ASText text = ASTextFromScriptText(static_cast<const char*>(e->ptrValue), e->intValue);
          try {
            ASCab_PutText(cab, e->key, text);
          } catch (...) {
            ASTextDestroy(text);
            throw;
          }
          break;
        }
        case kASValueBinary: {
          // A null pointer is accepted with size 0, which stores an empty binary value.
          if (e->intValue < 0 || (!e->ptrValue && e->intValue > 0)) ASRaise(kASErrBadParm);
          ASCabCheckKey(e->key);
          void* copy = ASMallocOrRaise(e->intValue > 0 ? static_cast<std::size_t>(e->intValue) : 1);
          if (e->intValue > 0)
            std::memcpy(copy, e->ptrValue, static_cast<std::size_t>(e->intValue));
          try {
            ASCab_PutBinary(cab, e->key, copy, e->intValue);
          } catch (...) {
            ASFree(copy);
            throw;
          }
          break;
        }
        case kASValueNull:
          ASCab_PutNull(cab, e->key);
          break;
        case kASValueUns:
          // Unsigned and 64-bit values come from doubleValue, not intValue: 3000000000 does not
          // fit a signed 32-bit integer but is exact as a double. Beyond 2^53 a double can no
          // longer hold every integer.
          ASCab_PutUns(cab, e->key, static_cast<ASUns32>(ASCabTruncToInt64(e->doubleValue)));
          break;
        case kASValueInt64:
          ASCab_PutInt64(cab, e->key, ASCabTruncToInt64(e->doubleValue));
          break;
        case kASValueUns64:
          ASCab_PutUns64(cab, e->key, static_cast<ASUns64>(ASCabTruncToInt64(e->doubleValue)));
          break;
        // Pointer and cabinet values cannot be given in a list and raise like an unknown type.
        default:
          ASRaise(kASErrBadParm);
      }
    }
  } catch (...) {
    ASCatchToCode([&] { ASCab_Destroy(cab); });
    throw;
  }
  return cab;
}
