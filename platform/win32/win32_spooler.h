// Print spooler stand-in. Printer queues are keys under
// HKLM\SYSTEM\CurrentControlSet\Control\Print\Printers\<queue name> in the
// registry store, with the values "Port" and "Printer Driver" (text) and
// optionally "Attributes" and "Status" (numbers). A job is spooled as
// <spool folder>/<queue>/<job id>.data with its description in <job id>.info.
// Failures return false (or 0) and set the thread's last error.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32_error.h"

namespace win32 {

struct PrinterObject;
using HPRINTER = PrinterObject*;

constexpr uint32_t PRINTER_ENUM_LOCAL = 0x2;
constexpr uint32_t JOB_STATUS_SPOOLING = 0x8;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;
constexpr DWORD ERROR_INVALID_DATATYPE = 1804;
constexpr DWORD ERROR_SPL_NO_STARTDOC = 3003;

// Level 2 printer information: the fields the libraries read.
struct PRINTER_INFO_2A {
  char* pServerName;
  char* pPrinterName;
  char* pShareName;
  char* pPortName;
  char* pDriverName;
  char* pComment;
  char* pLocation;
  char* pDatatype;
  uint32_t Attributes;
  uint32_t Status;
  uint32_t cJobs;
};

struct DOC_INFO_1A {
  const char* pDocName;
  const char* pOutputFile;
  const char* pDatatype;
};

struct SYSTEMTIME {
  uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

struct JOB_INFO_1A {
  uint32_t JobId;
  char* pPrinterName;
  char* pMachineName;
  char* pUserName;
  char* pDocument;
  char* pDatatype;
  char* pStatus;
  uint32_t Status;
  uint32_t Priority;
  uint32_t Position;
  uint32_t TotalPages;
  uint32_t PagesPrinted;
  SYSTEMTIME Submitted;
};

// The folder that receives spooled jobs. Until set, the environment variable
// LARK_SPOOL_DIR names it; with neither, starting a document fails.
void Win32SpoolerSetFolder(const std::string& folder);
std::string Win32SpoolerFolder();
// The folder of one queue's jobs (created on the first job).
std::string Win32SpoolerQueueFolder(const char* queueName);

bool OpenPrinterA(const char* printerName, HPRINTER* printer, void* defaults);
// The same with a UTF-16 name.
bool OpenPrinterW(const char16_t* printerName, HPRINTER* printer, void* defaults);
bool ClosePrinter(HPRINTER printer);
// Level 2 only. With a buffer too small (or none) *needed gets the size and
// the last error is ERROR_INSUFFICIENT_BUFFER.
bool GetPrinterA(HPRINTER printer, uint32_t level, uint8_t* buffer, uint32_t size,
                 uint32_t* needed);
bool EnumPrintersA(uint32_t flags, const char* name, uint32_t level, uint8_t* buffer, uint32_t size,
                   uint32_t* needed, uint32_t* returned);
// Level 1 only; the job id, 0 on failure. Only the RAW data type is spooled.
uint32_t StartDocPrinterA(HPRINTER printer, uint32_t level, const DOC_INFO_1A* info);
bool StartPagePrinter(HPRINTER printer);
bool WritePrinter(HPRINTER printer, const void* data, uint32_t size, uint32_t* written);
bool EndPagePrinter(HPRINTER printer);
bool EndDocPrinter(HPRINTER printer);
// Level 1 only; jobs in id order, from index firstJob, at most count.
bool EnumJobsA(HPRINTER printer, uint32_t firstJob, uint32_t count, uint32_t level, uint8_t* buffer,
               uint32_t size, uint32_t* needed, uint32_t* returned);

// The user name and its length with the terminator in *size; false (ERROR_INSUFFICIENT_BUFFER,
// *size the length needed) when it does not fit, or false (1332) when there is none.
bool GetUserNameA(char* buffer, uint32_t* size);
// The name GetUserNameA answers: null the process's user (USER, else the password entry), an
// empty text none at all (tests).
void Win32SetUserName(const char* name);

// 100 ns units since 1601-01-01 UTC, in two halves.
struct FILETIME {
  uint32_t dwLowDateTime, dwHighDateTime;
};
// The clock GetSystemTimeAsFileTime reads: seconds since 1970 UTC; null for the real clock
// (tests).
void Win32SetSystemClock(int64_t (*secondsNow)());
void GetSystemTimeAsFileTime(FILETIME* out);
bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* out);
// Shifts by the local zone's offset from UTC at the present moment.
bool FileTimeToLocalFileTime(const FILETIME* time, FILETIME* out);
// -1, 0 or 1 as a is earlier than, equal to or later than b.
int32_t CompareFileTime(const FILETIME* a, const FILETIME* b);

}  // namespace win32
