// The word finder's record and the records its stages share. Only this module includes it.
#pragma once

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/text/as_text.h"
#include "text-extraction/pd_word_finder.h"
#include "text-extraction/wxe_edit_text_access.h"

struct _t_PDWordAccessControl;
struct WXERunRec;
struct WXEFontEncRec;
class WXERoleMap;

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
  ASUns16 codeUnit;   // versions 1 and 2, Type 0 and ToUnicode fonts: the code's first unit
};

// The style of a run or a word.
struct WXEStyleKey {
  ASFixed textScale;
  ASUns16 colourKind;  // 0 gray, 1 RGB, 2 CMYK
  ASFixed colour[4];
  ASInt32 fontIndex;
};

// A code whose glyph is one of the finder's ligatures.
struct WXELigatureHit {
  WXELigatureHit* next;
  char name[6];  // at most 5 characters
  ASInt16 code;
};

// How one font's codes reach output bytes, Unicode and types; kept on the finder's list.
struct WXEFontEncRec {
  ASInt32 key;  // the font's identifier; -(font list index) - 2 for ToUnicode fonts
  WXELigatureHit* ligatureHits;
  ASInt16* codeToOutput;  // 256 entries (-1 ligature, -2 none) or null
  ASInt16* unitToOutput;  // 256 entries or null
  ASInt16 codeToUnicode[256];
  ASInt16 codeToHost[256];
  ASUns32 classCache[256];  // 0: not yet classified
  void* unicodeMap;         // CMap converters, null when none
  void* codeMap;
  ASUns8 ligatureIndex[256];  // 1-based position in the ligature list, 0 none
  WXEFontEncRec* next;
  ASUns8 spaceCodes[10];
  ASUns8 punctuation[256];
  void* collectionMap;
};

// Glyph flags.
enum : ASUns16 {
  kWXEGlyphBreak = 0x1,
  kWXEGlyphStructGap = 0x2,
  kWXEGlyphLineEndHyphen = 0x4,
  kWXEGlyphMerged = 0x8,
  kWXEGlyphGeometryChange = 0x10,
  kWXEGlyphRegionEnd = 0x20,
  kWXEGlyphNoUnicode = 0x40,
  kWXEGlyphLineBreak = 0x80,
  kWXEGlyphSpaceFollows = 0x100,
  kWXEGlyphLineEndFollows = 0x200,
  kWXEGlyphWhite = 0x400,
  kWXEGlyphGapBreak = 0x800,
  kWXEGlyphNoClass = 0x1000,
  kWXEGlyphRunEnd = 0x2000,
  kWXEGlyphFirm = 0x4000,
  kWXEGlyphAfterBoundary = 0x8000,
};
// Run flags.
enum : ASUns16 {
  kWXERunSkewed = 0x1,
  kWXERunRotated = 0x2,
  kWXERunHorizontalBaseline = 0x4,
  kWXERunVerticalBaseline = 0x8,
  kWXERunDown = 0x10,
  kWXERunUp = 0x20,
  kWXERunLeftToRight = 0x40,
  kWXERunRightToLeft = 0x80,
  kWXERunDirections = 0xF0,
  kWXERunQuadrants = 0xF00,
  kWXERunVerticalMode = 0x4000,
  kWXERunNoGeometry = 0x8000,
};

// Run hint flags.
enum : ASUns16 {
  kWXEHintReversed = 0x2,
  kWXEHintBlock = 0x4,
  kWXEHintBlockEnd = 0x8,
  kWXEHintInRect = 0x10,
  kWXEHintBreakBefore = 0x20,
  kWXEHintPlainContent = 0x40,
  kWXEHintNoEndBreak = 0x80,
  kWXEHintBeforePlain = 0x100,
  kWXEHintActualText = 0x200,
};
// Line state flags.
enum : ASUns16 {
  kWXELineConsumed = 0x1,
  kWXELineWaiting = 0x2,
  kWXELineBoundary = 0x4,
  kWXELineAfterBoundary = 0x8,
};
// How versions 1 and 2 read a run's codes: byte by byte through the font's names, or whole
// through its ToUnicode map or character collection.
enum WXECodeKind : ASUns8 {
  kWXECodesSimple = 0,
  kWXECodesToUnicode = 1,       // a simple font with a ToUnicode map
  kWXECodesType0 = 2,           // a Type 0 font without one
  kWXECodesType0ToUnicode = 3,  // a Type 0 font with one
};
// Versions 1 and 2 keep the code table's answers for a code of a Type 0 or ToUnicode font in the
// class of its first byte (classes are not used otherwise): the output type in the low 16 bits.
enum : ASUns32 {
  kWXECodeSpace = 0x10000,
  kWXECodeCR = 0x20000,
  kWXECodeNarrow = 0x40000,
  kWXECodeBreaking = 0x80000,
};
// Run flags of versions 1 and 2: only space codes; the line's last run.
enum : ASUns16 { kWXERunOnlySpaces = 0x1000, kWXERunLineLast = 0x2000 };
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
  ASUns8 codeKind;  // versions 1 and 2: a WXECodeKind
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
  ASInt32 runCount;  // runs linked in the line
  ASInt32 raisedCount;  // versions 1 and 2: raised single characters seen on the page
};

