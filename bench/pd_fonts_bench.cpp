// Every font of a 1,000-page document (4,000 font dictionaries: standard fonts, fonts with
// Widths and custom encodings, Type 0 fonts with W arrays) acquired with its encoding table,
// widths and descriptor metrics, against pdffonts listing the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "bench/pd_bench_util.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "postscript/port/doc_resources.h"

namespace {

constexpr int kPages = 1000;
// Tied to the four font objects pushed per page in FontFile, and to the names F0 to F3 that the
// benchmark looks up.
constexpr int kFontsPerPage = 4;

const char* const kStandard[] = {"Helvetica", "Times-Roman", "Courier-Bold", "Arial,Italic"};

// Object numbers: 1 catalog, 2 pages, then per page: the page, its four fonts, a descriptor and
// a descendant CID font.
const std::string& FontFile() {
  static const std::string path = [] {
    // Index equals object number: slot 0 stays unused, and slot 2 is filled after the loop, when
    // the list of kids is complete.
    std::vector<std::string> objects(3);
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    std::string widths = "[";
    // Gives 95 widths between 250 and 749, one for each code from FirstChar 32 to LastChar 126.
    // Code 65 gets 250 + 2405 % 500 = 655.
    for (int c = 32; c < 127; ++c) widths += std::to_string(250 + (c * 37) % 500) + " ";
    widths += "]";
    for (int p = 0; p < kPages; ++p) {
      // The number is the size before the push, so the order of the pushes below fixes all
      // references: fonts at f to f + 3, the descriptor at f + 4 and the descendant at f + 5. For
      // the first page these are objects 3, 4 to 7, 8 and 9.
      const int page = static_cast<int>(objects.size());
      const int f = page + 1;
      kids += std::to_string(page) + " 0 R ";
      std::string fonts;
      for (int i = 0; i < kFontsPerPage; ++i)
        fonts += "/F" + std::to_string(i) + " " + std::to_string(f + i) + " 0 R ";
      objects.push_back(
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
          ">> >> >>");
      // Has neither Widths nor a descriptor, so its metrics cannot come from the document.
      objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /" +
                        std::string(kStandard[p % 4]) + " /Encoding /WinAnsiEncoding >>");
      // The three names start at a code from 128 to 227, so the highest code is 229 and stays
      // within one byte. The start varies with the page, so neighbouring pages have different
      // encodings.
      objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Custom" + std::to_string(p) +
                        " /FirstChar 32 /LastChar 126 /Widths " + widths + " /FontDescriptor " +
                        std::to_string(f + 4) + " 0 R /Encoding << /Differences [" +
                        std::to_string(128 + p % 100) + " /Asmall /uni2603 /bullet] >> >>");
      objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /Cid" + std::to_string(p) +
                        " /Encoding /Identity-H /DescendantFonts [" + std::to_string(f + 5) +
                        " 0 R] >>");
      // Shares the descriptor with the Custom font and the CID font, but has no Encoding entry.
      objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /Sym" + std::to_string(p) +
                        " /FirstChar 32 /LastChar 126 /Widths " + widths + " /FontDescriptor " +
                        std::to_string(f + 4) + " 0 R >>");
      objects.push_back(
          "<< /Type /FontDescriptor /Flags 32 /FontBBox [-100 -200 1000 900] "
          "/ItalicAngle 0 /Ascent 800 /Descent -200 /StemV 80 /CapHeight 700 >>");
      // W mixes both forms: a first CID with a list, as for 1 to 3, and a range with one width, as
      // 1000 for CIDs 100 to 2000.
      objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid" + std::to_string(p) +
                        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> "
                        "/FontDescriptor " +
                        std::to_string(f + 4) +
                        " 0 R /W [1 [500 600 700] 100 2000 1000 3000 [250 250] 7000 7100 500] >>");
    }
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
    std::string pdf = "%PDF-1.4\n";
    std::string table;
    // Slots 1 to 7002 are all filled, so the table needs no free entries apart from its head, and
    // Size is 7003.
    for (size_t n = 1; n < objects.size(); ++n) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", pdf.size());
      table += line;
      pdf += std::to_string(n) + " 0 obj\n" + objects[n] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size()) + "\n0000000000 65535 f\r\n" + table;
    pdf += "trailer\n<< /Size " + std::to_string(objects.size()) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return filter_bench::WriteTemp("pd_fonts.pdf", pdf);
  }();
  return path;
}

