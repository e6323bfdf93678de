// The editing layer's Cos copy and deep equality over the objects of a document read from any
// bytes: every object is copied into a second document and compared with its copy and with its
// neighbours; failures must be error codes, and nothing may leak or hang on cyclic graphs.
#include "editing/writer/pde_cos_copy.h"
#include "fuzz/editing_harness.h"

namespace {

constexpr ASUns32 kMaxObjects = 64;

void CopyAndCompare(PDDoc doc) {
  CosDoc from = PDDocGetCosDoc(doc);
  CosDoc to = CosDocCreate(1);
  struct Close {
    CosDoc doc;
    ~Close() { ASCatchToCode([&] { CosDocClose(doc); }); }
  } close{to};
  CosObj previous = CosNewNull();
  for (ASUns32 n = 1; n < kMaxObjects; ++n) {
    CosObj obj = CosNewNull();
    if (ASCatchToCode([&] { obj = CosDocGetObjByID(from, n); }) || CosObjIsNull(obj)) continue;
    PDECosCopyBeginWrite();
    for (ASBool indirect : {0, 1}) {
      CosObj copy = CosNewNull();
      const ASErrorCode copied =
          ASCatchToCode([&] { copy = PDECosObjCopy(to, obj, indirect); });
      FuzzCheckCode(copied, "a failed copy raises an error code");
      if (copied) {
        FuzzCheck(copied != kPDEErrCopyTooDeep || CosObjGetType(obj) >= CosDict,
                  "only composites nest too deep");
        continue;
      }
      FuzzCheckCode(ASCatchToCode([&] { PDECosObjEqual(obj, copy); }),
                    "comparing with the copy raises only error codes");
    }
    PDECosCopyEndWrite();
    FuzzCheckCode(ASCatchToCode([&] { PDECosObjEqual(obj, previous); }),
                  "comparing neighbours raises only error codes");
    FuzzCheck(ASCatchToCode([&] {
                FuzzCheck(PDECosObjEqual(obj, obj) != 0, "an object equals itself");
              }) == 0,
              "comparing an object with itself raises nothing");
    previous = obj;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartEditingDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzWithEditedDocument(data, size, CopyAndCompare);
  return 0;
}
