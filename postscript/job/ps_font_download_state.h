// The per-job font download record of the job generation. The members declared so far are the
// job's client and the table the support layer reads; the font download completes the record.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/core/as_containers.h"
#include "support/streams/as_stm_record.h"

struct PDPrintClient;
struct PSFontRecord;

struct PSFontDownloadState {
  PDPrintClient* client = nullptr;       // the job's client, never null
  ASHashTable* fontMap = nullptr;        // font-engine font -> download record; made on first use
  ASHashTable* downloadTable = nullptr;  // font dict -> PSFontDownloadEntry; made on first use
  ASStm stream = nullptr;                // where font output goes; set before each download
  ASUns32 procsetBits = 0;               // the engine's procsets already in the job
  // Refusing fonts whose permissions forbid embedding stays off in jobs. The generator's option
  // flag (font programs in 7-bit form) is also given whenever the job may not carry binary data.
  ASBool honourPermissions = false;
  ASBool generatorOption = false;
  // Font dicts of the current page's glyph runs, each with an engine reference, and the records
  // of the page's split fonts with their font dicts. Both keep the order of first use: the page
  // end undefines in that order, which must not follow the fonts' addresses.
  std::vector<void*> pageFonts;
  std::vector<std::pair<void*, PSFontRecord*>> pageRecords;
  ASUns32 subsetSerial = 0;  // the last subset tag given to a piece of a split font
  // The composite-font names each Type 0 font's downloads supplied, by engine font: the trailer
  // lists them after the download record is gone.
  std::map<const void*, std::vector<std::string>> suppliedComposites;
};

// Borrowed: the record of a split font of the current page, or null.
PSFontRecord* PSFontPageRecordFind(const PSFontDownloadState* state, const void* font);
