// The editable colour space: one object over a family name or a colour-space array, shared
// through the object cache, with the thread's three device spaces kept once; the queries of
// family, components, base and highest index; DeviceN colour values.
#pragma once

#include "editing/pde_element.h"

constexpr ASErrorCode kPDEErrUnknownFamily = 0x40100001;
constexpr ASErrorCode kPDEErrBadHival = 0x40100010;
constexpr ASErrorCode kPDEErrShortLookup = 0x40100011;

struct PDEColorSpaceRec {
  _t_PDEObject header;
  ASAtom family;  // as given at creation, abbreviations included
  CosObj space;   // the family name or the colour-space array
};

// Type 15: n values follow the count.
struct PDEDeviceNColorsRec {
  _t_PDEObject header;
  ASInt32 count;
  ASFixed values[1];
};
using PDEDeviceNColors = PDEObject;

// The full family of an abbreviation (I, G, RGB, CMYK); any other atom stands for itself.
ASAtom PDEColorSpaceExpandFamily(ASAtom family);

// ---- Creation (each hands the caller one reference) ----
// The thread's device space for DeviceGray, DeviceRGB and DeviceCMYK (and their abbreviations);
// a new object over the name for any other family.
PDEObject PDEColorSpaceCreateFromName(ASAtom family);
// Raises 0x40000003 for a null pointer; the cached space of a non-name object, else a new one.
PDEObject PDEColorSpaceFromCosObjPtr(const CosObj* space);
// A name or an array (else 0x40000003).
PDEObject PDEColorSpaceFromCosObj(CosObj space);
// The cached space of a non-name object with one more reference, else a new one entered in the
// cache of the object's document.
PDEObject PDEColorSpaceNewFromFamilyAndCosObj(ASAtom family, CosObj space);
// The cached space of the object with one more reference, or a new one.
PDEObject PDEColorSpaceCreateFromCosObj(CosObj space);

// ---- Queries (each raises 0x40100002 unless given a colour space) ----
ASAtom PDEColorSpaceGetFamily(PDEObject space);
// Null out raises 0x40000003.
void PDEColorSpaceGetCosObjOut(PDEObject space, CosObj* out);
ASInt32 PDEColorSpaceGetNumComps(PDEObject space);
// The base of an Indexed or Pattern space (else 0x40100001); -1 when it has none.
ASAtom PDEColorSpaceGetBaseFamily(PDEObject space);
ASInt32 PDEColorSpaceGetBaseNumComps(PDEObject space);
// Indexed only (else 0x40000003); a negative value raises 0x40100010.
ASInt32 PDEColorSpaceGetHival(PDEObject space);
// Components of a Cos colour space; with `inner` an Indexed space counts 1, without it its base's.
ASInt32 PDECosColorSpaceNumComps(CosObj space, ASBool inner);

// The debug dump of a fill or stroke colour (which: bit 0 stroke, bit 1 fill).
ASBool PDEColorValueDump(PDEObject object, const PDEColorSpec* spec, ASInt32 which,
                         PDEDumpProc proc, void* clientData);
// The colour part's start and end on the thread.
void PDEColorSpaceInit();
void PDEColorSpaceTerm();

// ---- DeviceN colour values ----
// Raises 0x40000003 for a negative count or null values with a count.
PDEDeviceNColors PDEDeviceNColorsCreate(const ASFixed* values, ASInt32 count);
// 0x40000003 unless 0 <= index < count.
ASFixed PDEDeviceNColorsGetValue(PDEDeviceNColors colors, ASInt32 index);
ASBool PDEDeviceNColorsEqual(PDEDeviceNColors a, PDEDeviceNColors b);
ASInt32 PDEDeviceNColorsGetCount(PDEDeviceNColors colors);
void PDEDeviceNColorsDestroy(PDEObject colors);
