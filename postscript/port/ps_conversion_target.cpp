// The output colour-space choice of the print port.
#include "postscript/port/ps_conversion_target.h"

#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_creators.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_colorspace.h"
#include "platform/grafon/grafon.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_print_port.h"

namespace {

// Decides, for a colour space about to be written, which space its colours are converted into,
// which space is written out, and whether a conversion happens at all. PSImageConversionTarget
// takes the caller's context or builds one from the port's content machine, passes it to Choose,
// and then adjusts the answer for level 1. Choose is a ladder of tests in which the first match
// returns, so the order of the tests is the priority of the rules. The targets come from the job,
// the port's process and blending spaces, or are built by DeviceEquivalentSpace and
// SpotConversionTarget. When a space can't be rebuilt, the incoming one is handed back unchanged,
// so a failed rebuild still leaves something to write.
enum Family : int32_t { kGray, kRGB, kCMYK, kLab, kSeparation, kDeviceN, kIndexed };

TesselProcs Procs(const CTesselContainerRef& space) {
  return space.Procs() ? space.Procs() : GetGrafonColorSpaceProcs();
}

// An empty space, or one without a method table, gives -1. That value fails the kGray to kCMYK
// range tests and each equality test below, so callers may pass the result of BaseOf without
// checking it first.
int32_t FamilyOf(const CTesselContainerRef& space) {
  TesselProcs procs = Procs(space);
  return procs && space.Get()
             ? TesselSlot<GrafonGetIntProc>(procs, GrafonColorSpaceSlot::GetFamily)(space.Get())
             : -1;
}

bool HasProfile(const CTesselContainerRef& space) {
  TesselProcs procs = Procs(space);
  return procs && space.Get() &&
         TesselSlot<GrafonGetObjectProc>(procs, GrafonColorSpaceSlot::GetProfile)(space.Get());
}

// Objects obtained from a getter pass false as the second argument, while those fresh from a
// GrafonNew call pass true; keep that pairing when adding either kind. A null object gets a null
// table too.
CTesselContainerRef Held(TesselContainer object, TesselProcs procs) {
  CTesselContainerRef held;
  held.InitWithTable(object, false, object ? procs : nullptr);
  return held;
}

// The same slot serves both kinds of parent: for an Indexed space it yields the base, for
// Separation and DeviceN the alternate. An Indexed space over a spot space therefore needs two
// calls to reach the alternate.
CTesselContainerRef BaseOf(const CTesselContainerRef& space) {
  TesselProcs procs = Procs(space);
  if (!procs || !space.Get()) return {};
  return Held(TesselSlot<GrafonGetObjectProc>(procs, GrafonColorSpaceSlot::GetBaseCs)(space.Get()),
              procs);
}

// The family number goes to the graphics manager as it stands, so the values of the enum above
// must agree with the manager's own numbering.
CTesselContainerRef NewBase(int32_t family) {
  CTesselContainerRef made;
  made.InitWithTable(GrafonNewBaseColorSpace(family, false, false, false, false, false), true,
                     GetGrafonColorSpaceProcs());
  return made;
}

const char* FirstColorant(const CTesselContainerRef& space) {
  TesselProcs procs = Procs(space);
  if (!procs || !space.Get()) return nullptr;
  return TesselSlot<GrafonColorSpaceGetDeviceNColorantProc>(
      procs, GrafonColorSpaceSlot::GetDeviceNColorant)(space.Get(), 0);
}

// An Indexed space counts as spot when its base does, because its table entries are tints of that
// base. The callers then unwrap the base themselves where they need the colorants.
bool IsSpot(const CTesselContainerRef& space) {
  const int32_t family = FamilyOf(space);
  if (family == kSeparation || family == kDeviceN) return true;
  if (family != kIndexed) return false;
  const int32_t base = FamilyOf(BaseOf(space));
  return base == kSeparation || base == kDeviceN;
}

bool IsDeviceN(const CTesselContainerRef& space) {
  const int32_t family = FamilyOf(space);
  return family == kDeviceN || (family == kIndexed && FamilyOf(BaseOf(space)) == kDeviceN);
}

// A DeviceN space (or an Indexed one over it) whose array names a colorant twice: PostScript
// refuses it, other readers paint it through its alternate space. The graphics manager knows the
// repeat under a name of its own, so the array tells.
bool RepeatsColorant(const CTesselContainerRef& space) {
  const CTesselContainerRef deviceN = FamilyOf(space) == kIndexed ? BaseOf(space) : space;
  if (FamilyOf(deviceN) != kDeviceN) return false;
  const Resource<ColorSpace> resource = Resource<ColorSpace>::FromContainer(deviceN.Get());
  const ColorSpace* r = ColorSpace::Of(resource);
  // The names are element 1 of the array, after the family name, so a shorter array has nothing to
  // compare and counts as having no repeat.
  if (!r || CosObjGetType(r->key.obj) != CosArray || CosArrayLength(r->key.obj) < 2) return false;
  const CosObj names = CosArrayGet(r->key.obj, 1);
  if (CosObjGetType(names) != CosArray) return false;
  const ASInt32 n = CosArrayLength(names);
  // Each name is compared with the ones before it: in [Cyan Gold Cyan], i = 2 meets j = 0 and the
  // answer is true. "None" is skipped because it may stand in the list several times without being
  // a repeat.
  for (ASInt32 i = 1; i < n; ++i) {
    const CosObj a = CosArrayGet(names, i);
    if (CosObjGetType(a) != CosName || CosNameValue(a) == ASAtomFromString("None")) continue;
    for (ASInt32 j = 0; j < i; ++j)
      if (CosObjEqual(a, CosArrayGet(names, j))) return true;
  }
  return false;
}

bool ColorantIs(const CTesselContainerRef& space, const char* name) {
  const char* colorant = FirstColorant(space);
  return colorant && std::strcmp(colorant, name) == 0;
}

void Both(CTesselContainerRef& conversion, CTesselContainerRef& delivered,
          const CTesselContainerRef& space) {
  conversion = space;
  delivered = space;
}

// A DeviceN space over the device base of its alternate's family, with the same colorants and
// tint transform; the graphics manager learns colorant names from a dictionary of name to index.
CTesselContainerRef DeviceNOverDevice(const CTesselContainerRef& space) {
  // The table and the object can be used untested here, since the caller has already seen family
  // kDeviceN, which FamilyOf returns only when both exist.
  TesselProcs procs = Procs(space);
  const int32_t altFamily = FamilyOf(BaseOf(space));
  const int32_t count =
      TesselSlot<GrafonGetIntProc>(procs, GrafonColorSpaceSlot::NumComponents)(space.Get());
  // An alternate outside gray, RGB and CMYK, Lab for instance, has no device base to be rebuilt
  // over, so the space is kept.
  if (altFamily < kGray || altFamily > kCMYK || count < 1 || count > kPSMaxComponents) return space;
  const GrafonDictionaryRef names = GrafonDictionaryRef::NewEmpty();
  if (names.Empty() || !names.SetProcs()) return space;
  auto get = TesselSlot<GrafonColorSpaceGetDeviceNColorantProc>(
      procs, GrafonColorSpaceSlot::GetDeviceNColorant);
  auto set = TesselSlot<DorvelDictionarySetProc>(names.SetProcs(), DorvelDictionaryMethod::Set);
  // The index stored with a name is its position in the original space, so [Gold Silver] becomes
  // Gold 0, Silver 1. The tint transform is reused unchanged and takes its inputs in that order.
  for (int32_t i = 0; i < count; ++i) {
    const char* name = get(space.Get(), i);
    if (!name) return space;
    TesselAtom atom = TesselStringAtomNew(name);
    TesselErr error = set(names.Get(), atom, i);
    // The atom is released before the error is looked at, so the early return below doesn't leak
    // it.
    TesselStringAtomDelete(atom);
    if (error) {
      TesselErrorNote(error);
      return space;
    }
  }
  // The old tint transform still fits because the new base has the alternate's family, and so the
  // same number of components.
  TesselContainer tint =
      TesselSlot<GrafonGetObjectProc>(procs, GrafonColorSpaceSlot::GetTintTransform)(space.Get());
  const CTesselContainerRef base = NewBase(altFamily);
  CTesselContainerRef made;
  made.InitWithTable(GrafonNewDeviceNColorSpace(0, base.Get(), tint, names.Get(), false), true,
                     GetGrafonColorSpaceProcs());
  return made.Empty() ? space : made;
}

}  // namespace

