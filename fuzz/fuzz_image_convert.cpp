// OPI dictionaries from the input: the entries are parsed into a dictionary and run through the
// record reader, deep and shallow copies, the frees and the graphics manager's OPI object. Every
// failure must be an error code, and nothing may leak or read outside a buffer.
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/harness.h"
#include "images/model/opi_dict.h"
#include "platform/grafon/grafon.h"
#include "support/streams/as_stm_class.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

template <class Body>
void Check(Body&& body, const char* what) {
  const ASErrorCode code = ASCatchToCode(body);
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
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
  if (size > 1 << 14) return 0;
  const std::string text = std::string(reinterpret_cast<const char*>(data), size) + " ID ";
  CosDoc doc = nullptr;
  FuzzCheck(ASCatchToCode([&] { doc = CosDocNew(0); }) == 0, "a document is made");
  CosObj opi = CosNewNull();
  const ASErrorCode parsed = ASCatchToCode([&] {
    ASIOStm in = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
    opi = CosParseInlineImageDict(doc, in);
  });
  if (parsed == 0) {
    Check(
        [&] {
          OPIRec* record = OPIDictRead(opi);
          OPIRec* shallow = nullptr;
          OPIRec* deep = nullptr;
          const ASErrorCode copied = ASCatchToCode([&] {
            shallow = OPIDictCopy(record, false);
            deep = OPIDictCopy(record, true);
          });
          ASFree(shallow);  // shares the version record
          OPIDictFree(record, true);
          OPIDictFree(deep, true);
          if (copied) ASRaise(copied);
        },
        "reading and copying fail only with an error code");
    Check([&] { GrafonOPIFromDict(opi); }, "the OPI object fails only with an error code");
    for (const char* key : {"1.3", "2.0"}) {
      CosObj version;
      if (CosDictFindByString(opi, key, &version))
        Check([&] { GrafonOPIFromDict(version); }, "a version dictionary alone is read too");
    }
  }
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(ASCatchToCode([&] { CosDocClose(doc); }) == 0, "the document closes");
  return 0;
}
