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

CosObj NewStream(CosDoc doc, CosObj dict, const std::string& data) {
  ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
  const CosObj stream =
      CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(), static_cast<ASInt32>(data.size()));
  ASStmClose(source);
  return stream;
}

// Replaces, at most depth levels down, every dictionary with a /Stream string by a stream.
CosObj Streamify(CosDoc doc, CosObj obj, int depth) {
  if (depth <= 0) return obj;
  const CosType type = CosObjGetType(obj);
  if (type == CosArray) {
    const ASInt32 n = CosArrayLength(obj);
    for (ASInt32 i = 0; i < n && i < 16; ++i)
      CosArrayPut(obj, i, Streamify(doc, CosArrayGet(obj, i), depth - 1));
    return obj;
  }
  if (type != CosDict) return obj;
  // Entries are replaced after the walk: the object layer's walk does not expect changes.
  struct Walk {
    std::vector<std::pair<ASAtom, CosObj>> nested;
  } walk;
  CosObjEnum(
      obj,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        const CosType t = CosObjGetType(value);
        if (t == CosDict || t == CosArray)
          static_cast<Walk*>(data)->nested.emplace_back(CosNameValue(key), value);
        return true;
      },
      &walk);
  for (const auto& [key, value] : walk.nested) CosDictPut(obj, key, Streamify(doc, value, depth - 1));
  const CosObj data = CosDictGetByString(obj, "Stream");
  if (CosObjGetType(data) != CosString) return obj;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(data, &length);
  const std::string content(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
  // A stream takes a dictionary of its own: a copy without the data entry.
  const CosObj dict = CosObjCopy(obj, doc, false);
  CosDictRemove(dict, ASAtomFromString("Stream"));
  return NewStream(doc, dict, content);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { CosInstallBodyMakers(); }) == 0, "body makers install");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(HuekoStart(&TesselGetProcAddress, 0) == 1, "the colour engine starts");
  FuzzCheck(ASCatchToCode([] { IPMachineThreadStart(); }) == 0, "the machine's thread state");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t kind = data[0] % 3;
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ASIOStm source = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
    CosTokenStream tokens(source);
    const CosObj parsed = CosParseObject(tokens, false)->ToCosObj(doc, false, source);
    const CosObj obj = Streamify(doc, parsed, 6);

    CTesselContainerRef port;
    port.Attach(GrafonNewTestPort(1, kGrafonPortRecording), true);
    BindGrafonPortProcs(port);
    SmartPointer<DrawingContext> drawing(
        new DrawingContext(port, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
    const CosObj resources = CosNewDict(doc, 1);
    const CosObj states = CosNewDict(doc, 1);
    CosDictPutByString(resources, "ExtGState", states);
    CosDictPutByString(states, "GS", obj);
    const CosObj owner = CosNewDict(doc, 1);
    CosDictPutByString(owner, "Resources", resources);
    const CosObj content = NewStream(doc, CosNewDict(doc, 0), "q /GS gs 0 0 m 9 9 l S Q");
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
