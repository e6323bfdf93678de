// Any bytes served as a file arriving by byte ranges: the read-ahead planner checks them for
// linearization and plans the first page, the document loads from the first-page section (rebuild
// allowed), and then every question and plan is put to the planner, reading its hint tables from
// the file. Every failure must be an error code and every range asked for must be a real one.
#include "fuzz/harness.h"
#include "fuzz/read_ahead_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartServedDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithServedDocument(
      std::string(reinterpret_cast<const char*>(data), size), [](SmartGuy& guy, CosDoc doc) {
        CosDocLoad(doc, nullptr, 1, guy.FirstXrefOffset());
        FuzzPlanEverything(guy, doc);
      });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "opening fails only with an error code");
  return 0;
}
