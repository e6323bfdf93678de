// The resource builders' makers of graphics-manager objects, the halftone-list entry and the
// colour profile's intent.
#include "frame/grafon/ip_grafon_makers.h"

#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"

namespace {

// One shape for every maker: the creator notes its error and makes nothing without its creation
// interface; the new object is adopted and, without its own interface, released.
template <TesselProcs (*Bound)(), class Creator, class... Args>
void MakeHeld(CTesselContainerRef& holder, Creator creator, Args... args) {
  // Bound is called on every creation rather than kept as a table here, so a table the getter has
  // refilled is picked up. All getters have the same type, so a maker that names the wrong one
  // still compiles and binds slots of another interface. C++ does not fix whether the creator or
  // the getter runs first, so neither may depend on the other. Both finish before the holder is
  // changed, so arguments borrowed from its old object are still held during the creating call.
  holder.InitWithTable(creator(args...), true, Bound());
}

using ColorSpaceNoList = TesselContainer (*)(intptr_t, TesselContainer, TesselContainer, bool);
using ColorSpaceWithList = TesselContainer (*)(intptr_t, TesselContainer, TesselContainer,
                                               TesselContainer, bool);

}  // namespace

void CTesselContainerRef::InitNewGrafonLabProfile(const void* params, intptr_t p1, bool flag,
                                                  intptr_t p2) {
  // Args are deduced from this method's own parameters, and any conversion to the creator's types
  // happens inside MakeHeld. The order must therefore match the creator's.
  MakeHeld<GetGrafonColorProfileProcs>(*this, &GrafonNewLabProfile, params, p1, flag, p2);
}

void CTesselContainerRef::InitNewGrafonStreamMeshDataSource(TesselContainer stream, intptr_t p1,
                                                            intptr_t p2, intptr_t p3, intptr_t p4,
                                                            intptr_t p5, intptr_t p6) {
  // The result carries the same table as a data source read back from a mesh shading, so both
  // kinds of holder can be used alike.
  MakeHeld<GetGrafonDataSourceProcs>(*this, &GrafonNewStreamMeshDataSource, stream, p1, p2, p3, p4,
                                     p5, p6);
}

void CTesselContainerRef::InitNewGrafonStitchFunction(int32_t dimIn, const float* domain,
                                                      int32_t dimOut, const float* range,
                                                      const void* params) {
  MakeHeld<GetGrafonFunctionProcs>(*this, &GrafonNewStitchFunction, dimIn, domain, dimOut, range,
                                   params);
}

void CTesselContainerRef::InitNewGrafonSeparation3ColorSpace(TesselContainer alternate, intptr_t p1,
                                                             bool b) {
  MakeHeld<GetGrafonColorSpaceProcs>(*this, &GrafonNewSeparation3ColorSpace, alternate, p1, b);
}

void CTesselContainerRef::InitNewGrafonDeviceNColorSpace(intptr_t p1, TesselContainer alternate,
                                                         TesselContainer function, bool b) {
  // The creator is overloaded, and MakeHeld deduces its type from the argument, so a bare name
  // would be ambiguous. The cast picks the form without a list.
  MakeHeld<GetGrafonColorSpaceProcs>(*this,
                                     static_cast<ColorSpaceNoList>(&GrafonNewDeviceNColorSpace), p1,
                                     alternate, function, b);
}

void CTesselContainerRef::InitNewGrafonDeviceNColorSpace(intptr_t p1, TesselContainer alternate,
                                                         TesselContainer function,
                                                         TesselContainer list, bool b) {
  // The cast picks the form with the extra container, which goes between function and the flag.
  // Its type must match the creator's signature exactly, or the cast does not compile.
  MakeHeld<GetGrafonColorSpaceProcs>(*this,
                                     static_cast<ColorSpaceWithList>(&GrafonNewDeviceNColorSpace),
                                     p1, alternate, function, list, b);
}

