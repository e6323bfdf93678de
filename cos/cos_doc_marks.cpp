// Whole-document passes over the master tables for the security layer and the savers: clearing
// the change marks, and destroying direct objects that no indirect object holds.
#include "cos/cos_private.h"

void CosDocClearModifiedMarks(CosDoc doc) {
  constexpr ASUns8 kWriteReport = kCosKindWriteReport;
  for (ASUns32 i = 0; i < doc->indirectCount; ++i) {
    IndirectMaster* master = CosDocIndirectMaster(doc, i);
    master->flags &= static_cast<ASUns8>(~kCosFlagModified);
    master->kindByte &= static_cast<ASUns8>(~kWriteReport);
  }
  for (ASUns32 i = 0; i < doc->directCount; ++i) {
    DirectMaster* master = CosDocDirectMaster(doc, i);
    master->flags &= static_cast<ASUns8>(~kCosFlagModified);
    master->kindByte &= static_cast<ASUns8>(~kWriteReport);
  }
  doc->saveState[0] = doc->indirectCount;
}

namespace {

bool Composite(const ObjMaster& master) {
  const ASUns8 kind = master.Kind();
  return kind >= CosString && kind <= CosStream;
}

bool Live(const ObjMaster& master) {
  return master.state != kCosMasterUninit && master.state != kCosMasterFree;
}

// True when the chain of containers ends at an indirect object, or at an object a client
// holds (acquired or locked): those direct objects are not orphans.
bool Held(CosDoc doc, DirectMaster* master) {
  for (ASUns32 steps = 0; steps <= doc->directCount; ++steps) {
    if (master->lockCount > 0 || CosDocAcquireCount(doc, master->id) > 0) return true;
    const ASUns32 container = master->container;
    if (container == 0) return false;
    if (container & kCosIndirectBit) return true;
    if ((container >> 24) != doc->slot) return false;
    const ASUns32 slot = container & kCosIndexMask;
    if (slot >= doc->directCount) return false;
    master = CosDocDirectMaster(doc, slot);
    if (!Live(*master)) return false;
  }
  return false;  // a cycle of direct objects holds nothing
}

}  // namespace

void CosDocDestroyOrphanDirects(CosDoc doc) {
  AS_vector<CosObj> orphans;
  for (ASUns32 i = 1; i < doc->directCount; ++i) {
    DirectMaster* master = CosDocDirectMaster(doc, i);
    if (!Live(*master) || !Composite(*master)) continue;
    if (!Held(doc, master)) orphans.push_back(master->GetCosObj());
  }
  // Handles go stale as their objects go, so each is destroyed only while it still resolves.
  for (const CosObj& orphan : orphans) CosObjDestroy(orphan);
}
