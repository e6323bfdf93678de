// The optional-content member of the thread context.
#include "optional-content/pd_oc_records.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

namespace {

// Keeps one ContentThreadState per thread context: OCGetThreadState makes it zeroed on first use,
// and the stop procedure frees it together with the usage handlers it owns.
void ContentThreadStop(ASThreadContext* context) {
  // The handler map hangs off the state, so it must go before the state's memory does.
  OCUsageHandlersRemove(context->content);
  ASFree(context->content);
  context->content = nullptr;
}

const ASThreadModule kContentThreadModule = {"optional content", 0, nullptr, 90, ContentThreadStop};
AS_REGISTER_THREAD_MODULE(kContentThreadModule);

}  // namespace

ContentThreadState* OCGetThreadState() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) ASRaise(kASErrBadParm);
  if (!context->content)
    context->content =
        static_cast<ContentThreadState*>(ASCallocOrRaise(1, sizeof(ContentThreadState)));
  return context->content;
}

ASUns32 OCCurrentPassSerial() { return OCGetThreadState()->ocPassSerial; }

ASUns32 OCNextPassSerial() {
  ContentThreadState* state = OCGetThreadState();
  // Zero is skipped on wrap-around, so a passMark of 0 matches no pass.
  if (++state->ocPassSerial == 0) state->ocPassSerial = 1;
  return state->ocPassSerial;
}
