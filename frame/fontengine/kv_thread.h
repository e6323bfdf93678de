// The per-thread font-engine record: the binder's get-proc function, the thread's font set, the
// document font set and whether the record made the font set; and the thread's font-folder
// switch (on unless turned off), which resource folders are added under.
#pragma once

#include "frame/fontengine/kv_client.h"

struct ThreadFontEngineRec {
  TesselGetProcFn getProc = nullptr;
  CKVFontSet fontSet;
  CKVFontSet docFontSet;
  uint8_t madeFontSet = 0;
};

// Makes the calling thread's record when it has none: a reference on the given font set, or a
// new one (then madeFontSet is 1), and a new empty document font set. Borrowed result; null when
// the thread has no record and none could be made.
ThreadFontEngineRec* ThreadFontEngineRecCreate(TesselGetProcFn getProc, const CKVFontSet& fontSet);
// The calling thread's record (borrowed), or null.
ThreadFontEngineRec* ThreadFontEngineRecGet();
// Drops the record's font sets and frees it.
void ThreadFontEngineRecFree();

bool KVThreadFontFolderSwitch();
void KVThreadSetFontFolderSwitch(bool on);
