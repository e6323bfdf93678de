// The module's per-thread state: the cached line-end texts and the running evaluation.
#include <new>

#include "support/core/as_thread.h"
#include "support/texteval/texteval_private.h"

namespace {

// Each thread's state hangs off a cabinet slot, is made on first request and is freed here at
// thread stop. Without cabinet pools the slot is not touched.
void TextEvalStop(ASThreadContext* context) {
  if (!context->cabinetPools) return;
  ASTextEvalThreadState** slot = ASCabTextEvalSlot();
  ASTextEvalThreadState* state = *slot;
  if (!state) return;
  for (ASText t : {state->blank, state->cr, state->crlf}) {
    if (t) ASTextDestroy(t);
  }
  delete state;
  *slot = nullptr;
}

// Before the cabinets (50), which keep the slot.
const ASThreadModule kTextEvalModule = {"text evaluation", 0, nullptr, 40, TextEvalStop};
AS_REGISTER_THREAD_MODULE(kTextEvalModule);

ASText Cached(ASText ASTextEvalThreadState::*member, const char* text) {
  ASTextEvalThreadState& state = ASTextEvalState();
  // A failed creation leaves the member null, so the caller gets null and the next call tries
  // again.
  if (!(state.*member)) ASCatchToCode([&] { state.*member = ASTextFromScriptText(text, 0); });
  return state.*member;
}

}  // namespace

ASTextEvalThreadState& ASTextEvalState() {
  ASTextEvalThreadState** slot = ASCabTextEvalSlot();
  if (!*slot) {
    *slot = new (std::nothrow) ASTextEvalThreadState();
    // The nothrow allocation gives null on failure, raised here as an error; the slot stays null,
    // so a later call can retry.
    if (!*slot) ASRaise(kASErrNoMemory);
  }
  return **slot;
}

ASText ASTextCachedBlank() { return Cached(&ASTextEvalThreadState::blank, " "); }
ASText ASTextCachedCR() { return Cached(&ASTextEvalThreadState::cr, "\r"); }
ASText ASTextCachedCRLF() { return Cached(&ASTextEvalThreadState::crlf, "\r\n"); }
