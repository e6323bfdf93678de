// The page resource tree: recording pages over the resource walk, propagation of page uses,
// release lists, the in-place decision and the walks.
#include "postscript/job/ps_res_tree.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "annotations/pd_annot_appearance.h"
#include "document/pd_doc.h"
#include "document/pd_transparency.h"
#include "frame/core/core_globals.h"
#include "imaging/ie_res_cache.h"
#include "postscript/job/ps_res_tree_readers.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"

namespace {

using ps_res_tree::Get;
using ps_res_tree::IntOr;
using ps_res_tree::IsDictLike;
using ps_res_tree::NameIs;

// Handles of one indirect object differ in their kind byte once it is loaded; the maps key them
// by the object alone.
CosObj MapKey(CosObj obj) {
  if (obj.indirect) obj.kind = kCosKindAny;
  return obj;
}

}  // namespace

// ---- CPDRes ----

CPDRes::CPDRes(CosObj obj, ASInt32 k, ASInt32 first, ASInt32 last)
    : referrer(CosNewNull()),
      object(obj),
      firstPage(first),
      lastPage(last),
      kind(static_cast<ASInt16>(k)) {
  static_assert(sizeof(CPDRes) <= 80);
}

ASBool CPDRes::EmitInPlace(ASInt32 level) const {
  if (CosObjGetType(object) == CosName) return 1;
  switch (kind) {
    case 1:
      // Level 1 has no named resources and no CIE spaces: the space is converted to a device
      // space at each use instead.
      if (level < 2) return 1;
      return CosObjGetType(object) == CosArray && CosArrayLength(object) > 0 &&
                     NameIs(CosArrayGet(object, 0), "ICCBased")
                 ? 0
                 : 1;
    case 2:
    case 3:
    case 8:
    case 9:
    case 11:
    case 14:
    case 16:
      return 1;
    case 5:
      if (level < 2 || !CosObjIsNull(Get(object, "OPI")) || formUseCount < 2) return 1;
      return CosObjIsNull(Get(object, "Resources")) ? 1 : 0;
    case 6:
      return IntOr(Get(object, "FunctionType"), -1) == 1 ? 1 : 0;
    case 17: {
      const ASInt32 type = IntOr(Get(object, "ShadingType"), 0);
      return useCount == 1 || level < 3 || (type >= 1 && type <= 3) ? 1 : 0;
    }
    default:
      return 0;
  }
}

namespace {

// The nodes one search has been through: a linearly probed table of addresses kept between
// searches and emptied by the slots it filled, since a page's tree is searched for every resource
// the page attaches again.
class SeenNodes {
 public:
  // False when the node was there already.
  bool Insert(const CPDRes* node) {
    if ((filled_.size() + 1) * 2 > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    size_t i = Hash(node) & mask;
    while (slots_[i]) {
      if (slots_[i] == node) return false;
      i = (i + 1) & mask;
    }
    slots_[i] = node;
    filled_.push_back(i);
    return true;
  }
  void Clear() {
    for (size_t i : filled_) slots_[i] = nullptr;
    filled_.clear();
  }

 private:
  static size_t Hash(const CPDRes* node) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) >> 4) * 0x9E3779B97F4A7C15ull);
  }
  void Grow() {
    std::vector<const CPDRes*> kept;
    kept.reserve(filled_.size());
    for (size_t i : filled_) kept.push_back(slots_[i]);
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), nullptr);
    filled_.clear();
    for (const CPDRes* node : kept) Insert(node);
  }
  std::vector<const CPDRes*> slots_;
  std::vector<size_t> filled_;
};

}  // namespace

bool CPDRes::Contains(const CPDRes* node) const {
  thread_local SeenNodes seen;
  thread_local std::vector<const CPDRes*> stack;
  seen.Clear();
  stack.assign(1, this);
  while (!stack.empty()) {
    const CPDRes* at = stack.back();
    stack.pop_back();
    if (at == node) return true;
    if (!seen.Insert(at)) continue;
    for (const CPDRes* child : at->children) stack.push_back(child);
  }
  return false;
}

void CPDRes::AttachTo(CPDRes* parent, bool justMade) {
  if (!parent || parent == this) return;
  // A fresh node has no children and lies nowhere yet.  A node just made is known to be one
  // without searching the parent's children: the root holds every page of a long job.
  const bool fresh =
      justMade || (useCount == 1 && children.empty() &&
                   std::find(parent->children.begin(), parent->children.end(), this) ==
                       parent->children.end());
  if (!fresh) {
    if (parent->Contains(this)) return;
    // Whatever the kind, a parent below this node would close a cycle.
    if (Contains(parent)) return;
  }
  parent->children.push_back(this);
}

