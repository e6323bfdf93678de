// Opening a large document at object level, loading every object (CosDocEnumIndirect) and reading
// every stream decoded, against qpdf --check on the same file. The file is made here: thousands
// of pages with compressed contents, rewritten by qpdf with object streams.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/filter_bench_util.h"
#include "cos/cos_document.h"
#include "cos/cos_walk.h"

namespace {

constexpr int kPages = 3000;

std::string Deflate(const std::string& plain) {
  uLongf n = compressBound(plain.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
            plain.size(), 6);
  out.resize(n);
  return out;
}

// The classic file, then its rewrite with object streams; empty when qpdf is missing.
const std::string& LargeFile() {
  static const std::string path = [] {
    std::string pdf = "%PDF-1.5\n";
    std::string offsets;
    auto object = [&](int n, const std::string& body) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", pdf.size());
      offsets += line;
      pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    std::string kids;
    for (int p = 0; p < kPages; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
    object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < kPages; ++p) {
      const int page = 4 + 2 * p;
      std::string text;
      for (int line = 0; line < 40; ++line)
        text += "BT /F1 10 Tf 72 " + std::to_string(720 - 15 * line) + " Td (Page " +
                std::to_string(p) + " line " + std::to_string(line) + ") Tj ET\n";
      object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                       std::to_string(page + 1) +
                       " 0 R /Resources << /Font << /F1 3 0 R >> >> /Rotate 0 >>");
      const std::string data = Deflate(text);
      object(page + 1, "<< /Filter /FlateDecode /Length " + std::to_string(data.size()) +
                           " >>\nstream\n" + data + "\nendstream");
    }
    const size_t xref = pdf.size();
    const int size = 4 + 2 * kPages;
    pdf += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n" + offsets;
    pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    const std::string classic = filter_bench::WriteTemp("cos_open_classic.pdf", pdf);
    const std::string packed = "/tmp/lark_filter_bench_cos_open_objstm.pdf";
    const std::string command =
        "qpdf --object-streams=generate " + classic + " " + packed + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? packed : std::string();
  }();
  return path;
}

void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetRamFileSys();
  *path = nullptr;
}

void SetUp() {
  filter_bench::SetUpThread();
  static const bool started = [] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x4000000);
    return true;
  }();
  (void)started;
}

void BM_CosOpenLoadAndReadAll(benchmark::State& state) {
  SetUp();
  const std::string& file = LargeFile();
  if (file.empty()) {
    state.SkipWithError("qpdf is needed to make the file");
    return;
  }
  size_t lines = 0;
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file.c_str(), nullptr);
      CosDocOpenParams params{};
      params.size = kCosOpenParamsSizeNoFile;
      params.fileSys = fs;
      params.path = path;
      CosDoc doc = CosDocOpenWithParams(&params);
      ASFileSysReleasePathName(fs, path);
      std::string out;
      CosWalkDocument(doc, &out);
      lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
      CosDocClose(doc);
    });
    if (code != 0) {
      state.SkipWithError("the open failed");
      return;
    }
  }
  state.counters["objects"] = static_cast<double>(lines);
}
BENCHMARK(BM_CosOpenLoadAndReadAll)->Unit(benchmark::kMillisecond);

void BM_QpdfCheck(benchmark::State& state) {
  const std::string& file = LargeFile();
  if (file.empty()) {
    state.SkipWithError("qpdf is needed");
    return;
  }
  const std::string command = "qpdf --check " + file + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --check failed");
}
BENCHMARK(BM_QpdfCheck)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
