// Master records: their virtual operations, destruction onto the free list, and locking.
#include "cos/cos_private.h"

namespace {

bool IsComposite(ASUns8 kind) { return kind >= CosString && kind <= CosStream; }

}  // namespace

ObjMaster::~ObjMaster() {
  if (IsComposite(Kind()) && InMemory()) delete body;
}

CosDoc ObjMaster::Doc() const { return CosGlobalsDocAt(id >> 24); }

CosObj ObjMaster::GetCosObj() const {
  CosObj obj;
  obj.kind = Kind();
  obj.indirect = IsIndirectMaster() ? 1 : 0;
  obj.generation = generation;
  obj.value = id;
  return obj;
}

void ObjMaster::DropBody() {
  if (IsComposite(Kind()) && InMemory() && body) {
    CosBody* old = body;
    // Cleared before the delete, so nothing reached from the body's destructor finds a body half
    // destroyed.
    body = nullptr;
    delete old;
  }
}

void ObjMaster::MarkFree() {
  kindByte = static_cast<ASUns8>((kindByte & kCosKindIndirectBit) | kCosKindAny);
  state = kCosMasterFree;
}

// Forgets the body without deleting it, so callers must drop it first. Erasing the acquire count
// lets the slot's next object start at zero.
void ObjMaster::Reset() {
  flags &= static_cast<ASUns8>(~(kCosFlagModified | kCosFlagFilled));
  value = 0;
  lockCount = 0;
  body = nullptr;
  kindByte = static_cast<ASUns8>((kindByte & kCosKindIndirectBit) | kCosKindAny);
  if (CosDoc doc = Doc()) doc->acquireCounts.erase(id);
}

void ObjMaster::Destroy() {
  if (lockCount > 0) ASRaise(CosError(kCosErrCannotPerform));
  if (state <= kCosMasterInObjStm) return;
  CosDoc doc = Doc();
  if (!doc) ASRaise(CosError(kCosErrCannotPerform));
  if (CosDocAcquireCount(doc, id) > 0) ASRaise(CosError(kCosErrCannotPerform));
  if (IsCompressed()) CosObjRemoveFromCollection(GetCosObj());
  {
    // The lock keeps the body from being purged while its children are detached; its scope ends
    // before the body is dropped and the record freed.
    MasterLock lock(this);
    MarkModified();
    const ASUns8 kind = Kind();
    if (kind == CosDict || kind == CosArray || kind == CosStream) GetBody()->DetachChildren();
  }
  if (IsComposite(Kind()) && InMemory()) {
    DropBody();
    state = kCosMasterUninit;
  }
  FreeInto(doc, false);
}

// Order matters: Reset clears the modified flag and fileGeneration, so both are set after it.
// Raising the generation makes older handles stale, which CosObjDestroy checks before it touches a
// slot.
void ObjMaster::FreeInto(CosDoc doc, bool quiet) {
  Reset();
  MarkFree();
  flags |= kCosFlagModified;
  ++generation;
  if (IsIndirectMaster()) static_cast<IndirectMaster*>(this)->fileGeneration = generation;
  CosDocFreeMaster(doc, this, quiet);
}

void DirectMaster::MarkFree() {
  ObjMaster::MarkFree();
  container = 0;
}

// Climbs from container to container until an indirect master marks the document dirty; a
// container of 0 ends the climb.
void DirectMaster::MarkModified() {
  flags |= kCosFlagModified;
  if (container == 0) return;
  if (ObjMaster* holder = ObjMasterFromId(container)) holder->MarkModified();
}

void DirectMaster::Reset() {
  ObjMaster::Reset();
  container = 0;
}

void IndirectMaster::SetLocation(const CosObjLocation& where) { location = where; }

void IndirectMaster::MarkModified() {
  flags |= kCosFlagModified;
  if (CosDoc doc = Doc()) CosDocSetDirty(doc, 1);
}

void IndirectMaster::SetCompressible(bool flag) {
  // PDF does not allow a stream inside an object stream.
  compressible = (flag && Kind() != CosStream) ? 1 : 0;
}

void IndirectMaster::Reset() {
  ObjMaster::Reset();
  fileGeneration = 0;
  collection = {};
  objectStream = 0;
  objectStreamIndex = 0;
  location = {kCosLocationNone, 0};
  compressible = 1;
}

MasterLock::MasterLock(ObjMaster* master) : master_(master), doc_(nullptr) {
  ++master_->lockCount;
  if (!master_->IsIndirectMaster()) {
    doc_ = master_->Doc();
    if (doc_) ++doc_->lockedDirect;
  }
}

MasterLock::~MasterLock() {
  // Reset can zero the count while a lock is alive, and decrementing it then would wrap.
  if (master_->lockCount > 0) --master_->lockCount;
  if (doc_ && doc_->lockedDirect > 0) --doc_->lockedDirect;
}
