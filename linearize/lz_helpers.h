// The image layer's names for the OPI getters of lz_opi.h (optional reads of dictionary and array
// entries) and for the graphics manager's OPI object.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "frame/binder/tessel_holders.h"

// The element's integer and whether it is there and not null.
ASInt32 CosArrayGetIntegerIfPresent(ASBool* found, CosObj array, ASInt32 index);
// A new NUL-terminated copy (ASFree) of a string entry; null when absent or empty.
char* CosDictGetCString(ASAtom key, ASInt32* length, CosObj dict);
float CosDictGetFloatIfPresent(ASBool* found, CosObj dict, ASAtom key);
ASAtom CosDictGetNameIfPresent(ASBool* found, CosObj dict, ASAtom key);
// Reads up to n elements of an array entry (fewer when the array is shorter); the count read.
ASInt32 CosDictGetFloatsUpTo(ASAtom key, ASBool* found, CosObj dict, float* values, ASInt32 n);
ASInt32 CosDictGetIntegersUpTo(ASAtom key, ASBool* found, CosObj dict, ASInt32* values,
                               ASInt32 n);
// The entry's value and whether it is there and not null; a null dictionary has nothing.
CosObj CosDictValueIfPresent(ASBool* found, CosObj dict, ASAtom key);
inline ASBool CosIsNull(CosObj obj) { return CosObjIsNull(obj); }

// Appends a TIFF ASCII field to the holder's OPI object.
void GrafonOPIAppendTiffField(CTesselContainerRef& holder, int32_t tag, const char* text,
                              int32_t length);
// The holder takes a new graphics-manager OPI object bound to its interface; empty when either
// fails.
void GrafonOPIHolderNew(CTesselContainerRef& holder, int32_t dataType, const int32_t bounds[4],
                        const float crop[4], const char* fileName, bool proxy,
                        const char* imageID, intptr_t reserved1, intptr_t reserved2);
