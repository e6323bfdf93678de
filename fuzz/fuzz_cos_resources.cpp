// The resource walk over any bytes opened as a document (rebuild allowed): loops in the page
// tree, Parent chains and resource graphs must end; every failure must be an error code; the
// resource kinds of every entry met are computed too.
#include "cos/cos_document.h"
#include "cos/cos_resource_enum.h"
#include "fuzz/harness.h"
#include "support/files/as_file_classes.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// Counts what it enters and asks for each entry's resource kind.
class KindWalker : public CosResourceEnumerator {
 public:
  ASBool OnResourceEntry(CosObj key, CosObj value, ASAtom category, CosObj container) override {
    const ASErrorCode code = ASCatchToCode([&] { ResKindOfKey(CosNameValue(key), value); });
    FuzzCheck(code == 0 || (code & 0x0FFF0000) != 0, "a kind fails only with an error code");
    if (++entries > 100000) stop = 1;
    return CosResourceEnumerator::OnResourceEntry(key, value, category, container);
  }
  int entries = 0;
};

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
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    ASFileClasses::TempPathName path(ASGetTempFileSys(), ASFileClasses::PathName());
    ASFileClasses::File file(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                             true);
    ASFile handle = ASFileClassesGetHandle(file);
    if (size > 0) ASFileWrite(handle, data, static_cast<ASInt32>(size));
    doc = CosDocNew(0);
    CosDocAttachFile(doc, handle);
    CosDocLoad(doc, nullptr, 1, 0);
    KindWalker walker;
    const ASErrorCode walked = ASCatchToCode([&] { walker.EnumDocument(doc); });
    FuzzCheck(walked == 0 || (walked & 0x0FFF0000) != 0 || walked == 0x40000002 ||
                  walked == 0x40000003 || walked == 0x4000000C,
              "a walk fails only with an error code");
    CosDocClose(doc);
    doc = nullptr;
  });
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "an open fails only with an error code");
  return 0;
}
