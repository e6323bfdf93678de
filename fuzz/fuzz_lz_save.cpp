// Document open over any bytes with repair allowed, a linearized save with cross-reference tables
// and one with cross-reference and object streams into the RAM file system, and each saved file
// opened again. Every failure must be an error code; a save that succeeds must give a file that
// opens without repair and has the pages of the document.
#include "cos/cos.h"
#include "document/pd_doc_save.h"
#include "document/pd_services.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "fuzz/save_harness.h"
#include "linearize/lz_install.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartDocumentsWithBinder();
  FuzzCheck(ASCatchToCode([] { LinearizeInstall(); }) == 0, "the linearized saver installs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  for (const ASUns32 compression : {0u, static_cast<ASUns32>(kPDSaveObjStmsAll)}) {
    PDDocSaveParamsRec rec{};
    rec.size = sizeof rec;
    rec.flags = kPDSaveFull | kPDSaveCopy | kPDSaveLinearized | kPDSaveNoOptimize;
    rec.compressionFlags = compression;
    FuzzSaveAndReopen(data, size, rec);
  }
  return 0;
}
