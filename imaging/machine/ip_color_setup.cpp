// Colour set-up of a content run: what DeviceGray, DeviceRGB and DeviceCMYK mean for this content
// (device, document default, output intent, port profile or working space), the default
// profiles the port is told about, the content's default CMYK and blending spaces, and the check
// of the owner's transparency group space.
#include "imaging/machine/ip_color_setup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cos/cos_typed_values.h"
#include "document/pd_spots.h"
#include "document/pd_utils.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/ip_color_convert_keys.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_image_procs.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_color_install.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "platform/grafon/grafon.h"
#include "support/core/as_errors.h"

namespace {

// Each family goes through the same ladder: print override, the document's Default entry, a switch
// that ignores defaults, the working space or output intent, then the port profile. The device
// space is the fallback. SetupColor clears the cached names before it chooses, because Named reads
// the cache that Register writes to. Register also gathers one profile per family, and the port
// receives all of them in a single call at the end. The blending space comes after the three
// families, since it draws on their results.
constexpr ASErrorCode kIPErrInvalidGroup = 0x20070043;  // "Invalid Transparency Group"

// Four-character colour-space signatures of engine profiles.
constexpr uint32_t kSigGray = 0x47524159;  // 'GRAY'
constexpr uint32_t kSigRGB = 0x52474220;   // 'RGB '
constexpr uint32_t kSigCMYK = 0x434D594B;  // 'CMYK'

// Colour-preference kinds of the three families.
constexpr ASInt32 kPrefGray = 1, kPrefRGB = 3, kPrefCMYK = 4;
// Override holders of the print job: RGB, CMYK, gray.
constexpr ASInt32 kOverrideRGB = 0, kOverrideCMYK = 1, kOverrideGray = 2;
// Keys of the conversion options, by their place in the key table.
constexpr uint32_t kKeyGray = 0, kKeyRGB = 2, kKeyCMYK = 3;

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

CacheKey NameKey(const char* name) {
  return CacheKey(IEThreadColorSpaceName(name), Atom("ColorSpace"));
}

// The space the cache holds (or builds) under a device or working name; empty when it cannot be
// had.
Resource<ColorSpace> Named(const char* name) {
  Resource<ColorSpace> out;
  // A space that fails to build becomes an empty handle, so the ladders can fall through to the
  // next choice instead of ending the whole set-up.
  if (ASCatchToCode([&] { out = Resource<ColorSpace>(IEThreadColorSpaceName(name)); }) != 0)
    out = Resource<ColorSpace>();
  return out;
}

const ColorSpace* Of(const Resource<ColorSpace>& handle) { return ColorSpace::Of(handle); }

// False for an empty handle and for a space without a graphics-manager space, so callers need no
// test of their own first.
bool HasProfile(const Resource<ColorSpace>& handle) {
  const ColorSpace* cs = Of(handle);
  if (!cs || cs->grafonSpace.Empty()) return false;
  CTesselContainerRef profile;
  return !cs->grafonSpace.ColorSpaceGetProfile(profile).Empty();
}

// The -1 for an empty handle matches no family code (0 gray, 1 RGB, 2 CMYK), so a missing output
// intent simply fails each comparison.
ASInt32 FamilyCode(const Resource<ColorSpace>& handle) {
  const ColorSpace* cs = Of(handle);
  return cs ? cs->GrafonFamily() : -1;
}

// Options dictionary entries, kept with a reference to their values until the port has them.
class ConvertOptions {
 public:
  ConvertOptions() : dictionary_(GrafonDictionaryRef::NewEmpty()) {}
  void Set(uint32_t index, const CTesselContainerRef& value) {
    if (dictionary_.Empty()) return;
    auto set =
        TesselSlot<DorvelDictionarySetProc>(dictionary_.SetProcs(), DorvelDictionaryMethod::Set);
    if (!set) return;
    // The dictionary is given a bare pointer cast to an integer, so this copy holds the reference
    // that keeps the value alive until the options object goes.
    values_.push_back(value);
    const Tessel_NT_MT::CTesselStringAtom& key = IPColorConvertOptionKeys().Key(index);
    // When the key table has no atom for this index, the static name at the same index is used;
    // both tables must therefore keep the same order.
    const Tessel_NT_MT::CTesselStringAtom own(
        key.Empty() ? Tessel_NT_MT::Grafon_CCO_keys::kNames[index] : key.Text());
    if (TesselErr error =
            set(dictionary_.Get(), own.Atom(), reinterpret_cast<intptr_t>(value.Get())))
      TesselErrorNote(error);
  }
  const CTesselContainerRef& Holder() const { return dictionary_.Holder(); }

