// Any bytes opened as a document (repair on): each of its first pages read as editable content,
// walked with the document's context, asked for the visibility of its first elements, and
// flattened under the document's context and a draw-nothing copy of it, the page with its
// annotations flattened under the document's context; then those pages are
// inserted into a new document, with and without nested orders, carrying their optional content
// along. Every failure must be an error code; nothing may hang or leak.
#include "document/pd_insert_pages.h"
#include "document/pd_page.h"
#include "editing/pde_oc_content.h"
#include "fuzz/editing_harness.h"
#include "optional-content/pd_oc_groups.h"

namespace {

constexpr ASInt32 kPages = 20;

class CountVisits : public PDEElemHandler {
 public:
  ASBool Visit(PDEElement element, ASBool, PDOCContext) override {
    if (!first) first = element;
    return ++visits < 100000 ? 1 : 0;
  }
  PDEElement first = nullptr;
  ASInt32 visits = 0;
};

void OnPage(PDDoc doc, ASInt32 index) {
  PDPageRef page(doc, index);
  if (!page.Get()) return;
  const CosObj pageDict = PDPageGetCosObj(page.Get());
  PDEContent content = PDEContentFromPage(CosDictGet(pageDict, ASAtomFromString("Contents")),
                                          PDPageGetResources(page.Get()), nullptr);
  PDOCContext none = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    PDOCContext context = PDDocGetOCContext(doc);
    CountVisits visits;
    PDEContentWalkWithOC(content, context, &visits);
    if (visits.first) {
      ASBool states[4] = {};
      PDEElementGetAllVisibilities(visits.first, content, context, states, 4);
      PDEElementIsCurrentlyVisible(visits.first, content, context);
      PDEElementIsCurrentlyVisible(visits.first, nullptr, context);
    }
    none = PDOCContextNewCopy(context);
    PDOCContextSetDrawMode(none, 2);
    PDEContentFlattenOC(content, context);
    PDEContentFlattenOC(content, none);
    PDPageFlattenOC(page.Get(), context);
  });
  if (none) PDOCContextRelease(none);
  PDERelease(content);
  if (code) ASRaise(code);
}

// Copies of the first pages into a new document, the whole document appended for nesting.
void InsertInto(PDDoc source, ASInt32 pages, ASUns16 flags) {
  PDDoc target = FuzzNewDocument(1);
  const ASErrorCode code = ASCatchToCode([&] {
    PDDocInsertPages(target, -2, source, 0, flags ? -3 : pages, flags, nullptr, nullptr, nullptr,
                     nullptr);
  });
  ASCatchToCode([&] { PDDocClose(target); });
  if (code) ASRaise(code);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartEditingDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWithEditedDocument(data, size, [](PDDoc doc) {
    const ASInt32 pages = PDDocGetNumPages(doc);
    for (ASInt32 i = 0; i < pages && i < kPages; ++i) FuzzTry("page", [&] { OnPage(doc, i); });
    if (pages > 0 && pages <= kPages)
      for (ASUns16 flags : {ASUns16{0}, ASUns16{kPDInsertWholeDocument}})
        FuzzTry("insert", [&] { InsertInto(doc, pages, flags); });
  });
  return 0;
}
