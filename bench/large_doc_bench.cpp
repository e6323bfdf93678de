// Converting a long project-made document (text and one shared image on every page, made by
// bench/large_doc_fixture.py) into level-3 PostScript at two sizes, 1,000 and 10,000 pages by
// default, to show that a conversion's time grows linearly with its pages and its peak memory
// does not grow with them beyond the document's own tables. Prints each size's time and peak
// resident memory, then the ratios of the large size to the small one against the limits: time
// at most 1.2 times the page ratio (12x for ten times the pages), peak at most 1.5x.
//
//     large_doc_bench [--small N] [--large N] [--runs N] [--dir DIR]
//
// Each conversion runs in a child process that starts the library, converts (the time taken
// there, without the start, is sent back through a pipe, as wall-clock and as the process's
// CPU time) and stops; its peak resident set is read when it ends (wait4). With --runs above 1
// the two sizes run in turn, so a change in the machine's load falls on both, and the median
// of each figure counts. The ratios are taken of the CPU times, which time spent waiting for a
// busy core does not swell.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/exports/sorvex.h"

namespace {

struct Measure {
  bool ok = false;
  int pages = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKiB = 0;
  long long bytes = 0;
};

struct ChildReport {
  int pages;
  double seconds;
  double cpuSeconds;
  long long bytes;
};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int32_t CountBytes(const void*, int32_t count, void* clientData) {
  if (count <= 0) return 0;
  *static_cast<long long*>(clientData) += count;
  return count;
}

bool ConvertInChild(const std::string& path, ChildReport* report) {
  if (SorvexInitialize(nullptr, nullptr, nullptr) != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  SorvexDocHandle* doc = nullptr;
  bool ok = SorvexOpenDocument(nullptr, path.c_str(), nullptr, &doc, nullptr) == 0;
  if (ok) {
    report->pages = SorvexGetPageCount(doc);
    SorvexConvertParams params = *SorvexDefaultParams();
    params.a.psLevel = 3;
    ok = SorvexConvert(doc, CountBytes, &params, nullptr, 612, 792, &report->bytes) == 0;
    SorvexCloseDocument(doc);
  }
  report->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report->cpuSeconds = ProcessCpuSeconds() - cpuStart;
  SorvexShutdown();
  return ok;
}

Measure Convert(const std::string& path) {
  Measure m;
  int fds[2];
  if (pipe(fds) != 0) return m;
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) {
    close(fds[0]);
    ChildReport report{};
    const bool ok = ConvertInChild(path, &report);
    const bool sent = write(fds[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    _exit(ok && sent ? 0 : 1);
  }
  close(fds[1]);
  ChildReport report{};
  const bool received = read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.ok = received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.pages = report.pages;
  m.seconds = report.seconds;
  m.cpuSeconds = report.cpuSeconds;
  m.bytes = report.bytes;
  m.peakKiB = usage.ru_maxrss;
  return m;
}

bool MakeDocument(int pages, const std::string& path) {
  const std::string command = "/usr/bin/python3 " LARK_SOURCE_DIR "/bench/large_doc_fixture.py " +
                              std::to_string(pages) + " " + path;
  return std::system(command.c_str()) == 0;
}

template <class Field>
double Median(const std::vector<Measure>& runs, Field field) {
  std::vector<double> values;
  for (const Measure& m : runs) values.push_back(static_cast<double>(m.*field));
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Usage() {
  std::fprintf(stderr, "usage: large_doc_bench [--small N] [--large N] [--runs N] [--dir DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int small = 1000, large = 10000, runs = 1;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--small") {
      small = std::atoi(argv[++i]);
    } else if (arg == "--large") {
      large = std::atoi(argv[++i]);
    } else if (arg == "--runs") {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--dir") {
      dir = argv[++i];
    } else {
      return Usage();
    }
  }
  if (small < 1 || large <= small || runs < 1) return Usage();
  bool made = false;
  if (dir.empty()) {
    char name[] = "/tmp/lark-large-doc-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return 2;
    dir = name;
    made = true;
  }

  const int sizes[2] = {small, large};
  std::string paths[2];
  for (int k = 0; k < 2; ++k) {
    paths[k] = dir + "/large_" + std::to_string(sizes[k]) + ".pdf";
    if (access(paths[k].c_str(), R_OK) != 0 && !MakeDocument(sizes[k], paths[k])) {
      std::fprintf(stderr, "python3 could not make %s\n", paths[k].c_str());
      return 2;
    }
  }
  std::vector<Measure> runsOf[2];
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      const Measure m = Convert(paths[k]);
      if (!m.ok || m.pages != sizes[k]) {
        std::fprintf(stderr, "the library failed to convert %s\n", paths[k].c_str());
        return 1;
      }
      runsOf[k].push_back(m);
    }
  }
  if (made) {
    for (const std::string& path : paths) std::remove(path.c_str());
    rmdir(dir.c_str());
  }

  double cpu[2], peak[2];
  std::printf("%8s %10s %10s %10s %12s %12s\n", "pages", "seconds", "cpu s", "pages/s",
              "peak MiB", "job MiB");
  for (int k = 0; k < 2; ++k) {
    const double seconds = Median(runsOf[k], &Measure::seconds);
    cpu[k] = Median(runsOf[k], &Measure::cpuSeconds);
    peak[k] = Median(runsOf[k], &Measure::peakKiB);
    std::printf("%8d %10.2f %10.2f %10.1f %12.1f %12.1f\n", sizes[k], seconds, cpu[k],
                sizes[k] / cpu[k], peak[k] / 1024.0,
                static_cast<double>(runsOf[k].front().bytes) / (1024.0 * 1024.0));
  }
  if (runs > 1) {
    std::printf("\ncpu-time ratio of each turn:");
    for (int i = 0; i < runs; ++i)
      std::printf(" %.2f", runsOf[1][static_cast<size_t>(i)].cpuSeconds /
                               runsOf[0][static_cast<size_t>(i)].cpuSeconds);
    std::printf("\n");
  }

  const double pageRatio = static_cast<double>(large) / small;
  const double timeRatio = cpu[1] / cpu[0];
  const double peakRatio = peak[1] / peak[0];
  const double timeLimit = 1.2 * pageRatio;
  std::printf("\ntime ratio %.2fx for %.0fx the pages (limit %.1fx): %s\n", timeRatio, pageRatio,
              timeLimit, timeRatio <= timeLimit ? "linear" : "NOT linear");
  std::printf("peak ratio %.2fx (limit 1.5x): %s\n", peakRatio,
              peakRatio <= 1.5 ? "flat" : "NOT flat");
  return timeRatio <= timeLimit && peakRatio <= 1.5 ? 0 : 1;
}