// One output byte of a word.
struct PDWordCharInfo {
  ASUns16 type;    // WXEEncInfo-style type of the byte
  ASUns8 byte;
  ASUns8 escape;   // 0 none, 1 copied from the code, 2 replaced or substituted, 5 escape form
  ASFixed position;  // the glyph's x, or y on a vertical baseline
  ASFixed advance;   // on the glyph's first byte (1 when 0), else 0
};
enum : ASUns8 { kWXEEscapeCopied = 1, kWXEEscapeReplaced = 2, kWXEEscapeForm = 5 };

// A piece of a word after its first: a box, or with word flag 0x1000 a quad, from the output
// byte at charIndex on.
struct WXEPieceNode {
  ASFixedRect box;
  ASFixedQuad quad;
  WXEPieceNode* next;
  ASUns16 charIndex;
};
// Content bytes of glyphs merged away from a word.
struct WXERangeNode {
  ASUns16 first;
  ASUns16 last;
  WXERangeNode* next;
};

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

constexpr ASInt32 kWXEPunctAtomCount = 81;  // two more than the names; those stay 0
constexpr ASInt32 kWXEPunctNameCount = 79;
constexpr ASInt32 kWXESpaceCodeCount = 10;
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
  WXEFontEncRec* fontEncodings;  // linked through their next fields
  ASInt32 useCount;
  PDWordStyleRunRec firstStyle;
  void* colourTable;
  const char** glyphNameTables[3];  // copies of the standard, host and expert name vectors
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
  ASArray* joinedWords;     // WXEJoinedWord records of the page
};

// ---- The page's list ----
ASInt32 PDWordFinderWordCount(PDWordFinder finder);
// Frees the current list and everything made with it; the character store is wiped first when
// the document does not grant text extraction.
void PDWordFinderFreePageList(PDWordFinder finder);
// Tests see the character store just before it is freed (after any wipe); null removes the hook.
using WXEStoreFreeHook = void (*)(PDWordFinder finder, ASSegStore* charStore);
void WXESetStoreFreeHook(WXEStoreFreeHook hook);
// Calls proc for every word of the page (-3: every page) with the list acquire gives, released
// after each page; false when proc stopped. Raises 0x40000003 for a page outside the document.
using WXEWalkAcquire = void (*)(PDWordFinder finder, ASInt32 page, void* data, ASInt32* count);
ASBool WXEWalkPages(PDWordFinder finder, ASInt32 pageNum, PDWordFinderWordProc proc,
                    void* clientData, WXEWalkAcquire acquire, void* acquireData);
// Puts the full list back in place of a visible-word view.
void WXERestoreFullView(PDWordFinder finder);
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
// Makes the page's visibility cache the document keeps, before a walk whose words name their
// optional sections by its nodes; a failure leaves the words outside every section.
void WXEKeepPageSections(PDPage page);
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

