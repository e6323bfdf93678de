// Inks of a page reported to a client: the process inks of a colour model, the page's spot
// colourants and, when asked, the colours OPI 1.3 proxies declare.
#pragma once

#include <cstddef>

#include "document/pd_spots.h"

// The ink record handed to the client; it holds no pointer, so its layout is the same everywhere.
struct PDPageInk {
  ASUns32 size;  // 56
  ASAtom colorant;
  ASUns16 process;
  ASUns8 reserved1;
  ASUns8 red, green, blue;  // the ink at full tint in the working colour space
  ASUns8 reserved2[2];
  ASInt32 reserved3[2];
  ASUns8 reserved4[8];
  float processEquivalent[4];
  float neutralDensity;
  ASUns8 reserved5[4];
};
static_assert(sizeof(PDPageInk) == 56 && offsetof(PDPageInk, colorant) == 4 &&
              offsetof(PDPageInk, red) == 11 && offsetof(PDPageInk, processEquivalent) == 32 &&
              offsetof(PDPageInk, neutralDensity) == 48);

// False ends the enumeration.
using PDPageEnumInksCallback = ASBool (*)(PDPageInk* ink, void* clientData);

// Process inks of the model (DeviceGray, DeviceRGB, anything else CMYK), then the spot inks, then
// with includeOPI the OPI colours of the page's inherited Resources.
void PDPageEnumInksEx(PDPage page, PDPageEnumInksCallback callback, void* clientData,
                      ASBool includeOPI, ASAtom processModel);
void PDPageEnumInks(PDPage page, PDPageEnumInksCallback callback, void* clientData,
                    ASBool includeOPI);

// Reads OPI 1.3 Color entries of forms: sets the flags of the components above 0 and reports the
// named colour to the callback. An OPI dictionary without them sets all four flags (when all four
// pointers are given) and stops the walk.
class OPIColorDetector : public ResourceEnumerator {
 public:
  OPIColorDetector(ASBool allAnnots, ASBool printableOnly, ASUns32 options, ASUns16* cyan,
                   ASUns16* magenta, ASUns16* yellow, ASUns16* black,
                   PDPageEnumInksCallback callback, void* clientData);
  void OnForm(CosObj form) override;

  ASUns16* flags[4];
  PDPageEnumInksCallback callback;
  void* clientData;
};

// The neutral density of a process ink (Cyan 0.61, Magenta 0.76, Yellow 0.16, Black 1.7), else 0.
float PDInkNeutralDensity(ASAtom colorant);

// The operation at a selector of "PDModel" that the ink enumeration provides (382, 527), or null.
ASFuncTableProc PDInksPDModelEntry(ASUns32 selector);
