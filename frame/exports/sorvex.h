/* The exported interface of libsorvex.so: the PDF-to-PostScript conversion
 * library.  Plain C; every function may be called only on a thread that has
 * called SorvexInitialize (except SorvexSetVersion and SorvexPrivInitialize).
 * Host records start with their size in bytes; the library reads the smaller
 * of that size and the size it knows. */
#ifndef LARK_FRAME_EXPORTS_SORVEX_H
#define LARK_FRAME_EXPORTS_SORVEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define SORVEX_API extern "C" __attribute__((visibility("default")))
#else
#define SORVEX_API __attribute__((visibility("default")))
#endif

/* 0 on success, else an error code (bit 30 set; system in bits 16-23). */
typedef uint32_t SorvexError;
typedef uint16_t SorvexBool;

/* ---- Library lifecycle ---------------------------------------------------- */

typedef struct SorvexMemProcs {
  uint32_t size; /* 28 or more; the last field is read from 32 on */
  void* clientData;
  void* (*alloc)(size_t size, void* clientData);
  void* (*realloc)(void* block, size_t size, void* clientData);
  void (*free)(void* block, void* clientData);
  size_t (*available)(void* clientData);
  uint32_t reserved;
  uint32_t memoryLimited; /* non-zero: small cache sizes */
} SorvexMemProcs;

typedef struct SorvexResourceDirs {
  uint32_t size; /* must exceed 27, else the record is ignored */
  void* clientData;
  int16_t count;
  const char* const* dirs; /* count zero-terminated directory names */
  int32_t (*hasFont)(const char* fontName, void* clientData);
  int32_t (*hasCIDFont)(const char* fontName, const char* registryOrdering, int32_t supplement,
                        void* clientData);
  int32_t (*locate)(const char* resourceName, void** outFileSys, void** outPath, void* clientData);
} SorvexResourceDirs;

typedef struct SorvexStartOptions {
  uint32_t size;
  void* clientData;
  uint32_t flags; /* bit 1: clear the memory statistics again after the copy */
  void (*report)(const char* text, int32_t length, void* clientData);
} SorvexStartOptions;

typedef struct SorvexPrefProcs {
  uint32_t reserved;
  void* clientData;
  /* value holds the default on entry and the preference on return */
  void (*getInteger)(const char* key, int32_t* value, void* clientData);
} SorvexPrefProcs;

typedef struct SorvexMemStatProcs {
  uint32_t reserved0;
  void* clientData;
  void (*log)(const char* text, int32_t length, void* clientData);
  int32_t limit;
  uint32_t fullProcs;
  int32_t (*purge)(int32_t amount, void* clientData);
  uint32_t reserved6;
  uint32_t reserved7;
  uint32_t traceOn;
  void (*trace)(int32_t op, int32_t family, void* block, size_t size, int32_t current, int32_t peak,
                int32_t count, void* clientData);
  uint16_t keepBlocks;
  void* watchBlock;
  size_t watchSize;
  void (*watch)(int32_t op, int32_t family, void* block, size_t size, int32_t current, int32_t peak,
                int32_t count, void* clientData);
} SorvexMemStatProcs;

typedef struct SorvexCacheOptions {
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t dropFontCaches; /* non-zero: SorvexCloseDocument drops the thread's font caches */
} SorvexCacheOptions;

typedef struct SorvexPrivParams {
  uint32_t reserved[3];
  SorvexPrefProcs* prefs;
  uint32_t reserved4;
  SorvexMemStatProcs* memStat;
  SorvexCacheOptions* cacheOptions;
} SorvexPrivParams;

/* Interface versions accepted by SorvexSetVersion; 0x4E0078 is in force at load. */
typedef uint32_t SorvexAPIVersion;

SORVEX_API SorvexError SorvexInitialize(const SorvexMemProcs* memProcs,
                                        const SorvexResourceDirs* dirs,
                                        const SorvexStartOptions* options);
