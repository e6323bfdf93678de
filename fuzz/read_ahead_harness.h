// Shared by the fuzz targets of the read-ahead planner: a file system serving one file from
// memory as if it arrived by byte ranges, checking every range request the planner makes, and the
// round of questions and plans put to a planner.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_read_ahead.h"
#include "fuzz/harness.h"
#include "support/files/as_files.h"

struct FuzzServed {
  std::string content;
  // Partially arrived (0x1, 0x2), read-ahead wanted (0x10), ranges may be asked for (0x4).
  ASUns32 status = 0x1 | 0x2 | 0x4 | 0x10;
  ASFilePos64 position = 0;
  size_t requests = 0;
};
inline FuzzServed* gFuzzServed = nullptr;

namespace fuzz_served {

inline ASErrorCode Open(ASPathName, ASUns16, ASMDFile* out) {
  *out = reinterpret_cast<ASMDFile>(gFuzzServed);
  return 0;
}
inline ASErrorCode Close(ASMDFile) { return 0; }
inline ASErrorCode Size64(ASMDFile, ASFilePos64* size) {
  *size = static_cast<ASFilePos64>(gFuzzServed->content.size());
  return 0;
}
inline ASErrorCode Size(ASMDFile, ASUns32* size) {
  *size = static_cast<ASUns32>(gFuzzServed->content.size());
  return 0;
}
inline ASErrorCode SetPos64(ASMDFile, ASFilePos64 pos) {
  gFuzzServed->position = pos;
  return 0;
}
inline ASErrorCode SetPos(ASMDFile, ASInt32 pos) {
  gFuzzServed->position = pos;
  return 0;
}
inline ASErrorCode GetPos64(ASMDFile, ASFilePos64* pos) {
  *pos = gFuzzServed->position;
  return 0;
}
inline ASErrorCode GetPos(ASMDFile, ASInt32* pos) {
  *pos = static_cast<ASInt32>(gFuzzServed->position);
  return 0;
}
inline ASUns32 Read(void* buf, ASUns32 size, ASUns32 count, ASMDFile, ASErrorCode*) {
  const std::string& c = gFuzzServed->content;
  if (size == 0 || gFuzzServed->position < 0 ||
      gFuzzServed->position >= static_cast<ASFilePos64>(c.size()))
    return 0;
  const size_t n =
      std::min<size_t>(size_t{size} * count, c.size() - static_cast<size_t>(gFuzzServed->position));
  std::memcpy(buf, c.data() + gFuzzServed->position, n);
  gFuzzServed->position += static_cast<ASFilePos64>(n);
  return static_cast<ASUns32>(n / size);
}
inline ASPathName Copy(ASPathName p) { return p; }
inline void Dispose(ASPathName) {}
inline ASUns32 Status(ASMDFile) { return gFuzzServed->status; }
// Every range the planner asks for lies within the first 2 GiB and is not empty.
inline ASErrorCode Request(ASMDFile, ASFile, ASByteRange* ranges, ASInt32 count) {
  FuzzCheck(count > 0 && ranges != nullptr, "a request names ranges");
  for (ASInt32 i = 0; i < count; ++i) {
    FuzzCheck(ranges[i].offset >= 0 && ranges[i].length > 0, "a range is placed and not empty");
    FuzzCheck(ASInt64{ranges[i].offset} + ranges[i].length <= 0x7FFFFFFF,
              "a range ends within 2 GiB");
  }
  ++gFuzzServed->requests;
  return 0;
}
inline ASUns32 SetMode(ASMDFile, ASUns32, ASUns32) { return 0; }
inline void Yield(ASMDFile) {}

}  // namespace fuzz_served

inline ASFileSysProcs FuzzServedFileSys() {
  using namespace fuzz_served;
  ASFileSysProcs t{};
  t.size = sizeof t;
  t.open = Open;
  t.close = Close;
  t.getEOF = Size;
  t.getEOF64 = Size64;
  t.setPos = SetPos;
  t.setPos64 = SetPos64;
  t.getPos = GetPos;
  t.getPos64 = GetPos64;
  t.read = Read;
  t.copyPathName = Copy;
  t.disposePathName = Dispose;
  t.getStatus = Status;
  t.requestRanges = Request;
  t.setMode = SetMode;
  t.yield = Yield;
  return t;
}

inline void FuzzServedTempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// The thread's context and the object layer, for the planner's targets.
inline void FuzzStartServedDocuments() {
  FuzzSetUp();
  FuzzCheck(
      ASCatchToCode([] { CosInitThread(FuzzServedTempFiles, nullptr, nullptr, 0x400000); }) == 0,
      "the object layer starts");
}

// Serves the bytes as an arriving file, makes a document over it and a planner as a viewer of
// such a file makes one (keep mode, aggressive), and runs body(planner, document); the document
// and file are closed afterwards. Answers the code raised.
template <class Body>
ASErrorCode FuzzWithServedDocument(std::string content, Body&& body) {
  static ASFileSysProcs table = FuzzServedFileSys();
  FuzzServed served;
  served.content = std::move(content);
  gFuzzServed = &served;
  ASFile file = nullptr;
  FuzzCheck(ASFileSysOpenFile64(&table, reinterpret_cast<ASPathName>(const_cast<char*>("served")),
                                kASFileModeRead, &file) == 0,
            "the served file opens");
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    CosDocAttachFile(doc, file);
    SmartGuy guy(doc, file, 4096, 1, 1);
    body(guy, doc);
  });
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  ASFileClose(file);
  gFuzzServed = nullptr;
  return code;
}

// Every question and plan of the planner, each failing only with an error code.
inline void FuzzPlanEverything(SmartGuy& guy, CosDoc doc) {
  auto step = [](const char* what, auto&& body) {
    const ASErrorCode code = ASCatchToCode(body);
    FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
  };
  ASInt32 pages = -1;
  step("the page count", [&] { pages = guy.GetNumPages(); });
  const ASUns32 asked = pages > 0 ? static_cast<ASUns32>(std::min(pages, 6)) : 2;
  for (ASUns32 page = 0; page <= asked; ++page) {
    step("a page object", [&] {
      const CosObj obj = guy.GetPageObj(page);
      if (CosObjGetType(obj) != CosNull) guy.GetPageNum(obj);
    });
    step("a thumbnail", [&] { guy.GetThumbnail(page, 1); });
    step("a page plan", [&] { guy.ReadAheadPages(page, 1); });
  }
  step("the hinted objects' pages", [&] {
    for (ASUns32 number : guy.hints.pageFirstObject) {
      if (number == 0 || number > 4096) continue;
      guy.GetPageNum(CosDocGetObjByID(doc, number));
      guy.ReadAheadObject(CosDocGetObjByID(doc, number));
      break;
    }
  });
  step("every page", [&] { guy.ReadAheadPages(0, pages > 0 ? static_cast<ASUns32>(pages) : 1); });
  step("bookmarks", [&] { guy.ReadAheadBookmarks(); });
  step("destinations", [&] { guy.ReadAheadDests(); });
  step("the information dictionary", [&] { guy.ReadAheadInfoDict(); });
  step("document parts", [&] { guy.ReadAhead(0x1 | 0x8 | 0x10); });
  step("the whole file and labels", [&] { guy.ReadAhead(0x2 | 0x4); });
  step("an embedded file", [&] {
    for (ASUns32 number : guy.hints.embedded.object) {
      if (number == 0 || number > 4096) continue;
      guy.ReadAheadEmbeddedFile(CosDocGetObjByID(doc, number));
      break;
    }
  });
  guy.Purge();
  step("the page count after a purge", [&] { guy.GetNumPages(); });
}
