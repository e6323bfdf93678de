// Records and steps of the JBIG2 encoder shared by its files: the MQ encoder and integer
// procedures, generic coding, symbol extraction, the symbol store and matching, dictionary and
// text region data, halftone and large areas. Every step answers a small result code (0 success).
#pragma once

#include <cstdint>

#include "images/jbig2/jbig2_private.h"

// ---- MQ encoder, integer procedures, generic coding ----------------------------------------

struct JBIG2MQEncoder {
  uint32_t c;
  uint32_t a;
  uint8_t b;  // formed, not yet written
  int32_t counter;
  JBIG2ByteBuffer* output;
  JBIG2ContextTable* contexts;  // the 16-bit generic table, owned
  // Sticky: 3 once the output refused a byte, so a cut stream never passes as coded.
  int32_t status;
};

int32_t JBIG2ContextTableCreate(JBIG2MQEncoder* e, uint32_t n);
void JBIG2ContextTableFree(JBIG2MQEncoder* e);
// INITENC: takes back the last byte of the output (the data header is always there); 13 when
// the output is empty.
int32_t JBIG2MQEncoderStart(JBIG2MQEncoder* e, JBIG2ByteBuffer* output);
int32_t JBIG2MQEncode(JBIG2MQEncoder* e, int decision, uint8_t* state, uint8_t* mps);
int32_t JBIG2MQByteOut(JBIG2MQEncoder* e);
// Ends the coded data with 0xFF 0xAC; the encoder's status (3 when any byte was refused).
int32_t JBIG2MQFlush(JBIG2MQEncoder* e);

// Procedures are numbered as JBIG2IntProc.
constexpr int kJBIG2EncodeProcs = kJBIG2IntProcs;
struct JBIG2IntEncoder {
  uint8_t symCodeLen;
  uint32_t prev;
  uint8_t* states[kJBIG2EncodeProcs];
  uint8_t* mps[kJBIG2EncodeProcs];
  JBIG2MQEncoder* encoder;
};

int32_t JBIG2IntEncoderInit(JBIG2IntEncoder* ie, uint8_t symCodeLen);
void JBIG2IntEncoderFree(JBIG2IntEncoder* ie);
int32_t JBIG2IntEncodeBit(JBIG2IntEncoder* ie, int proc, int bit);
int32_t JBIG2IntEncodeBits(JBIG2IntEncoder* ie, int proc, uint32_t value, int n);
int32_t JBIG2IntEncode(JBIG2IntEncoder* ie, int proc, int32_t value);
int32_t JBIG2IntEncodeOOB(JBIG2IntEncoder* ie, int proc);

// Codes rows 0..height-1, pixels 0..width-1 of the bitmap with GBTEMPLATE 0, TPGDON 0 and the
// nominal AT pixels in the encoder's 16-bit contexts.
int32_t JBIG2GenericEncode(JBIG2MQEncoder* e, uint32_t height, uint32_t width,
                           const JBIG2Bitmap* bitmap);

// ---- Symbol store, extraction and matching ------------------------------------------------

// Grid cells: 1 ink, 0 background near ink, 2 background far from ink.
struct JBIG2Component {
  int32_t width;
  int32_t height;
  uint8_t* grid;  // height rows of width bytes
  int32_t pixelCount;
};
JBIG2Component* JBIG2ComponentNew(int32_t width, int32_t height);
void JBIG2ComponentDelete(JBIG2Component* c);

struct JBIG2PointList {
  int32_t count;
  int32_t capacity;
  int32_t* points;  // row, column pairs
  int32_t growthStep;
};
void JBIG2PointListInit(JBIG2PointList* list, int32_t step);
int32_t JBIG2PointListAdd(JBIG2PointList* list, int32_t row, int32_t column);
void JBIG2PointListFree(JBIG2PointList* list);

struct JBIG2StoreSymbol {
  JBIG2Component* component;  // owned
  int32_t instanceCount;
  uint8_t* accumulator;  // (height + 4) x (width + 4) counters; matchable symbols only
  int32_t index;
  uint16_t matchable;
  JBIG2StoreSymbol* next;  // in its class cell
};

constexpr int kJBIG2MaxHoles = 8;
constexpr int kJBIG2ClassSize = 100;
constexpr int kJBIG2GridSize = 104;

struct JBIG2SymbolStore {
  int32_t count;
  int32_t capacity;
  int32_t growthStep;
  JBIG2StoreSymbol** symbols;  // index = symbol ID; dropped entries are null
  // [holes][height][width] heads of matchable symbols, newest first (8 x 100 x 100).
  JBIG2StoreSymbol** classes;
};

int32_t JBIG2SymbolStoreInit(JBIG2SymbolStore* store, int32_t step);
void JBIG2SymbolStoreFree(JBIG2SymbolStore* store);
// The new symbol's index, or -1 when memory is short (the component is then still the caller's).
int32_t JBIG2SymbolStoreAdd(JBIG2SymbolStore* store, JBIG2Component* component, int holes,
                            bool matchable);
// Map from (old index - first) to new index, or null; free with JBIG2Free.
int32_t* JBIG2SymbolStoreSortNew(JBIG2SymbolStore* store, int32_t first);
void JBIG2SymbolStoreDropUnmatchable(JBIG2SymbolStore* store, int32_t first);
inline JBIG2StoreSymbol*& JBIG2ClassCell(JBIG2SymbolStore* s, int holes, int h, int w) {
  return s->classes[(holes * kJBIG2ClassSize + h) * kJBIG2ClassSize + w];
}

