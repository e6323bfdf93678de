// The page structure tree, its builder over the structure and the editing-layer content, and the
// role map.
#include "text-extraction/wxe_struct_tree.h"

#include <algorithm>
#include <cmath>

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "editing/pde_element.h"
#include "optional-content/structure/pds_editing_procs.h"
#include "optional-content/structure/pds_structure.h"
#include "support/core/as_errors.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Left and bottom hold the greatest value, right and top the least, so BoxEmpty is true and the
// first real box replaces it in Unite.
constexpr ASFixedRect kEmptyNodeBox{0x7FFFFFFF, static_cast<ASFixed>(0x80000000u),
                                    static_cast<ASFixed>(0x80000000u), 0x7FFFFFFF};

ASAtom Key(const char* name) { return ASAtomFromString(name); }
bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }
// Equal edges do not count as empty: a box of zero width or height, such as that of a thin rule,
// still adds to a union.
bool BoxEmpty(const ASFixedRect& r) { return r.left > r.right || r.bottom > r.top; }
void Unite(ASFixedRect* into, const ASFixedRect& r) {
  // An empty box has to be skipped, since its extreme edges would stretch the union over the whole
  // number range.
  if (BoxEmpty(r)) return;
  if (BoxEmpty(*into)) {
    *into = r;
    return;
  }
  ASFixedRectUnion(into, into, &r);
}

ASAtom TypeOf(CosObj element) {
  CosObj s = CosDictGet(element, Key("S"));
  // When S is an array, its first entry is taken as the type. Anything that is not a name in the
  // end gives the atom -1.
  if (CosObjGetType(s) == CosArray && CosArrayLength(s) > 0) s = CosArrayGet(s, 0);
  return CosObjGetType(s) == CosName ? CosNameValue(s) : static_cast<ASAtom>(-1);
}

// E's place in K: the first equal array element, 0 for a dictionary equal to E, else -1.
ASInt32 PositionIn(CosObj k, CosObj element) {
  if (CosObjGetType(k) == CosArray) {
    const ASInt32 n = CosArrayLength(k);
    for (ASInt32 i = 0; i < n; ++i)
      if (CosObjEqual(CosArrayGet(k, i), element)) return i;
    return -1;
  }
  return CosObjEqual(k, element) ? 0 : -1;
}

// Only the address matters: it identifies this builder's hold on the page content, so acquire and
// release must pass the same one.
char gStructContentClient;

}  // namespace

// ---- Nodes ------------------------------------------------------------------------------------

WXEStructElem::~WXEStructElem() {
  // An element owns its kids, so deleting the root frees everything attached below it. Nodes never
  // attached are freed by the builder's unattached_ list.
  if (kids_)
    for (WXEStructNode* kid : *kids_) delete kid;
}

// Worked out again from the kids at each call, down to the leaves, which keep their own box. An
// element without kids gives the empty box.
void WXEStructElem::GetBBox(ASFixedRect* box) {
  *box = kEmptyNodeBox;
  if (!kids_) return;
  for (WXEStructNode* kid : *kids_) {
    ASFixedRect r;
    kid->GetBBox(&r);
    Unite(box, r);
  }
}

// Takes ownership of kid and places it by its index, so SetIndex has to come first. A negative
// index goes to the end. A new 2 among kids 0, 2, 5 lands after the existing 2 and before the 5.
void WXEStructElem::AddKidSorted(WXEStructNode* kid) {
  if (!kids_) kids_ = std::make_unique<std::vector<WXEStructNode*>>();
  std::vector<WXEStructNode*>& kids = *kids_;
  size_t at = kids.size();
  if (!kids.empty() && kid->GetIndex() >= 0) {
    const auto pos = std::upper_bound(
        kids.begin(), kids.end(), kid->GetIndex(),
        [](ASInt32 index, const WXEStructNode* node) { return index < node->GetIndex(); });
    at = static_cast<size_t>(pos - kids.begin());
  }
  kids.insert(kids.begin() + static_cast<ptrdiff_t>(at), kid);
  // The sibling links repeat the order of the vector, so both neighbours must be relinked along
  // with the new kid.
  WXEStructNode* prev = at > 0 ? kids[at - 1] : nullptr;
  WXEStructNode* next = at + 1 < kids.size() ? kids[at + 1] : nullptr;
  kid->SetPrevSibling(prev);
  kid->SetNextSibling(next);
  if (prev) prev->SetNextSibling(kid);
  if (next) next->SetPrevSibling(kid);
  kid->SetParent(this);
}

