// sorvex-convert [--level N] [--ascii] [--eps] [--plates LIST] [--ref-mode N]
//                [--simulate-overprint] input.pdf [output.ps]
// Converts a PDF file into a PostScript job through libsorvex.so, writing to
// output.ps or to standard output.  --level picks the PostScript language
// level (1, 2 or 3), --ascii keeps binary data out of the job, --eps writes an
// encapsulated job.  --plates separates on the host into the comma-separated
// colorants of LIST, each page once per plate (the parameters' port option).
// --simulate-overprint flattens pages that use overprint so that the job shows
// its effect (the parameters' print preference).  --ref-mode
// (for tests) draws reference forms from their target pages under mode N
// (0 to 4; 3 and 4 fail when a target cannot be used).  Exit status 0
// on success, 1 when the library reports an error, 2 for bad usage or an
// unwritable output.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/exports/sorvex.h"
#include "tools/heap_keeper.h"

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

// Letter size in whole points, the unit the library places pages on the sheet
// in; the job's own page sizes take over when the page-size switch of the
// parameters is on.
constexpr int32_t kMediaWidth = 612;
constexpr int32_t kMediaHeight = 792;

// The library keeps up to 256 MB of decoded images for later draws. A conversion draws most
// images on one page, so the program keeps what a host short of memory would: enough for the
// pictures of any page and every piece of a flattened one, while a document of hundreds of
// image tiles no longer holds them all (an atlas of map tiles peaked at 100 MiB, 70 with this).
constexpr int32_t kImageCacheMegabytes = 32;

void AnswerPreference(const char* key, int32_t* value, void*) {
  if (std::strcmp(key, "ImageCache") == 0) *value = kImageCacheMegabytes;
}

int Usage() {
  std::fprintf(stderr,
               "usage: sorvex-convert [--level 1|2|3] [--ascii] [--eps] [--compress-samples] "
               "[--plates LIST] [--ref-mode 0-4] [--simulate-overprint] input.pdf [output.ps]\n"
               "  --ref-mode is for tests\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  heapkeeper::PrepareHeap();
  int level = 0, refMode = -1;
  const char* plates = nullptr;
  bool ascii = false, eps = false, jpxLevels = false, compressSamples = false, overprint = false;
  const char* files[2] = {nullptr, nullptr};
  int fileCount = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--level") {
      if (i + 1 >= argc) return Usage();
      const std::string value = argv[++i];
      if (value != "1" && value != "2" && value != "3") return Usage();
      level = value[0] - '0';
    } else if (arg == "--ascii") {
      ascii = true;
    } else if (arg == "--eps") {
      eps = true;
    } else if (arg == "--jpx-levels") {
      // JPEG 2000 images are read at the reduced resolution level the job's resolution needs.
      jpxLevels = true;
    } else if (arg == "--compress-samples") {
      // Samples decoded on the host are compressed again for the job instead of sent raw.
      compressSamples = true;
    } else if (arg == "--simulate-overprint") {
      // Pages with overprint are flattened so that the job shows what overprint does.
      overprint = true;
    } else if (arg == "--plates") {
      if (i + 1 >= argc || !*argv[i + 1]) return Usage();
      plates = argv[++i];
    } else if (arg == "--ref-mode") {
      if (i + 1 >= argc) return Usage();
      const std::string value = argv[++i];
      if (value.size() != 1 || value[0] < '0' || value[0] > '4') return Usage();
      refMode = value[0] - '0';
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else {
      if (fileCount == 2) return Usage();
      files[fileCount++] = argv[i];
    }
  }
  if (fileCount == 0) return Usage();
  const char* input = files[0];
  const char* output = files[1];

  static SorvexPrefProcs preferences{0, nullptr, AnswerPreference};
  static SorvexPrivParams privateParams{{0, 0, 0}, &preferences, 0, nullptr, nullptr};
  SorvexPrivInitialize(&privateParams);
  if (SorvexError code = SorvexInitialize(nullptr, nullptr, nullptr)) return Fail("start", code);
  // The whole record of the interface version in force, changed only where asked.
  SorvexConvertParams params = *SorvexDefaultParams();
  if (level) params.a.psLevel = level;
  if (ascii) params.a.allowBinary = 0;
  if (eps) params.a.eps = 1;
  if (jpxLevels) params.a.jpxFullResolution = 0;
  if (compressSamples) params.a.rawImageSamples = 0;
  if (plates) params.a.portOption = plates;
  if (overprint) params.a.threadPref = 1;
  // The job hands this mode to the thread's reference settings.
  if (refMode >= 0) params.a.colorSettingsMode = refMode;
  // The page-size request the library writes is level 2 syntax.
  if (params.a.psLevel == 1) params.a.pageSizeRequests = 0;

  int status = 0;
  SorvexDocHandle* doc = nullptr;
  if (SorvexError code = SorvexOpenDocument(nullptr, input, nullptr, &doc, nullptr)) {
    // The library says only that it could not make a path of a file that cannot be read.
    if (::access(input, R_OK) != 0) {
      std::fprintf(stderr, "sorvex-convert: %s: %s\n", input, std::strerror(errno));
      status = 1;
    } else {
      status = Fail(input, code);
    }
  } else {
    FILE* out = output ? std::fopen(output, "wb") : stdout;
    if (!out) {
      std::fprintf(stderr, "sorvex-convert: %s: %s\n", output, std::strerror(errno));
      status = 2;
    } else {
      if (SorvexError code =
              SorvexConvert(doc, WriteToFile, &params, nullptr, kMediaWidth, kMediaHeight, out)) {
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
