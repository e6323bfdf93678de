// The per-job font download state that the conversion makes before the job and frees after it.
#include "postscript/job/ps_font_download_state.h"

#include "postscript/job/pd_print_client.h"
#include "postscript/job/ps_font_callbacks.h"
#include "postscript/job/ps_font_download.h"
#include "support/core/as_errors.h"

PSFontDownloadState* PSFontDownloadStateNew(PDPrintClient* client) {
  if (!client) ASRaise(0x40000003);
  auto* state = new PSFontDownloadState;
  state->client = client;
  return state;
}

void PSFontDownloadStateFree(PSFontDownloadState* state) {
  if (!state) return;
  PSFontDownloadTableDestroy(state);
  PSFontCallbacksFree(state);
  if (state->fontMap) ASHashTableDestroy(state->fontMap);
  delete state;
}

PSFontRecord* PSFontPageRecordFind(const PSFontDownloadState* state, const void* font) {
  // A page splits few fonts: a search in first-use order is enough.
  for (const auto& [key, record] : state->pageRecords)
    if (key == font) return record;
  return nullptr;
}