// Gray, RGB and CMYK give a new base space on each call. Separation, DeviceN and Indexed are
// rebuilt around a base space of the family found underneath, keeping their colorants, tint
// transform or table. Lab and an empty space come back as they are.
CTesselContainerRef DeviceEquivalentSpace(const CTesselContainerRef& space) {
  const int32_t family = FamilyOf(space);
  if (family >= kGray && family <= kCMYK) return NewBase(family);
  TesselProcs procs = Procs(space);
  if (family == kSeparation) {
    const CTesselContainerRef alternate = BaseOf(space);
    const int32_t altFamily = FamilyOf(alternate);
    const char* name = FirstColorant(space);
    if (altFamily < kGray || altFamily > kCMYK || !name) return space;
    TesselContainer tint =
        TesselSlot<GrafonGetObjectProc>(procs, GrafonColorSpaceSlot::GetTintTransform)(space.Get());
    const CTesselContainerRef base = NewBase(altFamily);
    TesselAtom atom = TesselStringAtomNew(name);
    CTesselContainerRef made;
    made.InitWithTable(GrafonNewSeparation2ColorSpace(reinterpret_cast<intptr_t>(atom), base.Get(),
                                                      tint, false, false, 1.0f),
                       true, GetGrafonColorSpaceProcs());
    // The atom has to outlive the creation call above, which receives it as an integer, and is
    // released here whether or not that call succeeded.
    TesselStringAtomDelete(atom);
    return made.Empty() ? space : made;
  }
  if (family == kDeviceN) return DeviceNOverDevice(space);
  if (family == kIndexed) {
    const CTesselContainerRef base = BaseOf(space);
    const int32_t baseFamily = FamilyOf(base);
    // An Indexed space over Separation, DeviceN or Lab stops here and stays as it is; its base is
    // not rebuilt in turn.
    if (baseFamily < kGray || baseFamily > kCMYK) return space;
    const void* table = TesselSlot<GrafonColorSpaceGetIndexedTableProc>(
        procs, GrafonColorSpaceSlot::GetIndexedTable)(space.Get());
    const int32_t entries = TesselSlot<GrafonGetIntProc>(
        procs, GrafonColorSpaceSlot::GetIndexedNumEntries)(space.Get());
    const int32_t perEntry =
        TesselSlot<GrafonGetIntProc>(procs, GrafonColorSpaceSlot::NumComponents)(base.Get());
    if (!table || entries < 1 || perEntry < 1) return space;
    const CTesselContainerRef device = NewBase(baseFamily);
    CTesselContainerRef made;
    // The creator takes the highest index and not the count, so a table of 256 entries is passed
    // as 255.
    made.InitWithTable(GrafonNewIndexedColorSpace(device.Get(), table, entries - 1, perEntry, 0),
                       true, GetGrafonColorSpaceProcs());
    return made.Empty() ? space : made;
  }
  return space;
}

