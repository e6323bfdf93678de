// Colour-space resources: the class every colour of page content goes through, its builder that
// dispatches on the PDF object, and the device, calibrated, Lab, ICC-based and working families.
// The special families (Indexed, Separation, DeviceN, Pattern) are in ie_special_cs.h.
#pragma once

#include <typeinfo>

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_resource.h"

class IEColorRec;

constexpr ASErrorCode kIEErrWrongOperandType = 0x20070002;  // "Wrong operand type."
constexpr ASErrorCode kIEErrColorSpaceEnd = 0x20070006;     // "Expected end of color space."
constexpr ASErrorCode kIEErrArrayLength = 0x20070013;       // "Array length is out of range."
constexpr ASErrorCode kIEErrNumberRange = 0x20070014;       // "A number value is out of range."
constexpr ASErrorCode kIEErrSetColorArgs = 0x2007002B;
constexpr ASErrorCode kIEErrInvalidColorSpace = 0x20070037;  // "Invalid ColorSpace."
constexpr ASErrorCode kIEErrTooManyComponents = 0x20070040;

// Families of the graphics manager's colour spaces.
enum IEGrafonFamily : ASInt32 { kIEFamilyGray = 0, kIEFamilyRGB, kIEFamilyCMYK, kIEFamilyLab };

class ColorSpace : public CachedRes {
 public:
  // Shares the holder; binds it to this resource when the cache binds graphics-manager objects.
  ColorSpace(const CacheKey& key, const CTesselContainerRef& grafonSpace);
  ~ColorSpace() override;

  // Slots 1 to 9 in order.  1 and 2 belong to the PostScript emitters; 3, 4, 5, 8 and 9 to the
  // colour operators.
  virtual void EmitPSResource(TesselContainer port);
  virtual void EmitPSDefinition(TesselContainer port);
  virtual void SetAsCurrentColorSpace(IEColorRec* color, IPMachine* machine);
  virtual void SetColorFromOperands(IPMachine* machine, IEColorRec* color);
  virtual void GetInitialColor(float* components);
  virtual ASAtom GetFamily() const;
  // (minimum, maximum) per component; returns the count.  pairs has room for 32 pairs.
  virtual ASInt32 GetComponentRanges(float* pairs) const;
  virtual bool IsBlackColor(const float* components) const;
  virtual bool IsWhiteColor(const float* components) const;

  // The graphics-manager space's colour component count; 0 without one.
  ASInt32 NumComponents() const;
  // The graphics-manager space's family code; -1 without one.
  ASInt32 GrafonFamily() const;

  // Borrowed: the colour space a handle holds, or null.
  static ColorSpace* Of(const Resource<ColorSpace>& handle) {
    return static_cast<ColorSpace*>(handle.get());
  }

  CTesselContainerRef grafonSpace;
  ASUns16 working;
  ASUns16 deviceSubstitute;
};

class DeviceGrayCS : public ColorSpace {
 public:
  using ColorSpace::ColorSpace;
  ASAtom GetFamily() const override;
};
class DeviceRGBCS : public ColorSpace {
 public:
  using ColorSpace::ColorSpace;
  ASAtom GetFamily() const override;
};
class DeviceCMYKCS : public ColorSpace {
 public:
  using ColorSpace::ColorSpace;
  ASAtom GetFamily() const override;
};
class CalGrayCS : public ColorSpace {
 public:
  using ColorSpace::ColorSpace;
  ASAtom GetFamily() const override;
};
class CalRGBCS : public ColorSpace {
 public:
  using ColorSpace::ColorSpace;
  ASAtom GetFamily() const override;
};
class LabCS : public ColorSpace {
 public:
  using ColorSpace::ColorSpace;
  ASAtom GetFamily() const override;
  // L over (0, 100); a and b from the profile's Lab range.
  ASInt32 GetComponentRanges(float* pairs) const override;
};
class ICCBasedCS : public ColorSpace {
 public:
  // ranges: count pairs (count at most 32).
  ICCBasedCS(const CacheKey& key, const CTesselContainerRef& grafonSpace,
             const Resource<ColorSpace>& alternate, const float* ranges, ASInt32 count);
  ASAtom GetFamily() const override;
  ASInt32 GetComponentRanges(float* pairs) const override;

  Resource<ColorSpace> alternate;
  float ranges[64];
  ASInt32 rangeCount;
};
class WorkingCS : public ColorSpace {
 public:
  WorkingCS(const CacheKey& key, const CTesselContainerRef& grafonSpace);
  ASAtom GetFamily() const override;
};

// The space as the given class when it is exactly of it, else null. For the classes nothing
// derives from this answers what a cast does, without walking the class tree comparing type
// names across the library's boundary for every colour an operator sets.
template <class T>
const T* ExactSpace(const ColorSpace* space) {
  return space && typeid(*space) == typeid(T) ? static_cast<const T*>(space) : nullptr;
}

// The PostScript emitters' writers behind slots 1 and 2 of every colour-space resource, filled by
// the print port when it is part of the program; without them both slots raise 0x40000001.
struct IEColorSpacePSProcs {
  void (*emitResource)(ColorSpace& space, TesselContainer port);
  void (*emitDefinition)(ColorSpace& space, TesselContainer port);
};
void IESetColorSpacePSProcs(const IEColorSpacePSProcs* procs);

// The dispatcher: builds the key's object as a colour space and hands the new resource to out.
// Every failure raises and leaves nothing in the cache.
void ColorSpaceBuild(const CacheKey& key, Resource<ColorSpace>& out);
void DeviceGrayCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void DeviceRGBCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void DeviceCMYKCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void CalGrayCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void CalRGBCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void LabCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void ICCBasedCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void WorkingCSBuild(const CacheKey& key, Resource<ColorSpace>& out,
                    const CTesselContainerRef& profile);
// An ICC-based space without alternate over a graphics-manager profile.
void ICCBasedCSFromProfile(const CacheKey& key, Resource<ColorSpace>& out,
                           const CTesselContainerRef& profile);

// The PDF object's colour space from the cache or built (an element of another space: a base,
// an alternate, a colorant); raises kIEErrInvalidColorSpace for a space that contains itself.
Resource<ColorSpace> IEColorSpaceOf(CosObj obj);

// After a CMYK space or colorant: the colour settings refresh their cached CMYK entry, and a
// change is recorded as a changed working space.
void IEColorSettingsRefreshCMYK();

// The graphics-manager space of a colour-space object, for the document layer's spot walk
// (PDSpotsSetColorSpaceResourceProc); empty when the object does not build.
void IEColorSpaceGrafonSpace(CosObj space, CTesselContainerRef& out);

// Graphics-manager queries the builders share.
ASInt32 GrafonColorSpaceNumComponents(const CTesselContainerRef& space);
ASInt32 GrafonColorSpaceFamily(const CTesselContainerRef& space);
// Writes up to 32 (minimum, maximum) pairs; the count, 0 when the space reports none.
ASInt32 GrafonColorSpaceGetRange(const CTesselContainerRef& space, float* pairs);
ASInt32 GrafonColorProfileFamily(const CTesselContainerRef& profile);
