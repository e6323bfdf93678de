// Carrying optional content from one document into another (page insertion), matching and merging
// configurations, the deep copy of group arrays, and replacing one group by another.
#pragma once

#include "optional-content/pd_oc_groups.h"

// Answers the target's copy of a source object; false (copy left null) when there is none.
using PDOCCopyProc = ASBool (*)(CosObj source, CosObj* copy, void* clientData);
// Shown each nested array with its depth (the root's elements are at depth 1): once the source
// array before it is copied, once the copy; false drops it.
using PDOCArrayFilter = ASBool (*)(CosObj array, ASInt32 depth);

// Order keeps nested arrays that are neither empty nor a lone label; radio-button groups keep
// arrays at depth 1 of two or more; state and group lists keep no nested array.
ASBool PDOCOrderArrayFilter(CosObj array, ASInt32 depth);
ASBool PDOCRBGroupsArrayFilter(CosObj array, ASInt32 depth);
ASBool PDOCNoNestedArrayFilter(CosObj array, ASInt32 depth);

// Copies the source array into the target document depth first, each source array once:
// dictionaries through the proc (kept when the copy is a dictionary or stream of the target),
// strings when keepStrings is set, nested arrays as the filter allows. Appends to start when it is
// an array, else to a new direct array; answers the array appended to.
CosObj PDOCArrayDeepCopy(_t_PDDoc* target, CosObj start, CosObj source, ASBool keepStrings,
                         PDOCArrayFilter filter, PDOCCopyProc proc, void* clientData);

// Same Name and Creator (when either names them) and the same intents, view-only intents alike.
ASBool PDOCConfigsMatch(PDOCConfig a, PDOCConfig b);

// Replaces every OC entry naming the old group's dictionary, and the old group inside every OCMD's
// OCGs and VE, by the new group; the old group stays in the document. 0x40030066 for a new group
// of another document.
void PDOCGReplace(PDOCG oldGroup, PDOCG newGroup);