 private:
  GrafonDictionaryRef dictionary_;
  std::vector<CTesselContainerRef> values_;
};

CTesselContainerRef ProfileOf(const Resource<ColorSpace>& handle) {
  CTesselContainerRef profile;
  if (const ColorSpace* cs = Of(handle)) cs->grafonSpace.ColorSpaceGetProfile(profile);
  return profile;
}

// Registers a family's choice: an explicit one replaces the device name in the cache and leaves
// the port's default profile empty; otherwise the port converts by the choice's own profile.
void Register(const char* deviceName, const Resource<ColorSpace>& chosen, bool isExplicit,
              uint32_t keyIndex, ConvertOptions& options) {
  // The cache entry is what SetColorSpace later finds when content names the device space. An
  // explicit choice that came out empty takes the other branch, so no null space is cached.
  // Example: a DefaultRGB with a profile goes in under DeviceRGB and the port's RGB default is set
  // empty.
  if (isExplicit && chosen) {
    IEResCacheInsert(NameKey(deviceName), chosen.get());
    options.Set(keyIndex, CTesselContainerRef());
  } else {
    options.Set(keyIndex, ProfileOf(chosen));
  }
}

// Keeps the colour settings from refreshing while the set-up builds the spaces they give.
class SettingsLock {
 public:
  SettingsLock() : settings_(CoreGetColorSettings()) {
    if (settings_.get()) settings_->SetLocked(true);
  }
  ~SettingsLock() {
    if (settings_.get()) settings_->SetLocked(false);
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  ColorSettingsObj* get() const { return settings_.get(); }

 private:
  ColorSettingsPtr settings_;
};

}  // namespace

// The output-intent space of the owner's document: the first PDF/X or PDF/A intent decides.
namespace {

// Any missing step from owner to catalog to OutputIntents gives an empty space. The search ends at
// the first PDF/X or PDF/A intent even when that one yields nothing: with a GTS_PDFX entry lacking
// both profile and identifier, a following GTS_PDFA entry with a profile is not looked at.
Resource<ColorSpace> OutputIntentSpace(IPMachine* m, CosObj owner) {
  Resource<ColorSpace> out;
  if (CosObjGetType(owner) == CosNull) return out;
  const CosDoc doc = CosObjGetDoc(owner);
  if (!doc) return out;
  const CosObj catalog = CosDocGetRoot(doc);
  if (CosObjGetType(catalog) != CosDict) return out;
  const CosObj intents = CosDictGet(catalog, Atom("OutputIntents"));
  if (CosObjGetType(intents) != CosArray) return out;
  const ASInt32 count = CosArrayLength(intents);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj intent = CosArrayGet(intents, i);
    if (CosObjGetType(intent) != CosDict) continue;
    const CosObj kind = CosDictGet(intent, Atom("S"));
    if (CosObjGetType(kind) != CosName ||
        (CosNameValue(kind) != Atom("GTS_PDFX") && CosNameValue(kind) != Atom("GTS_PDFA")))
      continue;
    const CosObj profile = CosDictGet(intent, Atom("DestOutputProfile"));
    if (CosObjGetType(profile) == CosStream) {
      if (ASCatchToCode([&] { out = Resource<ColorSpace>(profile); }) != 0)
        out = Resource<ColorSpace>();
      // The build may have failed just above, so the mark is set only on a space that exists.
      if (ColorSpace* cs = ColorSpace::Of(out)) cs->working = 1;
      return out;
    }
    // Without an embedded profile, the identifier string is mapped to the name of a profile known
    // to the engine.
    const CosObj identifier = CosDictGet(intent, Atom("OutputConditionIdentifier"));
    if (CosObjGetType(identifier) != CosString) return out;
    ASInt32 length = 0;
    const char* bytes = CosStringValue(identifier, &length);
    // Clamped before the cast, as a negative length would turn into a huge size_t.
    const char* name = PDOutputConditionProfileName(bytes, static_cast<size_t>(std::max(length, 0)));
    // All the procs, the two releasing ones included, are looked up before anything is created, so
    // nothing is made that could not be released.
    auto makeString = HuekoProc<Hueko_MakeStringProc2>(kHuekoMakeString);
    auto dropString = HuekoProc<Hueko_UnReferenceStringProc2>(kHuekoUnReferenceString);
    auto fromDescription =
        HuekoProc<Hueko_ProfileFromDescriptionProc2>(kHuekoProfileFromDescription);
    auto dropProfile = HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile);
    if (!name || !HuekoEngineAvailable() || !makeString || !dropString || !fromDescription ||
        !dropProfile)
      return out;
    HuekoHandle description = 0;
    if (makeString(&description, name, 0) != 0) return out;
    HuekoProfileRef engine = 0;
    if (fromDescription(&engine, name) == 0 && engine != 0) {
      // The error is caught here so that the profile and the string are still released below when
      // the space cannot be made.
      if (ASCatchToCode([&] {
            out = m->MakeProfileColorSpace(engine, IEThreadColorSpaceName("OutputIntent"));
          }) != 0)
        out = Resource<ColorSpace>();
      dropProfile(engine);
    }
    dropString(description);
    return out;
  }
  return out;
}

}  // namespace

