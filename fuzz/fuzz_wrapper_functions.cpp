// The PDF object wrappers' functions. An input whose first byte is even is a calculator program:
// read, written back and read again, it must keep its items. An odd first byte makes the rest one
// function object, converted to the graphics manager and back into the document and over again.
// Every failure must be an error code; nothing may leak, and no graphics-manager object may
// outlive its holders.
#include <string>

#include "editing/wrappers/pdf_function_grafon.h"
#include "frame/binder/tessel_error.h"
#include "fuzz/function_object_harness.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/harness.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

bool IsErrorCode(ASErrorCode code) { return code == 0 || (code & 0xF0000000) != 0; }

std::string Written(const PDFPCItemList& items) {
  GrafonPCProgram* program = PCProgramFromItems(items);
  PDFBuffer text;
  const ASErrorCode code = ASCatchToCode([&] { WritePCProgram(program, text, 0); });
  FreePCProgram(program);
  if (code) ASRaise(code);
  return std::string(reinterpret_cast<const char*>(text.Data()),
                     static_cast<size_t>(text.Length()));
}

PDFPCItemList Read(const std::string& text) {
  return ReadPCProgramText(ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size())));
}

void ProgramRoundTrip(const std::string& text) {
  const std::string written = Written(Read(text));
  std::string again;
  const ASErrorCode code = ASCatchToCode([&] { again = Written(Read(written)); });
  FuzzCheck(code == 0, "a written program reads back");
  FuzzCheck(again == written, "a written program keeps its items");
}

void FunctionRoundTrip(CosDoc doc, const std::string& text) {
  const PDFDoc pdfDoc(doc);
  const PDFFunction function(pdfDoc, FuzzFunctionObject(doc, text));
  const CTesselContainerRef first = GrafonFunctionFromPDF(function);
  if (first.Empty()) return;
  const PDFFunction back = PDFFunctionFromGrafon(pdfDoc, first);
  FuzzCheck(back.HasObject(), "a graphics-manager function is written back");
  GrafonFunctionFromPDF(back);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(ASCatchToCode([] { CosInitThread(TempFiles, nullptr, nullptr, 0x400000); }) == 0,
            "the object layer starts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CosDoc doc = nullptr;
  FuzzCheck(ASCatchToCode([&] { doc = CosDocNew(0); }) == 0, "a document is made");
  const ASErrorCode code = ASCatchToCode([&] {
    if ((data[0] & 1) == 0)
      ProgramRoundTrip(text);
    else
      FunctionRoundTrip(doc, text);
  });
  FuzzCheck(IsErrorCode(code), "conversion fails only with an error code");
  FuzzCheck(GrafonAuditLiveObjects() == 0, "no graphics-manager object outlives its holders");
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(ASCatchToCode([&] { CosDocClose(doc); }) == 0, "the document closes");
  return 0;
}