struct JBIG2SymbolInstance {
  int32_t s;
  int32_t t;
  int32_t symbol;
};
struct JBIG2InstanceList {
  int32_t count;
  int32_t capacity;
  JBIG2SymbolInstance* instances;
  int32_t growthStep;
};
void JBIG2InstanceListInit(JBIG2InstanceList* list);
int32_t JBIG2InstanceListAdd(JBIG2InstanceList* list, int32_t s, int32_t t, int32_t symbol);
void JBIG2InstanceListRemap(JBIG2InstanceList* list, const int32_t* map, int32_t first);
void JBIG2InstanceListFree(JBIG2InstanceList* list);

struct JBIG2MatchThresholds {
  double inkFraction;
  double backgroundFraction;
  double pixelCountFraction;
  int32_t neighbourCap;
  uint16_t symbolCodingOff;
};
void JBIG2MatchThresholdsSet(JBIG2MatchThresholds* t, uint32_t quality);

// The four 104 x 104 grids of one page.
struct JBIG2ScratchGrids {
  uint8_t* work;  // padded component, then the matcher's component grid
  uint8_t* visited;
  uint8_t* candidate;
  uint8_t* difference;
};
int32_t JBIG2ScratchGridsInit(JBIG2ScratchGrids* g);
void JBIG2ScratchGridsFree(JBIG2ScratchGrids* g);

struct JBIG2MatchResult {
  int32_t symbol;
  int32_t dy;
  int32_t dx;
};
struct JBIG2MatchBudget {
  int32_t p;  // weight budget
  int32_t q;  // neighbour limit
  int32_t k;
};
JBIG2MatchBudget JBIG2MatchBudgets(const JBIG2MatchThresholds* t, int32_t v, int32_t w, int32_t m);
bool JBIG2MatchSymbol(JBIG2SymbolStore* store, const JBIG2MatchThresholds* t,
                      const JBIG2Component* component, int holes, JBIG2ScratchGrids* grids,
                      JBIG2MatchResult* result);
void JBIG2UpdateRepresentative(JBIG2SymbolStore* store, int32_t symbol,
                               const JBIG2Component* component, int32_t dy, int32_t dx);

int JBIG2CountHoles(const JBIG2Component* c, JBIG2ScratchGrids* g, JBIG2PointList* list,
                    int32_t* code);
int32_t JBIG2SmoothComponent(JBIG2Component* c, int holes, JBIG2ScratchGrids* g,
                             JBIG2PointList* contour, JBIG2PointList* fill);
void JBIG2MarkFarBackground(JBIG2Component* c);

// Cuts the residue into components, matched or stored, one instance each.
int32_t JBIG2ExtractSymbols(const JBIG2PackedBitmap* residue, const JBIG2MatchThresholds* t,
                            JBIG2SymbolStore* store, JBIG2InstanceList* instances);

// ---- Symbol dictionary and text region data ----------------------------------------------

int32_t JBIG2SymbolDictWriteData(JBIG2ByteBuffer* output, const JBIG2SymbolStore* store,
                                 int32_t firstNew);
int32_t JBIG2SymbolDictEncode(JBIG2ByteBuffer* output, int32_t count, int32_t firstNew,
                              const JBIG2SymbolStore* store);
// The coded part for symbols first..count-1 of a decoded dictionary (the caller wrote the header).
int32_t JBIG2SymbolDictReencode(JBIG2ByteBuffer* output, uint32_t count, uint32_t first,
                                JBIG2Bitmap* const* dictionary);
int32_t JBIG2TextRegionWriteData(JBIG2ByteBuffer* output, const JBIG2InstanceList* instances,
                                 const JBIG2SymbolStore* store, const JBIG2PackedBitmap* page);
int32_t JBIG2TextRegionEncode(JBIG2IntEncoder* ie, int32_t count,
                              const JBIG2InstanceList* instances, const JBIG2SymbolStore* store);

// ---- Halftone and large areas ---------------------------------------------------------------

struct JBIG2HalftoneArea {
  JBIG2PackedBitmap bitmap;
  int32_t y;
  int32_t x;
};

struct JBIG2AreaDetector {
  uint8_t cellSize;
  const JBIG2PackedBitmap* page;  // borrowed
  JBIG2PackedBitmap residue;
  JBIG2PackedBitmap cellMap;
  JBIG2HalftoneArea* areas;
  int32_t areaCount;
  int32_t areaCapacity;
};

int32_t JBIG2AreaDetectorInit(JBIG2AreaDetector* d, const JBIG2PackedBitmap* page, bool halftone);
void JBIG2AreaDetectorFree(JBIG2AreaDetector* d);
int32_t JBIG2AreaDetectorCellMap(JBIG2AreaDetector* d);
int32_t JBIG2FindLargeAreas(JBIG2AreaDetector* d, bool halftone, JBIG2SymbolStore* store,
                            JBIG2InstanceList* instances);
// 0 large symbol, 1 leave, 2 halftone, 255 out of memory.
int JBIG2ClassifyArea(JBIG2AreaDetector* d, int32_t top, int32_t bottom, int32_t left,
                      int32_t right, int32_t cells);
double JBIG2TransitionDensity(const JBIG2PackedBitmap* page, int32_t top, int32_t bottom,
                              int32_t left, int32_t right);
int32_t JBIG2PatternDictWriteData(JBIG2ByteBuffer* output);
int32_t JBIG2HalftoneRegionWriteData(JBIG2ByteBuffer* output, const JBIG2HalftoneArea* area);
int32_t JBIG2HalftoneCodePlanes(JBIG2ByteBuffer* output, JBIG2Bitmap* const* planes, int count);
