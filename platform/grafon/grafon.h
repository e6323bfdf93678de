// Stand-in for the graphics manager Grafon: its start and stop, the proc signatures of the members
// the library calls (shared by the stand-in and its clients), test hooks and the audit.  Every
// member of the published interfaces (grafon_interfaces.h) is registered with the binder; members
// nobody calls yet take GrafonNotBuiltProc and answer with an error object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/grafon/grafon_interfaces.h"
#include "platform/grafon/grafon_patterns.h"
#include "platform/tessel/tessel.h"

// Ordinal 3: starts the graphics manager with the binder's get-proc function and its option word
// and registers its interfaces with the binder; non-zero on success.  Nested starts are counted.
int32_t GrafonStart(TesselGetProcFn getProc, int32_t options);
// Ordinal 4: after as many stops as starts, unregisters the interfaces.
int32_t GrafonStop();

// Test hooks.
// Makes the named member (any interface) return an error object and no result until cleared.
void GrafonTestFailMember(const char* member);
void GrafonTestClearHooks();
// Objects of the stand-in alive now (every kind).
int32_t GrafonAuditLiveObjects();

// What an object remembers of how it was made (for tests); null for a foreign container.
struct GrafonObjectInfo {
  const char* maker;  // member that made it
  int32_t kind;       // profile kind, colour family, function or halftone type, port flags
  int32_t components;
  int32_t flags;
  intptr_t values[10];
  float reals[5];
  TesselContainer held[3];  // objects it keeps a reference to
  int32_t eraseCount;
};
const GrafonObjectInfo* GrafonTestObjectInfo(TesselContainer object);

// What an OPI object keeps besides its maker's values: the TIFF fields appended to it.
struct GrafonOPIRecord {
  std::vector<std::pair<int32_t, std::string>> tiffFields;
};
// Null for anything but an OPI object of the stand-in.
const GrafonOPIRecord* GrafonTestOPIRecord(TesselContainer object);

// Members that have no stand-in behaviour yet: an error object with component "Grafon".
using GrafonNotBuiltProc = TesselErr (*)(TesselContainer object);

// Callbacks the graphics manager calls on client objects (clients' virtual images, iterators and
// flattener events).
using GrafonClientReleaseProc = void (*)(void* client);
using GrafonProducerNewIteratorProc = TesselErr (*)(void* client, TesselContainer image,
                                                    intptr_t v1, intptr_t v2, intptr_t v3,
                                                    intptr_t v4, intptr_t value,
                                                    TesselContainer* outImage,
                                                    TesselContainer* outIterator, intptr_t* word);
using GrafonProducerGetProc = TesselErr (*)(void* client, TesselContainer* out);
// A flag of the new-iterator call's first value: the reader keeps its own copy of every row it
// reads, so nothing the producer decoded need stay for a later draw.
constexpr intptr_t kGrafonProduceReadOnce = 8;
using GrafonIteratorNextProc = TesselErr (*)(void* client, TesselContainer* out);
using GrafonEventsImageTestProc = uint8_t (*)(void* client, TesselContainer image);
using GrafonEventsValueTestProc = uint8_t (*)(void* client, intptr_t value);
using GrafonEventsObjectProc = TesselContainer (*)(void* client);
using GrafonEventsObjectValueProc = TesselContainer (*)(void* client, intptr_t value);
using GrafonEventsPaintProc = TesselContainer (*)(void* client, intptr_t value,
                                                  TesselContainer paint);

// The box around a glyph origin, in units of a text's glyph matrix (which maps the em square),
// that the flattener bounds each glyph of a text by until it has the glyph's outline: left,
// bottom, right, top. Wide enough for accents, descenders and the overhang of italic and display
// faces.
constexpr double kGrafonGlyphEmBox[4] = {-0.5, -0.5, 1.5, 1.3};

// The flattener events record: 20 words; words 4 to 8 are the callbacks, the rest zero.
struct GrafonFlattenerEventsRec {
  void* words[20];
};

// Creators: the new object (one reference) in the first argument, an error object returned.
using GrafonNewProfileProc = TesselErr (*)(TesselContainer* out, const void* params, intptr_t p1,
                                           uint8_t flag, intptr_t p2);
