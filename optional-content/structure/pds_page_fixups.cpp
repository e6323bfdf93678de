// Structure over page content: finding the container a marked-content kid names, the fix-ups
// run when pages leave or arrive, and the points of structure elements for hit testing. Page
// content is the editing layer's, reached through its table.
#include <set>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_utils.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_points.h"
#include "optional-content/structure/pds_private.h"

using pds::IsDict;
using pds::IsDictOrStream;
using pds::Key;
using pds::TypeIs;

namespace {

// The structure layer's client name in the page content cache.
char gStructureClient;

// A page with its editable content acquired for the structure layer; both released at the end.
class PageContentHold {
 public:
  explicit PageContentHold(CosObj pageDict) {
    const PDSEditingProcs& procs = PDSEditing();
    if (!procs.pageAcquireContent || !procs.pageReleaseContent) ASRaise(kASErrGeneral);
    page_ = PDPageAcquireFromCosObj(pageDict);
    if (!page_) ASRaise(kPDSErrBadStructure);
    const ASErrorCode code =
        ASCatchToCode([&] { content_ = procs.pageAcquireContent(page_, &gStructureClient); });
    if (code) {
      PDPageRelease(page_);
      ASRaise(code);
    }
  }
  ~PageContentHold() {
    ASCatchToCode([&] {
      if (content_) PDSEditing().pageReleaseContent(page_, &gStructureClient);
    });
    ASCatchToCode([&] { PDPageRelease(page_); });
  }
  PageContentHold(const PageContentHold&) = delete;
  PageContentHold& operator=(const PageContentHold&) = delete;
  _t_PDPage* Page() const { return page_; }
  _t_PDEContent* Content() const { return content_; }

 private:
  _t_PDPage* page_ = nullptr;
  _t_PDEContent* content_ = nullptr;
};

ASInt16 TypeOf(_t_PDEObject* object) { return PDSEditing().objectGetType(object); }

// Depth first through containers (and groups) for the container with the MCID.
_t_PDEObject* SearchContainers(_t_PDEContent* content, ASInt32 mcid, std::set<const void*>& seen) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!content || !seen.insert(content).second) return nullptr;
  const ASInt32 count = procs.contentNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    _t_PDEObject* element = procs.contentGetElem(content, i);
    const ASInt16 type = TypeOf(element);
    if (type != kPDSEditContainer && type != kPDSEditGroup) continue;
    if (type == kPDSEditContainer && PDSContainerGetMCID(element) == mcid) return element;
    if (_t_PDEObject* found = SearchContainers(procs.elementGetContent(element), mcid, seen))
      return found;
  }
  return nullptr;
}

// The form element drawing the stream, depth first through containers, groups and forms.
_t_PDEObject* SearchForm(_t_PDEContent* content, CosObj stream, std::set<const void*>& seen,
                         PDSFormPath& path) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!content || !seen.insert(content).second) return nullptr;
  const ASInt32 count = procs.contentNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    _t_PDEObject* element = procs.contentGetElem(content, i);
    const ASInt16 type = TypeOf(element);
    if (type == kPDSEditContainer || type == kPDSEditGroup) {
      if (_t_PDEObject* found = SearchForm(procs.elementGetContent(element), stream, seen, path))
        return found;
    } else if (type == kPDSEditForm) {
      const CosObj drawn = PDSFormStream(element);
      if (CosObjEqual(drawn, stream)) return element;
      if (!path.Enter(drawn)) continue;
      _t_PDEObject* found = SearchForm(PDSFormContent(element), stream, seen, path);
      path.Leave(drawn);
      if (found) return found;
    }
  }
  return nullptr;
}

