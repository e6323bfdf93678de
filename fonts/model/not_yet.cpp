// Entries of font-model capabilities that are not built yet. Starts and stops succeed; with no
// font engine bound the thread has no font set; published operations raise 0x40000001.
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_services.h"
#include "support/core/as_errors.h"

void PDFontStmDataStoresInit(const void*) {}
void PDFontStmDataStoresTerminate() {}
void PDHostFontTableTerminate() {}
void PDCMapRecordFree(void*) {}
void* PDThreadFontSetGet() { return nullptr; }
void PDThreadFontSetRelease(void*) {}
ASUns32 PDFontPrintFlags(void*) { ASRaise(kASErrGeneral); }

// Per-document entries of the document record's making and freeing.
#include "document/pd_make_free.h"
void PDFontNameCacheRetain() {}
void PDFontNameCacheRelease() {}
void PDDocPurgeStreamCache(PDDoc) {}
void PDDocMergedFontDataFree(PDDoc) {}

// The font-instance builder, engine handles and font programs.
ASInt32 EngineFontBuild(PDFont) { ASRaise(kASErrGeneral); }
ASUns32 EngineFontClassify(ASInt32) { ASRaise(kASErrGeneral); }
void EngineFontReleaseHandle(ASInt32) {}
ASBool PDFontFindProgram(PDFont) { return 0; }
const char* const* EngineFontGlyphNames(ASInt32) { return nullptr; }
ASInt32 PDFontIsEmbedded(PDFont) { ASRaise(kASErrGeneral); }
// The CJK classification knows no names yet.
ASBool HostCJKClassify(const char*, ASAtom, ASUns8*) { return 0; }
// Weak, so that tests can link a decoder of their own.
[[gnu::weak]] PDFontTextDecoder* PDFontGetTextDecoder(PDFont) { ASRaise(kASErrGeneral); }