using GrafonNewICCProfileFromDataProc = TesselErr (*)(TesselContainer* out, intptr_t p1,
                                                      TesselContainer data, uint8_t flag,
                                                      intptr_t p2);
using GrafonNewICCProfileV2Proc = TesselErr (*)(TesselContainer* out, intptr_t p1,
                                                void* engineProfile, uint8_t flag, intptr_t p2);
using GrafonNewBaseColorSpaceProc = TesselErr (*)(TesselContainer* out, int32_t family,
                                                  int32_t flags);
using GrafonNewUcrBgColorSpaceProc = TesselErr (*)(TesselContainer* out, intptr_t p1,
                                                   TesselContainer ucr, TesselContainer bg,
                                                   int32_t flags);
using GrafonNewCalColorSpaceProc = TesselErr (*)(TesselContainer* out, TesselContainer profile,
                                                 int32_t flags);
using GrafonNewSeparationColorSpaceProc = TesselErr (*)(TesselContainer* out, intptr_t p1,
                                                        TesselContainer alternate, intptr_t p2,
                                                        uint8_t b1, uint8_t b2, float tint);
using GrafonNewSeparation2ColorSpaceProc = TesselErr (*)(TesselContainer* out, intptr_t p1,
                                                         TesselContainer alternate,
                                                         TesselContainer function, uint8_t b1,
                                                         uint8_t b2, float tint);
using GrafonNewSeparation3ColorSpaceProc = TesselErr (*)(TesselContainer* out,
                                                         TesselContainer alternate, intptr_t p1,
                                                         uint8_t b);
using GrafonNewDeviceNColorSpaceProc = TesselErr (*)(TesselContainer* out, intptr_t p1,
                                                     TesselContainer alternate,
                                                     TesselContainer function,
                                                     TesselContainer attributes, uint8_t b);
using GrafonNewNChannelColorSpaceProc = TesselErr (*)(TesselContainer* out, TesselContainer list,
                                                      uint8_t b);
using GrafonNewIndexedColorSpaceProc = TesselErr (*)(TesselContainer* out, TesselContainer base,
                                                     const void* lookup, int32_t high,
                                                     int32_t bytesPerEntry, int32_t flags);
using GrafonNewListProc = TesselErr (*)(TesselContainer* out, intptr_t p1);
using GrafonNewHalftoneListProc = TesselErr (*)(TesselContainer* out, intptr_t p1, intptr_t p2);
using GrafonNewSampleFunctionDataSourceProc = TesselErr (*)(TesselContainer* out,
                                                            TesselContainer stream, intptr_t p1);
using GrafonNewStreamMeshDataSourceProc = TesselErr (*)(TesselContainer* out,
                                                        TesselContainer stream, intptr_t p1,
                                                        intptr_t p2, intptr_t p3, intptr_t p4,
                                                        intptr_t p5, intptr_t p6);
using GrafonNewSampledFunctionProc = TesselErr (*)(TesselContainer* out, int32_t dimIn,
                                                   const float* domain, int32_t dimOut,
                                                   const float* range, const void* params,
                                                   intptr_t p1);
using GrafonNewFunctionProc = TesselErr (*)(TesselContainer* out, int32_t dimIn,
                                            const float* domain, int32_t dimOut, const float* range,
                                            const void* params);
using GrafonNewHalftoneType1Proc = TesselErr (*)(TesselContainer* out, float frequency, float angle,
                                                 TesselContainer spot, uint8_t b,
                                                 TesselContainer transfer, intptr_t p1);
using GrafonNewHalftoneType5Proc = TesselErr (*)(TesselContainer* out, TesselContainer halftone,
                                                 TesselContainer list, intptr_t p1);
using GrafonNewThresholdHalftoneProc = TesselErr (*)(TesselContainer* out, intptr_t width,
                                                     intptr_t height, TesselContainer stream,
                                                     TesselContainer transfer, intptr_t p3);