void CPDRes::PropagatePage(ASInt32 pageIndex, bool parentFlag, ASInt32 pass) {
  const ASInt32 flag = singlePage && firstPage == pageIndex && parentFlag ? 1 : 0;
  // The lowest page, whatever order the pages were recorded in: a job printed in reverse
  // records its pages from the last, and its walks define at the last page and undefine at
  // the first.
  const ASInt32 first = std::min(firstPage, pageIndex);
  const ASInt32 last = std::max(lastPage, pageIndex);
  const bool again = propagateMark == pass;
  const bool changed = flag != singlePage || last != lastPage || first != firstPage;
  singlePage = static_cast<ASInt8>(flag);
  firstPage = first;
  lastPage = last;
  propagateMark = pass;
  // A shared node met again in the same pass passes the same flag on unless it changed.
  if (again && !changed) return;
  for (CPDRes* child : children) child->PropagatePage(pageIndex, singlePage != 0, pass);
}

// ---- Recording ----

CPDResTree::CNoteResourceDependencies::CNoteResourceDependencies(CPDResTree* tree, CosObj object,
                                                                 ASInt32 kind)
    : node(nullptr), tree_(tree) {
  tree->pageNodesStale_ = true;
  CPDRes* parent = tree->Parent();
  node = tree->FindAndCount(object, kind);
  const bool made = !node;
  if (made) node = tree->NewRes(object, kind, parent);
  node->AttachTo(parent, made);
  if (kind == 11 && parent && parent != tree->root_.get()) tree->heldPages_.insert(node);
  if (parent) node->referrer = parent->object;
  if (kind != 2) {
    tree->parents_.push_back(node);
    pushed_ = true;
  }
}

CPDResTree::CNoteResourceDependencies::~CNoteResourceDependencies() {
  if (pushed_) tree_->parents_.pop_back();
}

CPDResTree::CPDResTree(ASUns8 annotMode, ASBool printing, ASUns32 options)
    : ResourceEnumerator(annotMode, printing, options),
      root_(std::make_unique<CPDRes>(CosNewNull(), kResKindOther, -1, -1)) {}

CPDResTree::~CPDResTree() {
  for (auto& map : maps_) map.clear();
  for (PDDoc doc : targetDocs_) ASCatchToCode([doc] { PDDocClose(doc); });
}

CPDRes* CPDResTree::Parent() const { return parents_.empty() ? root_.get() : parents_.back(); }

CPDRes* CPDResTree::FindRes(CosObj object, ASInt32 kind) const {
  if (kind < 0 || kind >= kResKindCount) return nullptr;
  auto found = maps_[kind].find(MapKey(object));
  return found == maps_[kind].end() ? nullptr : const_cast<CPDRes*>(&found->second);
}

CPDRes* CPDResTree::FindAndCount(CosObj object, ASInt32 kind) {
  CPDRes* node = FindRes(object, kind);
  if (node) ++node->useCount;
  return node;
}

CPDRes* CPDResTree::NewRes(CosObj object, ASInt32 kind, const CPDRes* parent) {
  if (kind < 0 || kind >= kResKindCount) ASRaise(kASErrGeneral);
  // The node lives in its map entry: one block a resource, which for a long job is mostly one
  // block a page.
  const auto at = maps_[kind].emplace(
      std::piecewise_construct, std::forward_as_tuple(MapKey(object)),
      std::forward_as_tuple(object, kind, parent ? parent->firstPage : -1,
                            parent ? parent->lastPage : -1));
  return &at.first->second;
}

// A page, form, pattern or font depends on the default spaces of its Resources even when its
// content never names them.
void CPDResTree::RecordDefaultSpaces(CosObj resources) {
  const CosObj spaces = Get(resources, "ColorSpace");
  if (!IsDictLike(spaces)) return;
  for (const char* key : {"DefaultGray", "DefaultRGB", "DefaultCMYK"}) {
    const CosObj space = CosDictGetByString(spaces, key);
    if (CosObjIsNull(space)) continue;
    CPDRes* parent = Parent();
    CPDRes* node = FindRes(space, 1);
    const bool made = !node;
    if (made) node = NewRes(space, 1, parent);
    node->AttachTo(parent, made);
  }
}

