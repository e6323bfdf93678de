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

// Colour spaces: the family atom, and the space of a device family's name with one reference.
ASAtom PDEColorSpaceGetFamily(PDEObject space);
PDEObject PDEColorSpaceCreateFromName(ASAtom family);
// The cached space of a colour-space object with one more reference, or a new one.
PDEObject PDEColorSpaceCreateFromCosObj(CosObj space);
// The debug dump of a fill or stroke colour (which: 1 stroke, 2 fill).
struct PDEColorSpec;
ASBool PDEColorValueDump(PDEObject object, const PDEColorSpec* spec, ASInt32 which,
                         PDEDumpProc proc, void* clientData);
// Exact hit tests of a painted path behind the bounding-box test.
ASBool PDEPathHitPoint(PDEObject path, ASFixed x, ASFixed y);
ASBool PDEPathHitRect(PDEObject path, const ASFixedRect* rect);

// A deep copy of the object in the document (indirect by the flag).
CosObj PDECosObjCopy(CosDoc doc, CosObj obj, ASBool indirect);
