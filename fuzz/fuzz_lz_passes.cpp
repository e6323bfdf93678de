// Document open over any bytes with repair allowed, the duplicate-resource and content passes,
// then the classification of a linearized save (with its repairs and the first page's split).
// Every failure must be an error code.
#include "cos/cos.h"
#include "document/pd_doc_save.h"
#include "document/pd_services.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "linearize/lz_classify.h"
#include "linearize/lz_optimize.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartDocumentsWithBinder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    FuzzCheckCode(ASCatchToCode([&] {
                    PDDocRemoveDuplicateResources(doc, nullptr, nullptr, nullptr, nullptr);
                  }),
                  "the duplicate pass fails only with an error code");
    FuzzCheckCode(ASCatchToCode([&] {
                    PDDocConsolidatePageContents(doc, 1024, 0, nullptr, nullptr, nullptr, nullptr);
                  }),
                  "the content pass fails only with an error code");
    for (const ASUns32 options : {0u, static_cast<ASUns32>(kPDSaveObjStmsAll)}) {
      PDDocSaveParamsRec params{};
      params.size = sizeof params;
      params.compressionFlags = options;
      const ASErrorCode planned =
          ASCatchToCode([&] { LinPlanDestroy(PDDocCreateLinPlan(doc, 0, &params)); });
      FuzzCheckCode(planned, "planning fails only with an error code");
    }
  });
  FuzzCheckCode(code, "an open fails only with an error code");
  return 0;
}