SORVEX_API void SorvexShutdown(void);
SORVEX_API SorvexError SorvexIdle(void);
SORVEX_API SorvexAPIVersion SorvexSetVersion(SorvexAPIVersion version);
SORVEX_API void SorvexPrivInitialize(const SorvexPrivParams* params);
SORVEX_API int32_t SorvexRgstContext(void);

/* ---- Memory statistics ---------------------------------------------------- */

typedef struct SorvexPrivMemStatRec {
  int32_t binderCurrent, binderPeak;
  int32_t fontEngineCurrent, fontEnginePeak;
  int32_t libraryCurrent, libraryPeak;
  int32_t totalCurrent, totalPeak;
  int32_t byteLimit;
  int32_t allocationCount;
} SorvexPrivMemStatRec;

SORVEX_API void SorvexMemStat(uint32_t reset);
SORVEX_API void SorvexPrivMemStat(uint32_t reset, SorvexPrivMemStatRec* out);

/* ---- Client file systems and temporary files ------------------------------ */

/* The library's file-system procedure table (a size word and 64 entries). */
typedef struct ASFileSysProcs SorvexFileSys;
/* A path name of the default file system. */
typedef struct ASPathNameRec* SorvexPathName;
typedef void (*SorvexProc)(void);

typedef struct SorvexClientFileSys {
  const char* name;
  SorvexProc entries1to18[18]; /* file-system table entries 1 to 18 */
  SorvexProc entries20to21[2];
  SorvexProc entries60to63[4]; /* 64-bit set/get position, set/get end of file */
} SorvexClientFileSys;

SORVEX_API SorvexFileSys* SorvexCreateFileSys(const SorvexClientFileSys* client);
SORVEX_API void SorvexDestroyFileSys(SorvexFileSys* fileSys);
SORVEX_API SorvexFileSys* SorvexDefaultFileSys(void);
SORVEX_API SorvexBool SorvexSetTempFileSys(SorvexFileSys* fileSys);
SORVEX_API SorvexBool SorvexSetTempPath(SorvexPathName path);

/* ---- Error texts ------------------------------------------------------------ */

/* Writes the message of code into buffer (terminated, cut to length - 1); returns buffer. */
SORVEX_API char* SorvexGetErrorString(SorvexError code, char* buffer, int32_t length);

/* ---- Documents -------------------------------------------------------------- */

/* Owned by the library; freed by SorvexCloseDocument. */
typedef struct SorvexDocHandle SorvexDocHandle;
/* A font of an open document, valid while the document is open. */
typedef struct PDFontRec* SorvexFont;
/* An 8-byte object handle of a file specification. */
typedef struct SorvexFileSpec {
  uint32_t words[2];
} SorvexFileSpec;

typedef const char* (*SorvexPasswordProc)(void* clientData);
typedef SorvexBool (*SorvexFontEnumProc)(const char* fontName, SorvexBool isType0, SorvexFont font,
                                         void* clientData);

SORVEX_API SorvexError SorvexOpenDocument(SorvexFileSys* fileSys, const char* diPath,
                                          SorvexPasswordProc password, SorvexDocHandle** outHandle,
                                          void* clientData);
SORVEX_API SorvexError SorvexCloseDocument(SorvexDocHandle* handle);
SORVEX_API int32_t SorvexGetPageCount(SorvexDocHandle* handle);
SORVEX_API SorvexError SorvexGetPageAttributes(SorvexDocHandle* handle, int32_t pageIndex,
                                               int16_t* rotation, float* width, float* height,
                                               float mediaBox[4], float cropBox[4],
                                               float marksBox[4]);
SORVEX_API SorvexError SorvexGetMaxPageSize(SorvexDocHandle* handle, float* width, float* height);
SORVEX_API uint16_t SorvexGetPermissions(SorvexDocHandle* handle);
SORVEX_API SorvexError SorvexHasFeatures(SorvexDocHandle* handle, int32_t firstPage,
                                         int32_t lastPage, int32_t keepGoing, uint32_t wanted,
                                         uint32_t* features);
SORVEX_API SorvexError SorvexHasTransparency(SorvexDocHandle* handle, int32_t firstPage,
                                             int32_t lastPage, SorvexBool* has);