// Looks at direct kids only. The stream is compared as well, because the page and each form number
// their marked content separately and the same MCID can occur in both.
WXEMCC* WXEStructElem::FindLeaf(ASInt32 mcid, CosObj stream) const {
  if (!kids_) return nullptr;
  for (WXEStructNode* kid : *kids_) {
    if (kid->GetKind() != kWXENodeLeaf) continue;
    auto* leaf = static_cast<WXEMCC*>(kid);
    if (leaf->GetMCID() == mcid && CosObjEqual(leaf->GetCosObj(), stream)) return leaf;
  }
  return nullptr;
}

void WXEMCC::GetBBox(ASFixedRect* box) {
  // The box is measured once. Without a container boxMade_ stays false, so a leaf asked too early
  // is still measured after SetContainer.
  if (!boxMade_ && container_) {
    const PDSEditingProcs& procs = PDSEditing();
    _t_PDEContent* content = procs.elementGetContent ? procs.elementGetContent(container_) : nullptr;
    const ASInt32 n = content && procs.contentNumElems ? procs.contentNumElems(content) : 0;
    for (ASInt32 i = 0; i < n; ++i) {
      ASFixedRect r{};
      PDEElementGetBBox(reinterpret_cast<PDEElement>(procs.contentGetElem(content, i)), &r);
      // Must precede Unite, which would take a box with exchanged edges for an empty one and drop
      // it.
      ASFixedRectNormalize(&r);
      Unite(&box_, r);
    }
    boxMade_ = true;
  }
  *box = box_;
}

// ---- The builder ------------------------------------------------------------------------------

struct WXEStructBuilder::Context {
  // Stays the page's dictionary for the whole build, while stream_ changes to each form being
  // walked.
  CosObj pageDict;
  std::map<CosObj, WXEStructElem*, CosObjLess> elements;  // not owning
  // Elements whose leaves were already added. A parent tree array names an element once per MCID,
  // so [A A B] must not add A's leaves twice.
  std::set<CosObj, CosObjLess> visited;
  std::set<_t_PDEObject*> walking;  // forms the walk is inside
};

WXEStructBuilder::~WXEStructBuilder() { Reset(); }

// The content is released while page_ is still set, as the release needs the page. All nodes
// handed out by Build are freed here, and the element pointers kept from the content are dropped.
void WXEStructBuilder::Reset() {
  if (content_ && page_)
    ASCatchToCode([&] { PDSEditing().pageReleaseContent(page_, &gStructContentClient); });
  content_ = nullptr;
  forms_.clear();
  parents_.clear();
  root_.reset();
  unattached_.clear();
  page_ = nullptr;
  stream_ = CosNewNull();
  treeRoot_ = CosNewNull();
}

// Gives the innermost form around the element. Null means that the page draws it directly or that
// it was not recorded, as with groups.
_t_PDEObject* WXEStructBuilder::ParentOf(_t_PDEObject* element) const {
  const auto found = parents_.find(element);
  return found == parents_.end() ? nullptr : found->second;
}

// Null only when the document has no structure root dictionary; without a page or its content the
// root comes back without kids. The builder owns the result, which lives until the next Reset.
WXEStructElem* WXEStructBuilder::Build(_t_PDDoc* doc, _t_PDPage* page) {
  // Asking again for the same page returns the kept tree, so later changes to the page or
  // structure do not show until a Reset.
  if (page && page == page_ && root_) return root_.get();
  Reset();
  doc_ = doc;
  CosObj root = CosNewNull();
  if (ASCatchToCode([&] {
        if (!PDDocGetStructTreeRoot(doc, &root)) root = CosNewNull();
      }) ||
      !IsDict(root))
    return nullptr;
  treeRoot_ = root;
  root_ = std::make_unique<WXEStructElem>(kWXENodeRoot, Key("StructTreeRoot"), root);
  if (!page) return root_.get();
  page_ = page;
  const PDSEditingProcs& procs = PDSEditing();
  if (!procs.pageAcquireContent || !procs.pageReleaseContent) return root_.get();
  if (ASCatchToCode([&] { content_ = procs.pageAcquireContent(page, &gStructContentClient); }))
    content_ = nullptr;
  if (!content_) return root_.get();
  stream_ = PDPageGetCosObj(page);
  Context c{stream_, {}, {}, {}};
  // This pass makes the elements and leaves that the walk then looks up, so it has to run first.
  // Each has its own catch: a raise here still lets the walk start.
  ASCatchToCode([&] { ParentTreePass(c, stream_); });
  ASCatchToCode([&] { WalkContent(c, content_, nullptr); });
  return root_.get();
}

