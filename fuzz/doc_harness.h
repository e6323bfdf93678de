// Set-up shared by the fuzz targets that work on documents: the object layer and the thread's core
// record started once for the process, and documents opened from the input's bytes.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_private.h"
#include "document/pd_doc.h"
#include "frame/core/core_globals.h"
#include "fuzz/harness.h"
#include "support/files/as_file_classes.h"

inline void FuzzDocTempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// What lives for the process stays in sight of the leak checker: the core record, and the
// registered filters, whose registry keeps their addresses at 4-byte offsets where the checker
// does not look for pointers.
inline CoreThreadGlobals* gFuzzCoreGlobals = nullptr;
inline std::vector<void*>* gFuzzFilters = nullptr;

inline ASInt32 FuzzKeepFilter(void* list, void*, void* value) {
  void* rec = nullptr;
  std::memcpy(&rec, value, sizeof rec);
  static_cast<std::vector<void*>*>(list)->push_back(rec);
  return 1;
}

// Starts the object layer and the core record; false when either fails.
inline bool FuzzStartDocumentLayer() {
  FuzzSetUp();
  return ASCatchToCode([] {
           CosInitThread(FuzzDocTempFiles, nullptr, nullptr, 0x400000);
           CoreEnsureThreadGlobals();
           gFuzzCoreGlobals = CoreGetThreadGlobals();
           gFuzzFilters = new std::vector<void*>();
           if (CosThreadState* state = CosThreadStateGet(false); state && state->filters)
             ASHashTableEnum(state->filters, FuzzKeepFilter, gFuzzFilters);
         }) == 0;
}

// Every failure of a library operation must come as an error code.
inline void FuzzCheckCode(ASErrorCode code, const char* what) {
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

// Opens the bytes as a document (repair allowed) and runs body on it; the document is closed
// afterwards. Answers the code the open or the body raised.
template <class Body>
ASErrorCode FuzzWithDocument(const uint8_t* data, size_t size, Body&& body) {
  return ASCatchToCode([&] {
    ASFileClasses::TempPathName path(ASGetTempFileSys(), ASFileClasses::PathName());
    ASFileClasses::File file(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                             true);
    ASFile handle = ASFileClassesGetHandle(file);
    if (size > 0) ASFileWrite(handle, data, static_cast<ASInt32>(size));
    PDDoc doc = PDDocOpenFromASFile(handle, nullptr, nullptr, 1);
    struct Close {
      PDDoc doc;
      ~Close() { PDDocClose(doc); }
    } close{doc};
    body(doc);
  });
}

#include "cos/cos_document.h"

// A new in-memory document of `count` pages in one Pages node (closed by the caller).
inline PDDoc FuzzNewDocument(ASInt32 count) {
  CosDoc cos = CosDocCreate(1);
  auto key = [](const char* name) { return ASAtomFromString(name); };
  CosObj catalog = CosNewDict(cos, 1);
  CosDictPut(catalog, key("Type"), CosNewName(cos, 0, key("Catalog")));
  CosObj pages = CosNewDict(cos, 1);
  CosDictPut(pages, key("Type"), CosNewName(cos, 0, key("Pages")));
  CosObj kids = CosNewArray(cos, 0, count);
  for (ASInt32 i = 0; i < count; ++i) {
    CosObj page = CosNewDict(cos, 1);
    CosDictPut(page, key("Type"), CosNewName(cos, 0, key("Page")));
    CosDictPut(page, key("Parent"), pages);
    CosArrayInsert(kids, i, page);
  }
  CosDictPut(pages, key("Kids"), kids);
  CosDictPut(pages, key("Count"), CosNewInteger(cos, 0, count));
  CosDictPut(catalog, key("Pages"), pages);
  CosDocSetRoot(cos, catalog);
  PDDoc doc = PDDocNewFromCosDoc(cos);
  doc->root = catalog;
  doc->pageTreeRoot = pages;
  return doc;
}

// A PDF file written object by object, catalog 1 as its root; skipped numbers become free entries.
class FuzzPdfText {
 public:
  void Object(int number, const std::string& body) {
    while (static_cast<int>(offsets_.size()) < number - 1) offsets_.push_back(0);
    offsets_.push_back(text_.size());
    text_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  // The file with its cross-reference table and trailer.
  std::string Finish() {
    const size_t xref = text_.size();
    text_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f\r\n";
    for (size_t offset : offsets_) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 %c\r\n", offset, offset ? 'n' : 'f');
      text_ += line;
    }
    text_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) +
             " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return text_;
  }

 private:
  std::string text_ = "%PDF-1.4\n";
  std::vector<size_t> offsets_;
};
