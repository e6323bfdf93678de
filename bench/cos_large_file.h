// Shared by the object-layer benchmarks: the thread and object-layer start, and the large
// document: thousands of pages with compressed contents, rewritten by qpdf with object streams,
// made once per process under /tmp.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/filter_bench_util.h"
#include "cos/cos.h"

namespace cos_bench {

// Builds a PDF in memory, writes it under /tmp with a classic cross-reference table, and has qpdf
// repack it; callers get only the repacked path. Each page takes two objects, a page dictionary
// and a Flate content stream. SetUp is separate from LargeFile, so a benchmark that only runs a
// command on the file needs no library start.
constexpr int kPages = 3000;

inline std::string Deflate(const std::string& plain) {
  // n goes in as the worst-case capacity and comes back as the compressed length, so the resize
  // must follow the call.
  uLongf n = compressBound(plain.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
            plain.size(), 6);
  out.resize(n);
  return out;
}

// The path of the file with object streams; empty when qpdf is missing.
inline const std::string& LargeFile() {
  static const std::string path = [] {
    std::string pdf = "%PDF-1.5\n";
    std::string offsets;
    auto object = [&](int n, const std::string& body) {
      char line[24];
      // The size is read before the object is appended, so it is the offset of the object's first
      // byte. An entry is exactly 20 bytes, as a classic table requires, and carries no number, so
      // objects must be added in the order 1, 2, 3 and on.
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
    // One more than the highest number: the last content stream is 4 + 2 * 2999 + 1 = 6003, so the
    // size is 6004.
    const int size = 4 + 2 * kPages;
    pdf += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n" + offsets;
    pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    const std::string classic = filter_bench::WriteTemp("cos_open_classic.pdf", pdf);
    const std::string packed = "/tmp/lark_filter_bench_cos_open_objstm.pdf";
    const std::string command =
        "qpdf --object-streams=generate " + classic + " " + packed + " > /dev/null 2>&1";
    // Any non-zero status gives the empty path, and the static keeps that answer for the rest of
    // the process.
    return std::system(command.c_str()) == 0 ? packed : std::string();
  }();
  return path;
}

inline void RamTempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetRamFileSys();
  *path = nullptr;
}

// Starts the support and object layers on the benchmark thread, once.
inline void SetUp() {
  filter_bench::SetUpThread();
  static const bool started = [] {
    CosInitThread(RamTempFiles, nullptr, nullptr, 0x4000000);
    return true;
  }();
  (void)started;
}

}  // namespace cos_bench
