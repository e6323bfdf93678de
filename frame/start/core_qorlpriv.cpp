// The private function table "QorlPriv": one table per thread, built at the first request.
#include "cos/cos_tessel_stream.h"
#include "document/pd_doc_walk.h"
#include "document/pd_thumb.h"
#include "frame/start/start_private.h"

namespace {

// Entry 33 passes its arguments on in its own order.
ASInt32 QorlPrivPagePassEx(void*, void* second, void* third, void* fourth) {
  // The first argument is dropped and a literal 0 goes in second, so a call with (p, q, r, s)
  // reaches the page pass as (r, 0, q, s).
  return PDDocPagePass(third, 0, second, fourth);
}

void QorlPrivClearThreeWords(ASUns32* record) {
  if (record) record[0] = record[1] = record[2] = 0;
}

struct QorlPrivEntry {
  ASUns32 selector;
  ASFuncTableProc proc;
};

// Selectors are written out because the numbering has gaps: 10, 13 and 19 have no row, so 33 rows
// fill a table of 36 slots. The selector, not the row's position, picks the slot, so rows may move
// but a number that callers use must keep its procedure.
const QorlPrivEntry kEntries[] = {
    {1, ASFuncTableProcOf(&PDDocRewriteURLs)},
    {2, ASFuncTableProcOf(&PDDocSigFlagsTest)},
    {3, ASFuncTableProcOf(&PDDocRemoveSignatureFields)},
    {4, ASFuncTableProcOf(&PDPageHasThumb)},
    {5, ASFuncTableProcOf(&PDPageSetThumbImage)},
    {6, ASFuncTableProcOf(&PDPageAcquireThumbnail)},
    {7, ASFuncTableProcOf(&PDThumbRelease)},
    {8, ASFuncTableProcOf(&PDThumbGetImageInfo)},
    {9, ASFuncTableProcOf(&PDThumbGetIndexedLookup)},
    {11, ASFuncTableProcOf(&PDPageSetGroup)},
    {12, ASFuncTableProcOf(&PDMemoryReclaim)},
    {14, ASFuncTableProcOf(&PDFontPrintFlags)},
    {15, ASFuncTableProcOf(&CoreGetRenderPref)},
    {16, ASFuncTableProcOf(&CoreSetRenderPref)},
    {17, ASFuncTableProcOf(&CoreSetPSOption)},
    {18, ASFuncTableProcOf(&PDDocNewSharingCosDoc)},
    {20, ASFuncTableProcOf(&CosStreamOperation)},
    {21, ASFuncTableProcOf(&PDPageGetCoverBBox)},
    {22, ASFuncTableProcOf(&CoreResetColorSettings)},
    {23, ASFuncTableProcOf(&CoreThreadLibraryStop)},
    {24, ASFuncTableProcOf(&PDDoc_CreateEmpty)},
    {25, ASFuncTableProcOf(&ASGetThreadSerial)},
    {26, ASFuncTableProcOf(&QorlPrivClearThreeWords)},
    {27, ASFuncTableProcOf(&TesselNoOpProc<>)},
    {28, ASFuncTableProcOf(&PDDocHasDocMDP)},
    {29, ASFuncTableProcOf(&CoreSetAnnotHidden)},
    {30, ASFuncTableProcOf(&CoreGetAnnotHidden)},
    {31, ASFuncTableProcOf(&CoreSetAnnotDrawValue)},
    {32, ASFuncTableProcOf(&CoreGetAnnotDrawValue)},
    {33, ASFuncTableProcOf(&QorlPrivPagePassEx)},
    {34, ASFuncTableProcOf(&CoreSetWorkingCMYKProfile)},
    {35, ASFuncTableProcOf(&CoreSetWorkingGrayProfile)},
    {36, ASFuncTableProcOf(&CoreSetWorkingRGBProfile)},
};

// A version up to the table's own gets the same table, so 0x10000 and 0x70000 share one while
// 0x70001 gets null. A thread without globals also gets null, since the finished table is kept
// there for later requests.
ASFuncTable QorlPrivProvide(ASFuncTableServer server, ASUns32 version, void*) {
  if (version > kQorlPrivVersion) return nullptr;
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  if (!g) return nullptr;
  if (g->qorlPrivTable) return g->qorlPrivTable;
  const ASFuncTableRequest request = {sizeof(ASFuncTableRequest), kQorlPrivCount, kQorlPrivVersion};
  ASFuncTable table = ASFuncTableNew(server, &request);
  // If wrapping or replacing an entry raises, the half-filled table is destroyed. It was not
  // stored yet, so the next request builds a new one.
  try {
    ASExtension host = ASGetHostExtension();
    for (const QorlPrivEntry& entry : kEntries)
      ASFuncTableReplaceEntry(table, entry.selector, ASExtensionWrapProc(host, entry.proc), 0);
  } catch (...) {
    ASFuncTableDestroy(table);
    throw;
  }
  g->qorlPrivTable = table;
  return table;
}

// Clearing the pointer lets a later request build a fresh table instead of returning the destroyed
// one. A thread without globals, or one that has not asked for the table, has nothing to free.
void QorlPrivRelease(ASFuncTableServer, void*) {
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  if (!g || !g->qorlPrivTable) return;
  ASFuncTableDestroy(g->qorlPrivTable);
  g->qorlPrivTable = nullptr;
}

}  // namespace

ASFuncTableServer QorlPrivServerCreate() {
  return ASFuncTableServerNew("QorlPriv", QorlPrivProvide, QorlPrivRelease, nullptr);
}

void QorlPrivServerDestroy(ASFuncTableServer server) { ASFuncTableServerDestroy(server); }
