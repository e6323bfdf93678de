// Small helpers the linearization sources share; no other module includes this header.
#pragma once

#include "support/core/as_atoms.h"

namespace lz {

inline ASAtom Atom(const char* name) { return ASAtomFromString(name); }

}  // namespace lz
