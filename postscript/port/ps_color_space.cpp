// Colour spaces to PostScript.
#include "postscript/port/ps_color_space.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_special_cs.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_conversion_target.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_writers.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

constexpr uint32_t kHuekoExtractCSASlot = 82;
constexpr int32_t kResKindColorSpace = 1;
constexpr int32_t kValuesPerLine = 15;

// Indexed directly by family code, so grey, RGB and CMYK must keep the values 0, 1 and 2. The
// trailing space separates the array from the next token.
const char* const kDeviceArrays[] = {"[/DeviceGray] ", "[/DeviceRGB] ", "[/DeviceCMYK] "};

// A container without a procedure table of its own is served by the general colour-space table;
// ProfileProcs does the same for profiles.
TesselProcs SpaceProcs(const CTesselContainerRef& space) {
  return space.Procs() ? space.Procs() : GetGrafonColorSpaceProcs();
}
TesselProcs ProfileProcs(const CTesselContainerRef& profile) {
  return profile.Procs() ? profile.Procs() : GetGrafonColorProfileProcs();
}

// Null when the space is empty or has no table. The small queries turn that into a default such as
// -1 or 0, while the writers that call the slot directly count on a space that exists.
template <class Proc>
Proc SpaceSlot(const CTesselContainerRef& space, uint32_t slot) {
  TesselProcs procs = SpaceProcs(space);
  return procs && space.Get() ? TesselSlot<Proc>(procs, slot) : nullptr;
}

CTesselContainerRef ProfileOf(const CTesselContainerRef& space) {
  CTesselContainerRef profile;
  if (!space.Empty()) space.ColorSpaceGetProfile(profile);
  return profile;
}

int32_t ProfileFamily(const CTesselContainerRef& profile) {
  TesselProcs procs = ProfileProcs(profile);
  return procs && profile.Get()
             ? TesselSlot<GrafonGetIntProc>(
                   procs, GrafonColorProfileSlot::GetColorSpaceFamily)(profile.Get())
             : -1;
}

// Null tells the caller that the profile is not a calibrated one and has to go out as ICC.
// Otherwise the writers below read the white point from 0 to 2 and the black point from 3 to 5.
// From 6 on it depends on the family: one gamma for grey, nine matrix values and three gammas for
// RGB, the a and b ranges for Lab.
const float* CalDataOf(const CTesselContainerRef& profile) {
  TesselProcs procs = ProfileProcs(profile);
  return procs && profile.Get() ? TesselSlot<GrafonColorProfileGetCalDataProc>(
                                      procs, GrafonColorProfileSlot::GetCalData)(profile.Get())
                                : nullptr;
}

// The profile's own intent (0 to 3) when it reports one, else -1.
int32_t ProfileIntent(const CTesselContainerRef& profile) {
  TesselProcs procs = ProfileProcs(profile);
  if (!procs || !profile.Get()) return -1;
  uint8_t has = 0;
  const int32_t intent = TesselSlot<int32_t (*)(TesselContainer, uint8_t*)>(
      procs, GrafonColorProfileSlot::GetIntent)(profile.Get(), &has);
  return has && intent >= 0 && intent <= 3 ? intent : -1;
}

// The engine profile behind a graphics-manager profile (borrowed), or 0.
uintptr_t EngineProfileOf(const CTesselContainerRef& profile) {
  TesselProcs procs = ProfileProcs(profile);
  if (!procs || !profile.Get()) return 0;
  // If the profile has a next one, the engine profile is taken from that one; only a single step
  // is followed.
  CTesselContainerRef source = profile;
  if (TesselContainer next = TesselSlot<GrafonGetObjectProc>(
          procs, GrafonColorProfileSlot::GetNextProfile)(profile.Get()))
    source.InitWithTable(next, false, procs);
  return reinterpret_cast<uintptr_t>(TesselSlot<GrafonColorProfileGetICCProfileProc>(
      procs, GrafonColorProfileSlot::GetICCProfile)(source.Get()));
}

// The text goes through "%s", so a percent sign in it is not taken for a format directive.
void Put(PDPSPrintPortImpl* port, const char* text) { port->printf(port->stream, "%s", text); }
void PutReal(PDPSPrintPortImpl* port, const char* format, float value) {
  port->printf(port->stream, format, static_cast<double>(value));
}
void PutTriple(PDPSPrintPortImpl* port, const char* format, const float* v) {
  port->printf(port->stream, format, static_cast<double>(v[0]), static_cast<double>(v[1]),
               static_cast<double>(v[2]));
}

void WritePoints(const float* cal, PDPSPrintPortImpl* port) {
  PutTriple(port, "/WhitePoint [%F %F %F]\n", cal);
  // A black point of zeros is the PostScript default and is left out.
  if (cal[3] != 0 || cal[4] != 0 || cal[5] != 0)
    PutTriple(port, "/BlackPoint [%F %F %F]\n", cal + 3);
}

