// The thread's document-level record. Nothing registers with it yet, so it is an empty record
// of its size.
#include "document/pd_services.h"
#include "frame/core/core_globals.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

void* PDDocLevelRecordNew() { return ASCallocOrRaise(1, kPDDocLevelRecordSize); }

void PDDocLevelTerminate() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) return;
  ASFree(globals->docLevelRecord);
  globals->docLevelRecord = nullptr;
}
