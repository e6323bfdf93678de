// The word finder's record and the records its stages share. Only this module includes it.
#pragma once

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/text/as_text.h"
#include "text-extraction/pd_word_finder.h"

struct _t_PDWordAccessControl;
struct WXERunRec;
struct WXEFontEncRec;
struct WXERoleMap;

// State flags (the creation flags are ORed in as well).
enum : ASUns32 {
  kWXEStateCreatorRoff = 0x10,
  kWXEStateOwnsEncodingVector = 0x1000,
  kWXEStateOwnsCharTypeTable = 0x2000,
};

// The record a structure walk or a run maker gives about the text it hands over: size, MCID,
// flags, break, reserved, structure type.
struct _t_PDWordAccessControl {
  ASInt32 size;
  ASInt32 mcid;
  ASUns32 flags;
  ASInt32 breakKind;
  ASInt32 reserved;
  ASAtom structType;
};
using PDWordAccessControl = _t_PDWordAccessControl;

// One UTF-16 unit of extracted text.
struct WXEGlyphRec {
  ASUns16 unit;
  ASInt16 sourceCode;  // the one-byte code; -2 for longer codes
  ASUns32 charClass;
  ASUns16 flags;
  ASUns16 contentOffset;
  ASFixed advance;
  ASFixed width;
  ASFixed linePosition;
  ASFixed x;
  ASFixed y;
  ASUns8 codeLength;  // 0 on the later units of one code
};

// The style of a run or a word.
struct WXEStyleKey {
  ASFixed textScale;
  ASUns16 colourKind;  // 0 gray, 1 RGB, 2 CMYK
  ASFixed colour[4];
  ASInt32 fontIndex;
};

// Run hint flags.
enum : ASUns16 { kWXEHintActualText = 0x200 };
// A content run not yet numbered.
constexpr ASInt32 kWXEUnnumbered = 0xFFFF;

// One text-showing string as glyph entries, pooled by the finder.
struct WXERunRec {
  ASInt32 count;
  WXEGlyphRec* glyphs;
  ASFixed charSpacing;
  ASFixed wordSpacing;
  ASFixedPoint endPoint;
  ASFixedPoint startPoint;
  ASFixedQuad quad;
  ASFixedRect crossExtent;
  ASFixed stringAdvance;
  ASFixed averageAdvance;
  ASFixed fontSize;
  ASFixedMatrix textMatrix;
  WXEStyleKey style;
  WXERunRec* next;
  WXERunRec* previous;
  const ASUns8* punctuationFlags;
  ASInt32 styleIndex;
  ASUns16 flags;
  ASUns16 hintFlags;
  ASInt32 structTag;
  const ASUns8* spaceCodes;
  ASInt32 lastContentIndex;
  PDWordAccessControl* state;
  WXEFontEncRec* fontEncoding;
  void* markedContent;
  ASInt32 glyphCapacity;
  ASInt32 stateCapacity;
  ASInt32 bidiClass;
  ASInt32 embeddingLevel;
  ASAtom annotSubtype;
  float angle;
  float rotatedBox[4];
};

// The line being assembled, part of the finder; zeroed after every page.
struct WXELineState {
  WXERunRec* firstRun;
  ASInt32 firstGlyph;
  WXERunRec* cursorRun;
  ASInt32 cursorGlyph;
  WXERunRec* lastRun;
  WXERunRec* currentRun;  // the run the content side is making
  ASInt32 contentOffset;  // bytes of text seen on the page
  ASInt32 regionWords;
  ASFixedRect regionBox;
  WXERunRec* bidiSpanStart;
  ASUns16 hasRightToLeft;
  ASUns16 reversedOrder;
  ASInt32 bidiSpanRuns;
  ASUns16 bidiStopped;
  ASInt32 actualTextDepth;
  ASInt32 actualTextSpans;
  ASInt32 actualTextEmitted;
  ASText actualText;
  ASUns16 flags;
};

struct PDWordCharInfo;
struct WXEPieceNode;
struct WXERangeNode;

// One word of a page's list; its arrays live in the finder's stores.
struct PDWordRec {
  ASFixedRect box;
  PDWordCharInfo* charInfo;
  struct PDWordStyleRunRec* styleRuns;
  WXEPieceNode* pieces;
  ASUns16 flags;
  ASUns16 flags2;
  ASUns16 firstContentOffset;
  ASUns16 orderIndex;
  ASUns16 wordNumber;
  ASInt8 extraCount;
  ASUns8 length;
  ASInt32 styleIndex;
  ASUns16* contentOffsets;
  ASUns8* codeLengths;
  void* markedContent;
  ASInt32 viewIndex;
  ASUns16 borrowed;
  ASInt32 structTag;
  ASUns16 flags3;
  ASAtom annotSubtype;
  ASUns16 mergeLink;
  WXERangeNode* mergedRanges;
};

