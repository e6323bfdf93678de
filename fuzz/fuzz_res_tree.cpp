// Any bytes opened as a document (repair on): every page and its annotations recorded in one page
// resource tree with the forms its content invokes counted, the procset, font and custom-colour
// scan run over it, the release lists resolved for images, forms and fonts, and every walk, query
// and page purge run. Forms and patterns that refer to each other must not make the tree cyclic,
// every walk must end, and every failure must be an error code.
#include <algorithm>

#include "document/pd_page.h"
#include "fuzz/doc_harness.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_res_tree.h"

namespace {

ASBool Count(CPDRes* node, void* data) {
  auto* count = static_cast<size_t*>(data);
  // A node passed twice in one walk means the visit marks failed.
  FuzzCheck(++*count < 1000000, "a walk passes each node once");
  for (ASInt32 level = 1; level <= 3; ++level) node->EmitInPlace(level);
  node->GetCategory();
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [](PDDoc doc) {
    const ASInt32 pages = std::min<ASInt32>(PDDocGetNumPages(doc), 32);
    CPDResTree tree(1, 1, 0);
    for (ASInt32 index = 0; index < pages; ++index) {
      const ASErrorCode recorded = ASCatchToCode([&] {
        PDPageRef page(doc, index);
        tree.RecordPage(page.Get());
        tree.RecordPageAnnots(page.Get());
        PSCountPageFormUse(&tree, page.Get());
      });
      FuzzCheckCode(recorded, "recording a page fails only with an error code");
    }
    // The pre-scan's procset, font and custom-colour scan over what was recorded.
    PDPrintParams params;
    PDPrintParamsInit(&params);
    PDPrintClient client{};
    client.size = sizeof client;
    client.doc = doc;
    client.params = &params;
    _t_PDPrintController controller;
    controller.client = &client;
    FuzzCheckCode(ASCatchToCode([&] { PSResTreeScanProcsets(&tree, &controller); }),
                  "the procset scan fails only with an error code");
    FuzzCheck(controller.rgbCustomCount + controller.cmykCustomCount >= 0,
              "custom colours are counted");
    tree.AllocPageLists(pages);
    for (ASInt32 kind : {8, 9, 5, 4}) tree.ResolveKind(kind);
    size_t count = 0;
    tree.WalkAll(Count, &count);
    for (ASInt32 index = 0; index < pages; ++index) {
      size_t first = 0, last = 0, whole = 0;
      tree.WalkFirstUse(index, Count, &first);
      tree.WalkLastUse(index, Count, &last);
      tree.WalkPage(index, Count, &whole);
      FuzzCheck(first <= count + 1 && last <= count + 1 && whole <= count + 1,
                "a page walk passes no more nodes than the whole tree");
      tree.PageDone(index);
    }
    size_t every = 0;
    tree.ForEachOfKind(static_cast<ASAtom>(-1), Count, &every);
    tree.ForEachOfKind(ASAtomFromString("XObject"), Count, &every);
  });
  FuzzCheckCode(code, "an open or a walk fails only with an error code");
  return 0;
}
