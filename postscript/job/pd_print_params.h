// The internal print parameters of one PostScript job, the flattener settings they link to, and
// the page ranges. Fields keep their record order; pointers are native, so byte positions past
// the first pointer differ from the 32-bit record's.
#pragma once

#include <cstdint>

#include "support/core/as_atoms.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct PSPageRange {
  ASInt32 first;  // zero-based; -1 alone means every page
  ASInt32 last;   // negative or past the end: the last page
  ASInt32 kind;   // -3 every page, -4 odd page numbers, -5 even page numbers
};

// Flattener settings; pointer-free, so the same 48 bytes on every target.
struct PSFlattenerParams {
  ASUns32 size;
  ASInt32 mode;
  ASInt16 flagTX;
  ASInt16 flattenerOffA;
  ASInt16 flattenerOffB;
  ASInt16 flagST;
  ASInt16 flagCC;
  ASInt16 unused18;
  float resolutionA;
  float resolutionB;
  float resolutionC;
  ASInt32 tileSize;
  ASInt32 memoryLimit;
  ASInt32 adaptiveThreshold;
  ASInt16 flagPO;
  ASInt16 flagMT;
};
static_assert(sizeof(PSFlattenerParams) == 48);

// Members named unusedN sit where the 32-bit record has unnamed bytes at N.
struct PDPrintParams {
  ASUns32 size;
  PSPageRange* ranges;  // null: every page
  ASInt32 numRanges;
  ASInt16 fitFlag;
  ASInt16 unused14;
  ASInt16 unused16;
  ASInt16 annotMode;
  ASInt16 annotSubMode;
  ASInt16 emitPS;
  ASInt32 psLevel;
  ASInt16 eps;
  ASInt16 resPolicy[8];
  ASInt16 unused46;
  ASInt32 textFlushLimit;
  ASInt16 emitShowpage;
  ASInt16 unused54;
  ASInt16 unused56;
  ASInt16 emitDSC;
  ASInt16 emitPDFVars;
  ASInt16 separableEPS;
  ASInt16 allowBinary;
  ASInt16 passThroughMarkers;
  ASInt16 rawImageSamples;
  ASInt16 type42Fonts;
  float scalePercent;
  ASInt16 keepExternalImages;
  ASInt16 emitHalftones;
  ASInt16 copyPSXObjects;
  ASInt16 placementOptionA;
  ASInt16 strictSeparable;
  ASInt16 unused86;
  ASFixed clipRect[4];  // left, top, right, bottom
  ASInt16 fontBaseNames;
  ASInt16 emitPageMatrix;
  ASInt16 reverse;
  ASFixedRect* mediaRect;  // borrowed; the conversion's clip rectangle
  ASInt16 epsClip;
  ASInt16 emitTransfer;
  ASInt16 emitBlackGeneration;
  ASInt16 emitUndercolorRemoval;
  ASInt16 cjkFontPolicy;
  ASInt16 noSubstitution;
  ASInt16 deviceImageSpaces;
  ASInt16 unused130;
  ASAtom portOptionAtom;  // the host's plates: colorant names separated by commas
  ASInt16 unused136;
  ASInt16 pageFilter;
  void* fontProcsetOptions;
  ASInt16 placementOptionB;
  ASInt16 hostColorConversion;
  char profileName[256];
  ASAtom outputSpace;
  ASInt16 fontsInGlobalVM;
  ASInt16 threadPref;
  ASInt32 overprintNeedsSpots;
  ASInt16 globalVMDownload;
  ASInt16 unused418;
  ASUns8 unused420[12];
  ASInt32 resolution;
  ASInt32 gradientResolution;
  ASInt32 flattenLevel;
  ASUns8 unused444[6];
  ASInt16 jpxFullResolution;
  ASUns8 unused452[272];
  ASInt16 noTransparency;
  PSFlattenerParams* flattener;  // borrowed
  ASInt32 copies;
  ASInt16 emitFlatness;
  ASUns8 unused742[6];
  ASInt16 cidTrueTypeFonts;
  ASUns8 unused750[14];
  ASUns32 sheetWidth;
  ASUns32 sheetHeight;
  ASInt16 workingSpacesAsDevice;
  ASInt32 colorSettingsMode;
  char colorSettingsPath[256];
  char rgbProfilePath[256];
  char cmykProfilePath[256];
  char grayProfilePath[256];
  char outputProfilePath[256];
  ASInt32 profileIntent[4];
  ASInt16 colorFlags[3];
  ASInt16 useDocumentProfile;
  ASInt16 flattenSpotConversion;
  ASInt16 bracketTransparencyGroups;
  ASInt16 formsAsReusableStreams;
  ASInt16 patternsAsReusableStreams;
};

// Clears the record and fills the print controller's defaults; a null record is left alone.
void PDPrintParamsInit(PDPrintParams* params);

// The pages of a job in printing order.
struct PSPageIterator {
  ASInt32 count;
  ASInt32* pages;  // owned
  ASInt32 index;
  ASInt32 groupSize;
  ASInt32 lastGroupSize;
  ASInt32 minPage;
  ASInt32 maxPage;
};

// The settings the flattener gets when the caller gives none.
void PSFlattenerParamsInit(PSFlattenerParams* settings);
// 1 for every-page ranges, 2 for odd-only and even-only ones.
inline ASInt32 PSPageRangeStep(const PSPageRange& range) { return range.kind == -3 ? 1 : 2; }
// Clamps the ranges against the last page index and compacts the ones that keep a page to the
// front; returns how many remain.
ASInt32 PSPageRangesNormalize(PSPageRange* ranges, ASInt32 count, ASInt32 lastIndex);
// Lists the pages of the ranges in order (reversed group by group when asked); raises
// 0x40000002 when out of memory.
void PSPageIteratorInit(PSPageIterator* iterator, PSPageRange* ranges, ASInt32 count,
                        ASInt32 groupSize, ASBool reverse);
void PSPageIteratorFree(PSPageIterator* iterator);
// The job's copy of a caller's parameters: defaults, then min(size, sizeof) bytes of the caller's
// record; the flattener settings alike, with out->flattener pointed at flattenerOut. Raises
// 0x40000003 for a null record or a size of 0 or above 65,536.
void PSPrintParamsTake(const PDPrintParams* in, PDPrintParams* out,
                       PSFlattenerParams* flattenerOut);