// Next, style index, character index, owning finder.
struct PDWordStyleRunRec {
  PDWordStyleRunRec* next;
  ASInt32 styleIndex;
  ASInt32 charIndex;
  PDWordFinder finder;
};

struct WXEClassOverrideEntry {
  ASUns32 first;
  ASUns32 last;
  ASUns32 value;
};
struct WXEClassOverrideTable {
  ASUns32 first;
  ASUns32 last;
  ASInt32 count;
  WXEClassOverrideEntry* entries;
};
struct WXESubstitutionMap {
  ASUns32 smallestKey;
  ASUns32 largestKey;
  ASHashTable* table;  // code point -> zero-terminated UTF-16 replacement
};

// The finder hands a run to the procedure of its version.
using WXERunProc = void (*)(PDWordFinder finder, WXERunRec* run);
struct WXEVersionEntry {
  WXERunProc runProc;
  ASInt32 level;
};

constexpr ASInt32 kWXEPunctAtomCount = 81;
constexpr ASInt32 kWXEHighestVersion = 4;
constexpr ASInt32 kWXERunPoolStart = 300;
constexpr ASUns32 kWXEStoreChunk = 4096;
constexpr ASInt32 kWXEMaxFontEncodings = 256;

struct PDWordFinderRec {
  ASUns32 stateFlags;
  PDDoc doc;
  const ASUns16* charTypeTable;  // 256 entries by output byte
  const char** encodingVector;   // 256 glyph names by output byte
  const char** ligatures;        // 16 entries
  void* clientData;
  ASUns32 creationFlags;
  WXELineState* lineState;
  const WXEVersionEntry* versionTable;
  ASList* fontEncodings;  // of WXEFontEncRec
  ASInt32 useCount;
  PDWordStyleRunRec firstStyle;
  void* colourTable;
  char* glyphNameTables[3];  // two copies of the thread's vectors and the expert table
  ASInt32 fontCache[5];
  PDPage currentPage;
  ASUns16 filteredView;
  ASArray* words;  // object-pointer array of PDWordRec
  ASArray* mergedWords;
  ASSegStore* rangePool;
  PDWord* orderedTable;
  PDWord* contentOrderTable;
  ASInt32 cachedPage;
  ASSegStore* charStore;
  ASUns32 wordCounter;
  ASFixedRect pageBox;
  ASArray* styleRecords;
  ASArray* regionCounts;  // 4-byte counts
  ASHashTable* wordHash;
  ASArray* pageEntries;  // 12-byte entries
  ASArray* regions;
  ASSegStore* offsetStore;
  ASUns16 hasMarkedContent;
  ASUns32 viewStateId;
  ASUns32 viewChangeCount;
  ASArray* savedWords;
  PDWord* savedOrdered;
  PDWord* savedContentOrder;
  ASArray* savedRegions;
  ASAtom punctAtoms[kWXEPunctAtomCount];
  ASUns16 highestVersion;
  ASInt16 version;
  ASUns32 outputMode;
  ASUns16 subVersion;
  ASUns16 structureMode;
  PDWordFinderConfigRec config;
  WXEClassOverrideTable overrides;
  WXESubstitutionMap substitutions[2];  // the configuration's, the built-in one
  PDWordFinderProgressProc progressProc;
  void* progressData;
  ASUns32 progressInterval;
  ASUns32 nextProgressTime;
  ASUns32 startTime;
  WXERoleMap* roleMap;
  WXERunRec** pooledRuns;
  ASInt32 poolCapacity;
  ASInt32 poolCount;
  ASUns16 bidiPending;
  ASUns16 leftToRight;
  ASRealMatrix formMatrix;  // of the annotation appearance being read; identity for the page
};

// ---- The page's list ----
ASInt32 PDWordFinderWordCount(PDWordFinder finder);
// Frees the current list and everything made with it; the character store is wiped first when
// the document does not grant text extraction.
void PDWordFinderFreePageList(PDWordFinder finder);
// Returns the runs of the line to the pool, destroys the ActualText, zeroes the line state.
void PDWordFinderClearLineState(PDWordFinder finder);
// Polls the progress procedure after a run; false stops the page.
ASBool PDWordFinderPollProgress(PDWordFinder finder);

