// Document open over any bytes with repair allowed, then each of the first ten pages drawn
// twice through its draw record into a recording port, the second time with every drawing
// preference flag. Every failure must be an error code; records, machines and ports are all
// released with the document.
#include "cos/cos_bodies_private.h"
#include "frame/binder/tessel_binding.h"
#include "frame/grafon/grafon_tables.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/harness.h"
#include "imaging/draw/pd_draw.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/hueko/hueko.h"
#include "support/notify/as_notify.h"

namespace {

constexpr ASInt32 kPagesDrawn = 10;

void DrawPage(PDDoc doc, ASInt32 index) {
  PDPage page = nullptr;
  FuzzCheckCode(ASCatchToCode([&] { page = PDDocAcquirePage(doc, index); }), "page acquisition");
  if (!page) return;
  for (ASUns32 flags : {0u, 0x4u | 0x200000u}) {
    FuzzCheckCode(ASCatchToCode([&] {
                    CTesselContainerRef port;
                    port.Attach(GrafonNewTestPort(1, kGrafonPortRecording), true);
                    BindGrafonPortProcs(port);
                    PDDrawRec* record = PDPageAcquireDrawRec(page, 0);
                    PDDrawArgs args;
                    args.port = port;
                    PDDrawResult result{};
                    const ASErrorCode code = ASCatchToCode([&] {
                      PDDrawRecDraw(record, &result, flags, args, CosNewNull(), 1);
                    });
                    PDPageReleaseDrawRec(record);
                    if (code) ASRaise(code);
                  }),
                  "page drawing");
  }
  FuzzCheck(ASCatchToCode([&] { PDPageRelease(page); }) == 0, "an acquired page is released");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(HuekoStart(&TesselGetProcAddress, 0) == 1, "the colour engine starts");
  FuzzCheck(ASCatchToCode([] {
              IPMachineThreadStart();
              PDPageDrawInstall();
            }) == 0,
            "the machine's thread state and the drawing front end");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [](PDDoc doc) {
    const ASInt32 pages = PDDocGetNumPages(doc);
    for (ASInt32 i = 0; i < pages && i < kPagesDrawn; ++i) DrawPage(doc, i);
  });
  FuzzCheckCode(code, "open and drawing fail with error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
