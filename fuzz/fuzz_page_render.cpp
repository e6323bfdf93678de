// Document open over any bytes with repair allowed, then the first page rendered into white RGB
// memory at 18 dpi through the memory entry (composition included when the page is
// transparent). Every failure must be an error code; ports, images and records are all released.
#include <algorithm>
#include <vector>

#include "document/pd_page.h"
#include "frame/binder/tessel_binding.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/harness.h"
#include "fuzz/host_fonts_harness.h"
#include "imaging/draw/pd_page_draw_ports.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/hueko/hueko.h"
#include "support/notify/as_notify.h"

namespace {

// Pages up to 14,400 x 14,400 points stay below 3,600 x 3,600 pixels.
constexpr float kScale = 18.0f / 72.0f;
constexpr float kMaxSide = 900;

void RenderFirstPage(PDDoc doc) {
  if (PDDocGetNumPages(doc) < 1) return;
  PDPage page = nullptr;
  FuzzCheckCode(ASCatchToCode([&] { page = PDDocAcquirePage(doc, 0); }), "page acquisition");
  if (!page) return;
  FuzzCheckCode(ASCatchToCode([&] {
                  ASFixedRect box{};
                  PDPageGetCropBox(page, &box);
                  float width = ASFixedToFloat(box.right) - ASFixedToFloat(box.left);
                  float height = ASFixedToFloat(box.top) - ASFixedToFloat(box.bottom);
                  if (!(width > 0) || !(height > 0)) width = height = 100;
                  width = std::min(width * kScale, kMaxSide);
                  height = std::min(height * kScale, kMaxSide);
                  PDPageDrawToMemoryParams p{};
                  p.size = sizeof p;
                  p.colorSpace = ASAtomFromString("DeviceRGB");
                  p.bitsPerComponent = 8;
                  p.matrix = ASRealMatrix{kScale,
                                          0,
                                          0,
                                          -kScale,
                                          -ASFixedToFloat(box.left) * kScale,
                                          ASFixedToFloat(box.top) * kScale};
                  p.destRect[1] = height;
                  p.destRect[2] = width;
                  const ASUns32 size = PDPageDrawToMemory(page, CosNewNull(), &p, nullptr);
                  std::vector<uint8_t> buffer(size, 0xFF);
                  p.buffer = buffer.data();
                  p.bufferSize = size;
                  PDPageDrawToMemory(page, CosNewNull(), &p, nullptr);
                }),
                "page rendering");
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
  FuzzListHostFonts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, RenderFirstPage);
  FuzzCheckCode(code, "open and rendering fail with error codes");
  FuzzCheck(GrafonAuditLiveRasterPorts() == 0, "raster ports are released");
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
