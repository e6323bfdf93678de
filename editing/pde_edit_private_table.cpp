// The "PDFEditPrivate" function table: its server, made at the layer's start, and the thread's two
// tables of it, built on first request. Entries whose operations are not built yet raise
// 0x40000001.
#include "editing/fonts/pde_font.h"
#include "editing/pde_colorspace_grafon.h"
#include "editing/pde_private.h"
#include "editing/pde_resource_ops.h"
#include "editing/pde_shading.h"
#include "editing/pe_utils.h"
#include "editing/writer/pde_colorspace_rgb.h"
#include "editing/writer/pde_stream_objects.h"

// The entries of operations other capabilities bring.
[[noreturn]] void PDEPrivateEntryNotYet();

namespace {

// Selectors run from 1 to this count inclusive, and Provide fills one entry for each. A case added
// to EntryOf for selector 35 would stay out of reach until this number grows with it.
constexpr ASUns32 kEditPrivateCount = 34;
constexpr ASUns32 kEditPrivateVersion = 0x70000;
// Together with the version above this makes an inclusive range: a request for 5 gets null, 6 and
// 0x70000 get the table, 0x70001 gets null.
constexpr ASUns32 kEditPrivateOldest = 6;

void NoOp() {}

// Selectors 1, 6, 8, 9, 11, 12, 13, 19 and 20 have no case and take the default, so building the
// table succeeds and only a call through one of them raises.
ASFuncTableProc EntryOf(ASUns32 selector) {
  switch (selector) {
    case 2: return ASFuncTableProcOf(&PDEColorSpaceToGrafon);
    case 3: return ASFuncTableProcOf(&PDEColorSpaceFromGrafon);
    case 7: return ASFuncTableProcOf(&PDEShadingCreateFromGrafon);
    case 10: return ASFuncTableProcOf(&PDEFontUnsupported);
    case 4:
    case 5:
    case 34: return ASFuncTableProcOf(&ASFuncTableUnimplemented);
    case 14:
    case 15: return ASFuncTableProcOf(&NoOp);
    // The cast picks the argument-free form of an overloaded name; the bare address would be
    // ambiguous.
    case 16: return ASFuncTableProcOf(static_cast<ASInt32 (*)()>(&ASProcReturnZero));
    case 17: return ASFuncTableProcOf(&PDECosObjCopy);
    case 18: return ASFuncTableProcOf(&PDEColorSpaceConvertToRGB);
    case 21: return ASFuncTableProcOf(&PDEReaderCreateFromPage);
    case 22: return ASFuncTableProcOf(&PDEReaderCreate);
    case 23: return ASFuncTableProcOf(&PDEReaderGetNextElem);
    case 24: return ASFuncTableProcOf(&PDEReaderHasMore);
    case 25: return ASFuncTableProcOf(&PDEReaderDestroy);
    case 26: return ASFuncTableProcOf(&PDEWriterCreateForPage);
    case 27: return ASFuncTableProcOf(&PDEWriterCreate);
    case 28: return ASFuncTableProcOf(&PDEWriterCreateWithParams);
    case 29: return ASFuncTableProcOf(&PDEWriterAddElem);
    case 30: return ASFuncTableProcOf(&PDEWriterWriteOut);
    case 31: return ASFuncTableProcOf(&PDEWriterClose);
    case 32: return ASFuncTableProcOf(&PDEGetProperty);
    case 33: return ASFuncTableProcOf(&PDESetProperty);
    default: return ASFuncTableProcOf(&PDEPrivateEntryNotYet);
  }
}

// The template argument fixes which of the thread's two slots is served, so the server gets two
// distinct functions and needs no client data to tell them apart.
template <int kTable>
ASFuncTable Provide(ASFuncTableServer server, ASUns32 version, void*) {
  // Unsigned, so requests with the top bit set are refused too.
  if (version < kEditPrivateOldest || version > kEditPrivateVersion) return nullptr;
  EditLayerThreadState* state = PDEState();
  if (!state) return nullptr;
  ASFuncTable& slot = state->editPrivateTables[kTable];
  // Later requests on the same thread get the same table pointer back.
  if (slot) return slot;
  const ASFuncTableRequest header = {sizeof(ASFuncTableRequest), kEditPrivateCount,
                                     kEditPrivateVersion};
  ASFuncTable table = ASFuncTableNew(server, &header);
  // An error while filling is caught as a code so that the half-filled table can be destroyed
  // before the error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASUns32 s = 1; s <= kEditPrivateCount; ++s)
      ASFuncTableSetHostEntry(table, s, EntryOf(s), 0);
  });
  if (code) {
    ASFuncTableDestroy(table);
    ASRaise(code);
  }
  // The slot is set only once all entries are in place, so a failed build leaves it null and the
  // next request starts afresh.
  return slot = table;
}

// Emptying the slot makes the next request build a new table instead of handing out the destroyed
// one.
void Forget(int which) {
  EditLayerThreadState* state = PDEState();
  if (!state) return;
  ASFuncTableDestroy(state->editPrivateTables[which]);
  state->editPrivateTables[which] = nullptr;
}

void DestroyFirst(ASFuncTableServer, void*) { Forget(0); }
// The server takes a second destroy proc that returns a number, hence the signature that differs
// from DestroyFirst.
ASInt32 DestroySecond(ASFuncTableServer, void*) {
  Forget(1);
  return 0;
}

}  // namespace

// A second call on the same thread keeps the server it finds.
void PDFEditPrivateServerNew() {
  EditLayerThreadState& state = *PDEStateEnsure();
  if (state.editPrivateServer) return;
  state.editPrivateServer = ASFuncTableServerNewEx("PDFEditPrivate", &Provide<0>, &DestroyFirst,
                                                   &Provide<1>, &DestroySecond, nullptr);
}

void PDFEditServersDestroy() {
  EditLayerThreadState* state = PDEState();
  if (!state || !state->editPrivateServer) return;
  ASFuncTableServer server = state->editPrivateServer;
  // Cleared before the destroy, so a call that comes back here through the destroy procs finds no
  // server and returns.
  state->editPrivateServer = nullptr;
  ASFuncTableServerDestroy(server);
  // A server destroyed before its tables were asked for leaves nothing; one asked for has
  // dropped them through its destroy procs.
  Forget(0);
  Forget(1);
}
