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
#include "text-extraction/wxe_struct_tree.h"

namespace {

// Finds the alternate text that covers a point on a tagged page. A lookup goes through the calling
// thread's map, which keeps one table of image boxes per page; on a miss the page's structure tree
// is walked to fill a new table, and later lookups only scan it. Tables own their texts while
// their entries merely point at them, so a caller is handed a copy. A table lives until newer
// pages push it out, its document's pages are reported changed, or the map is freed.
void AltTextDefaultBBox(_t_PDEObject* element, ASFixedRect* bbox) {
  PDEElementGetBBox(element, bbox);
}
const WXEAltTextProcs kAltTextDefaultProcs = {&AltTextDefaultBBox};
const WXEAltTextProcs* gAltTextProcs = &kAltTextDefaultProcs;

thread_local ASUns32 tAltTextBuilds = 0;

ASAtom AltKey(const char* name) { return ASAtomFromString(name); }
bool AltIsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

// Deeper nesting than any real tree is left unread rather than exhausting the stack.
constexpr int kAltMaxDepth = 512;

// The images of a marked-content container, into forms, groups and nested containers.
void AltAddImages(WXEPointToTextTable& table, _t_PDEContent* content, ASText text,
                  std::set<const void*>& seen) {
  const PDSEditingProcs& procs = PDSEditing();
  // The set holds only the contents on the current path, because each is erased on the way out. A
  // form that contains itself stops here, while one placed twice side by side is read both times.
  if (!content || !seen.insert(content).second) return;  // a form drawn inside itself: once
  const ASInt32 count = procs.contentNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    _t_PDEObject* element = procs.contentGetElem(content, i);
    const ASInt16 type = procs.objectGetType ? procs.objectGetType(element) : 0;
    if (type == kPDSEditImage) {
      ASFixedRect box{};
      gAltTextProcs->elementGetBBox(element, &box);
      table.Add(box, text);
    } else if ((type == kPDSEditForm || type == kPDSEditGroup || type == kPDSEditContainer) &&
               procs.elementGetContent) {
      AltAddImages(table, procs.elementGetContent(element), text, seen);
    }
  }
  seen.erase(content);
}

// The tree in structure order, each leaf's images under the innermost non-empty Alt around it.
void AltWalkTree(WXEPointToTextTable& table, const WXEStructNode* node, ASText text, int depth) {
  if (depth > kAltMaxDepth) return;
  if (node->GetKind() == kWXENodeLeaf) {
    auto* leaf = static_cast<const WXEMCC*>(node);
    // A leaf whose MCID is missing from the content has nothing to show; the others still answer.
    if (!text || !leaf->GetContainer() || !PDSEditing().elementGetContent) return;
    std::set<const void*> seen;
    AltAddImages(table, PDSEditing().elementGetContent(leaf->GetContainer()), text, seen);
    return;
  }
  if (node->GetKind() == kWXENodeElement) {
    const CosObj alt = CosDictGet(node->GetCosObj(), AltKey("Alt"));
    if (CosObjGetType(alt) == CosString) {
      ASInt32 length = 0;
      const char* bytes = CosStringValue(alt, &length);
      // An empty Alt does not hide the outer one: an element with Alt "" inside one with Alt "Map"
      // still gives its images "Map".
      if (length > 0) {
        ASText own = ASTextFromPDFText(bytes, length);
        // Ownership passes before the walk goes deeper, so a raise further down frees the text
        // along with the table.
        table.Own(own);
        text = own;
      }
    }
  }
  if (const auto* kids = node->GetKids())
    for (const WXEStructNode* kid : *kids) AltWalkTree(table, kid, text, depth + 1);
}

