// The optional-content module's start and end on a thread: the usage-handler map, the handler of
// page changes that drops a stale visibility cache, and the automatic-state switch.
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_services.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"
#include "support/notify/as_notify.h"

void OCUsageHandlersInstall();

namespace {

// Nothing in this library can install the host's automatic-state switch, so without one the
// print context would never apply the document's Print rules: answer yes.
ASBool AutoStateAlwaysEnabled() { return 1; }

void RegisterPagesChanged(bool on) {
  // A thread without a notification registry (a bare core start) has nothing to hear.
  ASCatchToCode([&] {
    if (on)
      Notify_RegisterProc(24, nullptr, NotifyProcOf(&OCDocPagesChangedProc), nullptr);
    else
      Notify_UnregisterProc(24, nullptr, NotifyProcOf(&OCDocPagesChangedProc), nullptr);
  });
}

}  // namespace

void OCModuleInit() {
  ContentThreadState* state = OCGetThreadState();
  OCUsageHandlersInstall();
  RegisterPagesChanged(true);
  if (!state->autoStateEnabled) state->autoStateEnabled = AutoStateAlwaysEnabled;
}

void OCModuleTerminate() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->content) return;
  RegisterPagesChanged(false);
  OCUsageHandlersRemove(context->content);
  if (context->content->autoStateEnabled == AutoStateAlwaysEnabled)
    context->content->autoStateEnabled = nullptr;
}

// The names the core start and stop call.
void POSBindStatics() { OCModuleInit(); }
void PDOCTerminate() { OCModuleTerminate(); }
