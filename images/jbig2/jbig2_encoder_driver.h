// The JBIG2 encoder: a sequence of pages sharing one symbol store, written as embedded segments
// or as a sequential file. Every call answers a small result code (0 success).
#pragma once

#include <cstdint>

#include "images/jbig2/jbig2_encode_private.h"

struct JBIG2EncodeParams;

struct JBIG2PageEncoder {
  JBIG2PackedBitmap page;  // owned from JBIG2EncoderEncodePage on
  const JBIG2PackedBitmap* residue;
  const JBIG2PackedBitmap* genericSource;
  JBIG2InstanceList* instances;
  JBIG2AreaDetector* areas;
  int32_t firstNewSymbol;
  JBIG2MatchThresholds thresholds;
  JBIG2HalftoneArea* halftoneAreas;
  int32_t halftoneAreaCount;
};

struct JBIG2Encoder {
  uint32_t pageNumber;
  JBIG2PageEncoder pageEncoder;
  JBIG2ByteBuffer output;
  JBIG2SymbolStore store;
  uint32_t nextSegment;
  uint32_t lastSymbolDict;
};

// The store is emptied after a page that leaves it this full.
constexpr int32_t kJBIG2StoreResetSymbols = 10000;

int32_t JBIG2EncoderInit(JBIG2Encoder* encoder);
void JBIG2EncoderFree(JBIG2Encoder* encoder);
int32_t JBIG2EncoderWriteFileHeader(JBIG2Encoder* encoder, bool pagesUnknown, uint32_t pageCount);
// Takes the page (1 = black, padding bits 0) whatever the result.
int32_t JBIG2EncoderEncodePage(JBIG2Encoder* encoder, JBIG2PackedBitmap* page, uint32_t quality,
                               bool completeFile, bool halftone);

// The encode filter's work: rows (ceil(Width/8) bytes each, 0 = black unless InvertImage) to a
// new ASMalloc block and its length, or null.
uint8_t* JBIG2EncodeRows(const uint8_t* rows, const JBIG2EncodeParams* params, uint32_t* length);
