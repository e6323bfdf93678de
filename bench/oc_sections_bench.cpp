// Drawing a page of 10,000 optional-content sections over 200 groups and 200 membership
// dictionaries (any-on over three groups, a two-level visibility expression), each section
// pushed, its draw flag read by every painting operator and popped, against the same page without
// sections; and the context alone: push, draw flag and pop per section against empty sections.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/draw_bench_util.h"
#include "frame/grafon/grafon_tables.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_membership.h"
#include "platform/grafon/grafon_ports.h"

namespace {

constexpr int kGroups = 200;
constexpr int kSections = 10000;

// Catalog 1, pages 2, page 3 (with sections) and 4 (without), contents 5 and 6, groups from 10,
// membership dictionaries from 10 + kGroups. Every seventh group is off.
const std::string& SectionsFile() {
  static const std::string path = [] {
    pd_bench::PdfText pdf("%PDF-1.5\n");
    std::string groups;
    std::string off;
    std::string properties;
    for (int g = 0; g < kGroups; ++g) {
      groups += std::to_string(10 + g) + " 0 R ";
      // Groups 0, 7, 14 up to 196 are off, 29 of the 200.
      if (g % 7 == 0) off += std::to_string(10 + g) + " 0 R ";
      // /gN names group object 10 + N and /mN membership dictionary 210 + N, so /m3 is object 213.
      // The content stream below and Entries rely on these names.
      properties += "/g" + std::to_string(g) + " " + std::to_string(10 + g) + " 0 R /m" +
                    std::to_string(g) + " " + std::to_string(10 + kGroups + g) + " 0 R ";
    }
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + groups +
                      "] /D << /OFF [" + off + "] >> >> >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Properties << " +
                      properties + ">> >> >>");
    pdf.Object(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
    std::string with;
    std::string without;
    for (int s = 0; s < kSections; ++s) {
      // The unit squares go 600 to a row with rows 40 points apart: section 1234 paints at x 34, y
      // 80. The last row is at y 640, so every square lies inside the 612 by 792 page.
      const std::string paint =
          std::to_string(s % 600) + " " + std::to_string(s / 600 * 40) + " 1 1 re f\n";
      // k runs through 400 values, even ones naming a group and odd ones a membership dictionary:
      // section 5 uses /m2 and section 401 uses /m0 again. Each name is used by 25 sections.
      const int k = s % (2 * kGroups);
      with += (k % 2 ? "/OC /m" : "/OC /g") + std::to_string(k / 2) + " BDC " + paint + "EMC\n";
      // Both pages get the same paint operators, so their content differs only in the BDC and EMC
      // lines.
      without += paint;
    }
    pdf.Object(
        5, "<< /Length " + std::to_string(with.size()) + " >>\nstream\n" + with + "\nendstream");
    pdf.Object(6, "<< /Length " + std::to_string(without.size()) + " >>\nstream\n" + without +
                      "\nendstream");
    for (int g = 0; g < kGroups; ++g)
      pdf.Object(10 + g, "<< /Type /OCG /Name (G" + std::to_string(g) + ") >>");
    for (int g = 0; g < kGroups; ++g) {
      // The index wraps, so the dictionaries near the end refer back to the first groups: ref(201)
      // is object 11.
      const auto ref = [](int n) { return std::to_string(10 + n % kGroups) + " 0 R"; };
      // Odd dictionaries show when any of three consecutive groups is on, which always holds here
      // because no two off groups are that close. Even ones need group g on, and either g + 1 on
      // or g + 7 off. For g = 6, group 6 is on but 7 is off and 13 is on, so the content is
      // hidden.
      const std::string body = g % 2 ? "<< /Type /OCMD /OCGs [" + ref(g) + " " + ref(g + 1) + " " +
                                           ref(g + 2) + "] /P /AnyOn >>"
                                     : "<< /Type /OCMD /VE [/And " + ref(g) + " [/Or " +
                                           ref(g + 1) + " [/Not " + ref(g + 7) + "]]] >>";
      pdf.Object(10 + kGroups + g, body);
    }
    return pdf.Finish("oc_sections.pdf", "/Root 1 0 R");
  }();
  return path;
}

// Each iteration opens the document afresh and draws into a new port, so both page benchmarks
// carry the same opening cost and their difference comes from the sections.
void DrawPageOf(benchmark::State& state, ASInt32 index) {
  draw_bench::SetUp();
  for (auto _ : state) {
    bool finished = false;
    const ASErrorCode code = pd_bench::WithDocument(SectionsFile(), [&](PDDoc doc) {
      CTesselContainerRef port;
      port.Attach(GrafonNewTestPort(1, 0), true);
      BindGrafonPortProcs(port);
      finished = draw_bench::DrawPage(doc, index, port);
    });
    // A raised error arrives as the code, while a page that stops early without one shows only in
    // the flag, which starts false in each iteration.
    if (code || !finished) {
      state.SkipWithError("the page failed to draw");
      return;
    }
  }
  state.counters["sections"] = index == 0 ? kSections : 0;
}

void BM_DrawPageOfSections(benchmark::State& state) { DrawPageOf(state, 0); }
BENCHMARK(BM_DrawPageOfSections)->Unit(benchmark::kMillisecond);

void BM_DrawSamePageWithoutSections(benchmark::State& state) { DrawPageOf(state, 1); }
BENCHMARK(BM_DrawSamePageWithoutSections)->Unit(benchmark::kMillisecond);

// The sections' entries in page order, as the content machine finds them.
std::vector<CosObj> Entries(PDDoc doc) {
  PDPageRef page(doc, 0);
  const CosObj properties =
      CosDictGet(PDPageGetResources(page.Get()), ASAtomFromString("Properties"));
  std::vector<CosObj> entries;
  for (int s = 0; s < kSections; ++s) {
    // This must stay the same formula as in SectionsFile, or the entries no longer follow the
    // order of the sections on the page.
    const int k = s % (2 * kGroups);
    const std::string name = std::string(k % 2 ? "m" : "g").append(std::to_string(k / 2));
    // Names are looked up and resolved here, ahead of the timed loop, so the context benchmarks
    // measure neither.
    entries.push_back(PDOCMembershipFromCosObj(CosDictGetByString(properties, name.c_str())));
  }
  return entries;
}

void ContextSections(benchmark::State& state, bool withEntries) {
  draw_bench::SetUp();
  const ASErrorCode code = pd_bench::WithDocument(SectionsFile(), [&](PDDoc doc) {
    std::vector<CosObj> entries = Entries(doc);
    // The pushes and pops act on a copy of the document's context, which is released after the
    // loop.
    PDOCContext context = PDOCContextCopy(PDDocGetOCContext(doc));
    ASUns32 drawn = 0;
    for (auto _ : state) {
      for (CosObj& entry : entries) {
        // A null entry opens a section without a membership. It still needs its pop, so both
        // variants make the same number of calls and differ only in the work of evaluating the
        // entry.
        PDOCContextPush(context, withEntries ? &entry : nullptr);
        // Adding up the flag, with DoNotOptimize after the loop, keeps the compiler from dropping
        // the read.
        drawn += context->currentDraw;
        PDOCContextPop(context);
      }
    }
    benchmark::DoNotOptimize(drawn);
    PDOCContextRelease(context);
  });
  if (code) state.SkipWithError("the context failed");
  state.counters["sections"] = kSections;
}

void BM_ContextSections(benchmark::State& state) { ContextSections(state, true); }
BENCHMARK(BM_ContextSections)->Unit(benchmark::kMicrosecond);

void BM_ContextEmptySections(benchmark::State& state) { ContextSections(state, false); }
BENCHMARK(BM_ContextEmptySections)->Unit(benchmark::kMicrosecond);

}  // namespace
