// Converting the PDF files of the Debian documentation packages the slow sweep uses (TeX manuals,
// METAPOST, LuaTeX, CJK and Korean documentation, Asymptote, gnuplot) and documents picked for
// what they draw into level-3 PostScript: with the library in-process, with sorvex-convert as a
// whole process (start and stop included, as a user runs it) and with `pdftops -level3` as a
// process, one document after another. Prints each document's pages, times and peak resident
// memory, then pages per second of each, the ratios and the documents where ours is behind.
//
//     convert_sweep_bench [--full] [--count N] [--only TEXT] [--keep DIR] [--no-pdftops]
//                         [--manuals] [--core N] [--list]
//
// The default set is N documents (36) spread evenly over the sweep's list, then the documents of
// bench/convert_sweep_features.txt, picked for what they draw (transparency groups and soft
// masks, Type 3 text beside them, mesh and function shadings, large images, annotations, CJK
// text, fonts not embedded); --manuals leaves those out, --full takes every document found and
// the feature documents. --list prints the set's paths, one a line, and converts nothing. --keep
// writes the library's jobs to DIR (named by the document's path), for comparing jobs byte for byte
// between builds.
//
// Times are CPU times (user and system), so that other work on the machine does not swell them:
// the library's in-process time is this process's while it converts, with the library started
// once; the processes' times and peaks are read with wait4 when they end. The processes run
// pinned to core N (--core, 0 by default) and are started before this process starts the
// library, so each starts from the same small process; the library's in-process peak is that of
// a child that starts the library, converts and stops.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

const char kFeatureList[] = LARK_SOURCE_DIR "/bench/convert_sweep_features.txt";

const char kConverter[] = LARK_SORVEX_CONVERT;