SORVEX_API SorvexError SorvexHasJBIG2Images(SorvexDocHandle* handle, int32_t firstPage,
                                            int32_t lastPage, SorvexBool* has);
SORVEX_API SorvexError SorvexEnumerateFonts(SorvexDocHandle* handle, int32_t firstPage,
                                            int32_t lastPage, SorvexFontEnumProc proc,
                                            void* clientData);
SORVEX_API SorvexError SorvexGetType0FontInfo(SorvexFont font, char* buffer, int32_t length,
                                              int32_t* supplement);
SORVEX_API SorvexBool SorvexIsFontEmbedded(SorvexFont font);
SORVEX_API SorvexError SorvexAliasFont(SorvexFont font, const char* alias);
SORVEX_API SorvexError SorvexInfoDictGetIfKnown(SorvexDocHandle* handle, const char* key,
                                                SorvexBool* known, char* buffer, int32_t* length);
SORVEX_API int32_t SorvexFileSpecGetDIPath(SorvexFileSpec fileSpec, char* buffer, int32_t length);
SORVEX_API int32_t SorvexFileSpecGetFullDIPath(SorvexFileSpec fileSpec, char* buffer,
                                               int32_t length);

/* ---- Conversion ------------------------------------------------------------- */

/* The public conversion parameters: the size word first, then the layout of
 * the interface version in force (see SorvexSetVersion).  "Flag" words count
 * as set when not 0.  Pointers are used only during SorvexConvert. */

/* A page range: zero-based pages; kind -3 every page, -4 odd page numbers,
 * -5 even page numbers.  A single range (-1, -1, -3) selects every page. */
typedef struct SorvexPageRange {
  int32_t first;
  int32_t last;
  int32_t kind;
} SorvexPageRange;

/* Layout A: versions 0x4E0078 (the whole record), 0x460071 and 0x460075 (up
 * to profileOption) and 0x3C0000 (up to cidTrueTypeFonts). */
typedef struct SorvexConvertParamsA {
  uint32_t size;
  const SorvexPageRange* pageRanges; /* null: every page */
  int32_t pageRangeCount;
  int32_t fitToSheet; /* place pages on the media size given to SorvexConvert */
  int32_t annotations;
  int32_t psLevel;
  int32_t eps;
  int32_t resourcePolicy[8]; /* low halves */
  int32_t textFlushLimit;
  int32_t emitShowpage;
  int32_t unused68;
  int32_t pageSizeRequests; /* write a PageSize request when the page size changes */
  int32_t emitDSC;
  int32_t allowBinary;
  int32_t passThroughMarkers;
  int32_t rawImageSamples;
  int32_t type42Fonts;
  float scalePercent; /* 100: none */
  int32_t keepExternalImages;
  int32_t emitHalftones;
  int32_t placementClipped;
  float boundingRect[4]; /* left, top, right, bottom in points; all 0: the page boxes */
  int32_t emitPageMatrix;
  int32_t copyPSXObjects;
  int32_t reverse;
  const float* clipRect; /* left, top, right, bottom in points, or null */
  int32_t epsClip;
  int32_t emitTransfer;
  int32_t emitBlackGeneration;
  int32_t emitUndercolorRemoval;
  int32_t emitFlatness;
  int32_t noSubstitution;
  int32_t deviceImageSpaces;
  int32_t printFlag130;
  /* The port option: host separation plates, colorant names separated by commas (Cyan, Magenta,
     Yellow and Black are the process plates; each page is written once per plate), or null. */
  const char* portOption;
  int32_t flattenLevel; /* 0 to 5 name levels; other values 0 to 100 */
  int32_t flattenerOff; /* 0 turns the flattener's options 2 and 4 on */
  int32_t flattenerCC;
  int32_t flattenerResolution[3];
  int32_t flattenerMemoryLimit;
  int32_t flattenerMode; /* 0, 1 or 2 */
  int32_t flattenerAdaptiveThreshold;
  int32_t flattenerTileSize;
  int32_t flattenerPO;
  int32_t postScriptOption; /* set: the thread's PostScript option is switched on */
  int32_t placementUseBox;
  int32_t hostColorConversion;
  char profileName[256]; /* empty: the default */
  const char* outputSpace; /* null: DeviceCMYK (0x3C0000: unchanged) */
  int32_t fontsInGlobalVM;
  int32_t threadPref;
  int32_t overprintNeedsSpots;
  int32_t globalVMDownload;
  int32_t missingFontsAreErrors;
  int32_t resolution;
  int32_t jpxFullResolution;
  int32_t noTransparency;
  /* 0x3C0000 ends here */
  int32_t cidTrueTypeFonts;
  int32_t workingSpacesAsDevice;
  /* 0x460071 and 0x460075 end here */
  int32_t profileOption;
  int32_t colorSettingsMode; /* 0 to 4 */
  const char* colorSettingsPath;
  const char* rgbProfilePath;
  const char* cmykProfilePath;
  const char* grayProfilePath;
  const char* outputProfilePath;
  int32_t profileIntent[4]; /* 0 to 3; others: the profile's own */
  int32_t colorFlags[3];
  int32_t useDocumentProfile;
  int32_t flattenSpotConversion;
  int32_t unused600;
  int32_t flattenerMT;
  int32_t formsAsReusableStreams;
  int32_t patternsAsReusableStreams;
} SorvexConvertParamsA;