// StructParents of a page or form is the key to a parent tree array holding one element per MCID.
// A missing key means no structure and returns quietly; a key without an entry raises.
void WXEStructBuilder::ParentTreePass(Context& c, CosObj dict) {
  const CosObj key = CosDictGet(dict, Key("StructParents"));
  if (CosObjGetType(key) != CosInteger) return;
  const CosObj entry = PDSParentTreeGet(treeRoot_, CosIntegerValue(key));
  if (CosObjIsNull(entry)) ASRaise(kPDSErrBadStructure);
  if (CosObjGetType(entry) != CosArray) return;
  const ASInt32 n = CosArrayLength(entry);
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj element = CosArrayGet(entry, i);
    if (!IsDict(element) || c.visited.count(element)) continue;
    // The reference creates a null entry on first sight. An element that Attach already made as
    // somebody's parent is found here and only gets its leaves.
    WXEStructElem*& node = c.elements[element];
    if (!node) {
      unattached_.push_back(
          std::make_unique<WXEStructElem>(kWXENodeElement, TypeOf(element), element));
      node = unattached_.back().get();
    }
    AddLeaves(c, element, node);
    c.visited.insert(element);
  }
}

void WXEStructBuilder::AddLeaves(Context& c, CosObj element, WXEStructElem* node) {
  const CosObj pg = CosDictGet(element, Key("Pg"));
  const CosObj k = CosDictGet(element, Key("K"));
  // Takes a bare MCID or an MCR dictionary. Other dictionaries in K, child elements among them,
  // are passed over; child elements join the tree through Attach.
  auto offer = [&](CosObj kid, ASInt32 index) {
    CosObj page = pg, stream = pg;
    if (IsDict(kid)) {
      const CosObj type = CosDictGet(kid, Key("Type"));
      if (CosObjGetType(type) != CosName || CosNameValue(type) != Key("MCR")) return;
      const CosObj kidPage = CosDictGet(kid, Key("Pg"));
      // A Pg in the reference replaces both page and stream, then Stm replaces the stream alone.
      // With Pg P on the element and an MCR of Stm F and MCID 4, the leaf gets stream F and 4,
      // while P is tested against the page.
      if (!CosObjIsNull(kidPage)) page = stream = kidPage;
      const CosObj stm = CosDictGet(kid, Key("Stm"));
      if (!CosObjIsNull(stm)) stream = stm;
      kid = CosDictGet(kid, Key("MCID"));
    }
    // An element can span pages, so content belonging to another page is left out of this tree.
    if (CosObjGetType(kid) != CosInteger || CosIntegerValue(kid) < 0 ||
        !CosObjEqual(page, c.pageDict))
      return;
    auto leaf = std::make_unique<WXEMCC>(stream, CosIntegerValue(kid));
    // The index is the place in K, counting skipped entries. For K [0 child 1] the leaves get 0
    // and 2, so the child, attached later with index 1, goes between them.
    leaf->SetIndex(index);
    node->AddKidSorted(leaf.release());
  };
  switch (CosObjGetType(k)) {
    case CosArray: {
      const ASInt32 n = CosArrayLength(k);
      for (ASInt32 i = 0; i < n; ++i) offer(CosArrayGet(k, i), i);
      break;
    }
    case CosDict:
      offer(k, 0);
      break;
    case CosInteger:
      if (CosObjEqual(pg, c.pageDict)) offer(k, 0);
      break;
    default:
      break;
  }
}

