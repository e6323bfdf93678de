// Companions of the graphics-manager makers (the holder constructors themselves are members of
// CTesselContainerRef): the halftone-list entry, adding it to a list, a profile's intent, and the
// proc types of the shading readers.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_string_atom.h"

using GrafonHalftoneListAddHalftoneProc = TesselErr (*)(TesselContainer list,
                                                        TesselContainer halftone,
                                                        TesselAtom colorant);
// The intent; hasIntent is set non-zero when the profile carries one.
using GrafonColorProfileGetIntentProc = int32_t (*)(TesselContainer profile, uint8_t* hasIntent);

// Shading readers as the paint interface serves them: coordinates (or domain), matrix, two
// extend words, background and its presence word, the domain (two values, four for a
// function-based shading) and the anti-alias word; meshes give a data source and words (the
// background's presence, a flag, the mesh type).  Returned objects are borrowed; any output may
// be null.
using GrafonPaintGetShadingParametersProc = TesselErr (*)(TesselContainer paint,
                                                          TesselContainer* colorSpace,
                                                          TesselContainer* functions, float* coords,
                                                          float* matrix, int32_t* extend,
                                                          float* background, int32_t* hasBackground,
                                                          float* domain, int32_t* antiAlias);
using GrafonPaintGetMeshParametersProc = TesselErr (*)(TesselContainer paint,
                                                       TesselContainer* colorSpace,
                                                       TesselContainer* functions,
                                                       TesselContainer* dataSource, float* matrix,
                                                       float* background, int32_t* words);
// Non-zero when the two spaces are equal.
using GrafonColorSpaceColorSpaceEqualProc = int32_t (*)(TesselContainer a, TesselContainer b);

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
