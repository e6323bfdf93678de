// The per-job font download record of the job generation. The members declared so far are the
// job's client and the table the support layer reads; the font download completes the record.
#pragma once

#include "support/core/as_containers.h"

struct PDPrintClient;

struct PSFontDownloadState {
  PDPrintClient* client = nullptr;  // the job's client, never null
  ASHashTable* fontMap = nullptr;   // font-engine font -> download record; made on first use
};
