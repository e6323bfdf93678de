// Creators of graphics-manager objects: each calls one member of its "GrafonNew" interface and
// returns the new object with its one reference, or null.  A missing interface makes nothing and
// notes nothing; an error object from the member becomes the pending binder error.  Objects are
// passed as the held containers, booleans as 8-bit values, reals as 32-bit floats.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Makes new graphics-manager objects, from colour profiles and colour spaces through functions,
// halftones, images and paint servers to ports. The caller owns the one reference in a result, so
// it must adopt it rather than add another; the holders in grafon_holders.cpp do so by passing
// adopt as true to InitWithTable, together with the method table for that kind of object. Null is
// an ordinary outcome and has to be checked before use. Several neighbours share one signature or
// differ just in argument order, so the compiler will not catch a mix-up between them.
TesselContainer GrafonNewRGBProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
// Same arguments as the RGB and CMYK creators; the holders bind all three results to the one
// colour-profile table.
TesselContainer GrafonNewGrayProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
TesselContainer GrafonNewCMYKProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
TesselContainer GrafonNewLabProfile(const void* params, intptr_t p1, bool flag, intptr_t p2);
// The profile data comes as a container, not as the bare params pointer the four creators above
// take.
TesselContainer GrafonNewICCProfileFromData(intptr_t p1, TesselContainer data, bool flag,
                                            intptr_t p2);
// engineProfile is a raw pointer, so unlike a container it carries no reference that a holder
// could manage.
TesselContainer GrafonNewICCProfileV2(intptr_t p1, void* engineProfile, bool flag, intptr_t p2);
// Flags 1, 2, 4, 8 and 16 from the five booleans.
TesselContainer GrafonNewBaseColorSpace(int32_t family, bool b1, bool b2, bool b3, bool b4,
                                        bool b5);
// Flags 4 and 8 from the two booleans.
TesselContainer GrafonNewUcrBgColorSpace(intptr_t p1, TesselContainer ucr, TesselContainer bg,
                                         bool b1, bool b2);
// InitNewGrafonColorSpace forwards its five booleans here in the same order; swapping two of them
// still compiles.
TesselContainer GrafonNewCalColorSpace(TesselContainer profile, bool b1, bool b2, bool b3, bool b4,
                                       bool b5);
// Takes a plain word p2 where the Separation2 form takes a function object.
TesselContainer GrafonNewSeparationColorSpace(intptr_t p1, TesselContainer alternate, intptr_t p2,
                                              bool b1, bool b2, float tint);
TesselContainer GrafonNewSeparation2ColorSpace(intptr_t p1, TesselContainer alternate,
                                               TesselContainer function, bool b1, bool b2,
                                               float tint);
// The alternate space comes first here and p1 second, the reverse of the two separation creators
// above.
TesselContainer GrafonNewSeparation3ColorSpace(TesselContainer alternate, intptr_t p1, bool b);
// The argument count picks the overload: four arguments for this one, five when an attributes
// object is given. The slot list has a single NewDeviceNColorSpace entry for both.
TesselContainer GrafonNewDeviceNColorSpace(intptr_t p1, TesselContainer alternate,
                                           TesselContainer function, bool b);
TesselContainer GrafonNewDeviceNColorSpace(intptr_t p1, TesselContainer alternate,
                                           TesselContainer function, TesselContainer attributes,
                                           bool b);
TesselContainer GrafonNewNChannelColorSpace(TesselContainer list, bool b);
// lookup has no length of its own; high and bytesPerEntry are the only sizes that travel with it,
// so they must agree with the table it points to.
TesselContainer GrafonNewIndexedColorSpace(TesselContainer base, const void* lookup, int32_t high,
                                           int32_t bytesPerEntry, int32_t flags);
// Takes no colour space: entries are added afterwards through AddColorSpace in the separate
// ColorSpaceList interface.
TesselContainer GrafonNewColorSpaceList(intptr_t p1);
TesselContainer GrafonNewSampleFunctionDataSource(TesselContainer stream, intptr_t p1);
TesselContainer GrafonNewStreamMeshDataSource(TesselContainer stream, intptr_t p1, intptr_t p2,
                                              intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6);
// domain and range are bare pointers, sized only by what dimIn and dimOut say. This kind takes one
// more word, p1, than the other function creators.
TesselContainer GrafonNewSampledFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                         const float* range, const void* params, intptr_t p1);
// The kind of function that InitNewGrafonFunction makes.
TesselContainer GrafonNewInterpFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                        const float* range, const void* params);
// Shares its signature with the interp and PC creators. params is untyped, so a block meant for
// another kind of function would compile unnoticed.
TesselContainer GrafonNewStitchFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                        const float* range, const void* params);
TesselContainer GrafonNewPCFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                    const float* range, const void* params);
// Functions are added later through AddFunction in the FunctionList interface.
TesselContainer GrafonNewFunctionList(intptr_t p1);
TesselContainer GrafonNewHalftoneType1(float frequency, float angle, TesselContainer spot, bool b,
                                       TesselContainer transfer, intptr_t p1);
