// The PDF object wrappers' colour spaces: the input read as one colour-space object (PDF text, or
// a dictionary with "stream" and a line end before its data), converted to the graphics manager and
// back into the document. Every failure must be an error code; nothing may leak, and no
// graphics-manager object may outlive its holders.
#include <string>

#include "editing/wrappers/pdf_colorspace_grafon.h"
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

void RoundTrip(CosDoc doc, const std::string& text) {
  const CosObj space = FuzzFunctionObject(doc, text);
  CTesselContainerRef held;
  held.Attach(NewGrafonColorSpaceFromCosObj(space), true);
  if (held.Empty()) return;
  NewCosColorSpaceFromGrafon(doc, held.Get());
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
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CosDoc doc = nullptr;
  FuzzCheck(ASCatchToCode([&] { doc = CosDocNew(0); }) == 0, "a document is made");
  const ASErrorCode code = ASCatchToCode([&] { RoundTrip(doc, text); });
  FuzzCheck(IsErrorCode(code), "conversion fails only with an error code");
  FuzzCheck(GrafonAuditLiveObjects() == 0, "no graphics-manager object outlives its holders");
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(ASCatchToCode([&] { CosDocClose(doc); }) == 0, "the document closes");
  return 0;
}
