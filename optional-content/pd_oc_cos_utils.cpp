// Object-level helpers of optional content: kind tests, array edits (also through nested arrays
// such as Order and RBGroups), record lists, policy names, intent lists and refresh paths.
#include <cstring>

#include "optional-content/pd_oc_records.h"
#include "support/core/as_errors.h"

namespace {

// For an indirect object the kind byte is masked out, so two handles of one object that differ
// only in that byte compare as equal: 0x00012A06 and 0x00012A07 both become 0x00012A00. Direct
// values keep the byte, because there the kind helps tell them apart.
ASUns32 FirstWord(const CosObj& obj) {
  ASUns32 word;
  std::memcpy(&word, &obj, sizeof word);
  // The kind byte is the low byte of the first word.
  return obj.indirect ? (word & 0xFFFFFF00u) : word;
}

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Arrays entered on the current walk, so an array that holds itself is not entered again.
using ArrayPath = OCSetOf<CosObj, OCCosObjLess>;

// Allocates count + 1 slots but writes only the last; the slots before it stay uninitialised until
// the caller fills them. A caller that stores fewer than count atoms has to put its own terminator
// behind them.
ASAtom* NewAtomList(ASInt32 count) {
  auto* list = static_cast<ASAtom*>(
      ASMallocOrRaise(ASMulSizeOrRaise(static_cast<ASSize>(count) + 1, sizeof(ASAtom))));
  list[count] = ASAtomNull;
  return list;
}

}  // namespace

// Orders by the masked first word, then by value. A set takes two handles for one element when
// neither is less, which the visited sets of the walks below depend on.
bool OCCosObjLess::operator()(const CosObj& a, const CosObj& b) const {
  const ASUns32 fa = FirstWord(a);
  const ASUns32 fb = FirstWord(b);
  if (fa != fb) return fa < fb;
  return a.value < b.value;
}

ASBool CosObjIsArray(CosObj obj) { return CosObjGetType(obj) == CosArray; }
ASBool CosObjIsDictOrStream(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  return type == CosDict || type == CosStream;
}
ASBool CosObjIsName(CosObj obj) { return CosObjGetType(obj) == CosName; }
ASBool CosObjIsNumber(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  return type == CosInteger || type == CosReal;
}
ASBool CosObjIsString(CosObj obj) { return CosObjGetType(obj) == CosString; }

// An entry that is missing or not an array is overwritten with a new empty array, so an old value
// of another kind is lost. With no dictionary or stream to write to, the result is null.
CosObj OCDictGetOrNewArray(CosObj dict, ASAtom key) {
  if (!CosObjIsDictOrStream(dict)) return CosNewNull();
  const CosObj value = CosDictGet(dict, key);
  if (CosObjIsArray(value)) return value;
  CosDictPut(dict, key, CosNewArray(CosObjGetDoc(dict), 0, 0));
  // The dictionary may keep a copy of what it was given.
  return CosDictGet(dict, key);
}

CosObj OCDictGetArray(CosObj dict, ASAtom key) {
  if (!CosObjIsDictOrStream(dict)) return CosNewNull();
  const CosObj value = CosDictGet(dict, key);
  return CosObjIsArray(value) ? value : CosNewNull();
}

ASInt32 OCArrayFind(CosObj obj, CosObj array, ASInt32 start) {
  if (!CosObjIsArray(array)) return -1;
  const ASInt32 length = CosArrayLength(array);
  // A negative start counts as 0, and one at or past the end skips the loop and gives -1.
  for (ASInt32 i = start < 0 ? 0 : start; i < length; ++i)
    if (CosObjEqual(CosArrayGet(array, i), obj)) return i;
  return -1;
}

void OCArrayRemoveAt(CosObj array, ASInt32 index) {
  if (CosObjIsArray(array)) CosArrayRemoveAt(array, index);
}

void OCArrayAppend(CosObj array, CosObj obj) {
  if (CosObjIsArray(array)) CosArrayInsert(array, CosArrayLength(array), obj);
}

void OCArrayRemoveAll(CosObj array, CosObj obj) {
  if (!CosObjIsArray(array)) return;
  // The search resumes at i, not i + 1, because the removal moves the next element into slot i.
  // Removing B from [A, B, B, C] finds it at index 1 twice and leaves [A, C].
  for (ASInt32 i = OCArrayFind(obj, array, 0); i >= 0; i = OCArrayFind(obj, array, i))
    CosArrayRemoveAt(array, i);
}

void OCArrayAppendUnique(CosObj array, CosObj obj) {
  if (CosObjIsArray(array) && OCArrayFind(obj, array, 0) < 0) OCArrayAppend(array, obj);
}

ASInt32 OCListCount(_t_PDOCG* const* list) {
  ASInt32 count = 0;
  if (list)
    while (list[count]) ++count;
  return count;
}