void AltFillTable(_t_PDPage* page, WXEPointToTextTable& table) {
  PDDoc doc = PDPageGetDoc(page);
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(doc));
  const CosObj root = AltIsDict(catalog) ? CosDictGet(catalog, AltKey("StructTreeRoot"))
                                         : CosNewNull();
  // Without a structure root the table stays empty but is still cached, so the page is not
  // examined again on each lookup.
  if (!AltIsDict(root)) return;
  const PDSEditingProcs& procs = PDSEditing();
  // The walk calls these without testing them, so they are checked once here. The optional
  // procedures are tested where they are used.
  if (!procs.pageAcquireContent || !procs.pageReleaseContent || !procs.contentNumElems ||
      !procs.contentGetElem)
    ASRaise(0x40000001);
  WXEStructBuilder builder(doc);
  if (const WXEStructElem* tree = builder.Build(doc, page)) AltWalkTree(table, tree, nullptr, 0);
}

void AltTextMapFree(void* map) { delete static_cast<WXEAltTextMap*>(map); }

}  // namespace

// Keeps the pointer, not a copy, so the procedures must outlive their use. Null restores the
// defaults.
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
    // The failed insertion left the text without an owner, so it is destroyed before raising.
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

// The first box containing the point wins, so where images overlap the one met earlier in
// structure order answers.
ASText WXEPointToTextTable::Find(ASFixed h, ASFixed v) const {
  for (const WXEPointToTextEntry& entry : entries_)
    if (ASFixedRectContainsPoint(h, v, &entry.box)) return entry.text;
  return nullptr;
}

WXEAltTextMap::~WXEAltTextMap() {
  for (WXEAltTextPageEntry& entry : pages_) delete entry.table;
}

// Matches on document serial number and page dictionary, so a page is found again even through a
// different page pointer.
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
  // Raises are caught so the unfinished table can be deleted. It joins the list only once filled,
  // so lookups never see a partial one.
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
  // Drops the oldest builds from the back. Lookups do not reorder the list, so a page in frequent
  // use can still be evicted.
  while (pages_.size() > kLimit) {
    delete pages_.back().table;
    pages_.pop_back();
  }
  return table;
}

// A null page dictionary matches every page of the document.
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

// With make false an absent map stays absent and null is returned, so a mere notification
// allocates none.
WXEAltTextMap* WXEThreadAltTextMap(bool make) {
  WordFinderThreadState* state = WXEThreadState();
  if (!state) return nullptr;
  if (!state->altTextMap && make) {
    state->altTextMap = new WXEAltTextMap;
    // The thread state holds the map as an untyped pointer, so the matching deleter is stored with
    // it.
    state->altTextMapFree = &AltTextMapFree;
  }
  return static_cast<WXEAltTextMap*>(state->altTextMap);
}

void WXEAltTextDocPagesChanged(_t_PDDoc* doc) {
  WXEAltTextMap* map = doc ? WXEThreadAltTextMap(false) : nullptr;
  if (map) map->Forget(CosDocGetSerialNumber(PDDocGetCosDoc(doc)), CosNewNull());
}

ASUns32 WXEAltTextBuildCount() { return tAltTextBuilds; }

// Returns null for an untagged document or a point outside every box; otherwise the caller owns
// the returned text and must destroy it.
ASText PDPageGetAltTextAtPoint(_t_PDPage* page, ASFixed h, ASFixed v) {
  if (!page) ASRaise(kASErrBadParm);
  if (!PDDocIsTagged(PDPageGetDoc(page))) return nullptr;
  WXEAltTextMap* map = WXEThreadAltTextMap(true);
  if (!map) ASRaise(kASErrNoMemory);
  WXEPointToTextTable* table = map->FindTable(page);
  if (!table) table = map->AddPage(page);
  const ASText found = table->Find(h, v);
  if (!found) return nullptr;
  // The table's own text can be freed by a later eviction, so it is not handed out directly.
  ASText copy = ASTextNew();
  const ASErrorCode error = ASCatchToCode([&] { ASTextCopy(copy, found); });
  if (error) {
    ASTextDestroy(copy);
    ASRaise(error);
  }
  return copy;
}