using GrafonNewHalftoneType16Proc = TesselErr (*)(TesselContainer* out, intptr_t p1, intptr_t p2,
                                                  intptr_t p3, intptr_t p4, TesselContainer stream,
                                                  TesselContainer transfer, intptr_t p5);
using GrafonNewGStatePortProc = TesselErr (*)(TesselContainer* out);
using GrafonNewImageAllocProc = TesselErr (*)(TesselContainer* out, TesselContainer colorSpace,
                                              intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                                              intptr_t p5, intptr_t p6, TesselContainer o2,
                                              intptr_t p7);
// NewImage: p1 points to the bounds (four 32-bit integers); the second object is a shared buffer.
using GrafonNewImageProc = TesselErr (*)(TesselContainer* out, TesselContainer colorSpace,
                                         intptr_t p1, intptr_t p2, void* buffer, intptr_t p3,
                                         intptr_t p4, intptr_t p5, intptr_t p6, TesselContainer o3,
                                         intptr_t p7);
using GrafonNewImageProducerProc = TesselErr (*)(TesselContainer* out, TesselContainer o1,
                                                 TesselContainer o2, intptr_t p1, intptr_t p2,
                                                 intptr_t p3, intptr_t p4, intptr_t p5,
                                                 TesselContainer o3, intptr_t p6);
using GrafonNewConstantServerProc = TesselErr (*)(TesselContainer* out, TesselContainer cs,
                                                  intptr_t p1);
using GrafonNewShadingServerProc = TesselErr (*)(TesselContainer* out, TesselContainer cs,
                                                 intptr_t p1, TesselContainer function, intptr_t p2,
                                                 intptr_t p3, intptr_t p4, uint8_t b);
using GrafonNewMeshShadingServerProc = TesselErr (*)(TesselContainer* out, TesselContainer o1,
                                                     intptr_t p1, TesselContainer o2, intptr_t p2,
                                                     TesselContainer o3, intptr_t p3, intptr_t p4,
                                                     uint8_t b1, uint8_t b2);
using GrafonNewLatticeShadingServerProc = TesselErr (*)(TesselContainer* out, TesselContainer o1,
                                                        TesselContainer o2, intptr_t p1,
                                                        intptr_t p2, TesselContainer o3,
                                                        intptr_t p3, intptr_t p4, uint8_t b1,
                                                        uint8_t b2);
using GrafonNewSoftMaskServerProc = TesselErr (*)(TesselContainer* out, TesselContainer o1,
                                                  intptr_t p1, intptr_t p2, intptr_t p3,
                                                  TesselContainer o2, intptr_t p4,
                                                  TesselContainer o3);
// p1: the image matrix (six floats, copied) or 0.
using GrafonNewImageServerProc = TesselErr (*)(TesselContainer* out, TesselContainer image,
                                               intptr_t p1, intptr_t p2);
using GrafonNewDictionaryProc = TesselErr (*)(TesselContainer* out);
using GrafonNewOPIProc = TesselErr (*)(TesselContainer* out, intptr_t p1, intptr_t p2, intptr_t p3,
                                       intptr_t p4, uint8_t b, intptr_t p5, intptr_t p6,
                                       intptr_t p7);
// OPI objects: (data type, bounds as 4 int32, crop rectangle as 4 floats, file name, proxy flag,
// image identifier, 0, 0) above; a TIFF ASCII field of the given length is appended below.
using GrafonOPIAppendTiffASCIIFieldProc = TesselErr (*)(TesselContainer opi, int32_t tag,
                                                        const char* text, int32_t length);
// Raster ports: the port is returned, an error object goes to the last argument.
using GrafonNewImagePortProc = TesselContainer (*)(TesselContainer image, TesselErr* error);
using GrafonNewWindowPortProc = TesselContainer (*)(intptr_t p1, intptr_t p2, TesselErr* error);
using GrafonNewCompositePortProc = TesselContainer (*)(TesselContainer port, TesselContainer image,
                                                       TesselErr* error);
