// Fresh colour spaces for the transparency flattener, and two colour-space predicates.
#include "postscript/port/ps_print_color.h"

#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/ip_grafon_makers.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_separation.h"
#include "postscript/port/ps_color_space.h"

namespace {

// Builds new colour spaces for printing from existing ones and reads two flags from a space. A
// Separation has its base rebuilt first and is then remade over it; any other space goes straight
// to the base route, which starts from the ICC profile or, where there is none, from the family
// number. Each result of the base route is offered to RegisterWorkingSpace, which may hold a cache
// resource for it in a per-thread slot. Those slots stay filled until PSReleasePrintWorkingSpaces
// runs on the same thread.
template <class Proc>
Proc SpaceMember(const CTesselContainerRef& space, uint32_t slot) {
  // The container's own procedure table wins; the graphics manager's table is only the fallback
  // for a container that has none.
  TesselProcs procs = space.Procs() ? space.Procs() : GetGrafonColorSpaceProcs();
  return procs && !space.Empty() ? TesselSlot<Proc>(procs, slot) : nullptr;
}

// No table, an empty space and an unfilled slot all read as false, so false can also mean that the
// question could not be asked.
bool SpaceFlag(const CTesselContainerRef& space, uint32_t slot) {
  auto get = SpaceMember<GrafonIsProc>(space, slot);
  return get && get(space.Get()) != 0;
}

bool Bit(int32_t option, int32_t bit) { return (option & bit) != 0; }

// The working-space resources made for the print spaces, per kind (gray, RGB, CMYK).
thread_local CachedRes* tKeptWorking[3] = {};

// The working space that colorSpace stands for, given again as the new space.
void RegisterWorkingSpace(const CTesselContainerRef& colorSpace, const CTesselContainerRef& made) {
  // Leaving before anything is touched keeps the resource already held for this kind when no new
  // space could be made.
  if (made.Empty()) return;
  const Resource<ColorSpace> cached = Resource<ColorSpace>::FromContainer(colorSpace.Get());
  const ColorSpace* space = ColorSpace::Of(cached);
  if (!space || !space->working) return;
  const CosObj obj = space->key.obj;
  // The key's object must be a name before CosNameValue reads it; working spaces are recognised by
  // name alone.
  if (CosObjGetType(obj) != CosName) return;
  const ASAtom name = CosNameValue(obj);
  // The index found here also picks the slot in tKeptWorking: __WorkingRGB gives 1. A name outside
  // the three leaves -1, which must return before the array is indexed.
  int32_t kind = -1;
  const char* const names[3] = {"__WorkingGray", "__WorkingRGB", "__WorkingCMYK"};
  for (int32_t i = 0; i < 3; ++i)
    if (name == ASAtomFromString(names[i])) kind = i;
  if (kind < 0) return;
  // Its construction registers the new resource in the cache; the thread keeps it (the last of
  // each kind) until the job lets the print working spaces go.
  WorkingCS* fresh = new WorkingCS(CacheKey(obj, ASAtomFromString("ColorSpace")), made);
  fresh->working = 1;
  // The slot holds one reference, so the previous resource is released before its pointer is
  // overwritten; otherwise it would leak each time the same kind is made again.
  if (tKeptWorking[kind]) tKeptWorking[kind]->Release();
  tKeptWorking[kind] = fresh;
}

}  // namespace

CTesselContainerRef PSNewSeparationColorSpace(const char* colorant, const CTesselContainerRef& base,
                                              const float* alternateColors, bool alpha, bool spot,
                                              float tint) {
  CTesselContainerRef out;
  TesselProcs procs = GetGrafonColorSpaceProcs();
  // A null colorant becomes the empty name. The atom is needed until the creation call has
  // returned, so its deletion comes after that call.
  const TesselAtom atom = TesselStringAtomNew(colorant ? colorant : "");
  TesselContainer made =
      atom && procs ? GrafonNewSeparationColorSpace(reinterpret_cast<intptr_t>(atom), base.Get(),
                                                    reinterpret_cast<intptr_t>(alternateColors),
                                                    alpha, spot, tint)
                    : nullptr;
  TesselStringAtomDelete(atom);
  out.InitWithTable(made, true, procs);
  return out;
}

