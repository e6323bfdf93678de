// cos-walk FILE
// Opens a PDF file at object level (rebuilding it when its cross-reference data are damaged),
// loads every indirect object, reads every stream decoded and prints one line per object:
// "number generation kind length" (-1 for a non-stream, -2 for a filter not available, -3 for
// data that fails to decode). Exit status 0, or 1 with the library's error text.
#include <cstdio>
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_walk.h"
#include "support/core/as_memory.h"
#include "support/core/as_resources.h"
#include "support/core/as_thread.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

int Fail(const char* file, ASErrorCode code) {
  char text[512] = {};
  ASGetErrorString(code, text, sizeof text);
  const char* message = text;
  // The object layer's own texts answer for its codes.
  const ASUns32 system = (code >> 16) & 0xFF, number = code & 0xFFFF;
  if (system == kCosErrorSystem && number < static_cast<ASUns32>(kCosErrorCount))
    message = ASGetStringResource(kCosErrorTextBase + static_cast<ASInt32>(number));
  if (system == kCosSyntaxSystem && number < static_cast<ASUns32>(kCosSyntaxErrorCount))
    message = ASGetStringResource(kCosSyntaxTextBase + static_cast<ASInt32>(number));
  std::fprintf(stderr, "cos-walk: %s: %s (0x%08X)\n", file, message && *message ? message : "error",
               static_cast<unsigned>(code));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cos-walk FILE\n");
    return 2;
  }
  if (ASTlsInit() != 0 || ASThreadContextCreate() != 0) return 1;
  std::string lines;
  ASErrorCode code = ASCatchToCode([] {
    ASThreadHeapCreate();
    ASSupportInit(0);
    CosInitThread(TempFiles, nullptr, nullptr, 0x1000000);
  });
  if (code == 0) {
    code = ASCatchToCode([&] {
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), argv[1], nullptr);
      if (!path) ASRaise(kASErrFileNotFound);
      struct Release {
        ASFileSys fs;
        ASPathName path;
        ~Release() { ASFileSysReleasePathName(fs, path); }
      } release{fs, path};
      CosDocOpenParams params{};
      params.size = kCosOpenParamsSizeNoFile;
      params.flags = 1;
      params.fileSys = fs;
      params.path = path;
      CosDoc doc = CosDocOpenWithParams(&params);
      struct Close {
        CosDoc doc;
        ~Close() {
          ASCatchToCode([&] { CosDocClose(doc); });
        }
      } close{doc};
      CosWalkDocument(doc, &lines);
    });
  }
  const int status = code == 0 ? 0 : Fail(argv[1], code);
  ASCatchToCode([] {
    CosTermThread();
    ASSupportTerm();
    ASThreadHeapDestroy();
  });
  ASThreadContextDestroy();
  if (status == 0) std::fwrite(lines.data(), 1, lines.size(), stdout);
  return status;
}