void ClearMCIDs(_t_PDEContent* content, std::set<const void*>& seen) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!content || !seen.insert(content).second) return;
  const ASInt32 count = procs.contentNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    _t_PDEObject* element = procs.contentGetElem(content, i);
    const ASInt16 type = TypeOf(element);
    if (type == kPDSEditContainer || type == kPDSEditBeginContainer) PDSContainerClearMCID(element);
    if (type == kPDSEditContainer || type == kPDSEditGroup)
      ClearMCIDs(procs.elementGetContent(element), seen);
    // A form brought in with the page keeps parent-tree keys of the document it came from,
    // which name other entries here: its marked content is let go with the page's.
    if (type == kPDSEditForm) {
      const CosObj stream = PDSFormStream(element);
      if (CosObjGetType(stream) != CosStream) continue;
      const CosObj dict = CosStreamDict(stream);
      for (const char* key : {"StructParents", "StructParent"})
        if (CosDictKnown(dict, Key(key))) CosDictRemove(dict, Key(key));
    }
  }
}

// ---- Detaching pages ----

struct ObjRefKid {
  CosObj element;
  CosObj obj;
};

void CollectObjRefs(CosObj node, const std::vector<CosObj>& pages, std::vector<ObjRefKid>& found,
                    std::set<ASUns32>& visited) {
  const CosObj kids = CosDictGet(node, Key("K"));
  const ASInt32 count = PDSKidsCount(kids);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj kid = CosObjGetType(kids) == CosArray ? CosArrayGet(kids, i) : kids;
    if (!IsDict(kid) || TypeIs(kid, "MCR")) continue;
    if (TypeIs(kid, "OBJR")) {
      CosObj page = CosDictGet(kid, Key("Pg"));
      if (!IsDict(page)) page = CosDictGet(node, Key("Pg"));
      if (!IsDict(page)) page = PDSObjRefGetPage(kid);
      for (const CosObj& p : pages)
        if (IsDict(page) && CosObjEqual(p, page)) found.push_back({node, CosDictGet(kid, Key("Obj"))});
      continue;
    }
    if (CosObjIsIndirect(kid) && !visited.insert(CosObjGetID(kid)).second) continue;
    CollectObjRefs(kid, pages, found, visited);
  }
}

// Every element the page's parent-tree array names loses its marked content on the page; the
// page then leaves the parent tree.
void DetachPageMarkedContent(CosObj page) {
  const CosObj key = CosDictGet(page, Key("StructParents"));
  if (CosObjGetType(key) != CosInteger) return;
  CosObj array = CosNewNull();
  if (ASCatchToCode([&] { array = PDSParentTreeLookup(page, Key("StructParents")); }) != 0 ||
      CosObjGetType(array) != CosArray) {
    PDSRemovePageStructParents(page);
    return;
  }
  std::vector<CosObj> elements;
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i) {
    const CosObj element = CosArrayGet(array, i);
    if (IsDict(element)) elements.push_back(element);
  }
  std::set<ASUns32> done;
  for (const CosObj& element : elements) {
    if (CosObjIsIndirect(element) && !done.insert(CosObjGetID(element)).second) continue;
    pds::RemoveMCKidsOn(element, page, -1);
  }
  PDSRemovePageStructParents(page);
}

// A damaged part of the tree cannot name the pages: its structure errors must not stop the pages'
// deletion or replacement. Other errors pass.
template <class Body>
void SkipDamagedStructure(Body&& body) {
  const ASErrorCode code = ASCatchToCode(body);
  if (code && (code & 0xFFFF0000) != 0x40110000) ASRaise(code);
}

}  // namespace