// ---- Character classes ----
extern const char* const kWXEPunctGlyphNames[kWXEPunctNameCount];
// Zero-terminated lists.
extern const ASUns16 kWXEApostrophes[];
extern const ASUns16 kWXELineEnds[];
extern const ASUns16 kWXEDetachedHebrewMarks[];
// Keeps the built-in character type tables (module resources "WXEEncInfo", "WXEPDFDocEncInfo")
// linked; does nothing.
void WXEEncInfoLink();
// The Unicode class with the finder's override table, structure mode and configuration.
ASUns32 WXEGlyphClassify(PDWordFinder finder, ASUns32 cp);
// Through a font's 256-entry cache by one-byte code (0: not yet known); null classifies.
ASUns32 WXEGlyphClassifyCached(PDWordFinder finder, ASUns32* cache, ASUns8 code, ASUns32 cp);
ASBool WXEIsLatinLetter(const WXEGlyphRec* glyph);
ASBool WXEIsCJK(ASUns32 unit);
ASBool WXEUnitInList(const ASUns16* list, ASUns32 unit);
ASBool WXEIsSpaceCode(const WXERunRec* run, ASUns8 code);
ASBool WXEIsPunctGlyphName(PDWordFinder finder, const char* name);
struct PDFontRec;
ASBool WXEIsExpertFontName(PDFontRec* font);
ASBool WXEIsExpertFontNameText(const char* name);
// The configuration's map first, then (unless configured off) the built-in one; borrowed.
const ASUns16* WXESubstitutionLookup(PDWordFinder finder, ASUns32 cp);
// Given the finder's copy of a configuration: copies the data it names into blocks of the
// finder and parses them; raises 0x40000003 for malformed data, leaving no table.
void WXEConfigSet(PDWordFinder finder, const PDWordFinderConfigRec* config);
// Frees both maps, the override table and the copied data, and zeroes the configuration.
void WXEConfigFree(PDWordFinder finder);
void WXEPunctAtomsFill(PDWordFinder finder);
void WXESubstitutionMapBuildBuiltIn(PDWordFinder finder);

// ---- Output encodings and font encoding records ----
// Copies of the standard, host and expert name vectors into the finder (once).
void WXEGlyphNameTablesBuild(PDWordFinder finder);
// A new vector (ASFree) for the finder's output mode: PDFDocEncoding's names completed from the
// standard vector for Unicode, else the host names.
const char** WXEDefaultEncodingVector(PDWordFinder finder);
// A code 0..255, -1 for a ligature (noted in the record when given) or -2 for none.
ASInt32 WXEGlyphNameToCode(PDWordFinder finder, WXEFontEncRec* record, const char* name,
                           const char* const* names, ASInt32 index, ASBool fixed);
// The tables of a simple font from its glyph names by code: code to Unicode and to host, and
// unless the output is Unicode or outputTable is false, code to output (against the finder's
// output vector). retry: for a Type 3 font, each code's built-in name, tried when its own name
// matches nothing.
void WXEFontEncFillSimple(PDWordFinder finder, WXEFontEncRec* record, const char* const* names,
                          const char* const* retry = nullptr, bool outputTable = true);
// The 1-based place of a ligature name in the finder's list, 0 when absent.
ASUns8 WXELigatureSlot(PDWordFinder finder, const char* name);
// The record of a font for versions 1 and 2 (keyed by the font's identifier, -1 for a direct
// dictionary): output codes, space codes, punctuation flags and a Type 0 font's collection map.
WXEFontEncRec* WXEFontEncGetV12(PDWordFinder finder, PDFontRec* font);
WXEFontEncRec* WXEFontEncFind(PDWordFinder finder, ASInt32 key);
// Frees a record with its tables, ligature hits and converters.
void WXEFontEncRecFree(WXEFontEncRec* record);
// The key of a font's record: its object number, or -(list index) - 2 for a direct font
// dictionary or one with a ToUnicode map.
ASInt32 WXEFontEncKey(PDFontRec* font);
// The font's record, made and added on first use.
WXEFontEncRec* WXEFontEncGet(PDWordFinder finder, PDFontRec* font);
// Appends; the list owns the record (ASMalloc'd, its tables too).
void WXEFontEncAdd(PDWordFinder finder, WXEFontEncRec* record);
ASInt32 WXEFontEncCount(PDWordFinder finder);
// Frees every record when forced or when more than 256 are held.
void WXEFontEncTrim(PDWordFinder finder, ASBool force);

// Glyph `index` of a run, as the word builder walks it.
struct WXEGlyphCursor {
  WXERunRec* run;
  ASInt32 index;
};
// Appends the output bytes of the glyph to the word's character entries (capacity entries in
// all), at *byteCount, which moves on; 0 (nothing written) when they do not fit.
ASInt32 WXEGlyphEncode(const WXEGlyphCursor* cursor, ASInt32* byteCount, PDWordFinder finder,
                       PDWordRec* word, ASInt32 capacity);