void WriteCIEBasedA(const float* cal, PDPSPrintPortImpl* port) {
  Put(port, "[/CIEBasedA <<\n");
  // MatrixA set to the white point makes full grey come out as white: A = 1 gives exactly the
  // white point's X, Y and Z. RangeLMN has to grow with it, since its default stops at 1 and would
  // cut off a Z of 1.09. For a white of 1 1 1 both defaults already fit.
  if (cal[0] != 1 || cal[1] != 1 || cal[2] != 1) {
    PutTriple(port, "/MatrixA [%F %F %F]\n", cal);
    PutTriple(port, "/RangeLMN [0 %F 0 %F 0 %F]\n", cal);
  }
  if (cal[6] != 1) PutReal(port, "/DecodeA {%F exp}bind\n", cal[6]);
  WritePoints(cal, port);
  Put(port, ">>]");
}

void WriteCIEBasedABC(const float* cal, PDPSPrintPortImpl* port) {
  // No MatrixABC is written, so L, M and N are the plain components. DecodeLMN therefore applies
  // the gamma to R, G and B before MatrixLMN turns them into XYZ.
  Put(port, "[/CIEBasedABC <<\n/MatrixLMN [");
  const float* matrix = cal + 6;
  for (int32_t i = 0; i < 9; ++i) {
    PutReal(port, "%F ", matrix[i]);
    if (i == 4) Put(port, "\n");
  }
  Put(port, "]\n");
  const float* gamma = cal + 15;
  // The array is built on the operand stack, so an equal gamma can reuse the procedure on top of
  // it. Gammas of 2.2, 2.2 and 1.8 give the first procedure, dup, and a new one.
  if (gamma[0] != 1 || gamma[1] != 1 || gamma[2] != 1) {
    PutReal(port, "/DecodeLMN [{%F exp}bind ", gamma[0]);
    if (gamma[1] == gamma[0])
      Put(port, "dup ");
    else
      PutReal(port, "{%F exp}bind ", gamma[1]);
    // Compared with the second gamma and not the first, because the second procedure is the one
    // dup would copy.
    if (gamma[2] == gamma[1])
      Put(port, "dup]\n");
    else
      PutReal(port, "{%F exp}bind]\n", gamma[2]);
  }
  WritePoints(cal, port);
  Put(port, ">>]");
}

void WriteLab(const float* cal, PDPSPrintPortImpl* port) {
  const float* range = cal + 6;
  port->printf(port->stream, "[/CIEBasedABC <<\n/RangeABC [0 100 %F %F %F %F]\n",
               static_cast<double>(range[0]), static_cast<double>(range[1]),
               static_cast<double>(range[2]), static_cast<double>(range[3]));
  Put(port,
      "/DecodeABC [{16 add 116 div} bind {500 div} bind {200 div} bind]\n"
      "/MatrixABC [1 1 1 1 0 0 0 0 -1]\n"
      "/RangeLMN [-.12 1.254  .13 1  -.5 1.64]\n"
      "/DecodeLMN [\n");
  PutReal(port,
          "{dup 6 29 div ge {dup dup mul mul}\n{4 29 div sub 108 841 div mul} ifelse %F mul} "
          "bind\n",
          cal[0]);
  // No factor here, because the Y of a PostScript white point is 1.
  Put(port, "{dup 6 29 div ge {dup dup mul mul}\n{4 29 div sub 108 841 div mul} ifelse} bind\n");
  PutReal(port,
          "{dup 6 29 div ge {dup dup mul mul}\n{4 29 div sub 108 841 div mul} ifelse %F mul} "
          "bind]\n",
          cal[2]);
  WritePoints(cal, port);
  Put(port, ">>]");
}

// Chosen by component count alone, for data whose space could not be written otherwise. Counts
// other than 1, 3 and 4 have no device array and raise.
void WriteDeviceArray(int32_t components, PDPSPrintPortImpl* port) {
  switch (components) {
    case 1:
      Put(port, kDeviceArrays[0]);
      return;
    case 3:
      Put(port, kDeviceArrays[1]);
      return;
    case 4:
      Put(port, kDeviceArrays[2]);
      return;
    default:
      ASRaise(kIEErrInvalidColorSpace);
  }
}

int32_t JobDefaultIntent() { return CoreGetProfileOptionValue(); }

// The intent a space is written under, for the cache and the default-intent tests.
int32_t IntentOf(const CTesselContainerRef& space, PDPSPrintPortImpl* port) {
  return PSColorSpaceIntent(space, port);
}

