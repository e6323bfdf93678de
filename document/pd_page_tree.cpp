// The page tree: inherited attributes, counts with their repair, lookup of a page by index and
// of the index of a page; and the page count with its read-ahead requests. Every walk is bounded:
// a node met twice is a malformed tree.
#include <unordered_set>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_read_ahead.h"

namespace {

// Turns a page index into its page dictionary and back, and answers the document's page count. The
// way down skips whole subtrees by their Count; the way back climbs Parent links, adding up the
// kids that come earlier, and the way down checks its result against that climb. An interior node
// whose Count is 0 has its subtree recounted on the spot, so even a lookup can write to the tree.
// For a linearized file still arriving, the read-ahead hints are asked first and the tree is the
// fallback. The page count is kept in doc->numPages.
ASAtom Key(const char* name) { return ASAtomFromString(name); }
// Atoms belong to the thread's store, so they are looked up when used.
#define kKids Key("Kids")
#define kCount Key("Count")
#define kParent Key("Parent")
#define kType Key("Type")

// Remembers the nodes a walk has passed; a second visit raises.
class Visited {
 public:
  void Enter(CosObj node) {
    // Value and kind together form the key, so value 5 of kind 2 becomes 0x502; widening before
    // the shift keeps the high bits.
    if (!seen_.insert(static_cast<ASUns64>(node.value) << 8 | node.kind).second)
      ASRaise(kPDErrBadPageTree);
  }

 private:
  std::unordered_set<ASUns64> seen_;
};

CosObj KidsOf(CosObj node) { return CosDictGet(node, kKids); }

// Anything but an array has length 0, so loops over a missing Kids simply do nothing.
ASInt32 Length(CosObj array) {
  return CosObjGetType(array) == CosArray ? CosArrayLength(array) : 0;
}

void PutCount(CosObj node, ASInt32 count) {
  CosDictPut(node, kCount, CosNewInteger(CosObjGetDoc(node), 0, count));
}

}  // namespace

// The search starts at the node itself and the nearest value wins; a null value counts as absent
// and the climb goes on.
CosObj PDPageTreeGetInheritedAttr(CosObj node, ASAtom key) {
  Visited visited;
  while (CosObjGetType(node) == CosDict) {
    visited.Enter(node);
    CosObj value = CosDictGet(node, key);
    if (CosObjGetType(value) != CosNull) return value;
    node = CosDictGet(node, kParent);
  }
  return CosNewNull();
}

ASBool PDPageTreeHasInheritedAttr(CosObj node, ASAtom key) {
  return CosObjGetType(PDPageTreeGetInheritedAttr(node, key)) != CosNull;
}

// Kids alone decides, not Type; a value that is no dictionary also passes as a leaf, so it takes
// up one page index.
ASBool PDPageTreeNodeIsLeaf(CosObj node) {
  return CosObjGetType(node) != CosDict || !CosDictKnown(node, kKids);
}

// The stored value as it is, possibly 0 or negative; without an integer Count the answer is 1,
// which lets a page stand for itself in sums.
ASInt32 PDPageTreeNodeGetCount(CosObj node) {
  if (CosObjGetType(node) != CosDict) return 1;
  CosObj count = CosDictGet(node, kCount);
  return CosObjGetType(count) == CosInteger ? CosIntegerValue(count) : 1;
}

ASInt32 PDPageTreeGetCount(CosObj node) {
  if (PDPageTreeNodeIsLeaf(node)) return 1;
  ASInt32 count = PDPageTreeNodeGetCount(node);
  // Only 0 starts a repair; a negative Count is read as no pages. A subtree that really is empty
  // stays at 0 and is walked again on each call.
  if (count != 0) return count < 0 ? 0 : count;
  PDPageTreeRepairCounts(node);
  count = PDPageTreeNodeGetCount(node);
  return count < 0 ? 0 : count;
}