// ---- Glyph collection ----
// A text-showing operation of the walk (kind 1 a string, 2 an array): one run per string.
ASInt32 WXETextShown(void* machine, ASInt32 kind, void* clientData);
// The state the structure walk hands with each string, and how it is refreshed after each.
struct WXETextStateSource {
  PDWordAccessControl state;
  void (*consume)(void* context, PDWordAccessControl* state);
  void* context;
};
constexpr ASErrorCode kWXEErrBadTextArray = 0x20070009;
ASInt32 WXETextShownWithState(void* machine, ASInt32 kind, PDWordFinder finder,
                              WXETextStateSource* source);

// What the content side knows of one string shown: its bytes, the text state, its advance in
// text space per unit font size, and where it starts (translation of the text rendering matrix).
struct WXETextRunInfo {
  const ASUns8* bytes;
  ASUns16 length;
  ASFixed charSpacing;
  ASFixed wordSpacing;
  ASFixed fontSize;
  ASFixed advance;
  ASBool measure;  // the advance is measured here
  float startH;
  float startV;
};
// Versions 1 and 2: a run of one string, one glyph per byte; null for an empty string.
WXERunRec* WXERunFromContentV1(void* machine, const WXETextRunInfo* info, PDWordFinder finder);
// Versions 3 and 4: a run of one string; null when none is made. machine is the content
// machine running the string.
WXERunRec* WXERunFromContent(void* machine, const WXETextRunInfo* info, PDWordFinder finder,
                             const PDWordAccessControl* state);
// A run without geometry from `bytes` bytes of UTF-16 (host order); null for fewer than 2.
WXERunRec* WXERunFromUnicode(PDWordFinder finder, const ASUns16* text, ASInt32 bytes,
                             ASInt32 startOffset, const PDWordAccessControl* state);
// Run makers of structure items; null for no run.
WXERunRec* WXERunFromEditText(PDWordFinder finder, void* textElement, ASInt32 runIndex,
                              const ASFixedMatrix* matrix, const PDWordAccessControl* state,
                              ASInt32 contentOffset, void* markedContent, ASInt32* glyphCount);
WXERunRec* WXERunFromText(PDWordFinder finder, ASText text, const ASFixedRect* box,
                          const PDWordAccessControl* state, ASInt32 contentOffset,
                          void* markedContent);
// Replaces the run's glyphs by the units of a zero-terminated UTF-16 string (host order).
void WXEReplaceByText(PDWordFinder finder, WXERunRec* run, const ASUns16* text);
// The units of one code (at most capacity); class of the first unit and glyph flags out.
ASInt32 WXEDecodeCode(PDWordFinder finder, WXEFontEncRec* record, const ASUns8* code,
                      ASInt32 length, ASUns16* out, ASInt32 capacity, ASUns32* charClass,
                      ASUns16* glyphFlags);

// The clock of progress polling (seconds); tests put their own in place, null restores it.
ASUns32 WXENow();
void WXESetClock(ASUns32 (*clock)());

