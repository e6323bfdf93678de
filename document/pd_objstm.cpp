// The object-stream compressor: a walk from the catalog that puts each compressible object into
// the collection of the first structure kind that reaches it.
#include "document/pd_objstm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "cos/cos_function_table.h"
#include "cos/cos_private.h"
#include "cos/cos_resource_enum.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/text/as_progress.h"

namespace {

// Walks the document from its catalog and sorts the indirect, compressible objects it meets into
// ten collections. Run fixes the order: logical structure, then outlines, and with `all` also
// pages, destinations, threads and the name dictionary. The walks hand their objects to Place,
// which skips those already compressed, so reordering Run changes which collection a shared object
// lands in. Page content arrives through the overrides of the resource enumerator, which call
// Place and then the base class.
constexpr ASErrorCode kExpectedDict = 0x2001000E;
constexpr ASErrorCode kExpectedName = 0x20010012;
constexpr ASErrorCode kCompressingObjectsText = 0x3003006B;
constexpr int kCategoryCount = 10;

// The values index collections_, so they must stay below kCategoryCount. Their order matters too:
// Place treats values up to kParentTree as wanted always and the higher ones only with `all`.
enum Category : int {
  kStructure = 0,
  kIDTree = 1,
  kParentTree = 2,
  kOutlines = 3,
  kThreads = 4,
  kAnnots = 5,
  kDests = 6,
  kFonts = 7,
  kPageTree = 8,
  kResources = 9,
};

ASAtom Key(const char* name) { return ASAtomFromString(name); }
bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }
bool IsArray(CosObj obj) { return CosObjGetType(obj) == CosArray; }
bool IsNull(CosObj obj) { return CosObjGetType(obj) == CosNull; }

// A name entry that must be a name when present.
ASAtom NameOf(CosObj dict, const char* key, bool required) {
  const CosObj value = CosDictGet(dict, Key(key));
  if (CosObjGetType(value) == CosName) return CosNameValue(value);
  // An absent optional entry gives ASAtomNull, but a value of the wrong type, such as a number
  // under Type, raises even when the entry is optional.
  if (required || !IsNull(value)) ASRaise(kExpectedName);
  return ASAtomNull;
}

// Identity of an object for the walks' own memory of what they entered.
ASUns64 Identity(CosObj obj) {
  // Zeroed first so that the same handle gives the same number even if it fills fewer than eight
  // bytes; a CosObj must not be larger than that.
  ASUns64 id = 0;
  std::memcpy(&id, &obj, sizeof obj);
  return id;
}

class Compressor final : public CosResourceEnumerator {
 public:
  Compressor(ASBool all, CosDoc doc, ASProgressMonitorC* monitor)
      : all_(all ? 1 : 0), doc_(doc), monitor_(monitor) {
    for (auto& collection : collections_) collection = CosObjCollection{};
    if (monitor_) {
      monitor_->SetTextFromCode(kCompressingObjectsText);
      // The scale is the count of indirect objects, capped to fit ASInt32. The walk steps only for
      // what it reaches, so it need not arrive at the end.
      monitor_->SetDuration(static_cast<ASInt32>(std::min<ASUns32>(doc->indirectCount, INT32_MAX)));
    }
  }
  ~Compressor() override = default;

  void Run();
  void OnFont(CosObj key, CosObj font) override {
    Place(font, kFonts);
    CosResourceEnumerator::OnFont(key, font);
  }
  void OnAnnot(CosObj annot) override;
  void EnumResources(CosObj resources) override {
    Place(resources, kResources);
    CosResourceEnumerator::EnumResources(resources);
  }

 private:
  void Step() {
    if (monitor_) monitor_->Step();
  }
  void Place(CosObj obj, int category);
  // False when this walk met the object before: a cycle ends there.
  bool FirstVisit(std::unordered_set<ASUns64>& seen, CosObj obj) {
    return seen.insert(Identity(obj)).second;
  }
  void StructElem(CosObj elem);
  void KEntry(CosObj entry);
  void KValue(CosObj k);
  void TreeNode(CosObj node, int category, const char* leafKey);
  void OutlineChain(CosObj item, CosObj last);
  void BeadRing(CosObj first);
  void PageTree(CosObj node);
  void ActionChain(CosObj action);
  void NameDictionary(CosObj names);
  void NameTree(CosObj node, bool dests);

  ASUns8 all_;
  CosDoc doc_;
  CosObjCollection collections_[kCategoryCount];
  ASProgressMonitorC* monitor_;
  // One set per kind of walk, so an object entered by one kind can still be entered by another,
  // while a loop within a kind ends at the second meeting.
  std::unordered_set<ASUns64> structSeen_, treeSeen_, outlineSeen_, pageSeen_, actionSeen_,
      nameSeen_;
};