// Depth first with its own stack, so deep trees don't use up the call stack. Interior counts are
// set to 0 when pushed, and each finished node adds its count to its parent. For a root holding
// page A and node B with two pages, B goes 0, 1, 2, then the root receives 2 from B and 1 from A,
// ending at 3.
void PDPageTreeRepairCounts(CosObj start) {
  struct Entry {
    CosObj node;
    bool expanded;
  };
  std::vector<Entry> stack;
  Visited visited;
  visited.Enter(start);
  if (!PDPageTreeNodeIsLeaf(start)) PutCount(start, 0);
  stack.push_back({start, false});
  while (!stack.empty()) {
    Entry& top = stack.back();
    // Copied because the pushes and the pop below invalidate top; for the same reason expanded is
    // set before the first push.
    CosObj node = top.node;
    if (CosObjGetType(node) == CosDict && !CosDictKnown(node, kType))
      CosDictPut(node, kType,
                 CosNewName(CosObjGetDoc(node), 0, Key(CosDictKnown(node, kKids) ? "Pages" : "Page")));
    // An interior node whose subtree holds no page keeps Count 0; it is popped once expanded.
    if (PDPageTreeNodeGetCount(node) >= 1 || top.expanded) {
      const ASInt32 count = PDPageTreeNodeGetCount(node);
      stack.pop_back();
      // The start node is popped last, with the stack empty, so nothing is added to the counts
      // above it.
      if (count >= 1 && !stack.empty() && CosObjGetType(node) == CosDict) {
        CosObj parent = CosDictGet(node, kParent);
        if (CosObjGetType(parent) == CosDict) {
          const ASInt64 sum = static_cast<ASInt64>(PDPageTreeNodeGetCount(parent)) + count;
          if (sum > 0x7FFFFFFF) ASRaise(kPDErrBadPageTree);
          PutCount(parent, static_cast<ASInt32>(sum));
        }
      }
      continue;
    }
    top.expanded = true;
    CosObj kids = KidsOf(node);
    const ASInt32 n = Length(kids);
    for (ASInt32 i = 0; i < n; ++i) {
      CosObj kid = CosArrayGet(kids, i);
      if (CosObjGetType(kid) != CosDict) continue;
      visited.Enter(kid);
      // Rewritten before the kid is popped, since its count goes to whatever Parent names; this
      // also mends a wrong link.
      CosDictPut(kid, kParent, node);
      if (!PDPageTreeNodeIsLeaf(kid)) PutCount(kid, 0);
      stack.push_back({kid, false});
    }
  }
}

// The variable before holds the number of pages ahead of the current node. With kid counts 3, 4, 2
// and index 5, the first kid is passed (before becomes 3) and the second entered, as 3 + 4 > 5.
CosObj PDPageTreeFindPage(CosObj node, ASInt32 index) {
  CosDoc cosDoc = CosObjGetDoc(node);
  PDDoc doc = PDDocFromCosDoc(cosDoc);
  Visited visited;
  ASInt32 before = 0;
  while (!PDPageTreeNodeIsLeaf(node)) {
    visited.Enter(node);
    CosObj kids = KidsOf(node);
    const ASInt32 n = Length(kids);
    // When the node has as many kids as the document has pages, the tree is probably flat and the
    // kid is taken by position, without reading every count. A kid with Kids of its own sends the
    // walk to the scan below.
    if (n > index - before && n == PDDocGetNumPages(doc) && before == 0) {
      CosObj kid = CosArrayGet(kids, index);
      if (PDPageTreeNodeIsLeaf(kid)) {
        node = kid;
        break;
      }
    }
    bool found = false;
    for (ASInt32 i = 0; i < n; ++i) {
      CosObj kid = CosArrayGet(kids, i);
      const ASInt32 count = PDPageTreeGetCount(kid);
      if (static_cast<ASInt64>(before) + count > index) {
        node = kid;
        found = true;
        break;
      }
      before += count;
    }
    // The counts promised more pages than the kids hold.
    if (!found) ASRaise(kPDErrBadPageTree);
  }
  // A leaf that is no dictionary is the caller's to refuse as a missing page object.
  if (CosObjGetType(node) != CosDict) return node;
  // Climbing back catches a wrong guess above and counts that disagree with the links; a page
  // without a Parent gives -1 and raises too.
  if (PDDocGetPageNumFromCosObj(node) != index) ASRaise(kPDErrBadPageTree);
  return node;
}

