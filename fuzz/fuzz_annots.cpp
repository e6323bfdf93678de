// Any bytes opened as a document (repair on); on its first ten pages every annotation is read
// through the annotation core (entries, print rectangle, appearance and its matrix at zooms 1 and
// 2 and rotations 0 to 270, its number), then removed and added again. Every failure must be an
// error code; nothing may hang or leak.
#include "annotations/pd_annot_appearance.h"
#include "annotations/pd_annot_entries.h"
#include "annotations/pd_handler_registries.h"
#include "annotations/pd_page_annots.h"
#include "document/pd_page.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "optional-content/pd_watermark.h"
#include "support/notify/as_notify.h"

namespace {

// Reads the annotations of a page one by one, then changes the page's list. ReadPage acquires the
// page, passes up to 64 annotations to ReadAnnot, and only afterwards removes and re-adds the
// first one, so that the reads see the list as it was opened. The page is released last, whatever
// the steps between raised. Start-up puts the handler list in the thread globals before the
// watermark handler's own set-up runs, and both stay for all inputs.
constexpr ASInt32 kPages = 10;
constexpr ASInt32 kAnnotsPerPage = 64;

// Each group of getters has its own FuzzTry, so a broken entry, such as a bad date, does not stop
// the entries after it from being read.
void ReadAnnot(PDPage page, PDAnnot annot) {
  FuzzTry("validity", [&] {
    PDAnnotIsValid(annot);
    PDAnnotGetCosObj(annot);
    PDAnnotIsWidget(annot);
    PDAnnotIsTypewriter(annot);
    PDAnnotIsTextWithoutAppearance(annot);
  });
  FuzzTry("entries", [&] {
    PDAnnotGetSubtypeAtom(annot);
    PDAnnotGetFlags(annot);
  });
  FuzzTry("colour", [&] {
    PDAnnotColor color{};
    PDAnnotGetColor(annot, &color);
  });
  FuzzTry("strings", [&] {
    // Kept small so that ordinary strings overflow it: a title of 40 characters must still give a
    // length of at most 15.
    char buffer[16];
    const ASInt32 title = PDAnnotGetTitle(annot, buffer, sizeof buffer);
    FuzzCheck(title >= 0 && title < 16, "a title fits its buffer");
    const ASInt32 contents = PDAnnotGetContents(annot, buffer, sizeof buffer);
    FuzzCheck(contents >= 0 && contents < 16, "contents fit their buffer");
    // Asks again with no buffer and size 0; only the way it fails matters here, as the result is
    // not checked.
    PDAnnotGetContents(annot, nullptr, 0);
  });
  FuzzTry("dates", [&] {
    ASTimeRec date{};
    PDAnnotGetModDate(annot, &date);
    PDAnnotGetCreationDate(annot, &date);
  });
  FuzzTry("border", [&] {
    PDAnnotBorder border{};
    PDAnnotGetBorder(annot, &border);
    FuzzCheck(border.dashCount >= 0 && border.dashCount <= 10, "at most ten dashes");
  });
  FuzzTry("open, highlight, action", [&] {
    PDAnnotIsOpen(annot);
    PDAnnotGetHighlightMode(annot);
    PDAnnotGetDestOrAction(annot);
  });
  FuzzTry("number", [&] { PDAnnotGetNumberOnPage(page, annot); });
  // Gives the sizes 0 by 180 and 612 by 792, so the rectangle is worked out for a page without
  // width as well as for a Letter page.
  for (ASUns32 size : {0u, 612u}) {
    FuzzTry("print rectangle", [&] {
      ASFixedRect rect{};
      PDAnnotGetPrintRect(annot, &rect, size, size + 180);
    });
  }
  // Declared outside the lambda because the matrix calls below use it; it is still null there if
  // no appearance was found.
  CosObj form = CosNewNull();
  FuzzTry("appearance", [&] {
    PDAnnotGetNormalAppearance(annot, &form);
    CosObj drawn = CosNewNull();
    PDAnnotGetDrawAppearance(annot, 1, &drawn);
  });
  // Two zooms by four rotations give eight combinations, each tried on its own so that an error in
  // one leaves the other seven to run.
  for (float zoom : {1.0f, 2.0f})
    for (ASInt16 rotation : {0, 90, 180, 270})
      FuzzTry("matrix", [&] {
        ASRealMatrix matrix{};
        ASRealRect bbox{}, shown{};
        PDAnnotGetAppearanceMatrix(annot, form, zoom, rotation, &matrix, &bbox);
        PDAnnotGetDisplayRect(&shown, annot, zoom, rotation, nullptr, 612, 792);
      });
}

void ReadPage(PDDoc doc, ASInt32 index) {
  PDPage page = nullptr;
  // Failing to acquire is allowed as long as it gives an error code; page then stays null and
  // there is nothing to release.
  FuzzCheckCode(ASCatchToCode([&] { page = PDDocAcquirePage(doc, index); }), "acquire");
  if (!page) return;
  ASInt32 count = 0;
  FuzzTry("count", [&] { count = PDPageCountAnnots(page); });
  for (ASInt32 i = 0; i < count && i < kAnnotsPerPage; ++i) {
    PDAnnot annot = CosNewNull();
    FuzzTry("fetch", [&] { annot = PDPageGetAnnotAt(page, i); });
    ReadAnnot(page, annot);
  }
  if (count > 0) {
    PDAnnot first = CosNewNull();
    FuzzTry("remove and add", [&] {
      // Fetched before the removal, because index 0 no longer names this annotation afterwards.
      first = PDPageGetAnnotAt(page, 0);
      PDPageRemoveAnnot(page, 0);
      PDPageAddAnnot(page, kPDAnnotAddLast, first);
      // Accepts any index from 0 up, since the annotation need not return to its old place.
      FuzzCheck(PDPageGetAnnotIndex(page, first) >= 0, "an added annotation is found");
    });
  }
  // Unlike acquiring, releasing must succeed, so even a proper error code fails the check.
  FuzzCheck(ASCatchToCode([&] { PDPageRelease(page); }) == 0, "an acquired page is released");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] {
              Notify_Init();
              CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerListNew();
              PDWatermarkAnnotHandlerInit();
            }) == 0,
            "notifications and the handler list start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    const ASInt32 count = PDDocGetNumPages(doc);
    for (ASInt32 i = 0; i < count && i < kPages; ++i) ReadPage(doc, i);
  });
  FuzzCheckCode(code, "open");
  return 0;
}
