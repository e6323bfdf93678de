// Repairs the classification makes on its way: inheritable page attributes pushed down onto the
// pages, destinations that lead to no page removed, indirect stream lengths made direct.
#include <algorithm>

#include "cos/cos_copy.h"
#include "document/pd_bookmark.h"
#include "document/pd_catalog.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "linearize/lz_classify.h"
#include "linearize/lz_private.h"

using lz::Atom;
using lz::IsName;

namespace {

// A copy whose direct containers are new and whose indirect objects below the root are the
// same objects; an indirect root gives an indirect copy.
CosObj CopySharingIndirects(CosObj value, CosDoc doc) {
  if (CosObjIsNull(value)) return value;
  static const CosObjTransformProcs kKeep = {
      [](void*, CosObj child, CosObj, CosObj, ASInt32, CosDoc, CosObj* replacement) -> ASInt32 {
        *replacement = child;
        return kCosTransformReplace;
      },
      nullptr, nullptr};
  return CosObjTransformGraph(value, doc, &kKeep, nullptr);
}

}  // namespace

void PDLinStateRec::MakeLengthDirect(CosObj stream) {
  if (CosObjGetType(stream) != CosStream) return;
  const CosObj length = CosDictGet(stream, Atom("Length"));
  if (!CosObjIsIndirect(length) || CosObjGetType(length) != CosInteger) return;
  CosDictPut(stream, Atom("Length"), CosNewInteger(cosDoc_, 0, CosIntegerValue(length)));
}

void PDLinStateRec::NormalizePageTree() {
  const CosObj root = Get(catalog_, "Pages");
  if (CosObjIsNull(root)) return;
  // The values above the root. They are only ever copied onto pages, so they go at the end.
  const CosObj media = CosNewArray(cosDoc_, 0, 4);
  CosObj resources = CosNewNull();
  struct Node {
    CosObj node;
    CosObj crop, media, resources, rotate;
  };
  AS_vector<Node> stack;
  huge_boolvector entered;
  try {
    for (ASInt32 v : {0, 0, 612, 792})
      CosArrayInsert(media, CosArrayLength(media), CosNewInteger(cosDoc_, 0, v));
    resources = CosNewDict(cosDoc_, 0);
    stack.push_back(Node{root, CosNewNull(), media, resources, CosNewInteger(cosDoc_, 0, 0)});
    while (!stack.empty()) {
      Node n = stack.back();
      stack.pop_back();
      if (CosObjGetType(n.node) != CosDict) continue;
      // A node met again (Kids that loop back) is walked once.
      if (CosObjIsIndirect(n.node)) {
        const ASUns32 id = CosObjGetID(n.node);
        if (entered.Test(id)) continue;
        entered.Set(id);
      }
      const CosObj kids = Get(n.node, "Kids");
      if (CosObjGetType(kids) == CosArray) {
        VisitObj(n.node, kLinCatPageTree);
        VisitObj(kids, kLinCatPageTree);
        VisitObj(Get(n.node, "Count"), kLinCatPageTree);
        if (!IsName(Get(n.node, "Type"), "Pages"))
          CosDictPut(n.node, Atom("Type"), CosNewName(cosDoc_, 0, Atom("Pages")));
        const std::pair<const char*, CosType> inherited[] = {{"CropBox", CosArray},
                                                             {"MediaBox", CosArray},
                                                             {"Resources", CosDict},
                                                             {"Rotate", CosInteger}};
        CosObj* slots[] = {&n.crop, &n.media, &n.resources, &n.rotate};
        for (size_t i = 0; i < 4; ++i) {
          const CosObj value = Get(n.node, inherited[i].first);
          if (CosObjGetType(value) != inherited[i].second) continue;
          CosDictRemove(n.node, Atom(inherited[i].first));
          *slots[i] = value;
        }
        // Kids in order: the last is pushed first.
        for (ASInt32 i = CosArrayLength(kids) - 1; i >= 0; --i)
          stack.push_back(Node{ArrayGet(kids, i), n.crop, n.media, n.resources, n.rotate});
        continue;
      }
      if (!IsName(Get(n.node, "Type"), "Page"))
        CosDictPut(n.node, Atom("Type"), CosNewName(cosDoc_, 0, Atom("Page")));
      if (CosObjIsNull(Get(n.node, "MediaBox")))
        CosDictPut(n.node, Atom("MediaBox"), CopySharingIndirects(n.media, cosDoc_));
      if (CosObjIsNull(Get(n.node, "CropBox"))) {
        const CosObj from = CosObjIsNull(n.crop) ? Get(n.node, "MediaBox") : n.crop;
        CosDictPut(n.node, Atom("CropBox"), CopySharingIndirects(from, cosDoc_));
      }
      if (CosObjIsNull(Get(n.node, "Resources")))
        CosDictPut(n.node, Atom("Resources"), CopySharingIndirects(n.resources, cosDoc_));
      if (CosObjIsNull(Get(n.node, "Rotate")))
        CosDictPut(n.node, Atom("Rotate"), CopySharingIndirects(n.rotate, cosDoc_));
    }
  } catch (...) {
    CosObjDestroy(media);
    if (!CosObjIsNull(resources)) CosObjDestroy(resources);
    throw;
  }
  CosObjDestroy(media);
  CosObjDestroy(resources);
}

