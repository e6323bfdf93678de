// Colour spaces made from a family and its record: the Cos colour-space array built in the
// thread's scratch document; the Indexed lookup table; the short dump of a space.
#pragma once

#include "editing/pde_object.h"
#include "support/streams/as_stm_record.h"

using PDEColorSpace = PDEObject;

// Family records; floats are 32-bit.
struct PDECalGray {
  float whitePoint[3];
  float blackPoint[3];
  float gamma;
};
struct PDECalRGB {
  float whitePoint[3];
  float blackPoint[3];
  float gamma[3];
  float matrix[9];
};
struct PDECalLab {
  float whitePoint[3];
  float blackPoint[3];
  float range[4];
};
struct PDEICCBasedColorData {
  ASInt32 size;  // not read
  ASStm dataStm;
  ASInt32 nComps;
  PDEColorSpace altCs;  // or null
};
struct PDEIndexedColorData {
  ASInt32 size;  // not read
  PDEColorSpace baseCs;
  ASUns32 hival;  // the low 16 bits are read
  const ASUns8* lookup;
  ASInt32 lookupLen;
};
struct PDESeparationColorData {
  ASInt32 size;  // not read
  ASAtom name;
  PDEColorSpace alt;
  CosObj tintTransform;
};
struct PDEDeviceNColorData {
  ASInt32 size;  // not read
  const ASAtom* names;
  ASInt32 num;
  PDEColorSpace alt;
  CosObj tintTransform;
};
// What PDEColorSpaceCreate is handed: a pointer to the family's record (for Pattern, the
// underlying space itself or null); device families need none.
union PDEColorSpaceStruct {
  PDECalGray* calGray;
  PDECalRGB* calRGB;
  PDECalLab* lab;
  PDEICCBasedColorData* icc;
  PDEIndexedColorData* indexed;
  PDEColorSpace pattern;
  PDESeparationColorData* sep;
  PDEDeviceNColorData* devn;
};

// The thread's device space for DeviceGray, DeviceRGB and DeviceCMYK; for any other family a new
// space over a new indirect array of the scratch document. Bad records raise 0x40000003, unknown
// families 0x40100001.
PDEColorSpace PDEColorSpaceCreate(ASAtom family, const PDEColorSpaceStruct* record);
// Fills the array (element 0 is the family name) from the record; 0x4001000F when not an array.
void PDEColorSpaceFillArray(CosObj array, ASAtom family, const PDEColorSpaceStruct* record);
// Copies the (hival + 1) x base-components table into the buffer (null: only checks it); an
// Indexed space only (else 0x40000003); a short table raises 0x40100011.
void PDEColorSpaceGetIndexedLookup(PDEColorSpace space, ASUns8* buffer);
// The table length the lookup must deliver.
ASInt32 PDEColorSpaceIndexedLookupLength(PDEColorSpace space);

// The type's dump: "{family base}".
ASBool PDEColorSpaceDumpMethod(PDEObject space, ASInt32 depth, PDEDumpProc proc, void* clientData);
