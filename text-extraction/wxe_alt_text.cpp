// Alternate text at a point: the per-page tables, the per-thread cache and the lookup.
#include "text-extraction/wxe_alt_text.h"

#include <map>
#include <new>
#include <set>

#include "document/pd_catalog.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "editing/pde_element.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_structure.h"
#include "support/core/as_errors.h"
#include "text-extraction/wxe_sort.h"

namespace {

void AltTextDefaultBBox(_t_PDEObject* element, ASFixedRect* bbox) {
  PDEElementGetBBox(element, bbox);
}
const WXEAltTextProcs kAltTextDefaultProcs = {&AltTextDefaultBBox};
const WXEAltTextProcs* gAltTextProcs = &kAltTextDefaultProcs;

thread_local ASUns32 tAltTextBuilds = 0;

ASAtom AltKey(const char* name) { return ASAtomFromString(name); }
bool AltIsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

// A marked-content leaf of the page, in structure order, with the alternate text in force.
struct AltLeaf {
  ASInt32 mcid;
  ASText text;
};

struct AltStructWalk {
  CosObj pageDict;
  WXEPointToTextTable* table;
  std::vector<AltLeaf> leaves;
  std::set<CosObj, CosObjLess> visited;  // a K cycle ends instead of walking forever
  int depth = 0;
};
// Deeper nesting than any real tree is left unread rather than exhausting the stack.
constexpr int kAltMaxDepth = 512;

void AltWalkElement(AltStructWalk& walk, CosObj element, CosObj page, ASText text);

void AltWalkKid(AltStructWalk& walk, CosObj kid, CosObj page, ASText text) {
  switch (CosObjGetType(kid)) {
    case CosInteger:
      if (text && CosObjEqual(page, walk.pageDict))
        walk.leaves.push_back({CosIntegerValue(kid), text});
      break;
    case CosDict: {
      const CosObj type = CosDictGet(kid, AltKey("Type"));
      const ASAtom typeName = CosObjGetType(type) == CosName ? CosNameValue(type) : ASAtomNull;
      if (typeName == AltKey("OBJR")) break;
      if (typeName == AltKey("MCR")) {
        // Marked content of a form's stream is matched with the form's own content, which the
        // content reader gives; page content is matched here.
        if (!text || CosDictKnown(kid, AltKey("Stm"))) break;
        const CosObj pg = CosDictGet(kid, AltKey("Pg"));
        const CosObj mcid = CosDictGet(kid, AltKey("MCID"));
        if (CosObjEqual(AltIsDict(pg) ? pg : page, walk.pageDict) &&
            CosObjGetType(mcid) == CosInteger)
          walk.leaves.push_back({CosIntegerValue(mcid), text});
        break;
      }
      AltWalkElement(walk, kid, page, text);
      break;
    }
    default:
      break;
  }
}

void AltWalkElement(AltStructWalk& walk, CosObj element, CosObj page, ASText text) {
  if (walk.depth >= kAltMaxDepth || !walk.visited.insert(element).second) return;
  struct Nest {
    int& depth;
    explicit Nest(int& d) : depth(++d) {}
    ~Nest() { --depth; }
  } nest(walk.depth);
  const CosObj pg = CosDictGet(element, AltKey("Pg"));
  if (AltIsDict(pg)) page = pg;
  const CosObj alt = CosDictGet(element, AltKey("Alt"));
  if (CosObjGetType(alt) == CosString) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(alt, &length);
    if (length > 0) {
      ASText own = ASTextFromPDFText(bytes, length);
      walk.table->Own(own);
      text = own;
    }
  }
  const CosObj k = CosDictGet(element, AltKey("K"));
  if (CosObjGetType(k) == CosArray) {
    const ASInt32 count = CosArrayLength(k);
    for (ASInt32 i = 0; i < count; ++i) AltWalkKid(walk, CosArrayGet(k, i), page, text);
  } else {
    AltWalkKid(walk, k, page, text);
  }
}

