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
 * the interface version in force (see SorvexSetVersion). */
typedef struct SorvexConvertParams SorvexConvertParams;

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
  void (*notice8)(int64_t value, int32_t a, int32_t b, void* clientData);
  int32_t (*cancel)(void* clientData);
  void (*clip)(int32_t pageIndex, float* left, float* bottom, float* right, float* top);
} SorvexPrintProcs;

/* Receives the PostScript job; returns the number of bytes taken. */
typedef int32_t (*SorvexWriteProc)(const void* bytes, int32_t count, void* clientData);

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

/* Its first part is shared with the decoding filter; the rest is the procs' own. */
typedef struct SorvexJPXDecoderState SorvexJPXDecoderState;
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
