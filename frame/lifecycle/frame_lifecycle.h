// The library's lifecycle behind the exports: the process-wide start count and start lock, the
// copies of the host's start records, the start and stop of the outside libraries, the staged
// per-thread start and stop, error texts, and client file systems with the temporary folder.
#pragma once

#include <cstdint>
#include <mutex>

#include "frame/exports/sorvex.h"
#include "imaging/tessel_binder_start.h"
#include "platform/tessel/tessel.h"
#include "support/core/as_errors.h"
#include "support/core/as_types.h"
#include "support/text/as_progress.h"

// ---- Outside libraries ----
// The start and stop entries of the outside libraries, in start order. Each start returns
// non-zero on success (the binder's returns its get-proc function, or null).
struct FrameOutsideLibs {
  TesselGetProcFn (*binderStart)(const TesselBinderStartValues& values);  // ordinal 12 and bind
  int32_t (*binderStop)();                                                // unbind, ordinal 4
  int32_t (*huekoStart)(TesselGetProcFn getProc, int32_t flags);
  int32_t (*huekoStop)();
  int32_t (*grafonStart)(TesselGetProcFn getProc, int32_t options);
  int32_t (*grafonStop)();
  int32_t (*blitraStart)(TesselGetProcFn getProc);
  int32_t (*blitraStop)();
  int32_t (*utilsStart)(TesselGetProcFn getProc);
  int32_t (*utilsStop)();
  int32_t (*kernovaStart)(TesselGetProcFn getProc, int32_t cacheOption, int32_t option2,
                          int32_t option3);
  int32_t (*kernovaStop)();
};
// The library's own entries.
const FrameOutsideLibs& FrameOutsideLibsDefault();
// Test seam: the entries the next starts and stops call (null: the library's own). The table
// must outlive its use.
void FrameOutsideLibsInstall(const FrameOutsideLibs* libs);

// Codes of the library start (error system 14).
constexpr ASErrorCode kFrameErrBinder = 0x400E0001;
constexpr ASErrorCode kFrameErrHueko = 0x400E0002;
constexpr ASErrorCode kFrameErrBlitra = 0x400E0003;
constexpr ASErrorCode kFrameErrGrafon = 0x400E0004;
constexpr ASErrorCode kFrameErrKernova = 0x400E0005;
constexpr ASErrorCode kFrameErrNoMemory = 0x400E0006;
constexpr ASErrorCode kFrameErrTesselUtils = 0x400E0007;
// The binder client cannot be bound at the per-thread start.
constexpr ASErrorCode kFrameErrBinderClient = 0x40090001;

// ---- Library lifecycle (the six lifecycle exports) ----
SorvexError FrameInitialize(const SorvexMemProcs* memProcs, const SorvexResourceDirs* dirs,
                            const SorvexStartOptions* options);
void FrameShutdown();
SorvexError FrameIdle();
SorvexAPIVersion FrameSetVersion(SorvexAPIVersion version);
void FramePrivInitialize(const SorvexPrivParams* params);

constexpr SorvexAPIVersion kSorvexAPIVersionDefault = 0x4E0078;

// The process-wide start lock; re-entrant on the thread that holds it.
std::recursive_mutex& FrameStartLock();
int32_t FrameStartCount();
// 1 while the library is stopped (host memory procedures then use the stored client data).
bool FrameRunningFlag();
SorvexAPIVersion FrameAPIVersion();
// Borrowed: the copies kept for the life of the start count (null when none).
const SorvexMemProcs* FrameStoredMemProcs();
const SorvexResourceDirs* FrameStoredResourceDirs();
const SorvexStartOptions* FrameStoredStartOptions();
const SorvexPrivParams* FramePrivParams();
// The library's module handle, stored when the library is loaded.
void* FrameModuleHandle();

// The cache sizes chosen at the start that brought the count to 1.
struct FrameCacheSizes {
  int32_t imageCache;        // bytes
  int32_t objectBodyBudget;  // bytes, the least the object layer keeps
  uint32_t jpxMemoryLimit;   // bytes, 0: none
};
FrameCacheSizes FrameCurrentCacheSizes();