// ---- Runs and the line ----
// A zeroed run from the pool (or new) with annotation subtype and structure tag -1.
WXERunRec* WXERunNew(PDWordFinder finder);
// Room for n glyphs; raises 0x40000003 for a negative n.
void WXERunReserve(WXERunRec* run, ASInt32 n);
// A glyph after index (at the end when out of range) copying that glyph's place; its index.
ASInt32 WXERunInsertGlyph(WXERunRec* run, ASUns16 unit, ASUns32 charClass, ASInt32 index);
// A new run of the character that starts at glyph index.
WXERunRec* WXERunSplitAt(PDWordFinder finder, WXERunRec* run, ASInt32 index);
// The quad of the character starting at glyph index: the run's quad moved along the baseline to
// the glyph and cut to its width (given back through width when not null).
ASFixedQuad WXERunCharQuad(const WXERunRec* run, ASInt32 index, double* width);
// Copies the caller's state record into the run (padded to at least 24 bytes).
void WXERunSetState(WXERunRec* run, const PDWordAccessControl* state);
// From the run's quad: baseline and direction flags, cross extent, start and end points, and
// the average advance over `byteCount` bytes.
void WXERunSetGeometry(WXERunRec* run, ASInt32 byteCount);
// The angle (and for rotated runs the rotated box) from the start and end points.
void WXERunSetAngle(WXERunRec* run);
// The run's box in a frame turned by -angle (left, top, right, bottom), left and right at the
// middles of its start and end edges.
void WXERunTurnedBox(const WXERunRec* run, double angle, float out[4]);
// Right to left: bidirectional class 11 or 12.
inline bool WXERunIsRightToLeft(const WXERunRec* run) {
  return run->bidiClass == 11 || run->bidiClass == 12;
}
// Turns the run to the opposite writing direction: start and end points exchange, the direction
// flips (none becomes right to left) and each glyph's place moves to its other edge; with
// reverseGlyphs the glyph order is reversed too.
void WXERunTurn(WXERunRec* run, ASBool reverseGlyphs);
// Single characters set one above the other (or side by side in vertical writing) are read on
// the other axis: p, r or both turn by 90 degrees when their places say so.
void WXERunReinterpretVertical(WXERunRec* p, WXERunRec* r);
// Links the run at the end of the line.
void WXELineAppendRun(WXELineState* line, WXERunRec* run);
// Takes ownership of the run and links it into the line; true.
ASBool WXERunAdmit(PDWordFinder finder, WXERunRec* run);
// 0 when b lies on a's line, -1 above, 1 below; *partial when they overlap only in part.
ASInt32 WXELineTest(PDWordFinder finder, const WXERunRec* a, const WXERunRec* b,
                    ASBool* partial);
// The run entries of versions 3 and 4 and of versions 1 and 2.
void WXERunAdd(PDWordFinder finder, WXERunRec* run);
void WXERunAddV12(PDWordFinder finder, WXERunRec* run);
void WXERunRelease(PDWordFinder finder, WXERunRec* run);
void WXERunFree(WXERunRec* run);
// Closes the line (final flag) and emits its words; the page end of versions 1 and 2.
void WXELineClose(PDWordFinder finder, ASBool final);
void WXEPageEndV12(PDWordFinder finder);
// Versions 1 and 2: cuts and stores every word of the line; next is the run that starts the next
// line (null at the page end). A hyphen join keeps the hyphenated word's runs in the line.
void WXELineCut(PDWordFinder finder, const WXERunRec* next);
// Tests see the line: after each admission (event 0, run null), after the final call (1), and
// each run as it leaves the line once its words are cut (2, the run).
using WXELineHook = void (*)(PDWordFinder finder, ASInt32 event, const WXERunRec* run);
void WXESetLineHook(WXELineHook hook);
void WXELineHookCall(PDWordFinder finder, ASInt32 event, const WXERunRec* run);

// ---- The glyph cursor over the line's runs; false (cursor unchanged) when there is none ----
ASBool WXECursorNext(WXEGlyphCursor* cursor);
ASBool WXECursorPrevious(WXEGlyphCursor* cursor);
ASBool WXECursorNextNonMerged(WXEGlyphCursor* cursor);
ASBool WXECursorPreviousNonMerged(WXEGlyphCursor* cursor);
// Skips white-space classes and merged glyphs.
ASBool WXECursorNextSignificant(WXEGlyphCursor* cursor);
// The OR of the glyph flags from the cursor up to (not including) the next significant glyph.
ASUns16 WXECursorFlagsToSignificant(const WXEGlyphCursor* cursor);
inline WXEGlyphRec& WXECursorGlyph(const WXEGlyphCursor& c) { return c.run->glyphs[c.index]; }

// ---- Break decisions ----
// 1 when the glyph at the cursor is decided, 0 to wait (line flag 0x2) or to decide again.
ASInt32 WXEBreakDecide(ASBool final, PDWordFinder finder, WXEGlyphCursor* cursor);
// The scan of the word builder: decides glyphs from the line's cursor until one ends a word
// (*end), the scan must wait, or (final) the input ends; true when a word end was found.
ASBool WXELineScan(PDWordFinder finder, ASBool final, WXEGlyphCursor* end);

// The style table's entry at index; null outside it.
const WXEStyleKey* WXEStyleEntry(PDWordFinder finder, ASInt32 index);