_t_PDEObject* pds::FindMCContainer(CosObj kid, CosObj element) {
  ASInt32 mcid = -1;
  CosObj page = CosDictGet(element, Key("Pg"));
  CosObj stm = CosNewNull();
  if (CosObjGetType(kid) == CosInteger) {
    mcid = CosIntegerValue(kid);
  } else {
    const CosObj value = CosDictGet(kid, Key("MCID"));
    if (CosObjGetType(value) != CosInteger) ASRaise(kPDSErrBadStructure);
    mcid = CosIntegerValue(value);
    if (IsDict(CosDictGet(kid, Key("Pg")))) page = CosDictGet(kid, Key("Pg"));
    stm = CosDictGet(kid, Key("Stm"));
  }
  if (!IsDict(page)) ASRaise(kPDSErrBadStructure);
  PageContentHold hold(page);
  std::set<const void*> seen;
  _t_PDEContent* content = hold.Content();
  if (IsDictOrStream(stm)) {
    PDSFormPath path;
    _t_PDEObject* form = SearchForm(content, stm, seen, path);
    content = form ? PDSFormContent(form) : nullptr;
    seen.clear();
  }
  _t_PDEObject* found = SearchContainers(content, mcid, seen);
  if (!found) ASRaise(kPDSErrBadStructure);
  return found;
}

void PDSStructDetachPages(PDDoc doc, ASInt32 first, ASInt32 count) {
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(doc));
  const CosObj root = IsDict(catalog) ? CosDictGet(catalog, Key("StructTreeRoot")) : CosNewNull();
  if (!IsDict(root) || count <= 0) return;
  std::vector<CosObj> pages;
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj page = PDDocGetPageObjByNum(doc, first + i);
    if (IsDict(page)) pages.push_back(page);
  }
  if (IsDict(CosDictGet(root, Key("ParentTree"))))
    for (const CosObj& page : pages) SkipDamagedStructure([&] { DetachPageMarkedContent(page); });
  std::vector<ObjRefKid> refs;
  std::set<ASUns32> visited;
  SkipDamagedStructure([&] { CollectObjRefs(root, pages, refs, visited); });
  for (const ObjRefKid& ref : refs)
    SkipDamagedStructure([&] { PDSElementRemoveOBJRKid(ref.element, ref.obj); });
}

void PDSPageClearStructure(_t_PDPage* page) {
  const CosObj pageDict = PDPageGetCosObj(page);
  if (IsDict(pageDict) && CosDictKnown(pageDict, Key("StructParents")))
    CosDictRemove(pageDict, Key("StructParents"));
  const PDSEditingProcs& procs = PDSEditing();
  if (!procs.pageAcquireContent || !procs.pageStoreContent) return;
  if (PDDocPermRequest(PDPageGetDoc(page), 1, 21, nullptr) != 0) return;
  _t_PDEContent* content = nullptr;
  const ASErrorCode code =
      ASCatchToCode([&] { content = procs.pageAcquireContent(page, &gStructureClient); });
  // Until the editing layer can read page content, the MCIDs stay: no element names them.
  if (code == kASErrGeneral) return;
  if (code) ASRaise(code);
  const ASErrorCode done = ASCatchToCode([&] {
    std::set<const void*> seen;
    ClearMCIDs(content, seen);
    if (content) procs.pageStoreContent(page, &gStructureClient);
  });
  if (content) ASCatchToCode([&] { procs.pageReleaseContent(page, &gStructureClient); });
  // Content the writer cannot write yet (0x40000001 for an element kind it lacks) stays as it
  // was read: its MCIDs name nothing once StructParents is gone, and the replacement goes on.
  if (done && done != kASErrGeneral) ASRaise(done);
}

ASBool PDSPageHasStructParents(_t_PDPage* page) {
  const CosObj dict = PDPageGetCosObj(page);
  if (!IsDict(dict)) return 0;
  if (CosDictKnown(dict, Key("StructParents")) || CosDictKnown(dict, Key("StructParent"))) return 1;
  const CosObj resources = CosDictGet(dict, Key("Resources"));
  const CosObj xobjects = IsDict(resources) ? CosDictGet(resources, Key("XObject")) : CosNewNull();
  if (!IsDict(xobjects)) return 0;
  struct Found {
    bool any = false;
  } found;
  CosObjEnum(
      xobjects,
      [](CosObj, CosObj value, void* data) -> ASBool {
        if (CosObjGetType(value) == CosStream &&
            (CosDictKnown(value, Key("StructParents")) || CosDictKnown(value, Key("StructParent")))) {
          static_cast<Found*>(data)->any = true;
          return 0;
        }
        return 1;
      },
      &found);
  return found.any;
}

