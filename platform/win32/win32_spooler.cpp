/*
 * Runs print queues and jobs from the registry and plain files. Queues are registry keys; a job is
 * "<id>.data" with the raw bytes and "<id>.info" with its fields, in a folder per queue. A
 * document goes through OpenPrinterA, StartDocPrinterA, WritePrinter, EndDocPrinter and
 * ClosePrinter, and the handle carries the open job between them. The listing calls read registry
 * and folder afresh, so they also see other processes' jobs. Folder, user name and clock are
 * process-wide settings under one mutex; the time functions at the end convert FILETIME values.
 */
#include "platform/win32/win32_spooler.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_registry.h"

namespace win32 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrintersKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";

struct QueueInfo {
  std::string name, port, driver;
  uint32_t attributes = 0, status = 0;
};

// Saved as the .info file, except for id, which is taken from the file's name.
struct JobRecord {
  uint32_t id = 0;
  std::string document, datatype, user;
  uint32_t status = 0, pages = 0;
  int64_t submitted = 0;  // seconds since the epoch, UTC
};

// Guards the folder, the user name, their flags and gSecondsNow. It is not recursive, so Folder()
// must not be called while it is held.
std::mutex gMutex;
std::string gFolder;
// Tells a folder set to "" from one never set: the first turns spooling off, the second falls back
// to the environment.
bool gFolderSet = false;

// Returns false so that a caller can set the error and leave in one statement; functions returning
// a number add ", 0".
bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// A failed query or a value of another type reads as empty, so callers cannot tell a missing value
// from an empty one.
std::string ReadText(HKEY key, const char* name) {
  char buf[1024];
  uint32_t size = sizeof buf, type = 0;
  if (RegQueryValueExA(key, name, &type, reinterpret_cast<uint8_t*>(buf), &size) != 0) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  // Stops at the first NUL, or at size when the stored data has none.
  return std::string(buf, strnlen(buf, size));
}

// Absent, failed and non-DWORD values all read as 0.
uint32_t ReadNumber(HKEY key, const char* name) {
  uint32_t v = 0, size = 4, type = 0;
  if (RegQueryValueExA(key, name, &type, reinterpret_cast<uint8_t*>(&v), &size) != 0 ||
      type != REG_DWORD)
    return 0;
  return v;
}

// Touches q only once the key is open. GetPrinterA relies on this to keep its old values when the
// queue has gone.
bool ReadQueue(HKEY printers, const char* name, QueueInfo* q) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(printers, name, 0, KEY_READ, &key) != 0) return false;
  q->name = name;
  q->port = ReadText(key, "Port");
  q->driver = ReadText(key, "Printer Driver");
  q->attributes = ReadNumber(key, "Attributes");
  q->status = ReadNumber(key, "Status");
  RegCloseKey(key);
  return true;
}

bool FindQueue(const char* name, QueueInfo* q) {
  // A backslash separates key levels, and a queue is a direct child of the printers key, so such a
  // name cannot match.
  if (!name || !*name || std::strchr(name, '\\')) return false;
  HKEY printers = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPrintersKey, 0, KEY_READ, &printers) != 0) return false;
  // Keep the stored spelling of the name.
  char stored[256];
  bool found = false;
  for (uint32_t i = 0;; ++i) {
    // Reset on each round, because the call overwrites it with the length of the name it found.
    uint32_t len = sizeof stored;
    int32_t rc = RegEnumKeyExA(printers, i, stored, &len);
    if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    if (rc != 0) continue;
    if (strcasecmp(stored, name) == 0) {
      found = ReadQueue(printers, stored, q);
      break;
    }
  }
  RegCloseKey(printers);
  return found;
}