// The page's images by the MCID of each marked-content container that holds them.
struct AltContentWalk {
  std::map<ASInt32, std::vector<ASFixedRect>> images;
  std::vector<ASInt32> open;
  std::set<const void*> seen;
  PDSFormPath forms;  // a form drawn inside itself is entered once
};

void AltWalkContent(AltContentWalk& walk, _t_PDEContent* content, bool inForm) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!content || !walk.seen.insert(content).second) return;
  const ASInt32 count = procs.contentNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    _t_PDEObject* element = procs.contentGetElem(content, i);
    const ASInt16 type = procs.objectGetType ? procs.objectGetType(element) : 0;
    if (type == kPDSEditImage) {
      if (walk.open.empty()) continue;
      ASFixedRect box{};
      gAltTextProcs->elementGetBBox(element, &box);
      for (ASInt32 mcid : walk.open) walk.images[mcid].push_back(box);
    } else if (type == kPDSEditForm) {
      const CosObj stream = PDSFormStream(element);
      if (!walk.forms.Enter(stream)) continue;
      AltWalkContent(walk, PDSFormContent(element), true);
      walk.forms.Leave(stream);
    } else if (type == kPDSEditGroup && procs.elementGetContent) {
      AltWalkContent(walk, procs.elementGetContent(element), inForm);
    } else if (type == kPDSEditContainer && procs.elementGetContent) {
      // MCIDs inside a form number the form's stream, not the page.
      const ASInt32 mcid = inForm ? -1 : PDSContainerGetMCID(element);
      if (mcid >= 0) {
        walk.open.push_back(mcid);
        walk.images.try_emplace(mcid);  // matched, even with no image
      }
      AltWalkContent(walk, procs.elementGetContent(element), inForm);
      if (mcid >= 0) walk.open.pop_back();
    }
  }
}

char gAltTextContentClient;

// The page's editable content for the walk, released on every way out.
class AltContentHold {
 public:
  explicit AltContentHold(_t_PDPage* page) : page_(page) {
    const PDSEditingProcs& procs = PDSEditing();
    if (!procs.pageAcquireContent || !procs.pageReleaseContent || !procs.contentNumElems ||
        !procs.contentGetElem)
      ASRaise(0x40000001);
    content_ = procs.pageAcquireContent(page, &gAltTextContentClient);
  }
  ~AltContentHold() {
    if (content_)
      ASCatchToCode([&] { PDSEditing().pageReleaseContent(page_, &gAltTextContentClient); });
  }
  AltContentHold(const AltContentHold&) = delete;
  AltContentHold& operator=(const AltContentHold&) = delete;
  _t_PDEContent* Content() const { return content_; }

 private:
  _t_PDPage* page_;
  _t_PDEContent* content_ = nullptr;
};

void AltFillTable(_t_PDPage* page, WXEPointToTextTable& table) {
  PDDoc doc = PDPageGetDoc(page);
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(doc));
  const CosObj root = AltIsDict(catalog) ? CosDictGet(catalog, AltKey("StructTreeRoot"))
                                         : CosNewNull();
  if (!AltIsDict(root)) return;
  AltStructWalk structure{PDPageGetCosObj(page), &table, {}, {}};
  AltWalkElement(structure, root, CosNewNull(), nullptr);
  if (structure.leaves.empty()) return;

  AltContentHold hold(page);
  AltContentWalk content;
  AltWalkContent(content, hold.Content(), false);
  for (const AltLeaf& leaf : structure.leaves) {
    // A leaf whose MCID is missing from the content has nothing to show; the others still answer.
    const auto found = content.images.find(leaf.mcid);
    if (found == content.images.end()) continue;
    for (const ASFixedRect& box : found->second) table.Add(box, leaf.text);
  }
}

void AltTextMapFree(void* map) { delete static_cast<WXEAltTextMap*>(map); }

}  // namespace

void WXESetAltTextProcs(const WXEAltTextProcs* procs) {
  gAltTextProcs = procs ? procs : &kAltTextDefaultProcs;
}

