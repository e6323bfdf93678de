// Shared by the fuzz targets that save documents: a save of the input's document into the RAM
// file system, and the saved file opened again.
#pragma once

#include "document/pd_doc_save.h"
#include "fuzz/doc_harness.h"
#include "support/files/as_files.h"

// Opens the bytes as a document (repair allowed) and saves it with `rec` to "saved.pdf" of the RAM
// file system (its path and file system are set here). Every failure must be an error code; a
// save that succeeds must give a file that opens without repair with the document's pages.
inline void FuzzSaveAndReopen(const uint8_t* data, size_t size, PDDocSaveParamsRec rec) {
  ASFileSys ram = ASGetRamFileSys();
  ASPathName path = nullptr;
  FuzzCheckCode(ASCatchToCode([&] {
                  path = ASFileSysCreatePathName(ram, ASAtomFromString("Cstring"), "saved.pdf",
                                                 nullptr);
                }),
                "a RAM path is made");
  if (!path) return;
  rec.newPath = path;
  rec.fileSys = ram;
  ASInt32 pages = -1;
  bool saved = false;
  const ASErrorCode code = FuzzWithDocument(data, size, [&](PDDoc doc) {
    pages = PDDocGetNumPages(doc);
    const ASErrorCode written = ASCatchToCode([&] { PDDocSaveWithParams(doc, &rec); });
    FuzzCheckCode(written, "a save fails only with an error code");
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
    FuzzCheck(reopened == 0, "a saved file opens again without repair");
  }
  ASCatchToCode([&] { ASFileSysRemoveFile(ram, path); });
  ASFileSysReleasePathName(ram, path);
}
