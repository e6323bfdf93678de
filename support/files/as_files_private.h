// Internals shared by the sources of the file layer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/files/as_files.h"

// The entry `member` of fs when the size word covers it whole, else null.
#define AS_FS_ENTRY(fs, member) \
  ((fs)->size >= offsetof(ASFileSysProcs, member) + sizeof((fs)->member) ? (fs)->member : nullptr)

// The entry, raising 0x40000009 when it is missing.
#define AS_FS_REQUIRE(fs, member) \
  (AS_FS_ENTRY(fs, member) ? (fs)->member : (ASRaise(kASErrNotImplemented), (fs)->member))

inline ASFileSys ASFileSysOrDefault(ASFileSys fs) { return fs ? fs : ASGetDefaultFileSys(); }

// Heap strings handed to callers (freed with ASFree).  Null on allocation failure.
char* ASFilesStrDup(const char* s);
char* ASFilesStrDup(const std::string& s);
// As above, raising 0x40000002 on failure.
char* ASFilesStrDupOrRaise(const std::string& s);

// Per-thread state of the file layer (the thread context's `files` member).
struct ASRangeCacheThread;
struct ASFileThreadState {
  ASPathName tempFolder = nullptr;  // of the default file system
  ASFileSys tempFileSys = nullptr;
  std::vector<ASFile> openFiles;
  ASUns32 waitingReads = 0;
  ASBool threadFlag = 0;
  ASUns32 tickLast = 0;
  ASUns32 tickHigh = 0;
  ASRangeCacheThread* rangeCache = nullptr;
};
// The calling thread's state, made on first use (raises 0x40000001 without a context).
ASFileThreadState& ASFilesThread();

// Clocks, replaceable by tests: calendar seconds and a millisecond tick count.
using ASFilesSecondsProc = ASUns32 (*)();
using ASFilesMillisProc = ASUns32 (*)();
void ASFilesSetClocks(ASFilesSecondsProc seconds, ASFilesMillisProc millis);
ASUns32 ASFilesNowSeconds();
ASUns32 ASFilesNowMillis();

// Publishes the file layer's "LarkSupport" entries and registry hooks (once).
bool ASFilesPublishSupportEntries();

// Range-cache teardown for the thread (frees the thread's cache file and slots).
void ASRangeCacheThreadFree(ASFileThreadState& state);

// An open file.
struct _t_ASFileRec {
  ASPathName path;  // the file's own copy
  ASFileSys fileSys;
  ASMDFile handle;
  ASRangeCache rangeCache;
  ASRangeRequestLists* pending;  // exists exactly when rangeCache does
  ASFilePos64 position;
  ASUns32 status;  // kASFileStatusStopped, kASFileStatusTimedOut
  ASUns32 waiting;
  ASUns16 mode;
  ASBool large;
  ASUns32 requestTime;
  ASUns32 timeout;
  ASUns32 reserved;
};
enum : ASUns32 { kASFileStatusStopped = 0x1, kASFileStatusTimedOut = 0x2 };
constexpr ASUns32 kASFileRangeTimeout = 300;