// The parent passed down is the enclosing form, or null at page level. Groups and containers hand
// on the one they received, so ParentOf never answers with either.
void WXEStructBuilder::WalkContent(Context& c, _t_PDEContent* content, _t_PDEObject* parent) {
  const PDSEditingProcs& procs = PDSEditing();
  if (!content || !procs.contentNumElems || !procs.contentGetElem || !procs.objectGetType) return;
  const ASInt32 count = procs.contentNumElems(content);
  for (ASInt32 i = 0; i < count; ++i) {
    _t_PDEObject* element = procs.contentGetElem(content, i);
    switch (procs.objectGetType(element)) {
      case kPDSEditText:
        if (parent) parents_[element] = parent;
        break;
      case kPDSEditForm: {
        if (parent) parents_[element] = parent;
        // A form drawn inside itself is walked once.
        if (!procs.elementGetContent || !c.walking.insert(element).second) break;
        forms_.insert(element);
        const CosObj outer = stream_;
        // On leaving the case this puts back the outer stream and removes the form from walking.
        // Otherwise containers after the form would be looked up with the form's StructParents.
        struct Restore {
          WXEStructBuilder* b;
          Context& c;
          _t_PDEObject* form;
          CosObj outer;
          ~Restore() {
            b->stream_ = outer;
            c.walking.erase(form);
          }
        } restore{this, c, element, outer};
        // MCIDs inside the form count within its own stream, so its StructParents must be read
        // before its content is walked.
        stream_ = procs.formGetXObject ? procs.formGetXObject(element) : CosNewNull();
        if (IsDict(stream_) || CosObjGetType(stream_) == CosStream) ParentTreePass(c, stream_);
        WalkContent(c, procs.elementGetContent(element), element);
        break;
      }
      case kPDSEditGroup:
        // Groups are as transparent as containers.
        if (procs.elementGetContent) WalkContent(c, procs.elementGetContent(element), parent);
        break;
      case kPDSEditContainer: {
        if (parent) parents_[element] = parent;
        ASInt32 mcid = -1;
        ASCatchToCode([&] { mcid = PDSContainerGetMCID(element); });
        // Caught per container, so one whose MCID has no match in the structure does not stop the
        // walk over its content and siblings.
        if (mcid >= 0) ASCatchToCode([&] { MatchContainer(c, element, mcid); });
        if (procs.elementGetContent) WalkContent(c, procs.elementGetContent(element), parent);
        break;
      }
      default:
        break;
    }
  }
}

// Finds the leaf through the parent tree: with StructParents 3 and MCID 2, the third element in
// the array of key 3 is looked up, then its leaf for 2 in the current stream. Each failed step
// raises to WalkContent.
void WXEStructBuilder::MatchContainer(Context& c, _t_PDEObject* container, ASInt32 mcid) {
  const CosObj key = CosDictGet(stream_, Key("StructParents"));
  if (CosObjGetType(key) != CosInteger) ASRaise(kPDSErrBadStructure);
  const CosObj entry = PDSParentTreeGet(treeRoot_, CosIntegerValue(key));
  if (CosObjGetType(entry) != CosArray || mcid >= CosArrayLength(entry))
    ASRaise(kPDSErrBadStructure);
  const CosObj element = CosArrayGet(entry, mcid);
  const auto found = c.elements.find(element);
  if (found == c.elements.end()) ASRaise(kPDSErrBadStructure);
  WXEMCC* leaf = found->second->FindLeaf(mcid, stream_);
  if (!leaf) ASRaise(kPDSErrBadStructure);
  // The first container with this MCID keeps the leaf; later ones with the same number do not
  // replace it.
  if (!leaf->GetContainer()) leaf->SetContainer(container);
  if (!found->second->GetParent()) Attach(c, element, found->second);
}

// Climbs the P entries from a matched element, moving each node from unattached_ into its parent
// and making missing parents on the way. It ends at the structure root or at a parent already
// placed. Elements without matched content below them stay out of the tree.
void WXEStructBuilder::Attach(Context& c, CosObj element, WXEStructElem* node) {
  // Takes the node out of the unattached ones; null when it is not there.
  auto take = [&](WXEStructElem* n) -> WXEStructElem* {
    for (auto it = unattached_.begin(); it != unattached_.end(); ++it)
      if (it->get() == n) {
        // Released before the erase, which would otherwise delete the node about to be handed to
        // its parent.
        WXEStructElem* raw = it->release();
        unattached_.erase(it);
        return raw;
      }
    return nullptr;
  };
  auto isAncestor = [](const WXEStructNode* a, const WXEStructNode* of) {
    for (const WXEStructNode* n = of; n; n = n->GetParent())
      if (n == a) return true;
    return false;
  };
  std::set<CosObj, CosObjLess> chain;  // a P chain coming back to itself stops
  for (;;) {
    if (!chain.insert(element).second) return;
    const CosObj p = CosDictGet(element, Key("P"));
    if (!IsDict(p)) ASRaise(kPDSErrBadStructure);
    const CosObj type = CosDictGet(p, Key("Type"));
    if (CosObjGetType(type) == CosName && CosNameValue(type) == Key("StructTreeRoot")) {
      // Set before AddKidSorted, which places the node by this index. If K does not list the
      // element, the -1 puts it last.
      node->SetIndex(PositionIn(CosDictGet(p, Key("K")), element));
      if (WXEStructElem* owned = take(node)) root_->AddKidSorted(owned);
      return;
    }
    node->SetIndex(PositionIn(CosDictGet(p, Key("K")), element));
    const auto found = c.elements.find(p);
    if (found != c.elements.end()) {
      WXEStructElem* parent = found->second;
      // Putting a node below itself or its own descendant would close a loop in the tree, and the
      // destructor would then never end properly.
      if (parent == node || isAncestor(node, parent)) return;
      if (WXEStructElem* owned = take(node)) parent->AddKidSorted(owned);
      // A parent none of whose own marked content was matched is not in the tree yet: it goes
      // on up, or everything below it would be lost.
      if (parent->GetParent()) return;
      node = parent;
      element = p;
      continue;
    }
    // The new parent waits in unattached_ so that the next round can take it from there like any
    // other node.
    unattached_.push_back(std::make_unique<WXEStructElem>(kWXENodeElement, TypeOf(p), p));
    WXEStructElem* parent = unattached_.back().get();
    // Recorded so that siblings climbing later find this node instead of making a second one for
    // the same dictionary.
    c.elements[p] = parent;
    if (WXEStructElem* owned = take(node)) parent->AddKidSorted(owned);
    node = parent;
    element = p;
  }
}

