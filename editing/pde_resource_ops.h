// Operations of the layer's fonts and graphic-state dictionaries that the document records use.
#pragma once

#include "editing/pde_object.h"

using PDEFont = struct _t_PDEFont*;

ASBool PDEFontIsType0(PDEFont font);
// The live flags word.
ASUns32 PDEFontGetFlags(PDEFont font);
// Bytes of the first code of the bytes given.
ASInt32 PDEFontGetNextCodeLength(PDEFont font, const ASUns8* bytes, ASInt32 length);
// Arms again the writes the font's creation left pending.
void PDEFontRearmPendingWrites(PDEFont font);
// True when the two dictionaries are deeply equal.
ASBool PDEExtGStateDictsEqual(PDEObject a, PDEObject b);
// A new ExtGState over a new default dictionary of the document.
PDEObject PDEExtGStateNewDefault(CosDoc doc);