// The result can be empty, since not every graphics-manager space belongs to an imaging resource.
// Callers keep it in a local for as long as they use the pointer taken from it.
Resource<ColorSpace> ResourceOf(const CTesselContainerRef& space) {
  return space.Empty() ? Resource<ColorSpace>() : Resource<ColorSpace>::FromContainer(space.Get());
}

void WriteTintTransform(const CTesselContainerRef& space, PDPSPrintPortImpl* port) {
  CTesselContainerRef tint;
  space.ColorSpaceGetTintTransform(tint);
  WriteFunction(tint, kPSFunctionTintTransform, true, 0, port);
}

void WriteSeparation(const CTesselContainerRef& space, PDPSPrintPortImpl* port) {
  const char* name = PSColorSpaceColorant(space, 0);
  const CTesselContainerRef base = PSColorSpaceBase(space);
  if (base.Empty()) ASRaise(kASErrNoMemory);
  port->printf(port->stream, "[/Separation %S ", name ? name : "");
  WriteColorSpace(base, port, false, true);
  CTesselContainerRef tint;
  space.ColorSpaceGetTintTransform(tint);
  // The space's own tint transform comes first, then the fixed procedure for a process colorant.
  // The last resort is an empty procedure, which leaves the tint on the stack as it is.
  if (!tint.Empty())
    WriteFunction(tint, kPSFunctionTintTransform, true, 0, port);
  else if (name && PSIsProcessColorantName(name))
    PSWriteProcessTintTransform(name, port);
  else
    Put(port, " { } ");
  Put(port, "] ");
}

// Without the None names the list holds just the colorants a device has to know. The same filtered
// list is used for the question to the printer and for the array that answers it, so the two must
// stay in step.
void WriteColorantNames(const CTesselContainerRef& space, bool withNone, PDPSPrintPortImpl* port) {
  const int32_t n = PSColorSpaceComponents(space);
  for (int32_t i = 0; i < n; ++i) {
    const char* name = PSColorSpaceColorant(space, i);
    if (!name) name = "";
    if (!withNone && PSIsNoneColorant(name)) continue;
    port->printf(port->stream, "%S ", name);
  }
}

// False when only the base was written (which names itself when it may).
bool WriteDeviceN(const CTesselContainerRef& space, PDPSPrintPortImpl* port) {
  const CTesselContainerRef base = PSColorSpaceBase(space);
  if (base.Empty()) ASRaise(kASErrNoMemory);
  // DeviceN came with LanguageLevel 3, so for a lower level the base stands in for it.
  if (port->level < 3) {
    WriteColorSpace(base, port, false, true);
    return false;
  }
  if (!PSColorSpaceHasNoneColorant(space)) {
    Put(port, "[/DeviceN [");
    WriteColorantNames(space, true, port);
    Put(port, "] ");
    WriteColorSpace(base, port, false, true);
    WriteTintTransform(space, port);
    Put(port, "] ");
    return true;
  }
  // The device chooses: all named colorants known, the spot colorants alone; else the whole
  // space through its tint transform.
  if (PSColorSpaceHasProfile(base)) {
    // Writing the base once ahead lets it be defined and numbered outside the procedures that
    // follow, which can then fetch it by name. Inside them a definition would run only if the
    // printer took that branch. The pop removes the copy this leaves on the stack.
    WriteColorSpace(base, port, false, true);
    Put(port, "pop\n");
  }
  // knownColorants? takes the name array and leaves the boolean for the ifelse that ends the text.
  // The first branch has an empty tint transform because the device prints those inks itself.
  Put(port, "[");
  WriteColorantNames(space, false, port);
  Put(port, "] knownColorants?\n{ [/DeviceN [");
  WriteColorantNames(space, false, port);
  Put(port, "] ");
  WriteColorSpace(base, port, false, true);
  Put(port, " {} ] }{[/DeviceN [");
  WriteColorantNames(space, true, port);
  Put(port, "] ");
  WriteColorSpace(base, port, false, true);
  WriteTintTransform(space, port);
  Put(port, "] } ifelse\n");
  return true;
}

// The intent of an Indexed space's base: its profile's, or its own base's for spot bases; the
// current intent when the profile reports none; the default when there is no profile at all.
int32_t BaseIntent(const CTesselContainerRef& base, PDPSPrintPortImpl* port) {
  CTesselContainerRef profiled = base;
  const int32_t family = PSColorSpaceFamily(base);
  // Spot spaces carry no profile of their own here, so the one behind their alternate space
  // decides.
  if (family == kPSFamilySeparation || family == kPSFamilyDeviceN)
    profiled = PSColorSpaceBase(base);
  const CTesselContainerRef profile = ProfileOf(profiled);
  if (profile.Empty()) return JobDefaultIntent();
  const int32_t intent = ProfileIntent(profile);
  return intent >= 0 ? intent : port->gstate->requestedIntent;
}

void WriteDuotone(DuotoneCS& duotone, PDPSPrintPortImpl* port);