WXEPointToTextTable::~WXEPointToTextTable() {
  for (ASText text : texts_) ASTextDestroy(text);
}

void WXEPointToTextTable::Own(ASText text) {
  try {
    texts_.push_back(text);
  } catch (...) {
    ASTextDestroy(text);
    ASRaise(kASErrNoMemory);
  }
}

void WXEPointToTextTable::Add(const ASFixedRect& box, ASText text) {
  try {
    entries_.push_back({box, text});
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
}

ASText WXEPointToTextTable::Find(ASFixed h, ASFixed v) const {
  for (const WXEPointToTextEntry& entry : entries_)
    if (ASFixedRectContainsPoint(h, v, &entry.box)) return entry.text;
  return nullptr;
}

WXEAltTextMap::~WXEAltTextMap() {
  for (WXEAltTextPageEntry& entry : pages_) delete entry.table;
}

WXEPointToTextTable* WXEAltTextMap::FindTable(_t_PDPage* page) const {
  const ASUns32 serial = CosDocGetSerialNumber(PDDocGetCosDoc(PDPageGetDoc(page)));
  const CosObj dict = PDPageGetCosObj(page);
  for (const WXEAltTextPageEntry& entry : pages_)
    if (entry.docSerial == serial && CosObjEqual(entry.pageDict, dict)) return entry.table;
  return nullptr;
}

WXEPointToTextTable* WXEAltTextMap::AddPage(_t_PDPage* page) {
  const ASUns32 serial = CosDocGetSerialNumber(PDDocGetCosDoc(PDPageGetDoc(page)));
  auto* table = new WXEPointToTextTable;  // raises when memory runs out
  const ASErrorCode error = ASCatchToCode([&] {
    AltFillTable(page, *table);
    try {
      pages_.push_front({serial, PDPageGetCosObj(page), table});
    } catch (const std::bad_alloc&) {
      ASRaise(kASErrNoMemory);
    }
  });
  if (error) {
    delete table;
    ASRaise(error);
  }
  ++tAltTextBuilds;
  while (pages_.size() > kLimit) {
    delete pages_.back().table;
    pages_.pop_back();
  }
  return table;
}

void WXEAltTextMap::Forget(ASUns32 docSerial, CosObj pageDict) {
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (it->docSerial == docSerial &&
        (CosObjIsNull(pageDict) || CosObjEqual(it->pageDict, pageDict))) {
      delete it->table;
      it = pages_.erase(it);
    } else {
      ++it;
    }
  }
}

WXEAltTextMap* WXEThreadAltTextMap(bool make) {
  WordFinderThreadState* state = WXEThreadState();
  if (!state) return nullptr;
  if (!state->altTextMap && make) {
    state->altTextMap = new WXEAltTextMap;
    state->altTextMapFree = &AltTextMapFree;
  }
  return static_cast<WXEAltTextMap*>(state->altTextMap);
}

void WXEAltTextDocPagesChanged(_t_PDDoc* doc) {
  WXEAltTextMap* map = doc ? WXEThreadAltTextMap(false) : nullptr;
  if (map) map->Forget(CosDocGetSerialNumber(PDDocGetCosDoc(doc)), CosNewNull());
}

ASUns32 WXEAltTextBuildCount() { return tAltTextBuilds; }

ASText PDPageGetAltTextAtPoint(_t_PDPage* page, ASFixed h, ASFixed v) {
  if (!page) ASRaise(kASErrBadParm);
  if (!PDDocIsTagged(PDPageGetDoc(page))) return nullptr;
  WXEAltTextMap* map = WXEThreadAltTextMap(true);
  if (!map) ASRaise(kASErrNoMemory);
  WXEPointToTextTable* table = map->FindTable(page);
  if (!table) table = map->AddPage(page);
  const ASText found = table->Find(h, v);
  if (!found) return nullptr;
  ASText copy = ASTextNew();
  const ASErrorCode error = ASCatchToCode([&] { ASTextCopy(copy, found); });
  if (error) {
    ASTextDestroy(copy);
    ASRaise(error);
  }
  return copy;
}
