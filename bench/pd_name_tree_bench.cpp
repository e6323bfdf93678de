// Opening a document and enumerating a 100,000-name EmbeddedFiles tree (1,000 leaves of 100
// names under the root), against qpdf --list-attachments on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_name_tree.h"

namespace {

// Builds the PDF once, on the first call of TreeFile, and gives the same path to both benchmarks.
// The library run opens the document anew in each iteration and walks the tree with CountEntry,
// which adds to a counter behind the data pointer; that counter must reach kNames or the run is
// skipped. The command-line run only times a process on the same file.
constexpr int kLeaves = 1000;
constexpr int kPerLeaf = 100;
constexpr int kNames = kLeaves * kPerLeaf;

// Zero padding makes byte order equal numeric order, which a name tree needs of its keys: n000099
// sorts before n000100. Six digits keep this true up to 999,999.
std::string Key(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "n%06d", i);
  return text;
}

// Catalog 1, pages 2 and 3, Names 4, the tree's root 5, the shared embedded file 6, leaves
// 10 + l, file specifications 2000 + i.
const std::string& TreeFile() {
  static const std::string path = [] {
    pd_bench::PdfText pdf("%PDF-1.7\n");
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R /Names 4 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    pdf.Object(4, "<< /EmbeddedFiles 5 0 R >>");
    std::string kids;
    for (int l = 0; l < kLeaves; ++l) kids += std::to_string(10 + l) + " 0 R ";
    pdf.Object(5, "<< /Kids [" + kids + "] >>");
    pdf.Object(6, "<< /Type /EmbeddedFile /Length 4 >>\nstream\ndata\nendstream");
    // Leaf 1 takes i from 100 to 199, so its Limits are n000100 and n000199. The leaves use object
    // numbers 10 to 1009 and must stay below 2000, where the file specifications begin.
    for (int l = 0; l < kLeaves; ++l) {
      std::string names;
      for (int i = l * kPerLeaf; i < (l + 1) * kPerLeaf; ++i)
        names.append("(")
            .append(Key(i))
            .append(") ")
            .append(std::to_string(2000 + i))
            .append(" 0 R ");
      pdf.Object(10 + l, "<< /Limits [(" + Key(l * kPerLeaf) + ") (" +
                             Key((l + 1) * kPerLeaf - 1) + ")] /Names [" + names + "] >>");
    }
    for (int i = 0; i < kNames; ++i)
      pdf.Object(2000 + i, "<< /Type /Filespec /F (" + Key(i) + ".txt) /EF << /F 6 0 R >> >>");
    return pdf.Finish("pd_name_tree.pdf", "/Root 1 0 R");
  }();
  return path;
}

ASBool CountEntry(CosObj key, CosObj value, void* data) {
  ASInt32 length = 0;
  CosStringValue(key, &length);
  *static_cast<int*>(data) += length > 0 && CosObjGetType(value) == CosDict;
  // A non-zero return tells the enumeration to go on.
  return 1;
}

void BM_OpenAndEnumerateEmbeddedFiles(benchmark::State& state) {
  pd_bench::SetUp();
  for (auto _ : state) {
    int count = 0;
    const ASErrorCode code = pd_bench::WithDocument(TreeFile(), [&](PDDoc doc) {
      PDNameTreeEnum(PDDocGetNameTree(doc, ASAtomFromString("EmbeddedFiles")), CountEntry, &count);
    });
    if (code != 0 || count != kNames) {
      state.SkipWithError("the enumeration failed or missed names");
      return;
    }
  }
  state.counters["names"] = kNames;
}
BENCHMARK(BM_OpenAndEnumerateEmbeddedFiles)->Unit(benchmark::kMillisecond);

void BM_QpdfListAttachments(benchmark::State& state) {
  const std::string command = "qpdf --list-attachments " + TreeFile() + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --list-attachments failed");
}
// The work happens in a child process, so the time used is the one reported by hand.
BENCHMARK(BM_QpdfListAttachments)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

