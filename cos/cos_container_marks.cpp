// Key and index marks of containers, kept by the document under the container's identifier word
// and read by the garbage-collecting save.
#include <algorithm>

#include "cos/cos_bodies_private.h"

// Records which array indices and dictionary keys are marked, and lists or drops values by those
// marks. Only marking creates the document's store; lookups go through IndexMarks and KeyMarks,
// which return null when nothing was recorded. Index lists are kept ascending and free of repeats,
// which the binary searches rely on, and the inserted, removed and cut functions keep them in step
// with the array's elements.
CosDocMarks& CosDocGetMarks(CosDoc doc) {
  if (!doc->marks) doc->marks = new CosDocMarks();
  return *doc->marks;
}

namespace {

AS_vector<ASInt32>* IndexMarks(CosObj array) {
  CosDoc doc = CosObjGetDoc(array);
  if (!doc || !doc->marks) return nullptr;
  // The pointer leads into the document's map, so it holds only while this container's entry stays
  // there.
  auto found = doc->marks->indices.find(array.value);
  return found == doc->marks->indices.end() ? nullptr : &found->second;
}

CosStringAtomSet* KeyMarks(CosObj dict) {
  CosDoc doc = CosObjGetDoc(dict);
  if (!doc || !doc->marks) return nullptr;
  auto found = doc->marks->keys.find(dict.value);
  return found == doc->marks->keys.end() ? nullptr : &found->second;
}

}  // namespace

// Marks at or after the insertion point move up with their elements: inserting at 2 turns marks 1,
// 2, 5 into 1, 3, 6. The order of the list is unchanged.
void CosArrayMarksInserted(CosObj array, ASInt32 index) {
  if (AS_vector<ASInt32>* marks = IndexMarks(array))
    for (ASInt32& mark : *marks)
      if (mark >= index) ++mark;
}

void CosArrayMarksRemoved(CosObj array, ASInt32 index) {
  AS_vector<ASInt32>* marks = IndexMarks(array);
  if (!marks) return;
  // The removed element's own mark has to go before the shift. Removing index 2 turns marks 1, 2,
  // 5 into 1, 4; without this step the mark 2 would stay and pass to the next element.
  marks->erase(std::remove(marks->begin(), marks->end(), index), marks->end());
  for (ASInt32& mark : *marks)
    if (mark > index) --mark;
}

void CosArrayMarksCut(CosObj array, ASInt32 length) {
  AS_vector<ASInt32>* marks = IndexMarks(array);
  if (!marks) return;
  // Since the list ascends, everything from the first mark not below the new length goes: a cut to
  // 3 leaves only 1 of marks 1, 3, 5.
  marks->erase(std::lower_bound(marks->begin(), marks->end(), length), marks->end());
}

void CosArrayMarkIndex(CosObj array, ASInt32 index, ASUns16 mark) {
  const ArrayBody* body = CosArrayBodyOf(array, nullptr);
  // An index outside the array is ignored rather than raised, but the body lookup above still
  // raises for a value of the wrong kind.
  if (index < 0 || static_cast<ASUns32>(index) >= body->Length()) return;
  if (mark) {
    AS_vector<ASInt32>& marks = CosDocGetMarks(CosObjGetDoc(array)).indices[array.value];
    auto at = std::lower_bound(marks.begin(), marks.end(), index);
    // Inserting at the lower bound keeps the list ascending, and the test before it keeps a second
    // marking from adding a repeat.
    if (at == marks.end() || *at != index) marks.insert(at, index);
  } else if (AS_vector<ASInt32>* marks = IndexMarks(array)) {
    auto at = std::lower_bound(marks->begin(), marks->end(), index);
    if (at != marks->end() && *at == index) marks->erase(at);
  }
}

ASBool CosArrayIsIndexMarked(CosObj array, ASInt32 index) {
  const ArrayBody* body = CosArrayBodyOf(array, nullptr);
  if (index < 0 || static_cast<ASUns32>(index) >= body->Length()) return 0;
  const AS_vector<ASInt32>* marks = IndexMarks(array);
  return marks && std::binary_search(marks->begin(), marks->end(), index) ? 1 : 0;
}

void CosDictMarkKey(CosObj dict, const char* key, ASUns16 mark) {
  if (!key) ASRaise(kASErrBadParm);
  // Called only for its kind check; the key need not be present in the dictionary to be marked.
  CosDictBodyOf(dict, nullptr, nullptr);
  if (mark) {
    CosDocGetMarks(CosObjGetDoc(dict)).keys[dict.value].insert(CTesselStringAtom(key));
  } else if (CosStringAtomSet* marks = KeyMarks(dict)) {
    marks->erase(CTesselStringAtom(key));
  }
}

ASBool CosDictIsKeyMarked(CosObj dict, const char* key) {
  if (!key) ASRaise(kASErrBadParm);
  CosDictBodyOf(dict, nullptr, nullptr);
  const CosStringAtomSet* marks = KeyMarks(dict);
  return marks && marks->count(CTesselStringAtom(key)) ? 1 : 0;
}

