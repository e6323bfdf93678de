// Entries of font-model capabilities that are not built yet. Starts and stops succeed; with no
// font engine bound the thread has no font set; published operations raise 0x40000001.
#include "fonts/model/pd_font_services.h"
#include "support/core/as_errors.h"

ASBool PDFontEncodingsInit() { return 1; }
void PDFontStmDataStoresInit(const void*) {}
void PDFontStmDataStoresTerminate() {}
void PDHostFontTableTerminate() {}
void PDCMapRecordFree(void*) {}
void* PDThreadFontSetGet() { return nullptr; }
void PDThreadFontSetRelease(void*) {}
ASInt32 PDMemoryReclaim(ASInt32) { ASRaise(kASErrGeneral); }
ASUns32 PDFontPrintFlags(void*) { ASRaise(kASErrGeneral); }

// Per-document entries of the document record's making and freeing.
#include "document/pd_make_free.h"
void PDFontNameCacheRetain() {}
void PDFontNameCacheRelease() {}
void PDDocPurgeStreamCache(PDDoc) {}
void PDDocMergedFontDataFree(PDDoc) {}
