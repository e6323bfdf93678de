// Halftone lists of the graphics-manager stand-in: their members with their colorant names.  The
// halftone makers keep their arguments in the object's info (grafon.h): the name word is values[0]
// for types 1 and 5 and values[4] for threshold halftones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tessel/tessel.h"

struct GrafonHalftoneRecord {
  std::vector<std::string> colorants;  // of each member, in the order they were added
};
// Null for anything but a halftone list of the stand-in.
const GrafonHalftoneRecord* GrafonTestHalftoneRecord(TesselContainer list);

// Halftone lists: the count, and the member or colorant at an index (borrowed; null past the end).
using GrafonHalftoneListGetNumHalftonesProc = int32_t (*)(TesselContainer list);
using GrafonHalftoneListGetNthHalftoneProc = TesselContainer (*)(TesselContainer list,
                                                                 int32_t index);
using GrafonHalftoneListGetNthColorantProc = TesselAtom (*)(TesselContainer list, int32_t index);
