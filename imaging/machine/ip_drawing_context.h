// What a content machine draws into: the port and its base matrix, the areas of interest in user
// space and the drawing preferences; and the small services used around drawing.
#pragma once

#include "cos/cos.h"
#include "document/pd_spots.h"
#include "frame/binder/tessel_holders.h"
#include "support/core/as_fixed.h"
#include "support/core/as_memory.h"

constexpr float kIPUnbounded = 1e30f;
constexpr ASRealRect kIPUnboundedRect{-kIPUnbounded, -kIPUnbounded, kIPUnbounded, kIPUnbounded};

class DrawingContext : public LarkStdBase {
 public:
  // A new graphics-state port (empty without the graphics manager), identity matrix, unbounded
  // areas and the thread's drawing preferences.
  DrawingContext();
  // The source's settings over another port.
  DrawingContext(const DrawingContext& source, const CTesselContainerRef& port);
  // A missing area is the raster port's image in user space, else unbounded; a missing second
  // area is the area. The group object's first procedure gives the group value.
  DrawingContext(const CTesselContainerRef& port, const CTesselContainerRef* group,
                 const ASRealRect* area, const ASRealRect* secondArea, ASFixed valueC,
                 ASUns32 flag2, ASUns16 flagA, ASUns16 flagB, float numberA, ASUns16 numberB);
  DrawingContext(const DrawingContext&) = delete;
  DrawingContext& operator=(const DrawingContext&) = delete;
  ~DrawingContext() override = default;

  // Values and triples are kept only with a non-zero switch.
  void SetOverride(ASUns16 on, ASUns16 value1, ASUns16 value2, const ASInt32 triple1[3],
                   const ASInt32 triple2[3]);

  // Text preferences: the greek threshold in device units (0 turns greeking off), the device
  // scale glyph sizes are measured with, and the text-show option.
  float GetGreekThreshold() const { return numberA; }
  float GetDeviceScale() const { return valueC; }
  ASUns16 GetTextShowOption() const { return static_cast<ASUns16>(numberB); }

  float numberA = 0;
  ASUns32 numberB = 0;
  ASUns16 flagB = 0;
  ASUns16 flagA = 0;
  ASUns32 flag2 = 0;
  ASRealMatrix matrix{1, 0, 0, 1, 0, 0};
  float valueC = 0;
  ASRealRect area = kIPUnboundedRect;
  ASRealRect secondArea = kIPUnboundedRect;
  ASUns32 groupValue = 0;
  ASUns32 zero = 0;
  // Non-zero: images are not marked; each stands in as a black box (it still counts in the
  // marked bounds).
  ASUns32 noMarking = 0;
  CTesselContainerRef port;
  ASUns16 overrideOn = 0;
  ASUns16 overrideValues[2] = {};
  ASInt32 overrideTriples[2][3] = {};
  // The page's spot colours, one Separation space per colorant (the collector stops at 27);
  // empty until the page's drawer collects them.
  PDSpotList spots;
};

// The category's entry under name in the nearest Resources up the Parent chain, or null.
CosObj IPFindInheritedResource(CosObj object, ASAtom category, CosObj name);
// Whether the object's transparency group is knockout, or isolated.
ASBool IPGroupIsKnockout(CosObj object);
ASBool IPGroupIsIsolated(CosObj object);
// The colour space of the colour-engine profile of that description; empty when none results.
CTesselContainerRef ColorSpaceFromProfileName(const char* name);
// The default CMYK output space; raises 0x40090007 when no such profile is installed.
CTesselContainerRef DefaultCMYKColorSpace();
