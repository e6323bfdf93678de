// The exports whose subsystems are not built yet: each does nothing and
// returns what it returns on failure, and no exception leaves it.
#include <cstring>

#include "frame/exports/sorvex.h"
#include "support/core/as_errors.h"

namespace {

// Runs an unbuilt operation behind the boundary: it raises the general failure.
SorvexError NotBuilt() {
  return ASCatchToCode([] { ASRaise(kASErrGeneral); });
}

}  // namespace

SorvexError SorvexOpenDocument(SorvexFileSys*, const char*, SorvexPasswordProc,
                               SorvexDocHandle** outHandle, void*) {
  if (outHandle) *outHandle = nullptr;
  return NotBuilt();
}
SorvexError SorvexCloseDocument(SorvexDocHandle*) { return 0; }
int32_t SorvexGetPageCount(SorvexDocHandle*) { return 0; }
SorvexError SorvexGetPageAttributes(SorvexDocHandle*, int32_t, int16_t*, float*, float*, float*,
                                    float*, float*) {
  return NotBuilt();
}
SorvexError SorvexGetMaxPageSize(SorvexDocHandle*, float*, float*) { return NotBuilt(); }
uint16_t SorvexGetPermissions(SorvexDocHandle*) { return 0; }
SorvexError SorvexHasFeatures(SorvexDocHandle*, int32_t, int32_t, int32_t, uint32_t, uint32_t*) {
  return NotBuilt();
}
SorvexError SorvexHasTransparency(SorvexDocHandle*, int32_t, int32_t, SorvexBool*) {
  return NotBuilt();
}
SorvexError SorvexHasJBIG2Images(SorvexDocHandle*, int32_t, int32_t, SorvexBool*) {
  return NotBuilt();
}
SorvexError SorvexEnumerateFonts(SorvexDocHandle*, int32_t, int32_t, SorvexFontEnumProc, void*) {
  return NotBuilt();
}
SorvexError SorvexGetType0FontInfo(SorvexFont, char*, int32_t, int32_t*) { return NotBuilt(); }
SorvexBool SorvexIsFontEmbedded(SorvexFont) { return 0; }
// Any raised error of font aliasing reaches the host as out of memory.
SorvexError SorvexAliasFont(SorvexFont, const char*) { return kASErrNoMemory; }
SorvexError SorvexInfoDictGetIfKnown(SorvexDocHandle*, const char*, SorvexBool* known, char*,
                                     int32_t*) {
  if (known) *known = 0;
  return NotBuilt();
}
int32_t SorvexFileSpecGetDIPath(SorvexFileSpec, char*, int32_t) { return 0; }
int32_t SorvexFileSpecGetFullDIPath(SorvexFileSpec, char*, int32_t) { return 0; }

const SorvexConvertParams* SorvexDefaultParams(void) { return nullptr; }
SorvexError SorvexConvert(SorvexDocHandle*, SorvexWriteProc, const SorvexConvertParams*,
                          const SorvexPrintProcs*, int32_t, int32_t, void*) {
  return NotBuilt();
}

const SorvexJPXProcs* SorvexJPXRegisterProcs(const SorvexJPXProcs*) { return nullptr; }
uint32_t SorvexJPXGetMemoryLimit(void) { return 0; }
int32_t SorvexJPXStmRead(SorvexJPXStream*, void*, int32_t) { return 0; }
SorvexBool SorvexJPXStmIsSeekable(SorvexJPXStream*) { return 0; }
int32_t SorvexJPXStmSeek(SorvexJPXStream*, int32_t, int32_t) { return -1; }
int32_t SorvexJPXStmWrite(SorvexJPXStream*, const void*, int32_t) { return 0; }
