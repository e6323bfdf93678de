// The optional-content module's start and end on a thread: the usage-handler map, the handler of
// page changes that drops a stale visibility cache, and the automatic-state switch.
#include "document/pd_page_utils.h"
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

ASUns32 ChangeCount(PDOCContext context) { return PDOCContextGetChangeCount(context); }
ASUns32 ConfigStamp(PDOCContext context) { return PDOCContextGetSerial(context); }

// Sets or clears the drawing option bit; answers its old value.
ASBool SetDrawOption(PDOCContext context, ASBool on) {
  if (!context) return 0;
  const ASBool old = PDOCContextTestFlags(context, 0x1);
  PDOCContextSetFlags(context, 0x1, on);
  return old;
}

// The page layer's optional-content entries; the drawing entries stay as the front end set them.
void InstallPageContentProcs() {
  PDPageContentProcs procs = PDPageGetContentProcs();
  procs.docGetOCContext = PDDocGetOCContext;
  procs.ocGetChangeCount = ChangeCount;
  procs.ocGetConfigStamp = ConfigStamp;
  procs.ocSetDrawOption = SetDrawOption;
  procs.annotIsOCVisible = PDAnnotIsOCVisible;
  procs.ocRelease = PDOCContextRelease;
  PDPageSetContentProcs(&procs);
}

}  // namespace

void OCModuleInit() {
  ContentThreadState* state = OCGetThreadState();
  OCUsageHandlersInstall();
  RegisterPagesChanged(true);
  InstallPageContentProcs();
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