/* Layout B: version 0x370000. */
typedef struct SorvexConvertParamsB {
  uint32_t size;
  const SorvexPageRange* pageRanges;
  int32_t pageRangeCount;
  int32_t fitToSheet;
  int32_t annotations;
  int32_t psLevel;
  int32_t eps;
  int32_t resourcePolicy[8];
  int32_t textFlushLimit;
  int32_t emitShowpage;
  int32_t unused68;
  int32_t pageSizeRequests;
  int32_t emitDSC;
  int32_t emitPDFVars;
  int32_t separableEPS;
  int32_t allowBinary;
  int32_t rawImageSamples;
  int32_t type42Fonts;
  float scalePercent;
  int32_t keepExternalImages;
  int32_t emitHalftones;
  int32_t placementClipped;
  int32_t strictSeparable;
  int32_t cleared120; /* set to 0 by SorvexConvert */
  float boundingRect[4];
  int32_t unused140;
  int32_t emitPageMatrix;
  int32_t copyPSXObjects;
  int32_t epsClip;
  int32_t reverse;
  const float* clipRect; /* as in layout A */
  int32_t epsClipAlso;
  int32_t emitTransfer;
  int32_t emitBlackGeneration;
  int32_t emitUndercolorRemoval;
  int32_t noSubstitution;
  int32_t unused184;
  int32_t unused188;
  int32_t deviceImageSpaces;
  int32_t printFlag130;
  const char* portOption; /* as in layout A */
  int32_t flattenLevel;
  int32_t flattenerOff;
  int32_t flattenerResolution[3];
  int32_t flattenerMemoryLimit;
  int32_t flattenerMode;
  int32_t unused232;
  int32_t unused236;
  int32_t flattenerAdaptiveThreshold;
  int32_t flattenerTileSize;
  int32_t flattenerPO;
  int32_t placementUseBox;
  int32_t hostColorConversion;
  char profileName[256];
  const char* outputSpace; /* null: unchanged */
  int32_t fontsInGlobalVM;
  int32_t threadPref;
  int32_t globalVMDownload;
  int32_t missingFontsAreErrors;
} SorvexConvertParamsB;

