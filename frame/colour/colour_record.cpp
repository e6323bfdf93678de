// The making and the end of the thread's core record: it holds the colour state, which is made
// and goes with it.
#include <new>

#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/core/core_private.h"
#include "support/core/as_memory.h"

void CoreEnsureThreadGlobals() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (context.coreGlobals) return;
  void* block = ASCallocOrRaise(1, sizeof(CoreThreadGlobals));
  auto* globals = new (block) CoreThreadGlobals();
  ASDLListInit(&globals->openDocs);
  context.coreGlobals = globals;
}

void CoreSetHostScript(ASInt32 script, ASUns8* leadBytes) {
  CoreEnsureThreadGlobals();
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  globals.hostScript = script;
  if (globals.leadBytes != leadBytes) ASFree(globals.leadBytes);
  globals.leadBytes = leadBytes;
}

void CoreDestroyThreadGlobals() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->coreGlobals) return;
  CoreThreadGlobals* globals = context->coreGlobals;
  context->coreGlobals = nullptr;
  // What a stop did not reach goes with the record.
  ASListDestroy(globals->furtherEntries);
  if (globals->pathPrefPath)
    ASFileSysReleasePathName(globals->pathPrefFileSys, globals->pathPrefPath);
  ASFree(globals->leadBytes);
  ASFuncTableDestroy(globals->qorlPrivTable);
  globals->~CoreThreadGlobals();
  ASFree(globals);
}
