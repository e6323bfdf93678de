// The print port's colour-conversion option keys.
#include "postscript/port/ps_color_convert_keys.h"

namespace {
// Linked into the binder's terminate list at load: filled at binding, emptied at its end.
Tessel_NT_MT::Grafon_CCO_keys gKeys;
}  // namespace

const Tessel_NT_MT::Grafon_CCO_keys& PSPortColorConvertOptionKeys() { return gKeys; }
