// The servers of the published tables: made by the core start and kept in the thread context;
// each builds its table (and the second one where there is one) on the first request it serves.
#include "frame/tables/frame_tables.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

constexpr ASUns32 Index(FrameTable table) { return static_cast<ASUns32>(table); }

// Looks the state up without making it, so the destroy callbacks and FrameTableServer get null
// before the first create or after the stop. StateOrRaise is the variant that allocates.
FrameFunctionTables* State() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->frameTables : nullptr;
}

FrameFunctionTables& StateOrRaise() {
  ASThreadContext& context = ASThreadContextOrRaise();
  // The memory must come zeroed: Create and Provide read a null slot as "not made yet".
  if (!context.frameTables) {
    context.frameTables =
        static_cast<FrameFunctionTables*>(ASCallocOrRaise(1, sizeof(FrameFunctionTables)));
  }
  return *context.frameTables;
}

ASFuncTable Build(FrameTable table, ASFuncTableServer server, bool second) {
  const FrameTableLayout& layout = FrameTableLayoutOf(table);
  ASFuncTable t = nullptr;
  if (table == FrameTable::kExtPrint) {
    t = ASFuncTableNewCounted(server, layout.count);
  } else {
    const ASFuncTableRequest header = {sizeof(ASFuncTableRequest), layout.count, layout.version};
    t = ASFuncTableNew(server, &header);
  }
  // A raise while an entry is being set must not leak the half-filled table, so it is caught, the
  // table destroyed and the code raised again. The slot in Provide then stays null and the next
  // request builds from the start.
  const ASErrorCode code = ASCatchToCode([&] {
    // Selectors count from 1, and layout.count is itself a valid one.
    for (ASUns32 s = 1; s <= layout.count; ++s) {
      if (FrameTableSkipsSelector(table, s)) continue;
      ASFuncTableProc proc = FrameTableEntry(table, s, second);
      // An operation that has no entry is still set, to the raising stub, and so takes the same
      // path as the others. Only a skipped selector is left as the new table had it.
      if (!proc) proc = ASFuncTableProcOf(&ASFuncTableUnimplemented);
      if (table == FrameTable::kExtPrint) {
        // The checked replacement refuses a selector outside the table.
        ASFuncTableReplace(t, s, ASExtensionWrapProc(ASGetHostExtension(), proc), 0);
      } else {
        ASFuncTableSetHostEntry(t, s, proc, FrameTableEntryFlags(table, s));
      }
    }
  });
  if (code) {
    ASFuncTableDestroy(t);
    ASRaise(code);
  }
  return t;
}

// The void* argument carries nothing, so table and edition are fixed as template arguments, which
// gives one callback for each pair used in Create.
template <FrameTable kTable, bool kSecond>
ASFuncTable Provide(ASFuncTableServer server, ASUns32 version, void*) {
  // The version is tested before the state is touched: a refused one, such as 0x70006 for
  // CoreTool, answers null and leaves the slot empty.
  if (!FrameTableServes(kTable, version)) return nullptr;
  FrameFunctionTables& state = StateOrRaise();
  ASFuncTable& slot = kSecond ? state.companions[Index(kTable)] : state.tables[Index(kTable)];
  if (!slot) slot = Build(kTable, server, kSecond);
  return slot;
}

template <FrameTable kTable>
void Destroy(ASFuncTableServer, void*) {
  FrameFunctionTables* state = State();
  if (!state) return;
  ASFuncTableDestroy(state->tables[Index(kTable)]);
  // With the slot null again, a later Provide builds a new table instead of handing out the
  // destroyed one.
  state->tables[Index(kTable)] = nullptr;
}

template <FrameTable kTable>
ASInt32 DestroySecond(ASFuncTableServer, void*) {
  FrameFunctionTables* state = State();
  if (!state) return 0;
  ASFuncTableDestroy(state->companions[Index(kTable)]);
  state->companions[Index(kTable)] = nullptr;
  return 0;
}

template <FrameTable kTable>
void Create() {
  FrameFunctionTables& state = StateOrRaise();
  ASFuncTableServer& slot = state.servers[Index(kTable)];
  // A repeated create keeps the server already made and does not register a second one under the
  // same name.
  if (slot) return;
  const char* name = FrameTableLayoutOf(kTable).name;
  if constexpr (kTable == FrameTable::kPDModel || kTable == FrameTable::kCoreTool ||
                kTable == FrameTable::kPDSWrite) {
    slot = ASFuncTableServerNewEx(name, &Provide<kTable, false>, &Destroy<kTable>,
                                  &Provide<kTable, true>, &DestroySecond<kTable>, nullptr);
  } else {
    slot = ASFuncTableServerNew(name, &Provide<kTable, false>, &Destroy<kTable>, nullptr);
  }
}

}  // namespace

void FrameTableServersCreate() {
  Create<FrameTable::kPDModel>();
  Create<FrameTable::kCoreTool>();
  Create<FrameTable::kASExtra>();
  Create<FrameTable::kPDMetadata>();
  Create<FrameTable::kLarkColorHFT>();
  Create<FrameTable::kLarkColorPrivateHFT>();
  Create<FrameTable::kExtPrint>();
}

void FrameStructureServersCreate() {
  Create<FrameTable::kPDSRead>();
  Create<FrameTable::kPDSWrite>();
}

void FrameTableServersDestroy() {
  ASThreadContext* context = ASGetThreadContext();
  FrameFunctionTables* state = context ? context->frameTables : nullptr;
  if (!state) return;
  // The later servers go first, as they were made last.
  constexpr FrameTable kOrder[] = {FrameTable::kPDSWrite,     FrameTable::kPDSRead,
                                   FrameTable::kPDModel,      FrameTable::kCoreTool,
                                   FrameTable::kASExtra,      FrameTable::kPDMetadata,
                                   FrameTable::kLarkColorHFT, FrameTable::kLarkColorPrivateHFT,
                                   FrameTable::kExtPrint};
  for (FrameTable table : kOrder) {
    ASFuncTableServer& server = state->servers[Index(table)];
    // The caught code is dropped on purpose, so that one server that raises does not keep the rest
    // from being destroyed.
    if (server) ASCatchToCode([&] { ASFuncTableServerDestroy(server); });
    server = nullptr;
  }
  // The pointer is cleared only after the loop, because Destroy and DestroySecond reach their
  // slots through the context.
  context->frameTables = nullptr;
  ASFree(state);
}

ASFuncTableServer FrameTableServer(FrameTable table) {
  FrameFunctionTables* state = State();
  return state ? state->servers[Index(table)] : nullptr;
}