void Compressor::Place(CosObj obj, int category) {
  if (IsNull(obj) || !CosObjIsIndirect(obj)) return;
  if (!CosObjIsCompressible(obj) || CosObjIsCompressed(obj)) return;
  // Progress moves before the `all` test, so objects left out for their category still count as
  // steps.
  Step();
  if (category > kParentTree && !all_) return;
  // Made when its first object arrives, so a category that meets nothing creates no collection.
  if (CosObjCollectionIsNull(collections_[category]))
    collections_[category] = CosDocNewObjCollection(doc_);
  CosObjSetCollection(collections_[category], obj);
}

// Null is accepted, anything else but a dictionary raises. Children are reached by recursion
// through KValue and KEntry, which come back here for each child element.
void Compressor::StructElem(CosObj elem) {
  if (IsNull(elem)) return;
  if (!IsDict(elem)) ASRaise(kExpectedDict);
  if (!FirstVisit(structSeen_, elem)) return;
  Place(elem, kStructure);
  KValue(CosDictGet(elem, Key("K")));
}

void Compressor::KValue(CosObj k) {
  if (IsArray(k)) {
    Place(k, kStructure);
    for (ASInt32 i = 0, n = CosArrayLength(k); i < n; ++i) KEntry(CosArrayGet(k, i));
  } else {
    KEntry(k);
  }
}

// For K [0 mcr elem], the number 0 is a marked-content id and is skipped, the mcr dictionary with
// its own Type is placed without descending, and elem is walked. A dictionary without Type counts
// as an element.
void Compressor::KEntry(CosObj entry) {
  if (!IsDict(entry)) return;
  const ASAtom type = NameOf(entry, "Type", false);
  if (type != ASAtomNull && type != Key("StructElem")) {
    Place(entry, kStructure);
    return;
  }
  StructElem(entry);
}

void Compressor::TreeNode(CosObj node, int category, const char* leafKey) {
  if (IsNull(node) || !IsDict(node) || !FirstVisit(treeSeen_, node)) return;
  Place(node, category);
  const CosObj kids = CosDictGet(node, Key("Kids"));
  if (IsArray(kids)) {
    Place(kids, category);
    for (ASInt32 i = 0, n = CosArrayLength(kids); i < n; ++i)
      TreeNode(CosArrayGet(kids, i), category, leafKey);
    // A node with a Kids array is taken as an inner node; leaves are not looked for in it.
    return;
  }
  const CosObj leaves = CosDictGet(node, Key(leafKey));
  if (!IsArray(leaves)) return;
  Place(leaves, category);
  // Leaves alternate key and value, so values sit at odd positions. In Nums [0 [a b] 1 c], the
  // array at position 1 is placed and a and b are walked as elements, then c at position 3. Only
  // the parent tree may hold array values; elsewhere StructElem raises on one.
  for (ASInt32 i = 1, n = CosArrayLength(leaves); i < n; i += 2) {
    const CosObj value = CosArrayGet(leaves, i);
    if (category == kParentTree && IsArray(value)) {
      Place(value, kParentTree);
      for (ASInt32 j = 0, m = CosArrayLength(value); j < m; ++j)
        StructElem(CosArrayGet(value, j));
    } else {
      StructElem(value);
    }
  }
}

// Children are walked by recursion and siblings by the loop, so stack depth follows the nesting of
// the outline and not its length. The chain ends at `last` even if that item has a Next, and a
// null `last` leaves the end to Next or the visited set.
void Compressor::OutlineChain(CosObj item, CosObj last) {
  while (IsDict(item) && FirstVisit(outlineSeen_, item)) {
    Place(item, kOutlines);
    Place(CosDictGet(item, Key("Dest")), kDests);
    const CosObj first = CosDictGet(item, Key("First"));
    if (!IsNull(first)) OutlineChain(first, CosDictGet(item, Key("Last")));
    if (CosObjEqual(item, last)) break;
    item = CosDictGet(item, Key("Next"));
  }
}

void Compressor::BeadRing(CosObj first) {
  std::unordered_set<ASUns64> seen;
  for (CosObj bead = first; IsDict(bead) && FirstVisit(seen, bead);) {
    Place(bead, kThreads);
    bead = CosDictGet(bead, Key("N"));
    // A well-formed ring ends here on its return to the first bead; the visited set ends one that
    // loops back to a later bead instead.
    if (CosObjEqual(bead, first)) break;
  }
}

void Compressor::PageTree(CosObj node) {
  if (!IsDict(node) || !FirstVisit(pageSeen_, node)) return;
  Place(node, kPageTree);
  ASAtom kind = NameOf(node, "Type", false);
  const CosObj kids = CosDictGet(node, Key("Kids"));
  // Without a Type, the presence of Kids decides: a node that has the entry is an inner node, one
  // without it is a page.
  if (kind == ASAtomNull) kind = IsNull(kids) ? Key("Page") : Key("Pages");
  if (kind == Key("Pages")) {
    if (!IsArray(kids)) return;
    Place(kids, kPageTree);
    for (ASInt32 i = 0, n = CosArrayLength(kids); i < n; ++i) PageTree(CosArrayGet(kids, i));
  } else if (kind == Key("Page")) {
    Place(CosDictGet(node, Key("Annots")), kAnnots);
    OnPage(node);
  }
}