// ---- Per-thread library start and stop ----
struct LibraryMemProcs {
  void* (*alloc)(void* clientData, size_t size);
  void* (*realloc)(void* clientData, void* block, size_t size);
  void (*free)(void* clientData, void* block);
  size_t (*available)(void* clientData);
  void* clientData;
};

struct LibraryStartRec {
  uint32_t size;  // sizeof(LibraryStartRec)
  uint32_t flags;
  void* moduleHandle;
  ASUns16** dirs;  // count 16-bit strings
  int32_t count;
  LibraryMemProcs* memProcs;
  ResourceLocatorProcs* locator;
  uint32_t unused1;
  ASUns16** secondDirs;  // optional, count entries, each may be null
  ASUns16* extraText1;
  ASUns16* extraText2;
  uint32_t unused2[2];
};

// What the library start hands over: the binder's get-proc function, and the font set the start
// makes (null while the font engine gives none).
struct FrameStartPair {
  TesselGetProcFn getProc;
  void* fontSet;
};

// Under the start lock. 0, or the code of the step that failed with everything undone.
ASErrorCode FrameThreadStart(LibraryStartRec* record, FrameStartPair* pair);
// On the calling thread; takes the start lock only for the process-wide end.
void FrameThreadStop();
// Makes sure the thread has its font-engine state and registered font folders.
void FrameFontSetup();
// Drops the thread's font caches when the host's cache options ask for it.
void FrameFontSetRelease();
// Threads whose per-thread start has completed and not yet been stopped.
int32_t FrameClientCount();
// The calling thread's start count (0 without a start).
int32_t FrameThreadStartCount();
// The calling thread's resource directories as given to the start (16-bit strings, each byte
// widened); borrowed until the thread's last stop. Null and 0 without a start.
const ASUns16* const* FrameThreadResourceDirs(int32_t* count);
// The 8-bit bytes of a widened directory string, for names that go back to the file system.
// A new block (ASFree), never null.
char* FrameNarrowDirectory(const ASUns16* dir);

// Test seam: the next per-thread start raises code when it reaches step (1..14).
void FrameTestFailThreadStartStep(int32_t step, ASErrorCode code);

// ---- Error texts ----
char* FrameGetErrorString(ASErrorCode code, char* buffer, int32_t length);
// The thread's error text procedure: registered texts, "Bad error code" for systems without
// texts, otherwise the library's string resources. Returns the length of the text written.
ASInt32 FrameErrorTextProc(ASErrorCode code, char* buffer, ASInt32 length);
// The name of the font that a conversion failed to find (the calling thread's; null empties it).
void FrameSetMissingFontName(const char* name);
// The text 0x20030001 gives after a conversion whose font download failed ("Error in downloading
// font: ..."); null or "" gives the code's own text again.
void FrameSetFontDownloadError(const char* text);
// Makes sure the message tables of every error system are among the string resources.
void FrameRegisterErrorTexts();

// ---- Client file systems and temporary files ----
constexpr int32_t kFrameClientFileSysSlots = 10;
SorvexFileSys* FrameCreateFileSys(const SorvexClientFileSys* client);
void FrameDestroyFileSys(SorvexFileSys* fileSys);
SorvexFileSys* FrameDefaultFileSys();
SorvexBool FrameSetTempFileSys(SorvexFileSys* fileSys);
SorvexBool FrameSetTempPath(SorvexPathName path);
// Clears the calling thread's slot set (every successful start does).
void FrameClientFileSysReset();
// Frees the calling thread's slot record (its last stop does).
void FrameClientFileSysFree();

// ---- The print-port interface ----
// Served to the binder once per process by the print port; installed before the library starts
// (the table must outlive the process's use of it). Without a table nothing is served.
struct FramePrintPortProcs {
  int32_t (*serve)();  // 1 when served
  void (*withdraw)();
};
void FrameSetPrintPortProcs(const FramePrintPortProcs* procs);
