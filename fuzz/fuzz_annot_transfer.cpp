// Any bytes opened as a document (repair on): its annotations exported to FDF and imported back
// onto its pages, then on each of its first ten pages every thread and group walk from every
// annotation. Every failure must be an error code; nothing may hang or leak.
#include "annotations/pd_annot_entries.h"
#include "annotations/pd_annot_transfer.h"
#include "annotations/pd_handler_registries.h"
#include "annotations/pd_page_annot_review.h"
#include "document/pd_page.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "support/notify/as_notify.h"

namespace {

// Puts a document's annotations through an export and import round trip, then queries how they
// relate to one another. The export makes a separate FDF document, which is imported back into the
// same PDDoc and closed before the walks start, so the walks see the pages as the import left
// them. WalkPage holds a page while it hands its annotations one by one to Walk. The handler list
// set in the thread globals at start-up serves every input.
constexpr ASInt32 kPages = 10;
// Caps both the annotations taken from a page and the replies fetched for each, so one page costs
// at most 64 * 64 = 4096 reply fetches however large the counts from the input are.
constexpr ASInt32 kAnnotsPerPage = 64;

// The queries are split into groups so that an error raised in one does not keep the later groups
// from running on the same annotation.
void Walk(PDPage page, PDAnnot annot) {
  FuzzTry("replies", [&] {
    const ASInt32 count = PDPageAnnotCountReplies(page, annot);
    for (ASInt32 i = 0; i < count && i < kAnnotsPerPage; ++i) PDPageAnnotGetReply(page, annot, i);
    PDPageAnnotGetParent(page, annot);
    PDPageAnnotGetReplyIndex(page, annot);
  });
  FuzzTry("thread", [&] {
    PDPageAnnotGetSibling(page, annot, 1);
    PDPageAnnotGetSibling(page, annot, -1);
    PDPageAnnotGetNextInThread(page, annot);
    PDPageAnnotGetPrevInThread(page, annot);
    PDPageAnnotGetNextReply(page, annot);
    PDPageAnnotGetPrevReply(page, annot);
    ASInt32 index = 0, total = 0;
    PDPageAnnotGetThreadPosition(page, annot, &index, &total);
    PDPageAnnotGetThreadRoot(page, annot);
  });
  FuzzTry("group", [&] {
    PDPageAnnotHasGroupMembers(page, annot);
    PDPageAnnotIsGrouped(page, annot);
    PDPageAnnotGetGroupLeader(page, annot);
    PDPageAnnotGetNextGroupMember(page, annot);
    PDPageAnnotCountGroup(page, annot);
    // The leader stays a null object, so this asks about a group whose leader is no annotation.
    PDAnnot leader = CosNewNull();
    PDPageAnnotsShareGroup(page, &leader, &annot, 1);
  });
  FuzzTry("name", [&] {
    ASInt32 length = 0;
    // The returned name belongs to the caller and is freed below; null means there is no name to
    // look up.
    char* name = PDPageAnnotGetNM(page, annot, &length);
    if (name) {
      FuzzCheck(PDPageHasAnnotWithNM(page, name, length), "a page knows its annotation's name");
      ASFree(name);
    }
  });
}

void WalkPage(PDDoc doc, ASInt32 index) {
  PDPage page = nullptr;
  FuzzCheckCode(ASCatchToCode([&] { page = PDDocAcquirePage(doc, index); }), "acquire");
  if (!page) return;
  // Stays 0 when counting fails, which skips the loop but still reaches the release.
  ASInt32 count = 0;
  FuzzTry("count", [&] { count = PDPageCountAnnots(page); });
  for (ASInt32 i = 0; i < count && i < kAnnotsPerPage; ++i) {
    // When the fetch fails the null object is walked instead, so the queries also meet an
    // annotation that is not one.
    PDAnnot annot = CosNewNull();
    FuzzTry("fetch", [&] { annot = PDPageGetAnnotAt(page, i); });
    Walk(page, annot);
  }
  FuzzCheck(ASCatchToCode([&] { PDPageRelease(page); }) == 0, "an acquired page is released");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] {
              Notify_Init();
              CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerListNew();
            }) == 0,
            "notifications and the handler list start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    CosDoc fdf = nullptr;
    // Starting at -1 makes the check below fail if a document comes back without its count being
    // set.
    ASInt32 exported = -1;
    FuzzTry("export", [&] { fdf = PDDocExportAnnotsToFDF(doc, 0, 0, nullptr, nullptr, nullptr, &exported); });
    if (fdf) {
      FuzzCheck(exported >= 0, "an export counts what it wrote");
      ASInt32 imported = -1;
      FuzzTry("import", [&] {
        imported = PDDocImportAnnotsFromFDF(doc, fdf, 0, 0, 0, nullptr, nullptr, nullptr);
        // Reached only when the import returns; an import that raises leaves the lambda first.
        FuzzCheck(imported >= 0, "an import counts what it gathered");
      });
      FuzzCheck(ASCatchToCode([&] { CosDocClose(fdf); }) == 0, "the FDF document closes");
    }
    const ASInt32 pages = PDDocGetNumPages(doc);
    for (ASInt32 i = 0; i < pages && i < kPages; ++i) WalkPage(doc, i);
  });
  FuzzCheckCode(code, "open");
  return 0;
}
