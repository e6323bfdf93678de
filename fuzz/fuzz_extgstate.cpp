// Any bytes as graphics-state parameter, halftone and soft-mask dictionaries: the first byte
// picks the kind, the rest is one PDF object in which every dictionary carrying a /Stream string
// becomes a stream of those bytes (so mask groups, threshold halftones and calculator transfer
// functions can be written).  Parameter dictionaries are applied with gs on a recording port.
// Every failure must be an error code, and a failed build must leave nothing under its key.
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_bodies_private.h"
#include "cos/cos_copy.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_binding.h"
#include "frame/grafon/grafon_tables.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/imaging_harness.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_extgstate.h"
#include "imaging/resources/ie_halftone.h"
#include "imaging/resources/ie_softmask.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

ASInt16 Swallow(void*, ASErrorCode, const char*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartImaging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t kind = data[0] % 3;
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    const CosObj obj = FuzzParseObjectText(doc, data + 1, size - 1);

    const SmartPointer<DrawingContext> drawing = FuzzRecordingDrawing();
    const CosObj resources = CosNewDict(doc, 1);
    const CosObj states = CosNewDict(doc, 1);
    CosDictPutByString(resources, "ExtGState", states);
    CosDictPutByString(states, "GS", obj);
    const CosObj owner = CosNewDict(doc, 1);
    CosDictPutByString(owner, "Resources", resources);
    const CosObj content = FuzzNewStream(doc, CosNewDict(doc, 0), "q /GS gs 0 0 m 9 9 l S Q");
    SmartPointer<IPParser> parser(new IPParser(doc, nullptr, content));
    IPMachine machine(parser, drawing, owner, CosNewNull(), {}, nullptr, 0, 1);
    machine.errorProc = Swallow;

    const char* category = kind == 0 ? "ExtGState" : kind == 1 ? "Halftone" : "SMask";
    const ASErrorCode built = ASCatchToCode([&] {
      if (kind == 0) {
        IPRunInfo info{};
        machine.Execute(&info, nullptr, 0);
      } else if (kind == 1) {
        Resource<Halftone> halftone(obj);
      } else {
        Resource<SoftMask> mask(obj, &machine);
      }
    });
    FuzzCheck(built == 0 || (built & 0xF0000000) != 0, "a build fails with an error code");
    if (built != 0 && CosObjGetType(obj) == CosDict)
      FuzzCheck(CachedRes::Find(CacheKey(obj, ASAtomFromString(category), &machine)) == nullptr,
                "a failed build leaves nothing cached under its key");
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(GrafonAuditLiveDisplayLists() == 0, "no display list outlives its mask");
  return 0;
}
