// Any bytes opened as a document (repair on) and its first three pages converted into a
// PostScript job at levels 1, 2 and 3, the job's bytes only counted. Every failure must be an
// error code, and the leak checker finds nothing the job left behind.
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "fuzz/harness.h"
#include "fuzz/host_fonts_harness.h"
#include "imaging/draw/pd_draw.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/job/pd_print_params.h"
#include "postscript/port/ps_port_interfaces.h"
#include "support/notify/as_notify.h"

namespace {

ASInt32 CountBytes(const void*, ASInt32 count, PDPrintClient* client) {
  *static_cast<size_t*>(client->clientData) += static_cast<size_t>(count > 0 ? count : 0);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(PSPortInterfacesRegister() == 1, "the print port's interfaces are served");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  // The page layer's drawing-record procedures, which the library's start installs: pages free
  // the drawing records they keep.
  PDPageDrawInstall();
  FuzzListHostFonts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxDocumentSize) return 0;
  const ASErrorCode code = FuzzWithDocument(data, size, [](PDDoc doc) {
    for (ASInt32 level = 1; level <= 3; ++level) {
      PDPrintParams params;
      PDPrintParamsInit(&params);
      PSPageRange range{0, 2, -3};
      params.ranges = &range;
      params.numRanges = 1;
      params.psLevel = level;
      params.allowBinary = level > 1 ? 1 : 0;
      size_t written = 0;
      PDPrintClient client{};
      client.size = sizeof client;
      client.doc = doc;
      client.params = &params;
      client.clientData = &written;
      client.writeProc = CountBytes;
      client.downloadFont = [](ASStm, PDFontRec*, PDPrintClient*, ASUns8) -> ASBool { return 1; };
      // The job's own glyph mapping and CJK resources, as the conversion's client sets them.
      client.mapShowString = PSClientMapShowString;
      client.cjkFontResource = PSClientCJKFontResource;
      FuzzCheckCode(ASCatchToCode([&] { PDPrintJobStart(&client); }),
                    "a job fails only with an error code");
    }
  });
  FuzzCheckCode(code, "opening and converting fail only with error codes");
  return 0;
}
