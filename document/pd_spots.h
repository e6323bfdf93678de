// Spot colours of a page: SpotCollector walks a page's resources and collects, for every spot
// colourant of its Separation and DeviceN colour spaces, a graphics-manager Separation space that
// renders it, following reference XObjects; and the graphics-manager dictionary holder.
#pragma once

#include "document/pd_transparency.h"
#include "frame/binder/tessel_holders.h"
#include "frame/colour/colour_settings.h"
#include "frame/grafon/grafon_dictionary.h"

constexpr ASInt32 kPDSpotListMax = 27;
constexpr ASInt32 kPDSpotListSlots = 32;
// The alternate of a spot space has no profile and no gray, RGB or CMYK family.
constexpr ASErrorCode kPDErrSpotAlternate = 0x20070037;

// A list of Separation spaces, at most 27 used; each holder keeps its own reference.
struct PDSpotList {
  ASInt32 count = 0;
  CTesselContainerRef spaces[kPDSpotListSlots];
};

// Process and reserved colourants, never collected: Cyan, Magenta, Yellow, Black, All, None.
bool PDSpotIsProcessName(const char* name);

// What the spot walk asks of the imaging layer: the graphics-manager colour space of a colour
// space array, from the imaging resource cache. Unset, no space results and the array is skipped.
using PDColorSpaceResourceProc = void (*)(CosObj space, CTesselContainerRef& out);
// Process-wide, set while no walk runs; null restores the default.
void PDSpotsSetColorSpaceResourceProc(PDColorSpaceResourceProc proc);

class SpotCollector : public ResourceEnumerator, public RefXObjFollower {
 public:
  // The second word is not used.
  SpotCollector(ASUns32 bits, ASUns32 unused);
  SpotCollector(const RefXObjFollower* parent, ASInt32 refPage, ASFileSys fileSys,
                ASPathName path);
  void OnColorSpace(CosObj key, CosObj space) override;
  void OnForm(CosObj form) override;

  PDSpotList separations;
  PDSpotList deviceN;

 protected:
  void WalkTarget(PDPage page, ASInt32 pageIndex, ASFileSys fileSys, ASPathName path) override;

 private:
  void CollectSeparation(CosObj key, CosObj space);
  void CollectDeviceN(CosObj key, CosObj space);
};

// Bit 0 of bits walks the whole page, else its inherited Resources. The list receives the
// Separation entries and then the DeviceN ones the Separations lack, up to 27.
void PDPageGetSpots(CosObj pageDict, ASUns32 bits, PDSpotList* out);

// The thread's default colour profile of a family (0 gray, 1 RGB, 2 CMYK): the profile of the
// settings' working space of that kind; empty for other families.
void HuekoProfileForColorSpace(const ColorSettingsPtr& settings, CTesselContainerRef& out,
                               ASInt32 family);
// The thread's built-in gray, RGB or CMYK colour space (D65); empty for other families.
CTesselContainerRef PDSpotBuiltInColorSpace(ASInt32 family);
