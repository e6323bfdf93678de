// Whole-file open at object level over any bytes, rebuild allowed, then the walk that loads every
// object and reads every stream decoded. Every failure must be an error code; an open document
// must walk to the end or fail with a code; nothing may hang or leak.
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_walk.h"
#include "fuzz/harness.h"
#include "support/files/as_file_classes.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  const ASErrorCode code =
      ASCatchToCode([] { CosInitThread(TempFiles, nullptr, nullptr, 0x400000); });
  FuzzCheck(code == 0, "the object layer starts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = ASCatchToCode([&] {
    ASFileClasses::TempPathName path(ASGetTempFileSys(), ASFileClasses::PathName());
    ASFileClasses::File file(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                             true);
    ASFile handle = ASFileClassesGetHandle(file);
    if (size > 0) ASFileWrite(handle, data, static_cast<ASInt32>(size));
    CosDoc doc = CosDocNew(0);
    struct Close {
      CosDoc doc;
      ~Close() {
        ASCatchToCode([&] { CosDocClose(doc); });
      }
    } close{doc};
    CosDocAttachFile(doc, handle);
    CosDocLoad(doc, nullptr, 1, 0);
    std::string lines;
    const ASErrorCode walked = ASCatchToCode([&] { CosWalkDocument(doc, &lines); });
    FuzzCheck(walked == 0 || (walked & 0x0FFF0000) != 0 || walked == 0x40000001 ||
                  walked == 0x40000002 || walked == 0x4000000C || walked == 0x40000003,
              "a walk fails only with an error code");
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "an open fails only with an error code");
  return 0;
}
