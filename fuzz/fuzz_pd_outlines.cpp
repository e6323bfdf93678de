// Outline and action graphs built from the input: items and actions whose First, Last, Next,
// Prev, Parent, Count, Title, A, Dest and Next entries point anywhere (loops included), hold
// wrong kinds or are missing. Count propagation, open state, title search, destroy, the action
// chain walk and the URL rewrite must end, fail only with error codes and leak nothing.
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_document.h"
#include "document/pd_action.h"
#include "document/pd_bookmark.h"
#include "document/pd_doc_walk.h"
#include "fuzz/doc_harness.h"

namespace {

// Wires twelve dictionaries into an arbitrary graph and runs bookmark, action and URL calls over
// it. Each input gets a fresh one-page document, and a single Reader supplies both the graph's
// entries and the later arguments. The bookmark root's First and the page's Annots are pointed
// into the graph so that walks starting from the document reach it. Destroying, inserting and
// unlinking come last, after the calls that need the graph as it was wired. Each call is caught
// separately, so a failure in one does not keep the next from running.
constexpr size_t kNodes = 12;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // At the end of the input this gives 0, whose low bit is clear, so the entries still to be
  // chosen are left out.
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

// One value from a byte: a node, null, a number, a name, a string or an array of nodes.
CosObj Value(CosDoc cos, Reader& in, const std::vector<CosObj>& nodes) {
  const uint8_t b = in.Next();
  switch (b % 8) {
    case 0: return CosNewNull();
    case 1: return CosNewInteger(cos, 0, static_cast<int8_t>(in.Next()));
    case 2: return CosNewName(cos, 0, ASAtomFromString(b & 8 ? "URI" : "GoTo"));
    case 3: {
      // Up to 39 copies of one letter; b = 3 repeats 'd'.
      std::string text(in.Next() % 40, static_cast<char>('a' + b % 26));
      // These two bytes are the UTF-16 big-endian byte order mark. An odd count of letters after
      // it leaves half a code unit at the end.
      if (b & 16) text = "\xFE\xFF" + text;
      return CosNewString(cos, 0, text.data(), static_cast<ASInt32>(text.size()));
    }
    case 4: {
      CosObj array = CosNewArray(cos, 0, 2);
      // Gives 0 to 2 elements: b = 0x44 gives two, b = 0x64 gives none.
      for (int i = 0; i < (b >> 5) % 3; ++i)
        CosArrayInsert(array, i, nodes[in.Next() % nodes.size()]);
      return array;
    }
    // Remainders 5, 6 and 7 all end here, so links between nodes are more frequent than any other
    // kind of value.
    default: return nodes[in.Next() % nodes.size()];
  }
}

ASInt32 Rewrite(const char* url, char* out, ASInt32 size, ASBool* changed, void*) {
  FuzzCheck(std::strlen(url) < static_cast<size_t>(size), "a URL is offered cut to the buffer");
  out[0] = 'x';
  *changed = url[0] != 'a';
  // For a URL starting with 'b' the result is far larger than the buffer although one byte was
  // written, so the caller has to cope with a result it cannot use as a length.
  return url[0] == 'b' ? 1 << 30 : 1;
}

// Turns false at the thousandth visit, which bounds a chain that loops.
ASBool Visit(PDAction, void* data) { return ++*static_cast<int*>(data) < 1000; }

void Run(PDDoc doc, Reader& in) {
  CosDoc cos = PDDocGetCosDoc(doc);
  std::vector<CosObj> nodes;
  for (size_t i = 0; i < kNodes; ++i) nodes.push_back(CosNewDict(cos, 1));
  const char* keys[] = {"First", "Last", "Next", "Prev", "Parent", "Count", "Title",
                        "A", "Dest", "S", "URI", "F", "FS", "Subtype", "Rect", "AA"};
  for (CosObj node : nodes)
    for (const char* key : keys)
      if (in.Next() & 1) CosDictPut(node, ASAtomFromString(key), Value(cos, in, nodes));
  CosObj root = PDDocGetBookmarkRoot(doc);
  CosDictPut(root, ASAtomFromString("First"), nodes[0]);
  CosObj annots = CosNewArray(cos, 0, 2);
  CosArrayInsert(annots, 0, nodes[1]);
  CosArrayInsert(annots, 1, nodes[2]);
  CosDictPut(PDDocGetPageObjByNum(doc, 0), ASAtomFromString("Annots"), annots);

  for (CosObj node : nodes) {
    // The input byte is read inside the caught call, as are the title size and the node to destroy
    // below.
    FuzzCheckCode(ASCatchToCode([&] { PDBookmarkSetOpen(node, in.Next() & 1); }), "open state");
    FuzzCheckCode(ASCatchToCode([&] { PDBookmarkGetIndent(node); }), "indent");
    int visits = 0;
    FuzzCheckCode(ASCatchToCode([&] { PDActionEnumChain(node, Visit, &visits); }), "chain walk");
    char title[8];
    // The size runs from 0 to 8, so both no room at all and the whole of the buffer are tried,
    // never more than it holds.
    FuzzCheckCode(ASCatchToCode([&] { PDBookmarkGetTitle(node, title, in.Next() % 9); }), "title");
  }
  // The title searched for is a bare byte order mark with no characters after it.
  FuzzCheckCode(ASCatchToCode([&] { PDBookmarkFindByTitle(root, "\xFE\xFF", 2, -1); }), "search");
  FuzzCheckCode(ASCatchToCode([&] { PDDocRewriteURLs(doc, Rewrite, nullptr); }), "URL walk");
  // Any of the twelve can be picked, so the insert and unlink below may be handed a node that has
  // just been destroyed.
  FuzzCheckCode(ASCatchToCode([&] { PDBookmarkDestroy(nodes[in.Next() % kNodes]); }), "destroy");
  FuzzCheckCode(ASCatchToCode([&] { PDBookmarkAddChild(nodes[3], nodes[4]); }), "insert");
  FuzzCheckCode(ASCatchToCode([&] { PDBookmarkUnlink(nodes[5]); }), "unlink");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Reader in{data, size};
  PDDoc doc = nullptr;
  const ASErrorCode made = ASCatchToCode([&] {
    CosDoc cos = CosDocCreate(1);
    CosObj catalog = CosNewDict(cos, 1);
    CosDictPut(catalog, ASAtomFromString("Type"), CosNewName(cos, 0, ASAtomFromString("Catalog")));
    CosObj pages = CosNewDict(cos, 1), page = CosNewDict(cos, 1), kids = CosNewArray(cos, 0, 1);
    CosDictPut(pages, ASAtomFromString("Type"), CosNewName(cos, 0, ASAtomFromString("Pages")));
    CosDictPut(page, ASAtomFromString("Type"), CosNewName(cos, 0, ASAtomFromString("Page")));
    CosDictPut(page, ASAtomFromString("Parent"), pages);
    CosArrayInsert(kids, 0, page);
    CosDictPut(pages, ASAtomFromString("Kids"), kids);
    CosDictPut(pages, ASAtomFromString("Count"), CosNewInteger(cos, 0, 1));
    CosDictPut(catalog, ASAtomFromString("Pages"), pages);
    CosDocSetRoot(cos, catalog);
    doc = PDDocNewFromCosDoc(cos);
    // Both record fields are filled by hand before Run asks for the bookmark root and page 0.
    doc->root = catalog;
    doc->pageTreeRoot = pages;
  });
  // Nothing here depends on the input, so a failure code is not accepted, unlike for the graph
  // operations that follow.
  FuzzCheck(made == 0 && doc, "an empty document is made");
  FuzzCheckCode(ASCatchToCode([&] { Run(doc, in); }), "the graph operations");
  FuzzCheck(ASCatchToCode([&] { PDDocClose(doc); }) == 0, "the document closes");
  return 0;
}