void CosArrayEnumUnmarked(CosObj array, CosObjEnumProc proc, void* clientData) {
  if (!proc) ASRaise(CosRecoverable(kCosErrExpectedProc));
  const CosObjStore& held = CosArrayBodyOf(array, nullptr)->Elements();
  // Elements and marks are both copied before the first call, so a proc that edits the array or
  // its marks does not disturb the walk. The proc's result is not used, so it cannot stop early.
  const AS_vector<CosObj> elements(held.begin(), held.end());
  AS_vector<ASInt32> marked;
  if (const AS_vector<ASInt32>* marks = IndexMarks(array)) marked = *marks;
  for (ASUns32 i = 0; i < elements.size(); ++i) {
    if (std::binary_search(marked.begin(), marked.end(), static_cast<ASInt32>(i))) continue;
    proc(elements[i], CosNewNull(), clientData);
  }
}

void CosDictEnumUnmarked(CosObj dict, CosObjEnumProc proc, void* clientData) {
  if (!proc) ASRaise(CosRecoverable(kCosErrExpectedProc));
  const auto entries = CosDictBodyOf(dict, nullptr, nullptr)->Snapshot();
  CosStringAtomSet marked;
  if (const CosStringAtomSet* marks = KeyMarks(dict)) marked = *marks;
  for (const auto& [key, value] : entries)
    if (!marked.count(key)) proc(value, CosNewNull(), clientData);
}

void CosArrayDropMarked(CosObj array, const AS_vector<ASInt32>& indices) {
  ObjMaster* master;
  ArrayBody* body = CosArrayBodyOf(array, &master);
  AS_vector<CosObj> dropped;
  {
    MasterLock lock(master);
    for (ASInt32 index : indices) {
      if (index < 0) continue;
      // Stopping here relies on ascending indices: the ones that follow would be out of range as
      // well.
      if (static_cast<ASUns32>(index) >= body->Length()) break;
      CosObj& slot = body->Elements()[static_cast<size_t>(index)];
      // An indirect element is only a reference to an object that stands on its own, so it is left
      // in place.
      if (slot.indirect) continue;
      CosObj old = slot;
      // The slot becomes null instead of being erased, so the array keeps its length and the
      // remaining indices still name the same elements.
      slot = CosNewNull();
      dropped.push_back(old);
      CosDropErrors([&] { CosObjSetContainer(old, CosNewNull(), 0); });
    }
  }
  // The trees are destroyed after the lock's scope ends, when no slot of the array holds them any
  // more.
  for (const CosObj& old : dropped) CosObjDestroyTree(old, 1);
}

void CosDictDropMarked(CosObj dict, const CosStringAtomSet& keys) {
  ObjMaster* master;
  DictBody* body = CosDictBodyOf(dict, &master, nullptr);
  AS_vector<CosObj> dropped;
  {
    MasterLock lock(master);
    // The loop walks a snapshot because Unlink changes the table, which ForEach forbids during a
    // visit.
    for (const auto& [key, value] : body->Snapshot()) {
      if (value.indirect || !keys.count(key)) continue;
      CosObj old = value;
      body->Unlink(key, &old);
      CosDropErrors([&] { CosObjSetContainer(old, CosNewNull(), 0); });
      dropped.push_back(value);
    }
  }
  for (const CosObj& old : dropped) CosObjDestroyTree(old, 1);
}

namespace {

// The container of an identifier word while it is live and of the given kinds, else null.
CosObj LiveContainer(ASUns32 id, ASInt32 kind) {
  ObjMaster* master = ObjMasterFromId(id);
  if (!master || master->state == kCosMasterFree || master->state == kCosMasterUninit)
    return CosNewNull();
  const CosObj obj = master->GetCosObj();
  const CosType type = CosObjGetType(obj);
  // A stream is accepted where a dictionary is asked for, because marking a key through a stream
  // files the mark under the stream's own value.
  if (type == kind || (kind == CosDict && type == CosStream)) return obj;
  return CosNewNull();
}

}  // namespace

void CosDocEnumMarkedValues(CosDoc doc, CosDocMarkedValueProc proc, void* clientData) {
  if (!proc) ASRaise(CosRecoverable(kCosErrExpectedProc));
  if (!doc->marks) return;
  // Copies: the proc may change marks and containers.
  const auto keys = doc->marks->keys;
  const auto indices = doc->marks->indices;
  for (const auto& [id, set] : keys) {
    // Marks can outlast their container. The proc is then still called once for each mark, with
    // null as the value.
    const CosObj dict = LiveContainer(id, CosDict);
    for (const CTesselStringAtom& key : set)
      proc(dict == CosNewNull() ? CosNewNull() : CosDictGetByStringAtom(dict, key), clientData);
  }
  for (const auto& [id, list] : indices) {
    const CosObj array = LiveContainer(id, CosArray);
    for (ASInt32 index : list)
      proc(array == CosNewNull() ? CosNewNull() : CosArrayGet(array, index), clientData);
  }
}

ASBool CosDocHasMarks(CosDoc doc) {
  // The store can exist with both maps empty, so its presence alone does not count as having
  // marks.
  return doc->marks && (!doc->marks->keys.empty() || !doc->marks->indices.empty()) ? 1 : 0;
}
