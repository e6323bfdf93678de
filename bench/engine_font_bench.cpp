// Engine fonts of a document's 14 standard fonts and one embedded TrueType font, and of a
// 100-font document (86 embedded subsets), resolved from a cold thread font state each time
// (thread start, every font built, thread stop), against pdftoppm rendering the page that shows
// each of them (FreeType loads every font).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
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

// Measures the way from no font state on the thread to an engine font for each font of a generated
// PDF, with pdftoppm on the same file for comparison. DocumentFor builds the file, using the font
// program from SubsetProgram. StartEngine runs once per process, after pd_bench::SetUp; each
// iteration then creates the thread's font state, opens the document, looks the fonts up by object
// number and tears everything down. DocumentFile and the benchmark must therefore use the same
// numbering.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kStandard[] = {
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};
// Must equal the number of names in kStandard. It also fixes the numbering: the standard fonts
// take 10 to 23, so embedded fonts start at 24.
constexpr int kStandardCount = 14;

// A subset of DejaVuSans (printable ASCII) cut by python3-fonttools once; the whole face when
// fontTools is missing.
const std::string& SubsetProgram() {
  static const std::string program = [] {
    // Writing an empty file is a way to get the path; the subset command then replaces the
    // contents.
    const std::string out = filter_bench::WriteTemp("engine_fonts_subset.ttf", "");
    const std::string command = std::string("/usr/bin/python3 -m fontTools.subset ") + kDejaVu +
                                " --unicodes=U+0020-007E --output-file=" + out + " >/dev/null 2>&1";
    const bool cut = std::system(command.c_str()) == 0;
    std::ifstream in(cut ? out : std::string(kDejaVu), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  return program;
}

// One page showing the 14 standard fonts and `embedded` TrueType fonts, each with a descriptor
// and a program of its own. Objects: 1 catalog, 2 pages, 3 page, 4 content, 10-23 the standard
// fonts, then a font, its descriptor and its program for each embedded font.
std::string DocumentFile(int embedded) {
  const std::string& program = SubsetProgram();
  const int fonts = kStandardCount + embedded;
  std::string names, content = "BT 12 TL 20 780 Td\n", widths;
  // 35 widths, one for each code from /FirstChar 65 to /LastChar 99, which covers the three
  // letters shown. The range here and in the font dictionary must change together.
  for (int c = 65; c <= 99; ++c) widths += "600 ";
  for (int i = 0; i < fonts; ++i) {
    // An embedded font takes three numbers, so font 14 is object 24, font 15 is 27 and font 99 is
    // 24 + 3 * 85 = 279.
    const int number = i < kStandardCount ? 10 + i : 24 + 3 * (i - kStandardCount);
    names += "/F" + std::to_string(i) + " " + std::to_string(number) + " 0 R ";
    // The ' operator moves down by the leading of 12 before it shows the text, so each font gets
    // its own line, the first at 768.
    content += "/F" + std::to_string(i) + " 6 Tf (Abc) ' ";
  }
  content += "ET\n";
  pd_bench::PdfText pdf("%PDF-1.4\n");
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.Object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /Font << " +
                 names + ">> >> >>");
  pdf.Object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                    "\nendstream");
  for (int i = 0; i < kStandardCount; ++i)
    pdf.Object(10 + i,
               std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + kStandard[i] + " >>");
  for (int e = 0; e < embedded; ++e) {
    const int font = 24 + 3 * e;
    const std::string name = "Emb" + std::to_string(e);
    pdf.Object(font, "<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
                         " /FirstChar 65 /LastChar 99 /Widths [" + widths + "] /FontDescriptor " +
                         std::to_string(font + 1) + " 0 R >>");
    pdf.Object(font + 1, "<< /Type /FontDescriptor /FontName /" + name +
                             " /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
                             "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 " +
                             std::to_string(font + 2) + " 0 R >>");
    // The program is stored without a filter, so /Length and /Length1 are the same number.
    pdf.Object(font + 2, "<< /Length " + std::to_string(program.size()) + " /Length1 " +
                             std::to_string(program.size()) + " >>\nstream\n" + program +
                             "\nendstream");
  }
  return pdf.Finish("engine_fonts_" + std::to_string(embedded) + ".pdf", "/Root 1 0 R");
}