void CPDResTree::Propagate(CPDRes* node, ASInt32 pageIndex) {
  node->PropagatePage(pageIndex, true, ++propagateCounter_);
}

namespace {
// Pops the pushed parents of a page recording however it ends.
struct ParentMark {
  std::vector<CPDRes*>& stack;
  size_t depth = stack.size();
  ~ParentMark() { stack.resize(depth); }
};
}  // namespace

void CPDResTree::HoldRecordsOf(CosDoc doc) {
  if (!doc) return;
  const ASUns32 serial = CosDocGetSerialNumber(doc);
  for (const auto& held : recordHolds_)
    if (held.first == serial) return;
  recordHolds_.emplace_back(serial, std::make_unique<CosDirectRecordsHold>(doc));
}

void CPDResTree::RecordPage(PDPage page) {
  pageNodesStale_ = true;
  const CosObj dict = PDPageGetCosObj(page);
  HoldRecordsOf(PDDocGetCosDoc(PDPageGetDoc(page)));
  ASInt32 index = PDPageGetNumber(page);
  if (overridePage_ == page)
    index = recordIndex_;
  else
    recordIndex_ = index;
  if (root_->firstPage == -1) root_->firstPage = index;
  ParentMark mark{parents_};
  recording_.push_back(dict);
  struct Recorded {
    std::vector<CosObj>& pages;
    ~Recorded() { pages.pop_back(); }
  } recorded{recording_};
  parents_.push_back(root_.get());
  CNoteResourceDependencies note(this, dict, 11);
  note.node->firstPage = index;
  note.node->lastPage = index;
  const CosObj resources = PDPageGetResources(page);
  RecordDefaultSpaces(resources);
  if (IsDictLike(resources)) EnumResources(resources);
  const CosObj group = Get(dict, "Group");
  if (NameIs(Get(group, "S"), "Transparency")) OnTransparencyGroup(group);
  Propagate(note.node, index);
  // A long job keeps a node for each page until the page is written: no spare room in it.
  note.node->children.shrink_to_fit();
}

void CPDResTree::RecordPageAnnots(PDPage page) {
  const CosObj dict = PDPageGetCosObj(page);
  HoldRecordsOf(PDDocGetCosDoc(PDPageGetDoc(page)));
  const CosObj annots = Get(dict, "Annots");
  if (CosObjGetType(annots) != CosArray) return;
  const ASInt32 index = PDPageGetNumber(page);
  pageNodesStale_ = true;
  ParentMark mark{parents_};
  CPDRes* node = FindAndCount(dict, 11);
  if (!node) node = NewRes(dict, 11, root_.get());
  node->firstPage = std::min(node->firstPage < 0 ? index : node->firstPage, index);
  node->lastPage = std::max(node->lastPage, index);
  node->AttachTo(root_.get());
  parents_.push_back(node);
  inAnnotPass_ = true;
  currentPage_ = page;
  recordIndex_ = index;
  struct PassEnd {
    CPDResTree& tree;
    ~PassEnd() {
      tree.inAnnotPass_ = false;
      tree.currentAnnot_ = CosNewNull();
      tree.currentPage_ = nullptr;
    }
  } passEnd{*this};
  const ASInt32 count = CosArrayLength(annots);
  for (ASInt32 i = 0; i < count && !stop; ++i) {
    const CosObj annot = CosArrayGet(annots, i);
    if (printableOnly) Notify_AnnotWillPrint(annot, index);
    currentAnnot_ = annot;
    OnAnnot(annot);
    currentAnnot_ = CosNewNull();
    if (printableOnly) Notify_AnnotDidPrint(annot, index, 2);
  }
  parents_.resize(mark.depth);
  Propagate(node, index);
  node->children.shrink_to_fit();
}

void CPDResTree::OnExtGState(CosObj gstate) {
  if (CosObjIsNull(gstate)) return;
  CNoteResourceDependencies note(this, gstate, 3);
  ResourceEnumerator::OnExtGState(gstate);
}

void CPDResTree::OnColorSpace(CosObj key, CosObj space) {
  if (CosObjIsNull(space)) return;
  CNoteResourceDependencies note(this, space, 1);
  ResourceEnumerator::OnColorSpace(key, space);
}