// Virtual images: the graphics manager keeps the client and releases it through the release proc.
using GrafonNewVirtualImageProducerProc = TesselErr (*)(TesselContainer* out, void* client,
                                                        GrafonProducerNewIteratorProc newIterator,
                                                        GrafonProducerGetProc params,
                                                        GrafonProducerGetProc stream,
                                                        GrafonClientReleaseProc release);
using GrafonNewVirtualImageIteratorProc = TesselErr (*)(TesselContainer* out, void* client,
                                                        GrafonIteratorNextProc next,
                                                        GrafonClientReleaseProc release);
using GrafonNewVirtualImageTileProc = TesselErr (*)(TesselContainer* out, TesselContainer image,
                                                    intptr_t p1, intptr_t p2);
// Flattener objects take their result word last.
using GrafonFlatSettingsNewProc = TesselErr (*)(intptr_t p1, float r1, float r2, float r3, float r4,
                                                float r5, intptr_t p2, TesselContainer* out);
using GrafonFlatSettingsSetUseComplexRegionsProc = TesselErr (*)(TesselContainer settings,
                                                                 uint8_t b1, intptr_t value,
                                                                 uint8_t b2);
using GrafonFlatSettingsSetValueProc = TesselErr (*)(TesselContainer settings, intptr_t value);
using GrafonFlatSettingsGetValueProc = intptr_t (*)(TesselContainer settings);
using GrafonFlatSettingsSetEventsHandlerProc = TesselErr (*)(TesselContainer settings,
                                                             const GrafonFlattenerEventsRec* record,
                                                             void* events);
using GrafonFlattenerManagerNewProc = TesselErr (*)(TesselContainer port, TesselContainer settings,
                                                    intptr_t p1, intptr_t p2, float r1, float r2,
                                                    TesselContainer* out);
using GrafonFlattenerManagerNextTileProc = TesselErr (*)(TesselContainer manager, uint8_t* more);
using GrafonObjectOutProc = TesselErr (*)(TesselContainer object, TesselContainer* out);
using GrafonNewFlatPortProc = TesselErr (*)(intptr_t p1, intptr_t p2, intptr_t p3,
                                            TesselContainer* out);
using GrafonFlatteningPortShowPageBProc = TesselErr (*)(TesselContainer port, intptr_t p1,
                                                        intptr_t p2);

// The parameters of a stitching function as this graphics manager reads them: its function list
// (a reference is kept) and its bounds and encode arrays (kept by the caller).
struct GrafonStitchParams {
  TesselContainer functions;
  const float* bounds;
  const float* encode;
};

// Queries answered from what an object remembers.
using GrafonGetIntProc = int32_t (*)(TesselContainer object);
using GrafonIsProc = uint8_t (*)(TesselContainer object);
// The object's part (borrowed: valid while the object lives), or null.
using GrafonGetObjectProc = TesselContainer (*)(TesselContainer object);
using GrafonColorProfileGetICCProfileProc = void* (*)(TesselContainer profile);
using GrafonColorSpaceGetIndexedTableProc = const void* (*)(TesselContainer colorSpace);
using GrafonFunctionGetStitchFunctionDataProc = TesselErr (*)(TesselContainer function,
                                                              TesselContainer* list,
                                                              const float** bounds,
                                                              const float** encode);
// The accurate-screens flag and the name word (the maker's last argument) are answered where
// those outputs are not null.
using GrafonHalftoneGetParametersType1Proc = TesselErr (*)(TesselContainer halftone,
                                                           float* frequency, float* angle,
                                                           TesselContainer* spot,
                                                           TesselContainer* transfer,
                                                           uint8_t* accurateScreens,
                                                           intptr_t* name);
using GrafonHalftoneGetParametersType5Proc = TesselErr (*)(TesselContainer halftone,
                                                           TesselContainer* first,
                                                           TesselContainer* list, intptr_t* name);
// Types 6 and 10 fill two sizes, 16 fills four; the stream and transfer outputs are borrowed.
using GrafonHalftoneGetThresholdProc = TesselErr (*)(TesselContainer halftone, int32_t* sizes,
                                                     TesselContainer* stream, int32_t* values,
                                                     TesselContainer* transfer);
using GrafonDisplayListPortNewPortProc = TesselErr (*)(TesselContainer* out, TesselContainer port,
                                                       int32_t flags);
