// Shared by the document-model benchmarks: a PDF text writer with a classic cross-reference
// table, the thread start with the object layer and core record, and opening a file by path.
#pragma once

#include <cstdio>
#include <string>

#include "bench/filter_bench_util.h"
#include "document/pd_doc.h"
#include "frame/binder/tessel_binding.h"
#include "frame/colour/colour_state.h"
#include "support/notify/as_notify.h"

namespace pd_bench {

// Objects written in ascending numbers; numbers skipped become free entries.
class PdfText {
 public:
  explicit PdfText(const char* header) : pdf_(header) {}
  void Object(int number, const std::string& body) {
    while (written_ + 1 < number) {
      table_ += "0000000000 00001 f\r\n";
      ++written_;
    }
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", pdf_.size());
    table_ += line;
    pdf_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    written_ = number;
  }
  // The finished file under /tmp; answers its path.
  std::string Finish(const std::string& name, const std::string& trailer) {
    const size_t xref = pdf_.size();
    pdf_ += "xref\n0 " + std::to_string(written_ + 1) + "\n0000000000 65535 f\r\n" + table_;
    pdf_ += "trailer\n<< /Size " + std::to_string(written_ + 1) + " " + trailer +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return filter_bench::WriteTemp(name, pdf_);
  }

 private:
  std::string pdf_;
  std::string table_;
  int written_ = 0;
};

inline void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetRamFileSys();
  *path = nullptr;
}

inline void SetUp() {
  filter_bench::SetUpThread();
  static const bool started = [] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x4000000);
    CoreEnsureThreadGlobals();
    return true;
  }();
  (void)started;
}

// SetUp, and the binder and notifications a save needs (its XMP update goes through the binder).
inline void SetUpForSaving() {
  SetUp();
  static const bool started = [] {
    TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    TesselBindStart(&TesselGetProcAddress);
    ASCatchToCode([] { Notify_Init(); });
    return true;
  }();
  (void)started;
}

// Opens the file with repair allowed, runs body on the document and closes it whatever happens.
template <class Body>
ASErrorCode WithDocument(const std::string& file, Body&& body) {
  return ASCatchToCode([&] {
    ASFileSys fs = ASGetDefaultFileSys();
    ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    PDDoc doc = nullptr;
    try {
      doc = PDDocOpen(path, fs, nullptr, nullptr, 1);
    } catch (...) {
      ASFileSysReleasePathName(fs, path);
      throw;
    }
    ASFileSysReleasePathName(fs, path);
    try {
      body(doc);
    } catch (...) {
      PDDocClose(doc);
      throw;
    }
    PDDocClose(doc);
  });
}

}  // namespace pd_bench
