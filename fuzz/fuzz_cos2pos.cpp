// Any bytes as a PDF file whose catalog, information dictionary, identifiers and indirect objects
// are converted into POS objects of the graphics-manager stand-in, each object with a converter
// of its own and all of them through one converter. Every failure must be an error code, and
// once the holders are gone no POS object may be left alive, cycles included.
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/ip_cos2pos.h"
#include "imaging/machine/ip_groups.h"
#include "platform/grafon/grafon_pos.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [](PDDoc pd) {
    CosDoc doc = PDDocGetCosDoc(pd);
    COS2POS shared;
    auto convert = [&](CosObj obj) {
      FuzzCheckCode(ASCatchToCode([&] {
                      Tessel_NT_MT::CPOSObject alone = ConvertToPOS(obj);
                      Tessel_NT_MT::CPOSObject together;
                      shared.ConvertObject(together, obj);
                      GrafonTestPOSDump(together.Get());
                    }),
                    "a conversion fails only with an error code");
    };
    convert(CosDocGetRoot(doc));
    convert(CosDocGetInfoDict(doc));
    FuzzCheckCode(ASCatchToCode([&] { MakeDocumentIDValue(doc); }),
                  "the identifiers convert or fail with an error code");
    struct Walk {
      decltype(convert)* convert;
      int left;
    } walk{&convert, 512};
    CosDocEnumIndirect(
        doc,
        [](CosObj obj, CosObj, void* data) -> ASBool {
          auto* w = static_cast<Walk*>(data);
          (*w->convert)(obj);
          return --w->left > 0;
        },
        &walk);
  });
  FuzzCheckCode(code, "an open fails only with an error code");
  FuzzCheck(GrafonAuditLivePOS() == 0, "no POS object outlives its holders");
  return 0;
}