// False when only the base or a duotone was written; asDuotone false writes a duotone's own
// Indexed array.
bool WriteIndexed(const CTesselContainerRef& space, PDPSPrintPortImpl* port,
                  bool asDuotone = true) {
  const CTesselContainerRef base = PSColorSpaceBase(space);
  if (base.Empty()) ASRaise(kASErrNoMemory);
  CTesselContainerRef conversion, delivered;
  uint8_t convert = 0;
  PSImageConversionTarget(base, conversion, delivered, convert, port);
  // A conversion target that is the base itself counts as no conversion, so the table goes out
  // unchanged.
  const bool converted = convert && !delivered.Empty() && delivered.Get() != base.Get();
  const int32_t baseFamily = PSColorSpaceFamily(base);
  // At level 2 an Indexed space over a Separation is reduced to the Separation, and false tells
  // the caller not to name the result as an Indexed space.
  if (port->level == 2 && baseFamily == kPSFamilySeparation) {
    WriteColorSpace(base, port, false, true);
    return false;
  }
  const Resource<ColorSpace> resource = ResourceOf(space);
  ColorSpace* r = ColorSpace::Of(resource);
  // WriteDuotone comes back here for both of its arrays with asDuotone false; without that switch
  // the two functions would call each other without end.
  if (auto* duotone = dynamic_cast<DuotoneCS*>(r); duotone && asDuotone) {
    WriteDuotone(*duotone, port);
    return false;
  }
  // PostScript wants the highest index and not the number of entries, so 256 entries give 255.
  const int32_t hival =
      SpaceSlot<GrafonGetIntProc>(space, GrafonColorSpaceSlot::GetIndexedNumEntries)(space.Get()) -
      1;
  const auto* table = static_cast<const uint8_t*>(SpaceSlot<GrafonColorSpaceGetIndexedTableProc>(
      space, GrafonColorSpaceSlot::GetIndexedTable)(space.Get()));
  const int32_t m =
      SpaceSlot<GrafonGetIntProc>(space, GrafonColorSpaceSlot::GetIndexedNumComps)(space.Get());
  // 4095 is the highest index PostScript allows in an Indexed space. The bound also keeps the
  // table sizes computed below small.
  if (hival < 0 || hival > 4095 || !table || m < 1 || m > kPSMaxComponents)
    ASRaise(kIEErrInvalidColorSpace);

  Put(port, "[/Indexed ");
  auto* indexed = dynamic_cast<IndexedCS*>(r);
  // A converted table needs the delivered space as its base. Otherwise the base's resource is
  // used, but only when the base is under the default intent; any other base goes through
  // WriteColorSpace, which takes its intent into account.
  if (converted) {
    WriteColorSpace(delivered, port, false, true);
  } else if (indexed && ColorSpace::Of(indexed->base) &&
             BaseIntent(base, port) == JobDefaultIntent()) {
    PSEmitColorSpaceResource(*ColorSpace::Of(indexed->base), port);
  } else {
    WriteColorSpace(base, port, false, false);
  }
  port->printf(port->stream, "%d\n", hival);

  float ranges[2 * kPSMaxComponents];
  // The ranges must belong to the space the table bytes are in when they are written, which after
  // a conversion is the delivered one.
  const CTesselContainerRef& lookupSpace = converted ? delivered : base;
  PSDefaultDecodePairs(ranges, lookupSpace);
  // The bytes of a table over Lab span the base's own a and b ranges (its Range), not the
  // default ones.
  float own[2 * kPSMaxComponents];
  // A result of 3 means three pairs, so six floats are copied.
  if (!converted && PSColorSpaceFamily(base) == kPSFamilyLab &&
      GrafonColorSpaceGetRange(base, own) == 3)
    std::copy(own, own + 6, ranges);
  if (!converted) {
    PSWriteIndexedLookup(hival, m, table, ranges, port);
  } else {
    const int32_t n = PSColorSpaceComponents(delivered);
    if (n < 1 || n > kPSMaxComponents) ASRaise(kIEErrInvalidColorSpace);
    // One byte for each component of each entry: a highest index of 255 over CMYK takes 256 times
    // 4, or 1024 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(hival + 1) * n);
    // The whole table is converted in one call, from the base's bytes to the delivered space's
    // bytes.
    auto convertColors =
        SpaceSlot<GrafonColorSpaceConvertColorsProc>(base, GrafonColorSpaceSlot::ConvertColors);
    TesselErr error = convertColors(base.Get(), table, delivered.Get(), out.data(), hival + 1,
                                    port->colorOptions.Get());
    if (error) {
      TesselErrorNote(error);
      ASRaise(kIEErrInvalidColorSpace);
    }
    PSWriteIndexedLookup(hival, n, out.data(), ranges, port);
  }
  Put(port, "]\n");
  return true;
}

