// Opening a 5,000-page document with a nested page tree, counting its pages, looking up every
// page by index and its index back, against qpdf --show-pages on the same file; acquiring every
// page twice and reading its boxes, against pdfinfo -box over all pages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "bench/pd_bench_util.h"
#include "document/pd_page.h"

namespace {

constexpr int kPages = 5000;
// With 5,000 pages the levels shrink from 5,000 to 500, 50 and 5 nodes, and the root takes the
// last 5 as its kids. A lookup therefore passes three interior levels between the root and a page.
constexpr int kFanOut = 10;

// Pages 3.., then interior nodes grouped by ten up to the root (object 2).
const std::string& NestedFile() {
  static const std::string path = [] {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets(3, 0);
    // Pages hold the numbers 3 to 5002, so interior nodes are numbered from 5003; the 555 of them
    // leave next at 5558, one past the highest object.
    int next = 3 + kPages;
    std::vector<int> level;
    for (int p = 0; p < kPages; ++p) level.push_back(3 + p);
    std::vector<std::string> bodies(3 + kPages);
    std::vector<int> parentOf(3 + kPages * 2, 2);
    // Interior levels.
    std::vector<std::pair<int, std::vector<int>>> nodes;
    // Each round groups one level into parents and then treats those parents as the level below.
    // It stops once the root can hold what is left within the fan-out.
    while (static_cast<int>(level.size()) > kFanOut) {
      std::vector<int> up;
      for (size_t i = 0; i < level.size(); i += kFanOut) {
        const int node = next++;
        // The minimum cuts the last group short when a level is not a multiple of ten.
        std::vector<int> kids(level.begin() + i,
                              level.begin() + std::min(level.size(), i + kFanOut));
        for (int kid : kids) parentOf[kid] = node;
        nodes.push_back({node, kids});
        up.push_back(node);
      }
      level = up;
    }
    // The root goes in last, so every node stands in the list after its kids. The counting pass
    // below depends on that order.
    nodes.push_back({2, level});
    for (int kid : level) parentOf[kid] = 2;
    // A page counts as 1. The entry of an interior node is overwritten before its parent reads it,
    // so one forward pass gives 10, 100 and 1,000 up the levels and 5,000 at the root.
    std::vector<int> counts(next, 1);
    std::vector<std::string> objects(next);
    for (const auto& [node, kids] : nodes) {
      int count = 0;
      std::string list;
      for (int kid : kids) {
        count += counts[kid];
        list += std::to_string(kid) + " 0 R ";
      }
      counts[node] = count;
      // The root alone carries the MediaBox and has no Parent; pages name no box of their own and
      // inherit this one.
      objects[node] = "<< /Type /Pages /Kids [" + list + "] /Count " + std::to_string(count) +
                      (node == 2 ? std::string(" /MediaBox [0 0 612 792]")
                                 : " /Parent " + std::to_string(parentOf[node]) + " 0 R") +
                      " >>";
    }
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    for (int p = 0; p < kPages; ++p)
      objects[3 + p] = "<< /Type /Page /Parent " + std::to_string(parentOf[3 + p]) + " 0 R >>";
    std::string table;
    // Number 0 is the head of the free list and is written with the table header. Numbers 1 to
    // next - 1 all have a body, so no free entries are needed between them.
    for (int n = 1; n < next; ++n) {
      char line[24];
      // The offset is taken before the object is appended. The first object follows the nine
      // header bytes, giving "0000000009 00000 n"; with its line end each entry has the 20 bytes
      // the format demands, and 24 leave room for the terminator.
      std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", pdf.size());
      table += line;
      pdf += std::to_string(n) + " 0 obj\n" + objects[n] + "\nendobj\n";
    }
    // Must be read before the table is appended, since startxref points at the word xref.
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(next) + "\n0000000000 65535 f\r\n" + table;
    pdf += "trailer\n<< /Size " + std::to_string(next) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return filter_bench::WriteTemp("pd_doc_pages.pdf", pdf);
  }();
  return path;
}

using pd_bench::SetUp;

void BM_OpenCountAndFindEveryPage(benchmark::State& state) {
  SetUp();
  const std::string& file = NestedFile();
  ASInt32 pages = 0;
  for (auto _ : state) {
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
      pages = PDDocGetNumPages(doc);
      // Index to page object and back must give the same index; a mismatch raises, which makes
      // code nonzero and stops the benchmark.
      for (ASInt32 i = 0; i < pages; ++i)
        if (PDDocGetPageNumFromCosObj(PDDocGetPageObjByNum(doc, i)) != i) ASRaise(0x2003000A);
      PDDocClose(doc);
    });
    if (code != 0 || pages != kPages) {
      state.SkipWithError("the open or a lookup failed");
      return;
    }
  }
  state.counters["pages"] = pages;
}
BENCHMARK(BM_OpenCountAndFindEveryPage)->Unit(benchmark::kMillisecond);

