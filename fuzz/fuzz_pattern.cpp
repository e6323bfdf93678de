// Any bytes as a pattern dictionary: the first byte picks how it is used, the rest is one PDF
// object in which every dictionary carrying a /Stream string becomes a stream of those bytes (so
// tiling cells, forms and nested patterns can be written).  The pattern is made for a machine on
// a recording port and painted with through scn, SCN and an uncoloured pattern space; mode 3
// gives the pattern the page's own resources, so it names itself.  Every failure must be an
// error code, a failed build must leave nothing under its key, and no cell port may outlive it.
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_parser.h"
#include "frame/grafon/grafon_tables.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/imaging_harness.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_pattern.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/hueko/hueko.h"

namespace {

ASInt16 Swallow(void*, ASErrorCode, const char*) { return 1; }

const char* const kContent[] = {
    "/Pattern cs /P0 scn 0 0 9 9 re f",
    "/CS0 cs 0 1 0 /P0 scn 0 0 9 9 re f 2 0 0 2 1 1 cm 0 0 9 9 re f",
    "/Pattern CS /P0 SCN 1 0 0 1 5 5 cm 0 0 9 9 re S",
    "/Pattern cs /P0 scn 0 0 9 9 re f",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartImaging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t mode = data[0] % 4;
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    const CosObj pattern = FuzzParseObjectText(doc, data + 1, size - 1);

    const SmartPointer<DrawingContext> drawing = FuzzRecordingDrawing();
    const CosObj resources = CosNewDict(doc, 1);
    const CosObj patterns = CosNewDict(doc, 1);
    CosDictPutByString(resources, "Pattern", patterns);
    CosDictPutByString(patterns, "P0", pattern);
    const CosObj spaces = CosNewDict(doc, 1);
    const CosObj uncolored = CosNewArray(doc, 0, 2);
    CosArrayPut(uncolored, 0, CosNewNameFromString(doc, false, "Pattern"));
    CosArrayPut(uncolored, 1, CosNewNameFromString(doc, false, "DeviceRGB"));
    CosDictPutByString(spaces, "CS0", uncolored);
    CosDictPutByString(resources, "ColorSpace", spaces);
    if (mode == 3 && CosObjGetType(pattern) == CosStream)
      CosDictPutByString(CosStreamDict(pattern), "Resources", resources);
    const CosObj owner = CosNewDict(doc, 1);
    CosDictPutByString(owner, "Resources", resources);
    const CosObj content = FuzzNewStream(doc, CosNewDict(doc, 0), kContent[mode]);
    SmartPointer<IPParser> parser(new IPParser(doc, nullptr, content));
    IPMachine machine(parser, drawing, owner, CosNewNull(), {}, nullptr, 0, 1);
    machine.errorProc = Swallow;

    const CosType type = CosObjGetType(pattern);
    const ASErrorCode built = ASCatchToCode([&] { Resource<MadePattern> made(pattern, &machine); });
    FuzzCheck(built == 0 || (built & 0xF0000000) != 0, "a build fails with an error code");
    if (built != 0 && (type == CosDict || type == CosStream))
      FuzzCheck(
          CachedRes::Find(CacheKey(pattern, ASAtomFromString("Pattern"), &machine)) == nullptr &&
              CachedRes::Find(CacheKey(pattern, ASAtomFromString("M"), &machine)) == nullptr,
          "a failed build leaves nothing cached under its key");
    const ASErrorCode ran = ASCatchToCode([&] {
      IPRunInfo info{};
      machine.Execute(&info, nullptr, 0);
    });
    FuzzCheck(ran == 0 || (ran & 0xF0000000) != 0, "a run fails with an error code");
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(GrafonAuditLiveDisplayLists() == 0, "no cell port outlives its pattern");
  return 0;
}
