// Colour spaces as PostScript colour-space arrays for the job's language level: device arrays,
// CIE-based arrays from calibration data, the colour engine's array for ICC profiles, Separation,
// DeviceN and Indexed arrays; a definition left on the stack may become an "E" resource that later
// uses in the same save level name with findRes.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "support/core/as_types.h"

class ColorSpace;
class PDPSPrintPortImpl;

// Family numbers of the graphics manager's colour spaces and profiles.
enum : int32_t {
  kPSFamilyGray = 0,
  kPSFamilyRGB,
  kPSFamilyCMYK,
  kPSFamilyLab,
  kPSFamilySeparation,
  kPSFamilyDeviceN,
  kPSFamilyIndexed
};

// The entry of every emitter. useWorking replaces device gray, RGB and CMYK by the working space
// of the family; mayDefine lets a definition be left behind as an E resource.
void WriteColorSpace(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port,
                     bool useWorking, bool mayDefine);
// The array in full (then, with mayDefine, perhaps defined as an E resource).
void WriteColorSpaceDefinition(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port,
                               bool mayDefine);
// A colour-space resource of page content: its downloaded name when the page's resource tree
// holds its object as a named resource at the job's level, else its definition.
void PSEmitColorSpaceResource(ColorSpace& resource, PDPSPrintPortImpl* port);
void PSEmitColorSpaceDefinition(ColorSpace& resource, PDPSPrintPortImpl* port);
// The lookup of an Indexed space: (hival + 1) entries of components bytes; ranges holds one
// (minimum, maximum) pair per component. An encoded string when every range is [0 1] (ASCII85,
// hexadecimal below level 2), else a procedure of the decoded values.
void PSWriteIndexedLookup(int32_t hival, int32_t components, const uint8_t* table,
                          const float* ranges, PDPSPrintPortImpl* port);
// The array of an engine profile (a handle of the colour engine): the engine's CSA, or on any
// failure the fallback resource, or the device space of the component count.
void PSWriteICCColorSpace(uintptr_t engineProfile, const CTesselContainerRef& colorSpace,
                          ColorSpace* fallback, PDPSPrintPortImpl* port);
// The space of an image without a colour-space resource: the alternate's, else the device array
// of the component count (0x20070037, "Invalid ColorSpace.", for other counts).
void PSWriteImageColorSpace(ColorSpace* alternate, int32_t components, PDPSPrintPortImpl* port);

// Small queries of a graphics-manager colour space shared by the colour writers.
int32_t PSColorSpaceFamily(const CTesselContainerRef& colorSpace);
int32_t PSColorSpaceComponents(const CTesselContainerRef& colorSpace);
CTesselContainerRef PSColorSpaceBase(const CTesselContainerRef& colorSpace);
bool PSColorSpaceHasProfile(const CTesselContainerRef& colorSpace);
// The colorant at index (Separation: 0), or null.
const char* PSColorSpaceColorant(const CTesselContainerRef& colorSpace, int32_t index);
// One colour from one space into another under the port's colour options; a failure of the
// graphics manager is noted as the pending binder error and raised as 0x40000002.
void PSConvertOneColor(const CTesselContainerRef& from, const float* values,
                       const CTesselContainerRef& to, float* out, PDPSPrintPortImpl* port);
// Whether one of a spot space's colorants is named "None".
bool PSColorSpaceHasNoneColorant(const CTesselContainerRef& colorSpace);

// Writers of the function emitters that the colour writers call: a graphics-manager function as
// a procedure of a category (19: tint transform), and the transform that puts a tint into one
// process component of CMYK.
void WriteFunction(const CTesselContainerRef& function, int32_t category, bool inProcedure,
                   int32_t extra, PDPSPrintPortImpl* port);
void PSWriteProcessTintTransform(const char* colorant, PDPSPrintPortImpl* port);
constexpr int32_t kPSFunctionTintTransform = 19;
