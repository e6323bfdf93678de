// Dictionary entries that hold one value or an array of values, kept minimal: one element is
// stored bare, none removes the key.
#include "cos/cos_private.h"
#include "cos/cos_typed_values.h"

namespace {
// Keeps a key's entry in one of two shapes, a bare value or an array, so callers can count, read,
// insert, replace and remove without first asking which shape is there. Inserting beside a bare
// value turns the entry into an array; the removing functions hand what is left of an array to the
// collapse step, which undoes that. Searches by value go by CosObjEqual and stop at the first
// match, so later duplicates stay.
ASInt32 FindEqual(CosObj array, CosObj value) {
  const ASInt32 length = CosArrayLength(array);
  for (ASInt32 i = 0; i < length; ++i)
    if (CosObjEqual(CosArrayGet(array, i), value)) return i;
  return -1;
}
}  // namespace

ASInt32 CosDictEntryCount(CosObj dict, ASAtom key, CosType kind) {
  CosObj entry = CosDictGet(dict, key);
  if (CosObjIsNull(entry)) return 0;
  const CosType entryKind = CosObjGetType(entry);
  if (entryKind == CosArray) return CosArrayLength(entry);
  // An array counts in full whatever its elements are; kind matters just for a bare value.
  return entryKind == kind ? 1 : 0;
}

CosObj CosDictEntryGetAt(CosObj dict, ASAtom key, ASInt32 index) {
  CosObj entry = CosDictGet(dict, key);
  if (CosObjGetType(entry) == CosArray) return CosArrayGet(entry, index);
  return index == 0 ? entry : CosNewNull();
}

ASAtom CosDictEntryNameAt(CosObj dict, ASAtom key, ASInt32 index) {
  CosObj value = CosDictEntryGetAt(dict, key, index);
  return CosObjIsNull(value) ? ASAtomNull : CosNameValue(value);
}

void CosDictEntryInsertAt(CosObj dict, ASAtom key, CosObj value, ASInt32 position) {
  CosObj entry = CosDictGet(dict, key);
  if (CosObjIsNull(entry)) {
    CosDictPut(dict, key, value);
    return;
  }
  if (CosObjGetType(entry) == CosArray) {
    // position names the element to insert after, so -1 puts the value first and 0 puts it second.
    CosArrayInsert(entry, position + 1, value);
    return;
  }
  CosObj array = CosNewArray(CosObjGetDoc(dict), 0, 2);
  try {
    // The old value leaves the dictionary first: a direct value has one container.
    CosDictRemove(dict, key);
    CosArrayPut(array, 0, position == -1 ? value : entry);
    CosArrayPut(array, 1, position == -1 ? entry : value);
    CosDictPut(dict, key, array);
  } catch (...) {
    // Undo for a failure halfway: if the key is empty by now, the old value leaves the new array
    // and goes back under the key. Errors raised here are dropped so that the first one reaches
    // the caller.
    CosDropErrors([&] {
      if (CosObjIsNull(CosDictGet(dict, key))) {
        const ASInt32 at = CosArrayFind(array, entry);
        if (at >= 0) CosArrayRemoveAt(array, at);
        CosDictPut(dict, key, entry);
      }
    });
    CosDropErrors([&] { CosObjDestroy(array); });
    throw;
  }
}

ASInt32 CosDictEntryCollapse(CosObj dict, CosObj array, ASAtom key) {
  const ASInt32 length = CosArrayLength(array);
  if (length == 0) {
    CosDictRemove(dict, key);
  } else if (length == 1) {
    CosObj element = CosArrayGet(array, 0);
    // Taken out of the array first, since the dictionary is about to become its container.
    CosArrayRemoveAt(array, 0);
    CosDictPut(dict, key, element);
  }
  // This is the length before collapsing, so 1 means the element has replaced the array.
  return length;
}

void CosDictEntryReplace(CosObj dict, ASAtom key, CosObj oldValue, CosObj newValue) {
  CosObj entry = CosDictGet(dict, key);
  if (CosObjGetType(entry) == CosArray) {
    const ASInt32 at = FindEqual(entry, oldValue);
    if (at >= 0) CosArrayPut(entry, at, newValue);
  } else if (!CosObjIsNull(entry) && CosObjEqual(entry, oldValue)) {
    CosDictPut(dict, key, newValue);
  }
}

void CosDictEntryRemoveValue(CosObj dict, ASAtom key, CosObj value) {
  CosObj entry = CosDictGet(dict, key);
  if (CosObjGetType(entry) == CosArray) {
    const ASInt32 at = FindEqual(entry, value);
    if (at < 0) return;
    CosArrayRemoveAt(entry, at);
    CosDictEntryCollapse(dict, entry, key);
  } else if (!CosObjIsNull(entry) && CosObjEqual(entry, value)) {
    CosDictRemove(dict, key);
  }
}

void CosDictEntryRemoveAt(CosObj dict, ASAtom key, ASInt32 index) {
  CosObj entry = CosDictGet(dict, key);
  // A bare value is removed only when it is a dictionary and index is 0; other bare types stay.
  const CosType kind = CosObjGetType(entry);
  if (kind == CosArray) {
    CosArrayRemoveAt(entry, index);
    CosDictEntryCollapse(dict, entry, key);
  } else if (kind == CosDict && index == 0) {
    CosDictRemove(dict, key);
  }
}

void CosDictPutKAt(CosObj dict, ASInt32 index, CosObj value) {
  const ASAtom key = ASAtomFromString("K");
  CosObj entry = CosDictGet(dict, key);
  if (CosObjGetType(entry) == CosArray)
    CosArrayPut(entry, index, value);
  else
    CosDictPut(dict, key, value);
}
