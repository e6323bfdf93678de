// The optional-content group that stamped artwork belongs to ("Watermark" over the page,
// "Background" under it): matching a group against the wanted usage, finding one, making one, and
// the default configuration's automatic-state entries that make its usage take effect.
#pragma once

#include "optional-content/pd_oc_context.h"

struct ASTextRec;

// The flags point to 16-bit values: null leaves that state out, nonzero means ON, 0 OFF.
ASBool PDOCGMatchesWatermarkSpec(PDOCG ocg, ASTextRec* name, const char* subtype,
                                 const ASUns16* view, const ASUns16* print,
                                 const ASUns16* exportFlag);
// The first live group of the document that matches, or null.
PDOCG PDDocFindWatermarkOCG(_t_PDDoc* doc, ASTextRec* name, const char* subtype,
                            const ASUns16* view, const ASUns16* print, const ASUns16* exportFlag);
// A matching group, else a new one with those usage entries, its initial state and AS entries;
// subtypeAtom -1 writes no PageElement. Null for a null name. Leaves no half-made group.
PDOCG PDDocFindOrCreateWatermarkOCG(_t_PDDoc* doc, ASTextRec* name, const char* subtype,
                                    const ASUns16* view, const ASUns16* print,
                                    const ASUns16* exportFlag, ASAtom subtypeAtom,
                                    ASUns16* created);
// Appends to the default configuration's AS array one entry (event, category) listing those of
// the null-terminated groups that no entry lists yet. True when the configuration changed.
ASBool PDOCConfigAddASEntry(PDOCG* groups, ASAtom event, ASAtom category);
