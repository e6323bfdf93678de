// Entries of font-model capabilities that are not built yet. Starts and stops succeed; with no
// font engine bound the thread has no font set; published operations raise 0x40000001.
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_services.h"
#include "support/core/as_errors.h"

void PDHostFontTableTerminate() {}
void PDCMapRecordFree(void*) {}
ASUns32 PDFontPrintFlags(void*) { ASRaise(kASErrGeneral); }

