// Page insertion from any bytes: the input opened with repair as the source, every page inserted
// with outlines, threads and the whole-document merges into a new document, which is saved into
// the RAM file system and opened again; then a range of the source inserted into itself. Every
// failure must be an error code; an insertion into the new document that succeeds adds exactly
// the source's pages.
#include "cos/cos.h"
#include "document/pd_doc_save.h"
#include "document/pd_insert_pages.h"
#include "frame/binder/tessel_binding.h"
#include "fuzz/doc_harness.h"
#include "fuzz/harness.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr,
            "the binder starts");
  FuzzCheck(TesselBindStart(&TesselGetProcAddress), "the binder binds");
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  return 0;
}

namespace {

// Inserts every source page into a new document and saves it.
void IntoNewDocument(PDDoc source, ASInt32 pages, ASFileSys ram, ASPathName path) {
  PDDoc target = nullptr;
  FuzzCheckCode(ASCatchToCode([&] { target = FuzzNewDocument(0); }), "a new document is made");
  if (!target) return;
  const ASErrorCode inserted = ASCatchToCode([&] {
    PDDocInsertPages(target, kPDLastPage, source, 0, kPDAllPages,
                     kPDInsertOutlines | kPDInsertThreads | kPDInsertWholeDocument, nullptr,
                     nullptr, nullptr, nullptr);
  });
  FuzzCheckCode(inserted, "an insertion fails only with an error code");
  ASInt32 count = -1;
  FuzzCheckCode(ASCatchToCode([&] { count = PDDocGetNumPages(target); }), "the target counts");
  if (inserted == 0) FuzzCheck(count == pages, "the target holds every source page");
  if (inserted == 0) {
    PDDocSaveParamsRec rec{};
    rec.size = sizeof rec;
    rec.flags = kPDSaveFull;
    rec.newPath = path;
    rec.fileSys = ram;
    const ASErrorCode written = ASCatchToCode([&] { PDDocSaveWithParams(target, &rec); });
    FuzzCheckCode(written, "a save fails only with an error code");
    if (written == 0) {
      const ASErrorCode reopened = ASCatchToCode([&] {
        PDDoc again = PDDocOpen(path, ram, nullptr, nullptr, 0);
        const ASInt32 saved = PDDocGetNumPages(again);
        PDDocClose(again);
        FuzzCheck(saved == pages, "the saved file has the inserted pages");
      });
      FuzzCheck(reopened == 0, "a saved file opens again without repair");
    }
  }
  FuzzCheckCode(ASCatchToCode([&] { PDDocClose(target); }), "the target closes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  ASFileSys ram = ASGetRamFileSys();
  ASPathName path = nullptr;
  FuzzCheckCode(ASCatchToCode([&] {
                  path = ASFileSysCreatePathName(ram, ASAtomFromString("Cstring"), "inserted.pdf",
                                                 nullptr);
                }),
                "a RAM path is made");
  if (!path) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc source) {
    const ASInt32 pages = PDDocGetNumPages(source);
    if (pages <= 0 || pages > 64) return;
    IntoNewDocument(source, pages, ram, path);
    const ASInt32 count = pages < 3 ? pages : 3;
    const ASErrorCode self = ASCatchToCode([&] {
      PDDocInsertPages(source, 0, source, 0, count, 0, nullptr, nullptr, nullptr, nullptr);
    });
    // The source's page counts are repaired on the way, so its page count is not compared.
    FuzzCheckCode(self, "an insertion into the source itself fails only with an error code");
  });
  FuzzCheckCode(code, "an open fails only with an error code");
  ASFileSysRemoveFile(ram, path);
  ASFileSysReleasePathName(ram, path);
  return 0;
}