void SpotConversionTarget(const CTesselContainerRef& space, CTesselContainerRef& conversion,
                          CTesselContainerRef& delivered, bool flag, PDPSPrintPortImpl*) {
  CTesselContainerRef spot = FamilyOf(space) == kIndexed ? BaseOf(space) : space;
  CTesselContainerRef alternate = BaseOf(spot);
  // A space with no alternate to be found falls back to gray, so the steps below have a family to
  // work with.
  if (alternate.Empty()) alternate = NewBase(kGray);
  if (flag) return Both(conversion, delivered, DeviceEquivalentSpace(alternate));
  if (HasProfile(alternate)) return Both(conversion, delivered, alternate);
  const int32_t family = FamilyOf(alternate);
  CTesselContainerRef working;
  // A working space is looked up just for gray, RGB and CMYK. A Lab alternate, or a family for
  // which no working space comes back, leaves the alternate itself as the target.
  if (family >= kGray && family <= kCMYK) working = ColorSettingsGetWorkingColorSpace(family);
  Both(conversion, delivered, working.Empty() ? alternate : working);
}

namespace {

// DeviceEquivalentSpace with the port's own device spaces.
CTesselContainerRef DeviceEquivalentOnPort(const CTesselContainerRef& space,
                                           PDPSPrintPortImpl* port) {
  const int32_t family = FamilyOf(space);
  if (family < kGray || family > kCMYK) return DeviceEquivalentSpace(space);
  // The three device spaces are made on first use and kept on the port, indexed 0 to 2 by family,
  // so repeated colours share one object. The range test above keeps the index within the array.
  CTesselContainerRef& kept = port->deviceSpaces[family - kGray];
  if (kept.Empty()) kept = NewBase(family);
  return kept;
}

uint8_t Choose(const CTesselContainerRef& cs, CTesselContainerRef& conversion,
               CTesselContainerRef& delivered, uint8_t& convert, PDPSPrintPortImpl* port,
               const PSConversionContext& context) {
  const PDPrintParams& params = port->Params();
  const bool spot = IsSpot(cs);
  const bool asDevice = params.workingSpacesAsDevice != 0;
  // The job's own output space counts only with a profile.
  CTesselContainerRef jobOutput;
  if (const CTesselContainerRef* own = PSControllerOutputSpace(port->controller))
    if (HasProfile(*own)) jobOutput = *own;
  convert = 0;
  // 1: nothing to convert in a None or All separation.
  CTesselContainerRef separation = FamilyOf(cs) == kIndexed ? BaseOf(cs) : cs;
  // This comes before host conversion because None and All name no convertible colour: they must
  // reach the output under their own name whatever the job's settings are.
  if (FamilyOf(separation) == kSeparation &&
      (ColorantIs(separation, "None") || ColorantIs(separation, "All"))) {
    Both(conversion, delivered, cs);
    return 0;
  }
  // 2: host conversion.
  if (params.hostColorConversion) {
    const bool profiled = HasProfile(port->processSpace);
    // Colours are computed in the profiled process space but written in the plain space of its
    // family: with a profiled CMYK process space, an RGB colour is converted through the profile
    // and delivered as device CMYK. Spot spaces keep their own form here, and without a profile
    // the numbers go out unconverted in a device space.
    if (!spot && profiled) {
      conversion = port->processSpace;
      delivered = NewBase(FamilyOf(port->processSpace));
      convert = 1;
    } else {
      Both(conversion, delivered, spot && profiled ? cs : DeviceEquivalentOnPort(cs, port));
    }
    return 0;
  }
  // 3: the content layer's fake gray.
  const int32_t family = FamilyOf(cs);
  // An Indexed space over this colorant doesn't match, since the test is on the space's own
  // family. The convert flag stays 0: the values are written as they are, in the gray working
  // space.
  if ((family == kSeparation || family == kDeviceN) && ColorantIs(cs, "LarkFakeGray")) {
    Both(conversion, delivered, ColorSettingsGetWorkingColorSpace(0));
    return 0;
  }
  // 4: spot spaces under the print preference.
  if (spot && CorePrefPrintFlag()) {
    if (!jobOutput.Empty())
      Both(conversion, delivered, jobOutput);
    else
      SpotConversionTarget(cs, conversion, delivered, asDevice, port);
    convert = 1;
    // The only place where the result is 1. It needs flattening and both job settings at once; the
    // spaces and the convert flag are the same either way.
    return port->flattening && params.threadPref && params.flattenSpotConversion ? 1 : 0;
  }
  // 5: DeviceN below level 3, or one that names a colorant twice.
  if (IsDeviceN(cs) && (port->level < 3 || RepeatsColorant(cs))) {
    if (port->level == 2 && family == kIndexed && context.duotone) {
      Both(conversion, delivered, cs);
    } else {
      SpotConversionTarget(cs, conversion, delivered, asDevice, port);
      convert = 1;
    }
    return 0;
  }
  // 6: the job's own output space.
  if (!jobOutput.Empty() && !spot) {
    Both(conversion, delivered, jobOutput);
    convert = 1;
    return 0;
  }
  // 7: drawn directly.
  if (!port->flattening) {
    Both(conversion, delivered, cs);
    return 0;
  }
  const CTesselContainerRef& m = context.blending;
  // 8: overprint kept, or an image.
  if (port->preserveOverprint || port->imageInProgress) {
    // Outside a group, and for spot colours, the values stay unconverted so that their separate
    // components survive for overprinting; at most the profile is dropped. Other colours inside a
    // group go to the blending space, where the group's compositing takes place.
    if (port->groupDepth == 0 || spot) {
      Both(conversion, delivered, asDevice ? DeviceEquivalentOnPort(cs, port) : cs);
    } else {
      conversion = m;
      delivered = asDevice ? DeviceEquivalentOnPort(m, port) : m;
      convert = 1;
    }
    return 0;
  }
  // 9: into the blending space.
  if (CorePrefPrintFlag()) {
    if (asDevice) {
      Both(conversion, delivered, cs);
    } else {
      Both(conversion, delivered, m);
      convert = 1;
    }
  } else if (!asDevice) {
    Both(conversion, delivered, m);
    convert = 1;
  } else if (spot) {
    Both(conversion, delivered, cs);
  } else {
    conversion = m;
    delivered = DeviceEquivalentOnPort(m, port);
    convert = 1;
  }
  return 0;
}

}  // namespace

uint8_t PSImageConversionTarget(const CTesselContainerRef& cs, CTesselContainerRef& conversion,
                                CTesselContainerRef& delivered, uint8_t& convert,
                                PDPSPrintPortImpl* port, const PSConversionContext* given) {
  PSConversionContext own;
  // With no machine or no current content, the blending space stays empty; the rules before
  // flattening don't read it.
  if (!given && port->machine && port->machine->current)
    own.blending = port->machine->current->blendingSpace;
  const PSConversionContext& context = given ? *given : own;
  const uint8_t result = Choose(cs, conversion, delivered, convert, port, context);
  // Level 1 knows neither CIE-based spaces nor Lab: such colours go out in a device space.
  if (port->level < 2) {
    const int32_t family = FamilyOf(delivered);
    if (family == kLab || (family >= kGray && family <= kCMYK && HasProfile(delivered))) {
      Both(conversion, delivered, NewBase(family == kLab ? kRGB : family));
      convert = 1;
    }
  }
  return result;
}
