// Creators of graphics-manager objects through the "GrafonNew" interfaces.
#include "frame/grafon/grafon_creators.h"

#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_tables.h"

namespace {

// Turns each creator call into one call through a graphics-manager table: look the table up by
// interface id, call the slot with a null output first, note an error and return the output. Most
// creators below go through Create; raster ports use CreateRaster and the flat port makes its call
// directly. A null table ends the call before anything is invoked. The slot is a bare number, so
// each creator has to pair it with the right id and proc type itself.
template <class Proc, class... Args>
TesselContainer Create(GrafonInterfaceId id, uint32_t slot, Args... args) {
  TesselProcs table = GrafonCreatorTable(id);
  if (!table) return nullptr;
  TesselContainer out = nullptr;
  if (TesselErr error = TesselSlot<Proc>(table, slot)(&out, args...)) TesselErrorNote(error);
  return out;
}

// Raster port procs return the port and write their error through a last argument, the reverse of
// what Create expects, so they need a path of their own.
template <class Proc, class... Args>
TesselContainer CreateRaster(uint32_t slot, Args... args) {
  TesselProcs table = GrafonCreatorTable(GrafonInterfaceId::NewRasterPort);
  if (!table) return nullptr;
  // Starts as null because the proc may leave it alone on success, and the test below reads it
  // either way.
  TesselErr error = nullptr;
  TesselContainer port = TesselSlot<Proc>(table, slot)(args..., &error);
  if (error) TesselErrorNote(error);
  // Returned even when an error was noted; callers get what the proc gave.
  return port;
}

// The procs take flags as single bytes, and this makes each one exactly 0 or 1.
uint8_t B(bool b) { return b ? 1 : 0; }
// Packs five switches into one word, b1 in the lowest bit: true, false, true, false, true gives 1
// + 4 + 16 = 21.
int32_t Flags(bool b1, bool b2, bool b3, bool b4, bool b5) {
  return (b1 ? 1 : 0) | (b2 ? 2 : 0) | (b3 ? 4 : 0) | (b4 ? 8 : 0) | (b5 ? 16 : 0);
}

using Id = GrafonInterfaceId;
namespace P = GrafonNewColorProfileSlot;
namespace S = GrafonNewColorSpaceSlot;
namespace F = GrafonNewFunctionSlot;
namespace H = GrafonNewHalftoneSlot;
namespace I = GrafonNewImageSlot;
namespace D = GrafonNewDataSourceSlot;
namespace N = GrafonNewPaintSlot;
namespace R = GrafonNewRasterPortSlot;

}  // namespace

