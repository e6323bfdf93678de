// Graphic-state parameter dictionaries as editable objects: one object per dictionary and
// document, reading and writing single keys of the dictionary; the default dictionary, the reset
// dictionary the writer puts between two of them, and their comparison.
#pragma once

#include "editing/pde_doc_records.h"
#include "editing/pde_object.h"

struct PDEExtGStateRec {
  _t_PDEObject header;
  CosObj dict;
};

// A new object over the dictionary (else 0x40000003), entered in its document's cache.
PDEExtGState PDEExtGStateNew(CosObj dict);
// The cached object with one more reference, else a new one.
PDEExtGState PDEExtGStateFromCosObj(CosObj dict);
// Over a new indirect dictionary of the twelve default entries; the document stays unmodified.
PDEExtGState PDEExtGStateNewDefault(CosDoc doc);
// Over a new indirect dictionary holding only Type ExtGState.
PDEExtGState PDEExtGStateCreate(CosDoc doc);

void PDEExtGStateGetCosObj(PDEExtGState gstate, CosObj* out);
ASInt32 PDEExtGStateGetOPM(PDEExtGState gstate);
void PDEExtGStateSetOPM(PDEExtGState gstate, ASInt32 value);
ASBool PDEExtGStateGetSA(PDEExtGState gstate);
void PDEExtGStateSetSA(PDEExtGState gstate, ASBool value);
// op and OP.
ASBool PDEExtGStateGetOPFill(PDEExtGState gstate);
void PDEExtGStateSetOPFill(PDEExtGState gstate, ASBool value);
ASBool PDEExtGStateGetOPStroke(PDEExtGState gstate);
void PDEExtGStateSetOPStroke(PDEExtGState gstate, ASBool value);
// ca and CA, 0 to 1.0 (else 0x40000003).
ASFixed PDEExtGStateGetOpacityFill(PDEExtGState gstate);
void PDEExtGStateSetOpacityFill(PDEExtGState gstate, ASFixed value);
ASFixed PDEExtGStateGetOpacityStroke(PDEExtGState gstate);
void PDEExtGStateSetOpacityStroke(PDEExtGState gstate, ASFixed value);
// A name's atom, or the first element's of an array (-1 when that is not a name).
ASAtom PDEExtGStateGetBlendMode(PDEExtGState gstate);
// Blend-mode names only, else 0x40000003.
void PDEExtGStateSetBlendMode(PDEExtGState gstate, ASAtom mode);
ASBool PDEExtGStateGetAIS(PDEExtGState gstate);
void PDEExtGStateSetAIS(PDEExtGState gstate, ASBool value);
ASBool PDEExtGStateGetTK(PDEExtGState gstate);
void PDEExtGStateSetTK(PDEExtGState gstate, ASBool value);
ASBool PDEExtGStateHasSoftMask(PDEExtGState gstate);
// A new reference, or null when absent.
PDEObject PDEExtGStateGetSoftMask(PDEExtGState gstate);
void PDEExtGStateSetSoftMask(PDEExtGState gstate, PDEObject softMask);

// The dictionary the writer puts in force when moving from r to q (either may be null).
CosObj PDEExtGStateMakeResetDict(PDEExtGState r, PDEExtGState q, CosDoc doc);
ASBool PDEExtGStateDictsEqual(PDEObject a, PDEObject b);

// Soft masks (pde_cos_objects.h has the rest).
PDEObject PDESoftMaskCreateFromCosObj(CosObj obj);
CosObj PDESoftMaskGetCosObj(PDEObject softMask);
