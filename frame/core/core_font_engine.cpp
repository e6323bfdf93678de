// The core's hold on the thread's font-engine record.
#include <new>

#include "frame/core/core_private.h"
#include "frame/fontengine/kv_thread.h"

void ThreadFontEngineRecEnsure(TesselGetProcFn getProc) {
  ThreadFontEngineRec* record = nullptr;
  // Failure may come as std::bad_alloc or as null; both end as null, so the single raise after the
  // handler covers them.
  try {
    record = ThreadFontEngineRecCreate(getProc, CKVFontSet());
  } catch (const std::bad_alloc&) {
    record = nullptr;
  }
  if (!record) ASRaise(kASErrNoMemory);
}

void ThreadFontEngineRecRelease() { ThreadFontEngineRecFree(); }
