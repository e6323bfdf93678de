// Separation image lists: the process image with hidden process plates masked out, the coverage
// image, and one image per spot colorant, a single shown spot in a fake-gray space.
#include "imaging/machine/ip_separation_images.h"

#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/colour/colour_state.h"
#include "frame/grafon/grafon_slots.h"
#include "imaging/resources/ie_colorspace.h"
#include "platform/grafon/grafon.h"

namespace {

using ImageInitBufferProc = TesselErr (*)(TesselContainer image, int32_t value);
using ImageListAddImageProc = TesselErr (*)(TesselContainer list, TesselContainer image);

// Raised when the process image cannot be allocated, the one image the list cannot do without.
constexpr ASErrorCode kNoProcessImage = 3;

// Exact, case-sensitive match; spots with these names get no image of their own.
bool NeverSpot(const char* name) {
  for (const char* reserved : {"All", "None", "LarkFakeGray"})
    if (std::strcmp(name, reserved) == 0) return true;
  return false;
}

// An 8-bit image over the bounds in the space; decode pairs or null.
void AllocImage(CTesselContainerRef& image, const CTesselContainerRef& space,
                const int32_t* bounds, const float* decode) {
  // Bounds and decode travel as integers holding pointers, so both arrays must outlive the call.
  // Failure shows as an empty image, which callers test for.
  image.InitNewGrafonImageAlloc(space, reinterpret_cast<intptr_t>(bounds), 8, 0, 0,
                                reinterpret_cast<intptr_t>(decode));
}

// Sets the samples to 0. An empty image or a missing slot is passed over, and an error is noted
// rather than raised.
void ClearImage(const CTesselContainerRef& image) {
  if (image.Empty() || !image.Procs()) return;
  auto init = TesselSlot<ImageInitBufferProc>(image.Procs(), GrafonImageSlot::InitBuffer);
  if (!init) return;
  if (TesselErr error = init(image.Get(), 0)) TesselErrorNote(error);
}

// An empty image is skipped silently, so a spot whose allocation failed is simply absent from the
// list.
void AddImage(const CTesselContainerRef& list, const CTesselContainerRef& image) {
  if (list.Empty() || !list.Procs() || image.Empty()) return;
  auto add = TesselSlot<ImageListAddImageProc>(list.Procs(), GrafonImageListSlot::AddImage);
  if (!add) return;
  if (TesselErr error = add(list.Get(), image.Get())) TesselErrorNote(error);
}

// The process component a shown plate unmasks, or -1.
ASInt32 ProcessComponent(ASAtom plate, ASInt32 family) {
  // The RGB names count only in the RGB family. Black is component 0 in gray and 3 otherwise; a
  // spot's name gives -1.
  auto is = [&](const char* name) { return plate == ASAtomFromString(name); };
  if (family == kIEFamilyRGB) return is("Red") ? 0 : is("Green") ? 1 : is("Blue") ? 2 : -1;
  if (is("Black")) return family == kIEFamilyGray ? 0 : 3;
  return is("Cyan") ? 0 : is("Magenta") ? 1 : is("Yellow") ? 2 : -1;
}

// The first plate with the name wins; null means the caller listed none.
const IPSeparationPlate* PlateNamed(ASAtom name, ASInt32 count, const IPSeparationPlate* plates) {
  for (ASInt32 i = 0; i < count; ++i)
    if (plates[i].name == name) return &plates[i];
  return nullptr;
}

// The fake-gray space of a spot previewed alone: the spot's name over the colour engine's profile
// for the process family, through a one-input identity.
CTesselContainerRef FakeGraySpace(const char* name, ASInt32 family) {
  // Comes back empty when the engine has no profile for the family or the function cannot be made.
  CTesselContainerRef profile, function, space;
  HuekoProfileForColorSpace(CoreGetColorSettings(), profile, family);
  const float unit[2] = {0.0f, 1.0f};
  const GrafonExponentialParams identity = {nullptr, nullptr, 1.0f};
  function.InitNewGrafonFunction(1, unit, 1, unit, &identity);
  if (profile.Empty() || function.Empty()) return space;
  space.NewGrafonColorSpace(name, profile, function, true, false, 0.0f);
  return space;
}

SpotColorElement* First(const TesselDLLEParent& list) {
  return list.head ? SpotColorElement::Of(list.head) : nullptr;
}

}  // namespace

// Compares text, since spot spaces give their colorant as a string. A null atom or an empty name
// matches nothing, and the count is capped at the slots the list has.
bool SpotListHasColorant(ASAtom name, const PDSpotList& spots) {
  const char* text = name == ASAtomNull ? nullptr : ASAtomGetString(name);
  if (!text || !*text) return false;
  for (ASInt32 i = 0; i < spots.count && i < kPDSpotListSlots; ++i) {
    const char* colorant = spots.spaces[i].ColorSpaceGetColorantName(0);
    if (colorant && std::strcmp(colorant, text) == 0) return true;
  }
  return false;
}

