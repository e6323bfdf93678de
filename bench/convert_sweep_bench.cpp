// Converting the PDF files of the Debian documentation packages the slow sweep uses (TeX manuals,
// METAPOST, LuaTeX, CJK and Korean documentation, Asymptote, gnuplot) into level-3 PostScript,
// with the library in-process against `pdftops -level3` run as a process, one document after
// another. Prints each document's pages, times and peak resident memory, then pages per second
// of both, their ratio and the highest peaks.
//
//     convert_sweep_bench [--full] [--count N] [--only TEXT] [--keep DIR] [--no-pdftops]
//
// The default set is N documents (36) spread evenly over the sweep's list; --full takes every
// document found. --keep writes the library's jobs to DIR (named by the document's path), for
// comparing jobs byte for byte between builds. The library's time is measured in this process
// with the library started once; its peak memory is measured as pdftops' is: a child process
// converts the document and its peak resident set is read when it ends (wait4). The children
// run before this process starts the library, so each starts from the same small process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/exports/sorvex.h"

namespace {

// The packages of postscript/job/tests/real_documents_sweep.py (installed by scripts/deps.sh
// under LARK_SLOW_TESTS=1).
const char* const kSweepPackages[] = {
    "texlive-latex-base-doc",  "texlive-latex-recommended-doc", "texlive-metapost-doc",
    "texlive-fonts-recommended-doc", "texlive-humanities-doc", "texlive-luatex",
    "texlive-lang-cjk",        "texlive-lang-korean",           "asymptote-doc",
    "gnuplot-doc"};

struct SweepDoc {
  std::string path;
  int pages = 0;
  double libSeconds = 0, popplerSeconds = 0;
  long libPeakKiB = 0, popplerPeakKiB = 0;
  bool libOk = false, popplerOk = false;
};

std::string ReadCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The PDF files each package installs, in package and path order.
std::vector<std::string> FindSweepFiles(int* missingPackages) {
  std::vector<std::string> found;
  for (const char* package : kSweepPackages) {
    const std::string listing =
        ReadCommand(std::string("dpkg -L ") + package + " 2>/dev/null");
    if (listing.empty()) {
      std::printf("package %s is not installed (LARK_SLOW_TESTS=1 scripts/deps.sh installs it)\n",
                  package);
      ++*missingPackages;
      continue;
    }
    std::vector<std::string> files;
    size_t start = 0;
    while (start < listing.size()) {
      size_t end = listing.find('\n', start);
      if (end == std::string::npos) end = listing.size();
      std::string line = listing.substr(start, end - start);
      start = end + 1;
      if (line.size() > 4 && line.compare(line.size() - 4, 4, ".pdf") == 0 &&
          access(line.c_str(), R_OK) == 0) {
        files.push_back(line);
      }
    }
    std::sort(files.begin(), files.end());
    found.insert(found.end(), files.begin(), files.end());
  }
  return found;
}

int32_t SweepWrite(const void* bytes, int32_t count, void* clientData) {
  if (count <= 0) return 0;
  if (FILE* out = static_cast<FILE*>(clientData)) {
    return static_cast<int32_t>(std::fwrite(bytes, 1, static_cast<size_t>(count), out));
  }
  return count;
}

// Converts at level 3 with the started library; the page count in *pages. out may be null.
bool LibraryConvert(const std::string& path, FILE* out, int* pages) {
  SorvexDocHandle* doc = nullptr;
  if (SorvexOpenDocument(nullptr, path.c_str(), nullptr, &doc, nullptr) != 0) return false;
  if (pages) *pages = SorvexGetPageCount(doc);
  SorvexConvertParams params = *SorvexDefaultParams();
  params.a.psLevel = 3;
  const bool ok = SorvexConvert(doc, SweepWrite, &params, nullptr, 612, 792, out) == 0;
  SorvexCloseDocument(doc);
  return ok;
}

// Runs body in a child process; its success and peak resident set in KiB.
template <typename Body>
bool InChild(Body body, long* peakKiB, double* seconds) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunPdftops(const std::string& path) {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
  execlp("pdftops", "pdftops", "-level3", path.c_str(), "/dev/null", static_cast<char*>(nullptr));
  return false;
}

bool LibraryInChild(const std::string& path) {
  if (SorvexInitialize(nullptr, nullptr, nullptr) != 0) return false;
  const bool ok = LibraryConvert(path, nullptr, nullptr);
  SorvexShutdown();
  return ok;
}

std::string KeepName(const std::string& dir, const std::string& path) {
  std::string name = path;
  std::replace(name.begin(), name.end(), '/', '_');
  return dir + "/" + name + ".ps";
}

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

int Usage() {
  std::fprintf(stderr,
               "usage: convert_sweep_bench [--full] [--count N] [--only TEXT] [--keep DIR] "
               "[--no-pdftops]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false, withPdftops = true;
  size_t count = 36;
  std::string only, keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--full") {
      full = true;
    } else if (arg == "--no-pdftops") {
      withPdftops = false;
    } else if (arg == "--count" && i + 1 < argc) {
      count = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      return Usage();
    }
  }
  if (withPdftops && std::system("pdftops -v > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "pdftops cannot run (poppler-utils; scripts/deps.sh installs it)\n");
    return 2;
  }

  int missing = 0;
  std::vector<std::string> files = FindSweepFiles(&missing);
  if (!only.empty()) {
    std::erase_if(files, [&](const std::string& f) { return f.find(only) == std::string::npos; });
  }
  const size_t found = files.size();
  if (!full && files.size() > count) {
    // Evenly spread, so that every package of the list has its share.
    std::vector<std::string> picked;
    for (size_t k = 0; k < count; ++k) picked.push_back(files[k * files.size() / count]);
    files.swap(picked);
  }
  std::printf("%zu PDF files found in %zu packages (%d missing); converting %zu%s\n", found,
              std::size(kSweepPackages) - static_cast<size_t>(missing), missing, files.size(),
              full ? " (full set)" : " (--full for all)");
  if (files.empty()) return 2;

  std::vector<SweepDoc> docs;
  for (const std::string& f : files) docs.push_back(SweepDoc{f});
  // Peak memory first, from a small process.
  for (SweepDoc& d : docs) {
    double unused = 0;
    d.libOk = InChild([&] { return LibraryInChild(d.path); }, &d.libPeakKiB, &unused);
    if (withPdftops) {
      d.popplerOk =
          InChild([&] { return RunPdftops(d.path); }, &d.popplerPeakKiB, &d.popplerSeconds);
    }
  }
  if (SorvexInitialize(nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "the library does not start\n");
    return 1;
  }
  std::printf("%-72s %6s %9s %9s %8s %8s\n", "document", "pages", "lib ms", "pdftops", "lib MiB",
              "pdftops");
  for (SweepDoc& d : docs) {
    FILE* out = keep.empty() ? nullptr : std::fopen(KeepName(keep, d.path).c_str(), "wb");
    const auto start = std::chrono::steady_clock::now();
    d.libOk = LibraryConvert(d.path, out, &d.pages) && d.libOk;
    d.libSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (out) std::fclose(out);
    std::string shown = d.path;
    if (shown.size() > 72) shown = "..." + shown.substr(shown.size() - 69);
    std::printf("%-72s %6d %9.1f %9.1f %8.1f %8.1f%s%s\n", shown.c_str(), d.pages,
                d.libSeconds * 1000, d.popplerSeconds * 1000, MiB(d.libPeakKiB),
                MiB(d.popplerPeakKiB), d.libOk ? "" : " library failed",
                !withPdftops || d.popplerOk ? "" : " pdftops failed");
  }
  SorvexShutdown();

  // Totals over the documents both converted.
  long pages = 0, higher = 0, libPeak = 0, popplerPeak = 0;
  double libTime = 0, popplerTime = 0;
  for (const SweepDoc& d : docs) {
    if (!d.libOk || (withPdftops && !d.popplerOk)) continue;
    pages += d.pages;
    libTime += d.libSeconds;
    popplerTime += d.popplerSeconds;
    libPeak = std::max(libPeak, d.libPeakKiB);
    popplerPeak = std::max(popplerPeak, d.popplerPeakKiB);
    if (d.libPeakKiB > d.popplerPeakKiB) ++higher;
  }
  const double libRate = libTime > 0 ? static_cast<double>(pages) / libTime : 0;
  const double popplerRate = popplerTime > 0 ? static_cast<double>(pages) / popplerTime : 0;
  std::printf("\n%ld pages\nlibrary: %.1f pages/s, peak %.1f MiB\n", pages, libRate, MiB(libPeak));
  if (withPdftops) {
    std::printf("pdftops -level3: %.1f pages/s, peak %.1f MiB\n", popplerRate, MiB(popplerPeak));
    std::printf("ratio: %.2fx the pages per second of pdftops; library peak above pdftops' on "
                "%ld of %zu documents\n",
                popplerRate > 0 ? libRate / popplerRate : 0, higher, docs.size());
  }
  return 0;
}
