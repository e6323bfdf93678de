// Entries of document-model capabilities that are not built yet. Starts, stops and notices
// succeed and do nothing; everything whose result a caller needs raises 0x40000001.
#include "document/pd_perm.h"
#include "document/pd_services.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

}  // namespace

void PDPageListUtilsTerminate() {}

ASInt32 PDDocPagePass(void*, ASInt32, void*, void*) { NotYet(); }
ASInt32 PDDocSigFieldPass(PDDoc, void*, void*) { NotYet(); }
PDDoc PDDocNewSharingCosDoc(PDDoc) { NotYet(); }