Resource<ColorSpace> IPDocumentDefaultSpace(CosObj spaces, ASInt32 family) {
  struct Rule {
    const char* key;
    ASInt32 components;
    std::initializer_list<const char*> kinds;
  };
  // Indexed by family code, so the rows must stay in the order gray, RGB, CMYK.
  static const Rule rules[] = {
      {"DefaultGray", 1, {"DeviceGray", "CalGray", "ICCBased", "DeviceN", "Separation"}},
      {"DefaultRGB", 3, {"DeviceRGB", "CalRGB", "ICCBased", "DeviceN"}},
      {"DefaultCMYK", 4, {"DeviceCMYK", "CalCMYK", "ICCBased", "DeviceN"}},
  };
  Resource<ColorSpace> out;
  if (family < 0 || family > 2 || CosObjGetType(spaces) != CosDict) return out;
  const Rule& rule = rules[family];
  const CosObj value = CosDictGet(spaces, Atom(rule.key));
  if (CosObjGetType(value) == CosNull) return out;
  Resource<ColorSpace> built;
  if (ASCatchToCode([&] { built = Resource<ColorSpace>(value); }) != 0) return out;
  const ColorSpace* cs = Of(built);
  // The count is checked apart from the kind, because ICCBased and DeviceN can have various
  // counts: a 4-component ICCBased under DefaultRGB gives 4 against 3 and is refused.
  if (!cs || cs->grafonSpace.Empty() || cs->NumComponents() != rule.components) return out;
  // Separation may stand only for gray, and Lab for no family even though its three components
  // pass the count for RGB.
  for (const char* kind : rule.kinds)
    if (cs->GetFamily() == Atom(kind)) return built;
  return out;
}