// ---- The page walk ----
// Text shown: kind 1 a string, 2 an array of strings and numbers; answers 0 to stop.
using PDWalkTextProc = ASInt32 (*)(void* machine, ASInt32 kind, void* clientData);
// Marked content: kind 10 without properties, 13 with a property list, 12 the end.
using PDWalkMarkedContentProc = ASInt32 (*)(ASInt32 kind, CosObj properties, void* clientData);
// Plays the page content (parts 0 or bit 0x1), then the appearances of the visible annotations
// (parts 0 or bit 0x2), under a context that shows all optional content. clientData is the
// finder, whose form matrix follows what is played.
void PDPageWalkText(PDPage page, PDWalkTextProc textProc, void* clientData, ASInt32 parts,
                    ASInt32 play, PDWalkMarkedContentProc markedContentProc);
using PDPageWalkTextFn = decltype(&PDPageWalkText);
// Tests replace the walk; null puts the library's back.
void PDWordFinderSetPageWalk(PDPageWalkTextFn walk);

ASInt32 PDWordFinderMarkedContentProc(ASInt32 kind, CosObj properties, void* clientData);
ASUns16 PDWordFinderStructItemProc(void* textElement, ASInt32 runIndex, ASText text,
                                   const ASFixedRect* box, const PDWordAccessControl* state,
                                   ASInt32 contentOffset, void* markedContent,
                                   const ASFixedMatrix* matrix, void* clientData);
using PDWordFinderStructItemFn = decltype(&PDWordFinderStructItemProc);
// 0 when the walk completed, else the code it raised.
ASErrorCode PDWordFinderCollectByStructure(PDDoc doc, PDWordFinder finder, ASInt32 pageNum);

// ---- Later stages (not_yet.cpp until they are built) ----
// Glyph collection: a text-showing string of the walk.
ASInt32 WXETextShown(void* machine, ASInt32 kind, void* clientData);
// Run makers of structure items; null for no run.
WXERunRec* WXERunFromEditText(PDWordFinder finder, void* textElement, ASInt32 runIndex,
                              const ASFixedMatrix* matrix, const PDWordAccessControl* state,
                              ASInt32 contentOffset, void* markedContent, ASInt32* glyphCount);
WXERunRec* WXERunFromText(PDWordFinder finder, ASText text, const ASFixedRect* box,
                          const PDWordAccessControl* state, ASInt32 contentOffset,
                          void* markedContent);
// The run entries of versions 3 and 4 and of versions 1 and 2.
void WXERunAdd(PDWordFinder finder, WXERunRec* run);
void WXERunAddV12(PDWordFinder finder, WXERunRec* run);
void WXERunRelease(PDWordFinder finder, WXERunRec* run);
void WXERunFree(WXERunRec* run);
// Closes the line (final flag) and emits its words; the page end of versions 1 and 2.
void WXELineClose(PDWordFinder finder, ASBool final);
void WXEPageEndV12(PDWordFinder finder);
// Structure-aware reading of a tagged page.
void WXEExtractTaggedPage(PDDoc doc, PDPage page, PDWordFinderStructItemFn proc,
                          PDWordFinder finder);
void WXERoleMapDestroy(WXERoleMap* map);
// Output encodings and font encoding records.
void WXEGlyphNameTablesBuild(PDWordFinder finder);
const char** WXEDefaultEncodingVector(PDWordFinder finder);
void WXEFontEncTrim(PDWordFinder finder);
void WXEFontEncFreeAll(PDWordFinder finder);
// Character classes: the punctuation glyph-name atoms, the built-in substitution map, the
// configuration's data.
void WXEPunctAtomsFill(PDWordFinder finder);
void WXESubstitutionMapBuildBuiltIn(PDWordFinder finder);
void WXEConfigSet(PDWordFinder finder, const PDWordFinderConfigRec* config);
void WXEConfigFree(PDWordFinder finder);
// Reading order of the current list.
void WXEWordsBuildOrdered(PDWordFinder finder);
void WXEWordsBuildContentOrder(PDWordFinder finder);
// Frees what one word owns.
void WXEWordFree(PDWordFinder finder, PDWord word);
// Style table.
void WXEColourTableFree(PDWordFinder finder);
// Type 3 fonts with an empty FontBBox on the page.
ASBool PDPageHasEmptyType3Font(PDPage page);
