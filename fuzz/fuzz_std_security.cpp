// The standard security handler over any Encrypt dictionary: the object text becomes the Encrypt
// entry of a small document, which is read into security data, authorised with a user password,
// an owner password and none, asked for its permission table and for a few permissions, and
// written back into a dictionary. Every failure must be an error code; nothing may hang or leak.
#include <cstdio>
#include <map>
#include <string>

#include "cos/cos_document.h"
#include "document/pd_doc.h"
#include "frame/colour/colour_state.h"
#include "fuzz/harness.h"
#include "security/standard/std_security.h"
#include "support/files/as_file_classes.h"

namespace {

// Wraps fuzz input as the Encrypt object of a small PDF, loads that PDF from a temporary file and
// drives the security handler through its record of functions. The initialiser must run first,
// since it starts the object layer and makes the record that Exercise calls through. Each input
// goes from text to file to CosDoc to PDDoc, and Exercise then installs the handler by hand, calls
// it and takes it off again. Clean-up sits in destructors, so it also happens when a step raises
// an error.
void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

CoreThreadGlobals* gCoreGlobals = nullptr;
// Made once at start and shared by all inputs; Exercise only borrows it.
PDSecurityHandlerRec* gRecord = nullptr;

// A one-page document whose object 6 is the input and the trailer's Encrypt.
std::string Document(const std::string& encrypt) {
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length 5 >>\nstream\nBT ET\nendstream",
      "<< /Title (t) >>",
      encrypt,
  };
  std::string text = "%PDF-1.4\n";
  std::string table = "xref\n0 7\n0000000000 65535 f\r\n";
  // Each offset is the text's length just before its object is appended. The header is 9 bytes
  // long, so object 1 gets 0000000009.
  for (int i = 0; i < 6; ++i) {
    // A cross-reference entry is 20 bytes, and with the terminator 21 of the 24 are used.
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", text.size());
    table += line;
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // Taken before the table is appended, because startxref has to give the offset of the word xref
  // itself.
  const size_t xref = text.size();
  text += table;
  // The handler's key derivation uses the file ID, so a fixed one makes the same input behave the
  // same way on every run.
  text +=
      "trailer\n<< /Size 7 /Root 1 0 R /Info 5 0 R /Encrypt 6 0 R /ID "
      "[<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] >>\n";
  text += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

// Accepts 0, 3 or a code with any of its top four bits set: 0x40010000 passes, 5 does not.
bool ErrorCode(ASErrorCode code) { return code == 0 || code == 3 || (code & 0xF0000000) != 0; }

void Exercise(PDDoc doc) {
  // The document will point at this local record, so those pointers must be cleared before the
  // function ends. Uninstall is declared later and is therefore destroyed first.
  PDSecurityHandlerEntryRec entry{};
  entry.handler = gRecord;
  entry.name = ASAtomFromString("Standard");
  void* data = gRecord->newSecurityDataFromEncryptDict(doc, CosDocGetEncryptDict(doc->cosDoc));
  // The current and the new slots share one entry and one data block, which is why Uninstall frees
  // a single pointer and then clears all four.
  doc->securityHandler = doc->newSecurityHandler = &entry;
  doc->securityData = doc->newSecurityData = data;
  struct Uninstall {
    PDDoc doc;
    ~Uninstall() {
      StdSecurityDataFree(static_cast<StdSecurityData>(doc->securityData));
      doc->securityData = doc->newSecurityData = nullptr;
      doc->securityHandler = doc->newSecurityHandler = nullptr;
    }
  } uninstall{doc};
  // Nine calls on the same security data, three passwords by three wanted levels. Whether access
  // is granted is not looked at, only how a call fails.
  for (const char* password : {"u", "o", static_cast<const char*>(nullptr)}) {
    for (ASInt32 wanted = 0; wanted <= 2; ++wanted) {
      const ASErrorCode code =
          ASCatchToCode([&] { gRecord->authorize(doc, const_cast<char*>(password), wanted); });
      FuzzCheck(ErrorCode(code), "authorisation fails with an error code");
    }
  }
  // Zeroed first, so a cell the handler leaves alone still counts as a valid 0. An error raised
  // while filling it goes to the caller's catch and ends this input's run.
  ASInt16 table[kPDPermTableObjects * kPDPermTableOperations] = {};
  ASUns32 format = 0;
  gRecord->getPermissionTable(doc, table, &format);
  for (ASInt16 answer : table) FuzzCheck(answer == 0 || answer == 1, "the table holds 0 and 1");
  for (ASInt32 op : {1, 4, 8, 9}) {
    ASInt16 answer = 0;
    const ASErrorCode code = ASCatchToCode(
        [&] { answer = gRecord->requestPermission(doc, 1, op, const_cast<char*>("u")); });
    FuzzCheck(ErrorCode(code), "a request fails with an error code");
    // The answer means something only when nothing was raised, so a failed request passes on its
    // code alone.
    FuzzCheck(code != 0 || (answer >= -1 && answer <= 4), "a request answers a known code");
  }
  const ASErrorCode written = ASCatchToCode([&] {
    CosObj dict = CosNewDict(doc->cosDoc, 0);
    gRecord->fillEncryptDict(doc, dict);
  });
  FuzzCheck(ErrorCode(written), "writing fails with an error code");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  const ASErrorCode code = ASCatchToCode([] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x400000);
    CoreEnsureThreadGlobals();
    gCoreGlobals = CoreGetThreadGlobals();
    gRecord = static_cast<PDSecurityHandlerRec*>(PDSecurityHandlerRecNew());
  });
  FuzzCheck(code == 0, "the object layer, the core record and the handler start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text = Document(std::string(reinterpret_cast<const char*>(data), size));
  const ASErrorCode code = ASCatchToCode([&] {
    ASFileClasses::TempPathName path(ASGetTempFileSys(), ASFileClasses::PathName());
    ASFileClasses::File file(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true,
                             true);
    ASFile handle = ASFileClassesGetHandle(file);
    ASFileWrite(handle, text.data(), static_cast<ASInt32>(text.size()));
    // Writing leaves the position at the end, so it goes back to the start before loading.
    ASFileSetPos(handle, 0);
    CosDoc cosDoc = CosDocNew(0);
    // Declared after the file, so it is destroyed before it and the documents are closed while
    // their handle is still open. The PDDoc goes before the CosDoc it was made from, and stays
    // null if loading raises, in which case only the CosDoc is closed.
    struct Close {
      CosDoc cosDoc;
      PDDoc doc = nullptr;
      ~Close() {
        if (doc) PDDocRelease(doc, false);
        CosDocClose(cosDoc);
      }
    } close{cosDoc};
    CosDocAttachFile(cosDoc, handle);
    CosDocLoad(cosDoc, nullptr, 1, 0);
    close.doc = PDDocNewFromCosDoc(cosDoc);
    Exercise(close.doc);
  });
  FuzzCheck(ErrorCode(code), "a failure is an error code");
  return 0;
}