// The RGB, gray, CMYK and Lab creators share one proc type and differ only in slot. Since params
// is an untyped pointer, the compiler cannot notice a parameter block meant for another profile
// kind.
TesselContainer GrafonNewRGBProfile(const void* params, intptr_t p1, bool flag, intptr_t p2) {
  return Create<GrafonNewProfileProc>(Id::NewColorProfile, P::NewRGBProfile, params, p1, B(flag),
                                      p2);
}
TesselContainer GrafonNewGrayProfile(const void* params, intptr_t p1, bool flag, intptr_t p2) {
  return Create<GrafonNewProfileProc>(Id::NewColorProfile, P::NewGrayProfile, params, p1, B(flag),
                                      p2);
}
TesselContainer GrafonNewCMYKProfile(const void* params, intptr_t p1, bool flag, intptr_t p2) {
  return Create<GrafonNewProfileProc>(Id::NewColorProfile, P::NewCMYKProfile, params, p1, B(flag),
                                      p2);
}
TesselContainer GrafonNewLabProfile(const void* params, intptr_t p1, bool flag, intptr_t p2) {
  return Create<GrafonNewProfileProc>(Id::NewColorProfile, P::NewLabProfile, params, p1, B(flag),
                                      p2);
}
// Here p1 comes before the data container, while the four creators above put params first.
TesselContainer GrafonNewICCProfileFromData(intptr_t p1, TesselContainer data, bool flag,
                                            intptr_t p2) {
  return Create<GrafonNewICCProfileFromDataProc>(Id::NewColorProfile, P::NewICCProfileFromData, p1,
                                                 data, B(flag), p2);
}
// Has the same argument layout as GrafonNewICCProfileFromData but takes an engine profile pointer
// in place of a container, hence its own proc type.
TesselContainer GrafonNewICCProfileV2(intptr_t p1, void* engineProfile, bool flag, intptr_t p2) {
  return Create<GrafonNewICCProfileV2Proc>(Id::NewColorProfile, P::NewICCProfileV2, p1,
                                           engineProfile, B(flag), p2);
}
// The five switches reach the proc as a single word, so their order here fixes which bit each one
// sets.
TesselContainer GrafonNewBaseColorSpace(int32_t family, bool b1, bool b2, bool b3, bool b4,
                                        bool b5) {
  return Create<GrafonNewBaseColorSpaceProc>(Id::NewColorSpace, S::NewBaseColorSpace, family,
                                             Flags(b1, b2, b3, b4, b5));
}
// The two switches take bits 4 and 8, the places of b3 and b4 in Flags, not 1 and 2: both set
// gives 12. Calling Flags(b1, b2, ...) instead would set the wrong bits.
TesselContainer GrafonNewUcrBgColorSpace(intptr_t p1, TesselContainer ucr, TesselContainer bg,
                                         bool b1, bool b2) {
  return Create<GrafonNewUcrBgColorSpaceProc>(Id::NewColorSpace, S::NewUcrBgColorSpace, p1, ucr, bg,
                                              (b1 ? 4 : 0) | (b2 ? 8 : 0));
}
// Packs its switches exactly as GrafonNewBaseColorSpace does, with a profile in place of the
// family number.
TesselContainer GrafonNewCalColorSpace(TesselContainer profile, bool b1, bool b2, bool b3, bool b4,
                                       bool b5) {
  return Create<GrafonNewCalColorSpaceProc>(Id::NewColorSpace, S::NewCalColorSpace, profile,
                                            Flags(b1, b2, b3, b4, b5));
}
// Unlike the creators above, b1 and b2 travel as two separate bytes, with the float tint after
// them.
TesselContainer GrafonNewSeparationColorSpace(intptr_t p1, TesselContainer alternate, intptr_t p2,
                                              bool b1, bool b2, float tint) {
  return Create<GrafonNewSeparationColorSpaceProc>(Id::NewColorSpace, S::NewSeparationColorSpace,
                                                   p1, alternate, p2, B(b1), B(b2), tint);
}
// Differs from GrafonNewSeparationColorSpace in its third argument, a function container instead
// of the integer p2, so the two proc types must not be exchanged.
TesselContainer GrafonNewSeparation2ColorSpace(intptr_t p1, TesselContainer alternate,
                                               TesselContainer function, bool b1, bool b2,
                                               float tint) {
  return Create<GrafonNewSeparation2ColorSpaceProc>(Id::NewColorSpace, S::NewSeparation2ColorSpace,
                                                    p1, alternate, function, B(b1), B(b2), tint);
}
// The alternate comes first here and p1 second, the other way round from the two forms above.
TesselContainer GrafonNewSeparation3ColorSpace(TesselContainer alternate, intptr_t p1, bool b) {
  return Create<GrafonNewSeparation3ColorSpaceProc>(Id::NewColorSpace, S::NewSeparation3ColorSpace,
                                                    alternate, p1, B(b));
}
TesselContainer GrafonNewDeviceNColorSpace(intptr_t p1, TesselContainer alternate,
                                           TesselContainer function, bool b) {
  // The null attributes argument makes five arguments, which selects the overload below rather
  // than calling this one again.
  return GrafonNewDeviceNColorSpace(p1, alternate, function, nullptr, b);
}
// Both DeviceN forms end up here and use the same slot; attributes may be null, as the shorter
// form passes it.
TesselContainer GrafonNewDeviceNColorSpace(intptr_t p1, TesselContainer alternate,
                                           TesselContainer function, TesselContainer attributes,
                                           bool b) {
  return Create<GrafonNewDeviceNColorSpaceProc>(Id::NewColorSpace, S::NewDeviceNColorSpace, p1,
                                                alternate, function, attributes, B(b));
}
TesselContainer GrafonNewNChannelColorSpace(TesselContainer list, bool b) {
  return Create<GrafonNewNChannelColorSpaceProc>(Id::NewColorSpace, S::NewNChannelColorSpace, list,
                                                 B(b));
}
// The flags arrive as a ready-made word and are passed through untouched, with no switches to
// pack. Neither high nor bytesPerEntry is checked against the lookup data, whose size is not known
// here.
TesselContainer GrafonNewIndexedColorSpace(TesselContainer base, const void* lookup, int32_t high,
                                           int32_t bytesPerEntry, int32_t flags) {
  return Create<GrafonNewIndexedColorSpaceProc>(Id::NewColorSpace, S::NewIndexedColorSpace, base,
                                                lookup, high, bytesPerEntry, flags);
}
// The color space, function and image lists share one proc type with a single integer argument;
// each has an interface id of its own.
TesselContainer GrafonNewColorSpaceList(intptr_t p1) {
  return Create<GrafonNewListProc>(Id::NewColorSpaceList,
                                   GrafonNewColorSpaceListSlot::NewColorSpaceList, p1);
}
// Data sources live behind their own interface, apart from the functions and shadings.
TesselContainer GrafonNewSampleFunctionDataSource(TesselContainer stream, intptr_t p1) {
  return Create<GrafonNewSampleFunctionDataSourceProc>(Id::NewDataSource,
                                                       D::NewSampleFunctionDataSource, stream, p1);
}
// Six integers follow the stream, all of one type, so a swapped pair would go unnoticed by the
// compiler.
TesselContainer GrafonNewStreamMeshDataSource(TesselContainer stream, intptr_t p1, intptr_t p2,
                                              intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6) {
  return Create<GrafonNewStreamMeshDataSourceProc>(Id::NewDataSource, D::NewStreamMeshDataSource,
                                                   stream, p1, p2, p3, p4, p5, p6);
}
// Takes one integer more than the other function creators, after params, and therefore has its own
// proc type.
TesselContainer GrafonNewSampledFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                         const float* range, const void* params, intptr_t p1) {
  return Create<GrafonNewSampledFunctionProc>(Id::NewFunction, F::NewSampledFunction, dimIn, domain,
                                              dimOut, range, params, p1);
}
// The interpolation, stitching and PC creators share one signature and proc type; the slot alone
// says how params is to be read. Domain and range are bare pointers whose lengths are not checked
// against dimIn and dimOut.
TesselContainer GrafonNewInterpFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                        const float* range, const void* params) {
  return Create<GrafonNewFunctionProc>(Id::NewFunction, F::NewInterpFunction, dimIn, domain, dimOut,
                                       range, params);
}
TesselContainer GrafonNewStitchFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                        const float* range, const void* params) {
  return Create<GrafonNewFunctionProc>(Id::NewFunction, F::NewStitchFunction, dimIn, domain, dimOut,
                                       range, params);
}
TesselContainer GrafonNewPCFunction(int32_t dimIn, const float* domain, int32_t dimOut,
                                    const float* range, const void* params) {
  return Create<GrafonNewFunctionProc>(Id::NewFunction, F::NewPCFunction, dimIn, domain, dimOut,
                                       range, params);
}
TesselContainer GrafonNewFunctionList(intptr_t p1) {
  return Create<GrafonNewListProc>(Id::NewFunctionList, GrafonNewFunctionListSlot::NewFunctionList,
                                   p1);
}
// Frequency and angle are passed as float, and b sits between the spot and transfer containers as
// a byte.
TesselContainer GrafonNewHalftoneType1(float frequency, float angle, TesselContainer spot, bool b,
                                       TesselContainer transfer, intptr_t p1) {
  return Create<GrafonNewHalftoneType1Proc>(Id::NewHalftone, H::NewHalftoneType1, frequency, angle,
                                            spot, B(b), transfer, p1);
}
// Takes a halftone together with a list, so other halftones have to exist before this one can be
// made.
TesselContainer GrafonNewHalftoneType5(TesselContainer halftone, TesselContainer list,
                                       intptr_t p1) {
  return Create<GrafonNewHalftoneType5Proc>(Id::NewHalftone, H::NewHalftoneType5, halftone, list,
                                            p1);
}
// Types 6 and 10 share a proc type and the same five arguments; only the slot differs.
TesselContainer GrafonNewHalftoneType6(intptr_t p1, intptr_t p2, TesselContainer stream,
                                       TesselContainer transfer, intptr_t p3) {
  return Create<GrafonNewThresholdHalftoneProc>(Id::NewHalftone, H::NewHalftoneType6, p1, p2,
                                                stream, transfer, p3);
}
TesselContainer GrafonNewHalftoneType10(intptr_t p1, intptr_t p2, TesselContainer stream,
                                        TesselContainer transfer, intptr_t p3) {
  return Create<GrafonNewThresholdHalftoneProc>(Id::NewHalftone, H::NewHalftoneType10, p1, p2,
                                                stream, transfer, p3);
}
// Four integers precede the stream instead of two, so the threshold proc type of types 6 and 10
// does not fit.
TesselContainer GrafonNewHalftoneType16(intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                                        TesselContainer stream, TesselContainer transfer,
                                        intptr_t p5) {
  return Create<GrafonNewHalftoneType16Proc>(Id::NewHalftone, H::NewHalftoneType16, p1, p2, p3, p4,
                                             stream, transfer, p5);
}
// The one list creator that takes two integers, which keeps it off GrafonNewListProc.
TesselContainer GrafonNewHalftoneList(intptr_t p1, intptr_t p2) {
  return Create<GrafonNewHalftoneListProc>(Id::NewHalftoneList,
                                           GrafonNewHalftoneListSlot::NewHalftoneList, p1, p2);
}
// With no arguments to pass, the proc receives just the output pointer.
TesselContainer GrafonNewGStatePort() {
  return Create<GrafonNewGStatePortProc>(Id::NewGStatePort, GrafonNewGStatePortSlot::NewPort);
}
// Has the argument order of GrafonNewImage without the buffer: where that one passes buffer after
// p2, this goes straight on to p3.
TesselContainer GrafonNewImageAlloc(TesselContainer colorSpace, intptr_t p1, intptr_t p2,
                                    intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6,
                                    TesselContainer o2, intptr_t p7) {
  return Create<GrafonNewImageAllocProc>(Id::NewImage, I::NewAlloc, colorSpace, p1, p2, p3, p4, p5,
                                         p6, o2, p7);
}
// The caller's buffer is handed on as a bare pointer with no size beside it.
TesselContainer GrafonNewImage(TesselContainer colorSpace, intptr_t p1, intptr_t p2, void* buffer,
                               intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6,
                               TesselContainer o3, intptr_t p7) {
  return Create<GrafonNewImageProc>(Id::NewImage, I::NewImage, colorSpace, p1, p2, buffer, p3, p4,
                                    p5, p6, o3, p7);
}
// Two containers lead here, where the other image creators start with one, so the integers sit one
// place further along.
TesselContainer GrafonNewImageProducer(TesselContainer o1, TesselContainer o2, intptr_t p1,
                                       intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
                                       TesselContainer o3, intptr_t p6) {
  return Create<GrafonNewImageProducerProc>(Id::NewImage, I::NewImageProducer, o1, o2, p1, p2, p3,
                                            p4, p5, o3, p6);
}
TesselContainer GrafonNewImageList(intptr_t p1) {
  return Create<GrafonNewListProc>(Id::NewImageList, GrafonNewImageListSlot::NewImageList, p1);
}
TesselContainer GrafonNewConstantServer(TesselContainer colorSpace, intptr_t p1) {
  return Create<GrafonNewConstantServerProc>(Id::NewPaint, N::NewConstantServer, colorSpace, p1);
}
// The axial, radial and function shading creators share a proc type and argument list and are told
// apart by slot only. An argument added to one of them means a new proc type for it.
TesselContainer GrafonNewAxialShadingServer(TesselContainer colorSpace, intptr_t p1,
                                            TesselContainer function, intptr_t p2, intptr_t p3,
                                            intptr_t p4, bool b) {
  return Create<GrafonNewShadingServerProc>(Id::NewPaint, N::NewAxialShadingServer, colorSpace, p1,
                                            function, p2, p3, p4, B(b));
}
TesselContainer GrafonNewRadialShadingServer(TesselContainer colorSpace, intptr_t p1,
                                             TesselContainer function, intptr_t p2, intptr_t p3,
                                             intptr_t p4, bool b) {
  return Create<GrafonNewShadingServerProc>(Id::NewPaint, N::NewRadialShadingServer, colorSpace, p1,
                                            function, p2, p3, p4, B(b));
}
TesselContainer GrafonNewFunctionShadingServer(TesselContainer colorSpace, intptr_t p1,
                                               TesselContainer function, intptr_t p2, intptr_t p3,
                                               intptr_t p4, bool b) {
  return Create<GrafonNewShadingServerProc>(Id::NewPaint, N::NewFunctionShadingServer, colorSpace,
                                            p1, function, p2, p3, p4, B(b));
}
// Containers and integers alternate at the start: o1, p1, o2, p2, o3. Compare the lattice form
// below before copying a call from one to the other.
TesselContainer GrafonNewMeshShadingServer(TesselContainer o1, intptr_t p1, TesselContainer o2,
                                           intptr_t p2, TesselContainer o3, intptr_t p3,
                                           intptr_t p4, bool b1, bool b2) {
  return Create<GrafonNewMeshShadingServerProc>(Id::NewPaint, N::NewMeshShadingServer, o1, p1, o2,
                                                p2, o3, p3, p4, B(b1), B(b2));
}
// Takes the same kinds of arguments as the mesh creator but with o2 ahead of p1, so the second and
// third places are exchanged and a separate proc type is needed.
TesselContainer GrafonNewLatticeShadingServer(TesselContainer o1, TesselContainer o2, intptr_t p1,
                                              intptr_t p2, TesselContainer o3, intptr_t p3,
                                              intptr_t p4, bool b1, bool b2) {
  return Create<GrafonNewLatticeShadingServerProc>(Id::NewPaint, N::NewLatticeShadingServer, o1, o2,
                                                   p1, p2, o3, p3, p4, B(b1), B(b2));
}
// Three integers separate the two containers and three more follow the second.
TesselContainer GrafonNewPatternServer(TesselContainer o1, intptr_t p1, intptr_t p2, intptr_t p3,
                                       TesselContainer o2, intptr_t p4, intptr_t p5, intptr_t p6) {
  return Create<GrafonNewPatternServerProc>(Id::NewPaint, N::NewPatternServer, o1, p1, p2, p3, o2,
                                            p4, p5, p6);
}
// Begins like GrafonNewPatternServer, with o1, three integers and o2, but ends in one integer and
// a third container.
TesselContainer GrafonNewSoftMaskServer(TesselContainer o1, intptr_t p1, intptr_t p2, intptr_t p3,
                                        TesselContainer o2, intptr_t p4, TesselContainer o3) {
  return Create<GrafonNewSoftMaskServerProc>(Id::NewPaint, N::NewSoftMaskServer, o1, p1, p2, p3, o2,
                                             p4, o3);
}
TesselContainer GrafonNewImageServer(TesselContainer image, intptr_t p1, intptr_t p2) {
  return Create<GrafonNewImageServerProc>(Id::NewPaint, N::NewImageServer, image, p1, p2);
}
// Borrows the constant server's proc type, since both take one container and one integer. Changing
// that type would affect this creator as well.
TesselContainer GrafonNewCompositeServer(TesselContainer o1, intptr_t p1) {
  return Create<GrafonNewConstantServerProc>(Id::NewPaint, N::NewCompositeServer, o1, p1);
}
TesselContainer GrafonNewDictionary() {
  return Create<GrafonNewDictionaryProc>(Id::NewDictionary, GrafonNewDictionarySlot::NewDictionary);
}
// The flag b stands fifth among integers and is narrowed to a byte there; the integers around it
// keep their full width.
TesselContainer GrafonNewOPI(intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, bool b,
                             intptr_t p5, intptr_t p6, intptr_t p7) {
  return Create<GrafonNewOPIProc>(Id::NewOPI, GrafonNewOPISlot::NewOPI, p1, p2, p3, p4, B(b), p5,
                                  p6, p7);
}