// The document of each embedded count, written once.
const std::string& DocumentFor(int embedded) {
  static std::map<int, std::string> files;
  auto it = files.find(embedded);
  // Inserting into a std::map does not move its other entries, so the reference returned for one
  // count stays valid when another is added.
  if (it == files.end()) it = files.emplace(embedded, DocumentFile(embedded)).first;
  return it->second;
}

Tessel_NT_MT::TesselDataStoreImpl* StoreOf(TesselContainer container) {
  auto* object = static_cast<Tessel_NT_MT::CTesselVirtualClientBase*>(
      TesselContainerGetInstance(container, TesselSizedDataStoreInterfaceName().Atom()));
  // An instance that is null or of another class becomes null here, and both callers test for
  // that.
  return dynamic_cast<Tessel_NT_MT::TesselDataStoreImpl*>(object);
}
// The binder's served data-store procedures, which the imaging layer serves in the library.
TesselErr ServedGetBlock(TesselContainer container, uint32_t index, const void** data,
                         uint32_t* size) {
  *data = nullptr;
  *size = 0;
  // The outputs were cleared first, so a container without a store answers an empty block and no
  // error, in line with the size of 0 from ServedGetSize.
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
    // The last argument replaces any value already set, so the font folders do not depend on the
    // caller's environment. It has to come before anything that reads the variable.
    setenv("LARK_FONT_DIRS",
           "/usr/share/fonts/opentype/urw-base35:/usr/share/fonts/truetype/dejavu", 1);
    // The casts to void* drop the signatures, so the compiler will not notice if these two
    // functions stop matching what the binder calls.
    TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&ServedGetBlock),
                                  reinterpret_cast<void*>(&ServedGetSize));
    TesselGetProcFn g =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    // The first failed step skips the ones after it. The empty function is kept in the static, so
    // later calls report the failure without trying again.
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
  const int fonts = kStandardCount + static_cast<int>(state.range(0));
  const std::string& file = DocumentFor(static_cast<int>(state.range(0)));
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
      // Catches errors from the fonts separately, so that the document is closed and the thread's
      // font state stopped, in that order, before the error is raised again. The next iteration
      // then starts cold.
      const ASErrorCode built = ASCatchToCode([&] {
        DocResourcesRec* resources = PDDocGetResourcesRec(doc);
        for (int i = 0; i < fonts; ++i) {
          const int number = i < kStandardCount ? 10 + i : 24 + 3 * (i - kStandardCount);
          CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number);
          PDFont font =
              DocResourcesRecGetFont(resources, PDFontAcquireFromCosObj(resources, dict, nullptr));
          // A font without an engine font raises nothing here; it only leaves resolved below
          // fonts, which the check after the catch turns into an error.
          if (PDFontGetEngineFont(font) > 0) ++resolved;
        }
      });
      PDDocClose(doc);
      FontThreadTerminate();
      if (built) ASRaise(built);
    });
    // Releases an error still pending on the engine side, so that it is not carried into the next
    // iteration.
    TesselErrorRelease(TesselTakePendingError());
    if (code != 0 || resolved != fonts) {
      state.SkipWithError("a font did not resolve");
      return;
    }
  }
  state.counters["fonts"] = resolved;
}
// The arguments count embedded fonts only: 1 gives 15 fonts in all and 86 gives 100.
BENCHMARK(BM_ResolveStandardAndEmbeddedFonts)->Arg(1)->Arg(86)->Unit(benchmark::kMillisecond);

void BM_PdftoppmLoadsTheSameFonts(benchmark::State& state) {
  // At 1 dot per inch the 612 by 792 point page is only about 9 by 11 pixels, so little of the
  // time goes into painting. DocumentFor writes the file, if needed, before the timing starts.
  const std::string command = "pdftoppm -r 1 -f 1 -l 1 " +
                              DocumentFor(static_cast<int>(state.range(0))) + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "pdftoppm failed");
}
BENCHMARK(BM_PdftoppmLoadsTheSameFonts)
    ->Arg(1)
    ->Arg(86)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
