// Action handles: an action dictionary, or a destination standing in for a go-to action.
#pragma once

#include "document/pd_doc.h"

using PDAction = CosObj;

// A new indirect dictionary with S = the type; the checked form asks for document modify first.
PDAction PDActionNew(PDDoc doc, ASAtom type);
PDAction PDActionNewChecked(PDDoc doc, ASAtom type);
// GoTo with D in the same document; GoToR with F (relative when both files share a file system).
PDAction PDActionNewFromDest(PDDoc doc, CosObj dest, PDDoc destDoc);
PDAction PDActionNewFromFileSpec(PDDoc doc, ASAtom type, PDFileSpec spec);
void PDActionDestroy(PDAction action);
ASBool PDActionIsValid(CosObj obj);
// GoTo for a destination; ASAtomNull (-1) when not valid or S is not a name.
ASAtom PDActionGetSubtype(PDAction action);
CosObj PDActionGetDest(PDAction action);
PDAction PDActionFromCosObj(CosObj obj);  // null unless valid
CosObj PDActionGetCosObj(PDAction action);  // raises 0x2003002E unless valid
PDFileSpec PDActionGetFileSpec(PDAction action);
// Calls proc for the action and every action chained after it through Next; false when proc
// stopped the walk (or the action is not valid). An action met again raises 0x2003002E.
using PDActionEnumProc = ASBool (*)(PDAction action, void* clientData);
ASBool PDActionEnumChain(PDAction action, PDActionEnumProc proc, void* clientData);
void PDActionSetNext(PDAction action, PDAction next);
// GoTo, GoToR or GoToE whose D is a name or a string.
ASBool PDActionHasNamedDest(PDAction action);
