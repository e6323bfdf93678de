// Set-up shared by the fuzz targets that work on documents: the object layer and the thread's core
// record started once for the process, and documents opened from the input's bytes.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_bodies_private.h"
#include "cos/cos_parser.h"
#include "cos/cos_private.h"
#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "frame/binder/tessel_binding.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/harness.h"
#include "imaging/ie_res_cache.h"
#include "platform/hueko/hueko.h"
#include "support/files/as_file_classes.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_adaptor.h"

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

// The binder, the object layer, the core record and notifications, as a save needs them.
inline void FuzzStartDocumentsWithBinder() {
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr,
            "the binder starts");
  FuzzCheck(TesselBindStart(&TesselGetProcAddress), "the binder binds");
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
}

// Every failure of a library operation must come as an error code.
inline void FuzzCheckCode(ASErrorCode code, const char* what) {
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

// Runs body; a failure in it must come as an error code.
template <class Body>
void FuzzTry(const char* what, Body&& body) {
  FuzzCheckCode(ASCatchToCode(body), what);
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

// ---- Resources built in a fresh object-layer document (colour spaces, shadings, images) ----
// Their start: the object layer with its body makers, the binder with the graphics manager, and
// the colour engine.
inline bool FuzzStartResourceDocuments() {
  return FuzzStartDocumentLayer() && ASCatchToCode([] { CosInstallBodyMakers(); }) == 0 &&
         FuzzStartGraphicsManager() && HuekoStart(&TesselGetProcAddress, 0) == 1;
}

// The object the text spells, made direct in the document; raises on bad syntax.
inline CosObj FuzzParseObject(CosDoc doc, const std::string& text) {
  ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  CosTokenStream tokens(stream);
  return CosParseObject(tokens, false)->ToCosObj(doc, false, stream);
}

// An indirect stream of the dictionary over a copy of the bytes.
inline CosObj FuzzNewStream(CosDoc doc, CosObj dict, const std::string& data) {
  ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
  const CosObj stream =
      CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(), static_cast<ASInt32>(data.size()));
  ASStmClose(source);
  return stream;
}

// The end of one input: the resource cache emptied, the document closed and a binder error left
// pending dropped.
inline void FuzzEndResourceDocument(CosDoc doc) {
  ASCatchToCode([] { IEResCacheTerminate(); });
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  TesselErrorRelease(TesselTakePendingError());
}