// Runs for a content's owner, and again from SetColorSpace when the CMYK settings have refreshed,
// so it must start from a clean state each time. Without a current content it still registers the
// three families but leaves out the blending space. An unusable group space raises an error.
void IPMachine::SetupColor(CosObj owner) {
  // Declared first so that it is destroyed last, after the spaces and options built under the
  // lock.
  const SettingsLock settings;
  ConvertOptions options;
  Resource<ColorSpace> outputIntent, workingGray, workingRGB, chosenGray, chosenRGB, chosenCMYK;

  const CosObj resources = current ? current->resources : CosNewNull();
  const CosObj spaces = CosObjGetType(resources) == CosDict
                            ? CosDictGet(resources, Atom("ColorSpace"))
                            : CosNewNull();

  // Earlier choices never leak into this run.
  if (CoreGetColorStateValue()) {
    // SetColorSpace sets the state value to 1 after a settings change; only then are the working
    // spaces dropped and built anew. The device names below are dropped on every run, since
    // Register may have put another content's choice under them.
    for (const char* name : {"__WorkingGray", "__WorkingRGB", "__WorkingCMYK"})
      IEResCacheRemove(NameKey(name));
    CoreSetColorStateValue(0);
  }
  for (const char* name : {"DeviceGray", "DeviceRGB", "DeviceCMYK"})
    IEResCacheRemove(NameKey(name));

  // CMYK is assumed unless workingSpaceOption asks for the port's own family. The gray branch
  // tests that option itself, so the assumed value matters only to UseWorkingSpace.
  ASInt32 portKind = kIEFamilyCMYK;
  if (workingSpaceOption) portKind = GrafonColorSpaceFamily(PortColorSpace());

  // Without a settings object the intent is always looked for; with one, GetUoi decides.
  if (!settings.get() || settings.get()->GetUoi()) outputIntent = OutputIntentSpace(this, owner);

  // The port profile: the profile of the current content's blending space, when asked for.
  const bool portProfileKnown = printMode && queryBlendingProfile;
  // portProfileKnown says only that the profile was asked for. If none is found the signature
  // stays 0, which matches no family, and each ladder takes its working space.
  HuekoProfileRef portProfile = 0;
  uint32_t portSignature = 0;
  if (portProfileKnown && current) {
    // Reads the blending fields as they stood before this run, which rewrites them further down. A
    // group's own space wins over an inherited one.
    const CTesselContainerRef& blending = current->blendingSpaceIsGroups ? current->blendingSpace
                                          : current->hasInheritedBlendingSpace
                                              ? current->inheritedBlendingSpace
                                              : current->blendingSpace;
    portProfile = IPImages().engineProfileOfSpace(blending);
    auto signature = HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace);
    if (portProfile && signature && signature(portProfile, &portSignature) != 0) portSignature = 0;
  }
  auto fromPort = [&](const char* cacheName) {
    return MakeProfileColorSpace(portProfile, IEThreadColorSpaceName(cacheName));
  };

  // RGB.
  workingRGB = Named("__WorkingRGB");
  bool explicitRGB = false;
  const bool hasDefaultRGB = CosObjGetType(spaces) == CosDict &&
                             CosObjGetType(CosDictGet(spaces, Atom("DefaultRGB"))) != CosNull;
  if (!CoreGetPrintOverrideSpace(kOverrideRGB).Empty()) {
    chosenRGB = Named("DeviceRGB");
    explicitRGB = true;
  } else if (hasDefaultRGB) {
    // The entry's presence alone selects this branch. A DefaultRGB that is refused, say for having
    // 4 components, leaves the choice empty and ends as DeviceRGB, without trying the working
    // space or the port profile.
    const Resource<ColorSpace> defaultRGB = IPDocumentDefaultSpace(spaces, kIEFamilyRGB);
    chosenRGB = defaultRGB;
    // Only a default with a profile replaces DeviceRGB in the cache. It also becomes workingRGB,
    // which a three-component group without a profile uses later.
    if (defaultRGB && HasProfile(defaultRGB) && !CoreGetColorPrefByKind(kPrefRGB)) {
      workingRGB = defaultRGB;
      explicitRGB = true;
    }
  } else if (ignoreDefaults || CoreGetColorDefaultFlagByKind(kPrefRGB)) {
  } else if (UseWorkingSpace(1, portKind)) {
    // The intent serves only its own family: with a CMYK intent, RGB takes the working space here
    // while the CMYK ladder takes the intent.
    chosenRGB = FamilyCode(outputIntent) == kIEFamilyRGB ? outputIntent : workingRGB;
  } else if (portProfileKnown) {
    chosenRGB = portSignature == kSigRGB ? fromPort("DeviceRGB") : workingRGB;
  }
  // Catches the branch that ignores defaults, a refused default and a failed build. A nonzero
  // preference overrides whatever was chosen, which is why the explicit flag above requires it to
  // be zero.
  if (!chosenRGB || CoreGetColorPrefByKind(kPrefRGB)) chosenRGB = Named("DeviceRGB");
  Register("DeviceRGB", chosenRGB, explicitRGB, kKeyRGB, options);

  // CMYK.
  Resource<ColorSpace> defaultCMYKSpace = Named("__WorkingCMYK");
  bool explicitCMYK = false;
  const bool hasDefaultCMYK = CosObjGetType(spaces) == CosDict &&
                              CosObjGetType(CosDictGet(spaces, Atom("DefaultCMYK"))) != CosNull;
  if (!CoreGetPrintOverrideSpace(kOverrideCMYK).Empty()) {
    chosenCMYK = Named("DeviceCMYK");
    explicitCMYK = true;
  } else if (hasDefaultCMYK) {
    const Resource<ColorSpace> defaultCMYK = IPDocumentDefaultSpace(spaces, kIEFamilyCMYK);
    chosenCMYK = defaultCMYK;
    if (defaultCMYK && HasProfile(defaultCMYK) && !CoreGetColorPrefByKind(kPrefCMYK)) {
      // This replacement reaches the content's default CMYK and the blending fallback as well as
      // the cache.
      defaultCMYKSpace = defaultCMYK;
      explicitCMYK = true;
    }
  } else if (ignoreDefaults || CoreGetColorDefaultFlagByKind(kPrefCMYK)) {
  } else if (UseWorkingSpace(2, portKind)) {
    chosenCMYK = FamilyCode(outputIntent) == kIEFamilyCMYK ? outputIntent : defaultCMYKSpace;
  } else if (portProfileKnown) {
    chosenCMYK = portSignature == kSigCMYK ? fromPort("DeviceCMYK") : defaultCMYKSpace;
  }
  if (!chosenCMYK || CoreGetColorPrefByKind(kPrefCMYK)) chosenCMYK = Named("DeviceCMYK");
  // Must follow the ladder, so that a usable DefaultCMYK has already taken the place of the
  // working space.
  if (current) current->defaultCMYK = defaultCMYKSpace;
  Register("DeviceCMYK", chosenCMYK, explicitCMYK, kKeyCMYK, options);
  // Written in both cases, so a 1 from an earlier run does not linger.
  if (drawing) drawing->zero = explicitCMYK ? 1 : 0;

  // Gray.
  workingGray = Named("__WorkingGray");
  bool explicitGray = false;
  const bool hasDefaultGray = CosObjGetType(spaces) == CosDict &&
                              CosObjGetType(CosDictGet(spaces, Atom("DefaultGray"))) != CosNull;
  if (!CoreGetPrintOverrideSpace(kOverrideGray).Empty()) {
    chosenGray = Named("DeviceGray");
    explicitGray = true;
  } else if (hasDefaultGray) {
    const Resource<ColorSpace> defaultGray = IPDocumentDefaultSpace(spaces, kIEFamilyGray);
    chosenGray = defaultGray;
    if (defaultGray && HasProfile(defaultGray) && !CoreGetColorPrefByKind(kPrefGray)) {
      workingGray = defaultGray;
      explicitGray = true;
    }
  } else if (ignoreDefaults || CoreGetColorDefaultFlagByKind(kPrefGray)) {
  } else if (workingSpaceOption && portKind != kIEFamilyGray) {
    // Unlike the other families, gray may be left without a choice here: when printing or in
    // monochrome, with no gray intent, it falls to DeviceGray and the port profile is not
    // consulted.
    if (FamilyCode(outputIntent) == kIEFamilyGray)
      chosenGray = outputIntent;
    else if (!printMode && !monochrome)
      chosenGray = workingGray;
  } else if (portProfileKnown) {
    chosenGray = portSignature == kSigGray ? fromPort("DeviceGray") : workingGray;
  }
  if (!chosenGray || CoreGetColorPrefByKind(kPrefGray)) chosenGray = Named("DeviceGray");
  Register("DeviceGray", chosenGray, explicitGray, kKeyGray, options);

  // The blending space, and the owner's own transparency group space.
  if (current) {
    // The owner may be null, and only a dictionary or stream can carry a Group entry.
    const CosObj group = CosObjGetType(owner) == CosDict || CosObjGetType(owner) == CosStream
                             ? CosDictGet(owner, Atom("Group"))
                             : CosNewNull();
    const CosObj subtype =
        CosObjGetType(group) == CosDict ? CosDictGet(group, Atom("S")) : CosNewNull();
    const CosObj groupCS =
        CosObjGetType(subtype) == CosName && CosNameValue(subtype) == Atom("Transparency")
            ? CosDictGet(group, Atom("CS"))
            : CosNewNull();
    if (CosObjGetType(groupCS) != CosNull) {
      // Not wrapped in a catch, unlike the other spaces: an error while building the group's space
      // leaves the set-up.
      const Resource<ColorSpace> groupSpace(groupCS);
      const ColorSpace* cs = Of(groupSpace);
      if (!cs) ASRaise(kIPErrInvalidGroup);
      const ASAtom family = cs->GetFamily();
      const ASInt32 n = cs->NumComponents();
      // The component count alone would let these through, as Indexed has 1 component and Lab has
      // 3.
      for (const char* refused : {"Lab", "Indexed", "Separation", "DeviceN", "Pattern"})
        if (family == Atom(refused)) ASRaise(kIPErrInvalidGroup);
      if (n != 1 && n != 3 && n != 4) ASRaise(kIPErrInvalidGroup);
      if (family == Atom("ICCBased") && HasProfile(groupSpace) &&
          !ColorSpaceProfileOutputCapable(cs->grafonSpace))
        ASRaise(kIPErrInvalidGroup);
      // A group space without a profile borrows one by count: DeviceRGB with n = 3 gets
      // workingRGB, which may by now be the document's DefaultRGB. The count check above leaves 4
      // as the only other case.
      const Resource<ColorSpace>& byCount = n == 1   ? workingGray
                                            : n == 3 ? workingRGB
                                                     : defaultCMYKSpace;
      if (HasProfile(groupSpace))
        current->blendingSpace = cs->grafonSpace;
      else
        current->blendingSpace = Of(byCount) ? Of(byCount)->grafonSpace : CTesselContainerRef();
      current->blendingSpaceIsGroups = 1;
    } else {
      const ColorSpace* cmyk = Of(chosenCMYK);
      if ((outputIntent || (portProfileKnown && portSignature == kSigCMYK)) && cmyk) {
        current->blendingSpace = cmyk->grafonSpace;
        // With no profile on the CMYK choice, the intent's space is used whatever its family, so
        // an RGB intent gives an RGB blending space.
        if (outputIntent && !HasProfile(chosenCMYK))
          current->blendingSpace = Of(outputIntent)->grafonSpace;
      } else if (ignoreDefaults || CoreGetColorDefaultFlagByKind(kPrefCMYK)) {
        current->blendingSpace = cmyk ? cmyk->grafonSpace : CTesselContainerRef();
      } else {
        const ColorSpace* fallback = Of(defaultCMYKSpace);
        current->blendingSpace = fallback ? fallback->grafonSpace : CTesselContainerRef();
      }
      current->blendingSpaceIsGroups = 0;
    }
  }

  // Comes last so the port gets all three families together; a refused group raises before this
  // point and the port's options are left as they were.
  if (drawing && !drawing->port.Empty())
    GrafonPortSetColorConvertOptions(ip_machine::PortOf(drawing->port), options.Holder());
}
