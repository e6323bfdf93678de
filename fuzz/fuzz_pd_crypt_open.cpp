// Encrypted document open over any bytes three times: with a wrong password, with the owner
// password "o" and with the user password "u" of the seeds, and after each open that succeeds
// every indirect object read: strings decrypted, streams decrypted and decoded, dictionaries and
// arrays walked for their strings. Every failure must be an error code; a document that opens with
// the wrong password opens with the user password too; nothing may hang or leak.
#include "cos/cos.h"
#include "cos/cos_streams.h"
#include "document/pd_security.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "fuzz/harness.h"
#include "security/standard/std_security.h"
#include "support/files/as_file_classes.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// The core record lives for the process; a global keeps it in sight of the leak checker.
CoreThreadGlobals* gCoreGlobals = nullptr;

// The password is the client data: the open's authorisation asks the handler with it.
ASBool GivePassword(PDDoc doc, void* password, ASInt32) {
  return PDDocPermRequest(doc, kPermObjDocument, kPermOpOpen, static_cast<char*>(password)) ==
         kPermGranted;
}

void ReadValue(CosObj obj, int depth);

ASBool ReadEntry(CosObj, CosObj value, void* depth) {
  ReadValue(value, *static_cast<int*>(depth) + 1);
  return 1;
}

void ReadValue(CosObj obj, int depth) {
  if (depth > 32 || (CosObjIsIndirect(obj) && depth > 0)) return;
  const ASErrorCode code = ASCatchToCode([&] {
    switch (CosObjGetType(obj)) {
      case CosString: {
        ASInt32 length = 0;
        CosStringValue(obj, &length);
        FuzzCheck(length >= 0, "a string has a length");
        break;
      }
      case CosStream: {
        ReadValue(CosStreamDict(obj), depth + 1);
        const ASIOStm data = CosStreamOpenIOStm(obj, kCosOpenDecoded);
        data->raiseMask = 0;
        char chunk[4096];
        for (int64_t total = 0; total < (1 << 22);) {
          const ASInt32 got = data->Read(chunk, sizeof chunk)->lastCount;
          if (got <= 0) break;
          total += got;
        }
        break;
      }
      case CosDict:
      case CosArray:
        CosObjEnum(obj, ReadEntry, &depth);
        break;
      default:
        break;
    }
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0 || code == 3, "a read fails with an error code");
}

// The handler registry lives for the process; a global keeps it in sight of the leak checker.
void* gSecurityHandlers = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  const ASErrorCode code = ASCatchToCode([] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x400000);
    CoreEnsureThreadGlobals();
    gCoreGlobals = CoreGetThreadGlobals();
    gCoreGlobals->securityRegistryA = PDSecurityRegistryNewA();
    PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew, PDSecurityHandlerRecFree);
    gSecurityHandlers = PDSecurityHandlerRegistryInit();
  });
  FuzzCheck(code == 0, "the object layer, the core record and the security registry start");
  return 0;
}

namespace {

// Opens the input with `password` and reads every object; answers the open's error code.
ASErrorCode OpenAndRead(ASFile handle, const char* password) {
  return ASCatchToCode([&] {
    PDDoc doc = PDDocOpenFromASFile(handle, GivePassword, const_cast<char*>(password), 1);
    struct Close {
      PDDoc doc;
      ~Close() { PDDocClose(doc); }
    } close{doc};
    CosDoc cosDoc = PDDocGetCosDoc(doc);
    ReadValue(CosDocGetInfoDict(cosDoc), 0);
    for (ASUns32 number = 1; number < 2000; ++number) {
      CosObj obj = CosNewNull();
      if (ASCatchToCode([&] { obj = CosDocGetObjByID(cosDoc, number); })) break;
      ReadValue(obj, 0);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = ASCatchToCode([&] {
    ASFileClasses::TempPathName path(ASGetTempFileSys(), ASFileClasses::PathName());
    ASFileClasses::File file(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                             true);
    ASFile handle = ASFileClassesGetHandle(file);
    if (size > 0) ASFileWrite(handle, data, static_cast<ASInt32>(size));
    const ASErrorCode wrong = OpenAndRead(handle, "wrong");
    const ASErrorCode owner = OpenAndRead(handle, "o");
    const ASErrorCode user = OpenAndRead(handle, "u");
    for (const ASErrorCode open : {wrong, owner, user})
      FuzzCheck(open == 0 || (open & 0xF0000000) != 0 || open == 3,
                "an open fails with an error code");
    // A wrong password opens only what needs no password, and so opens with the user's too.
    FuzzCheck(wrong != 0 || user == 0, "a wrong password opens no locked document");
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0 || code == 3, "an open fails with an error code");
  return 0;
}