// The device chooses between the duotone over its inks and the alternate Indexed space.
void WriteDuotone(DuotoneCS& duotone, PDPSPrintPortImpl* port) {
  // A separable EPS gets no choice made by the printer, only the space under the alternate's
  // table.
  if (port->Params().separableEPS) {
    WriteColorSpace(PSColorSpaceBase(duotone.overAlternate), port, false, true);
    return;
  }
  // A small dictionary holds the two candidate spaces while the printer chooses, and is closed
  // again by the end in the last line.
  Put(port, "2 dict begin\n/PictavoDuotoneColorSpace ");
  const int32_t level = port->level;
  // The duotone over its inks is written as for level 3 whatever the job's level is, since
  // WriteDeviceN would otherwise reduce the inks to their base. The level is put back before an
  // error is raised again, so later output does not go on at level 3.
  port->level = 3;
  const ASErrorCode code = ASCatchToCode([&] { WriteIndexed(duotone.grafonSpace, port, false); });
  port->level = level;
  if (code) ASRaise(code);
  Put(port, "def\n/PictavoDuotoneAltColorSpace ");
  WriteIndexed(duotone.overAlternate, port, false);
  Put(port, "def\n[");
  WriteColorantNames(PSColorSpaceBase(duotone.grafonSpace), true, port);
  // The chosen space is duplicated before cs takes it, so one copy is left on the stack for the
  // code that asked for the space.
  Put(port,
      "] knownColorants?\n{PictavoDuotoneColorSpace} {PictavoDuotoneAltColorSpace} ifelse\n"
      "dup cs\nend\n");
}

// The colour-space resources' PostScript slots reach the writers below through the imaging
// model's table, filled when this file is part of the program.
PDPSPrintPortImpl* PortOf(TesselContainer container) {
  // Raises for a container that is not a print port, so the two procedures below can use the
  // result without a test.
  PDPSPrintPortImpl* port = PSPortOfContainer(container);
  if (!port) ASRaise(kASErrBadParm);
  return port;
}
const IEColorSpacePSProcs kResourceProcs = {
    [](ColorSpace& space, TesselContainer port) { PSEmitColorSpaceResource(space, PortOf(port)); },
    [](ColorSpace& space, TesselContainer port) {
      PSEmitColorSpaceDefinition(space, PortOf(port));
    },
};
// Runs while the program's statics are initialised, before any resource is asked to write itself.
// The variable exists only for that side effect.
[[maybe_unused]] const bool gResourceProcsSet = (IESetColorSpacePSProcs(&kResourceProcs), true);

}  // namespace

// Returns -1 for an empty space, which fails the range tests that pick a device array and ends as
// an error in the definition writer.
int32_t PSColorSpaceFamily(const CTesselContainerRef& space) {
  auto get = SpaceSlot<GrafonGetIntProc>(space, GrafonColorSpaceSlot::GetFamily);
  return get ? get(space.Get()) : -1;
}

int32_t PSColorSpaceComponents(const CTesselContainerRef& space) {
  auto get = SpaceSlot<GrafonGetIntProc>(space, GrafonColorSpaceSlot::NumComponents);
  return get ? get(space.Get()) : 0;
}

// Empty when the space has no base. The Separation, DeviceN and Indexed writers cannot go on
// without one and raise.
CTesselContainerRef PSColorSpaceBase(const CTesselContainerRef& space) {
  CTesselContainerRef base;
  auto get = SpaceSlot<GrafonGetObjectProc>(space, GrafonColorSpaceSlot::GetBaseCs);
  if (TesselContainer made = get ? get(space.Get()) : nullptr)
    base.InitWithTable(made, false, SpaceProcs(space));
  return base;
}

// Converts with the port's colour options, as the Indexed table conversion does. The caller
// provides room in out for all components of the target space.
void PSConvertOneColor(const CTesselContainerRef& from, const float* values,
                       const CTesselContainerRef& to, float* out, PDPSPrintPortImpl* port) {
  auto convert =
      SpaceSlot<GrafonColorSpaceConvertOneColorProc>(from, GrafonColorSpaceSlot::ConvertOneColor);
  if (!convert || to.Empty()) ASRaise(kASErrNoMemory);
  // A colour the graphics manager cannot convert is no lack of memory.
  if (TesselErr error = convert(from.Get(), values, to.Get(), out, port->colorOptions.Get())) {
    TesselErrorNote(error);
    ASRaise(kIEErrInvalidColorSpace);
  }
}

bool PSColorSpaceHasProfile(const CTesselContainerRef& space) { return !ProfileOf(space).Empty(); }