CosObj PDDocGetPageObjByNum(PDDoc doc, ASInt32 index) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  const ASUns16 saved = globals ? globals->raiseCaughtErrors : 0;
  // The flag stays raised for the whole lookup and must be put back on each way out: both returns
  // and the catch.
  if (globals) globals->raiseCaughtErrors = 1;
  CosObj page{};
  try {
    PDDocValidate(doc);
    const ASInt32 count = PDDocGetNumPages(doc);
    if (index < 0 || index >= count) ASRaise(kASErrBadParm);
    if (PDDocIsReadAhead(doc)) {
      const ASErrorCode code = ASCatchToCode([&] {
        page = PDDocReadAheadGetPageObj(doc, doc->cosDoc, index);
      });
      const bool raiseCaught = globals && globals->raiseCaughtErrors;
      // These codes go on to the caller, the second only while the flag is set; after any other
      // failure the tree is searched instead.
      if (code == 0x300A0014 || (code == 0x400A0013 && raiseCaught)) ASRaise(code);
      if (code == 0 && CosObjGetType(page) == CosDict) {
        if (globals) globals->raiseCaughtErrors = saved;
        return page;
      }
    }
    page = PDPageTreeFindPage(doc->pageTreeRoot, index);
    if (CosObjGetType(page) != CosDict) ASRaise(kPDErrBadPageObj);
  } catch (...) {
    if (globals) globals->raiseCaughtErrors = saved;
    throw;
  }
  if (globals) globals->raiseCaughtErrors = saved;
  return page;
}

// Answers -1 for a value that is no dictionary or has no Parent. A page second in its node, where
// that node follows siblings counting 3 and 4, gets 1 + 3 + 4 = 8.
ASInt32 PDDocGetPageNumFromCosObj(CosObj page) {
  if (CosObjGetType(page) != CosDict) return -1;
  CosObj parent = CosDictGet(page, kParent);
  if (CosObjGetType(parent) != CosDict) return -1;
  PDDoc doc = PDDocFromCosDoc(CosObjGetDoc(page));
  if (PDDocIsReadAhead(doc)) {
    const ASInt32 hinted = PDDocReadAheadGetPageNum(doc, page);
    if (hinted >= 0) return hinted;
  }
  const ASInt32 total = PDDocGetNumPages(doc);
  Visited visited;
  visited.Enter(page);
  ASInt32 sum = 0;
  CosObj node = page;
  while (CosObjGetType(parent) == CosDict) {
    visited.Enter(parent);
    CosObj kids = KidsOf(parent);
    const ASInt32 n = Length(kids);
    bool met = false;
    for (ASInt32 i = 0; i < n; ++i) {
      CosObj kid = CosArrayGet(kids, i);
      if (CosObjEqual(kid, node)) {
        met = true;
        break;
      }
      const ASInt64 next = static_cast<ASInt64>(sum) +
                           (CosObjGetType(kid) == CosNull ? 1 : PDPageTreeGetCount(kid));
      // A page's index is at most total - 1, so a larger sum proves the counts wrong.
      if (next >= total) ASRaise(kPDErrBadPageTree);
      sum = static_cast<ASInt32>(next);
    }
    // The parent doesn't list the node that names it, so no position can be given.
    if (!met) ASRaise(kPDErrBadPageTree);
    node = parent;
    parent = CosDictGet(parent, kParent);
  }
  return sum;
}

// ---- Read-ahead and page count ----

namespace {

constexpr ASUns32 kFileNotAllPresent = 0x1 | 0x2;
constexpr ASUns32 kFileModeReadAhead = 0x1000;

}  // namespace

