// Creators of graphics-manager objects: each calls one member of its "GrafonNew" interface and
// returns the new object with its one reference, or null.  A missing interface makes nothing and
// notes nothing; an error object from the member becomes the pending binder error.  Objects are
// passed as the held containers, booleans as 8-bit values, reals as 32-bit floats.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

using TC = TesselContainer;

TC GrafonNewRGBProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
TC GrafonNewGrayProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
TC GrafonNewCMYKProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
TC GrafonNewLabProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
TC GrafonNewICCProfileFromData(intptr_t p1, TC data, bool flag, intptr_t p2);
TC GrafonNewICCProfileV2(intptr_t p1, void* engineProfile, bool flag, intptr_t p2);
// Flags 1, 2, 4, 8 and 16 from the five booleans.
TC GrafonNewBaseColorSpace(int32_t family, bool b1, bool b2, bool b3, bool b4, bool b5);
// Flags 4 and 8 from the two booleans.
TC GrafonNewUcrBgColorSpace(intptr_t p1, TC ucr, TC bg, bool b1, bool b2);
TC GrafonNewCalColorSpace(TC profile, bool b1, bool b2, bool b3, bool b4, bool b5);
TC GrafonNewSeparationColorSpace(intptr_t p1, TC alternate, intptr_t p2, bool b1, bool b2,
                                 float tint);
TC GrafonNewSeparation2ColorSpace(intptr_t p1, TC alternate, TC function, bool b1, bool b2,
                                  float tint);
TC GrafonNewSeparation3ColorSpace(TC alternate, intptr_t p1, bool b);
TC GrafonNewDeviceNColorSpace(intptr_t p1, TC alternate, TC function, bool b);
TC GrafonNewDeviceNColorSpace(intptr_t p1, TC alternate, TC function, TC attributes, bool b);
TC GrafonNewNChannelColorSpace(TC list, bool b);
TC GrafonNewIndexedColorSpace(TC base, const void* lookup, int32_t high, int32_t bytesPerEntry,
                              int32_t flags);
TC GrafonNewColorSpaceList(intptr_t p1);
TC GrafonNewSampleFunctionDataSource(TC stream, intptr_t p1);
TC GrafonNewStreamMeshDataSource(TC stream, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                                 intptr_t p5, intptr_t p6);
TC GrafonNewSampledFunction(int32_t dimIn, const float* domain, int32_t dimOut, const float* range,
                            const void* params, intptr_t p1);
TC GrafonNewInterpFunction(int32_t dimIn, const float* domain, int32_t dimOut, const float* range,
                           const void* params);
TC GrafonNewStitchFunction(int32_t dimIn, const float* domain, int32_t dimOut, const float* range,
                           const void* params);
TC GrafonNewPCFunction(int32_t dimIn, const float* domain, int32_t dimOut, const float* range,
                       const void* params);
TC GrafonNewFunctionList(intptr_t p1);
TC GrafonNewHalftoneType1(float frequency, float angle, TC spot, bool b, TC transfer, intptr_t p1);
TC GrafonNewHalftoneType5(TC halftone, TC list, intptr_t p1);
TC GrafonNewHalftoneType6(intptr_t p1, intptr_t p2, TC stream, TC transfer, intptr_t p3);
TC GrafonNewHalftoneType10(intptr_t p1, intptr_t p2, TC stream, TC transfer, intptr_t p3);
TC GrafonNewHalftoneType16(intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, TC stream,
                           TC transfer, intptr_t p5);
TC GrafonNewHalftoneList(intptr_t p1, intptr_t p2);
TC GrafonNewGStatePort();
TC GrafonNewImageAlloc(TC colorSpace, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                       intptr_t p5, intptr_t p6, TC o2, intptr_t p7);
TC GrafonNewImage(TC colorSpace, intptr_t p1, intptr_t p2, void* buffer, intptr_t p3, intptr_t p4,
                  intptr_t p5, intptr_t p6, TC o3, intptr_t p7);
TC GrafonNewImageProducer(TC o1, TC o2, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                          intptr_t p5, TC o3, intptr_t p6);
TC GrafonNewImageList(intptr_t p1);
TC GrafonNewConstantServer(TC colorSpace, intptr_t p1);
TC GrafonNewAxialShadingServer(TC colorSpace, intptr_t p1, TC function, intptr_t p2, intptr_t p3,
                               intptr_t p4, bool b);
TC GrafonNewRadialShadingServer(TC colorSpace, intptr_t p1, TC function, intptr_t p2, intptr_t p3,
                                intptr_t p4, bool b);
TC GrafonNewFunctionShadingServer(TC colorSpace, intptr_t p1, TC function, intptr_t p2, intptr_t p3,
                                  intptr_t p4, bool b);
TC GrafonNewMeshShadingServer(TC o1, intptr_t p1, TC o2, intptr_t p2, TC o3, intptr_t p3,
                              intptr_t p4, bool b1, bool b2);
TC GrafonNewLatticeShadingServer(TC o1, TC o2, intptr_t p1, intptr_t p2, TC o3, intptr_t p3,
                                 intptr_t p4, bool b1, bool b2);
TC GrafonNewPatternServer(TC o1, intptr_t p1, intptr_t p2, intptr_t p3, TC o2, intptr_t p4,
                          intptr_t p5, intptr_t p6);
TC GrafonNewSoftMaskServer(TC o1, intptr_t p1, intptr_t p2, intptr_t p3, TC o2, intptr_t p4, TC o3);
TC GrafonNewImageServer(TC image, intptr_t p1, intptr_t p2);
TC GrafonNewCompositeServer(TC o1, intptr_t p1);
TC GrafonNewDictionary();
TC GrafonNewOPI(intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, bool b, intptr_t p5,
                intptr_t p6, intptr_t p7);

// Raster ports: the member returns the port and reports its error through its last argument.
TC GrafonNewImagePort(TC image);
TC GrafonNewWindowPort(intptr_t p1, intptr_t p2);
// The member takes (p2, p1).
TC GrafonNewBitmapPort(intptr_t p1, intptr_t p2);
TC GrafonNewCompositePort(TC port, TC image);

// Flattener objects (their members take the result word last).
TC GrafonNewFlatPort(intptr_t p1, intptr_t p2, intptr_t p3);
