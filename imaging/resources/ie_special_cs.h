// The colour spaces built over other colour spaces: Indexed (with the duotone variant over a
// DeviceN base that has None colorants), Separation, DeviceN with its NChannel colorant and
// process-component resources, and Pattern.
#pragma once

#include <vector>

#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_function.h"

class DeviceNColorants;
class DeviceNComponents;

template <>
struct ResourceKind<DeviceNColorants> {
  static constexpr const char* kCategory = "A";
  static constexpr bool kWithOwner = false;
  static constexpr const char* kRequired = "A";
  static CachedRes* Build(CosObj obj, const CacheKey& key, const IPMachine* machine);
};

template <>
struct ResourceKind<DeviceNComponents> {
  static constexpr const char* kCategory = "C";
  static constexpr bool kWithOwner = false;
  static constexpr const char* kRequired = "C";
  static CachedRes* Build(CosObj obj, const CacheKey& key, const IPMachine* machine);
};

class IndexedCS : public ColorSpace {
 public:
  IndexedCS(const CacheKey& key, const CTesselContainerRef& grafonSpace,
            const Resource<ColorSpace>& base, ASInt32 hival);
  ASAtom GetFamily() const override;
  // (0, hival).
  ASInt32 GetComponentRanges(float* pairs) const override;

  Resource<ColorSpace> base;
  ASInt32 hival;
};

class DuotoneCS : public IndexedCS {
 public:
  DuotoneCS(const CacheKey& key, const CTesselContainerRef& grafonSpace,
            const Resource<ColorSpace>& base, ASInt32 hival,
            const CTesselContainerRef& overAlternate, const CTesselContainerRef& overReduced);
  void EmitPSDefinition(TesselContainer port) override;

  CTesselContainerRef overAlternate;  // the lookup through the tint transform
  CTesselContainerRef overReduced;    // the lookup without the None colorants
};

class SeparationCS : public ColorSpace {
 public:
  SeparationCS(const CacheKey& key, const CTesselContainerRef& grafonSpace,
               const Resource<ColorSpace>& alternate, const Resource<Function>& tint);
  ASAtom GetFamily() const override;

  Resource<ColorSpace> alternate;
  Resource<Function> tintTransform;
};

class DeviceNCS : public ColorSpace {
 public:
  DeviceNCS(const CacheKey& key, const CTesselContainerRef& grafonSpace,
            const Resource<ColorSpace>& alternate, const Resource<Function>& tint,
            const Resource<DeviceNColorants>& colorants,
            const Resource<DeviceNComponents>& components, bool nChannel);
  ASAtom GetFamily() const override;

  Resource<ColorSpace> alternate;
  Resource<Function> tintTransform;
  Resource<DeviceNColorants> colorants;
  Resource<DeviceNComponents> components;
  ASUns8 nChannel;
  ASInt32 componentCount;
};

class PatternCS : public ColorSpace {
 public:
  PatternCS(const CacheKey& key, const Resource<ColorSpace>& underlying);
  ASAtom GetFamily() const override;

  Resource<ColorSpace> underlying;  // empty without a base
};

// The Separation spaces of a Colorants dictionary, in its enumeration order.
class DeviceNColorants : public CachedRes {
 public:
  explicit DeviceNColorants(const CacheKey& key) : CachedRes(key), count(0) {}
  static DeviceNColorants* Of(const Resource<DeviceNColorants>& handle) {
    return static_cast<DeviceNColorants*>(handle.get());
  }
  // Borrowed: the Separation space of the colorant, or null.
  ColorSpace* Find(const char* name) const;

  ASInt32 count;
  std::vector<Resource<ColorSpace>> spaces;
  std::vector<ASAtom> names;  // the dictionary keys, one per space
};

// A Process dictionary: its colour space and component names.
class DeviceNComponents : public CachedRes {
 public:
  DeviceNComponents(const CacheKey& key, const Resource<ColorSpace>& space, ASInt32 count,
                    const ASAtom* names);
  static DeviceNComponents* Of(const Resource<DeviceNComponents>& handle) {
    return static_cast<DeviceNComponents*>(handle.get());
  }
  // The component's index, or -1.
  ASInt32 IndexOf(ASAtom name) const;

  ASInt32 count;
  Resource<ColorSpace> processSpace;
  ASAtom names[32];
};

void IndexedCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void DuotoneCSBuild(CosObj array, const CacheKey& key, const Resource<ColorSpace>& base,
                    ASInt32 hival, const ASUns8* lookup, const CTesselContainerRef& indexed,
                    Resource<ColorSpace>& out);
void SeparationCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void DeviceNCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void PatternCSBuild(const CacheKey& key, Resource<ColorSpace>& out);
void DeviceNColorantsBuild(const CacheKey& key, Resource<DeviceNColorants>& out);
void DeviceNComponentsBuild(const CacheKey& key, Resource<DeviceNComponents>& out);
// Whether one of the DeviceN space's colorant names is None.
bool DeviceNHasNoneColorant(const Resource<ColorSpace>& deviceN);