CosObj OCListToCosArray(_t_PDOCG* const* list, ASInt32 count, CosDoc doc) {
  const CosObj array = CosNewArray(doc, 0, count > 0 ? count : 0);
  // Stops at count or at the list's null terminator, whichever comes first; a count of zero or
  // less gives an empty array.
  for (ASInt32 i = 0; i < count && list && list[i]; ++i) CosArrayInsert(array, i, list[i]->obj);
  return array;
}

void OCArrayReplaceDeep(CosObj array, CosObj oldObj, CosObj newObj) {
  if (!CosObjIsArray(array)) return;
  // Each array is searched once, without recursion, so nesting depth and arrays that hold
  // themselves cannot exhaust the stack.
  ArrayPath visited{array};
  OCListOf<CosObj> pending{array};
  while (!pending.empty()) {
    const CosObj current = pending.front();
    pending.pop_front();
    const ASInt32 length = CosArrayLength(current);
    // Replacing an element keeps the length, so it can be read once. Equality is tested before the
    // array test: an array equal to oldObj is replaced whole and its content is not searched.
    for (ASInt32 i = 0; i < length; ++i) {
      const CosObj element = CosArrayGet(current, i);
      if (CosObjEqual(element, oldObj))
        CosArrayPut(current, i, newObj);
      else if (CosObjIsArray(element) && visited.insert(element).second)
        pending.push_back(element);
    }
  }
}

void OCArrayRemoveDeep(CosObj obj, CosObj array) {
  if (!CosObjIsArray(array)) return;
  // Every array is entered once, so one that holds itself (or a cycle of them) ends the walk.
  ArrayPath visited;
  struct Frame {
    CosObj array;
    // Index still to be looked at, kept per level so that a parent resumes where it left off once
    // a nested array is finished.
    ASInt32 next;
  };
  OCListOf<Frame> stack;
  visited.insert(array);
  stack.push_front({array, 0});
  while (!stack.empty()) {
    Frame& top = stack.front();
    if (top.next >= CosArrayLength(top.array)) {
      stack.pop_front();
      continue;
    }
    const CosObj element = CosArrayGet(top.array, top.next);
    if (CosObjEqual(element, obj)) {
      // The index stays where it is after a removal, since the following element has moved into
      // this slot. The loop also reads the length again on each turn for that reason.
      CosArrayRemoveAt(top.array, top.next);
      continue;
    }
    // Advanced before the nested frame is pushed, so the parent continues behind the nested array
    // when that frame is popped.
    ++top.next;
    if (CosObjIsArray(element) && visited.insert(element).second) stack.push_front({element, 0});
  }
}

// The caller owns the returned list. It gets null, not an empty list, when no element yields a
// record.
_t_PDOCG** OCRecordListFromCosArray(CosObj array) {
  if (!CosObjIsArray(array)) return nullptr;
  const ASInt32 length = CosArrayLength(array);
  if (length <= 0) return nullptr;
  // Sized for the case that each element yields a record, plus the terminator. Elements without a
  // record are skipped and leave no gap.
  auto* list = static_cast<_t_PDOCG**>(
      ASMallocOrRaise(ASMulSizeOrRaise(static_cast<ASSize>(length) + 1, sizeof(_t_PDOCG*))));
  ASInt32 n = 0;
  // Errors are caught here so that the list can be freed before the error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; i < length; ++i)
      if (_t_PDOCG* ocg = OCGRecordFromCosObj(CosArrayGet(array, i), 0)) list[n++] = ocg;
  });
  list[n] = nullptr;
  if (code || n == 0) {
    ASFree(list);
    if (code) ASRaise(code);
    return nullptr;
  }
  return list;
}

ASAtom OCPolicyToAtom(ASInt32 code) {
  static const char* const kNames[] = {"AllOn", "AnyOn", "AnyOff", "AllOff"};
  // The code is the index into the table: 0 gives AllOn, 2 gives AnyOff. Any code outside 0 to 3
  // gives the null atom, which OCPolicyToCosName turns into a null object.
  return code >= 0 && code <= 3 ? Atom(kNames[code]) : ASAtomNull;
}

CosObj OCPolicyToCosName(ASInt32 code, CosDoc doc) {
  const ASAtom atom = OCPolicyToAtom(code);
  return atom == ASAtomNull ? CosNewNull() : CosNewName(doc, 0, atom);
}

// A missing Intent, or one that is neither name nor array, reads as the single atom View, while an
// empty array gives an empty list. The returned list belongs to the caller.
ASAtom* OCIntentListRead(CosObj dict, ASBool allowAll) {
  const CosObj intent =
      CosObjIsDictOrStream(dict) ? CosDictGet(dict, Atom("Intent")) : CosNewNull();
  if (CosObjIsName(intent)) {
    const ASAtom name = CosNameValue(intent);
    if (!allowAll && name == Atom("All")) ASRaise(kPDOCErrNotAllowed);
    ASAtom* list = NewAtomList(1);
    list[0] = name;
    return list;
  }
  if (CosObjIsArray(intent)) {
    const ASInt32 length = CosArrayLength(intent);
    ASAtom* list = NewAtomList(length);
    ASInt32 n = 0;
    const ASErrorCode code = ASCatchToCode([&] {
      for (ASInt32 i = 0; i < length; ++i) {
        const CosObj element = CosArrayGet(intent, i);
        if (CosObjIsName(element)) list[n++] = CosNameValue(element);
      }
    });
    // Terminates behind the names kept, not at the array's length: [/View 5 /Design] has length 3
    // but puts the terminator at index 2.
    list[n] = ASAtomNull;
    if (code) {
      ASFree(list);
      ASRaise(code);
    }
    return list;
  }
  ASAtom* list = NewAtomList(1);
  list[0] = Atom("View");
  return list;
}