// ---- Element points ----

namespace {
struct PointWalk {
  _t_PDPage* page;
  PDSElementPointProc proc;
  void* data;
  CosObj owner;          // the element of the marked content being walked, or null
  CosObj markedIn;       // the page, or the form whose parent-tree array its MCIDs index
  ASFixedMatrix toPage;  // the walked content's space to page space
  std::set<const void*> seen;
  PDSFormPath forms;
};

void AddPoint(ASFixed x, ASFixed y, void* data) {
  auto* walk = static_cast<PointWalk*>(data);
  ASFixedPoint point{x, y};
  ASFixedMatrixTransformPoint(&point, &walk->toPage, &point);
  walk->proc(point.h, point.v, walk->owner, walk->data);
}

void CollectPoints(_t_PDEContent* content, PointWalk& walk);

// A form's content stands in form space and its MCIDs index the form's own parent-tree array.
void CollectFormPoints(_t_PDEObject* form, PointWalk& walk) {
  const PDSEditingProcs& procs = PDSEditing();
  const CosObj stream = PDSFormStream(form);
  if (!walk.forms.Enter(stream)) return;
  const ASFixedMatrix savedMatrix = walk.toPage;
  const CosObj savedMarkedIn = walk.markedIn;
  if (procs.formGetMatrix) {
    ASFixedMatrix full;
    procs.formGetMatrix(form, &full);
    ASFixedMatrixConcat(&walk.toPage, &savedMatrix, &full);
  }
  if (CosObjGetType(stream) == CosStream) walk.markedIn = stream;
  const ASErrorCode code = ASCatchToCode([&] { CollectPoints(PDSFormContent(form), walk); });
  walk.toPage = savedMatrix;
  walk.markedIn = savedMarkedIn;
  walk.forms.Leave(stream);
  if (code) ASRaise(code);
}

void CollectPoints(_t_PDEContent* content, PointWalk& walk) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!content || !walk.seen.insert(content).second) return;
  const ASInt32 count = procs.contentNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    _t_PDEObject* element = procs.contentGetElem(content, i);
    switch (TypeOf(element)) {
      case kPDSEditText:
      case kPDSEditPath:
      case kPDSEditImage:
      case kPDSEditPS:
      case kPDSEditXObject:
      case kPDSEditShading:
        if (!CosObjIsNull(walk.owner) && procs.elementPoints)
          procs.elementPoints(element, AddPoint, &walk);
        break;
      case kPDSEditForm:
        CollectFormPoints(element, walk);
        break;
      case kPDSEditGroup:
        CollectPoints(procs.elementGetContent(element), walk);
        break;
      case kPDSEditContainer: {
        const CosObj saved = walk.owner;
        if (PDSContainerGetMCID(element) >= 0) {
          CosObj parent = CosNewNull();
          if (ASCatchToCode([&] { PDSMCGetParent(walk.markedIn, element, &parent); }) == 0)
            walk.owner = parent;
        }
        CollectPoints(procs.elementGetContent(element), walk);
        walk.owner = saved;
        break;
      }
      default:
        break;
    }
  }
}
}  // namespace

void PDSPageCollectPoints(_t_PDPage* page, PDSElementPointProc proc, void* data) {
  if (!page || !proc) ASRaise(kASErrBadParm);
  const PDSEditingProcs& procs = PDSEditing();
  if (!procs.pageAcquireContent || !procs.contentNumElems) ASRaise(kASErrGeneral);
  PageContentHold hold(PDPageGetCosObj(page));
  PointWalk walk{page, proc, data, CosNewNull(), PDPageGetCosObj(page), {}, {}, {}};
  ASFixedMatrixSetIdentity(&walk.toPage);
  CollectPoints(hold.Content(), walk);
}
