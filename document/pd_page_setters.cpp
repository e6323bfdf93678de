// Page resource and contents setters, and the table of neighbours page edits keep in step.
#include "document/pd_page_setters.h"

#include <atomic>

#include "cos/cos_copy.h"
#include "document/pd_neighbours.h"
#include "document/pd_page_delete.h"
#include "document/pd_page_private.h"
#include "document/pd_perm.h"

namespace {

const PDPageEditProcs kOwnProcs = {
    PDForwardPurgeDrawingCaches,
    PDForwardDropContentCache,
    PDForwardWordFindersUpdate,
    PDForwardMergedFontsUpdate,
    PDDocRemovePagesStructRefs,
    PDPageRefreshStructRefs,
    PDForwardCopyOC,
};
std::atomic<const PDPageEditProcs*> gProcs{&kOwnProcs};

ASAtom Atom(const char* name) {
  if (name == nullptr) ASRaise(kASErrBadParm);
  return ASAtomFromString(name);
}

// Any one of these grants is enough to change a page's content; they are asked in this order.
void CheckContentPermission(PDDoc doc) {
  static constexpr ASInt32 kRequests[][2] = {{2, 1},  {3, 1}, {4, 1},  {5, 1},
                                             {1, 16}, {1, 4}, {7, 12}, {8, 12}};
  for (const auto& request : kRequests)
    if (PDDocPermRequest(doc, request[0], request[1], nullptr) == kPermGranted) return;
  ASRaise(kPDErrOpNotPermitted);
}

void Announce(PDDoc doc, ASInt32 kind, ASInt32 pageNum) {
  Notify_DocDidChangePages(doc, kind, pageNum, pageNum, 0);
  PDPageEditGetProcs().wordFindersUpdate(doc, kind, pageNum, pageNum, 0, 0);
}

// Indirect entries stay references to the same objects: the page shares them with its ancestor.
ASInt32 KeepReference(void*, CosObj child, CosObj, CosObj, ASInt32, CosDoc, CosObj* replacement) {
  *replacement = child;
  return kCosTransformReplace;
}

// A direct dictionary with the same entries.
CosObj DirectCopy(CosObj dict) {
  CosObj copy = CosNewDict(CosObjGetDoc(dict), 0);
  CosObjEnum(
      dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        CosDictPut(*static_cast<CosObj*>(data), CosNameValue(key), value);
        return true;
      },
      &copy);
  return copy;
}

// The page's own Resources, made from the inherited ones (or empty) when it has none; *copied
// tells that they were just made from an ancestor's.
CosObj OwnResources(CosObj pageDict, bool* copied) {
  *copied = false;
  CosObj own = CosDictGet(pageDict, kPDAtomResources);
  if (CosObjGetType(own) == CosDict) return own;
  const CosObj inherited = PDPageTreeGetInheritedAttr(pageDict, kPDAtomResources);
  CosDoc cos = CosObjGetDoc(pageDict);
  if (CosObjGetType(inherited) == CosDict) {
    static const CosObjTransformProcs kShareIndirect{KeepReference, nullptr, nullptr};
    own = CosObjTransformGraph(inherited, cos, &kShareIndirect, nullptr);
    *copied = true;
  } else {
    own = CosNewDict(cos, 0);
  }
  CosDictPut(pageDict, kPDAtomResources, own);
  return own;
}

}  // namespace

void PDPageEditSetProcs(const PDPageEditProcs* procs) { gProcs.store(procs ? procs : &kOwnProcs); }

const PDPageEditProcs& PDPageEditGetProcs() { return *gProcs.load(); }

void PDPageAddCosResource(PDPage page, const char* type, const char* name, CosObj value) {
  const CosObj pageDict = PDPageGetCosObj(page);
  PDDoc doc = PDPageGetDoc(page);
  CheckContentPermission(doc);
  const ASAtom typeAtom = Atom(type);
  const ASAtom nameAtom = Atom(name);
  const ASInt32 pageNum = PDDocGetPageNumFromCosObj(pageDict);
  bool copied = false;
  const CosObj resources = OwnResources(pageDict, &copied);
  CosObj category = CosDictGet(resources, typeAtom);
  if (CosObjGetType(category) == CosNull) {
    category = CosNewDict(CosObjGetDoc(pageDict), 0);
    CosDictPut(resources, typeAtom, category);
  } else if (copied && CosObjIsIndirect(category) && CosObjGetType(category) == CosDict) {
    // A category the ancestor shares would change for every page under it.
    category = DirectCopy(category);
    CosDictPut(resources, typeAtom, category);
  }
  CosDictPut(category, nameAtom, value);
  // A name given a new value would otherwise still draw the old one.
  PDPageEditGetProcs().purgeDrawingCaches(page);
  Announce(doc, kPDChangeAddResource, pageNum);
}

void PDPageRemoveCosResource(PDPage page, const char* type, const char* name) {
  const CosObj pageDict = PDPageGetCosObj(page);
  PDDoc doc = PDPageGetDoc(page);
  CheckContentPermission(doc);
  const ASAtom typeAtom = Atom(type);
  const ASAtom nameAtom = Atom(name);
  const CosObj resources = CosDictGet(pageDict, kPDAtomResources);
  if (CosObjGetType(resources) != CosDict) return;
  const CosObj category = CosDictGet(resources, typeAtom);
  if (CosObjGetType(category) != CosDict) return;
  const ASInt32 pageNum = PDDocGetPageNumFromCosObj(pageDict);
  CosDictRemove(category, nameAtom);
  PDPageEditGetProcs().purgeDrawingCaches(page);
  Announce(doc, kPDChangeRemoveResource, pageNum);
}

void PDPageSetCosContents(PDPage page, CosObj contents) {
  const CosObj pageDict = PDPageGetCosObj(page);
  PDDoc doc = PDPageGetDoc(page);
  CheckContentPermission(doc);
  const ASInt32 pageNum = PDDocGetPageNumFromCosObj(pageDict);
  CosDictPut(pageDict, ASAtomFromString("Contents"), contents);
  PDPageEditGetProcs().purgeDrawingCaches(page);
  Announce(doc, kPDChangeSetContents, pageNum);
}

void PDPageRemoveCosContents(PDPage page) {
  const CosObj pageDict = PDPageGetCosObj(page);
  PDDoc doc = PDPageGetDoc(page);
  CheckContentPermission(doc);
  const ASAtom contents = ASAtomFromString("Contents");
  if (!CosDictKnown(pageDict, contents)) return;
  const ASInt32 pageNum = PDDocGetPageNumFromCosObj(pageDict);
  CosDictRemove(pageDict, contents);
  PDPageEditGetProcs().purgeDrawingCaches(page);
  Announce(doc, kPDChangeRemoveContents, pageNum);
}