void CTesselContainerRef::InitNewGrafonNChannelColorSpace(TesselContainer list, bool b) {
  MakeHeld<GetGrafonColorSpaceProcs>(*this, &GrafonNewNChannelColorSpace, list, b);
}

void CTesselContainerRef::InitNewGrafonColorSpaceList(intptr_t p1) {
  // The list gets the table of the colour-space list interface, not that of a colour space; the
  // two have different slots.
  MakeHeld<GetGrafonColorSpaceListProcs>(*this, &GrafonNewColorSpaceList, p1);
}

void CTesselContainerRef::InitNewGrafonHalftoneType1(float frequency, float angle,
                                                     TesselContainer spot, bool b,
                                                     TesselContainer transfer, intptr_t p1) {
  // The flag stands between the two containers, spot before transfer. As both are plain
  // containers, exchanging them would go unnoticed by the compiler.
  MakeHeld<GetGrafonHalftoneProcs>(*this, &GrafonNewHalftoneType1, frequency, angle, spot, b,
                                   transfer, p1);
}

void CTesselContainerRef::InitNewGrafonHalftoneType5(TesselContainer halftone, TesselContainer list,
                                                     intptr_t p1) {
  // The first container is a halftone and the second a list, such as one made by
  // InitNewGrafonHalftoneList and filled through GrafonHalftoneListAdd.
  MakeHeld<GetGrafonHalftoneProcs>(*this, &GrafonNewHalftoneType5, halftone, list, p1);
}

void CTesselContainerRef::InitNewGrafonHalftoneType6(intptr_t p1, intptr_t p2,
                                                     TesselContainer stream,
                                                     TesselContainer transfer, intptr_t p3) {
  MakeHeld<GetGrafonHalftoneProcs>(*this, &GrafonNewHalftoneType6, p1, p2, stream, transfer, p3);
}

void CTesselContainerRef::InitNewGrafonHalftoneType10(intptr_t p1, intptr_t p2,
                                                      TesselContainer stream,
                                                      TesselContainer transfer, intptr_t p3) {
  // The parameters are the same as for type 6, so only the creator named here tells the two apart.
  MakeHeld<GetGrafonHalftoneProcs>(*this, &GrafonNewHalftoneType10, p1, p2, stream, transfer, p3);
}

void CTesselContainerRef::InitNewGrafonHalftoneType16(intptr_t p1, intptr_t p2, intptr_t p3,
                                                      intptr_t p4, TesselContainer stream,
                                                      TesselContainer transfer, intptr_t p5) {
  // Four integers come before the stream here, against two for types 6 and 10.
  MakeHeld<GetGrafonHalftoneProcs>(*this, &GrafonNewHalftoneType16, p1, p2, p3, p4, stream,
                                   transfer, p5);
}

void CTesselContainerRef::InitNewGrafonHalftoneList(intptr_t p1, intptr_t p2) {
  MakeHeld<GetGrafonHalftoneListProcs>(*this, &GrafonNewHalftoneList, p1, p2);
}

void CTesselContainerRef::InitNewGrafonPatternServer(TesselContainer o1, intptr_t p1, intptr_t p2,
                                                     intptr_t p3, TesselContainer o2, intptr_t p4,
                                                     intptr_t p5, intptr_t p6) {
  // Patterns, soft masks, constants, images and composites are all bound to the paint table, like
  // the shading servers, so code holding one can treat it as a paint whatever made it.
  MakeHeld<GetGrafonPaintProcs>(*this, &GrafonNewPatternServer, o1, p1, p2, p3, o2, p4, p5, p6);
}

void CTesselContainerRef::InitNewGrafonSoftMaskServer(TesselContainer o1, intptr_t p1, intptr_t p2,
                                                      intptr_t p3, TesselContainer o2, intptr_t p4,
                                                      TesselContainer o3) {
  MakeHeld<GetGrafonPaintProcs>(*this, &GrafonNewSoftMaskServer, o1, p1, p2, p3, o2, p4, o3);
}

