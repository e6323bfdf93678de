// Inks of a page: process inks of a model, spot inks and OPI colours, each with its appearance in
// the working colour space.
#include "document/pd_inks.h"

#include <cstring>

#include "document/pd_page_resources_private.h"
#include "frame/colour/colour_state.h"

namespace {

// Reports a page's inks to a client callback in up to three passes: the components of a process
// model, the page's spot colourants and, on request, the colours of OPI dictionaries. Each ink
// starts as a zeroed record, gets its red, green and blue by conversion to the working colour
// space and is handed over through Report. A false return ends the enumeration; in the OPI pass it
// does so through the walker's stop flag. The same walker can also just set flags for the CMYK
// components in use.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

ASInt32 FamilyOfModel(ASAtom model) {
  if (model == Atom("DeviceGray")) return 0;
  if (model == Atom("DeviceRGB")) return 1;
  return 2;
}

// The colour space of the thread's default profile of a family, else its built-in space.
CTesselContainerRef ProcessSpace(ASInt32 family) {
  CTesselContainerRef profile, space;
  HuekoProfileForColorSpace(CoreGetColorSettings(), profile, family);
  if (!profile.Empty()) space.InitNewGrafonColorSpace(profile, false, false, false, false, false);
  return space.Empty() ? PDSpotBuiltInColorSpace(family) : space;
}

PDPageInk NewInk(ASAtom colorant) {
  PDPageInk ink;
  // Clears the reserved fields as well, so the client gets no stray bytes and a pass need only
  // fill what it knows.
  std::memset(&ink, 0, sizeof ink);
  ink.size = sizeof ink;
  ink.colorant = colorant;
  return ink;
}

ASUns8 Byte(float component) {
  // Written as a negation so that NaN also gives 0. Values in between are truncated, not rounded:
  // 0.5 gives 127.5 and so 127.
  if (!(component > 0.0f)) return 0;
  if (component >= 1.0f) return 255;
  return static_cast<ASUns8>(255.0f * component);
}

// The appearance of values of from in the working space; black when the conversion fails.
void SetAppearance(PDPageInk& ink, const CTesselContainerRef& from, const float* values,
                   const CTesselContainerRef& working, const GrafonDictionaryRef& options) {
  float rgb[4] = {};
  // Returning early leaves the zeros from NewInk, which is where the black comes from.
  if (!from.ColorSpaceConvertOneColor(values, working, rgb, options.Holder())) return;
  ink.red = Byte(rgb[0]);
  ink.green = Byte(rgb[1]);
  ink.blue = Byte(rgb[2]);
}

bool Report(PDPageEnumInksCallback callback, void* clientData, PDPageInk& ink) {
  return callback(&ink, clientData) != 0;
}

}  // namespace

float PDInkNeutralDensity(ASAtom colorant) {
  if (colorant == Atom("Cyan")) return 0.61f;
  if (colorant == Atom("Magenta")) return 0.76f;
  if (colorant == Atom("Yellow")) return 0.16f;
  if (colorant == Atom("Black")) return 1.7f;
  return 0.0f;
}

// The order is fixed: process inks, spots, OPI. A refusal in either of the first two passes
// returns at once, so the later ones do not run.
void PDPageEnumInksEx(PDPage page, PDPageEnumInksCallback callback, void* clientData,
                      ASBool includeOPI, ASAtom processModel) {
  if (!page || !callback) ASRaise(kASErrBadParm);
  PDSpotList spots;
  PDPageGetSpots(PDPageGetCosObj(page), 3, &spots);

  const ASInt32 family = FamilyOfModel(processModel);
  const CTesselContainerRef process = ProcessSpace(family);
  const CTesselContainerRef working = GrafonWorkingColorSpace();
  const GrafonDictionaryRef options = GrafonDictionaryRef::NewEmpty();

  static const char* const kGray[] = {"Black"};
  static const char* const kRGB[] = {"Red", "Green", "Blue"};
  static const char* const kCMYK[] = {"Cyan", "Magenta", "Yellow", "Black"};
  // The name list and the component count must agree, because the loop index picks both the name
  // and the tint it sets.
  const char* const* names = family == 0 ? kGray : family == 1 ? kRGB : kCMYK;
  const ASInt32 components = family == 0 ? 1 : family == 1 ? 3 : 4;
  for (ASInt32 i = 0; i < components; ++i) {
    PDPageInk ink = NewInk(Atom(names[i]));
    ink.process = 1;
    float values[4] = {};
    // One component at full tint, the rest at 0: Magenta in CMYK is converted from {0, 1, 0, 0}.
    values[i] = 1.0f;
    SetAppearance(ink, process, values, working, options);
    ink.neutralDensity = PDInkNeutralDensity(ink.colorant);
    if (!Report(callback, clientData, ink)) return;
  }

  for (ASInt32 i = 0; i < spots.count; ++i) {
    const CTesselContainerRef& spot = spots.spaces[i];
    const char* name = spot.ColorSpaceGetColorantName(0);
    PDPageInk ink = NewInk(Atom(name ? name : ""));
    ink.neutralDensity = 1.0f;
    // None and All are reported without a conversion, so they keep a black appearance and zero
    // process equivalents.
    if (!name || (std::strcmp(name, "None") != 0 && std::strcmp(name, "All") != 0)) {
      const float full[1] = {1.0f};
      SetAppearance(ink, spot, full, working, options);
      float equivalent[4] = {};
      // Equivalents follow the component order of the chosen model. With DeviceGray only the first
      // slot is filled, and after a failed conversion all four stay 0.
      if (spot.ColorSpaceConvertOneColor(full, process, equivalent, options.Holder()))
        for (ASInt32 c = 0; c < components; ++c) ink.processEquivalent[c] = equivalent[c];
    }
    if (!Report(callback, clientData, ink)) return;
  }

  if (includeOPI) {
    // No flag pointers are passed, so this run only reports colours to the callback.
    OPIColorDetector detector(1, 1, 0, nullptr, nullptr, nullptr, nullptr, callback, clientData);
    detector.EnumResources(PDPageGetResources(page));
  }
}

