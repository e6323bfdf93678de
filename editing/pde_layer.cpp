// The layer's start and end on a thread, and its per-thread state.
#include <mutex>

#include "document/pd_make_free.h"
#include "document/pd_utils.h"
#include "editing/images/pde_form.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_oc_content.h"
#include "editing/pde_private.h"
#include "editing/pde_services.h"
#include "editing/writer/pde_content_writer.h"
#include "support/notify/as_notify.h"

namespace {

constexpr Notify_Type kNotifyDocDidCreate = 89;

// The document model's hooks are process-wide: filled by the first thread that starts the layer,
// emptied by the last that ends it. Each hook does nothing on a thread without the layer.
std::mutex gDocProcsLock;
ASInt32 gStartedThreads = 0;
const PDEditingDocProcs kDocProcs = {PDEOnDocWillClose, PDEOnDocDidClose, PDEOnDocWillSave};

void ThreadStop(ASThreadContext* context) {
  EditLayerThreadState* state = context->editLayer;
  if (!state) return;
  // The layer's own end frees everything else; what remains is the record itself.
  context->editLayer = nullptr;
  ASFree(state->zeroBlock);
  ASFree(state);
}

const ASThreadModule kEditLayerThreadModule = {"editing", 0, nullptr, 65, ThreadStop};
AS_REGISTER_THREAD_MODULE(kEditLayerThreadModule);

}  // namespace

EditLayerThreadState* PDEState() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->editLayer : nullptr;
}

EditLayerThreadState* PDEStateEnsure() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.editLayer)
    context.editLayer =
        static_cast<EditLayerThreadState*>(ASCallocOrRaise(1, sizeof(EditLayerThreadState)));
  return context.editLayer;
}

EditLayerThreadState& PDEStartedState() {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->started) ASRaise(kASErrGeneral);
  return *state;
}

void PDEInit() {
  EditLayerThreadState& state = *PDEStateEnsure();
  if (state.started) return;
  try {
    PDFEditReadServerNew();
    PDFEditWriteServerNew();
    PDFEditPrivateServerNew();
    // A thread without a notification registry (a bare core start) makes no documents to hear of.
    ASCatchToCode([] {
      Notify_RegisterProc(kNotifyDocDidCreate, nullptr, NotifyProcOf(PDEOnDocDidCreate), nullptr);
    });
    PDETypeMethodsInit();
    void* block = ASMallocOrRaise(sizeof(PDELiveSet));
    try {
      state.live = new (block) PDELiveSet();
    } catch (...) {
      ASFree(block);
      throw;
    }
    state.started = 1;
    PDEDocRegistryInit();
    PDESharedBlocksInit();
    PDEColorSpaceInit();
    PDESysFontInit();
    PDEFontInit();
  } catch (...) {
    PDETerm();
    throw;
  }
  std::lock_guard<std::mutex> hold(gDocProcsLock);
  if (gStartedThreads++ == 0) {
    PDSetEditingDocProcs(&kDocProcs);
    PDSetEditingProcs(PDEMergeProcs());
    PDEOCSetFormProcs(PDEFormOCProcs());
  }
  state.docProcsCounted = 1;
}

void PDETerm() {
  EditLayerThreadState* state = PDEState();
  if (!state) return;
  ASCatchToCode([] { PDEFontTerm(); });
  ASCatchToCode([] { PDESysFontTerm(); });
  ASCatchToCode([] { PDEColorSpaceTerm(); });
  ASCatchToCode([] { PDESharedBlocksTerm(); });
  ASCatchToCode([] { PDEDocRegistryTerm(); });
  state->started = 0;
  if (state->live) {
    state->live->~PDELiveSet();
    ASFree(state->live);
    state->live = nullptr;
  }
  PDETypeMethodsTerm();
  ASCatchToCode([] {
    Notify_UnregisterProc(kNotifyDocDidCreate, nullptr, NotifyProcOf(PDEOnDocDidCreate), nullptr);
  });
  ASCatchToCode([] { PDFEditServersDestroy(); });
  if (state->docProcsCounted) {
    state->docProcsCounted = 0;
    std::lock_guard<std::mutex> hold(gDocProcsLock);
    if (--gStartedThreads == 0) {
      PDSetEditingDocProcs(nullptr);
      PDSetEditingProcs(nullptr);
      PDEOCSetFormProcs(nullptr);
    }
  }
}
