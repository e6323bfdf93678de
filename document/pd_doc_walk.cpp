// The URL walk over outlines and page annotations.
#include "document/pd_doc_walk.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "document/pd_action.h"
#include "document/pd_bookmark.h"
#include "document/pd_filespec.h"
#include "document/pd_outline_private.h"
#include "document/pd_page.h"

using pd_outline::Atom;

namespace {

// Finds URL strings in a document, offers them to a client callback and stores the replacements in
// place. RewriteURLs walks the bookmarks first and then the annotations of each page; both routes
// lead through RewriteAction and RewriteFileSpec to RewriteString, where the callback runs and the
// dictionary is changed. One UrlWork travels the whole way with the callback, the buffers, the
// caller-visible position and the set of objects already met, so an action shared by a bookmark
// and a link is handled once.
struct UrlWork {
  PDURLWalkState* state;
  PDURLRewriteProc proc;
  PDURLRewriteExProc procEx;
  void* clientData;
  char in[kPDURLBufferSize];
  char out[kPDURLBufferSize];
  pd_outline::VisitedSet seen;
};

// Offers a string entry of dict to the client and replaces it when the client says so.
void RewriteString(UrlWork& w, CosObj dict, ASAtom key) {
  CosObj value = CosDictGet(dict, key);
  if (CosObjGetType(value) != CosString) return;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  // One byte is kept for the terminator: a 3000-byte string reaches the callback as its first 2047
  // bytes.
  if (n >= sizeof w.in) n = sizeof w.in - 1;
  std::memcpy(w.in, bytes, n);
  w.in[n] = 0;
  // The buffer is reused from string to string, so clearing it keeps an earlier URL out of a
  // result whose returned length exceeds what the callback wrote.
  std::memset(w.out, 0, sizeof w.out);
  ASBool changed = 0;
  ASInt32 result = w.procEx ? w.procEx(w.in, w.out, kPDURLBufferSize, &changed, w.state, w.clientData)
                            : w.proc(w.in, w.out, kPDURLBufferSize, &changed, w.clientData);
  if (!changed) return;
  if (result < 0) result = 0;
  // The length is passed on explicitly, so a result may fill all 2048 bytes without a NUL.
  if (result > kPDURLBufferSize) result = kPDURLBufferSize;
  CosDictPut(dict, key, CosNewString(CosObjGetDoc(dict), 0, w.out, result));
}

void RewriteFileSpec(UrlWork& w, CosObj spec) {
  if (!PDFileSpecIsValid(spec) || CosObjGetType(spec) != CosDict) return;
  if (PDFileSpecGetFileSysName(spec) != Atom("URL")) return;
  RewriteString(w, spec, Atom("F"));
}

void RewriteAction(UrlWork& w, CosObj action) {
  if (!PDActionIsValid(action)) return;
  // Stops Next chains that loop back, which would otherwise recurse without end.
  if (CosObjGetType(action) == CosDict && !w.seen.Insert(action)) return;
  w.state->action = action;
  if (CosObjGetType(action) != CosDict) return;
  RewriteFileSpec(w, CosDictGet(action, Atom("F")));
  CosObj next = CosDictGet(action, Atom("Next"));
  if (CosObjGetType(next) == CosArray) {
    if (w.seen.Insert(next))
      for (ASInt32 i = 0; i < CosArrayLength(next); ++i) RewriteAction(w, CosArrayGet(next, i));
  } else if (CosObjGetType(next) == CosDict) {
    RewriteAction(w, next);
  }
  if (PDActionGetSubtype(action) == Atom("URI")) RewriteString(w, action, Atom("URI"));
}

// Yields the null object for a missing or non-dictionary value and accepts one as input, so
// lookups can be nested without a check at each level.
CosObj DictAt(CosObj dict, const char* key) {
  CosObj value = CosObjGetType(dict) == CosDict ? CosDictGet(dict, Atom(key)) : CosNewNull();
  return CosObjGetType(value) == CosDict ? value : CosNewNull();
}

void RewriteAnnot(UrlWork& w, CosObj annot) {
  if (CosObjGetType(annot) != CosDict || !CosDictKnown(annot, Atom("Rect"))) return;
  if (!w.seen.Insert(annot)) return;
  w.state->annot = annot;
  CosObj aa = DictAt(annot, "AA");
  if (!CosObjIsNull(aa))
    for (const char* key : {"E", "X", "D", "U", "Fo", "Bl"}) RewriteAction(w, CosDictGet(aa, Atom(key)));
  CosObj subtype = CosDictGet(annot, Atom("Subtype"));
  const ASAtom type = CosObjGetType(subtype) == CosName ? CosNameValue(subtype) : ASAtomNull;
  if (type == Atom("Link")) {
    RewriteAction(w, CosDictGet(annot, Atom("A")));
    RewriteAction(w, CosDictGet(annot, Atom("PA")));
  } else if (type == Atom("Movie") || type == Atom("Widget")) {
    RewriteFileSpec(w, CosDictGet(DictAt(annot, "A"), Atom("F")));
  } else if (type == Atom("Screen")) {
    CosObj clip = DictAt(DictAt(DictAt(annot, "A"), "R"), "C");
    if (!CosObjIsNull(clip)) RewriteFileSpec(w, CosDictGet(clip, Atom("D")));
  } else if (type == Atom("FileAttachment")) {
    RewriteFileSpec(w, CosDictGet(annot, Atom("FS")));
  }
}

// An item is stacked twice, first to expand its children and then, flagged, to run its action.
// With top items A and B and A1 under A, the actions run in the order A1, A, B.
void RewriteBookmarks(UrlWork& w, PDBookmark root) {
  // Each item's children before its own action, then its next sibling; no recursion.
  std::vector<std::pair<CosObj, bool>> stack;
  // Guards against child or sibling links that lead back to an item already stacked; a run of
  // siblings ends at the first repeat.
  pd_outline::VisitedSet items;
  std::vector<CosObj> kids;
  auto pushKids = [&](CosObj parent) {
    kids.clear();
    for (CosObj k = PDBookmarkGetFirstChild(parent); CosObjGetType(k) == CosDict && items.Insert(k);
         k = PDBookmarkGetNext(k))
      kids.push_back(k);
    // Pushed in reverse because the stack pops the last entry first, so the first sibling comes
    // out first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
  };
  pushKids(root);
  while (!stack.empty()) {
    auto [item, childrenDone] = stack.back();
    stack.pop_back();
    // Set on both visits, since any children have moved it on by the time the item returns for its
    // action.
    w.state->bookmark = item;
    if (childrenDone) {
      RewriteAction(w, PDBookmarkGetAction(item));
      continue;
    }
    stack.push_back({item, true});
    pushKids(item);
  }
  w.state->bookmark = CosNewNull();
}

void RewriteURLs(PDDoc doc, PDURLRewriteProc proc, PDURLRewriteExProc procEx,
                 PDURLWalkState* state, void* clientData) {
  if (!proc && !procEx) return;
  // Kept on the heap because of its two 2048-byte buffers. If the allocation fails, the walk ends
  // quietly before the caller's state is touched.
  std::unique_ptr<UrlWork> w(new (std::nothrow) UrlWork{});
  if (!w) return;
  PDURLWalkState own{};
  w->state = state ? state : &own;
  *w->state = PDURLWalkState{doc, nullptr, CosNewNull(), CosNewNull(), CosNewNull()};
  w->proc = proc;
  w->procEx = procEx;
  w->clientData = clientData;
  RewriteBookmarks(*w, PDDocGetBookmarkRoot(doc));
  const ASInt32 pages = PDDocGetNumPages(doc);
  for (ASInt32 i = 0; i < pages; ++i) {
    PDPageRef page(doc, i);
    w->state->page = page.Get();
    CosObj annots = CosDictGet(PDPageGetCosObj(page.Get()), Atom("Annots"));
    if (CosObjGetType(annots) == CosArray)
      for (ASInt32 k = 0; k < CosArrayLength(annots); ++k) RewriteAnnot(*w, CosArrayGet(annots, k));
    // Cleared before the page reference goes out of scope, so the state does not name a page
    // beyond it.
    w->state->page = nullptr;
  }
  w->state->annot = CosNewNull();
  w->state->action = CosNewNull();
}

}  // namespace

void PDDocRewriteURLs(PDDoc doc, PDURLRewriteProc proc, void* clientData) {
  RewriteURLs(doc, proc, nullptr, nullptr, clientData);
}

// A null proc returns before the state is reset, leaving the caller's values as they were.
void PDDocRewriteURLsEx(PDDoc doc, PDURLRewriteExProc proc, PDURLWalkState* state,
                        void* clientData) {
  RewriteURLs(doc, nullptr, proc, state, clientData);
}
