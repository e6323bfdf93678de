// Any bytes as a content stream: compiled to the end (inline images read by the test factory),
// then walked through every chunk switch. No step may misbehave, every failure must be an error
// code, and every offset the walk meets must lie inside its chunk.
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "fuzz/harness.h"
#include "imaging/tests/content_walk.h"
#include "imaging/tests/fake_inline_image.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  UseFakeInlineImages();
  const ASErrorCode code = ASCatchToCode([] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x400000);
    CosInstallBodyMakers();
    IPOperatorTableInit();
  });
  FuzzCheck(code == 0, "the object layer and the operator table start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A content stream, not a whole document: its seeds are a few hundred bytes and 1 MiB of
  // operators already reaches every chunk switch; larger inputs only lengthen each run.
  if (size > 1 << 20) return 0;
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    ASStm source = ASMemStmOpenRead(data, static_cast<int32_t>(size));
    const CosObj stream = CosNewStream(doc, 1, source, 0, 0, CosNewDict(doc, 0), CosNewNull(), 0);
    ASStmClose(source);
    SmartPointer<IPParser> parser(new IPParser(doc, nullptr, stream));
    parser->Begin();
    // Every step reads at least one token, so the input bounds the steps.
    for (size_t steps = 0; parser->State() != kIPStateFinished; ++steps) {
      FuzzCheck(steps <= size + 1, "parsing ends");
      const ASErrorCode result = parser->Step(1, 0, nullptr, nullptr);
      if (result != 0) {
        FuzzCheck((result & 0x0FFF0000) != 0, "a step fails only with an error code");
        break;
      }
    }
    content_walk::Walker walker(*parser.get());
    walker.Walk();
    FuzzCheck(walker.problem().empty(), "every offset lies inside its chunk");
  });
  FuzzCheck(code == 0 || (code & 0x0FFF0000) != 0, "failures are error codes");
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  return 0;
}
