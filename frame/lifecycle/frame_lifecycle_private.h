// Shared by the files of the lifecycle module: the per-thread state of the library frame and the
// operations of library-frame capabilities that other issues build (their entries are in
// not_yet.cpp).
#pragma once

#include "frame/lifecycle/frame_lifecycle.h"
#include "support/core/as_functable.h"
#include "support/core/as_thread.h"

constexpr ASInt32 kFrameMissingFontNameSize = 256;

// ASThreadContext::frame.
struct FrameThreadState {
  int32_t startCount;
  void* memClientData;
  TesselGetProcFn getProc;    // the binder's, as handed to the start
  void* fontSetHolder;        // the font set made at the start (null while the engine gives none)
  LibraryStartRec startCopy;  // its directory strings are this record's own
  int32_t fontSetupDone;
  void* psResourceCache;  // the PostScript resource cache list
  ASFuncTableServer qorlPriv;
  void* securityHandler;
  char missingFontName[kFrameMissingFontNameSize];
  char fontDownloadError[kFrameMissingFontNameSize];  // the text of a failed font download
};

// Borrowed: the calling thread's state, or null.
inline FrameThreadState* FrameThread() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->frame : nullptr;
}

// ---- Library-frame operations of other issues (not_yet.cpp) ----
// The persist data store and the print-port interface served to the binder.
void FrameServePersistDataStore();
void FrameWithdrawPersistDataStore();
void FrameServePrintPortInterface();
void FrameWithdrawPrintPortInterface();
// The JPEG 2000 library and the built-in procedure table.
void KodrixStart();
void KodrixStop();
void JPXRegisterBuiltInProcs();
void JPXSetMemoryLimit(uint32_t bytes);
// The thread's PostScript resource cache (entries released last to first, then the list).
void PSResourceCacheRelease(void* cache);
// The metadata toolkit.
void PDMetadataToolkitTerminate();

// The outside libraries' entries in force (the library's own unless a test installed others).
const FrameOutsideLibs& FrameOutsideLibsCurrent();

// The cache sizes applied at the start that brings the count to 1.
void FrameApplyCacheSizes();

// Text number of message 0 of an error system, -1 when it has no texts of its own.
ASInt32 FrameErrorTextBase(ASUns32 system);
