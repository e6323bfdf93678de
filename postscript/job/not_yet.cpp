// Entries of job-generation capabilities that are not built yet: stops succeed and do nothing;
// operations whose result a caller needs fail.
#include "postscript/job/pd_print_client.h"
#include "postscript/job/ps_services.h"
#include "support/core/as_errors.h"

void PSFontDownloadTerminate() {}

// The print job and its font procedures: whatever a caller needs of them fails.
void PSClientDownloadFont(ASStm, PDFontRec*, PDPrintClient*, ASUns8) { ASRaise(kASErrGeneral); }
void PSClientReleaseFont(ASStm, PDFontRec*, ASBool, PDPrintClient*) { ASRaise(kASErrGeneral); }
void PSClientFontProcSets(ASStm, PDFontRec*, PDPrintClient*) { ASRaise(kASErrGeneral); }
void PSClientMapShowString() { ASRaise(kASErrGeneral); }
void PSClientCJKFontResource() { ASRaise(kASErrGeneral); }
void PSClientClearIncrGlyphLists(ASStm, PDPrintClient*) {}