std::vector<QueueInfo> AllQueues() {
  std::vector<QueueInfo> out;
  HKEY printers = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPrintersKey, 0, KEY_READ, &printers) != 0) return out;
  char name[256];
  for (uint32_t i = 0;; ++i) {
    uint32_t len = sizeof name;
    int32_t rc = RegEnumKeyExA(printers, i, name, &len);
    if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    QueueInfo q;
    // A queue whose key vanishes between the enumeration and the open is left out.
    if (rc == 0 && ReadQueue(printers, name, &q)) out.push_back(q);
  }
  RegCloseKey(printers);
  return out;
}

// Returns a copy taken under the lock; an empty result means there is no spool folder.
std::string Folder() {
  std::lock_guard<std::mutex> g(gMutex);
  if (gFolderSet) return gFolder;
  const char* env = std::getenv("LARK_SPOOL_DIR");
  return env ? env : "";
}

// A file-system-safe, case-folded form of a queue name.
std::string QueueDirName(const std::string& queue) {
  // "Office 1/A" becomes "office%201%2Fa". A leading dot is escaped, so ".." becomes "%2E." and
  // cannot climb out of the spool folder. The percent sign is escaped too, so two names share a
  // folder only if they differ in nothing but ASCII case.
  std::string out;
  char buf[4];
  for (unsigned char c : queue) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        (c == '.' && !out.empty())) {
      out += static_cast<char>(c);
    } else {
      // Percent sign, two hex digits and the NUL fill buf exactly.
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string gUserName;
bool gUserNameSet = false;
int64_t (*gSecondsNow)() = nullptr;

// 100 ns units from 1601 to 1970.
constexpr uint64_t kFileTimeAt1970 = 116444736000000000ull;

// Joins the halves into one count of 100 ns units, on which plain arithmetic and comparison work.
uint64_t FileTimeValue(const FILETIME& t) {
  return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}
FILETIME FileTimeOf(uint64_t value) {
  return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

// Tries USER first, then the account database, then a fixed name, so the result is there even
// without an account entry.
std::string CurrentUser() {
  if (const char* u = std::getenv("USER"); u && *u) return u;
  if (passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return "user";
}

// One line per field; texts cannot hold line breaks, so they are dropped.
std::string Clean(const std::string& s) {
  // Each break becomes one space; left in, it would let a document name begin a new "key=value"
  // line that ReadInfo would take as a field.
  std::string out = s;
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

// Writes a temporary and renames it over the .info file, so a lister sees the old record or the
// new one. The temporary's extension is .tmp, which ListJobs passes over.
bool WriteInfo(const fs::path& dir, const JobRecord& j) {
  std::ostringstream o;
  o << "document=" << Clean(j.document) << "\ndatatype=" << Clean(j.datatype)
    << "\nuser=" << Clean(j.user) << "\nstatus=" << j.status << "\npages=" << j.pages
    << "\nsubmitted=" << j.submitted << "\n";
  fs::path tmp = dir / (std::to_string(j.id) + ".info.tmp");
  {
    // The inner scope closes the stream, and so flushes it, before the rename.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << o.str();
    if (!f) return false;
  }
  std::error_code ec;
  fs::rename(tmp, dir / (std::to_string(j.id) + ".info"), ec);
  return !ec;
}

bool ReadInfo(const fs::path& file, JobRecord* j) {
  std::ifstream f(file);
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    // Splits at the first '=', so a document called "a=b" keeps its whole name. Lines without one
    // and unknown keys are ignored, and fields not found keep their defaults.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "document") j->document = v;
    if (k == "datatype") j->datatype = v;
    if (k == "user") j->user = v;
    if (k == "status") j->status = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    if (k == "pages") j->pages = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    if (k == "submitted") j->submitted = std::strtoll(v.c_str(), nullptr, 10);
  }
  return true;
}

std::vector<JobRecord> ListJobs(const std::string& queue) {
  std::vector<JobRecord> jobs;
  std::string folder = Folder();
  if (folder.empty()) return jobs;
  std::error_code ec;
  // With an error code, a queue folder that does not exist yet gives an empty loop instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(fs::path(folder) / QueueDirName(queue), ec)) {
    if (e.path().extension() != ".info") continue;
    JobRecord j;
    char* end = nullptr;
    std::string stem = e.path().stem().string();
    unsigned long id = std::strtoul(stem.c_str(), &end, 10);
    // The whole stem must be a number: "12x" stops at the x and is skipped. Id 0 is refused
    // because it marks a handle without a document.
    if (stem.empty() || *end != 0 || id == 0 || id > 0xFFFFFFFFul) continue;
    j.id = static_cast<uint32_t>(id);
    if (ReadInfo(e.path(), &j)) jobs.push_back(j);
  }
  // Directory order is unspecified; EnumJobsA needs a fixed order for its index and positions.
  std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return jobs;
}

// Job ids are unique across processes: a counter file under an advisory lock.
uint32_t NextJobId(const std::string& folder) {
  int fd = ::open((folder + "/next-job").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // Held from the read to the write, so two processes cannot take the same number; closing the
  // descriptor releases it.
  flock(fd, LOCK_EX);
  char buf[16] = {};
  // One byte is left unread so that buf stays NUL-terminated for strtoul.
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  uint32_t id = n > 0 ? static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) : 0;
  // A new, empty counter file reads as 0 and gives id 1. After 4294967295 the sum wraps to 0,
  // which would mean failure, so it goes on with 1.
  if (++id == 0) id = 1;
  std::string text = std::to_string(id);
  // Truncating first matters when the number gets shorter: "1" written over "4294967295" would
  // otherwise keep the old digits.
  bool ok = ftruncate(fd, 0) == 0 &&
            pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok ? id : 0;
}

// Lays out records followed by their texts in one caller buffer.
class Packer {
 public:
  // Texts start right behind the recordBytes reserved for the fixed records.
  Packer(uint8_t* buffer, uint32_t size, size_t recordBytes)
      : buffer_(buffer), size_(size), tail_(recordBytes) {}
  // Advances the tail even when the text does not fit, so needed() ends as the full size. With 100
  // record bytes, "RAW" goes to offset 100 and moves the tail to 104. The result is null while
  // measuring or when out of room.
  char* Text(const std::string& s) {
    size_t at = tail_;
    tail_ += s.size() + 1;
    if (!buffer_ || tail_ > size_) return nullptr;
    std::memcpy(buffer_ + at, s.c_str(), s.size() + 1);
    return reinterpret_cast<char*>(buffer_ + at);
  }
  size_t needed() const { return tail_; }
  bool fits() const { return buffer_ && tail_ <= size_; }

 private:
  uint8_t* buffer_;
  uint32_t size_;
  size_t tail_;
};

void FillPrinter(Packer& p, const QueueInfo& q, uint32_t jobs, PRINTER_INFO_2A* out) {
  // Built locally and copied out, so the caller's buffer need not be aligned for the struct. A
  // null out runs the same Text calls just to measure them.
  PRINTER_INFO_2A info{};
  info.pServerName = nullptr;
  info.pPrinterName = p.Text(q.name);
  // Empty texts still take one byte for their NUL, so the caller gets an empty string and not a
  // null pointer.
  info.pShareName = p.Text("");
  info.pPortName = p.Text(q.port);
  info.pDriverName = p.Text(q.driver);
  info.pComment = p.Text("");
  info.pLocation = p.Text("");
  info.pDatatype = p.Text("RAW");
  info.Attributes = q.attributes;
  info.Status = q.status;
  info.cJobs = jobs;
  if (out) std::memcpy(out, &info, sizeof info);
}

// Gives UTC with the milliseconds left at 0.
SYSTEMTIME ToSystemTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  SYSTEMTIME st{};
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  st.wYear = static_cast<uint16_t>(parts.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  st.wDay = static_cast<uint16_t>(parts.tm_mday);
  st.wHour = static_cast<uint16_t>(parts.tm_hour);
  st.wMinute = static_cast<uint16_t>(parts.tm_min);
  st.wSecond = static_cast<uint16_t>(parts.tm_sec);
  return st;
}

}  // namespace

// What an HPRINTER points to: made by OpenPrinterA, freed by ClosePrinter. dataFd is open exactly
// while job.id is non-zero. No lock covers it, so calls on one handle must not overlap.
struct PrinterObject {
  QueueInfo queue;
  JobRecord job;  // id 0 while no document is open
  fs::path dir;
  int dataFd = -1;
  bool inPage = false;
};

// Wins over LARK_SPOOL_DIR from then on, even when the folder is empty.
void Win32SpoolerSetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(gMutex);
  gFolder = folder;
  gFolderSet = true;
}

