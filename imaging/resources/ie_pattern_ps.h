// Writing tiling and shading pattern prototypes as PostScript: the print port fills this table when
// it starts, so that the imaging layer reaches the port's writers without depending on them.
#pragma once

#include "frame/binder/tessel_holders.h"

class ShadingPatternPrototype;
class TilingPatternPrototype;

struct IEPatternPSProcs {
  // Writes the prototype's pattern dictionary to the port; raises on failure.
  void (*emitTiling)(TilingPatternPrototype& prototype, TesselContainer port);
  // Writes the shading pattern's dictionary to the port; raises on failure.
  void (*emitShading)(ShadingPatternPrototype& prototype, TesselContainer port);
};
// Null clears the table; the EmitPS slots then raise 0x40000001.
void IESetPatternPSProcs(const IEPatternPSProcs* procs);
