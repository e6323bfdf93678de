// Engine fonts of a document's 14 standard fonts and one embedded TrueType font, resolved from a
// cold thread font state each time (thread start, every font built, thread stop), against
// pdftoppm rendering the page that shows each of them (FreeType loads every font).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_doc.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/kernova/kernova.h"
#include "postscript/port/doc_resources.h"

namespace {

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kStandard[] = {
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};
constexpr int kFonts = 15;

// Objects: 1 catalog, 2 pages, 3 page, 4 content, 10-23 the standard fonts, 24 the embedded
// font, 25 its descriptor, 26 its program.
const std::string& DocumentFile() {
  static const std::string path = [] {
    std::ifstream in(kDejaVu, std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(in)), {});
    std::string fonts, content = "BT 12 TL 20 700 Td\n", widths;
    for (int c = 65; c <= 99; ++c) widths += "600 ";
    for (int i = 0; i < kFonts; ++i) {
      fonts += "/F" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
      content += "/F" + std::to_string(i) + " 10 Tf (Abc) ' ";
    }
    content += "ET\n";
    pd_bench::PdfText pdf("%PDF-1.4\n");
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               "/Resources << /Font << " +
                   fonts + ">> >> >>");
    pdf.Object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    for (int i = 0; i < 14; ++i)
      pdf.Object(10 + i,
                 std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + kStandard[i] + " >>");
    pdf.Object(24,
               "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 "
               "/LastChar 99 /Widths [" +
                   widths + "] /FontDescriptor 25 0 R >>");
    pdf.Object(25,
               "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 "
               "-463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 "
               "/StemV 80 /FontFile2 26 0 R >>");
    pdf.Object(26, "<< /Length " + std::to_string(program.size()) + " /Length1 " +
                       std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream");
    return pdf.Finish("engine_fonts.pdf", "/Root 1 0 R");
  }();
  return path;
}

Tessel_NT_MT::TesselDataStoreImpl* StoreOf(TesselContainer container) {
  auto* object = static_cast<Tessel_NT_MT::CTesselVirtualClientBase*>(
      TesselContainerGetInstance(container, TesselSizedDataStoreInterfaceName().Atom()));
  return dynamic_cast<Tessel_NT_MT::TesselDataStoreImpl*>(object);
}
// The binder's served data-store procedures, which the imaging layer serves in the library.
TesselErr ServedGetBlock(TesselContainer container, uint32_t index, const void** data,
                         uint32_t* size) {
  *data = nullptr;
  *size = 0;
  if (auto* store = StoreOf(container)) store->GetBlock(index, data, size);
  return nullptr;
}
TesselErr ServedGetSize(TesselContainer container, uint64_t* size) {
  auto* store = StoreOf(container);
  *size = store ? store->GetSize() : 0;
  return nullptr;
}

TesselGetProcFn StartEngine() {
  static TesselGetProcFn getProc = [] {
    setenv("LARK_FONT_DIRS",
           "/usr/share/fonts/opentype/urw-base35:/usr/share/fonts/truetype/dejavu", 1);
    TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&ServedGetBlock),
                                  reinterpret_cast<void*>(&ServedGetSize));
    TesselGetProcFn g =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    if (!g || !KernovaStart(g, 240, 0, 0) || !TesselBindStart(g)) return TesselGetProcFn{};
    return g;
  }();
  return getProc;
}

void BM_ResolveStandardAndEmbeddedFonts(benchmark::State& state) {
  pd_bench::SetUp();
  TesselGetProcFn getProc = StartEngine();
  if (!getProc) {
    state.SkipWithError("the font engine did not start");
    return;
  }
  const std::string& file = DocumentFile();
  int resolved = 0;
  for (auto _ : state) {
    resolved = 0;
    const ASErrorCode code = ASCatchToCode([&] {
      ThreadFontEngineRecCreate(getProc, CKVFontSet());
      FontThreadInit();
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file.c_str(), nullptr);
      PDDoc doc = PDDocOpen(path, fs, nullptr, nullptr, 1);
      ASFileSysReleasePathName(fs, path);
      const ASErrorCode built = ASCatchToCode([&] {
        DocResourcesRec* resources = PDDocGetResourcesRec(doc);
        for (int i = 0; i < kFonts; ++i) {
          CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 10 + i);
          PDFont font =
              DocResourcesRecGetFont(resources, PDFontAcquireFromCosObj(resources, dict, nullptr));
          if (PDFontGetEngineFont(font) > 0) ++resolved;
        }
      });
      PDDocClose(doc);
      FontThreadTerminate();
      if (built) ASRaise(built);
    });
    TesselErrorRelease(TesselTakePendingError());
    if (code != 0 || resolved != kFonts) {
      state.SkipWithError("a font did not resolve");
      return;
    }
  }
  state.counters["fonts"] = resolved;
}
BENCHMARK(BM_ResolveStandardAndEmbeddedFonts)->Unit(benchmark::kMillisecond);

void BM_PdftoppmLoadsTheSameFonts(benchmark::State& state) {
  const std::string command = "pdftoppm -r 1 -f 1 -l 1 " + DocumentFile() + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "pdftoppm failed");
}
BENCHMARK(BM_PdftoppmLoadsTheSameFonts)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