void CPDResTree::OnPattern(CosObj pattern) {
  if (CosObjIsNull(pattern)) return;
  CNoteResourceDependencies note(this, pattern, 12);
  if (IntOr(Get(pattern, "PatternType"), 0) == 1) RecordDefaultSpaces(Get(pattern, "Resources"));
  ResourceEnumerator::OnPattern(pattern);
}

void CPDResTree::OnShading(CosObj shading) {
  if (CosObjIsNull(shading)) return;
  CNoteResourceDependencies note(this, shading, 17);
  if (IntOr(Get(shading, "ShadingType"), 0) > 3) CNoteResourceDependencies data(this, shading, 2);
  ResourceEnumerator::OnShading(shading);
}

void CPDResTree::OnImage(CosObj image) {
  if (CosObjIsNull(image)) return;
  CNoteResourceDependencies note(this, image, 8);
  { CNoteResourceDependencies data(this, image, 2); }
  // What the job prints is the image the content would draw: an alternate marked for printing,
  // or whatever choice a client put in place of the built-in one.
  ASBool same = 1;
  const CosObj chosen = PDSelectXObjectToDraw(image, printableOnly, nullptr, &same);
  if (CosObjIsNull(chosen) || !xobjects || WasVisited(chosen)) return;
  CosResourceEnumerator::OnImage(chosen);
}

void CPDResTree::RecordSubstituteAppearance() {
  const CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!inAnnotPass_ || CosObjIsNull(currentAnnot_) || !currentPage_ || !globals ||
      !globals->annotFlag)
    return;
  PDDoc doc = PDPageGetDoc(currentPage_);
  // Making a stock appearance may touch the document; a document that was clean stays clean.
  const bool wasClean = doc && !(PDDocGetFlags(doc) & kPDDocModified);
  const CosObj substitute = PDAnnotGetSubstituteAppearance(currentAnnot_, currentPage_);
  // Forms inside the appearance belong to the same annotation: one stock appearance is enough.
  currentAnnot_ = CosNewNull();
  if (wasClean && (PDDocGetFlags(doc) & kPDDocModified)) PDDocClearFlags(doc, kPDDocModified);
  const CosObj resources = Get(substitute, "Resources");
  if (!IsDictLike(resources)) return;
  RecordDefaultSpaces(resources);
  EnumResources(resources);
}

bool CPDResTree::RecordRefTarget(CosObj form) {
  if (CosObjGetType(Get(form, "Ref")) != CosDict || refDepth_ >= kPDRefXObjectMaxDepth)
    return false;
  // A reference met again uses the page recorded the first time; its target is not opened twice.
  if (auto known = refTargets_.find(MapKey(form)); known != refTargets_.end()) {
    CNoteResourceDependencies pageNote(this, known->second, 11);
    CNoteResourceDependencies formNote(this, form, 5);
    return true;
  }
  const PDResourceWalkProcs& procs = PDResourceWalkGetProcs();
  if (!procs.refXObjectOpenTarget) return false;
  ASInt32 mode = 0;
  ASFileSys baseFileSys = nullptr;
  ASPathName basePath = nullptr;
  if (procs.refXObjectSettings) procs.refXObjectSettings(&mode, &baseFileSys, &basePath);
  ASFileSys fileSys = nullptr;
  ASPathName path = nullptr;
  PDDoc target = nullptr;
  ASInt32 pageIndex = -1, status = 0;
  const ASErrorCode opening = ASCatchToCode([&] {
    procs.refXObjectOpenTarget(form, mode, baseFileSys, basePath, &fileSys, &path, &target,
                               &pageIndex, &status);
  });
  if (basePath) ASCatchToCode([&] { ASFileSysReleasePathName(baseFileSys, basePath); });
  std::string where;
  if (path) {
    ASCatchToCode([&] {
      if (char* text = ASFileSysDIPathFromPath(fileSys, path, nullptr)) {
        where = text;
        ASFree(text);
      }
    });
    ASCatchToCode([&] { ASFileSysReleasePathName(fileSys, path); });
  }
  if (opening != 0 || !target) return false;
  // A target page already being recorded further out is a loop of references: the form is walked
  // as it stands rather than opening the same page again and again.
  const auto link = std::make_pair(where, pageIndex);
  if (pageIndex < 0 ||
      (!where.empty() && std::find(refChain_.begin(), refChain_.end(), link) != refChain_.end())) {
    ASCatchToCode([&] { PDDocClose(target); });
    return false;
  }
  // The tree keeps the target's objects, so the document stays open as long as the tree.
  targetDocs_.push_back(target);
  struct PageHold {
    PDPage page = nullptr;
    ~PageHold() {
      if (page) ASCatchToCode([this] { PDPageRelease(page); });
    }
  } held;
  if (ASCatchToCode([&] { held.page = PDDocAcquirePage(target, pageIndex); }) != 0 || !held.page)
    return false;
  PDPage page = held.page;
  // The same page reached again through a document the library shares is a loop as well.
  const CosObj targetDict = PDPageGetCosObj(page);
  if (std::any_of(recording_.begin(), recording_.end(),
                  [&](CosObj outer) { return CosObjEqual(outer, targetDict); }))
    return false;
  refTargets_[MapKey(form)] = targetDict;
  CNoteResourceDependencies pageNote(this, PDPageGetCosObj(page), 11);
  CNoteResourceDependencies formNote(this, form, 5);
  struct Restore {
    CPDResTree& tree;
    PDPage page = tree.overridePage_;
    ASInt32 index = tree.recordIndex_;
    ~Restore() {
      tree.overridePage_ = page;
      tree.recordIndex_ = index;
      --tree.refDepth_;
      tree.refChain_.pop_back();
    }
  } restore{*this};
  refChain_.push_back(link);
  ++refDepth_;
  overridePage_ = page;
  RecordPage(page);
  return true;
}

