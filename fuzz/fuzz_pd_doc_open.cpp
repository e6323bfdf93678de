// Document open over any bytes with repair allowed, then the page count, the first 1,000 pages
// looked up by index and their numbers looked up back. Every failure must be an error code; the
// number of a page found by index must be that index; nothing may hang or leak.
#include "cos/cos.h"
#include "document/pd_doc.h"
#include "fuzz/harness.h"
#include "support/files/as_file_classes.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// The core record lives for the process; a global keeps it in sight of the leak checker.
CoreThreadGlobals* gCoreGlobals = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  const ASErrorCode code = ASCatchToCode([] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x400000);
    CoreEnsureThreadGlobals();
    gCoreGlobals = CoreGetThreadGlobals();
  });
  FuzzCheck(code == 0, "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const ASErrorCode code = ASCatchToCode([&] {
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
    const ASInt32 count = PDDocGetNumPages(doc);
    FuzzCheck(count > 0, "an open document has pages");
    for (ASInt32 i = 0; i < count && i < 1000; ++i) {
      ASInt32 back = -1;
      const ASErrorCode looked = ASCatchToCode([&] {
        back = PDDocGetPageNumFromCosObj(PDDocGetPageObjByNum(doc, i));
      });
      FuzzCheck(looked != 0 || back == i, "a page found by index has that index");
      FuzzCheck(looked == 0 || (looked & 0xF0000000) != 0, "a lookup fails with an error code");
    }
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "an open fails only with an error code");
  return 0;
}