const char* PSColorSpaceColorant(const CTesselContainerRef& space, int32_t index) {
  auto get = SpaceSlot<GrafonColorSpaceGetDeviceNColorantProc>(
      space, GrafonColorSpaceSlot::GetDeviceNColorant);
  return get ? get(space.Get(), index) : nullptr;
}

bool PSColorSpaceHasNoneColorant(const CTesselContainerRef& space) {
  const int32_t family = PSColorSpaceFamily(space);
  // Other families have no colorant names, so their slot is not asked.
  if (family != kPSFamilySeparation && family != kPSFamilyDeviceN) return false;
  const int32_t n = PSColorSpaceComponents(space);
  for (int32_t i = 0; i < n; ++i)
    if (PSIsNoneColorant(PSColorSpaceColorant(space, i))) return true;
  return false;
}

void WriteColorSpace(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port,
                     bool useWorking, bool mayDefine) {
  CTesselContainerRef space = colorSpace;
  int32_t family = PSColorSpaceFamily(space);
  // Only plain device families are exchanged for the working space of the same family. If none is
  // set the original space stays, and the family is read again because the working space may
  // report another.
  if (useWorking && family >= kPSFamilyGray && family <= kPSFamilyCMYK) {
    space = ColorSettingsGetWorkingColorSpace(family);
    if (space.Empty()) space = colorSpace;
    family = PSColorSpaceFamily(space);
  }
  const Resource<ColorSpace> resource = ResourceOf(space);
  ColorSpace* r = ColorSpace::Of(resource);
  // Taken from the space after the exchange above, because the cache lookup and the default test
  // must speak of the space that is really written.
  const int32_t intent = IntentOf(space, port);
  const bool device = family >= kPSFamilyGray && family <= kPSFamilyCMYK;
  // Inside XPS hints device spaces stay bare arrays and never refer to a resource.
  if (port->inXPHints && device) {
    Put(port, kDeviceArrays[family]);
    return;
  }
  // The cache is keyed by space and intent together, so one space under two intents has two
  // numbers. A hit of 3 writes "/E3 /ColorSpace findRes" and nothing is defined again; 0 means not
  // found.
  if (const int32_t n = PSControllerIDcache(port->controller).Find(space, intent)) {
    port->printf(port->stream, "/E%d /ColorSpace findRes ", n);
    return;
  }
  // Without an imaging resource there is no PDF object to name it by, so the space is written out
  // and may get a number of its own.
  if (!r) {
    WriteColorSpaceDefinition(space, port, mayDefine);
    return;
  }
  const bool atDefault = intent == JobDefaultIntent();
  // An ordinary space goes out through its resource only under the default intent; under another
  // one it is written in full. Working spaces and device substitutes are treated apart below,
  // unless the caller asked for working spaces.
  if (useWorking || !(r->working || r->deviceSubstitute)) {
    if (atDefault)
      PSEmitColorSpaceResource(*r, port);
    else
      WriteColorSpaceDefinition(space, port, mayDefine);
  } else if (r->deviceSubstitute) {
    WriteColorSpaceDefinition(space, port, mayDefine);
  } else if (port->Params().workingSpacesAsDevice && device) {
    // With this switch a working space is written as the device array of its family and the
    // printer's own colour applies.
    Put(port, kDeviceArrays[family]);
  } else {
    PSEmitColorSpaceResource(*r, port);
  }
}

void WriteColorSpaceDefinition(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port,
                               bool mayDefine) {
  // Picks the writer: a profile with calibration data becomes a CIE-based dictionary, any other
  // profile goes out as ICC, and a space without a profile is written by its family. If allowed,
  // the finished space is then defined under a name.
  const int32_t family = PSColorSpaceFamily(colorSpace);
  const CTesselContainerRef profile = ProfileOf(colorSpace);
  if (!profile.Empty()) {
    // The profile's family is used here and not the space's, since the layout of the data follows
    // the profile.
    if (const float* cal = CalDataOf(profile)) {
      switch (ProfileFamily(profile)) {
        case kPSFamilyGray:
          WriteCIEBasedA(cal, port);
          break;
        case kPSFamilyRGB:
          WriteCIEBasedABC(cal, port);
          break;
        case kPSFamilyCMYK:
          // There is no calibrated CMYK form to write, so the device array is used.
          Put(port, kDeviceArrays[2]);
          break;
        case kPSFamilyLab:
          WriteLab(cal, port);
          break;
        default:
          ASRaise(kIEErrInvalidColorSpace);
      }
    } else {
      const uintptr_t engineProfile = EngineProfileOf(profile);
      if (!engineProfile) ASRaise(kIEErrInvalidColorSpace);
      // The graphics manager lends the engine profile: nothing to hand back here.
      PSWriteICCColorSpace(engineProfile, colorSpace, nullptr, port);
    }
  } else {
    switch (family) {
      case kPSFamilyGray:
      case kPSFamilyRGB:
      case kPSFamilyCMYK:
        // Device arrays are never defined as resources.
        Put(port, kDeviceArrays[family]);
        return;
      case kPSFamilyLab:
        break;
      case kPSFamilySeparation:
        WriteSeparation(colorSpace, port);
        break;
      case kPSFamilyDeviceN:
        // False means that only the base was written and has already taken a name if it could.
        // Naming the result here would put the base under the outer space's entry.
        if (!WriteDeviceN(colorSpace, port)) return;
        break;
      case kPSFamilyIndexed:
        if (!WriteIndexed(colorSpace, port)) return;
        break;
      default:
        ASRaise(kIEErrInvalidColorSpace);
    }
  }
  if (!mayDefine || (family >= kPSFamilyGray && family <= kPSFamilyCMYK)) return;
  const Resource<ColorSpace> resource = ResourceOf(colorSpace);
  PSColorSpaceOrigin origin;
  // Without a resource the origin keeps its default values. They tell the naming test where the
  // space came from.
  if (ColorSpace* r = ColorSpace::Of(resource)) {
    origin.fromPDFObject = CosObjGetType(r->key.obj) != CosNull;
    origin.workingSpace = r->working != 0;
    origin.defaultSpace = r->deviceSubstitute != 0;
  }
  // Must come after the array has been written, because the definition names the space just put
  // out.
  if (PSColorSpaceNeedsName(colorSpace, origin, port)) PSDefineColorSpaceResource(colorSpace, port);
}