TesselContainer GrafonNewHalftoneType5(TesselContainer halftone, TesselContainer list, intptr_t p1);
TesselContainer GrafonNewHalftoneType6(intptr_t p1, intptr_t p2, TesselContainer stream,
                                       TesselContainer transfer, intptr_t p3);
// Same signature as type 6, so only the function name tells the two apart.
TesselContainer GrafonNewHalftoneType10(intptr_t p1, intptr_t p2, TesselContainer stream,
                                        TesselContainer transfer, intptr_t p3);
// Has two more words ahead of the stream than types 6 and 10.
TesselContainer GrafonNewHalftoneType16(intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                                        TesselContainer stream, TesselContainer transfer,
                                        intptr_t p5);
TesselContainer GrafonNewHalftoneList(intptr_t p1, intptr_t p2);
TesselContainer GrafonNewGStatePort();
// Takes no pixel buffer, unlike GrafonNewImage, which has one between p2 and p3; the other
// arguments line up.
TesselContainer GrafonNewImageAlloc(TesselContainer colorSpace, intptr_t p1, intptr_t p2,
                                    intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6,
                                    TesselContainer o2, intptr_t p7);
TesselContainer GrafonNewImage(TesselContainer colorSpace, intptr_t p1, intptr_t p2, void* buffer,
                               intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6,
                               TesselContainer o3, intptr_t p7);
TesselContainer GrafonNewImageProducer(TesselContainer o1, TesselContainer o2, intptr_t p1,
                                       intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
                                       TesselContainer o3, intptr_t p6);
TesselContainer GrafonNewImageList(intptr_t p1);
TesselContainer GrafonNewConstantServer(TesselContainer colorSpace, intptr_t p1);
// The axial, radial and function shading creators have identical parameter lists, so a call moved
// from one to another compiles unchanged.
TesselContainer GrafonNewAxialShadingServer(TesselContainer colorSpace, intptr_t p1,
                                            TesselContainer function, intptr_t p2, intptr_t p3,
                                            intptr_t p4, bool b);
TesselContainer GrafonNewRadialShadingServer(TesselContainer colorSpace, intptr_t p1,
                                             TesselContainer function, intptr_t p2, intptr_t p3,
                                             intptr_t p4, bool b);
TesselContainer GrafonNewFunctionShadingServer(TesselContainer colorSpace, intptr_t p1,
                                               TesselContainer function, intptr_t p2, intptr_t p3,
                                               intptr_t p4, bool b);
TesselContainer GrafonNewMeshShadingServer(TesselContainer o1, intptr_t p1, TesselContainer o2,
                                           intptr_t p2, TesselContainer o3, intptr_t p3,
                                           intptr_t p4, bool b1, bool b2);
// Both objects come before p1 here, while the mesh creator puts p1 between them; arguments cannot
// be copied across as they stand.
TesselContainer GrafonNewLatticeShadingServer(TesselContainer o1, TesselContainer o2, intptr_t p1,
                                              intptr_t p2, TesselContainer o3, intptr_t p3,
                                              intptr_t p4, bool b1, bool b2);
TesselContainer GrafonNewPatternServer(TesselContainer o1, intptr_t p1, intptr_t p2, intptr_t p3,
                                       TesselContainer o2, intptr_t p4, intptr_t p5, intptr_t p6);
TesselContainer GrafonNewSoftMaskServer(TesselContainer o1, intptr_t p1, intptr_t p2, intptr_t p3,
                                        TesselContainer o2, intptr_t p4, TesselContainer o3);
TesselContainer GrafonNewImageServer(TesselContainer image, intptr_t p1, intptr_t p2);
TesselContainer GrafonNewCompositeServer(TesselContainer o1, intptr_t p1);
// Needs no input; the only other creator here without arguments is GrafonNewGStatePort.
TesselContainer GrafonNewDictionary();
TesselContainer GrafonNewOPI(intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, bool b,
                             intptr_t p5, intptr_t p6, intptr_t p7);

// Raster ports: the member returns the port and reports its error through its last argument.
TesselContainer GrafonNewImagePort(TesselContainer image);
TesselContainer GrafonNewWindowPort(intptr_t p1, intptr_t p2);
// The member takes (p2, p1).
TesselContainer GrafonNewBitmapPort(intptr_t p1, intptr_t p2);
// The port goes first and the image second, the same order as in
// CGrafonPortRef::InitNewCompositePort.
TesselContainer GrafonNewCompositePort(TesselContainer port, TesselContainer image);

// Flattener objects (their members take the result word last).
TesselContainer GrafonNewFlatPort(intptr_t p1, intptr_t p2, intptr_t p3);
