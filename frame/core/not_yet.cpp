// Entries of library-frame capabilities that other issues build. Starts,
// stops and releases succeed and do nothing; everything whose result a caller needs raises
// 0x40000001.
#include "frame/core/core_private.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

}  // namespace

void ThreadFontEngineRecEnsure(TesselGetProcFn) {}
void ThreadFontEngineRecRelease() {}
// Belongs to the object layer; stands here until it has its own entry.
ASInt32 CoreCosStreamOperation(void*, void*, void*) { NotYet(); }
