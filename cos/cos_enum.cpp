// Walks over the entries of dictionaries, arrays and streams that tolerate changes made by the
// procedure, and the destruction of the direct objects a container holds.
#include "cos/cos_bodies_private.h"

namespace {

// Installs a walk in its array for the walk's duration, so changes protect it.
class ArrayWalkScope {
 public:
  ArrayWalkScope(ArrayBody* body, ArrayBody::ECRec* rec) : body_(body) {
    rec->outer = body_->walk;
    body_->walk = rec;
  }
  ~ArrayWalkScope() { body_->walk = body_->walk->outer; }
  ArrayWalkScope(const ArrayWalkScope&) = delete;
  ArrayWalkScope& operator=(const ArrayWalkScope&) = delete;

 private:
  ArrayBody* body_;
};

ASBool WalkArray(ObjMaster* master, CosObjEnumProc proc, void* clientData) {
  auto* body = static_cast<ArrayBody*>(master->GetBody());
  ArrayBody::ECRec walk;
  walk.end = body->Length();
  ArrayWalkScope scope(body, &walk);
  while (walk.current < walk.end) {
    const CosObj element =
        walk.taken ? walk.snapshot[walk.current] : body->Elements()[walk.current];
    ++walk.current;
    if (!proc(element, CosNewNull(), clientData)) return 0;
  }
  return 1;
}

ASBool WalkDict(ObjMaster* master, CosObjEnumProc proc, void* clientData) {
  auto* body = static_cast<DictBody*>(master->GetBody());
  const auto entries = body->Snapshot();
  CosDoc doc = master->Doc();
  for (const auto& [key, value] : entries) {
    if (value == CosNewNull() || CosObjGetType(value) == CosNull) continue;
    const CosObj name = CosNewNameFromStringAtom(doc, 0, key);
    if (!proc(name, value, clientData)) return 0;
  }
  return 1;
}

}  // namespace

ASBool CosObjEnum(CosObj obj, CosObjEnumProc proc, void* clientData) {
  if (!proc) ASRaise(CosRecoverable(kCosErrExpectedProc));
  if (obj == CosNewNull()) return 1;
  CosObjectRec view(&obj, kCosKindAny, true);
  if (!view.master) return 1;
  switch (view.Kind()) {
    case CosDict: {
      MasterLock lock(view.master);
      return WalkDict(view.master, proc, clientData);
    }
    case CosArray: {
      MasterLock lock(view.master);
      return WalkArray(view.master, proc, clientData);
    }
    case CosStream: {
      MasterLock lock(view.master);
      return proc(CosStreamDict(obj), CosNewNull(), clientData) ? 1 : 0;
    }
    default:
      return 1;
  }
}

namespace {

bool DirectComposite(const CosObj& value) {
  return !value.indirect && value.kind >= CosString && value.kind <= CosInteger64;
}

// The direct composites an object holds: dictionary values, array elements, a stream's dictionary.
AS_vector<CosObj> DirectChildren(CosObj obj, ASInt32 kind) {
  AS_vector<CosObj> children;
  if (kind == CosArray) {
    for (const CosObj& element : CosArrayBodyOf(obj, nullptr)->Elements())
      if (DirectComposite(element)) children.push_back(element);
  } else if (kind == CosDict) {
    for (const auto& entry : CosDictBodyOf(obj, nullptr, nullptr)->Snapshot())
      if (DirectComposite(entry.second)) children.push_back(entry.second);
  } else if (kind == CosStream) {
    const CosObj dict = CosStreamDict(obj);
    if (DirectComposite(dict)) children.push_back(dict);
  }
  return children;
}

}  // namespace

void CosObjDestroyTree(CosObj obj, ASBool self) {
  struct Item {
    CosObj obj;
    bool expanded;
  };
  AS_vector<Item> stack{{obj, false}};
  std::set<CosObj, CosObjLess, CosAllocator<CosObj>> seen;  // a direct object may hold itself
  // Children go before their holders; the explicit stack keeps deep nesting off the call stack.
  while (!stack.empty()) {
    Item& top = stack.back();
    const CosObj current = top.obj;
    if (top.expanded) {
      stack.pop_back();
      if (current == obj && !self) continue;
      CosObjDestroy(current);
      continue;
    }
    top.expanded = true;
    if (CosObjIsDirectScalar(current) || !seen.insert(current).second) {
      stack.pop_back();
      continue;
    }
    ObjMaster* master = CosObjLiveMaster(current, true);
    if (!master || CosDocAcquireCount(master->Doc(), master->id) > 0) {
      stack.pop_back();  // gone already, or held: kept with everything it holds
      continue;
    }
    const ASInt32 kind = CosObjGetRawType(current);
    for (const CosObj& child : DirectChildren(current, kind)) stack.push_back({child, false});
  }
}