std::string Win32SpoolerFolder() { return Folder(); }

std::string Win32SpoolerQueueFolder(const char* queueName) {
  return (fs::path(Folder()) / QueueDirName(queueName ? queueName : "")).string();
}

bool OpenPrinterA(const char* printerName, HPRINTER* printer, void*) {
  if (!printer) return Fail(ERROR_INVALID_PARAMETER);
  *printer = nullptr;
  QueueInfo q;
  // FindQueue also turns down a null or empty name, so both end in this error.
  if (!FindQueue(printerName, &q)) return Fail(ERROR_INVALID_PRINTER_NAME);
  *printer = new PrinterObject{q, {}, {}, -1, false};
  return true;
}

bool ClosePrinter(HPRINTER printer) {
  if (!printer) return Fail(ERROR_INVALID_HANDLE);
  // Finishes a document left open, which closes its descriptor and rewrites its record; the handle
  // is freed whatever the outcome.
  if (printer->job.id) EndDocPrinter(printer);
  delete printer;
  return true;
}

bool GetPrinterA(HPRINTER printer, uint32_t level, uint8_t* buffer, uint32_t size,
                 uint32_t* needed) {
  if (!printer || !needed) return Fail(ERROR_INVALID_HANDLE);
  if (level != 2) return Fail(ERROR_INVALID_LEVEL);
  // Starts from the values seen at opening, which stay in use if the lookup below finds nothing.
  QueueInfo q = printer->queue;
  FindQueue(printer->queue.name.c_str(), &q);  // current values when still there
  // The first pass settles the size before any record is written. It may already copy texts that
  // fit; the second pass puts the same texts at the same offsets.
  Packer p(buffer, size, sizeof(PRINTER_INFO_2A));
  uint32_t jobs = static_cast<uint32_t>(ListJobs(q.name).size());
  FillPrinter(p, q, jobs, nullptr);
  *needed = static_cast<uint32_t>(p.needed());
  if (!p.fits()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  Packer fill(buffer, size, sizeof(PRINTER_INFO_2A));
  FillPrinter(fill, q, jobs, reinterpret_cast<PRINTER_INFO_2A*>(buffer));
  return true;
}

bool EnumPrintersA(uint32_t flags, const char* name, uint32_t level, uint8_t* buffer, uint32_t size,
                   uint32_t* needed, uint32_t* returned) {
  if (!needed || !returned) return Fail(ERROR_INVALID_PARAMETER);
  *returned = 0;
  if (level != 2) return Fail(ERROR_INVALID_LEVEL);
  if (!(flags & PRINTER_ENUM_LOCAL) || (name && *name)) {
    *needed = 0;
    return true;  // only the local machine's queues exist here
  }
  std::vector<QueueInfo> queues = AllQueues();
  std::vector<uint32_t> jobs;
  // Counted once and kept, so that both passes below work from the same numbers.
  for (const auto& q : queues) jobs.push_back(static_cast<uint32_t>(ListJobs(q.name).size()));
  size_t records = queues.size() * sizeof(PRINTER_INFO_2A);
  Packer measure(nullptr, 0, records);
  for (size_t i = 0; i < queues.size(); ++i) FillPrinter(measure, queues[i], jobs[i], nullptr);
  *needed = static_cast<uint32_t>(measure.needed());
  // Without queues nothing is needed, and the call succeeds even with a null buffer.
  if (measure.needed() > 0 && (!buffer || size < measure.needed()))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  Packer fill(buffer, size, records);
  auto* out = reinterpret_cast<PRINTER_INFO_2A*>(buffer);
  // Must make the same Text calls as the measuring pass, or the texts could outgrow the size just
  // checked.
  for (size_t i = 0; i < queues.size(); ++i) FillPrinter(fill, queues[i], jobs[i], &out[i]);
  *returned = static_cast<uint32_t>(queues.size());
  return true;
}

uint32_t StartDocPrinterA(HPRINTER printer, uint32_t level, const DOC_INFO_1A* info) {
  if (!printer) return Fail(ERROR_INVALID_HANDLE), 0;
  if (level != 1 || !info) return Fail(ERROR_INVALID_LEVEL), 0;
  // A handle carries one document at a time; the open one has to be ended first.
  if (printer->job.id) return Fail(ERROR_INVALID_PARAMETER), 0;
  // A null data type is accepted and stored as RAW.
  if (info->pDatatype && strcasecmp(info->pDatatype, "RAW") != 0)
    return Fail(ERROR_INVALID_DATATYPE), 0;
  std::string folder = Folder();
  if (folder.empty()) return Fail(ERROR_PATH_NOT_FOUND), 0;
  fs::path dir = fs::path(folder) / QueueDirName(printer->queue.name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Comes after create_directories, since the counter file lives in the spool folder which that
  // call makes when missing.
  uint32_t id = NextJobId(folder);
  if (ec || id == 0) return Fail(ERROR_ACCESS_DENIED), 0;
  JobRecord j;
  j.id = id;
  j.document = info->pDocName ? info->pDocName : "";
  j.datatype = "RAW";
  j.user = CurrentUser();
  j.status = JOB_STATUS_SPOOLING;
  j.submitted = static_cast<int64_t>(std::time(nullptr));
  // O_EXCL makes the open fail when the id already has a data file, rather than mix two jobs'
  // bytes.
  int fd = ::open((dir / (std::to_string(id) + ".data")).c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(ERROR_ACCESS_DENIED), 0;
  // The record is written after the data file exists, so a job that shows up in a listing already
  // has its data file.
  if (!WriteInfo(dir, j)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED), 0;
  }
  // The handle changes only now, when nothing more can fail; after an earlier error it still has
  // no document.
  printer->job = j;
  printer->dir = dir;
  printer->dataFd = fd;
  return id;
}

bool StartPagePrinter(HPRINTER printer) {
  if (!printer) return Fail(ERROR_INVALID_HANDLE);
  if (!printer->job.id) return Fail(ERROR_SPL_NO_STARTDOC);
  // Page calls add nothing to the data. Starting a page twice without an end counts as one page.
  printer->inPage = true;
  return true;
}

bool WritePrinter(HPRINTER printer, const void* data, uint32_t size, uint32_t* written) {
  if (!printer || !written) return Fail(ERROR_INVALID_HANDLE);
  *written = 0;
  if (!printer->job.id) return Fail(ERROR_SPL_NO_STARTDOC);
  if (size && !data) return Fail(ERROR_INVALID_PARAMETER);
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < size) {
    // write may take part of the data, so the rest is offered again from where it stopped.
    ssize_t n = ::write(printer->dataFd, p + done, size - done);
    if (n < 0) {
      // Interrupted by a signal before anything was written: try again. On other errors the caller
      // still learns how many bytes went out.
      if (errno == EINTR) continue;
      *written = done;
      return Fail(ERROR_WRITE_FAULT);
    }
    done += static_cast<uint32_t>(n);
  }
  *written = done;
  return true;
}

bool EndPagePrinter(HPRINTER printer) {
  if (!printer) return Fail(ERROR_INVALID_HANDLE);
  if (!printer->job.id || !printer->inPage) return Fail(ERROR_SPL_NO_STARTDOC);
  printer->inPage = false;
  // Kept in memory; the .info file shows the new count once EndDocPrinter rewrites it.
  ++printer->job.pages;
  return true;
}

bool EndDocPrinter(HPRINTER printer) {
  if (!printer) return Fail(ERROR_INVALID_HANDLE);
  if (!printer->job.id) return Fail(ERROR_SPL_NO_STARTDOC);
  // A page still open is counted before the record is saved.
  if (printer->inPage) EndPagePrinter(printer);
  bool ok = ::close(printer->dataFd) == 0;
  printer->dataFd = -1;
  // Clears JOB_STATUS_SPOOLING, which the record has carried since the start.
  printer->job.status = 0;
  // WriteInfo stands before ok so that the record is saved even when close failed.
  ok = WriteInfo(printer->dir, printer->job) && ok;
  // Reset on failure too: the descriptor is gone, and a remaining id would make ClosePrinter end
  // the document again.
  printer->job = JobRecord{};
  return ok ? true : Fail(ERROR_WRITE_FAULT);
}

// Turns the UTF-16 name into UTF-8 and leaves the checks to OpenPrinterA, including the one for a
// null name.
bool OpenPrinterW(const char16_t* printerName, HPRINTER* printer, void* defaults) {
  if (!printerName) return OpenPrinterA(nullptr, printer, defaults);
  std::string name;
  for (const char16_t* p = printerName; *p; ++p) {
    char32_t c = *p;
    // Looking at p[1] stays in bounds, since it is at worst the terminating zero. An unpaired
    // surrogate is not joined and takes the three-byte branch.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      name += static_cast<char>(c);
    } else if (c < 0x800) {
      name += static_cast<char>(0xC0 | c >> 6);
      name += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Four, six and six bits: 20AC becomes E2 82 AC.
      name += static_cast<char>(0xE0 | c >> 12);
      name += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      name += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      name += static_cast<char>(0xF0 | c >> 18);
      name += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      name += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      name += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return OpenPrinterA(name.c_str(), printer, defaults);
}

// Null goes back to the system's user name; an empty name counts as set and makes GetUserNameA
// fail.
void Win32SetUserName(const char* name) {
  std::lock_guard<std::mutex> g(gMutex);
  gUserNameSet = name != nullptr;
  gUserName = name ? name : "";
}

bool GetUserNameA(char* buffer, uint32_t* size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  std::string name;
  {
    std::lock_guard<std::mutex> g(gMutex);
    name = gUserNameSet ? gUserName : CurrentUser();
  }
  if (name.empty()) return Fail(1332);
  // The size includes the NUL: "ann" needs 4. It is reported on success as well as when the buffer
  // is too small.
  const uint32_t needed = static_cast<uint32_t>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = needed;
  return true;
}

// The function returns whole seconds since 1970; null brings back the real clock.
void Win32SetSystemClock(int64_t (*secondsNow)()) {
  std::lock_guard<std::mutex> g(gMutex);
  gSecondsNow = secondsNow;
}

void GetSystemTimeAsFileTime(FILETIME* out) {
  if (!out) return;
  int64_t (*clock)() = nullptr;
  {
    std::lock_guard<std::mutex> g(gMutex);
    // Copied under the lock but called after its release, so the clock function may itself use
    // calls that take gMutex.
    clock = gSecondsNow;
  }
  if (clock) {
    *out = FileTimeOf(kFileTimeAt1970 + static_cast<uint64_t>(clock()) * 10000000ull);
    return;
  }
  // Nanoseconds divided by 100 give FILETIME units, and a second holds ten million of them.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *out = FileTimeOf(kFileTimeAt1970 + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
                    static_cast<uint64_t>(now.tv_nsec) / 100);
}

bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* out) {
  // FILETIME counts from 1601, so earlier years have no value.
  if (!time || !out || time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 ||
      time->wDay > 31 || time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 ||
      time->wMilliseconds > 999 || time->wYear < 1601)
    return Fail(ERROR_INVALID_PARAMETER);
  tm parts{};
  parts.tm_year = time->wYear - 1900;
  parts.tm_mon = time->wMonth - 1;
  parts.tm_mday = time->wDay;
  parts.tm_hour = time->wHour;
  parts.tm_min = time->wMinute;
  parts.tm_sec = time->wSecond;
  // timegm reads the fields as UTC, whatever the process's time zone.
  const int64_t seconds = static_cast<int64_t>(timegm(&parts));
  // Signed, because dates before 1970 are negative: the start of 1601 gives -116444736000000000,
  // which the offset below brings to exactly 0.
  const int64_t units = seconds * 10000000ll + time->wMilliseconds * 10000ll;
  *out = FileTimeOf(static_cast<uint64_t>(static_cast<int64_t>(kFileTimeAt1970) + units));
  return true;
}