using GrafonRasterPortEraseProc = TesselErr (*)(TesselContainer port);
// InStroke, InFill and InEOFill: whether painting the port's current path would mark a device
// pixel of [rect[0], rect[2]) x [rect[1], rect[3]); the path stays as it is.
using GrafonRasterPortHitProc = TesselErr (*)(TesselContainer port, const int16_t* rect,
                                              uint8_t* hit);
// The image with a new reference, and a second output (null when none).
using GrafonRasterPortGetImageProc = TesselErr (*)(TesselContainer port, TesselContainer* image,
                                                   int32_t v1, int32_t v2, TesselContainer* second);
using GrafonVirtualImageGetProducerProc = void* (*)(TesselContainer image,
                                                    GrafonClientReleaseProc release);
// Dictionaries: values under string atoms.
using DorvelDictionarySetProc = TesselErr (*)(TesselContainer dictionary, TesselAtom key,
                                              intptr_t value);
using DorvelDictionaryGetProc = TesselErr (*)(TesselContainer dictionary, TesselAtom key,
                                              intptr_t* value);

// Test hook: what a virtual image does when asked for its tiles: runs the producer's iterator
// creation over image, then returns the iterator container and the image that came back (each
// with one reference for the caller).
TesselErr GrafonTestProducerIterate(TesselContainer producer, TesselContainer image,
                                    TesselContainer* outImage, TesselContainer* outIterator);

// ---- Colour: tint transforms, colourants, functions and conversion ----
// Separation spaces (NewSeparation2ColorSpace) are named by their first argument, a string atom
// (a reference is kept). A DeviceN space's colourants are the keys of its attributes dictionary,
// each set to its index.
// The colourant at index (Separation: 0 only), borrowed while the space lives; null when none.
using GrafonColorSpaceGetDeviceNColorantProc = const char* (*)(TesselContainer colorSpace,
                                                               int32_t index);
// Converts one colour (as many values as the source has components) into the destination's
// components. Separation and DeviceN sources go through their tint transform and alternate;
// gray, RGB, CMYK and ICC-based spaces and profiles meet in the colour engine.
using GrafonColorSpaceConvertOneColorProc = TesselErr (*)(TesselContainer source,
                                                          const float* values,
                                                          TesselContainer destination,
                                                          float* out, TesselContainer options);
// Evaluates a sampled (8 or 16 bits) or exponential function: dimIn inputs, dimOut outputs.
using GrafonFunctionApplyFunctionProc = TesselErr (*)(TesselContainer function, const float* in,
                                                      float* out);
// The second argument of NewSampleFunctionDataSource: bytes copied when the source is made.
struct GrafonSampleBlock {
  const void* data;
  size_t size;
};
// The parameters of a sampled function: its data source and sample counts per input.
struct GrafonSampledParams {
  TesselContainer dataSource;
  const int32_t* size;
  int32_t bitsPerSample;
  // Interpolation order (1 or 3; evaluated linearly here) and the Encode and Decode pairs (null:
  // the defaults).
  int32_t order = 1;
  const float* encode = nullptr;
  const float* decode = nullptr;
};
// The parameters of a Lab profile: white and black points and the a, b range (amin, amax, bmin,
// bmax), which the profile keeps.
struct GrafonLabProfileParams {
  float whitePoint[3];
  float blackPoint[3];
  float range[4];
};
// The parameters of an exponential function (C0 and C1 may be null: 0 and 1).
struct GrafonExponentialParams {
  const float* c0;
  const float* c1;
  float n;
};

// The procedure of a calculator function (NewPCFunction's parameters): elements in program
// order.  Kinds: 0 integer, 1 real, 2 boolean, 3 nested procedure, 4 operator code.  The graphics
// manager keeps its own copy.
struct GrafonCalcProcedure;
struct GrafonCalcElement {
  int32_t kind;
  union {
    int32_t integer;
    float real;
    int32_t boolean;
    const GrafonCalcProcedure* procedure;
    int32_t op;
  } value;
};
struct GrafonCalcProcedure {
  int32_t count;
  GrafonCalcElement* elements;
};

