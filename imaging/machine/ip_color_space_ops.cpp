// Colour-space and device colour operators: the space is chosen by name (device names through the
// cache, where the colour set-up has put what they mean for this content; other names from the
// resources), then the colour is read from the operands or takes the space's initial value.
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_special_cs.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASErrorCode kIPErrNoColorSpace =
    0x2007002D;  // "Could not find the ColorSpace named '%s'."

enum class SpaceKind { kGray, kRGB, kCMYK, kPattern, kNamed };

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

SpaceKind KindOf(ASAtom name) {
  if (name == ASPredefinedAtom<"DeviceGray">() || name == ASPredefinedAtom<"__WorkingGray">())
    return SpaceKind::kGray;
  if (name == ASPredefinedAtom<"DeviceRGB">() || name == ASPredefinedAtom<"__WorkingRGB">())
    return SpaceKind::kRGB;
  if (name == ASPredefinedAtom<"DeviceCMYK">() || name == ASPredefinedAtom<"__WorkingCMYK">())
    return SpaceKind::kCMYK;
  if (name == ASPredefinedAtom<"Pattern">()) return SpaceKind::kPattern;
  return SpaceKind::kNamed;
}

// The device family an alternate names (a name, or an array starting with one); null otherwise.
const char* DeviceAlternateName(CosObj space) {
  if (CosObjGetType(space) != CosArray || CosArrayLength(space) < 3) return nullptr;
  CosObj alternate = CosArrayGet(space, 2);
  if (CosObjGetType(alternate) == CosArray)
    alternate = CosArrayLength(alternate) > 0 ? CosArrayGet(alternate, 0) : CosNewNull();
  if (CosObjGetType(alternate) != CosName) return nullptr;
  const ASAtom name = CosNameValue(alternate);
  for (const char* device : {"DeviceGray", "DeviceRGB", "DeviceCMYK"})
    if (name == Atom(device)) return device;
  return nullptr;
}

const ColorSpace* AlternateOf(const ColorSpace* cs) {
  if (const auto* separation = dynamic_cast<const SeparationCS*>(cs))
    return ColorSpace::Of(separation->alternate);
  if (const auto* deviceN = dynamic_cast<const DeviceNCS*>(cs))
    return ColorSpace::Of(deviceN->alternate);
  return nullptr;
}

// A cached Separation or DeviceN keeps its alternate only while the device space it names still
// means the same: otherwise it is built again over the current one.
void RebuildOverCurrentDevice(CosObj obj, Resource<ColorSpace>& space) {
  const ColorSpace* cs = ColorSpace::Of(space);
  if (!cs || (cs->GetFamily() != Atom("Separation") && cs->GetFamily() != Atom("DeviceN"))) return;
  const char* deviceName = DeviceAlternateName(obj);
  if (!deviceName) return;
  const Resource<ColorSpace> device(IEThreadColorSpaceName(deviceName));
  const ColorSpace* current = ColorSpace::Of(device);
  const ColorSpace* alternate = AlternateOf(cs);
  if (!current || current->grafonSpace.Empty() || !alternate || alternate->grafonSpace.Empty())
    return;
  if (GrafonColorSpaceEqual(current->grafonSpace, alternate->grafonSpace)) return;
  Resource<ColorSpace> rebuilt;
  ColorSpaceBuild(CacheKey(obj, Atom("ColorSpace")), rebuilt);
  space = rebuilt;
}

void SetFromOperator(IPMachine* m, const char* device, ASBool fill) {
  m->SetColorSpace(Atom(device), fill, true);
}

ASAtom NameOperand(IPMachine* m) {
  const ASUns16 number = m->NextWord();
  const CTesselStringAtom* atom =
      m->current->parser ? m->current->parser->GetName(number) : nullptr;
  return ASAtomFromString(atom && atom->c_str() ? atom->c_str() : "");
}

}  // namespace

ASBool IPMachine::SetColorSpace(ASAtom name, ASBool fill, ASBool readOperands) {
  Resource<ColorSpace> space;
  switch (KindOf(name)) {
    case SpaceKind::kGray:
      space = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceGray"));
      break;
    case SpaceKind::kRGB:
      space = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceRGB"));
      break;
    case SpaceKind::kCMYK: {
      // Changed CMYK settings make the device space mean something else: set up again first.
      const ColorSettingsPtr settings = CoreGetColorSettings();
      if (settings.get() && settings->Refresh()) {
        CoreSetColorStateValue(1);
        SetupColor(current->resourceOwner);
      }
      space = Resource<ColorSpace>(IEThreadColorSpaceName("DeviceCMYK"));
      break;
    }
    case SpaceKind::kPattern:
      space = Resource<ColorSpace>(IEThreadColorSpaceName("Pattern"));
      break;
    case SpaceKind::kNamed: {
      const CosObj obj = LookupResource("ColorSpace", CosNewName(nullptr, false, name));
      if (CosObjIsNull(obj)) ReportError(kIPErrNoColorSpace, ASAtomGetString(name));
      space = Resource<ColorSpace>(obj);
      RebuildOverCurrentDevice(obj, space);
      break;
    }
  }
  ColorSpace* cs = ColorSpace::Of(space);
  if (!cs) ASRaise(kIEErrInvalidColorSpace);
  // The state changes only once the whole colour has been read.
  IEColorRec& record = fill ? gstate->fillColor : gstate->strokeColor;
  IEColorRec changed(record);
  changed.colorSpace = space;
  if (readOperands)
    cs->SetColorFromOperands(this, &changed);
  else
    cs->GetInitialColor(changed.components);
  record = changed;
  gstate->colorsEqual = gstate->NoteColorChange(&record);
  return gstate->colorsEqual;
}

void IPMachine::SetFillColorSpace() { SetColorSpace(NameOperand(this), true, false); }
void IPMachine::SetStrokeColorSpace() { SetColorSpace(NameOperand(this), false, false); }
void IPMachine::SetFillGrayLevel() { SetFromOperator(this, "DeviceGray", true); }
void IPMachine::SetStrokeGrayLevel() { SetFromOperator(this, "DeviceGray", false); }
void IPMachine::SetFillRGB() { SetFromOperator(this, "DeviceRGB", true); }
void IPMachine::SetStrokeRGB() { SetFromOperator(this, "DeviceRGB", false); }
void IPMachine::SetFillCMYK() { SetFromOperator(this, "DeviceCMYK", true); }
void IPMachine::SetStrokeCMYK() { SetFromOperator(this, "DeviceCMYK", false); }
