// sorvex-convert input.pdf [output.ps]
// Converts a PDF file into a PostScript job through libsorvex.so, writing to
// output.ps or to standard output.  Exit status 0 on success, 1 when the
// library reports an error, 2 for bad usage or an unwritable output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/exports/sorvex.h"

namespace {

// The library's message for a code, or the code itself when it has none.
std::string Describe(SorvexError code) {
  char text[512] = {0};
  SorvexGetErrorString(code, text, sizeof text);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return text[0] ? std::string(text) + " (" + hex + ")" : std::string("error ") + hex;
}

int Fail(const char* step, SorvexError code) {
  std::fprintf(stderr, "sorvex-convert: %s: %s\n", step, Describe(code).c_str());
  return 1;
}

int32_t WriteToFile(const void* bytes, int32_t count, void* clientData) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(
      std::fwrite(bytes, 1, static_cast<size_t>(count), static_cast<FILE*>(clientData)));
}

// Letter size in 16.16 points; the job's own page sizes take over when the
// page-size switch of the parameters is on.
constexpr int32_t kMediaWidth = 612 << 16;
constexpr int32_t kMediaHeight = 792 << 16;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: sorvex-convert input.pdf [output.ps]\n");
    return 2;
  }
  const char* input = argv[1];
  const char* output = argc == 3 ? argv[2] : nullptr;

  if (SorvexError code = SorvexInitialize(nullptr, nullptr, nullptr)) return Fail("start", code);

  int status = 0;
  SorvexDocHandle* doc = nullptr;
  if (SorvexError code = SorvexOpenDocument(nullptr, input, nullptr, &doc, nullptr)) {
    status = Fail(input, code);
  } else {
    FILE* out = output ? std::fopen(output, "wb") : stdout;
    if (!out) {
      std::fprintf(stderr, "sorvex-convert: %s: %s\n", output, std::strerror(errno));
      status = 2;
    } else {
      if (SorvexError code = SorvexConvert(doc, WriteToFile, SorvexDefaultParams(), nullptr,
                                           kMediaWidth, kMediaHeight, out)) {
        status = Fail("conversion", code);
      }
      if (std::fflush(out) != 0 || (output && std::fclose(out) != 0)) {
        std::fprintf(stderr, "sorvex-convert: %s: %s\n", output ? output : "stdout",
                     std::strerror(errno));
        if (!status) status = 2;
      }
      // A failed job must not leave a truncated file that looks like output.
      if (status && output) std::remove(output);
    }
    SorvexCloseDocument(doc);
  }
  SorvexShutdown();
  return status;
}
