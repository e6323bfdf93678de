// Tiling patterns and form XObjects as PostScript dictionaries with a PaintProc. The pattern and
// form writers themselves are declared with the resource definitions that call them.
#pragma once

#include "postscript/port/ps_print_port.h"

class TilingPatternPrototype;

// The prototype's pattern dictionary: a pattern server is made from its box, steps, matrix and
// types (none made: 0x40000002), the resource tree's record of it takes the resources its cell
// uses, and the dictionary is written with the prototype's number as its XUID.
void PSEmitTilingPatternPrototype(TilingPatternPrototype& prototype, PDPSPrintPortImpl* port);