/* Layout C: version 0x13880000 (tile size 250 and flattener PO 1 fixed). */
typedef struct SorvexConvertParamsC {
  uint32_t size;
  const SorvexPageRange* pageRanges;
  int32_t pageRangeCount;
  int32_t fitToSheet;
  int32_t annotations;
  int32_t psLevel;
  int32_t eps;
  int32_t resourcePolicy[8];
  int32_t textFlushLimit;
  int32_t emitShowpage;
  int32_t unused68;
  int32_t pageSizeRequests;
  int32_t emitDSC;
  int32_t emitPDFVars;
  int32_t separableEPS;
  int32_t allowBinary;
  int32_t rawImageSamples;
  int32_t type42Fonts;
  float scalePercent;
  int32_t keepExternalImages;
  int32_t emitHalftones;
  int32_t placementClipped;
  int32_t strictSeparable;
  int32_t cleared120; /* set to 0 by SorvexConvert */
  float boundingRect[4];
  int32_t unused140;
  int32_t emitPageMatrix;
  int32_t copyPSXObjects;
  int32_t epsClip;
  int32_t reverse;
  const float* clipRect; /* as in layout A */
  int32_t epsClipAlso;
  int32_t emitTransfer;
  int32_t emitBlackGeneration;
  int32_t emitUndercolorRemoval;
  int32_t noSubstitution;
  int32_t unused184;
  int32_t unused188;
  int32_t deviceImageSpaces;
  int32_t printFlag130;
  const char* portOption; /* as in layout A */
  int32_t flattenLevel;
  int32_t flattenerOff;
  int32_t flattenerResolution[3];
  int32_t flattenerMemoryLimit;
  int32_t flattenerMode;
  int32_t unused232;
  int32_t unused236;
  int32_t flattenerAdaptiveThreshold;
  int32_t placementUseBox;
  int32_t hostColorConversion;
  char profileName[256];
  const char* outputSpace; /* null: unchanged */
  int32_t fontsInGlobalVM;
  int32_t threadPref;
  int32_t globalVMDownload;
  int32_t missingFontsAreErrors;
} SorvexConvertParamsC;

/* The record of every version; size says which layout the host filled. */
typedef union SorvexConvertParams {
  uint32_t size;
  SorvexConvertParamsA a; /* 0x4E0078, 0x460071, 0x460075, 0x3C0000 */
  SorvexConvertParamsB b; /* 0x370000 */
  SorvexConvertParamsC c; /* 0x13880000 */
} SorvexConvertParams;


typedef struct SorvexPrintProcs {
  uint32_t size;
  void (*jobStart)(void* clientData);
  void (*notice)(void* clientData);
  void (*pageSetup)(int32_t pageIndex, int32_t rotation, const float mediaBox[4],
                    const float cropBox[4], void* clientData);
  void (*pageBegin)(int32_t pageIndex, int32_t rotation, const float mediaBox[4],
                    const float cropBox[4], void* clientData);
  void (*notice5)(int32_t value, void* clientData);
  void (*notice6)(int32_t value, void* clientData);
  int32_t (*query7)(int32_t value, void* clientData);
  int32_t (*query8)(int64_t value, int32_t a, int32_t b, void* clientData);
  int32_t (*cancel)(void* clientData);
  void (*clip)(int32_t pageIndex, float* left, float* bottom, float* right, float* top);
} SorvexPrintProcs;

/* The size word each version requires. */
#define SORVEX_CONVERT_PARAMS_SIZE_4E0078 sizeof(SorvexConvertParamsA)
#define SORVEX_CONVERT_PARAMS_SIZE_460071 offsetof(SorvexConvertParamsA, profileOption)
#define SORVEX_CONVERT_PARAMS_SIZE_3C0000 offsetof(SorvexConvertParamsA, cidTrueTypeFonts)
#define SORVEX_CONVERT_PARAMS_SIZE_370000 sizeof(SorvexConvertParamsB)
#define SORVEX_CONVERT_PARAMS_SIZE_13880000 sizeof(SorvexConvertParamsC)
/* The size word of SorvexPrintProcs: the whole record, or (0x370000 and
 * 0x13880000) without cancel and clip. */
#define SORVEX_PRINT_PROCS_SIZE sizeof(SorvexPrintProcs)
#define SORVEX_PRINT_PROCS_SIZE_SHORT offsetof(SorvexPrintProcs, cancel)

/* Receives the PostScript job; returns the number of bytes taken. */
typedef int32_t (*SorvexWriteProc)(const void* bytes, int32_t count, void* clientData);

