// Any bytes opened as a document (repair on); every annotation's A and Dest on its first ten pages
// and the catalog's OpenAction are asked whether they can be copied, copied, asked whether the
// copy can be pasted, pasted into a new 3-page document and into their own, and destroyed. Every
// failure must be an error code; nothing may hang or leak.
#include "actions/pd_action_handlers.h"
#include "annotations/pd_handler_registries.h"
#include "document/pd_page.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "support/notify/as_notify.h"

namespace {

constexpr ASInt32 kPages = 10;
constexpr ASInt32 kAnnotsPerPage = 64;

void CopyAndPaste(CosObj action, PDDoc source, PDDoc target) {
  if (CosObjIsNull(action)) return;
  FuzzTry("can copy", [&] { PDActionCanCopy(action); });
  PDActionClipboardData* clip = nullptr;
  FuzzTry("copy", [&] { clip = PDActionCopy(action); });
  if (!clip) return;
  FuzzCheck(clip->filled >= 0 && clip->filled <= clip->count, "a clip record fills its pairs");
  for (PDDoc doc : {target, source}) {
    FuzzTry("can paste", [&] { PDActionCanPaste(doc, clip); });
    // A copy that cannot become an action in the document raises the bare code 3.
    const ASErrorCode code = ASCatchToCode([&] { PDActionPaste(doc, clip); });
    FuzzCheck(code == 0 || code == 3 || (code & 0xF0000000) != 0, "paste");
  }
  FuzzCheck(ASCatchToCode([&] { PDActionDestroyClipboardData(clip); }) == 0,
            "a clip record is destroyed");
}

void CopyPageActions(PDDoc doc, ASInt32 index, PDDoc target) {
  CosObj annots = CosNewNull();
  FuzzTry("page", [&] {
    PDPageRef page(doc, index);
    annots = CosDictGet(PDPageGetCosObj(page.Get()), ASAtomFromString("Annots"));
  });
  if (CosObjGetType(annots) != CosArray) return;
  const ASInt32 count = CosArrayLength(annots);
  for (ASInt32 i = 0; i < count && i < kAnnotsPerPage; ++i) {
    CosObj annot = CosNewNull();
    FuzzTry("annotation", [&] { annot = CosArrayGet(annots, i); });
    if (CosObjGetType(annot) != CosDict) continue;
    for (const char* key : {"A", "Dest"}) {
      CosObj action = CosNewNull();
      FuzzTry("entry", [&] { action = CosDictGet(annot, ASAtomFromString(key)); });
      CopyAndPaste(action, doc, target);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] {
              Notify_Init();
              CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerListNew();
              CoreGetThreadGlobals()->actionHandlerRegistry = PDActionHandlerListNew();
            }) == 0,
            "notifications and the handler lists start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  PDDoc target = nullptr;
  FuzzCheck(ASCatchToCode([&] { target = FuzzNewDocument(3); }) == 0, "a target is made");
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    CosObj open = CosNewNull();
    FuzzTry("open action", [&] {
      open = CosDictGet(CosDocGetRoot(PDDocGetCosDoc(doc)), ASAtomFromString("OpenAction"));
    });
    CopyAndPaste(open, doc, target);
    ASInt32 pages = 0;
    FuzzTry("pages", [&] { pages = PDDocGetNumPages(doc); });
    for (ASInt32 i = 0; i < pages && i < kPages; ++i) CopyPageActions(doc, i, target);
  });
  FuzzCheckCode(code, "open");
  FuzzCheck(ASCatchToCode([&] { PDDocClose(target); }) == 0, "the target closes");
  return 0;
}