// An empty or null list removes the entry, one atom is written as a plain name, several as an
// array. allowAll matters only for the single atom; All beside other intents is refused either
// way.
void OCIntentListWrite(const ASAtom* list, CosObj dict, ASBool allowAll) {
  if (!CosObjIsDictOrStream(dict)) return;
  const ASAtom key = Atom("Intent");
  const ASAtom all = Atom("All");
  ASInt32 count = 0;
  if (list)
    while (list[count] != ASAtomNull) ++count;
  if (count == 0) {
    CosDictRemove(dict, key);
    return;
  }
  CosDoc doc = CosObjGetDoc(dict);
  if (count == 1) {
    if (!allowAll && list[0] == all) ASRaise(kPDOCErrNotAllowed);
    CosDictPut(dict, key, CosNewName(doc, 0, list[0]));
    return;
  }
  const CosObj array = CosNewArray(doc, 0, count);
  for (ASInt32 i = 0; i < count; ++i) {
    if (list[i] == all) {
      CosObjDestroy(array);
      ASRaise(kPDOCErrNotAllowed);
    }
    CosArrayInsert(array, i, CosNewName(doc, 0, list[i]));
  }
  // Written last, so a refused list leaves the old entry as it was.
  CosDictPut(dict, key, array);
}

// ---- Refresh paths ----

namespace {

struct StepSearch {
  CosObj child;
  ASAtom key;
  ASBool found;
};

ASBool FindKey(CosObj key, CosObj value, void* clientData) {
  auto* search = static_cast<StepSearch*>(clientData);
  // Returning 1 goes on with the enumeration and 0 ends it, so the first key holding the child is
  // taken.
  if (!CosObjEqual(value, search->child)) return 1;
  search->key = CosNameValue(key);
  search->found = 1;
  return 0;
}

}  // namespace

// Climbs from obj to the nearest indirect object, which becomes the root. For the second element
// of a direct array under key K of an indirect dictionary, the steps read K, then index 1. An obj
// that is itself indirect gives a root and no steps.
void ObjRefreshPathMake(CosObj obj, ObjRefreshPath* path) {
  path->steps.clear();
  path->root = CosNewNull();
  CosObj child = obj;
  // Each step climbs one container; a chain longer than the document's objects cannot be real.
  for (ASInt32 guard = 0; guard < 100000; ++guard) {
    if (CosObjIsIndirect(child)) {
      path->root = child;
      return;
    }
    const CosObj container = CosObjGetContainer(child);
    ObjRefreshStep step{CosObjGetType(container), 0, 0};
    if (step.kind == CosDict || step.kind == CosStream) {
      StepSearch search{child, ASAtomNull, 0};
      // The keys of a stream sit in its dictionary, so that is what gets searched.
      CosObjEnum(step.kind == CosStream ? CosStreamDict(container) : container, FindKey, &search);
      step.found = search.found;
      step.keyOrIndex = static_cast<ASInt32>(search.key);
    } else if (step.kind == CosArray) {
      const ASInt32 index = OCArrayFind(child, container, 0);
      step.found = index >= 0;
      step.keyOrIndex = index;
    }
    if (!step.found || CosObjIsNull(container)) {
      // One link that cannot be found makes the whole path useless; the null root makes
      // ObjRefreshPathResolve answer null.
      path->steps.clear();
      path->root = CosNewNull();
      return;
    }
    // Pushed in front because the climb goes upward while resolving goes from the root down.
    path->steps.push_front(step);
    if (CosObjIsIndirect(container)) {
      path->root = container;
      return;
    }
    child = container;
  }
  path->steps.clear();
}

CosObj ObjRefreshPathResolve(const ObjRefreshPath& path) {
  CosObj current = path.root;
  for (const ObjRefreshStep& step : path.steps) {
    if (CosObjIsNull(current)) break;
    if (!step.found) return CosNewNull();
    if (step.kind == CosArray) {
      // keyOrIndex is an index for arrays and an atom otherwise. The current object's kind is
      // checked again, since the document may have changed after the path was made; a mismatch
      // gives null.
      current = CosObjIsArray(current) ? CosArrayGet(current, step.keyOrIndex) : CosNewNull();
    } else {
      current = CosObjIsDictOrStream(current)
                    ? CosDictGet(current, static_cast<ASAtom>(step.keyOrIndex))
                    : CosNewNull();
    }
  }
  return current;
}
