// Function objects from the input: a dictionary written as PDF text, or (when the text holds the
// keyword "stream" and a line end) a stream of that dictionary over the rest of the input.  The
// object is built as a function resource and applied at three inputs.  Every failure must be an
// error code; nothing may leak, and no graphics-manager object outlives the cache.
#include <cstring>
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "fuzz/function_object_harness.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/harness.h"
#include "imaging/resources/ie_function.h"
#include "platform/grafon/grafon.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

constexpr int32_t kMaxDimensions = 32;

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

bool IsErrorCode(ASErrorCode code) { return code == 0 || (code & 0xF0000000) != 0; }

void ApplyAtThreeInputs(const Function& f) {
  TesselProcs procs = f.grafonFunction.Procs();
  auto dimIn = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimIn);
  auto dimOut = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimOut);
  auto apply =
      TesselSlot<GrafonFunctionApplyFunctionProc>(procs, GrafonFunctionSlot::ApplyFunction);
  FuzzCheck(dimIn && dimOut && apply, "a built function has its interface");
  const int32_t m = dimIn(f.grafonFunction.Get());
  const int32_t n = dimOut(f.grafonFunction.Get());
  FuzzCheck(m >= 1 && m <= kMaxDimensions && n >= 1 && n <= kMaxDimensions,
            "a built function has sensible dimensions");
  for (float x : {-0.5f, 0.25f, 1.0f}) {
    float in[kMaxDimensions], out[kMaxDimensions];
    for (float& v : in) v = x;
    if (TesselErr error = apply(f.grafonFunction.Get(), in, out)) TesselErrorRelease(error);
  }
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
  const ASErrorCode code = ASCatchToCode([&] {
    const Resource<Function> function(FuzzFunctionObject(doc, text));
    if (const Function* f = Function::Of(function)) ApplyAtThreeInputs(*f);
  });
  FuzzCheck(IsErrorCode(code), "building fails only with an error code");
  FuzzCheck(ASCatchToCode([] { IEResCacheTerminate(); }) == 0, "the cache is torn down");
  FuzzCheck(GrafonAuditLiveObjects() == 0, "no graphics-manager object outlives the cache");
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(ASCatchToCode([&] { CosDocClose(doc); }) == 0, "the document closes");
  return 0;
}