bool FileTimeToLocalFileTime(const FILETIME* time, FILETIME* out) {
  if (!time || !out) return Fail(ERROR_INVALID_PARAMETER);
  // The shift is the zone's offset at this moment, not at the time being converted, so a summer
  // date converted in winter gets the winter offset.
  const time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // Two hours east of UTC is 7200 s, or 72000000000 units; zones to the west give a negative
  // shift.
  const int64_t shift = static_cast<int64_t>(local.tm_gmtoff) * 10000000ll;
  *out = FileTimeOf(static_cast<uint64_t>(static_cast<int64_t>(FileTimeValue(*time)) + shift));
  return true;
}

// Both pointers must be valid, as neither is checked.
int32_t CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const uint64_t x = FileTimeValue(*a), y = FileTimeValue(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

bool EnumJobsA(HPRINTER printer, uint32_t firstJob, uint32_t count, uint32_t level, uint8_t* buffer,
               uint32_t size, uint32_t* needed, uint32_t* returned) {
  if (!printer || !needed || !returned) return Fail(ERROR_INVALID_HANDLE);
  *returned = 0;
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  std::vector<JobRecord> all = ListJobs(printer->queue.name);
  std::vector<JobRecord> jobs;
  // firstJob is a zero-based index into the sorted list, not a job id. With five jobs, firstJob 2
  // and count 2 take indexes 2 and 3, reported as positions 3 and 4.
  for (size_t i = firstJob; i < all.size() && jobs.size() < count; ++i) jobs.push_back(all[i]);
  size_t records = jobs.size() * sizeof(JOB_INFO_1A);
  // Used for both passes, so measuring and writing make the same Text calls in the same order.
  auto fill = [&](Packer& p, JOB_INFO_1A* out) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      JOB_INFO_1A info{};
      info.JobId = jobs[i].id;
      info.pPrinterName = p.Text(printer->queue.name);
      info.pMachineName = p.Text("");
      info.pUserName = p.Text(jobs[i].user);
      info.pDocument = p.Text(jobs[i].document);
      info.pDatatype = p.Text(jobs[i].datatype);
      info.pStatus = nullptr;
      info.Status = jobs[i].status;
      info.Priority = 1;
      info.Position = static_cast<uint32_t>(firstJob + i + 1);
      info.TotalPages = jobs[i].pages;
      info.Submitted = ToSystemTime(jobs[i].submitted);
      if (out) std::memcpy(&out[i], &info, sizeof info);
    }
  };
  Packer measure(nullptr, 0, records);
  fill(measure, nullptr);
  *needed = static_cast<uint32_t>(measure.needed());
  // An empty selection needs no bytes and succeeds with a null buffer and zero jobs returned.
  if (measure.needed() > 0 && (!buffer || size < measure.needed()))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  Packer p(buffer, size, records);
  fill(p, reinterpret_cast<JOB_INFO_1A*>(buffer));
  *returned = static_cast<uint32_t>(jobs.size());
  return true;
}

}  // namespace win32
