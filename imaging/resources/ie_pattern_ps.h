// Writing a tiling pattern prototype as PostScript: the print port fills this table when it
// starts, so that the imaging layer reaches the port's writer without depending on it.
#pragma once

#include "frame/binder/tessel_holders.h"

class TilingPatternPrototype;

struct IEPatternPSProcs {
  // Writes the prototype's pattern dictionary to the port; raises on failure.
  void (*emitTiling)(TilingPatternPrototype& prototype, TesselContainer port);
};
// Null clears the table; EmitPS then raises 0x40000001.
void IESetPatternPSProcs(const IEPatternPSProcs* procs);