void PDPageEnumInks(PDPage page, PDPageEnumInksCallback callback, void* clientData,
                    ASBool includeOPI) {
  PDPageEnumInksEx(page, callback, clientData, includeOPI, Atom("DeviceCMYK"));
}

// ---- OPIColorDetector ----

OPIColorDetector::OPIColorDetector(ASBool allAnnotsFlag, ASBool printableOnlyFlag,
                                   ASUns32 enumOptions, ASUns16* cyan, ASUns16* magenta,
                                   ASUns16* yellow, ASUns16* black,
                                   PDPageEnumInksCallback inkCallback, void* data)
    : ResourceEnumerator(allAnnotsFlag, printableOnlyFlag, enumOptions),
      flags{cyan, magenta, yellow, black},
      callback(inkCallback),
      clientData(data) {}

void OPIColorDetector::OnForm(CosObj form) {
  const CosObj opi = PDResGet(form, "OPI");
  // Only a form without an OPI entry goes on to the base class; one that has it is handled
  // entirely here.
  if (CosObjIsNull(opi)) {
    ResourceEnumerator::OnForm(form);
    return;
  }
  const CosObj version = PDResGet(opi, "1.3");
  const CosObj color = PDResGet(version, "Color");
  if (CosObjIsNull(color)) {
    if (flags[0] && flags[1] && flags[2] && flags[3])
      for (ASUns16* flag : flags) *flag = 1;
    stop = 1;
    return;
  }
  // The entry must be four components followed by a name. Another shape is skipped without
  // stopping the walk.
  if (CosObjGetType(color) != CosArray || CosArrayLength(color) != 5) return;
  float cmyk[4];
  for (ASInt32 i = 0; i < 4; ++i) {
    const CosObj value = CosArrayGet(color, i);
    const CosType type = CosObjGetType(value);
    cmyk[i] = type == CosInteger || type == CosReal ? CosFloatValue(value) : 0.0f;
    // Flags are only set, never cleared, so the results of several forms add up and the caller has
    // to zero them beforehand. A component that is not a number counts as 0.
    if (cmyk[i] > 0.0f && flags[i]) *flags[i] = 1;
  }
  // Comes after the flags, so a caller that wants only those can pass no callback.
  if (!callback) return;
  const CosObj nameString = CosArrayGet(color, 4);
  if (CosObjGetType(nameString) != CosString) return;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(nameString, &length);
  char name[256];
  // Leaves room for the terminator in the 256-byte buffer: a 300-byte name is cut to 255.
  const ASInt32 kept = length < 0 ? 0 : length > 255 ? 255 : length;
  std::memcpy(name, bytes, static_cast<size_t>(kept));
  name[kept] = 0;
  // A process name gets no ink record of its own here, though its components have already set
  // their flags.
  if (PDSpotIsProcessName(name)) return;
  PDPageInk ink = NewInk(Atom(name));
  // The four values are CMYK whatever model the page enumeration was asked for, hence family 2.
  // Density and process equivalents stay 0 for these inks.
  SetAppearance(ink, ProcessSpace(2), cmyk, GrafonWorkingColorSpace(),
                GrafonDictionaryRef::NewEmpty());
  if (!Report(callback, clientData, ink)) stop = 1;
}

ASFuncTableProc PDInksPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 382:
      return ASFuncTableProcOf(&PDPageEnumInks);
    case 527:
      return ASFuncTableProcOf(&PDPageEnumInksEx);
    default:
      return nullptr;
  }
}