void CPDResTree::OnForm(CosObj form) {
  if (!IsDictLike(form)) return;
  RecordSubstituteAppearance();
  if (RecordRefTarget(form)) return;
  CNoteResourceDependencies note(this, form, 5);
  RecordDefaultSpaces(Get(form, "Resources"));
  ResourceEnumerator::OnForm(form);
}

void CPDResTree::OnFont(CosObj key, CosObj font) {
  if (CosObjIsNull(font)) return;
  CNoteResourceDependencies note(this, font, 4);
  RecordDefaultSpaces(Get(font, "Resources"));
  ResourceEnumerator::OnFont(key, font);
}

void CPDResTree::OnHalftone(CosObj halftone) {
  if (CosObjIsNull(halftone) || NameIs(halftone, "Default")) {
    ResourceEnumerator::OnHalftone(halftone);
    return;
  }
  CNoteResourceDependencies note(this, halftone, 7);
  if (IsDictLike(halftone) && !CosObjIsNull(Get(halftone, "TransferFunction")))
    CNoteResourceDependencies data(this, halftone, 2);
  ResourceEnumerator::OnHalftone(halftone);
}

void CPDResTree::OnFunction(CosObj function, ASInt32 usage) {
  if (CosObjIsNull(function) || usage < 0 || usage >= kResKindCount) {
    ResourceEnumerator::OnFunction(function, usage);
    return;
  }
  CNoteResourceDependencies note(this, function, usage);
  if (IsDictLike(function)) {
    const ASInt32 type = IntOr(Get(function, "FunctionType"), -1);
    if (type == 0 || type == 4) CNoteResourceDependencies data(this, function, 2);
  }
  ResourceEnumerator::OnFunction(function, usage);
}

// ---- Release lists ----

void CPDResTree::AllocPageLists(ASInt32 pageCount) {
  pageLists_.clear();
  pageCount_ = std::max(pageCount, 0);
}

void CPDResTree::ResolveKind(ASInt32 kind) {
  if (kind < 0 || kind >= kResKindCount) return;
  const ASAtom category = ResKindAtom(kind);
  for (const auto& [key, node] : maps_[kind]) {
    if (node.lastPage < 0 || node.lastPage >= pageCount_) continue;
    auto& list = pageLists_[node.lastPage];
    list.insert(list.begin(), PageListPair{node.object, category});
  }
}

const std::vector<CPDResTree::PageListPair>* CPDResTree::PageList(ASInt32 pageIndex) const {
  static const std::vector<PageListPair> kNone;
  if (pageIndex < 0 || pageIndex >= pageCount_) return nullptr;
  const auto found = pageLists_.find(pageIndex);
  return found == pageLists_.end() ? &kNone : &found->second;
}