// Calls the slot with (image, &error) and returns the proc's own result.
TesselContainer GrafonNewImagePort(TesselContainer image) {
  return CreateRaster<GrafonNewImagePortProc>(R::NewImagePort, image);
}
TesselContainer GrafonNewWindowPort(intptr_t p1, intptr_t p2) {
  return CreateRaster<GrafonNewWindowPortProc>(R::NewWindowPort, p1, p2);
}
// The arguments are exchanged on the way: GrafonNewBitmapPort(1, 2) calls the slot with (2, 1,
// &error), while GrafonNewWindowPort(1, 2) passes 1 and 2 in order through the same proc type.
// Making the two look alike would change what the proc receives.
TesselContainer GrafonNewBitmapPort(intptr_t p1, intptr_t p2) {
  return CreateRaster<GrafonNewWindowPortProc>(R::NewBitmapPort, p2, p1);
}
// Port first, image second; both are containers, so the compiler accepts them in either order.
TesselContainer GrafonNewCompositePort(TesselContainer port, TesselContainer image) {
  return CreateRaster<GrafonNewCompositePortProc>(R::NewCompositePort, port, image);
}

// Neither helper fits: the table comes from its own getter instead of GrafonCreatorTable, and the
// proc returns its error while taking the output last.
TesselContainer GrafonNewFlatPort(intptr_t p1, intptr_t p2, intptr_t p3) {
  TesselProcs table = GetGrafonFlatteningPortProcs();
  if (!table) return nullptr;
  TesselContainer out = nullptr;
  // As in Create, an error is noted and whatever is in out is still returned, null if the proc did
  // not set it.
  if (TesselErr error = TesselSlot<GrafonNewFlatPortProc>(
          table, GrafonFlatteningPortSlot::NewFlatPort)(p1, p2, p3, &out))
    TesselErrorNote(error);
  return out;
}
