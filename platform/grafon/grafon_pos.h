// POS objects of the graphics-manager stand-in: numbers, strings, binary data, arrays and
// dictionaries served through the six POS interfaces. Containers hold their values with one
// reference each; containers that only other unreachable containers hold (a dictionary holding
// itself) are freed by the collection that the audit and the stand-in's stop run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tessel/tessel.h"

// Registers and unregisters the POS interfaces and the POS objects' method set.
bool GrafonPOSStart();
void GrafonPOSStop();

// Proc types the stand-in serves besides the makers that the library's holders declare.
using GrafonPOSIsProc = int32_t (*)(TesselContainer object);
using GrafonPOSNumberGetProc = double (*)(TesselContainer number);
// Borrowed while the object lives.
using GrafonPOSStringGetProc = const char* (*)(TesselContainer string);
using GrafonPOSBinDataNewProc = TesselContainer (*)(const char* typeName, const void* bytes,
                                                    uint32_t size);
using GrafonPOSBinDataGetTypeNameProc = const char* (*)(TesselContainer data);
using GrafonPOSBinDataGetBinDataProc = const void* (*)(TesselContainer data);
using GrafonPOSBinDataGetSizeProc = uint32_t (*)(TesselContainer data);
// Borrowed; null out of range.
using GrafonPOSArrayGetAtProc = TesselContainer (*)(TesselContainer array, uint32_t index);
using GrafonPOSArrayCountProc = uint32_t (*)(TesselContainer array);
using GrafonPOSArraySetAtProc = TesselErr (*)(TesselContainer array, uint32_t index,
                                              TesselContainer value);
using GrafonPOSArrayAppendProc = TesselErr (*)(TesselContainer array, TesselContainer value);
using GrafonPOSArrayRemoveProc = TesselErr (*)(TesselContainer array, uint32_t index);
// Borrowed; null when the key is absent.
using GrafonPOSDictGetProc = TesselContainer (*)(TesselContainer dict, TesselAtom key);
using GrafonPOSDictPutProc = TesselErr (*)(TesselContainer dict, TesselAtom key,
                                           TesselContainer value);
using GrafonPOSDictRemoveProc = TesselErr (*)(TesselContainer dict, TesselAtom key);

// Frees POS containers that no holder outside the POS objects reaches; answers how many.
int32_t GrafonPOSCollect();
// POS objects alive after a collection.
int32_t GrafonAuditLivePOS();
// The object as text: numbers "%g", strings "(text)", binary data "<Type hex>", arrays
// "[#n v ...]", dictionaries "{#n /key:v ...}" with keys in byte order. A container's first
// appearance carries its number #n (in order of appearance), later ones read "*n". "?" for
// anything that is not a POS object of the stand-in, "-" for null.
std::string GrafonTestPOSDump(TesselContainer object);