CTesselContainerRef PSPrintBaseColorSpace(const CTesselContainerRef& colorSpace, int32_t option) {
  CTesselContainerRef out;
  CTesselContainerRef profile;
  colorSpace.ColorSpaceGetProfile(profile);
  if (!profile.Empty()) {
    bool hasIntent = false;
    int32_t intent = GrafonColorProfileGetIntent(profile, &hasIntent);
    // A profile that states no intent gets the imaging default, so the new profile is made with a
    // definite intent.
    if (!hasIntent) intent = IEDefaultRenderingIntent();
    auto icc = TesselSlot<GrafonColorProfileGetICCProfileProc>(
        profile.Procs(), GrafonColorProfileSlot::GetICCProfile);
    // The engine profile is the old profile's, borrowed: the new profile takes its own reference.
    void* engineProfile = icc ? icc(profile.Get()) : nullptr;
    CTesselContainerRef fresh;
    if (engineProfile) fresh.InitNewGrafonICCColorProfile(intent, engineProfile, 0, false);
    // Each option bit becomes one flag, in rising order: option 5 gives true, false, true, false,
    // false. If the new profile could not be made, the result stays empty; the family route is not
    // tried instead.
    if (!fresh.Empty())
      out.InitNewGrafonColorSpace(fresh, Bit(option, 1), Bit(option, 2), Bit(option, 4),
                                  Bit(option, 8), Bit(option, 16));
  } else {
    const int32_t family = PSColorSpaceFamily(colorSpace);
    // Only families from gray to Lab can be made from a number alone, so any other leaves the
    // result empty. Of the option bits, just 2 has a place in this call.
    if (family >= kPSFamilyGray && family <= kPSFamilyLab)
      out.InitNewGrafonBaseColorSpace(family, false, Bit(option, 2), false, false, false);
  }
  // The old space is passed along because the cache entry and its name are found through it, not
  // through the new one.
  RegisterWorkingSpace(colorSpace, out);
  return out;
}

CTesselContainerRef PSPrintColorSpace(const CTesselContainerRef& colorSpace, int32_t option) {
  if (PSColorSpaceFamily(colorSpace) != kPSFamilySeparation)
    return PSPrintBaseColorSpace(colorSpace, option);
  CTesselContainerRef base;
  colorSpace.ColorSpaceGetBaseCs(base);
  // The base takes the non-Separation route directly, so the option bits act on the base and not
  // on the Separation built over it.
  const CTesselContainerRef freshBase = PSPrintBaseColorSpace(base, option);
  auto altColors =
      SpaceMember<GrafonColorSpaceGetAltColorsProc>(colorSpace, GrafonColorSpaceSlot::GetAltColors);
  const float* colors = altColors ? altColors(colorSpace.Get()) : nullptr;
  const bool alpha = PSColorSpaceHasAlpha(colorSpace);
  const bool spot = PSColorSpaceIsSpot(colorSpace);
  const char* colorant = PSColorSpaceColorant(colorSpace, 0);
  // Alternate colours take precedence; the tint transform is fetched only when the space offers
  // none. Both ways start the new space at tint 0.
  if (colors) return PSNewSeparationColorSpace(colorant, freshBase, colors, alpha, spot, 0.0f);
  CTesselContainerRef tint, out;
  colorSpace.ColorSpaceGetTintTransform(tint);
  out.NewGrafonColorSpace(colorant ? colorant : "", freshBase, tint, alpha, spot, 0.0f);
  return out;
}

bool PSColorSpaceHasAlpha(const CTesselContainerRef& colorSpace) {
  return SpaceFlag(colorSpace, GrafonColorSpaceSlot::HasAlpha);
}

bool PSColorSpaceIsSpot(const CTesselContainerRef& colorSpace) {
  return SpaceFlag(colorSpace, GrafonColorSpaceSlot::GetSeparationIsSpotColor);
}

void PSReleasePrintWorkingSpaces() {
  for (CachedRes*& kept : tKeptWorking) {
    // The slot is emptied before the release, so it never points at a resource already let go. A
    // second call finds null slots and does nothing.
    CachedRes* res = kept;
    kept = nullptr;
    if (res) res->Release();
  }
}
