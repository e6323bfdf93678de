// Small typed reads and writes of dictionary entries and array elements. Readers report absence
// through a 16-bit found flag (null allowed) with a neutral value or the caller's default, and
// raise only what the object layer raises for a value of the wrong kind. Writers never store the
// null object and copy a value of another document into the container's document first.
#pragma once

#include "cos/cos.h"

// Indirect objects, strings, dictionaries, arrays and streams belong to a document.
ASBool CosObjHasDoc(CosObj obj);

// The null object, found 0, for a null container or an absent or null entry.
CosObj CosDictGetValue(CosObj dict, ASAtom key, ASBool* found);
CosObj CosArrayGetValue(CosObj array, ASInt32 index, ASBool* found);

// The value itself, or its copy in target when it belongs to another document; a failed copy sets
// *failed to 1 (null allowed) and answers the null object.
CosObj CosObjForDoc(CosDoc target, CosObj value, ASBool* failed);
// False when the container or the value is null or the copy failed.
ASBool CosDictPutValue(CosObj dict, ASAtom key, CosObj value);
ASBool CosArrayPutValue(CosObj array, ASInt32 index, CosObj value);

// Neutral values: 0, 0.0, 0, -1 (atom 0 is the empty name), false.
ASInt32 CosArrayGetInt(CosObj array, ASInt32 index, ASBool* found);
float CosArrayGetFloat(CosObj array, ASInt32 index, ASBool* found);
ASFixed CosArrayGetFixed(CosObj array, ASInt32 index, ASBool* found);
ASAtom CosArrayGetName(CosObj array, ASInt32 index, ASBool* found);
ASBool CosDictGetBool(CosObj dict, ASAtom key, ASBool* found);
ASInt32 CosDictGetInt(CosObj dict, ASAtom key, ASBool* found);
float CosDictGetFloat(CosObj dict, ASAtom key, ASBool* found);
ASAtom CosDictGetName(CosObj dict, ASAtom key, ASBool* found);
ASInt32 CosDictGetIntDefault(CosObj dict, ASAtom key, ASInt32 value, ASBool* found);
float CosDictGetFloatDefault(CosObj dict, ASAtom key, float value, ASBool* found);
ASAtom CosDictGetNameDefault(CosObj dict, ASAtom key, ASAtom value, ASBool* found);

// -1 for a null array; the array's length without an output array; otherwise the number of
// elements read, at most capacity (a missing element reads as its neutral value).
ASInt32 CosArrayCopyInts(CosObj array, ASInt32* values, ASInt32 capacity);
ASInt32 CosArrayCopyFloats(CosObj array, float* values, ASInt32 capacity);
ASInt32 CosArrayCopyFixeds(CosObj array, ASFixed* values, ASInt32 capacity);
ASInt32 CosArrayCopyNames(CosObj array, ASAtom* values, ASInt32 capacity);
// -1 when the entry is absent, else as the array readers.
ASInt32 CosDictCopyFloats(CosObj dict, ASAtom key, float* values, ASInt32 capacity,
                          ASBool* found);
ASInt32 CosDictCopyFixeds(CosObj dict, ASAtom key, ASFixed* values, ASInt32 capacity,
                          ASBool* found);
// An absent entry copies capacity defaults and answers capacity.
ASInt32 CosDictCopyFloatsDefault(CosObj dict, ASAtom key, float* values, ASInt32 capacity,
                                 const float* defaults, ASBool* found);

// New direct values stored through CosArrayPutValue / CosDictPutValue; their results.
ASBool CosArrayPutBool(CosDoc doc, CosObj array, ASInt32 index, ASBool value);
ASBool CosArrayPutInt(CosDoc doc, CosObj array, ASInt32 index, ASInt32 value);
ASBool CosArrayPutFloat(CosDoc doc, CosObj array, ASInt32 index, float value);
ASBool CosArrayPutName(CosDoc doc, CosObj array, ASInt32 index, ASAtom value);
ASBool CosDictPutBool(CosDoc doc, CosObj dict, ASAtom key, ASBool value);
ASBool CosDictPutInt(CosDoc doc, CosObj dict, ASAtom key, ASInt32 value);
ASBool CosDictPutFloat(CosDoc doc, CosObj dict, ASAtom key, float value);

// Value i at index i; false for null values, a count below 1 or a null array.
ASBool CosArrayFillBools(CosDoc doc, CosObj array, const ASBool* values, ASInt32 count);
ASBool CosArrayFillInts(CosDoc doc, CosObj array, const ASInt32* values, ASInt32 count);
ASBool CosArrayFillFloats(CosDoc doc, CosObj array, const float* values, ASInt32 count);
ASBool CosArrayFillNames(CosDoc doc, CosObj array, const ASAtom* values, ASInt32 count);

// A new direct array of the values stored under key; false for a null dictionary, null values or
// a count below 1.
ASBool CosDictPutBoolArray(CosDoc doc, CosObj dict, ASAtom key, const ASBool* values,
                           ASInt32 count);
ASBool CosDictPutIntArray(CosDoc doc, CosObj dict, ASAtom key, const ASInt32* values,
                          ASInt32 count);
ASBool CosDictPutFloatArray(CosDoc doc, CosObj dict, ASAtom key, const float* values,
                            ASInt32 count);
