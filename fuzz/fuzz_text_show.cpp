// Any bytes as the content of a page whose resources hold one standard font (/F1, Helvetica not
// embedded): compiled, then run in a bounds pass and in a drawing pass into a recording port of
// the graphics-manager stand-in. Text objects, text state, the showing operators and their
// strings and arrays meet whatever the bytes say. Every failure must be an error code.
#include <cstdio>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "frame/grafon/grafon_tables.h"
#include "fuzz/content_harness.h"
#include "fuzz/host_fonts_harness.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ie_res_cache.h"
#include "imaging/machine/ip_drawing_context.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"
#include "postscript/port/doc_resources.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

std::string* gText = nullptr;

ASInt16 Swallow(void*, ASErrorCode, const char*) { return 1; }

std::string Widths() {
  // Nimbus Sans widths of A to Z, 500 elsewhere: enough to move the pen plausibly.
  const int upper[26] = {667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833,
                         722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611};
  std::string out;
  for (int code = 32; code <= 126; ++code) {
    const int w = code == 32 ? 278 : (code >= 'A' && code <= 'Z') ? upper[code - 'A'] : 500;
    out += std::to_string(w) + " ";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartContentMachine();
  FuzzListHostFonts();
  std::string text = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(text.size());
    text += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 "
      "R >> >> >>");
  object(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
      "/Widths [" +
      Widths() + "] >>");
  const size_t xref = text.size();
  text += "xref\n0 5\n0000000000 65535 f\r\n";
  for (size_t at : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", at);
    text += line;
  }
  text += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  gText = new std::string(text);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const auto* text = reinterpret_cast<const uint8_t*>(gText->data());
  const ASErrorCode code = FuzzWithDocument(text, gText->size(), [&](PDDoc doc) {
    CosDoc cos = PDDocGetCosDoc(doc);
    ASStm source = ASMemStmOpenRead(data, static_cast<int32_t>(size));
    const CosObj stream = CosNewStream(cos, 1, source, 0, 0, CosNewDict(cos, 0), CosNewNull(), 0);
    ASStmClose(source);
    CTesselContainerRef port;
    port.Attach(GrafonNewTestPort(1, 0), true);
    BindGrafonPortProcs(port);
    const ASRealRect area{0, 0, 612, 792};
    SmartPointer<DrawingContext> drawing(
        new DrawingContext(port, nullptr, &area, nullptr, 0, 0, 0, 0, 0.0f, 0));
    SmartPointer<IPParser> parser(new IPParser(cos, PDDocGetResourcesRec(doc), stream));
    FuzzCheckCode(ASCatchToCode([&] { parser->Run(true, false, nullptr, nullptr); }), "compile");
    IPMachine machine(parser, drawing, CosDocGetObjByFileNumber(cos, 3), CosNewNull(), {}, nullptr,
                      0, 1);
    machine.errorProc = Swallow;
    for (const ASUns32 mode :
         {ASUns32{kIPExecCollectBounds | kIPExecCollectXObjectBounds}, ASUns32{kIPExecDraw}}) {
      machine.current->execCursor = parser->StartCursor();
      machine.stopped = 0;
      FuzzCheckCode(ASCatchToCode([&] { machine.Run(mode, 0); }), "run");
    }
  });
  FuzzCheckCode(code, "document");
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
