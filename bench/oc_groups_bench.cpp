// Optional-content walks and the make-visible solver: every OC entry of a 1,000-page document
// whose pages share 50 groups (a shared Properties dictionary naming them all, and an image per
// page naming one), each page's groups, against the page resource walk alone; and the solver over
// 20 repeated groups with no solution (the whole search) and with one the greedy pass finds.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_page.h"
#include "document/pd_page_resources.h"
#include "document/pd_services.h"
#include "optional-content/pd_oc_groups.h"

namespace {

constexpr int kPages = 1000;
constexpr int kGroups = 50;
constexpr int kRepeated = 20;

// Catalog 1, page tree 2, groups 10-59, shared Properties 3, two OCMDs 4 (no solution) and 5
// (greedy); page p is 1000 + 3p, its contents 1001 + 3p, its image 1002 + 3p.
const std::string& GroupsFile() {
  static const std::string path = [] {
    pd_bench::PdfText pdf("%PDF-1.5\n");
    std::string groups, kids, names;
    for (int g = 0; g < kGroups; ++g) groups += std::to_string(10 + g) + " 0 R ";
    for (int p = 0; p < kPages; ++p) kids += std::to_string(1000 + 3 * p) + " 0 R ";
    std::string repeated;
    for (int g = 0; g < kRepeated; ++g) repeated += std::to_string(10 + g) + " 0 R ";
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + groups +
                      "] /D << /Order [" + groups + "] >> >> >>");
    pdf.Object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
                      " /MediaBox [0 0 612 792] >>");
    for (int g = 0; g < kGroups; ++g) names += "/g" + std::to_string(g) + " " + std::to_string(10 + g) + " 0 R ";
    pdf.Object(3, "<< " + names + "/m 4 0 R /n 5 0 R >>");
    pdf.Object(4, "<< /Type /OCMD /VE [/And [/Or " + repeated + "] [/Not [/Or " + repeated +
                      "]]] >>");
    pdf.Object(5, "<< /Type /OCMD /OCGs [" + groups + "] /P /AllOff >>");
    for (int g = 0; g < kGroups; ++g)
      pdf.Object(10 + g, "<< /Type /OCG /Name (g" + std::to_string(g) + ") >>");
    for (int p = 0; p < kPages; ++p) {
      const int page = 1000 + 3 * p;
      pdf.Object(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                           " 0 R /Resources << /Properties 3 0 R /XObject << /Im " +
                           std::to_string(page + 2) + " 0 R >> >> >>");
      pdf.Object(page + 1, "<< /Length 8 >>\nstream\n/Im Do  \nendstream");
      pdf.Object(page + 2, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                           "/DeviceGray /BitsPerComponent 8 /OC " +
                               std::to_string(10 + p % kGroups) +
                               " 0 R /Length 1 >>\nstream\nx\nendstream");
    }
    return pdf.Finish("oc_groups.pdf", "/Root 1 0 R");
  }();
  return path;
}

template <class Body>
void OverDocument(benchmark::State& state, Body&& body) {
  pd_bench::SetUp();
  for (auto _ : state) {
    const ASErrorCode code = pd_bench::WithDocument(GroupsFile(), [&](PDDoc doc) {
      PDDocCreateOCProperties(doc);
      if (!body(doc)) ASRaise(kASErrGeneral);
    });
    if (code) {
      state.SkipWithError("the walk failed or reported other entries");
      return;
    }
  }
  state.counters["pages"] = kPages;
}

ASBool CountEntry(PDOCMD, CosObj, ASAtom, CosObj, void* data) {
  ++*static_cast<int*>(data);
  return 1;
}

void BM_DocEnumOCEntries(benchmark::State& state) {
  OverDocument(state, [](PDDoc doc) {
    int entries = 0;
    PDDocEnumOCEntries(doc, CountEntry, &entries);
    // 50 groups and 2 OCMDs in the shared dictionary, one image entry per page.
    return entries == kGroups + 2 + kPages;
  });
}
BENCHMARK(BM_DocEnumOCEntries)->Unit(benchmark::kMillisecond);

void BM_PageGetOCGs(benchmark::State& state) {
  OverDocument(state, [](PDDoc doc) {
    bool all = true;
    for (int p = 0; p < kPages; ++p) {
      PDPageRef page(doc, p);
      PDOCG* list = PDPageGetOCGs(page.Get());
      all = all && OCListCount(list) == kGroups;
      ASFree(list);
    }
    return all;
  });
}
BENCHMARK(BM_PageGetOCGs)->Unit(benchmark::kMillisecond);

// The page resource walk alone, as the optional-content walker's base makes it.
void BM_PageResourceWalk(benchmark::State& state) {
  OverDocument(state, [](PDDoc doc) {
    for (int p = 0; p < kPages; ++p) {
      PDPageRef page(doc, p);
      ResourceEnumerator walker(1, 0, 0);
      walker.OnPage(PDPageGetCosObj(page.Get()));
    }
    return true;
  });
}
BENCHMARK(BM_PageResourceWalk)->Unit(benchmark::kMillisecond);

// Opening the document alone, the part of each walk above that is not the walk.
void BM_OpenOnly(benchmark::State& state) {
  OverDocument(state, [](PDDoc) { return true; });
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond);

void Solve(benchmark::State& state, int entry, bool expected) {
  pd_bench::SetUp();
  const ASErrorCode code = pd_bench::WithDocument(GroupsFile(), [&](PDDoc doc) {
    PDDocCreateOCProperties(doc);
    PDOCMD list[] = {
        OCMDRecordFromCosObj(CosDocGetObjByID(PDDocGetCosDoc(doc), static_cast<ASUns32>(entry)), 1),
        nullptr};
    for (auto _ : state) {
      PDOCContext context = PDDocNewOCContextFromConfig(doc);
      const ASBool answer = PDOCMDsMakeContentVisible(list, context);
      PDOCContextRelease(context);
      if ((answer != 0) != expected) ASRaise(kASErrGeneral);
    }
  });
  if (code) state.SkipWithError("the solver answered otherwise");
}

void BM_MakeVisibleWholeSearch(benchmark::State& state) { Solve(state, 4, false); }
BENCHMARK(BM_MakeVisibleWholeSearch)->Unit(benchmark::kMillisecond);

void BM_MakeVisibleGreedy(benchmark::State& state) { Solve(state, 5, true); }
BENCHMARK(BM_MakeVisibleGreedy)->Unit(benchmark::kMicrosecond);

}  // namespace
