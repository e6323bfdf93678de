// What the library frame calls in the font model.
#pragma once

#include "support/core/as_types.h"

struct _t_PDDoc;

// The font model's per-thread encoding tables; false when they cannot be made.
ASBool PDFontEncodingsInit();
// core record: the record given to the core start.
void PDFontStmDataStoresInit(const void* coreRecord);
void PDFontStmDataStoresTerminate();
void PDHostFontTableTerminate();
void PDCMapRecordFree(void* record);
// The thread's font set with a reference added, or null when there is none.
void* PDThreadFontSetGet();
void PDThreadFontSetRelease(void* fontSet);
// The document's fonts drawn by a stand-in for a program the file lacks get a new engine font on
// their next use (the font preference changed).
void PDDocRefreshFonts(_t_PDDoc* doc);
// Published through "QorlPriv" only.
ASInt32 PDMemoryReclaim(ASInt32 bytes);
ASUns32 PDFontPrintFlags(void* font);

// Merged-font bookkeeping of pages first .. first + count - 1 (count -3: to the end); checks the
// page-insertion permission first. False when the cancel procedure stopped it.
struct ASProgressMonitorRec;
ASBool PDDocMergedFontsUpdate(_t_PDDoc* doc, ASInt32 first, ASInt32 count,
                              const ASProgressMonitorRec* monitor, void* monitorData,
                              ASBool (*cancel)(void* cancelData), void* cancelData);

// What the document layer's making and freeing asks of the font model: the thread's count of
// documents using the font binding; the document's merged-font data; the document's resources
// record (fonts, encodings and their caches), which the font records make on first use.
void PDFontNameCacheRetain();
void PDFontNameCacheRelease();
void PDDocMergedFontDataFree(_t_PDDoc* doc);
// The font pass of a save with font consolidation: a fresh pass over every page.
void PDDocConsolidateFonts(_t_PDDoc* doc, const ASProgressMonitorRec* monitor, void* monitorData,
                           ASBool (*cancel)(void* cancelData), void* cancelData);
void PDDocResourcesFree(_t_PDDoc* doc);

// The font consolidation of a document, which the font-programs layer fills when the library
// starts; until then updates check the permission and do nothing, frees do nothing and the save
// pass raises 0x40000001.
struct PDDocMergedFontProcs {
  ASBool (*mergeFonts)(_t_PDDoc* doc, ASInt32 first, ASInt32 count,
                       const ASProgressMonitorRec* monitor, void* monitorData,
                       ASBool (*cancel)(void* cancelData), void* cancelData);
  void (*mergeAllFonts)(_t_PDDoc* doc, const ASProgressMonitorRec* monitor, void* monitorData,
                        ASBool (*cancel)(void* cancelData), void* cancelData);
  ASBool (*discardMergedFontData)(_t_PDDoc* doc);
};
// Process-wide; null restores the unfilled behaviour.
void PDDocSetMergedFontProcs(const PDDocMergedFontProcs* procs);

// Fills the font slots of the document layer's neighbours; the core start calls it.
void PDFontFillDocNeighbours();
