// Outlines on page insertion: the source's outline tree copied item by item with the page-copy
// rules, grafted under the target's root (or made the target's tree), and the items' structure
// element references pointed at the copied elements afterwards.
#include <set>
#include <utility>
#include <vector>

#include "cos/cos_copy.h"
#include "document/pd_bookmark.h"
#include "document/pd_insert_pages_private.h"
#include "document/pd_page_copy.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

// A new item holding the source item's title, target and structure reference; not linked.
CosObj CopyItem(InsertPagesContext* context, CosObj item) {
  CosDoc cos = PDDocGetCosDoc(context->target);
  const CosObj copy = CosNewDict(cos, 1);
  const CosObj title = CosDictGet(item, Key("Title"));
  if (!CosObjIsNull(title)) CosDictPut(copy, Key("Title"), CosObjCopy(title, cos, 0));
  const CosObj dest = CosDictGet(item, Key("Dest"));
  if (CosObjGetType(dest) == CosArray)
    CosDictPut(copy, Key("Dest"), PDPageCopyObj(context, dest));
  else if (!CosObjIsNull(dest))
    CosDictPut(copy, Key("Dest"), CosObjCopy(dest, cos, 0));
  for (const char* key : {"A", "AA", "F", "C"}) {
    const CosObj value = CosDictGet(item, Key(key));
    if (!CosObjIsNull(value)) CosDictPut(copy, Key(key), PDPageCopyObj(context, value));
  }
  const CosObj element = CosDictGet(item, Key("SE"));
  if (!CosObjIsNull(element)) ASHashTableAdd(context->outlineSE, &copy, &element);
  return copy;
}

// Copies the tree under root without recursion; an item met a second time (a First/Next chain
// that loops) ends the chain it was met on.
CosObj CopyTree(InsertPagesContext* context, CosObj root) {
  std::set<CosObj, CosObjLess> met{root};
  const CosObj rootCopy = CopyItem(context, root);
  std::vector<std::pair<CosObj, CosObj>> work{{root, rootCopy}};
  while (!work.empty()) {
    const auto [item, copy] = work.back();
    work.pop_back();
    for (CosObj child = CosDictGet(item, Key("First"));
         CosObjGetType(child) == CosDict && met.insert(child).second;
         child = CosDictGet(child, Key("Next"))) {
      const CosObj childCopy = CopyItem(context, child);
      PDBookmarkAddChild(copy, childCopy);
      work.emplace_back(child, childCopy);
    }
  }
  return rootCopy;
}

struct FixState {
  std::vector<std::pair<CosObj, CosObj>> pairs;
};

ASInt32 CollectPair(void* data, void* key, void* value) {
  static_cast<FixState*>(data)->pairs.emplace_back(*static_cast<CosObj*>(key),
                                                   *static_cast<CosObj*>(value));
  return 1;
}

}  // namespace

void PDInsertCopyOutlines(InsertPagesContext* context, PDDoc source) {
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(source));
  if (CosObjGetType(catalog) != CosDict || CosObjIsNull(CosDictGet(catalog, Key("Outlines"))))
    return;
  const CosObj root = PDDocGetBookmarkRoot(source);
  if (CosObjGetType(CosDictGet(root, Key("First"))) != CosDict) return;
  PDDoc target = context->target;
  const CosObj copy = CopyTree(context, root);
  if (context->targetWasEmpty) {
    CosDictPut(CosDocGetRoot(PDDocGetCosDoc(target)), Key("Outlines"), copy);
    target->outlineRoot = copy;
  } else {
    PDBookmarkAddSubtree(PDDocGetBookmarkRoot(target), copy, "");
    ASText path = ASTextNew();
    char* text = nullptr;
    const ASErrorCode code = ASCatchToCode([&] {
      PDDocGetPathText(source, path);
      ASInt32 length = 0;
      text = ASTextGetPDFTextCopy(path, &length);
      PDBookmarkSetTitle(copy, text, length);
    });
    ASFree(text);
    ASTextDestroy(path);
    if (code) ASRaise(code);
  }
  context->outlineItem = copy;
}

void PDInsertFixOutlineSE(InsertPagesContext* context) {
  FixState state;
  ASHashTableEnum(context->outlineSE, CollectPair, &state);
  for (const auto& [item, element] : state.pairs) {
    const auto* copy = static_cast<const CosObj*>(ASHashTableFind(context->structMap, &element));
    if (copy)
      CosDictPut(item, Key("SE"), *copy);
    else
      CosDictRemove(item, Key("SE"));
  }
}