void PSEmitColorSpaceResource(ColorSpace& resource, PDPSPrintPortImpl* port) {
  // A pattern space without an underlying space is the bare array; with one it goes as any
  // other space.
  if (auto* pattern = dynamic_cast<PatternCS*>(&resource); pattern && !pattern->underlying.get()) {
    Put(port, "[/Pattern]");
    return;
  }
  // A resource made from a PDF object can be fetched by that object's name, provided the resource
  // tree knows it and does not want it written in place at this level. Otherwise it is written in
  // full here.
  const CosObj object = resource.key.obj;
  if (port->resTree && CosObjGetType(object) != CosNull) {
    const CPDRes* res = port->resTree->FindRes(object, kResKindColorSpace);
    if (res && !res->EmitInPlace(port->level)) {
      PSEmitCosObjName(object, port);
      Put(port, "/ColorSpace findRes ");
      return;
    }
  }
  PSEmitColorSpaceDefinition(resource, port);
}

void PSEmitColorSpaceDefinition(ColorSpace& resource, PDPSPrintPortImpl* port) {
  // Pattern and duotone spaces are taken first because they need forms the general definition
  // writer does not produce here. An underlying space goes back through PSEmitColorSpaceResource
  // and so can still be a name.
  if (auto* pattern = dynamic_cast<PatternCS*>(&resource)) {
    Put(port, "[/Pattern ");
    if (ColorSpace* underlying = ColorSpace::Of(pattern->underlying))
      PSEmitColorSpaceResource(*underlying, port);
    Put(port, "] ");
    return;
  }
  if (auto* duotone = dynamic_cast<DuotoneCS*>(&resource)) {
    WriteDuotone(*duotone, port);
    return;
  }
  if (auto* icc = dynamic_cast<ICCBasedCS*>(&resource)) {
    const uintptr_t engineProfile = EngineProfileOf(ProfileOf(icc->grafonSpace));
    if (!engineProfile) ASRaise(kIEErrInvalidColorSpace);
    // The alternate space goes along as the fallback if the engine yields no text for the profile.
    PSWriteICCColorSpace(engineProfile, icc->grafonSpace, ColorSpace::Of(icc->alternate), port);
    return;
  }
  WriteColorSpaceDefinition(resource.grafonSpace, port, true);
}

void PSWriteIndexedLookup(int32_t hival, int32_t m, const uint8_t* table, const float* ranges,
                          PDPSPrintPortImpl* port) {
  const size_t count = static_cast<size_t>(hival + 1) * static_cast<size_t>(m);
  bool unit = true;
  // Only when every component runs from 0 to 1 do the raw bytes mean what a PostScript lookup
  // string means. Lab, with an L* up to 100, fails the test and gets the procedure form.
  for (int32_t j = 0; j < m; ++j) unit = unit && ranges[2 * j] == 0 && ranges[2 * j + 1] == 1;
  if (unit) {
    ASCIIstringWriter writer(port->stream, false, port->level);
    writer.Write(table, static_cast<int32_t>(count));
    writer.Close();
    return;
  }
  // The lookup procedure holds all values in one array. When it runs, the index is rolled to the
  // top above 0 and the highest index for limit, multiplied by the component count, and that many
  // values are pushed. With three components index 2 starts at 6 and gives values 6, 7 and 8.
  Put(port, "{{");
  for (size_t i = 0; i < count; ++i) {
    const int32_t j = static_cast<int32_t>(i % static_cast<size_t>(m));
    const float lo = ranges[2 * j], hi = ranges[2 * j + 1];
    const uint8_t b = table[i];
    // The end bytes give the exact bounds, free of rounding. Between them the value is linear: 51
    // in a range of -100 to 100 gives -100 + 200 * 51 / 255 = -60.
    const float v = b == 0 ? lo : b == 255 ? hi : lo + (hi - lo) * static_cast<float>(b) / 255.0f;
    PutReal(port, "%F ", v);
    if ((i + 1) % kValuesPerLine == 0) Put(port, "\n");
  }
  // Closes a line that is only partly filled; after a full one the line feed has already been
  // written.
  if (count % kValuesPerLine != 0) Put(port, "\n");
  port->printf(port->stream, "} 0 %d 4 3 roll limit %d mul %d getinterval aload pop} bind\n", hival,
               m, m);
}

