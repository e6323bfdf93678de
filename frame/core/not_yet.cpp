// Entries of library-frame capabilities that other issues build. Everything whose result a caller
// needs raises 0x40000001.
#include "frame/core/core_private.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

}  // namespace

// Belongs to the object layer; stands here until it has its own entry.
ASInt32 CoreCosStreamOperation(void*, void*, void*) { NotYet(); }