// A single Next continues the loop, an array of them recurses into each member. The S entry is
// required, so an action lacking it raises.
void Compressor::ActionChain(CosObj action) {
  while (IsDict(action) && FirstVisit(actionSeen_, action)) {
    const ASAtom kind = NameOf(action, "S", true);
    if (kind == Key("GoTo") || kind == Key("GoToR")) Place(CosDictGet(action, Key("D")), kDests);
    const CosObj next = CosDictGet(action, Key("Next"));
    if (IsArray(next)) {
      // The array itself is not placed in a collection and only counts as progress.
      if (CosObjIsIndirect(next)) Step();
      for (ASInt32 i = 0, n = CosArrayLength(next); i < n; ++i) ActionChain(CosArrayGet(next, i));
      return;
    }
    action = next;
  }
}

void Compressor::OnAnnot(CosObj annot) {
  Place(annot, kAnnots);
  if (IsDict(annot)) {
    const ASAtom subtype = NameOf(annot, "Subtype", true);
    if (subtype == Key("Link")) Place(CosDictGet(annot, Key("Dest")), kDests);
    // A Movie annotation keeps activation settings under A, not an action, and ActionChain would
    // raise on a dictionary without S.
    if (subtype != Key("Movie")) ActionChain(CosDictGet(annot, Key("A")));
  }
  CosResourceEnumerator::OnAnnot(annot);
}

void Compressor::NameTree(CosObj node, bool dests) {
  if (!IsDict(node) || !FirstVisit(nameSeen_, node)) return;
  const CosObj names = CosDictGet(node, Key("Names"));
  if (IsArray(names)) {
    // Only the Dests tree has objects collected; for the other trees the walk merely counts
    // indirect Kids arrays as progress.
    if (!dests) return;
    Place(names, kDests);
    for (ASInt32 i = 1, n = CosArrayLength(names); i < n; i += 2)
      Place(CosArrayGet(names, i), kDests);
    return;
  }
  const CosObj kids = CosDictGet(node, Key("Kids"));
  if (!IsArray(kids)) return;
  if (CosObjIsIndirect(kids)) Step();
  for (ASInt32 i = 0, n = CosArrayLength(kids); i < n; ++i) NameTree(CosArrayGet(kids, i), dests);
}

void Compressor::NameDictionary(CosObj names) {
  if (!IsDict(names)) return;
  if (CosObjIsIndirect(names)) Step();
  for (const char* key : {"Dests", "AP", "JavaScript", "Pages", "Templates", "IDS", "URLS"})
    NameTree(CosDictGet(names, Key(key)), std::strcmp(key, "Dests") == 0);
}

void Compressor::Run() {
  const CosObj root = CosDocGetRoot(doc_);
  if (!IsDict(root)) return;
  const CosObj tree = CosDictGet(root, Key("StructTreeRoot"));
  if (!IsNull(tree)) {
    Place(tree, kStructure);
    if (IsDict(tree)) {
      const CosObj k = CosDictGet(tree, Key("K"));
      if (IsDict(k))
        StructElem(k);
      else if (IsArray(k))
        KValue(k);
      TreeNode(CosDictGet(tree, Key("IDTree")), kIDTree, "Names");
      TreeNode(CosDictGet(tree, Key("ParentTree")), kParentTree, "Nums");
    }
  }
  const CosObj outlines = CosDictGet(root, Key("Outlines"));
  if (!IsNull(outlines)) {
    Place(outlines, kOutlines);
    if (IsDict(outlines)) {
      const CosObj first = CosDictGet(outlines, Key("First"));
      const CosObj last = CosDictGet(outlines, Key("Last"));
      if (!IsNull(first) && !IsNull(last)) {
        OutlineChain(first, last);
        // Structure elements belong to an always-collected category, which is why the outlines are
        // walked even without `all`, although their items are then not placed.
        if (CosDictKnown(outlines, Key("SE"))) StructElem(CosDictGet(outlines, Key("SE")));
      }
    }
  }
  if (!all_) return;
  PageTree(CosDictGet(root, Key("Pages")));
  const CosObj dests = CosDictGet(root, Key("Dests"));
  if (IsDict(dests)) {
    Place(dests, kDests);
    CosObjEnum(
        dests,
        [](CosObj, CosObj value, void* self) -> ASBool {
          static_cast<Compressor*>(self)->Place(value, kDests);
          // A true result keeps the enumeration going to the next destination.
          return 1;
        },
        this);
  }
  const CosObj threads = CosDictGet(root, Key("Threads"));
  if (IsArray(threads)) {
    Place(threads, kThreads);
    for (ASInt32 i = 0, n = CosArrayLength(threads); i < n; ++i) {
      const CosObj thread = CosArrayGet(threads, i);
      if (IsDict(thread)) BeadRing(CosDictGet(thread, Key("F")));
    }
  }
  NameDictionary(CosDictGet(root, Key("Names")));
}

}  // namespace

void CompressDocumentObjects(ASBool all, CosDoc doc, ASProgressMonitorC* monitor) {
  Compressor compressor(all, doc, monitor);
  compressor.Run();
}