/* The library's constant default record of the version in force; copy it before changing it. */
SORVEX_API const SorvexConvertParams* SorvexDefaultParams(void);
SORVEX_API SorvexError SorvexConvert(SorvexDocHandle* handle, SorvexWriteProc write,
                                     const SorvexConvertParams* params,
                                     const SorvexPrintProcs* printProcs, int32_t mediaWidth,
                                     int32_t mediaHeight, void* clientData);

/* ---- JPEG 2000 -------------------------------------------------------------- */

typedef struct SorvexJPXStream {
  uint32_t limit;     /* bytes that may be read from the start, 0 for no limit */
  int32_t position;   /* relative to baseOffset; -1 after a failed seek */
  int32_t baseOffset; /* position of the underlying stream at open */
  void* stream;       /* the underlying stream */
} SorvexJPXStream;

/* A palette: for each entry, for each channel, the low (depth + 7) / 8 bytes of its value. */
typedef struct SorvexJPXPalette {
  int32_t entries; /* at most 1,024 */
  int32_t channels;
  int32_t* channelDepths;
  uint8_t* packed;
} SorvexJPXPalette;

/* A colour specification; the entries of one decoder are linked in file order. */
typedef struct SorvexJPXColorSpec {
  int32_t kind; /* 1 enumerated, 2 ICC profile, 3 vendor-defined, 0 other */
  int32_t enumeratedSpace;
  int32_t labParams[6]; /* range and offset parameters of a Lab or Jab space */
  int32_t illuminant;
  const void* profile;
  int32_t precedence;
  struct SorvexJPXColorSpec* next;
} SorvexJPXColorSpec;

/* The first part of every decoder state, shared with the decoding filter; what follows is the
   procs' own. */
typedef struct SorvexJPXDecoderState {
  uint32_t size; /* sizeof(SorvexJPXDecoderState) */
  SorvexJPXStream* stream;
  int32_t colorComponents;
  int32_t* bitDepths; /* one per colour component */
  uint8_t hasTransparency;
  SorvexJPXPalette* palette;
  int32_t colorSpecCount;
  SorvexJPXColorSpec* colorSpecs;
  int32_t resolutionCount;
  int32_t (*resolutions)[4]; /* left, top, right, bottom per level, lowest first */
  uint8_t level;             /* index into resolutions */
  uint8_t transparencyMode;  /* 1: decode only the transparency channel */
  uint8_t outputBits;
  uint8_t reserved;
  int32_t lastRight; /* of the last decoded region */
  int32_t lastBottom;
} SorvexJPXDecoderState;

typedef struct SorvexJPXImageData SorvexJPXImageData;

typedef struct SorvexJPXProcs {
  uint32_t size;
  SorvexJPXDecoderState* (*open)(SorvexJPXStream* stream);
  void (*close)(SorvexJPXDecoderState* state);
  SorvexJPXImageData* (*decodeNext)(SorvexJPXDecoderState* state, int32_t rect[4]);
  int32_t (*estimateRows)(SorvexJPXDecoderState* state);
  void* (*getBufferData)(SorvexJPXImageData* data);
  void (*freeImageData)(SorvexJPXImageData* data);
  void (*releaseImageBuffer)(SorvexJPXImageData* data);
} SorvexJPXProcs;

SORVEX_API const SorvexJPXProcs* SorvexJPXRegisterProcs(const SorvexJPXProcs* procs);
SORVEX_API uint32_t SorvexJPXGetMemoryLimit(void);
SORVEX_API int32_t SorvexJPXStmRead(SorvexJPXStream* stream, void* buffer, int32_t count);
SORVEX_API SorvexBool SorvexJPXStmIsSeekable(SorvexJPXStream* stream);
SORVEX_API int32_t SorvexJPXStmSeek(SorvexJPXStream* stream, int32_t reserved, int32_t position);
SORVEX_API int32_t SorvexJPXStmWrite(SorvexJPXStream* stream, const void* buffer, int32_t count);

#endif /* LARK_FRAME_EXPORTS_SORVEX_H */