// Releases the path whether the open succeeds or raises; the caller owns the document and has to
// close it.
PDDoc OpenNested() {
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName path =
      ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), NestedFile().c_str(), nullptr);
  PDDoc doc = nullptr;
  try {
    doc = PDDocOpen(path, fs, nullptr, nullptr, 1);
  } catch (...) {
    ASFileSysReleasePathName(fs, path);
    throw;
  }
  ASFileSysReleasePathName(fs, path);
  return doc;
}

// Both passes go through the page cache: the second finds the records of the first reused.
void BM_AcquireEveryPageTwiceAndReadBoxes(benchmark::State& state) {
  SetUp();
  // Being local statics, the atoms are made when control first gets here, after SetUp, and not
  // during static initialisation.
  static const ASAtom kBoxes[] = {ASAtomFromString("MediaBox"), ASAtomFromString("CropBox"),
                                  ASAtomFromString("BleedBox"), ASAtomFromString("TrimBox"),
                                  ASAtomFromString("ArtBox")};
  // Needs 64 bits: if all five boxes fall back to the 612-point MediaBox, each right edge is
  // 40,108,032 in 16.16 fixed point, and the 50,000 reads of a round add up to about 2 * 10^12.
  ASInt64 sum = 0;
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      PDDoc doc = OpenNested();
      try {
        const ASInt32 pages = PDDocGetNumPages(doc);
        for (int pass = 0; pass < 2; ++pass) {
          for (ASInt32 i = 0; i < pages; ++i) {
            // Leaves scope at the end of each turn, and during unwinding before the handler runs,
            // so no page reference outlives the document.
            PDPageRef page(doc, i);
            for (ASAtom key : kBoxes) {
              ASFixedRect box;
              PDPageGetBox(page.Get(), key, &box);
              sum += box.right;
            }
            sum += PDPageGetRotate(page.Get());
          }
        }
      } catch (...) {
        PDDocClose(doc);
        throw;
      }
      PDDocClose(doc);
    });
    if (code != 0) {
      state.SkipWithError("an acquisition failed");
      return;
    }
  }
  // Gives the sums a use, so that the compiler cannot drop the reads.
  benchmark::DoNotOptimize(sum);
  state.counters["pages"] = kPages * 2;
}
BENCHMARK(BM_AcquireEveryPageTwiceAndReadBoxes)->Unit(benchmark::kMillisecond);

void BM_PdfinfoBoxes(benchmark::State& state) {
  const std::string command =
      "pdfinfo -box -f 1 -l " + std::to_string(kPages) + " " + NestedFile() + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "pdfinfo -box failed");
}
BENCHMARK(BM_PdfinfoBoxes)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_QpdfShowPages(benchmark::State& state) {
  const std::string command = "qpdf --show-pages " + NestedFile() + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --show-pages failed");
}
BENCHMARK(BM_QpdfShowPages)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