// ---- Words ----
// Builds and stores the words the line's decided breaks give; true when a word was stored.
ASBool WXEWordsCut(PDWordFinder finder, ASBool final);
// Builds the next word into word (with the caller's buffers of capacity entries); true when one
// was built and kept.
ASBool WXEWordBuild(PDWordFinder finder, PDWordRec* word, PDWordCharInfo* info,
                    ASUns16* offsets, ASUns8* codeLengths, ASInt32 capacity, ASBool final);
// Copies the word's arrays into the finder's stores and appends it to the list.
ASBool WXEWordStore(PDWordFinder finder, PDWordRec* word);
// A style run from charIndex on when styleIndex differs from the word's last style.
void WXEWordAddStyle(PDWordFinder finder, PDWordRec* word, ASInt32 styleIndex, ASInt32 charIndex);
// Frees the word's style runs, pieces and merged ranges (nothing for a borrowed record).
void WXEWordFreeLists(PDWordRec* word);

// ---- Bidirectional reordering ----
// The bidirectional class of a character of that class and first unit (1 neutral, 3 solidus,
// 4 number terminator, 5 separator, 7 European and 8 Arabic number, 10 left to right, 11 Arabic
// letter, 12 right to left); fallback when none fits.
ASInt32 WXEBidiClass(ASUns32 charClass, ASUns32 unit, ASInt32 fallback);

// ---- Reading order ----
// A region of the page's reading order: its word index range, box and block orientation.
struct WXERegionRec {
  ASInt32 firstWord;
  ASInt32 lastWord;
  ASFixedRect box;
  ASInt32 orientation;
};
// Records a region of count words with its rectangle: joined to the last region when they touch
// and share the orientation (1 wider than tall, 2 otherwise). Nothing without a region list.
void WXERegionClose(PDWordFinder finder, ASFixed left, ASFixed top, ASFixed right, ASFixed bottom,
                    ASInt32 count);
// Adds content bytes first..first+length-1 to the word's merged ranges.
void WXEWordAddMergedRange(PDWordRec* word, ASInt32 first, ASInt32 length);
// Removes duplicates and arranges the page's words in reading order; a new array of the words
// (null-terminated) whose order indexes are set. Raises 0x40000002 without memory.
PDWord* WXEOrderWords(PDWordFinder finder);
// A word joined from two by the creator-mark joining: each part's length and first content
// offset (1024 in a part slot that holds nothing).
struct WXEJoinedWord {
  PDWord word;
  ASUns16 partLength[2];
  ASUns16 partOffset[2];
};
// With the creator mark: rejoins words a typesetter split (at a hyphenated line end, or in
// pieces on one baseline) in the null-terminated order table, which shrinks in place.
void WXEJoinSplitWords(PDWordFinder finder, PDWord* table);
// A new array of the words: kind 0 the reading order, 2 content order sorted by horizontal
// lines, 3 by vertical lines, any other kind content order. The caller frees it.
PDWord* WXEWordsInOrder(PDWordFinder finder, ASInt32 kind);
// The content-order table when the finder keeps one, else null.
PDWord* WXEContentOrder(PDWordFinder finder);

// ---- Later stages (not_yet.cpp until they are built) ----
// Reorders the pending bidirectional span that starts at `start`.
void WXEBidiProcessSpan(PDWordFinder finder, WXERunRec* start);
// Structure-aware reading of a tagged page.
void WXEExtractTaggedPage(PDDoc doc, PDPage page, PDWordFinderStructItemFn proc,
                          PDWordFinder finder);
void WXERoleMapDestroy(WXERoleMap* map);
// Reading order of the current list.
void WXEWordsBuildOrdered(PDWordFinder finder);
void WXEWordsBuildContentOrder(PDWordFinder finder);
// Frees what one word owns.
void WXEWordFree(PDWordFinder finder, PDWord word);
// Style table.
void WXEColourTableFree(PDWordFinder finder);
// Type 3 fonts with an empty FontBBox on the page.
ASBool PDPageHasEmptyType3Font(PDPage page);

// ---- Table entries of selections, given text, collectors and text items ----
ASFuncTableProc WXEMorePDModelEntry(ASUns32 selector);
ASFuncTableProc WXEMoreCoreToolEntry(ASUns32 selector);
