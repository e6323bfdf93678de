// The layer's function-table servers: made at the layer's start ("PDSysFont" at the system-font
// start), each with a first and a second table per thread, built on first request and dropped by
// the destroy procs so that the next request builds them again.
#include "editing/pde_func_tables.h"

#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/pde_private.h"

namespace {

ASFuncTable Build(ASFuncTableServer server, PDEFuncTableKind kind, int which) {
  const PDEFuncTableList& list = PDEFuncTableListOf(kind);
  const ASFuncTableRequest header = {sizeof(ASFuncTableRequest), list.count, list.version};
  ASFuncTable table = ASFuncTableNew(server, &header);
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASUns32 s = 1; s <= list.count; ++s) {
      ASFuncTableProc proc = list.entries[s - 1];
      if (which == 1)
        if (ASFuncTableProc plain = PDEFuncTableSecondEntry(kind, s)) proc = plain;
      ASFuncTableSetHostEntry(table, s, proc, 0);
    }
  });
  if (code) {
    ASFuncTableDestroy(table);
    ASRaise(code);
  }
  return table;
}

template <PDEFuncTableKind kKind, int kWhich>
ASFuncTable Provide(ASFuncTableServer server, ASUns32 version, void*) {
  const PDEFuncTableList& list = PDEFuncTableListOf(kKind);
  // Unsigned, so requests with the top bit set are refused too.
  if (version < list.oldest || version > list.version) return nullptr;
  EditLayerThreadState* state = PDEState();
  if (!state) return nullptr;
  ASFuncTable& slot = state->tables[kKind][kWhich];
  if (!slot) slot = Build(server, kKind, kWhich);
  return slot;
}

void Forget(PDEFuncTableKind kind, int which) {
  EditLayerThreadState* state = PDEState();
  if (!state) return;
  ASFuncTable table = state->tables[kind][which];
  state->tables[kind][which] = nullptr;
  ASFuncTableDestroy(table);
}

template <PDEFuncTableKind kKind>
void DestroyFirst(ASFuncTableServer, void*) {
  Forget(kKind, 0);
}

template <PDEFuncTableKind kKind>
ASInt32 DestroySecond(ASFuncTableServer, void*) {
  Forget(kKind, 1);
  return 0;
}

template <PDEFuncTableKind kKind>
void ServerNew() {
  EditLayerThreadState& state = *PDEStateEnsure();
  if (state.tableServers[kKind]) return;
  state.tableServers[kKind] = ASFuncTableServerNewEx(
      PDEFuncTableListOf(kKind).name, &Provide<kKind, 0>, &DestroyFirst<kKind>, &Provide<kKind, 1>,
      &DestroySecond<kKind>, nullptr);
}

void ServerDestroy(PDEFuncTableKind kind) {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->tableServers[kind]) return;
  ASFuncTableServer server = state->tableServers[kind];
  state->tableServers[kind] = nullptr;
  // Runs both destroy procs, which drop the thread's tables.
  ASFuncTableServerDestroy(server);
}

}  // namespace

void PDFEditReadServerNew() { ServerNew<kPDEEditReadTable>(); }
void PDFEditWriteServerNew() { ServerNew<kPDEEditWriteTable>(); }
void PDFEditPrivateServerNew() { ServerNew<kPDEEditPrivateTable>(); }
void PDESysFontServerNew() { ServerNew<kPDSysFontTable>(); }
void PDESysFontServerTableDestroy() { ServerDestroy(kPDSysFontTable); }

void PDFEditServersDestroy() {
  for (ASUns32 kind = 0; kind < kPDEFuncTableKinds; ++kind)
    ServerDestroy(static_cast<PDEFuncTableKind>(kind));
}
