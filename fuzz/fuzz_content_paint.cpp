// Any bytes as page content painted into a recording port: the first byte picks the drawing
// options (clip dropping, black-only, device-pixel widths, thin lines, colour set-up), the rest is
// compiled and run in one call with a swallowing error procedure, over resources naming a few
// colour spaces (among them document defaults). Every failure must be an error code.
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

CosObj Name(CosDoc doc, const char* text) { return CosNewNameFromString(doc, 0, text); }

CosObj Array(CosDoc doc, std::initializer_list<CosObj> items) {
  const CosObj array = CosNewArray(doc, 0, static_cast<ASInt32>(items.size()));
  ASInt32 i = 0;
  for (const CosObj& item : items) CosArrayPut(array, i++, item);
  return array;
}

// A one-input exponential function from 0 to the outputs given at 1.
CosObj Tint(CosDoc doc, std::initializer_list<float> at1) {
  const CosObj dict = CosNewDict(doc, 0);
  CosDictPutByString(dict, "FunctionType", CosNewInteger(doc, 0, 2));
  CosDictPutByString(dict, "Domain",
                     Array(doc, {CosNewInteger(doc, 0, 0), CosNewInteger(doc, 0, 1)}));
  const CosObj c0 = CosNewArray(doc, 0, 4), c1 = CosNewArray(doc, 0, 4);
  ASInt32 i = 0;
  for (float v : at1) {
    CosArrayPut(c0, i, CosNewFloat(doc, 0, 0));
    CosArrayPut(c1, i++, CosNewFloat(doc, 0, v));
  }
  CosDictPutByString(dict, "C0", c0);
  CosDictPutByString(dict, "C1", c1);
  CosDictPutByString(dict, "N", CosNewInteger(doc, 0, 1));
  return dict;
}

// Resources whose colour spaces the content may name: /CS0 to /CS3, and DefaultCMYK and
// DefaultGray as spot spaces.
CosObj Resources(CosDoc doc) {
  const CosObj spaces = CosNewDict(doc, 0);
  CosDictPutByString(spaces, "CS0", Name(doc, "DeviceRGB"));
  CosDictPutByString(spaces, "CS1",
                     Array(doc, {Name(doc, "Separation"), Name(doc, "Spot"),
                                 Name(doc, "DeviceCMYK"), Tint(doc, {0, 0, 0, 1})}));
  CosDictPutByString(
      spaces, "CS2",
      Array(doc, {Name(doc, "Indexed"), Name(doc, "DeviceRGB"), CosNewInteger(doc, 0, 1),
                  CosNewString(doc, 0, "\0\0\0\xff\xff\xff", 6)}));
  CosDictPutByString(spaces, "CS3", Array(doc, {Name(doc, "Pattern")}));
  CosDictPutByString(spaces, "DefaultGray",
                     Array(doc, {Name(doc, "Separation"), Name(doc, "Gray"),
                                 Name(doc, "DeviceGray"), Tint(doc, {1})}));
  const CosObj resources = CosNewDict(doc, 0);
  CosDictPutByString(resources, "ColorSpace", spaces);
  return resources;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartContentMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 18) return 0;
  const uint8_t options = data[0];
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    ASStm source = ASMemStmOpenRead(data + 1, static_cast<int32_t>(size - 1));
    const CosObj dict = CosNewDict(doc, 0);
    CosDictPutByString(dict, "Resources", Resources(doc));
    const CosObj stream = CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(), 0);
    ASStmClose(source);
    CTesselContainerRef port;
    port.Attach(GrafonNewTestPort(1, kGrafonPortRecording), true);
    BindGrafonPortProcs(port);
    const ASRealRect area{0, 0, 612, 792};
    SmartPointer<DrawingContext> drawing(
        new DrawingContext(port, nullptr, &area, nullptr, 0, (options & 0x2) ? 0x2u : 0u, 0,
                           options & 0x1, 0.0f, (options & 0x4) ? 0x2 : 0));
    SmartPointer<IPParser> parser(new IPParser(doc, nullptr, stream));
    IPMachine machine(parser, drawing, stream, CosNewNull(), {}, nullptr, 0,
                      (options & 0x10) ? 0 : 1);
    machine.errorProc = Swallow;
    machine.thinLines = (options & 0x8) != 0;
    IPRunInfo info{};
    machine.Execute(&info, nullptr, 0);
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