using pd_bench::SetUp;

struct Totals {
  ASInt32 fonts = 0;
  ASInt64 sum = 0;
};

// Does the work measured per font. Each table built here is freed before the return, and one value
// from each set of widths and metrics goes into the sum.
void ReadFont(PDFont font, Totals& totals) {
  ++totals.fonts;
  PDFontEncodingTable* table = PDFontAcquireEncodingTable(font);
  PDFontReleaseEncodingTable(table);
  PDFontMetrics m{};
  // A Type 0 font has its widths in the descendant, keyed by CID, so it takes another path than
  // the fonts with one-byte codes.
  if (font->subtype == ASAtomFromString("Type0")) {
    PDFont kid = PDFontGetFirstDescendant(font);
    PDCIDMetrics* cid = PDCIDMetricsBuild(kid);
    // CID 1500 lies inside the range 100 to 2000 of the W array, where FontFile gives a width of
    // 1000; the lookup has to find it in a range and not in a list.
    totals.sum += PDCIDGetWidth(1500, nullptr, cid);
    PDCIDMetricsFree(cid);
  } else {
    PDFontWidths* widths = PDFontBuildWidths(font);
    totals.sum += widths->widths[65];
    PDFontWidthsFree(widths);
  }
  // Asked of the font itself for both kinds; for Type 0 that is the parent and not its descendant.
  PDFontGetDefaultMetrics(font, &m, sizeof m);
  totals.sum += m.ascent;
}

void BM_EveryFontWithWidthsAndMetrics(benchmark::State& state) {
  SetUp();
  const std::string& file = FontFile();
  Totals totals;
  for (auto _ : state) {
    // Cleared each round, so the check for 4,000 fonts applies to every round by itself.
    totals = {};
    const ASErrorCode code = ASCatchToCode([&] {
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file.c_str(), nullptr);
      PDDoc doc = nullptr;
      try {
        doc = PDDocOpen(path, fs, nullptr, nullptr, 1);
      } catch (...) {
        ASFileSysReleasePathName(fs, path);
        throw;
      }
      ASFileSysReleasePathName(fs, path);
      try {
        DocResourcesRec* res = PDDocGetResourcesRec(doc);
        const ASAtom resourcesKey = ASAtomFromString("Resources");
        const ASAtom fontKey = ASAtomFromString("Font");
        for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i) {
          // Each page has its own Resources, so the inherited lookup can find them on the page
          // without climbing the tree.
          CosObj fonts = CosDictGet(
              PDPageTreeGetInheritedAttr(PDDocGetPageObjByNum(doc, i), resourcesKey), fontKey);
          for (int f = 0; f < kFontsPerPage; ++f) {
            CosObj dict =
                CosDictGetByString(fonts, std::string("F").append(std::to_string(f)).c_str());
            // The acquisition gives a handle that belongs to res; the second call turns it into
            // the font through the same record.
            ReadFont(DocResourcesRecGetFont(res, PDFontAcquireFromCosObj(res, dict, nullptr)),
                     totals);
          }
        }
      } catch (...) {
        PDDocClose(doc);
        throw;
      }
      PDDocClose(doc);
    });
    // Catches a round that finished without an error but read too few fonts.
    if (code != 0 || totals.fonts != kPages * kFontsPerPage) {
      state.SkipWithError("an acquisition failed");
      return;
    }
  }
  benchmark::DoNotOptimize(totals.sum);
  state.counters["fonts"] = totals.fonts;
}
BENCHMARK(BM_EveryFontWithWidthsAndMetrics)->Unit(benchmark::kMillisecond);

void BM_Pdffonts(benchmark::State& state) {
  const std::string command = "pdffonts " + FontFile() + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "pdffonts failed");
}
BENCHMARK(BM_Pdffonts)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
