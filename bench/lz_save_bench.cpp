// Linearized saves against qpdf --linearize on the same inputs: a generated 2,000-page document
// (each page its own content and font over a font and an image every page shares) and the
// manuals scripts/deps.sh installs. Form 0 writes cross-reference tables; form 2 cross-reference
// and object streams, compared with `qpdf --linearize --object-streams=generate`. Our side counts
// the layout attempts of its last save (at most 2 expected); both write to files under /tmp.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_doc_save.h"
#include "document/pd_services.h"
#include "linearize/lz_install.h"
#include "linearize/lz_saver.h"

namespace {

constexpr int kPages = 2000;

// Objects: 1 catalog, 2 page tree, 3 a font every page uses, 4 an image every page draws, then
// per page: page, content, own font.
std::string Generated() {
  pd_bench::PdfText pdf("%PDF-1.4\n");
  const int first = 5;
  std::string kids;
  for (int p = 0; p < kPages; ++p) kids += std::to_string(first + p * 3) + " 0 R ";
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  pdf.Object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.Object(4,
             "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8 /Length 64 >>\nstream\n" +
                 std::string(64, 'A') + "\nendstream");
  for (int p = 0; p < kPages; ++p) {
    const int n = first + p * 3;
    const std::string content = "BT /F 12 Tf 72 720 Td (Page " + std::to_string(p + 1) +
                                ") Tj /G 10 Tf (own font) Tj ET q 50 0 0 50 72 600 cm /I Do Q";
    pdf.Object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(n + 1) + " 0 R /Resources << /Font << /F 3 0 R /G " +
                      std::to_string(n + 2) + " 0 R >> /XObject << /I 4 0 R >> >> >>");
    pdf.Object(n + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    pdf.Object(n + 2, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Name /P" +
                          std::to_string(p) + " >>");
  }
  return pdf.Finish("lz_save.pdf", "/Root 1 0 R");
}

const std::string& Input(int which) {
  static const std::string generated = Generated();
  static const std::string inputs[] = {
      generated, "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
      "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
      "/usr/share/doc/fonts-lmodern/lm-info.pdf"};
  return inputs[which];
}

// The input of the run, labelled with its form; null (the run skipped) when it is missing.
const std::string* Source(benchmark::State& state) {
  const std::string& file = Input(static_cast<int>(state.range(0)));
  state.SetLabel(file.substr(file.rfind('/') + 1) + " form " + std::to_string(state.range(1)));
  if (std::ifstream(file).good()) return &file;
  state.SkipWithError("input missing: run scripts/deps.sh");
  return nullptr;
}

void BM_LinearizedSave(benchmark::State& state) {
  pd_bench::SetUpForSaving();
  static const bool installed = [] {
    LinearizeInstall();
    return true;
  }();
  (void)installed;
  const std::string* source = Source(state);
  if (!source) return;
  const int form = static_cast<int>(state.range(1));
  const std::string target = "/tmp/lark_lz_save_bench_ours.pdf";
  ASErrorCode code = 0;
  for (auto _ : state) {
    state.PauseTiming();
    code = pd_bench::WithDocument(*source, [&](PDDoc doc) {
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), target.c_str(), nullptr);
      PDDocSaveParamsRec params{};
      params.size = sizeof params;
      params.flags = kPDSaveFull | kPDSaveLinearized | kPDSaveNoOptimize;
      params.compressionFlags = form == 2 ? kPDSaveObjStmsAll : 0;
      params.newPath = path;
      params.fileSys = fs;
      state.ResumeTiming();
      const ASErrorCode saved = ASCatchToCode([&] { PDDocSaveWithParams(doc, &params); });
      state.PauseTiming();
      ASFileSysReleasePathName(fs, path);
      if (saved) ASRaise(saved);
    });
    state.ResumeTiming();
    if (code) break;
  }
  if (code) state.SkipWithError("the save failed");
  state.counters["attempts"] = LinSaverRec::LastAttempts();
  std::remove(target.c_str());
}

void BM_QpdfLinearize(benchmark::State& state) {
  const std::string* source = Source(state);
  if (!source) return;
  const int form = static_cast<int>(state.range(1));
  const std::string target = "/tmp/lark_lz_save_bench_qpdf.pdf";
  const std::string command = std::string("qpdf --linearize ") +
                              (form == 2 ? "--object-streams=generate " : "") + "'" + *source +
                              "' '" + target + "' > /dev/null 2>&1";
  for (auto _ : state) {
    // Exit 3 is success with warnings (damaged inputs qpdf repairs).
    const int status = std::system(command.c_str());
    if (status == -1 || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
      state.SkipWithError("qpdf failed");
      break;
    }
  }
  std::remove(target.c_str());
}

void Inputs(benchmark::internal::Benchmark* b) {
  for (int input = 0; input < 4; ++input)
    for (int form : {0, 2}) b->Args({input, form});
}

BENCHMARK(BM_LinearizedSave)->Apply(Inputs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QpdfLinearize)->Apply(Inputs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
