// Any bytes as page content: compiled and played by a content machine in one-tick slices over a
// null port of the graphics-manager stand-in, until the run is done or fails. Every failure must
// be an error code, and the run must end.
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_binding.h"
#include "frame/grafon/grafon_tables.h"
#include "fuzz/content_harness.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

ASInt16 Swallow(void*, ASErrorCode, const char*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartContentMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    ASStm source = ASMemStmOpenRead(data, static_cast<int32_t>(size));
    const CosObj stream = CosNewStream(doc, 1, source, 0, 0, CosNewDict(doc, 0), CosNewNull(), 0);
    ASStmClose(source);
    CTesselContainerRef port;
    port.Attach(GrafonNewTestPort(4, 0), true);
    BindGrafonPortProcs(port);
    const ASRealRect area{0, 0, 612, 792};
    SmartPointer<DrawingContext> drawing(
        new DrawingContext(port, nullptr, &area, nullptr, 0, 0, 0, 0, 0.0f, 0));
    SmartPointer<IPParser> parser(new IPParser(doc, nullptr, stream));
    IPMachine machine(parser, drawing, stream, CosNewNull(), {}, nullptr, 0, 1);
    machine.errorProc = Swallow;
    IPRunInfo info{};
    // Every slice parses at least one step, so the input bounds the slices.
    for (size_t slices = 0; !info.done; ++slices) {
      FuzzCheck(slices <= size + 2, "running ends");
      machine.Execute(&info, nullptr, 1);
      if (machine.stopped || machine.cancelled) break;
    }
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