// Shading servers and the stream mesh data source (grafon_shadings.cpp).  Axial and radial
// makers take a GrafonGradientShadingParams (axial uses four coordinates), the function-based
// maker a GrafonFunctionShadingParams, as their first integer argument; then the function list,
// the matrix (six floats), the background (one float per component of the colour space, or null)
// and the bounding box (four floats, or null) as integers, and the anti-alias flag.  The mesh
// maker takes (space, mesh kind, data source, matrix, functions, background, box, anti-alias, 0),
// the lattice maker (space, data source, vertices per row, matrix, functions, background, box,
// anti-alias, 0).  The stream mesh data source takes (stream, bits per coordinate, the x and y
// ranges as four floats, bits per component, the colour ranges as 2c floats, c, bits per flag).
struct GrafonGradientShadingParams {
  float coords[6];
  float domain[2];
  uint8_t extend[2];
};
struct GrafonFunctionShadingParams {
  float domain[4];
  float matrix[6];
};
// What a shading server or mesh data source of the stand-in keeps of its maker's arguments.
// type is what the paint interface's GetType answers: 4 function, 5 axial, 6 radial, 7 any
// triangle or patch mesh, 8 lattice; 0 for a mesh data source.
struct GrafonShadingRecord {
  int32_t type = 0;
  GrafonGradientShadingParams gradient{};
  GrafonFunctionShadingParams function{};
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  std::vector<float> background;
  bool hasBackground = false;
  bool hasBox = false;
  float box[4] = {};
  bool antiAlias = false;
  int32_t meshKind = 0;
  int32_t verticesPerRow = 0;
  // Mesh data sources.
  int32_t bitsPerCoordinate = 0;
  float xyRanges[4] = {};
  int32_t bitsPerComponent = 0;
  std::vector<float> colorRanges;
  int32_t components = 0;
  int32_t bitsPerFlag = 0;
};
// Null for anything but a shading server or stream mesh data source of the stand-in.
const GrafonShadingRecord* GrafonTestShadingRecord(TesselContainer object);
// The paint interface's bounding box: hasBox is set non-zero when the server has one.
using GrafonPaintGetBoundingBoxProc = TesselErr (*)(TesselContainer paint, float* box,
                                                    int32_t* hasBox);
// The stream mesh data source's parameters; the stream is borrowed; colorRanges has room for 2c
// floats (c at most 32).
using GrafonDataSourceGetStreamMeshDataSourceParametersProc =
    TesselErr (*)(TesselContainer source, TesselContainer* stream, int32_t* bitsPerCoordinate,
                  float* xyRanges, int32_t* bitsPerComponent, float* colorRanges,
                  int32_t* components, int32_t* bitsPerFlag);

// The bit-array mesh data source takes (shared buffer, then the stream source's values); its reader
// gives the buffer (borrowed) and those values. GetDataSourceType answers 0 for bit-array mesh
// sources, 2 for stream mesh sources and 4 for sample data; -1 for other objects.
using GrafonNewBitArrayMeshDataSourceProc = TesselErr (*)(TesselContainer* out,
                                                          TesselSharedBuff buffer,
                                                          intptr_t bitsPerCoordinate,
                                                          intptr_t xyRanges,
                                                          intptr_t bitsPerComponent,
                                                          intptr_t colorRanges,
                                                          intptr_t components,
                                                          intptr_t bitsPerFlag);
using GrafonDataSourceGetBitArrayMeshDataSourceParametersProc =
    TesselErr (*)(TesselContainer source, TesselSharedBuff* buffer, int32_t* bitsPerCoordinate,
                  float* xyRanges, int32_t* bitsPerComponent, float* colorRanges,
                  int32_t* components, int32_t* bitsPerFlag);
using GrafonDataSourceGetDataSourceTypeProc = int32_t (*)(TesselContainer source);
// Clone of a mesh or lattice paint over another colour space (space, option word, colour callback
// and its data): a colour of the mesh goes through callback(in, out, data).
using GrafonPaintColorCallback = TesselErr (*)(const float* in, float* out, intptr_t data);
using GrafonPaintCloneProc = TesselErr (*)(TesselContainer paint, TesselContainer colorSpace,
                                           int32_t value, GrafonPaintColorCallback callback,
                                           intptr_t data, TesselContainer* out);