// ---- Role map ---------------------------------------------------------------------------------

namespace {

struct StandardRow {
  const char* name;
  ASInt32 category;
  // Null for a standard type. A row with a synonym only supplies an alias, and its category is not
  // read: "Image" becomes "Figure" and so has category 3.
  const char* synonym;
};
const StandardRow kWXEStandardTypeTable[] = {
    {"Art", 1, nullptr},        {"BlockQuote", 1, nullptr}, {"Caption", 1, nullptr},
    {"Document", 1, nullptr},   {"Div", 1, nullptr},        {"Index", 1, nullptr},
    {"NonStruct", 1, nullptr},  {"Part", 1, nullptr},       {"Private", 1, nullptr},
    {"Sect", 1, nullptr},       {"TOC", 1, nullptr},        {"TOCI", 1, nullptr},
    {"H", 2, nullptr},          {"H1", 2, nullptr},         {"H2", 2, nullptr},
    {"H3", 2, nullptr},         {"H4", 2, nullptr},         {"H5", 2, nullptr},
    {"H6", 2, nullptr},         {"L", 2, nullptr},          {"Lbl", 2, nullptr},
    {"LBody", 2, nullptr},      {"LI", 2, nullptr},         {"P", 2, nullptr},
    {"Table", 2, nullptr},      {"Annot", 3, nullptr},      {"BibEntry", 3, nullptr},
    {"Code", 3, nullptr},       {"Figure", 3, nullptr},     {"Form", 3, nullptr},
    {"Formula", 3, nullptr},    {"Link", 3, nullptr},       {"Note", 3, nullptr},
    {"Quote", 3, nullptr},      {"Reference", 3, nullptr},  {"RB", 3, nullptr},
    {"RP", 3, nullptr},         {"RT", 3, nullptr},         {"Ruby", 3, nullptr},
    {"Span", 3, nullptr},       {"Warichu", 3, nullptr},    {"WP", 3, nullptr},
    {"WT", 3, nullptr},         {"Group", 0, nullptr},      {"StructureRoot", 0, nullptr},
    {"TBody", 0, nullptr},      {"TD", 0, nullptr},         {"TFoot", 0, nullptr},
    {"TH", 0, nullptr},         {"THead", 0, nullptr},      {"TR", 0, nullptr},
    {"Article", 1, "Art"},      {"Division", 0, "Div"},     {"Image", 0, "Figure"},
    {"Label", 2, "Lbl"},        {"List", 2, "L"},           {"Section", 1, "Sect"},
};
static_assert(std::size(kWXEStandardTypeTable) == 57);

struct RoleNames {
  std::set<ASAtom> atoms;
  const std::map<ASAtom, ASInt32>* standard;
};

// Gathers keys and nonstandard values as starting points for Resolve. Returning true keeps the
// enumeration going.
ASBool CollectRoleNames(CosObj key, CosObj value, void* data) {
  auto* names = static_cast<RoleNames*>(data);
  if (CosObjGetType(key) == CosName) names->atoms.insert(CosNameValue(key));
  if (CosObjGetType(value) == CosName && !names->standard->count(CosNameValue(value)))
    names->atoms.insert(CosNameValue(value));
  return true;
}

}  // namespace

