// The engine binding's per-thread record.
#include "fonts/model/engine/engine_thread.h"

#include <new>

#include "fonts/model/engine/cjk_host_font.h"
#include "fonts/model/engine/engine_encodings.h"
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/font_program_streams.h"
#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/font_thread_state.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

namespace {

// Makes, hands out and frees the engine record that hangs off the calling thread's font state. The
// record is made lazily, by the first request that insists on having one, while a plain query
// answers null instead. Thread stop and the explicit free share one teardown, which returns at
// once when no record is left, so the second of the two finds nothing to do.
void FreeRecord(ASThreadContext* context) {
  if (!context->fonts || !context->fonts->engine) return;
  FontEngineThreadState* state = context->fonts->engine;
  // These steps take no argument, so the record stays attached until they have run. Each has its
  // own catch, so a raise in one doesn't skip the rest.
  ASCatchToCode([] { HostCJKDatabaseFreeAll(); });
  ASCatchToCode([] { CJKCMapEncodingsEnd(); });
  ASCatchToCode([] { HostFontCallbacksFree(); });
  ASCatchToCode([] { EngineFontHandlesFree(); });
  ASCatchToCode([] { DeviceFontsFree(); });
  ASCatchToCode([] { PDFontEngineEncodingsFree(); });
  for (EmbeddedFontCacheEntry* entry : state->embeddedFonts) delete entry;
  state->embeddedFonts.clear();
  // Detached before the delete, so the thread never points at a freed record.
  context->fonts->engine = nullptr;
  delete state;
  FontThreadStateReleaseIfEmpty(context);
}

void EngineThreadStop(ASThreadContext* context) { FreeRecord(context); }

// Before the font records' stop, while the binder and the atom table are there.
const ASThreadModule kEngineThreadModule = {"fontengine-binding", 0, nullptr, 84,
                                            EngineThreadStop};
AS_REGISTER_THREAD_MODULE(kEngineThreadModule);

}  // namespace

FontEngineThreadState& FontEngineThreadStateEnsure() {
  FontThreadState& fonts = FontThreadStateEnsure();
  if (!fonts.engine) {
    fonts.engine = new (std::nothrow) FontEngineThreadState();
    if (!fonts.engine) ASRaise(kASErrNoMemory);
  }
  return *fonts.engine;
}

FontEngineThreadState* FontEngineThreadStateGet() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->fonts ? context->fonts->engine : nullptr;
}

void FontEngineThreadStateFree() {
  if (ASThreadContext* context = ASGetThreadContext()) FreeRecord(context);
}
