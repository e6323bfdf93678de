// Elements: the header every element continues with after the object header, the operations
// they share (bounding box, matrix, clip, copy, resources, hit tests) and the graphic state that
// paths, images, forms, shadings and PostScript elements store as a shared block.
#pragma once

#include "editing/pde_object.h"

class PEMCInfoRec;
using PDEElement = PDEObject;
using PDEClip = PDEObject;
using PDEColorSpace = PDEObject;

struct PDEElementRec {
  _t_PDEObject header;
  ASFixedRect bbox;
  PDEClip clip;  // one reference, or null
  ASFixedMatrix matrix;
  PEMCInfoRec* mcInfo;  // counted, null for most elements
};

// Elements of codes 2, 3, 4, 5 and 16 continue with their graphic state.
struct PDEElementGStateRec {
  PDEElementRec element;
  const struct PDEGraphicState* gstate;  // the bytes of a shared block, or null
};

// Colour values: seven components, then the DeviceN values and pattern objects (one reference
// each, or null).
struct PDEColorValueRec {
  ASFixed color[7];
  PDEObject colorObj;   // DeviceN colour values (code 15)
  PDEObject colorObj2;  // pattern (code 14)
};
struct PDEColorSpec {
  PDEColorSpace space;  // one reference
  PDEColorValueRec value;
};

// Set flags of a graphic state.
enum : ASUns32 {
  kPDEFillCSpaceSet = 0x1,
  kPDEFillCValueSet = 0x2,
  kPDEStrokeCSpaceSet = 0x4,
  kPDEStrokeCValueSet = 0x8,
  kPDEDashSet = 0x10,
  kPDELineWidthSet = 0x20,
  kPDEMiterLimitSet = 0x40,
  kPDEFlatnessSet = 0x80,
  kPDELineCapSet = 0x100,
  kPDELineJoinSet = 0x200,
  kPDERenderIntentSet = 0x400,
  kPDEExtGStateSet = 0x800,
};

// Zero-filled before its fields are set: equal states are found by their bytes.
struct PDEGraphicState {
  ASUns32 wasSetFlags;
  PDEColorSpec fillColorSpec;
  PDEColorSpec strokeColorSpec;
  ASFixed dashPhase;
  ASInt32 dashLen;
  ASFixed dash[11];
  ASFixed lineWidth;
  ASFixed miterLimit;
  ASFixed flatness;
  ASInt32 lineCap;
  ASInt32 lineJoin;
  ASAtom renderIntent;  // 0 for none
  PDEObject extGState;  // one reference, or null
  ASFixedMatrix softMaskMatrix;
};

// The empty rectangle unions start from, never normalised; and the stale mark of a box that must
// be computed again.
constexpr ASFixedRect kPDEEmptyRect = {fixedPositiveInfinity, fixedNegativeInfinity,
                                       fixedNegativeInfinity, fixedPositiveInfinity};
constexpr ASFixed kPDEStaleLeft = 0x7FFFFFFE;
constexpr ASFixedRect kPDEStaleRect = {0x7FFFFFFE, static_cast<ASFixed>(0x80000001u),
                                       static_cast<ASFixed>(0x80000001u), 0x7FFFFFFE};
constexpr ASFixedMatrix kPDEIdentity = {fixedOne, 0, 0, fixedOne, 0, 0};

ASBool PDEObjectIsElement(const void* object);
ASBool PDEObjectHasGState(const void* object);
// Each raises 0x40100002 when the object is not (an element with a graphic state).
PDEElementRec* PDEElementCheck(const void* element);
PDEElementGStateRec* PDEElementCheckHasGState(const void* element);

// A new element of the code with the bounding box, no clip and the identity matrix.
PDEElement PDEElementNew(ASInt16 type, ASSize size, const PDETypeMethodTable* methods, CosDoc doc,
                         const ASFixedRect& bbox);
// The clean-up every element's destroy method ends with.
void PDEElementFree(PDEElement element);

void PDEElementGetBBox(PDEElement element, ASFixedRect* bbox);
void PDEElementGetMatrix(PDEElement element, ASFixedMatrix* matrix);
void PDEElementSetMatrix(PDEElement element, const ASFixedMatrix* matrix);
// Borrowed, or null.
PDEClip PDEElementGetClip(PDEElement element);
void PDEElementSetClip(PDEElement element, PDEClip clip);
PDEElement PDEElementCopy(PDEElement element, ASUns32 flags);
ASBool PDEElementEnumResources(PDEElement element, PDEElementEnumResourcesProc proc,
                               void* clientData);
ASBool PDEGStateEnumResources(const PDEGraphicState* gstate, PDEElement element,
                              PDEElementEnumResourcesProc proc, void* clientData);

// Copy flags.
enum : ASUns32 { kPDEElementCopyNoGState = 0x1, kPDEElementCopyClipping = 0x2 };

ASBool PDEElementGetGState(PDEElement element, PDEGraphicState* out, ASUns32 size);
void PDEElementGetGStateOrRaise(PDEElement element, PDEGraphicState* out, ASUns32 size);
void PDEElementSetGState(PDEElement element, const PDEGraphicState* state, ASUns32 size);
void PDEGraphicStateInitDefault(PDEGraphicState* out, ASUns32 size);
// A record stored the way elements store theirs (line parameters moved out of its ExtGState), as a
// shared block with one reference per named object; for records held outside elements (text
// runs). HoldAgain takes one more of each for a copy; DropHeld gives back what a hold took.
const PDEGraphicState* PDEGraphicStateHold(const PDEGraphicState* state, ASUns32 size);
const PDEGraphicState* PDEGraphicStateHoldAgain(const PDEGraphicState* held);
void PDEGraphicStateDropHeld(const PDEGraphicState* held);
// Takes over the block and references of `from` for `to` (one more block reference and one more
// reference per named object); for copies.
void PDEElementShareGState(PDEElement to, PDEElement from);

ASBool PDEElementIsAtPoint(PDEElement element, ASFixed x, ASFixed y);
ASBool PDEElementIsAtRect(PDEElement element, const ASFixedRect* rect);

// Marked-content information of containers and begin-container markers (else 0x40100002).
void PDEElementSetMCInfo(PDEElement element, PEMCInfoRec* info);
PEMCInfoRec* PDEElementGetMCInfo(PDEElement element);
