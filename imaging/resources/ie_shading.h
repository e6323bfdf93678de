// Shading resources: a PDF shading dictionary made into a paint server of the graphics manager.
// The entries every type shares, the dispatcher and the function-based, axial and radial types
// are here; the mesh types are in ie_mesh_shading.h.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_resource.h"
#include "imaging/resources/ie_colorspace.h"

constexpr ASErrorCode kIEErrBadShading = 0x2007003E;  // "Error in Shading dictionary."
constexpr ASErrorCode kIEErrFunctionList = 0x40000002;

class ShadingDict : public CachedRes {
 public:
  // Shares the server; binds it to this resource when the cache binds graphics-manager objects.
  ShadingDict(const CacheKey& key, const CTesselContainerRef& server);
  ~ShadingDict() override = default;

  // Borrowed: the shading a handle holds, or null.
  static ShadingDict* Of(const Resource<ShadingDict>& handle) {
    return static_cast<ShadingDict*>(handle.get());
  }

  CTesselContainerRef server;  // with the paint interface bound
};

class FunctionShading : public ShadingDict {
 public:
  using ShadingDict::ShadingDict;
};
class AxialShading : public ShadingDict {
 public:
  using ShadingDict::ShadingDict;
};
class RadialShading : public ShadingDict {
 public:
  using ShadingDict::ShadingDict;
};

// What every shading type passes to its paint-server maker, read while the dictionary is parsed.
class CommonShadingInfo : public LarkStdBase {
 public:
  // Takes the space's graphics-manager space and makes the empty function list; raises
  // kIEErrFunctionList when the list cannot be made.
  explicit CommonShadingInfo(const Resource<ColorSpace>& space);
  CommonShadingInfo(const CommonShadingInfo& other);
  CommonShadingInfo& operator=(const CommonShadingInfo&) = delete;
  ~CommonShadingInfo() override = default;

  CTesselContainerRef colorSpace;
  Resource<ColorSpace> colorSpaceRes;
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  CTesselContainerRef functions;
  const float* background = nullptr;  // points into backgroundValues, or null
  const float* bbox = nullptr;        // points into box, or null
  ASInt32 antiAlias = 0;
  float box[4] = {0, 0, 0, 0};
  // Storage of Background: one value per colour component.
  float backgroundValues[32] = {};
  ASInt32 functionCount = 0;  // functions added to the list
};

// What a shading reads of the content machine it is built for: the drawing bounds (x0, y0, x1,
// y1 in device space) and the current transformation matrix.  Answers false when the machine has
// no drawing bounds.  The content machine installs its reader; until then no machine has bounds.
using IEShadingMachineViewProc = bool (*)(const IPMachine* machine, float* bounds, float* ctm);
void IEShadingSetMachineView(IEShadingMachineViewProc proc);
// The area a shading paint server paints, in its own space, as the reader the content machine
// was given answers it; the infinite rectangle without a reader.
ASRealRect IPShadingServerArea(const CTesselContainerRef& server);
// A new shading paint server (kinds 4 to 8) with the source's parameters, box and background;
// other kinds raise kIEErrBadShading.
void IPCopyShadingServer(CTesselContainerRef& out, const CTesselContainerRef& server);

// The dispatcher: builds the key's shading for the machine (null: none) and hands the new
// resource to out.  Every failure raises and leaves nothing alive.
void ShadingBuild(const CacheKey& key, const IPMachine* machine, Resource<ShadingDict>& out);
void FunctionShadingBuild(const CommonShadingInfo& info, CosObj dict, const CacheKey& key,
                          Resource<ShadingDict>& out);
void AxialShadingBuild(const CommonShadingInfo& info, CosObj dict, const CacheKey& key,
                       Resource<ShadingDict>& out);
void RadialShadingBuild(const CommonShadingInfo& info, CosObj dict, const CacheKey& key,
                        Resource<ShadingDict>& out);

// The ends an axial shading without Extend is extended at: axes parallel to x or y that reach
// (or pass) the box's edge in their direction.
void AxialAutoExtend(const float* coords, const float* box, bool* extendStart, bool* extendEnd);