// The order matters: the standard types come first because collecting and resolving test against
// them, and the synonyms last so that the document's own role map wins.
void WXERoleMap::Init(_t_PDDoc* doc) {
  resolved_.clear();
  standard_.clear();
  for (const StandardRow& row : kWXEStandardTypeTable)
    if (!row.synonym) standard_[Key(row.name)] = row.category;
  roleMap_ = CosNewNull();
  isDict_ = false;
  CosObj root = CosNewNull();
  ASCatchToCode([&] {
    CosObj map = CosNewNull();
    if (doc && PDDocGetStructTreeRoot(doc, &root) && PDSTreeRootGetRoleMap(root, &map) &&
        IsDict(map)) {
      roleMap_ = map;
      isDict_ = true;
    }
  });
  if (isDict_) {
    RoleNames names{{}, &standard_};
    ASCatchToCode([&] { CosObjEnum(roleMap_, &CollectRoleNames, &names); });
    ASCatchToCode([&] {
      for (ASAtom a : names.atoms) {
        ASAtom s = static_cast<ASAtom>(-1);
        // A name that resolves to itself needs no entry. A standard name mapped elsewhere does get
        // one: with H1 mapped to P, Classify then gives P for H1.
        if (Resolve(a, &s) && s != a) resolved_[a] = s;
      }
    });
  }
  for (const StandardRow& row : kWXEStandardTypeTable) {
    ASAtom s;
    // The synonym applies only if neither the role map nor the standard list already settles the
    // name.
    if (row.synonym && !Classify(Key(row.name), &s)) resolved_[Key(row.name)] = Key(row.synonym);
  }
}

// Follows the role map until the first standard name, as in MyHead to Heading to H1. Returns
// false, with standard left at -1, when the chain ends or repeats.
bool WXERoleMap::Resolve(ASAtom type, ASAtom* standard) const {
  *standard = static_cast<ASAtom>(-1);
  if (const auto found = resolved_.find(type); found != resolved_.end()) {
    *standard = found->second;
    return true;
  }
  if (!isDict_) return false;
  std::set<ASAtom> visited;
  for (ASAtom at = type;;) {
    const CosObj value = CosDictGet(roleMap_, at);
    if (CosObjIsNull(value)) return false;
    const ASAtom next = CosNameValue(value);
    // Stops a circular map: with A to B and B to A, the second arrival at B fails the insert.
    if (next == static_cast<ASAtom>(-1) || !visited.insert(next).second) return false;
    if (standard_.count(next)) {
      *standard = next;
      return true;
    }
    at = next;
  }
}

// Does not walk the role map but relies on what Init stored. The stored results are tried first so
// that a remapped standard type gives its replacement.
bool WXERoleMap::Classify(ASAtom type, ASAtom* standard) const {
  *standard = static_cast<ASAtom>(-1);
  if (const auto found = resolved_.find(type); found != resolved_.end()) {
    *standard = found->second;
    return true;
  }
  if (standard_.count(type)) {
    *standard = type;
    return true;
  }
  return false;
}

// 0 stands both for an unknown name and for standard types listed with 0, such as TD.
ASInt32 WXERoleMap::GetCategory(ASAtom standard) const {
  const auto found = standard_.find(standard);
  return found == standard_.end() ? 0 : found->second;
}

void WXERoleMapDestroy(WXERoleMap* map) { delete map; }

// The signed height of the unit square above its baseline: positive under any pure rotation,
// negative when mirrored. A half turn with a and d both -1 gives 1.
ASFixed WXEMatrixVerticalScale(const ASFixedMatrix& m) {
  if (m.b == 0) return m.a < 0 ? -m.d : m.d;
  if (m.a == 0) return m.b >= 0 ? -m.c : m.c;
  const double a = m.a / 65536.0, b = m.b / 65536.0, c = m.c / 65536.0, d = m.d / 65536.0;
  // The determinant over the length of the baseline: a 3, b 4, c -4, d 3 gives 25 / 5 = 5. The
  // length is not zero here, since b of 0 has already returned.
  const double v = (a * d - b * c) / std::sqrt(a * a + b * b);
  // Clamped before the cast, because converting a double outside the integer range is undefined.
  return static_cast<ASFixed>(std::clamp(v * 65536.0, -2147483647.0, 2147483647.0));
}
