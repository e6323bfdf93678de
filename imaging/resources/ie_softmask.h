// Soft-mask resources: the mask group's content run once through a nested content machine into
// a display list inside a transparency group, made into the graphics manager's soft-mask paint
// server.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_resource.h"

constexpr ASErrorCode kIEErrInvalidSoftMask = 0x20070044;  // "Invalid Soft Mask"

class SoftMask : public CachedRes {
 public:
  // Shares the holder; binds it to this resource when the cache binds graphics-manager objects.
  SoftMask(const CacheKey& key, const CTesselContainerRef& server, ASInt32 alphaIsShape);
  ~SoftMask() override = default;

  // Borrowed: the soft mask a handle holds, or null.
  static SoftMask* Of(const Resource<SoftMask>& handle) {
    return static_cast<SoftMask*>(handle.get());
  }

  CTesselContainerRef server;
  ASInt32 alphaIsShape;  // the nested state's flag when the mask was made
};

// Builds the mask of the key's dictionary with the machine's current state and hands it to out.
// A malformed mask raises 0x20070044, a transfer function that is not a unit function 0x2007003C;
// errors of the group's content propagate.  Asking for a mask while it is being built raises
// 0x20070044.  Nothing is left behind on failure.
void SoftMaskBuild(const CacheKey& key, const IPMachine* machine, Resource<SoftMask>& out);
[[noreturn]] void InvalidSoftMask();