bool PDLinStateRec::LeadsToPage(CosObj dest) const {
  const CosType kind = CosObjGetType(dest);
  if (kind == CosArray) {
    const CosObj first = ArrayGet(dest, 0);
    return CosObjGetType(first) == CosDict && PDDocGetPageNumFromCosObj(first) >= 0;
  }
  if (kind != CosDict || !IsName(Get(dest, "S"), "GoTo")) return true;
  const CosObj target = Get(dest, "D");
  if (CosObjIsNull(target) || CosObjGetType(target) != CosArray) return true;
  return LeadsToPage(target);
}

void PDLinStateRec::PruneDestination(CosObj owner, CosObj dest, bool openAction) {
  bool keep = true;
  try {
    keep = LeadsToPage(dest);
  } catch (...) {
    // Out of memory says nothing of the destination: removing a good link would lose it.
    if (ASErrorFromCurrentException() == kASErrNoMemory) throw;
    keep = false;
  }
  if (keep) return;
  const ASErrorCode code = ASCatchToCode([&] {
    if (openAction) {
      PDDocSetOpenAction(doc_, CosNewNull());
    } else {
      PDBookmarkSetDest(owner, CosNewNull());
    }
  });
  if (code == kASErrNoMemory) ASRaise(code);
  // The open action stays the first part's when it could not be removed.
  if (openAction && code == 0) {
    openAction_ = CosNewNull();
    openActionIndirect_ = 0;
  }
}

void PDLinStateRec::PruneOwnerDest(CosObj owner) {
  if (CosObjGetType(owner) != CosDict) return;
  CosObj dest = Get(owner, "Dest");
  if (CosObjIsNull(dest)) dest = Get(owner, "A");
  if (CosObjIsNull(dest)) return;
  PruneDestination(owner, dest, false);
}

void PDLinStateRec::PruneLink(CosObj annot) {
  // A link whose subtype or destination cannot be read keeps what it has.
  CosObj dest = CosNewNull();
  try {
    if (CosObjGetType(annot) != CosDict || !IsName(Get(annot, "Subtype"), "Link")) return;
    dest = Get(annot, "Dest");
    if (CosObjIsNull(dest)) dest = Get(annot, "A");
  } catch (...) {
    if (ASErrorFromCurrentException() == kASErrNoMemory) throw;
    return;
  }
  if (!CosObjIsNull(dest)) PruneDestination(annot, dest, false);
}

void PDLinStateRec::DropLostPageRefs(CosObj container) {
  // The walk enters no page dictionary, so one that is not a page of the document (a page of an
  // older page tree that a named destination still names) is never written: a reference to it
  // would name whatever object takes its number in the new file. It goes, as a destination that
  // leads to no page does. The pages are those of the document's tree: the page lookup by Parent
  // chain would count a page of another tree from that tree's root.
  if (!treePagesKnown_) {
    treePagesKnown_ = true;
    const ASInt32 n = PDDocGetNumPages(doc_);
    for (ASInt32 i = 0; i < n; ++i) {
      PDPage page = PDDocAcquirePage(doc_, i);
      if (!page) continue;
      const CosObj dict = PDPageGetCosObj(page);
      PDPageRelease(page);
      if (CosObjIsIndirect(dict)) treePages_.push_back(CosObjGetID(dict));
    }
    std::sort(treePages_.begin(), treePages_.end());
  }
  const auto lost = [this](CosObj value) {
    return CosObjIsIndirect(value) && CosObjGetType(value) == CosDict &&
           IsName(CosDictGet(value, Atom("Type")), "Page") &&
           !std::binary_search(treePages_.begin(), treePages_.end(), CosObjGetID(value));
  };
  const CosType kind = CosObjGetType(container);
  if (kind == CosArray) {
    const ASInt32 n = CosArrayLength(container);
    for (ASInt32 i = 0; i < n; ++i)
      if (lost(CosArrayGet(container, i))) CosArrayPut(container, i, CosNewNull());
  } else if (kind == CosDict) {
    AS_vector<ASAtom> keys;
    CosObjEnum(
        container,
        [](CosObj key, CosObj, void* data) -> ASBool {
          static_cast<AS_vector<ASAtom>*>(data)->push_back(CosNameValue(key));
          return 1;
        },
        &keys);
    for (const ASAtom key : keys)
      if (lost(CosDictGet(container, key))) CosDictRemove(container, key);
  }
}