// A profile's ICC bytes: profiles made from data keep what they read from their stream, profiles
// over a colour-engine profile give the engine's bytes. The copy is the caller's, in binder memory
// (freed with the binder's Free); other profiles answer an error object.
using GrafonColorProfileGetICCProfileDataProc = TesselErr (*)(TesselContainer profile, void** data,
                                                              int32_t* size);

// ---- GState ports, option dictionaries and colour-space equality ----
// Saves and restores of a GState port keep its overprint mode, rendering intent, colour options
// and matrix; a restore without a save answers an error object and changes nothing.
using GrafonPortGetGStateColorOptionsProc = TesselErr (*)(TesselContainer port,
                                                          TesselContainer* options);  // borrowed
using GrafonPortGetColorConvertOptionsProc = TesselErr (*)(TesselContainer port,
                                                           TesselContainer* options);  // borrowed
using GrafonPortGetIntProc = int32_t (*)(TesselContainer port);
// A new dictionary (one reference) with the entries of the given one.
using DorvelDictionaryCloneProc = TesselErr (*)(TesselContainer dictionary, TesselContainer* out);
// Sets every entry of source into destination.
using DorvelDictionaryCopyEntriesProc = TesselErr (*)(TesselContainer source,
                                                      TesselContainer destination);
// 1 when both spaces are one space or were made alike (family, components, parts, colourant
// and tables); null spaces are equal only to each other.
using GrafonColorSpaceColorSpaceEqualProc = int32_t (*)(TesselContainer a, TesselContainer b);

// ---- Paint servers and colour data of the print path (grafon_paint_colour.cpp) ----
// GetCalData: a calibrated profile's parameters (white point, black point, then gray's gamma,
// RGB's matrix and gammas, or Lab's ranges), borrowed; null for engine profiles.
using GrafonColorProfileGetCalDataProc = const float* (*)(TesselContainer profile);
// GetOPM: a space's own overprint mode when has is set non-zero.
using GrafonColorSpaceGetOPMProc = int32_t (*)(TesselContainer colorSpace, uint8_t* has);
// ConvertColors: count colours of 8-bit components (0 to 255 spanning 0 to 1) into the
// destination's components at 8 bits.
using GrafonColorSpaceConvertColorsProc = TesselErr (*)(TesselContainer source, const uint8_t* in,
                                                        TesselContainer destination, uint8_t* out,
                                                        int32_t count, TesselContainer options);
// GetConstantValues: a constant server's components (room for 32); the count.
using GrafonPaintGetConstantValuesProc = int32_t (*)(TesselContainer paint, float* values);
using GrafonPaintGetPaintServerFromCompositeProc = TesselContainer (*)(TesselContainer paint,
                                                                       int32_t index);
// GetFlags: the drawing options an image server was made with (4: interpolate); 0 for other
// paint.
using GrafonPaintGetFlagsProc = int32_t (*)(TesselContainer paint);
// GetImageParameters: an image server's image (borrowed) and its image matrix (six floats, image
// space to the server's space; the identity when the server was made without one).
using GrafonPaintGetImageParametersV3Proc = TesselErr (*)(TesselContainer paint,
                                                          TesselContainer* image, float* matrix);
// ConvertCompositeToProcess: a paint list merged into one paint server for a port that cannot
// overprint (the port's GState port and an options dictionary may be null).
using GrafonPaintConvertCompositeToProcessProcV7 = TesselErr (*)(TesselContainer list,
                                                                 TesselContainer port,
                                                                 TesselContainer options,
                                                                 TesselContainer* out);
// Test hook: a paint list (type 10) of the servers, one reference each.
TesselContainer GrafonTestNewPaintList(const TesselContainer* servers, int32_t count);
// Test hook: a paint server of any type, with nothing else.
TesselContainer GrafonTestNewPaint(int32_t type);