struct SweepDoc {
  std::string path;
  int pages = 0;
  double libSeconds = 0, processSeconds = 0, popplerSeconds = 0;
  long libPeakKiB = 0, processPeakKiB = 0, popplerPeakKiB = 0;
  bool libOk = false, processOk = false, popplerOk = false;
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

// The installed documents of the feature list, in its order; *missing counts those left out.
std::vector<std::string> FeatureFiles(int* missing) {
  std::vector<std::string> found;
  FILE* list = std::fopen(kFeatureList, "r");
  if (!list) {
    std::fprintf(stderr, "cannot read %s\n", kFeatureList);
    return found;
  }
  char line[1024];
  while (std::fgets(line, sizeof line, list)) {
    char feature[64], package[128], path[800];
    if (line[0] == '#' || std::sscanf(line, "%63s %127s %799s", feature, package, path) != 3) {
      continue;
    }
    if (access(path, R_OK) == 0) {
      found.push_back(path);
    } else {
      ++*missing;
    }
  }
  std::fclose(list);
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

double CpuSeconds(const struct timeval& user, const struct timeval& system) {
  return static_cast<double>(user.tv_sec + system.tv_sec) +
         static_cast<double>(user.tv_usec + system.tv_usec) / 1e6;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs body in a child process (pinned to core when it is not negative); its success, CPU time
// and peak resident set in KiB.
template <typename Body>
bool InChild(Body body, int core, long* peakKiB, double* seconds) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (core >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(core, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *seconds = CpuSeconds(usage.ru_utime, usage.ru_stime);
  *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void QuietOutput() {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
}

bool RunPdftops(const std::string& path) {
  QuietOutput();
  execlp("pdftops", "pdftops", "-level3", path.c_str(), "/dev/null", static_cast<char*>(nullptr));
  return false;
}

bool RunConverter(const std::string& path) {
  QuietOutput();
  execl(kConverter, kConverter, "--level", "3", path.c_str(), "/dev/null",
        static_cast<char*>(nullptr));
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
               "[--no-pdftops] [--manuals] [--core N] [--list]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false, withPdftops = true, features = true, listOnly = false;
  size_t count = 36;
  int core = 0;
  std::string only, keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--full") {
      full = true;
    } else if (arg == "--no-pdftops") {
      withPdftops = false;
    } else if (arg == "--manuals") {
      features = false;
    } else if (arg == "--list") {
      listOnly = true;
    } else if (arg == "--count" && i + 1 < argc) {
      count = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--core" && i + 1 < argc) {
      core = std::atoi(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      return Usage();
    }
  }
  if (withPdftops && !listOnly && std::system("pdftops -v > /dev/null 2>&1") != 0) {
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
  int missingFeatures = 0;
  size_t featureCount = 0;
  if (features) {
    for (std::string& f : FeatureFiles(&missingFeatures)) {
      if (!only.empty() && f.find(only) == std::string::npos) continue;
      if (std::find(files.begin(), files.end(), f) != files.end()) continue;
      files.push_back(std::move(f));
      ++featureCount;
    }
  }
  if (listOnly) {
    for (const std::string& f : files) std::printf("%s\n", f.c_str());
    return files.empty() ? 2 : 0;
  }
  std::printf("%zu PDF files found in %zu packages (%d missing); converting %zu%s\n", found,
              std::size(kSweepPackages) - static_cast<size_t>(missing), missing,
              files.size() - featureCount, full ? " (full set)" : " (--full for all)");
  if (features) {
    std::printf("and %zu documents of the feature list (%d not installed)\n", featureCount,
                missingFeatures);
  }
  if (files.empty()) return 2;

  std::vector<SweepDoc> docs;
  for (const std::string& f : files) docs.push_back(SweepDoc{f});
  // The processes first, from a small process.
  for (SweepDoc& d : docs) {
    double unused = 0;
    d.libOk = InChild([&] { return LibraryInChild(d.path); }, -1, &d.libPeakKiB, &unused);
    d.processOk = InChild([&] { return RunConverter(d.path); }, core, &d.processPeakKiB,
                          &d.processSeconds);
    if (withPdftops) {
      d.popplerOk = InChild([&] { return RunPdftops(d.path); }, core, &d.popplerPeakKiB,
                            &d.popplerSeconds);
    }
  }
  if (SorvexInitialize(nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "the library does not start\n");
    return 1;
  }
  // Times in ms; speed is pdftops' time over ours as a process, above 1 where ours is faster.
  std::printf("%-64s %5s %8s %8s %8s %6s %7s %7s %7s\n", "document", "pages", "lib", "process",
              "pdftops", "speed", "lib MiB", "process", "pdftops");
  for (SweepDoc& d : docs) {
    FILE* out = keep.empty() ? nullptr : std::fopen(KeepName(keep, d.path).c_str(), "wb");
    const double start = ProcessCpuSeconds();
    d.libOk = LibraryConvert(d.path, out, &d.pages) && d.libOk;
    d.libSeconds = ProcessCpuSeconds() - start;
    if (out) std::fclose(out);
    std::string shown = d.path;
    if (shown.size() > 64) shown = "..." + shown.substr(shown.size() - 61);
    const double speed = d.processSeconds > 0 ? d.popplerSeconds / d.processSeconds : 0;
    std::printf("%-64s %5d %8.1f %8.1f %8.1f %6.2f %7.1f %7.1f %7.1f%s%s%s\n", shown.c_str(),
                d.pages, d.libSeconds * 1000, d.processSeconds * 1000, d.popplerSeconds * 1000,
                speed, MiB(d.libPeakKiB), MiB(d.processPeakKiB), MiB(d.popplerPeakKiB),
                d.libOk ? "" : " library failed", d.processOk ? "" : " process failed",
                !withPdftops || d.popplerOk ? "" : " pdftops failed");
  }
  SorvexShutdown();

  // Totals over the documents all converted.
  long pages = 0, slower = 0, higher = 0, libPeak = 0, processPeak = 0, popplerPeak = 0;
  double libTime = 0, processTime = 0, popplerTime = 0;
  for (const SweepDoc& d : docs) {
    if (!d.libOk || !d.processOk || (withPdftops && !d.popplerOk)) continue;
    pages += d.pages;
    libTime += d.libSeconds;
    processTime += d.processSeconds;
    popplerTime += d.popplerSeconds;
    libPeak = std::max(libPeak, d.libPeakKiB);
    processPeak = std::max(processPeak, d.processPeakKiB);
    popplerPeak = std::max(popplerPeak, d.popplerPeakKiB);
    if (d.processSeconds > d.popplerSeconds) ++slower;
    if (d.processPeakKiB > d.popplerPeakKiB) ++higher;
  }
  auto rate = [&](double seconds) { return seconds > 0 ? static_cast<double>(pages) / seconds : 0; };
  std::printf("\n%ld pages\nlibrary in-process: %.1f pages/s, peak %.1f MiB\n", pages,
              rate(libTime), MiB(libPeak));
  std::printf("sorvex-convert: %.1f pages/s, peak %.1f MiB\n", rate(processTime),
              MiB(processPeak));
  if (withPdftops) {
    const double poppler = rate(popplerTime);
    std::printf("pdftops -level3: %.1f pages/s, peak %.1f MiB\n", poppler, MiB(popplerPeak));
    std::printf("ratio: in-process %.2fx, as a process %.2fx the pages per second of pdftops; "
                "as a process slower on %ld and above pdftops' peak on %ld of %zu documents\n",
                poppler > 0 ? rate(libTime) / poppler : 0,
                poppler > 0 ? rate(processTime) / poppler : 0, slower, higher, docs.size());
  }
  return 0;
}
