// The spooler's job folder reader over any job files: the input is up to 16 files split at NUL
// bytes, each "<stem>\n<description>" written as <stem>.info in the queue's folder. Listing
// the jobs sizes its buffer exactly, keeps every text inside it, and gives the same jobs in id
// order however the list is asked for.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_spooler.h"

using namespace win32;

namespace {

// Turns fuzz input into job files in a print queue's folder, lists them through the Win32 printer
// calls and checks the answers against each other. A one-time setup makes a temporary tree, points
// the registry and spooler layers at it and fills both paths here, so it must come before anything
// else. Each input then refills the queue folder, lists all jobs in one call and lists them again
// one by one for comparison. The tree lasts for the whole process and is removed at exit.
std::filesystem::path gFolder;
std::filesystem::path gQueue;

void SetUp() {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/fuzz_spool_XXXXXX";
  FuzzCheck(mkdtemp(name) != nullptr, "temporary folder");
  gFolder = name;
  // The path was constructed before this handler is registered, so it is destroyed after the
  // handler has run. The error_code form keeps a failed removal from throwing during exit.
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
  });
  std::filesystem::create_directories(gFolder / "registry");
  std::filesystem::create_directories(gFolder / "spool");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the registry layer is given its folder.
  std::ofstream(gFolder / "registry" / "HKLM.reg")
      << "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Cutter One]\n"
         "\"Port\"=sz:USB001\n"
         "\"Printer Driver\"=sz:Tarvel TQ 200\n";
  Win32RegistrySetFolder((gFolder / "registry").string());
  Win32SpoolerSetFolder((gFolder / "spool").string());
  gQueue = Win32SpoolerQueueFolder("Cutter One");
}

void WriteJobs(const uint8_t* data, size_t size) {
  std::error_code ec;
  // Jobs of the previous input are cleared first, so a result depends on the current input alone.
  std::filesystem::remove_all(gQueue, ec);
  std::filesystem::create_directories(gQueue);
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  // For the seven bytes of a, newline, 1, NUL, b, newline, 2, the pieces start at 0 and 4, and the
  // next start of 8 ends the loop. A trailing NUL gives one last empty piece, which is skipped
  // below but still counts towards the 16.
  for (int files = 0; files < 16 && at <= input.size(); ++files) {
    size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    const std::string piece = input.substr(at, end - at);
    at = end + 1;
    // Without a newline find gives npos, and the minimum makes the whole piece the stem.
    const size_t line = std::min(piece.find('\n'), piece.size());
    std::string stem = piece.substr(0, std::min<size_t>(line, 100));
    if (stem.empty()) continue;
    // A slash would split the name into folders, so a/b becomes a_b. Pieces that end up with the
    // same stem share one file, and the last one wins.
    for (char& c : stem) {
      if (c == '/') c = '_';
    }
    std::ofstream out(gQueue / (stem + ".info"), std::ios::binary);
    // Without a newline, line + 1 is past the end, where substr would throw; the minimum gives an
    // empty description instead.
    out << piece.substr(std::min(line + 1, piece.size()));
  }
}

// Holds the texts as its own strings, because the pointers in a JOB_INFO_1A lead into a buffer
// that is gone once List returns.
struct Job {
  uint32_t id, status, pages;
  std::string user, document, datatype;
  uint16_t year;
};

// The terminator must lie inside the buffer too, and the search for it stops at the buffer's end,
// so an unterminated text is reported without being read past.
bool Inside(const std::vector<uint8_t>& buffer, const char* text) {
  if (text == nullptr) return false;
  const auto* begin = reinterpret_cast<const char*>(buffer.data());
  const char* end = begin + buffer.size();
  return text >= begin && text < end && std::memchr(text, 0, end - text) != nullptr;
}

// The jobs from firstJob on, at most count; the buffer is sized by a first call.
std::vector<Job> List(HPRINTER printer, uint32_t firstJob, uint32_t count) {
  uint32_t needed = 0, returned = 0;
  if (EnumJobsA(printer, firstJob, count, 1, nullptr, 0, &needed, &returned)) {
    FuzzCheck(needed == 0 && returned == 0, "only an empty list fits no buffer");
    return {};
  }
  FuzzCheck(GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed >= sizeof(JOB_INFO_1A),
            "the size of the list is asked");
  std::vector<uint8_t> buffer(needed);
  FuzzCheck(!EnumJobsA(printer, firstJob, count, 1, buffer.data(), needed - 1, &needed, &returned),
            "one byte less does not fit");
  FuzzCheck(EnumJobsA(printer, firstJob, count, 1, buffer.data(), needed, &needed, &returned),
            "the asked size fits");
  FuzzCheck(returned >= 1 && returned <= count && returned * sizeof(JOB_INFO_1A) <= needed,
            "records fit the buffer");
  std::vector<Job> jobs;
  for (uint32_t i = 0; i < returned; ++i) {
    JOB_INFO_1A info;
    // Copied out, so the record is read from a properly aligned object and not through a cast byte
    // pointer.
    std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
    FuzzCheck(Inside(buffer, info.pPrinterName) && Inside(buffer, info.pMachineName) &&
                  Inside(buffer, info.pUserName) && Inside(buffer, info.pDocument) &&
                  Inside(buffer, info.pDatatype),
              "texts lie in the buffer");
    FuzzCheck(std::strcmp(info.pPrinterName, "Cutter One") == 0, "the queue's name");
    // Positions count from 1 over the whole queue: with firstJob 2 the first record returned has
    // position 3.
    FuzzCheck(info.JobId != 0 && info.Position == firstJob + i + 1, "ids and positions");
    jobs.push_back({info.JobId, info.Status, info.TotalPages, info.pUserName, info.pDocument,
                    info.pDatatype, info.Submitted.wYear});
    // Equal ids are accepted, since the comparison only refuses a step down.
    FuzzCheck(jobs.size() == 1 || jobs[jobs.size() - 2].id <= info.JobId, "jobs in id order");
  }
  return jobs;
}

bool Same(const Job& a, const Job& b) {
  return a.id == b.id && a.status == b.status && a.pages == b.pages && a.user == b.user &&
         a.document == b.document && a.datatype == b.datatype && a.year == b.year;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser runs once, at the first input, so later inputs reuse the same folders.
  static const bool started = (SetUp(), true);
  (void)started;
  if (size > (1 << 16)) return 0;
  WriteJobs(data, size);
  HPRINTER printer = nullptr;
  // The lower-case name must still find the queue, while List expects the registry's own spelling
  // back.
  FuzzCheck(OpenPrinterA("cutter one", &printer, nullptr), "the queue opens");
  const std::vector<Job> all = List(printer, 0, 0xFFFFFFFFu);
  for (uint32_t from = 0; from < all.size(); ++from) {
    const std::vector<Job> one = List(printer, from, 1);
    FuzzCheck(one.size() == 1 && Same(one[0], all[from]), "one job at a time is the same job");
  }
  // Starting just past the last job must take the early return in List, where no buffer is needed.
  FuzzCheck(List(printer, static_cast<uint32_t>(all.size()), 5).empty(), "nothing past the end");
  ClosePrinter(printer);
  return 0;
}