ASBool PDDocIsReadAhead(PDDoc doc) {
  if (!doc || !doc->file || !doc->readAhead) return false;
  // Either status bit is enough. The mode call passes a zero mask, so it reads the mode and
  // changes nothing.
  const bool arriving = (ASFileGetStatus(doc->file) & kFileNotAllPresent) != 0 ||
                        (ASFileSetMode(doc->file, 0, 0) & kFileModeReadAhead) != 0;
  return arriving && SmartGuyIsLinearized(doc->readAhead);
}

// Outside read-ahead this answers 0, not a negative "unknown", so callers test PDDocIsReadAhead
// first.
ASInt32 PDDocReadAheadGetNumPages(PDDoc doc) {
  return PDDocIsReadAhead(doc) ? SmartGuyGetNumPages(doc->readAhead) : 0;
}

ASInt32 PDDocReadAheadGetPageNum(PDDoc doc, CosObj page) {
  return PDDocIsReadAhead(doc) ? SmartGuyGetPageNum(doc->readAhead, page) : 0;
}

CosObj PDDocReadAheadGetPageObj(PDDoc doc, CosDoc, ASInt32 index) {
  if (!PDDocIsReadAhead(doc)) return CosNewNull();
  const ASInt32 hinted = SmartGuyGetNumPages(doc->readAhead);
  // A negative hint means the count is unknown; then only a negative index is refused here.
  if (index < 0 || (hinted >= 0 && index >= hinted)) return CosNewNull();
  CosObj page = SmartGuyGetPageObj(doc->readAhead, index);
  return CosObjGetType(page) == CosDict ? page : CosNewNull();
}

CosObj PDDocReadAheadGetPageData(PDDoc doc, ASInt32 index, ASUns16 flag) {
  return PDDocIsReadAhead(doc) ? SmartGuyGetPageData(doc->readAhead, index, flag) : CosNewNull();
}

// This and the requests below do nothing unless the file is arriving and linearized, so callers
// need no test of their own.
void PDDocReadAheadEmbeddedFile(PDDoc doc, CosObj fileSpec) {
  if (PDDocIsReadAhead(doc)) SmartGuyReadAheadEmbeddedFile(doc->readAhead, fileSpec);
}
void PDDocReadAhead(PDDoc doc, ASUns32 items, ASInt32 option) {
  if (PDDocIsReadAhead(doc)) SmartGuyReadAheadItems(doc->readAhead, items, option);
}
void PDDocReadAheadBookmarks(PDDoc doc) {
  if (PDDocIsReadAhead(doc)) SmartGuyReadAheadOutlines(doc->readAhead);
}
void PDDocReadAheadDests(PDDoc doc) {
  if (PDDocIsReadAhead(doc)) SmartGuyReadAheadDests(doc->readAhead);
}
void PDDocReadAheadInfoDict(PDDoc doc) {
  if (PDDocIsReadAhead(doc)) SmartGuyReadAheadInfoDict(doc->readAhead);
}
void PDDocReadAheadObject(PDDoc doc, CosObj obj) {
  if (PDDocIsReadAhead(doc)) SmartGuyReadAheadObject(doc->readAhead, obj);
}
void PDDocReadAheadPages(PDDoc doc, ASInt32 first, ASInt32 count) {
  if (PDDocIsReadAhead(doc)) SmartGuyReadAheadPages(doc->readAhead, first, count);
}

ASInt32 PDDocGetNumPages(PDDoc doc) {
  // -1 marks a count not yet known. Inserting or removing a page in the tree doesn't touch this
  // value, so the code that edits has to keep it current.
  if (doc && doc->numPages != -1) return doc->numPages;
  PDDocValidate(doc);
  if (PDDocIsReadAhead(doc)) {
    const ASInt32 hinted = PDDocReadAheadGetNumPages(doc);
    if (hinted >= 0) return doc->numPages = hinted;
  }
  return doc->numPages = PDPageTreeGetCount(doc->pageTreeRoot);
}
