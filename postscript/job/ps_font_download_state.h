// The per-job font download record of the job generation. Only the members that the support
// layer reads are declared so far; the job generation completes the record.
#pragma once

#include "support/core/as_containers.h"

struct PSFontDownloadState {
  ASHashTable* fontMap = nullptr;  // font-engine font -> download record; made on first use
};