void CPDResTree::PageDone(ASInt32 pageIndex) {
  const auto found = pageLists_.find(pageIndex);
  if (found == pageLists_.end()) return;
  auto& list = found->second;
  const ASAtom image = ResKindAtom(8);
  for (const PageListPair& entry : list) {
    // A direct object has no cache key; there is nothing of it to purge.
    ASCatchToCode([&] {
      if (entry.category == image) {
        CacheKey key(entry.object, ASAtomFromString("I"));
        if (!CachedRes::Find(key)) key = CacheKey(entry.object, ASAtomFromString("S"));
        IEResCacheRemove(key);
      } else {
        IEResCacheRemove(CacheKey(entry.object, entry.category));
      }
    });
  }
  pageLists_.erase(found);
}

void CPDResTree::ReleasePage(ASInt32 pageIndex) {
  CPDRes* node = PageNode(pageIndex);
  if (!node || heldPages_.count(node)) return;
  auto& pages = root_->children;
  const auto at = std::find(pages.begin(), pages.end(), node);
  if (at != pages.end()) pages.erase(at);
  pageNodes_[static_cast<size_t>(pageIndex)] = nullptr;
  maps_[11].erase(MapKey(node->object));
}

// ---- Walks ----

template <class Pred>
ASBool CPDResTree::Walk(CPDRes* start, bool skipStart, Pred pred, CPDResWalkProc proc,
                        void* clientData) {
  const ASInt32 mark = ++walkCounter_;
  struct Visit {
    ASInt32 mark;
    Pred& pred;
    CPDResWalkProc proc;
    void* data;
    bool Run(CPDRes* node, bool callback) {
      if (node->visitMark == mark) return true;
      node->visitMark = mark;
      for (CPDRes* child : node->children)
        if (pred(child) && !Run(child, true)) return false;
      return !callback || proc(node, data) != 0;
    }
  } visit{mark, pred, proc, clientData};
  return visit.Run(start, !skipStart) ? 1 : 0;
}

CPDRes* CPDResTree::PageNode(ASInt32 pageIndex) const {
  if (pageNodesStale_) {
    // Page walks run once per page: scanning the root's children each time made a job quadratic
    // in its pages.
    pageNodes_.clear();
    pageNodes_.reserve(root_->children.size());
    for (CPDRes* child : root_->children) {
      if (child->kind != 11 || child->firstPage < 0) continue;
      const auto at = static_cast<size_t>(child->firstPage);
      if (at >= pageNodes_.size()) pageNodes_.resize(at + 1, nullptr);
      if (!pageNodes_[at]) pageNodes_[at] = child;
    }
    pageNodesStale_ = false;
  }
  if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= pageNodes_.size()) return nullptr;
  return pageNodes_[static_cast<size_t>(pageIndex)];
}

ASBool CPDResTree::WalkAll(CPDResWalkProc proc, void* clientData) {
  return Walk(
      root_.get(), true, [](const CPDRes*) { return true; }, proc, clientData);
}

ASBool CPDResTree::WalkPage(ASInt32 pageIndex, CPDResWalkProc proc, void* clientData) {
  CPDRes* page = PageNode(pageIndex);
  if (!page) return 1;
  return Walk(
      page, false, [](const CPDRes*) { return true; }, proc, clientData);
}

ASBool CPDResTree::WalkFirstUse(ASInt32 pageIndex, CPDResWalkProc proc, void* clientData) {
  CPDRes* page = PageNode(pageIndex);
  if (!page) return 1;
  return Walk(
      page, false, [pageIndex](const CPDRes* n) { return n->firstPage == pageIndex; }, proc,
      clientData);
}

ASBool CPDResTree::WalkLastUse(ASInt32 pageIndex, CPDResWalkProc proc, void* clientData) {
  CPDRes* page = PageNode(pageIndex);
  if (!page) return 1;
  return Walk(
      page, false, [pageIndex](const CPDRes* n) { return n->lastPage == pageIndex; }, proc,
      clientData);
}

void CPDResTree::ForEachOfKind(ASAtom category, CPDResWalkProc proc, void* clientData) {
  auto each = [&](ASInt32 kind) {
    for (auto& entry : maps_[kind])
      if (!proc(&entry.second, clientData)) return false;
    return true;
  };
  if (category == static_cast<ASAtom>(-1)) {
    for (ASInt32 kind = 0; kind < kResKindCount; ++kind)
      if (!each(kind)) return;
    return;
  }
  if (category == ASAtomFromString("XObject")) {
    if (each(5)) each(8);
    return;
  }
  const ASInt32 kind = ResKindOfKey(category, CosNewNull());
  if (kind >= 0 && kind < kResKindOther) each(kind);
}
