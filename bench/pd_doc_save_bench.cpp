// A full save with object streams for every structure kind of a large tagged file (2,000 pages,
// 20,000 structure elements, 2,000 outline items), against qpdf --object-streams=generate on the
// same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_doc_save.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "support/files/as_files.h"

namespace {

constexpr int kPages = 2000;
// Counts the Sect of a page and its nine P children; the Span that closes each group comes on top.
constexpr int kPerPage = 10;

// Objects: 1 catalog, 2 page tree, 3 structure root, 4 outlines, 5 font, 6 resources; then per
// page its page, outline item, K array of the page's element, and the elements.
const std::string& TaggedFile() {
  static const std::string path = [] {
    pd_bench::PdfText pdf("%PDF-1.7\n");
    const int base = 7;
    // Thirteen numbers per page: page, outline item, Sect, nine P elements and a Span. Page 0 is
    // object 7, page 1 object 20 and the last page 25994, with 26006 the highest number in use.
    const int perPage = 3 + kPerPage;
    auto pageObj = [&](int i) { return base + i * perPage; };
    std::string kids, elems;
    // The page tree and the structure root are written before the objects they list, because
    // PdfText takes ascending numbers; the references are therefore computed with pageObj in
    // advance.
    for (int i = 0; i < kPages; ++i) kids += std::to_string(pageObj(i)) + " 0 R ";
    for (int i = 0; i < kPages; ++i) elems += std::to_string(pageObj(i) + 2) + " 0 R ";
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 3 0 R /Outlines 4 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
    pdf.Object(3, "<< /Type /StructTreeRoot /K [" + elems + "] >>");
    pdf.Object(4, "<< /Type /Outlines /First " + std::to_string(pageObj(0) + 1) + " 0 R /Last " +
                      std::to_string(pageObj(kPages - 1) + 1) + " 0 R /Count " +
                      std::to_string(kPages) + " >>");
    pdf.Object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.Object(6, "<< /Font << /F1 5 0 R >> >>");
    for (int i = 0; i < kPages; ++i) {
      const int p = pageObj(i);
      pdf.Object(p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 6 0 R >>");
      std::string item = "<< /Title (Page " + std::to_string(i + 1) + ") /Parent 4 0 R /Dest [" +
                         std::to_string(p) + " 0 R /Fit]";
      // The first item has no Prev and the last no Next, which ends the chain at both sides. The
      // item of the second page, object 21, links back to 8 and on to 34.
      if (i > 0) item += " /Prev " + std::to_string(pageObj(i - 1) + 1) + " 0 R";
      if (i + 1 < kPages) item += " /Next " + std::to_string(pageObj(i + 1) + 1) + " 0 R";
      pdf.Object(p + 1, item + " >>");
      std::string k;
      for (int j = 0; j < kPerPage - 1; ++j) k += std::to_string(p + 3 + j) + " 0 R ";
      pdf.Object(p + 2, "<< /Type /StructElem /S /Sect /P 3 0 R /K [" + k + "] >>");
      // The kids take the numbers p + 3 to p + 11, the same range as the list in k. Each names its
      // page in Pg and uses j, 0 to 8, as its marked-content number there.
      for (int j = 0; j < kPerPage - 1; ++j)
        pdf.Object(p + 3 + j, "<< /Type /StructElem /S /P /P " + std::to_string(p + 2) +
                                  " 0 R /Pg " + std::to_string(p) + " 0 R /K " +
                                  std::to_string(j) + " >>");
      // Takes p + 12, the last number of the group, so the next page follows without a free entry.
      pdf.Object(p + 3 + kPerPage - 1, "<< /Type /StructElem /S /Span /P 3 0 R >>");
    }
    return pdf.Finish("pd_doc_save_bench.pdf", "/Root 1 0 R");
  }();
  return path;
}

void BM_FullSaveWithObjectStreams(benchmark::State& state) {
  pd_bench::SetUpForSaving();
  const std::string out = TaggedFile() + ".saved.pdf";
  ASFileSys fs = ASGetDefaultFileSys();
  // Made once outside the timed loop; all rounds save to this one path, and it is released after
  // the loop.
  ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), out.c_str(), nullptr);
  for (auto _ : state) {
    // Opens the input anew each round, so every save starts from an unchanged document, and the
    // time includes the open and the close.
    const ASErrorCode code = pd_bench::WithDocument(TaggedFile(), [&](PDDoc doc) {
      // Value-initialised, so parameters not set below stay zero or null.
      PDDocSaveParamsRec rec{};
      rec.size = sizeof rec;
      rec.flags = kPDSaveFull | kPDSaveCopy;
      rec.newPath = path;
      rec.fileSys = fs;
      rec.compressionFlags = kPDSaveObjStmsAll;
      PDDocSaveWithParams(doc, &rec);
    });
    // Does not return, so that control still reaches the release of the path and the removal of
    // the output.
    if (code) state.SkipWithError("the save failed");
  }
  ASFileSysReleasePathName(fs, path);
  std::remove(out.c_str());
}
BENCHMARK(BM_FullSaveWithObjectStreams)->Unit(benchmark::kMillisecond);

void BM_QpdfGenerateObjectStreams(benchmark::State& state) {
  // A suffix of its own keeps this output apart from the one the save benchmark writes.
  const std::string out = TaggedFile() + ".qpdf.pdf";
  const std::string command =
      "qpdf --object-streams=generate " + TaggedFile() + " " + out + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --object-streams=generate failed");
  std::remove(out.c_str());
}
BENCHMARK(BM_QpdfGenerateObjectStreams)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
