// Inserting every page of a large file (3,000 pages sharing one font and resources, each with a
// link to the next page and a text annotation) into a new document and saving it, against
// qpdf --empty --pages on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_doc_create.h"
#include "document/pd_doc_save.h"
#include "document/pd_insert_pages.h"
#include "images/xmp_toolkit/xmp_toolkit.h"

namespace {

constexpr int kPages = 3000;

// Objects: 1 catalog, 2 page tree, 3 font, 4 resources; then per page its page, contents, link
// and text annotation.
const std::string& BigFile() {
  static const std::string path = [] {
    pd_bench::PdfText pdf("%PDF-1.4\n");
    // Four numbers per page: page, contents, link and note. Page 0 is object 5, page 1 object 9,
    // and the last note is object 12004.
    auto pageObj = [](int i) { return 5 + i * 4; };
    std::string kids;
    for (int i = 0; i < kPages; ++i) kids += std::to_string(pageObj(i)) + " 0 R ";
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The pages inherit this MediaBox, so copying a page dictionary alone into another document
    // would lose the page size.
    pdf.Object(2, "<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids +
                      "] /MediaBox [0 0 612 792] >>");
    pdf.Object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.Object(4, "<< /Font << /F1 3 0 R >> >>");
    for (int i = 0; i < kPages; ++i) {
      const int p = pageObj(i);
      const std::string self = std::to_string(p);
      // The last page links back to the first, so every link leads to a page that is inserted as
      // well.
      const int next = pageObj((i + 1) % kPages);
      pdf.Object(p, "<< /Type /Page /Parent 2 0 R /Resources 4 0 R /Contents " +
                        std::to_string(p + 1) + " 0 R /Annots [" + std::to_string(p + 2) +
                        " 0 R " + std::to_string(p + 3) + " 0 R] >>");
      // The page number makes each content stream different; the text for page 0 is 33 bytes long,
      // and Length is taken from the string.
      const std::string text = "BT /F1 24 Tf 72 700 Td (P" + std::to_string(i) + ") Tj ET";
      pdf.Object(p + 1, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
                            "\nendstream");
      // P and Dest refer to pages of the source by object number, so both have to be redirected to
      // the inserted pages in the new document.
      pdf.Object(p + 2, "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /P " + self +
                            " 0 R /Dest [" + std::to_string(next) + " 0 R /Fit] >>");
      pdf.Object(p + 3, "<< /Type /Annot /Subtype /Text /Rect [60 0 80 20] /P " + self +
                            " 0 R /Contents (note) >>");
    }
    return pdf.Finish("pd_insert_bench.pdf", "/Root 1 0 R");
  }();
  return path;
}

void BM_InsertAllPagesAndSave(benchmark::State& state) {
  pd_bench::SetUpForSaving();
  const std::string out = BigFile() + ".inserted.pdf";
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), out.c_str(), nullptr);
  for (auto _ : state) {
    const ASErrorCode code = pd_bench::WithDocument(BigFile(), [&](PDDoc source) {
      // Created anew each round, so the insertion meets an empty document and the pages do not
      // pile up.
      PDDoc target = PDDocCreate();
      // Catches errors here so that target is closed on success and on failure alike, and before
      // WithDocument closes source.
      const ASErrorCode inner = ASCatchToCode([&] {
        // Takes every page of source from index 0 and puts them after the last page of target.
        PDDocInsertPages(target, kPDLastPage, source, 0, kPDAllPages, 0, nullptr, nullptr,
                         nullptr, nullptr);
        PDDocSaveParamsRec rec{};
        rec.size = sizeof rec;
        rec.flags = kPDSaveFull;
        rec.newPath = path;
        rec.fileSys = fs;
        PDDocSaveWithParams(target, &rec);
      });
      PDDocClose(target);
      // Raised again after the cleanup; otherwise WithDocument would report success for a failed
      // insertion or save.
      if (inner) ASRaise(inner);
    });
    // Control goes on to the release and the removal below even after a failure.
    if (code) state.SkipWithError("the insertion or the save failed");
  }
  ASFileSysReleasePathName(fs, path);
  std::remove(out.c_str());
}
BENCHMARK(BM_InsertAllPagesAndSave)->Unit(benchmark::kMillisecond);

void BM_QpdfEmptyPages(benchmark::State& state) {
  const std::string out = BigFile() + ".qpdf.pdf";
  const std::string command =
      "qpdf --empty --pages " + BigFile() + " -- " + out + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --empty --pages failed");
  // Removed after the timing; the input from BigFile stays for other benchmarks in the same run.
  std::remove(out.c_str());
}
BENCHMARK(BM_QpdfEmptyPages)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

