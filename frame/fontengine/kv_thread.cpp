// The per-thread font-engine record and font-folder switch.
#include "frame/fontengine/kv_thread.h"

#include <memory>

namespace {

struct ThreadFontState {
  std::unique_ptr<ThreadFontEngineRec> record;
  bool folderSwitch = true;
};

ThreadFontState& State() {
  thread_local ThreadFontState state;
  return state;
}

}  // namespace

ThreadFontEngineRec* ThreadFontEngineRecCreate(TesselGetProcFn getProc, const CKVFontSet& fontSet) {
  ThreadFontState& s = State();
  if (s.record) return s.record.get();
  auto record = std::make_unique<ThreadFontEngineRec>();
  record->getProc = getProc;
  if (fontSet.IsSet()) {
    record->fontSet = fontSet;
  } else {
    record->fontSet = KVFontSetNew(1);
    record->madeFontSet = 1;
  }
  record->docFontSet = KVFontSetNew(1);
  s.record = std::move(record);
  return s.record.get();
}

ThreadFontEngineRec* ThreadFontEngineRecGet() { return State().record.get(); }

void ThreadFontEngineRecFree() {
  ThreadFontState& s = State();
  if (!s.record) return;
  s.record->docFontSet.Reset();
  s.record->fontSet.Reset();
  s.record.reset();
}

bool KVThreadFontFolderSwitch() { return State().folderSwitch; }
void KVThreadSetFontFolderSwitch(bool on) { State().folderSwitch = on; }