void PSWriteICCColorSpace(uintptr_t engineProfile, const CTesselContainerRef& colorSpace,
                          ColorSpace* fallback, PDPSPrintPortImpl* port) {
  const int32_t components = PSColorSpaceComponents(colorSpace);
  const int32_t family = PSColorSpaceFamily(colorSpace);
  // With this switch the profile is dropped in favour of the device array of the same family and
  // component count. Lab has no device array and keeps its profile.
  if (port->Params().deviceImageSpaces && family != kPSFamilyLab) {
    if ((components == 1 && family == kPSFamilyGray) ||
        (components == 3 && family == kPSFamilyRGB) || (components == 4 && family == kPSFamilyCMYK))
      Put(port, kDeviceArrays[family]);
    return;
  }
  const CTesselContainerRef profile = ProfileOf(colorSpace);
  int32_t intent = ProfileIntent(profile);
  // The profile's own intent wins, then the one in the graphics state, and the job's default
  // covers values outside 0 to 3.
  if (intent < 0) intent = port->gstate->requestedIntent;
  if (intent < 0 || intent > 3) intent = JobDefaultIntent();
  bool written = false;
  if (HuekoEngineAvailable()) {
    auto extract = HuekoProc<Hueko_ExtractCSAProc2>(kHuekoExtractCSASlot);
    const auto handle = static_cast<HuekoProfileRef>(engineProfile);
    uint32_t length = 0;
    // The first call only asks for the length and the second fills the buffer. The limit rejects
    // absurd lengths before memory is taken for them.
    if (extract && extract(handle, intent, nullptr, &length) == 0 && length > 0 &&
        length < (1u << 30)) {
      std::vector<char> text(static_cast<size_t>(length) + 1);
      uint32_t got = length + 1;
      if (extract(handle, intent, text.data(), &got) == 0) {
        // A length beyond the buffer is raised, since the loop below would read past its end.
        if (got > length + 1) ASRaise(kIEErrNumberRange);
        // The engine counts a terminating zero in its length.
        while (got > 0 && text[got - 1] == '\0') --got;
        // The first output of the ICC path: if the engine is absent or a call fails, nothing is in
        // the stream yet and the fallback starts cleanly.
        ASStmPutBytes(port->stream, text.data(), got);
        written = true;
      }
    }
  }
  if (written) return;
  if (fallback)
    PSEmitColorSpaceResource(*fallback, port);
  else
    WriteDeviceArray(components, port);
}

// Unlike the ICC writer it does not try the profile at all: the alternate is used if there is one,
// else the device array for the component count.
void PSWriteImageColorSpace(ColorSpace* alternate, int32_t components, PDPSPrintPortImpl* port) {
  if (alternate)
    PSEmitColorSpaceResource(*alternate, port);
  else
    WriteDeviceArray(components, port);
}

void PSWriteProcessTintTransform(const char* colorant, PDPSPrintPortImpl* port) {
  // The tint arrives on the stack; zeros are pushed round it so that it lands in its component.
  static const struct {
    const char* name;
    const char* procedure;
  } kProcess[] = {{"Cyan", " {0 0 0} "},
                  {"Magenta", " {0 exch 0 0} "},
                  {"Yellow", " {0 0 3 -1 roll 0} "},
                  {"Black", " {0 0 0 4 -1 roll} "}};
  // With a tint of 0.4, Magenta leaves 0 0.4 0 0 on the stack, Yellow 0 0 0.4 0 and Black 0 0 0
  // 0.4, in the order cyan, magenta, yellow, black. The match is exact and case-sensitive.
  for (const auto& process : kProcess)
    if (colorant && std::strcmp(colorant, process.name) == 0) {
      Put(port, process.procedure);
      return;
    }
  // A null or unknown name gets the empty procedure, which passes the tint through unchanged.
  Put(port, " { } ");
}