// Builds the list in order: process image, then one image per distinct spot; coverage is returned
// apart. Only a missing process image raises. An empty area gives an empty list, and a missing
// coverage image gives a list with the process image alone.
CTesselContainerRef& IPMachine::MakeSeparationImageList(
    CTesselContainerRef& out, ASInt32 x0, ASInt32 y0, ASInt32 x1, ASInt32 y1,
    const PDSpotList& spots, const CTesselContainerRef& process, bool separations,
    ASInt32 plateCount, const IPSeparationPlate* plates, ASInt32* singlePlate,
    CTesselContainerRef& coverage) {
  out.Release();
  if (x1 == x0 || y1 == y0) return out;
  // With no plates the count must be 0, or the loops below would read through null.
  if (!plates) plateCount = 0;
  const int32_t bounds[4] = {x0, y0, x1, y1};
  const ASInt32 family = GrafonColorSpaceFamily(process);
  float ranges[2 * 32];
  const ASInt32 rangeCount = GrafonColorSpaceGetRange(process, ranges);

  CTesselContainerRef processImage;
  ASInt32 shownCount = 0, shownIndex = -1;
  if (separations) {
    for (ASInt32 i = 0; i < plateCount; ++i) {
      if (plates[i].state != kIPPlateShown) continue;
      // A shown plate counts only if its show flag is set or the spot list has its colorant, so a
      // plate for an ink the page lacks does not spoil the single-plate case.
      if (!plates[i].show && !SpotListHasColorant(plates[i].name, spots)) continue;
      ++shownCount;
      // Holds the last plate counted, so it is meaningful only when shownCount is 1.
      shownIndex = i;
    }
    if (singlePlate) *singlePlate = shownCount == 1 ? shownIndex : -1;
    // Starts with every component decoding to 0 to 0, which masks it; a shown plate opens its
    // upper end. In CMYK with ranges 0 to 1, showing Magenta and Black gives 0 0, 0 1, 0 0, 0 1.
    // The highest component is 3, so index 7 is the last used.
    float decode[8] = {};
    for (ASInt32 i = 0; i < plateCount; ++i) {
      if (plates[i].state != kIPPlateShown) continue;
      const ASInt32 component = ProcessComponent(plates[i].name, family);
      if (component < 0) continue;
      decode[2 * component + 1] = component < rangeCount ? ranges[2 * component + 1] : 1.0f;
    }
    AllocImage(processImage, process, bounds, decode);
  } else {
    if (singlePlate) *singlePlate = -1;
    AllocImage(processImage, process, bounds, nullptr);
  }
  if (processImage.Empty()) ASRaise(kNoProcessImage);
  ClearImage(processImage);
  CTesselContainerRef list;
  list.InitNewGrafonImageList(processImage);
  // Assigned before the coverage step, whose early return hands back this list.
  out = list;

  CTesselContainerRef gray;
  gray.InitNewGrafonBaseColorSpace(kIEFamilyGray, false, false, false, false, false);
  AllocImage(coverage, gray, bounds, nullptr);
  if (coverage.Empty()) return out;
  ClearImage(coverage);

  TesselDLLEParent collected;
  // Frees the elements on every way out, exceptions included. The loop ends only because deleting
  // an element takes it off the list.
  struct Drop {
    TesselDLLEParent& list;
    ~Drop() {
      while (list.head) delete SpotColorElement::Of(list.head);
    }
  } drop{collected};
  for (ASInt32 i = 0; i < spots.count && i < kPDSpotListSlots; ++i) {
    const char* name = spots.spaces[i].ColorSpaceGetColorantName(0);
    if (!name || NeverSpot(name)) continue;
    bool seen = false;
    // Duplicates are dropped by name: Gold, All, Gold leaves a single Gold.
    for (SpotColorElement* e = First(collected); e && !seen; e = e->Next())
      seen = std::strcmp(e->colorSpace.ColorSpaceGetColorantName(0), name) == 0;
    // The element joins the list it is given, which is why the pointer is not kept; Drop deletes
    // it.
    if (!seen) new SpotColorElement(&collected, spots.spaces[i]);
  }

  for (SpotColorElement* e = First(collected); e; e = e->Next()) {
    const char* name = e->colorSpace.ColorSpaceGetColorantName(0);
    bool hidden = false, alone = false;
    if (separations) {
      const IPSeparationPlate* plate = PlateNamed(ASAtomFromString(name), plateCount, plates);
      // A plate left out gets no image at all, while a hidden one, or a spot without a plate,
      // still gets a masked image.
      if (plate && plate->state == kIPPlateLeftOut) continue;
      hidden = !plate || plate->state != kIPPlateShown;
      // The count is tested first, since shownIndex is -1 when no plate was counted.
      alone = !hidden && shownCount == 1 && plate == &plates[shownIndex];
    }
    CTesselContainerRef image;
    if (alone) {
      AllocImage(image, FakeGraySpace(name, family), bounds, nullptr);
    } else {
      // Both ends at 0 make every sample decode to no ink, whatever is drawn into the image.
      const float closed[2] = {0.0f, 0.0f};
      AllocImage(image, e->colorSpace, bounds, hidden ? closed : nullptr);
    }
    ClearImage(image);
    AddImage(list, image);
  }
  return out;
}
