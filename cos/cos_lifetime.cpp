// Object lifetime: acquire counts, releasing, destroying one object or an object with the
// values of its dictionary.
#include "cos/cos_private.h"

namespace {

// The resolved master of a handle without loading, or null for a handle without one.
ObjMaster* MasterOf(CosObj obj) {
  if (CosObjIsDirectScalar(obj)) return nullptr;
  if (!CosGlobalsDocAt(obj.value >> 24)) return nullptr;
  CosObjectRec view(&obj, kCosKindAny, false);
  return view.master;
}

}  // namespace

ASUns32 CosDocAcquireCount(CosDoc doc, ASUns32 id) {
  auto it = doc->acquireCounts.find(id);
  return it == doc->acquireCounts.end() ? 0 : it->second;
}

void CosObjAcquire(CosObj obj) {
  ObjMaster* master = MasterOf(obj);
  if (!master) return;
  ASUns32& count = master->Doc()->acquireCounts[master->id];
  if (count == UINT32_MAX) ASRaise(CosError(kCosErrNumberRange));
  ++count;
}

void CosObjRelease(CosObj obj) {
  ObjMaster* master = MasterOf(obj);
  if (!master) {
    // Releasing a destroyed object once more is a release too many, not a no-op.
    if (!CosObjIsDirectScalar(obj) && ObjMasterFromId(obj.value))
      ASRaise(CosRecoverable(kCosErrAlreadyReleased));
    return;
  }
  CosDoc doc = master->Doc();
  auto it = doc->acquireCounts.find(master->id);
  if (it == doc->acquireCounts.end() || it->second == 0)
    ASRaise(CosRecoverable(kCosErrAlreadyReleased));
  if (--it->second > 0) return;
  doc->acquireCounts.erase(it);
  CosObjDestroyDeep(obj);
}

void CosObjDestroy(CosObj obj) {
  if (CosObjIsDirectScalar(obj)) return;
  CosDoc doc = CosGlobalsDocAt(obj.value >> 24);
  if (!doc) ASRaise(CosError(kCosErrCannotPerform));
  const ASUns32 index = obj.value & kCosIndexMask;
  ObjMaster* master;
  if (obj.indirect) {
    if (index >= doc->indirectCount) return;
    master = CosDocIndirectMaster(doc, index);
  } else {
    master = CosDocDirectMaster(doc, index);
  }
  // A stale handle must never destroy the object that now holds its slot.
  if (master->generation != obj.generation) return;
  master->Destroy();
}

namespace {

ASBool DestroyValue(CosObj, CosObj value, void*) {
  if (CosObjIsIndirect(value))
    CosObjDestroy(value);
  else
    CosObjDestroyDeep(value);
  return 1;
}

}  // namespace

void CosObjDestroyDeep(CosObj obj) {
  if (CosObjIsDirectScalar(obj)) return;
  CosObjectRec view(&obj, kCosKindAny, true);
  if (!view.master) return;
  if (view.Kind() == CosDict) CosObjEnum(obj, DestroyValue, nullptr);
  CosObjDestroy(obj);
}

CosRef::CosRef(CosObj obj) : obj_(obj) { CosObjAcquire(obj_); }

CosRef::CosRef(const CosRef& other) : obj_(other.obj_) { CosObjAcquire(obj_); }

CosRef& CosRef::operator=(const CosRef& other) {
  if (obj_ == other.obj_) return *this;
  CosObjAcquire(other.obj_);
  const CosObj old = obj_;
  obj_ = other.obj_;
  CosObjRelease(old);
  return *this;
}

CosRef::~CosRef() {
  CosDropErrors([&] { CosObjRelease(obj_); });
}
