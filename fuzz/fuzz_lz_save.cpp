// Document open over any bytes with repair allowed, a linearized save with cross-reference tables
// and one with cross-reference and object streams into the RAM file system, and each saved file
// opened again. Every failure must be an error code; a save that succeeds must give a file that
// opens without repair and has the pages of the document.
#include "cos/cos.h"
#include "document/pd_doc_save.h"
#include "document/pd_services.h"
#include "fuzz/doc_harness.h"
#include "linearize/lz_install.h"
#include "support/files/as_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartDocumentsWithBinder();
  FuzzCheck(ASCatchToCode([] { LinearizeInstall(); }) == 0, "the linearized saver installs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  ASFileSys ram = ASGetRamFileSys();
  ASPathName path = nullptr;
  FuzzCheckCode(ASCatchToCode([&] {
                  path = ASFileSysCreatePathName(ram, ASAtomFromString("Cstring"), "lin.pdf",
                                                 nullptr);
                }),
                "a RAM path is made");
  if (!path) return 0;
  for (const ASUns32 compression : {0u, static_cast<ASUns32>(kPDSaveObjStmsAll)}) {
    ASInt32 pages = -1;
    bool saved = false;
    const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
      pages = PDDocGetNumPages(doc);
      PDDocSaveParamsRec rec{};
      rec.size = sizeof rec;
      rec.flags = kPDSaveFull | kPDSaveCopy | kPDSaveLinearized | kPDSaveNoOptimize;
      rec.newPath = path;
      rec.fileSys = ram;
      rec.compressionFlags = compression;
      const ASErrorCode written = ASCatchToCode([&] { PDDocSaveWithParams(doc, &rec); });
      FuzzCheckCode(written, "a linearized save fails only with an error code");
      saved = written == 0;
    });
    FuzzCheckCode(code, "an open fails only with an error code");
    if (saved) {
      const ASErrorCode reopened = ASCatchToCode([&] {
        PDDoc again = PDDocOpen(path, ram, nullptr, nullptr, 0);
        const ASInt32 count = PDDocGetNumPages(again);
        PDDocClose(again);
        FuzzCheck(count == pages, "the saved file has the pages of the document");
      });
      FuzzCheck(reopened == 0, "a linearized file opens again without repair");
    }
    ASCatchToCode([&] { ASFileSysRemoveFile(ram, path); });
  }
  ASFileSysReleasePathName(ram, path);
  return 0;
}
