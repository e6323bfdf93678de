// The per-thread font-engine record and font-folder switch.
#include "frame/fontengine/kv_thread.h"

#include <memory>
#include <new>

#include "support/core/as_memory.h"

namespace {

// The record comes from the process tier, so a refused allocation reaches it like any other.
struct RecordFree {
  // The destructor runs by hand and the block then goes to ASProcessFree, because
  // ThreadFontEngineRecCreate builds the record by placement new in an ASProcessMalloc block; a
  // plain delete would not match.
  void operator()(ThreadFontEngineRec* record) const {
    record->~ThreadFontEngineRec();
    ASProcessFree(record);
  }
};
using RecordPtr = std::unique_ptr<ThreadFontEngineRec, RecordFree>;

struct ThreadFontState {
  // A record still held when the thread ends is freed by this holder's destructor.
  RecordPtr record;
  bool folderSwitch = true;
};

ThreadFontState& State() {
  thread_local ThreadFontState state;
  return state;
}

}  // namespace

ThreadFontEngineRec* ThreadFontEngineRecCreate(TesselGetProcFn getProc, const CKVFontSet& fontSet) {
  ThreadFontState& s = State();
  // An existing record wins: getProc and fontSet of a second call are ignored until
  // ThreadFontEngineRecFree has run.
  if (s.record) return s.record.get();
  void* block = ASProcessMalloc(sizeof(ThreadFontEngineRec));
  if (!block) return nullptr;
  RecordPtr record(new (block) ThreadFontEngineRec);
  record->getProc = getProc;
  if (fontSet.IsSet()) {
    record->fontSet = fontSet;
  } else {
    record->fontSet = KVFontSetNew(1);
    record->madeFontSet = 1;
  }
  record->docFontSet = KVFontSetNew(1);
  // Stored only once fully filled in, so State() does not expose a half-built record.
  s.record = std::move(record);
  return s.record.get();
}

ThreadFontEngineRec* ThreadFontEngineRecGet() { return State().record.get(); }

void ThreadFontEngineRecFree() {
  ThreadFontState& s = State();
  if (!s.record) return;
  s.record->docFontSet.Reset();
  s.record->fontSet.Reset();
  // The folder switch is left as it was.
  s.record.reset();
}

bool KVThreadFontFolderSwitch() { return State().folderSwitch; }
void KVThreadSetFontFolderSwitch(bool on) { State().folderSwitch = on; }
