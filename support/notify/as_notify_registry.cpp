// The per-thread registry: list heads by number, nodes from a pool, and removal that defers to
// the broadcast holding a node.
#include "support/core/as_containers.h"
#include "support/core/as_functable.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/notify/as_notify.h"
#include "support/notify/as_notify_private.h"

namespace {

void CheckType(Notify_Type type) {
  if (static_cast<ASUns32>(type) >= static_cast<ASUns32>(kNotifyTypeCount))
    ASRaise(kASErrBadParm, 0);
}

// A registry still there when the support layer stops goes with it.
void NotifyThreadStop(ASThreadContext* context) {
  if (context->notify) Notify_Terminate();
}

const ASThreadModule kNotifyThreadModule = {"notifications", 0, nullptr, 60, NotifyThreadStop};
AS_REGISTER_THREAD_MODULE(kNotifyThreadModule);

}  // namespace

ASNotifyThreadState* NotifyState() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->notify : nullptr;
}

void NotifyUnlinkAndFree(ASNotifyThreadState* state, Notify_Type type, Notify_Node* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    state->lists[type] = node->next;
  if (node->next) node->next->prev = node->prev;
  ASPoolFree(state->pool, node);
}

void Notify_Init() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (context.notify) return;
  auto* state = static_cast<ASNotifyThreadState*>(ASCallocOrRaise(1, sizeof(ASNotifyThreadState)));
  state->lists = static_cast<Notify_Node**>(ASCalloc(kNotifyTypeCount, sizeof(Notify_Node*)));
  if (!state->lists) {
    ASFree(state);
    ASRaise(kASErrNoMemory);
  }
  context.notify = state;
  // The clean-up list is only freed, never run; the entry records who would clean up.
  ASExtensionAddCleanup(reinterpret_cast<ASExtensionCleanupProc>(&Notify_UnregisterClient));
}

void Notify_Terminate() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->notify) return;
  ASNotifyThreadState* state = context->notify;
  ASPoolDestroy(state->pool);
  state->pool = nullptr;
  ASFree(state->lists);
  state->lists = nullptr;
  ASFree(state);
  context->notify = nullptr;
}

void Notify_RegisterProcWithPriority(Notify_Type type, void* client, Notify_Proc proc,
                                     void* clientData, ASInt32 priority) {
  CheckType(type);
  ASNotifyThreadState* state = NotifyState();
  if (!state) ASRaise(kASErrGeneral);
  if (!state->pool) state->pool = ASPoolNew(sizeof(Notify_Node), 0, 0, 0, 0);
  auto* node = static_cast<Notify_Node*>(ASPoolAlloc(state->pool));
  node->proc = proc;
  node->client = client;
  node->clientData = clientData;
  node->priority = priority;
  node->inCall = 0;
  node->removePending = 0;
  Notify_Node* prev = nullptr;
  Notify_Node* at = state->lists[type];
  while (at && at->priority < priority) {
    prev = at;
    at = at->next;
  }
  node->prev = prev;
  node->next = at;
  if (at) at->prev = node;
  if (prev)
    prev->next = node;
  else
    state->lists[type] = node;
}

void Notify_RegisterProc(Notify_Type type, void* client, Notify_Proc proc, void* clientData) {
  Notify_RegisterProcWithPriority(type, client, proc, clientData, 0);
}

void Notify_UnregisterProc(Notify_Type type, void* client, Notify_Proc proc, void* clientData) {
  ASNotifyThreadState* state = NotifyState();
  if (!state || !state->lists) return;
  CheckType(type);
  Notify_Node* node = state->lists[type];
  // A node already pending removal is gone for its clients; a second removal takes the next match.
  while (node && (node->removePending || node->client != client || node->proc != proc ||
                  node->clientData != clientData))
    node = node->next;
  if (!node) return;
  if (node->inCall)
    node->removePending = 1;
  else
    NotifyUnlinkAndFree(state, type, node);
}

void Notify_UnregisterClient(void* client) {
  ASNotifyThreadState* state = NotifyState();
  if (!state || !state->lists) return;
  for (Notify_Type type = 0; type < kNotifyTypeCount; ++type) {
    Notify_Node* node = state->lists[type];
    while (node) {
      Notify_Node* next = node->next;
      if (node->client == client) {
        // A node whose proc is running stays until its broadcast lets it go.
        if (node->inCall)
          node->removePending = 1;
        else
          NotifyUnlinkAndFree(state, type, node);
      }
      node = next;
    }
  }
}