void CTesselContainerRef::InitNewGrafonConstantServer(const CTesselContainerRef& colorSpace,
                                                      const float* values) {
  // The creator takes the values as an integer, so the pointer is cast and its type is lost. The
  // array must stay readable at least until the call returns.
  MakeHeld<GetGrafonPaintProcs>(*this, &GrafonNewConstantServer, colorSpace.Get(),
                                reinterpret_cast<intptr_t>(values));
}

void CTesselContainerRef::InitNewGrafonImage(TesselContainer colorSpace, intptr_t bounds,
                                             intptr_t bitsPerPixel, void* buffer,
                                             intptr_t bytesPerRow, intptr_t encoding,
                                             intptr_t decode, intptr_t chromaKey,
                                             TesselContainer opi, intptr_t matte) {
  const TesselContainer made = GrafonNewImage(colorSpace, bounds, bitsPerPixel, buffer, bytesPerRow,
                                              encoding, decode, chromaKey, opi, matte);
  // Unlike the MakeHeld makers, this one goes through the sharing initialiser, which adds a
  // reference of its own. The new image then counts two: the creation's and this holder's.
  InitGrafonImage(made);
  // The holder took its own reference; the creation's goes with this one.
  CTesselContainerRef creation;
  // Adopting into a local drops the creation's reference at the end of the method, which takes the
  // count from two to one. This must come after InitGrafonImage, since dropping the only reference
  // first would destroy the image. If no image table was found, the same drop frees the image.
  creation.Attach(made, true);
}

void CTesselContainerRef::InitNewGrafonImageServer(TesselContainer image, intptr_t matrix,
                                                   intptr_t options) {
  MakeHeld<GetGrafonPaintProcs>(*this, &GrafonNewImageServer, image, matrix, options);
}

void CTesselContainerRef::InitNewGrafonCompositeServer(TesselContainer servers, intptr_t count) {
  MakeHeld<GetGrafonPaintProcs>(*this, &GrafonNewCompositeServer, servers, count);
}

// A null colorant is replaced by an empty string, so the atom is never built from null. In the
// initialisers, the inner names mean the parameters, not the members.
GrafonHalftoneListEntry::GrafonHalftoneListEntry(const CTesselContainerRef& halftone,
                                                 const char* colorant)
    : halftone(halftone), colorant(colorant ? colorant : "") {}

void GrafonHalftoneListAdd(const CTesselContainerRef& list, const GrafonHalftoneListEntry& entry) {
  // A list without an object or table is skipped silently and no error is noted, so a caller that
  // must know has to check the list itself.
  if (list.Empty() || !list.Procs()) return;
  // The entry only lends its halftone and atom for the call and keeps its own references, which it
  // gives up when it is destroyed.
  if (TesselErr error = TesselSlot<GrafonHalftoneListAddHalftoneProc>(
          list.Procs(), GrafonHalftoneListSlot::AddHalftone)(list.Get(), entry.halftone.Get(),
                                                             entry.colorant.Atom()))
    TesselErrorNote(error);
}

int32_t GrafonColorProfileGetIntent(const CTesselContainerRef& profile, bool* hasIntent) {
  // Cleared first, so each early return below reports that there is no intent.
  if (hasIntent) *hasIntent = false;
  if (profile.Empty() || !profile.Procs()) return 0;
  auto getIntent = TesselSlot<GrafonColorProfileGetIntentProc>(profile.Procs(),
                                                               GrafonColorProfileSlot::GetIntent);
  // A table may lack this slot; that counts as a profile without an intent, not as an error.
  if (!getIntent) return 0;
  uint8_t has = 0;
  // The slot writes a byte, not a bool, so it gets a local that is converted afterwards. The
  // returned number is passed on even when the byte is 0. A result of 0 can also come from the
  // early returns, so callers should look at hasIntent before using it.
  const int32_t intent = getIntent(profile.Get(), &has);
  if (hasIntent) *hasIntent = has != 0;
  return intent;
}
