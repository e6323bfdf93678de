// Permission to delete temporary GDI fonts, the print-queue test and the sweep.
#include "fonts/programs/gdi_temp_font_cleanup.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/engine/host_fonts.h"
#include "platform/win32/win32_find_files.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "platform/win32/win32_registry.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"

namespace {

constexpr uint32_t kPrinterWorkOffline = 0x400;
constexpr uint32_t kJobsExamined = 100;
constexpr uint32_t kStaleHighWords = 1400;

void UpperCaseInPlace(char* text) {
  for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// The current user's name, upper-cased; false when neither the system nor the registry knows it.
bool CurrentUserName(std::string* out) {
  // 256 characters and the terminator; the name is terminated inside the buffer whatever length
  // the call reports, since that length counts the terminator.
  char name[257] = {};
  uint32_t length = sizeof name;
  if (!win32::GetUserNameA(name, &length)) {
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control", 0,
                             win32::KEY_READ, &key) != 0)
      return false;
    length = sizeof name;
    uint32_t type = 0;
    const win32::LONG read = win32::RegQueryValueExA(key, "Current User", &type,
                                                     reinterpret_cast<uint8_t*>(name), &length);
    win32::RegCloseKey(key);
    if (read != 0) return false;
  }
  name[std::min<uint32_t>(length, sizeof name - 1)] = 0;
  UpperCaseInPlace(name);
  *out = name;
  return true;
}

bool PrinterSkipped(const win32::PRINTER_INFO_2A& printer) {
  return !printer.pPrinterName || (printer.Attributes & kPrinterWorkOffline) ||
         std::strstr(printer.pPrinterName, "Quillform") || printer.Status == 2 ||
         printer.Status == 8 || printer.Status == 0x40 || printer.cJobs == 0;
}

win32::HPRINTER OpenNamedPrinter(const char* name) {
  win32::HPRINTER printer = nullptr;
  if (win32::OpenPrinterA(name, &printer, nullptr)) return printer;
  // The host code page is taken as Latin-1 here: each byte is one UTF-16 unit.
  std::u16string wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  if (win32::OpenPrinterW(wide.c_str(), &printer, nullptr)) return printer;
  return nullptr;
}

// Whether one of the printer's last jobs is a recent PDF job of the user.
bool PrinterHoldsUsersPDFJob(const win32::PRINTER_INFO_2A& info, const std::string& user) {
  const uint32_t first = info.cJobs > kJobsExamined ? info.cJobs - kJobsExamined : 0;
  const uint32_t count = std::min(info.cJobs, kJobsExamined);
  win32::HPRINTER printer = OpenNamedPrinter(info.pPrinterName);
  if (!printer) return false;
  bool found = false;
  uint32_t needed = 0, returned = 0;
  win32::EnumJobsA(printer, first, count, 1, nullptr, 0, &needed, &returned);
  std::vector<uint8_t> buffer(needed + 1);
  if (win32::EnumJobsA(printer, first, count, 1, buffer.data(), needed + 1, &needed, &returned) &&
      returned <= count) {
    auto* jobs = reinterpret_cast<win32::JOB_INFO_1A*>(buffer.data());
    for (uint32_t i = 0; i < returned && !found; ++i) {
      win32::JOB_INFO_1A& job = jobs[i];
      if (job.Status == 2 || job.Status == 4 || job.Status == 0x20) continue;
      if (!job.pUserName || !job.pDocument) continue;
      UpperCaseInPlace(job.pDocument);
      UpperCaseInPlace(job.pUserName);
      found = std::strstr(job.pUserName, user.c_str()) && std::strstr(job.pDocument, ".PDF") &&
              !GDIJobIsStale(job.Submitted);
    }
  }
  win32::ClosePrinter(printer);
  return found;
}

// The full paths of the folder's files that match the prefix.
std::vector<std::string> TempFontFiles(const std::string& folder, const char* prefix) {
  std::vector<std::string> files;
  const std::string pattern = folder + prefix + "*.*";
  WIN32_FIND_DATAA data;
  HFINDFILE find = FindFirstFileA(pattern.c_str(), &data);
  if (!find) return files;
  do {
    if (data.dwFileAttributes & kWin32FileAttributeHidden) files.push_back(folder + data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return files;
}

void RemoveTempFile(ASFileSys fs, const std::string& path) {
  ASCatchToCode([&] {
    ASPathName name =
        ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), path.c_str(), nullptr);
    if (!name) return;
    ASFileSysRemoveFile(fs, name);
    ASFileSysReleasePathName(fs, name);
  });
}

}  // namespace

std::string GDITempFontFolder() { return HostFontTempFolder(); }

ASBool GDITempFontFilesExist() {
  const std::string folder = GDITempFontFolder();
  if (folder.empty()) return false;
  for (const char* prefix : {"ZTS", "ZTR"}) {
    WIN32_FIND_DATAA data;
    if (HFINDFILE find = FindFirstFileA((folder + prefix + "*.*").c_str(), &data)) {
      FindClose(find);
      return true;
    }
  }
  return false;
}

ASBool GDIJobIsStale(const win32::SYSTEMTIME& submitted) {
  win32::FILETIME now, localNow, job, localJob;
  win32::GetSystemTimeAsFileTime(&now);
  win32::FileTimeToLocalFileTime(&now, &localNow);
  if (!win32::SystemTimeToFileTime(&submitted, &job)) return false;
  win32::FileTimeToLocalFileTime(&job, &localJob);
  localJob.dwHighDateTime += kStaleHighWords;
  return win32::CompareFileTime(&localJob, &localNow) < 0;
}

ASBool GDITempFontDeletionAllowed() {
  if (!GDITempFontFilesExist()) return false;
  std::string user;
  if (!CurrentUserName(&user)) return true;
  uint32_t needed = 0, returned = 0;
  win32::EnumPrintersA(win32::PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<uint8_t> buffer(needed + 1);
  if (!win32::EnumPrintersA(win32::PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed + 1,
                            &needed, &returned))
    return true;
  const auto* printers = reinterpret_cast<const win32::PRINTER_INFO_2A*>(buffer.data());
  for (uint32_t i = 0; i < returned; ++i) {
    if (PrinterSkipped(printers[i])) continue;
    if (PrinterHoldsUsersPDFJob(printers[i], user)) return false;
  }
  return true;
}

void PDDocSetGDITempFontDeletion(PDDoc doc) {
  if (!doc) return;
  PDDocSetGDITempFontDeletionFlag(
      doc, PDDocGetMadeGDITempFonts(doc) ? GDITempFontDeletionAllowed() : true);
}

void GDITempFontSweep() {
  const std::string folder = GDITempFontFolder();
  if (folder.empty()) return;
  ASFileSys fs = ASGetTempFileSys();
  // Every job's end sweeps, and the temporary folder may hold thousands of files: it is read once
  // for both kinds (removing a resource file leaves the program files as they are).
  std::vector<std::string> resources, programs;
  for (std::string& path : TempFontFiles(folder, "ZT")) {
    const char kind = path[folder.size() + 2];
    if (kind == 'S')
      resources.push_back(std::move(path));
    else if (kind == 'R')
      programs.push_back(std::move(path));
  }
  // A file whose resource this process still has added serves a font some thread prints with.
  for (const std::string& path : resources) {
    if (Win32GdiFileInUse(path.c_str())) continue;
    RemoveFontResourceA(path.c_str());
    RemoveTempFile(fs, path);
  }
  for (const std::string& path : programs)
    if (!Win32GdiFileInUse(path.c_str())) RemoveTempFile(fs, path);
}
