// Companions of the graphics-manager makers (the holder constructors themselves are members of
// CTesselContainerRef): the halftone-list entry, adding it to a list, and a profile's intent.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_string_atom.h"

using GrafonHalftoneListAddHalftoneProc = TesselErr (*)(TesselContainer list,
                                                        TesselContainer halftone,
                                                        TesselAtom colorant);
// The intent; hasIntent is set non-zero when the profile carries one.
using GrafonColorProfileGetIntentProc = int32_t (*)(TesselContainer profile, uint8_t* hasIntent);

// A halftone shared with a reference and its colorant name; both are released with the entry.
struct GrafonHalftoneListEntry {
  GrafonHalftoneListEntry(const CTesselContainerRef& halftone, const char* colorant);
  CTesselContainerRef halftone;
  Tessel_NT_MT::CTesselStringAtom colorant;
};

// The list's error is noted as the pending binder error; an empty list does nothing.
void GrafonHalftoneListAdd(const CTesselContainerRef& list, const GrafonHalftoneListEntry& entry);
// The profile's intent, 0 for an empty holder; *hasIntent tells whether it has one.
int32_t GrafonColorProfileGetIntent(const CTesselContainerRef& profile, bool* hasIntent);
