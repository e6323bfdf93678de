// The operations of the structure layer's published tables, "PDSRead" and "PDSWrite", by slot.
#include <iterator>

#include "document/pd_filespec.h"
#include "optional-content/structure/pds_mc_ref.h"
#include "optional-content/structure/pds_structure.h"

namespace {

// Slot 37 of "PDSRead": an element, root or map is already its Cos object.
CosObj PDSCosObjIdentity(CosObj obj) { return obj; }

// Table forms that take the same arguments as the operation they stand for.
void PDSElementInsertKidEx(CosObj parent, CosObj kid, ASInt32 position) {
  // Slot 42 of the write table leads here and slot 21 holds PDSElementInsertKid itself, so both
  // selectors run the same insertion and a change to that function reaches both.
  PDSElementInsertKid(parent, kid, position);
}
// Slot 43; slot 24 holds PDSElementRemoveKid directly, with the same effect.
void PDSElementRemoveKidEx(CosObj element, CosObj kid) { PDSElementRemoveKid(element, kid); }
// Slot 26, among the plain kid operations, holds this form; PDSElementReplaceKid has no slot of
// its own and is reached only through here.
void PDSElementReplaceKidEx(CosObj element, CosObj oldKid, CosObj newKid) {
  PDSElementReplaceKid(element, oldKid, newKid);
}

// Fn is deduced from the function's address, so a name with several overloads would not compile in
// the tables. The cast erases the signature: a caller must cast the pointer back to the exact
// function type before calling it, and the compiler cannot check that.
template <class Fn>
void* P(Fn* fn) {
  return reinterpret_cast<void*>(fn);
}

// Position is the contract: selector n is element n - 1, so an entry inserted or removed in the
// middle renumbers all that follow. Slots 38 and 39 deliberately hold the same function, and
// dropping one would shift slots 40 to 46.
void* const kRead[] = {
    P(&PDDocGetStructTreeRoot),       P(&PDSTreeRootGetNumKids),
    P(&PDSTreeRootGetKid),            P(&PDSTreeRootGetRoleMap),
    P(&PDSTreeRootGetClassMap),       P(&PDSTreeRootGetElementFromID),
    P(&PDSElementGetType),            P(&PDSElementGetParent),
    P(&PDSElementGetTitle),           P(&PDSElementGetRevision),
    P(&PDSElementGetNumAttrObjs),     P(&PDSElementGetAttrObj),
    P(&PDSElementGetNumClasses),      P(&PDSElementGetClass),
    P(&PDSElementGetAlt),             P(&PDSElementGetNumKids),
    P(&PDSElementGetKid),             P(&PDSElementGetFirstPage),
    P(&PDSElementGetID),              P(&PDSElementGetStructTreeRoot),
    P(&PDSAttrObjGetOwner),           P(&PDSMCGetParent),
    P(&PDSOBJGetParent),              P(&PDSRoleMapGetDirectMapping),
    P(&PDSRoleMapDoesMap),            P(&PDSClassMapGetNumAttrObjs),
    P(&PDSClassMapGetAttrObj),        P(&PDSElementGetKidWithMCID),
    P(&PDSElementGetActualText),      P(&PDSElementGetLanguage),
    P(&PDSElementHasAlt),             P(&PDSElementHasActualText),
    P(&PDSElementHasLanguage),        P(&PDSElementGetKidWithMCInfo),
    P(&PDSMCGetInfo),                 P(&PDSMCGetParentTreeEntry),
    P(&PDSCosObjIdentity),            P(&PDObjFromCosObj),
    P(&PDObjFromCosObj),              P(&PDSMarkInfoHasUserProperties),
    P(&PDSEnumUserPropertiesElements), P(&PDSElementHasUserProperties),
    P(&PDSElementEnumUserPropertiesAsText), P(&PDSElementEnumUserPropertiesAsCos),
    P(&PDSElementFindUserPropertiesAncestor), P(&PDSElementEnumUserPropertiesElements),
};
// Catches an entry added or lost, but not two swapped, since every element is a plain void*.
static_assert(std::size(kRead) == 46);

void* const kWrite[] = {
    P(&PDDocCreateStructTreeRoot),   P(&PDDocRemoveStructTreeRoot),
    P(&PDSTreeRootInsertKid),        P(&PDSTreeRootRemoveKid),
    P(&PDSTreeRootReplaceKid),       P(&PDSTreeRootCreateRoleMap),
    P(&PDSTreeRootRemoveRoleMap),    P(&PDSTreeRootCreateClassMap),
    P(&PDSTreeRootRemoveClassMap),   P(&PDSElementCreate),
    P(&PDSElementSetType),           P(&PDSElementSetTitle),
    P(&PDSElementIncrementRevision), P(&PDSElementAddAttrObj),
    P(&PDSElementRemoveAttrObj),     P(&PDSElementRemoveAllAttrObjs),
    P(&PDSElementAddClass),          P(&PDSElementRemoveClass),
    P(&PDSElementRemoveAllClasses),  P(&PDSElementSetAlt),
    // 21-28: kid operations.
    P(&PDSElementInsertKid),         P(&PDSElementInsertMCKid),
    P(&PDSElementInsertOBJRKid),     P(&PDSElementRemoveKid),
    P(&PDSElementRemoveMCKid),       P(&PDSElementReplaceKidEx),
    P(&PDSElementMoveMCKid),         P(&PDSElementRemoveOBJRKid),
    P(&PDSElementSetID),             P(&PDSElementRemoveID),
    P(&PDSAttrObjCreate),            P(&PDSAttrObjCreateFromStream),
    P(&PDSRoleMapMap),               P(&PDSRoleMapUnmapSrc),
    P(&PDSRoleMapUnmapDst),          P(&PDSTreeRootSetRoleMapCopy),
    P(&PDSClassMapAddAttrObj),       P(&PDSClassMapRemoveClass),
    P(&PDSClassMapRemoveAttrObj),    P(&PDSElementSetActualText),
    P(&PDSElementSetLanguage),
    // 42-48: kid and marked-content reference operations.
    P(&PDSElementInsertKidEx),       P(&PDSElementRemoveKidEx),
    P(&PDSElementInsertMCKidEx),     P(&PDSElementInsertMCRefKid),
    P(&PDSMCRefNew),                 P(&PDSMCRefRelease),
    P(&PDSElementReplaceOBJRObject),
};
static_assert(std::size(kWrite) == 48);

}  // namespace

void* PDSReadEntry(ASUns32 selector) {
  // Selector 1 gives PDDocGetStructTreeRoot and 46 the last entry; 0 and 47 give null. The lower
  // bound matters because the selector is unsigned: 0 - 1 would wrap to a huge index.
  return selector >= 1 && selector <= std::size(kRead) ? kRead[selector - 1] : nullptr;
}

void* PDSWriteEntry(ASUns32 selector) {
  // Selector 26 reads index 25, PDSElementReplaceKidEx; 48 is the last valid one,
  // PDSElementReplaceOBJRObject.
  return selector >= 1 && selector <= std::size(kWrite) ? kWrite[selector - 1] : nullptr;
}
