// Any bytes opened as a document (repair on): its structure tree walked from the root with the
// kid access, every element's entries, first page and user properties read, both user-properties
// walks run, and the element points of the first pages collected. Every failure must be an error
// code; a tree whose K or P entries loop must neither hang nor recurse without end; nothing leaks.
#include <set>
#include <vector>

#include "document/pd_page.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "optional-content/structure/pds_points.h"
#include "optional-content/structure/pds_structure.h"

namespace {

// Opens fuzz bytes as a document and walks its structure tree with a work list instead of
// recursion. The root's kids start the list, and each element read appends its own StructElem
// kids. A set of object ids keeps an indirect element from being read twice, and this limit bounds
// the list and both enumeration counters, so a looping tree still ends. Each group of calls runs
// in its own Try, so an error in one does not stop the others. The two user-properties walks and
// the page points follow.
constexpr size_t kElements = 4096;
constexpr ASInt32 kPages = 4;

// An error raised by the body becomes a code that is checked here, and control then returns to the
// caller as usual.
template <class Body>
void Try(const char* what, Body&& body) {
  FuzzCheckCode(ASCatchToCode(body), what);
}

// Counts first and then compares, so the call that reaches 4096 is the first to answer 0. The data
// must point at a size_t that starts at 0.
ASBool CountElement(CosObj, CosObj, void* data) {
  return ++*static_cast<size_t*>(data) < kElements ? 1 : 0;
}

ASBool CountText(ASText, ASText, void* data) {
  return ++*static_cast<size_t*>(data) < kElements ? 1 : 0;
}

void ReadElement(CosObj element) {
  Try("entries", [&] {
    ASUns8 buffer[64];
    // The call without a buffer only asks for the length. The strict comparison keeps a byte for a
    // terminator: a title of 63 is fetched, one of 64 is not.
    if (PDSElementGetTitle(element, nullptr) < static_cast<ASInt32>(sizeof buffer))
      PDSElementGetTitle(element, buffer);
    PDSElementGetType(element);
    PDSElementGetRevision(element);
    const ASInt32 attrs = PDSElementGetNumAttrObjs(element);
    for (ASInt32 i = 0; i < attrs && i < 64; ++i) {
      CosObj attr = CosNewNull();
      PDSElementGetAttrObj(element, i, &attr);
    }
    ASAtom cls = ASAtomNull;
    if (PDSElementGetNumClasses(element) > 0) PDSElementGetClass(element, 0, &cls);
  });
  Try("first page", [&] { PDSElementGetFirstPage(element, nullptr, nullptr, nullptr); });
  Try("user properties", [&] {
    size_t count = 0;
    if (PDSElementHasUserProperties(element))
      PDSElementEnumUserPropertiesAsText(element, CountText, &count, 1);
    PDSElementFindUserPropertiesAncestor(element);
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    CosObj root = CosNewNull();
    Try("root", [&] { PDDocGetStructTreeRoot(doc, &root); });
    std::vector<CosObj> pending;
    std::set<ASUns32> seen;
    Try("root kids", [&] {
      if (CosObjIsNull(root)) return;
      const ASInt32 kids = PDSTreeRootGetNumKids(root);
      // The inner Try makes a bad kid cost only itself; its push is skipped and its siblings are
      // still read.
      for (ASInt32 i = 0; i < kids && pending.size() < kElements; ++i)
        Try("root kid", [&] {
          CosObj kid = CosNewNull();
          PDSTreeRootGetKid(root, i, &kid);
          pending.push_back(kid);
        });
    });
    // Walked by index because the list grows during the loop, and a push may move its storage. For
    // the same reason the element is copied out.
    for (size_t at = 0; at < pending.size() && at < kElements; ++at) {
      const CosObj element = pending[at];
      // If object 7 lists itself as a kid, it is queued again but dropped here the second time.
      // Direct objects have no id to remember, so only the element limit bounds them.
      if (CosObjIsIndirect(element) && !seen.insert(CosObjGetID(element)).second) continue;
      ReadElement(element);
      ASInt32 kids = 0;
      Try("kids", [&] { kids = PDSElementGetNumKids(element); });
      for (ASInt32 i = 0; i < kids && pending.size() < kElements; ++i) {
        Try("kid", [&] {
          CosObj kid = CosNewNull();
          PDSMCInfo info{};
          // The size has to be set before the call, since it describes the record being passed in.
          info.size = sizeof info;
          const ASAtom kind = PDSElementGetKidInfo(element, i, &kid, nullptr, &info, nullptr, nullptr);
          // Other kinds of kid, such as marked content, are not elements and are not queued.
          if (kind == ASAtomFromString("StructElem")) pending.push_back(kid);
        });
      }
    }
    size_t count = 0;
    Try("document walk", [&] { PDSEnumUserPropertiesElements(doc, CountElement, &count); });
    if (!CosObjIsNull(root)) {
      // Both walks share the counter; without the reset, a first walk that hit the limit would
      // leave the second answering 0 at once.
      count = 0;
      Try("element walk", [&] { PDSElementEnumUserPropertiesElements(root, CountElement, &count); });
    }
    // The page count is read outside any Try, so an error there ends the run and is checked as the
    // code of the open.
    for (ASInt32 i = 0; i < PDDocGetNumPages(doc) && i < kPages; ++i) {
      Try("points", [&] {
        PDPageRef page(doc, i);
        if (!page.Get()) return;
        size_t points = 0;
        PDSPageCollectPoints(
            page.Get(), [](ASFixed, ASFixed, CosObj, void* d) { ++*static_cast<size_t*>(d); },
            &points);
      });
    }
  });
  FuzzCheckCode(code, "open");
  return 0;
}
