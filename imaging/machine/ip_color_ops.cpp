// Colour operators and the colour-space operations they call, with their bodies per colour-space
// class: components read and clamped into their ranges, the constant colour sent to the port (in
// the cached base space for DeviceCMYK, with undercolour removal and black generation for
// DeviceRGB), initial colours, and the black and white tests (indexed colours through their base).
#include <algorithm>
#include <cmath>

#include "frame/grafon/grafon_creators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_cspace_cache.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_special_cs.h"
#include "support/core/as_errors.h"

using ip_machine::PortOf;

namespace {

constexpr ASErrorCode kIPErrNoGrafonObject = 0x40000002;
constexpr ASErrorCode kIPErrInvalidPattern = 0x20070034;  // "Invalid Pattern."
// "A color operator was used where it is not permitted."
constexpr ASErrorCode kIPErrColorNotPermitted = 0x20070046;

// Colours pass through float conversions, so the tests allow a small distance: 0.9995 counts as 1,
// 0.998 does not.
bool Near(float v, float target) { return std::fabs(v - target) <= 0.001f; }

bool AllNear(const float* c, int n, float target) {
  for (int i = 0; i < n; ++i)
    if (!Near(c[i], target)) return false;
  return true;
}

float Clamp(float v, float low, float high) { return v < low ? low : v > high ? high : v; }

// A missing function gives an empty holder, which lets the caller pass on black generation or
// undercolour removal when just one of them is set.
CTesselContainerRef GrafonFunctionOf(const Resource<Function>& f) {
  const Function* function = Function::Of(f);
  return function ? function->grafonFunction : CTesselContainerRef();
}

// Black and white by the colour's component count: gray, RGB or CMYK.
bool ByComponents(ASInt32 n, const float* c, bool black) {
  switch (n) {
    case 1:
      return Near(c[0], black ? 0.0f : 1.0f);
    case 3:
      return AllNear(c, 3, black ? 0.0f : 1.0f);
    case 4:
      // Full black ink is black whatever the other inks are, and so are the three full colour inks
      // together: 0 0 0 1 and 1 1 1 0 both pass. White needs all four inks at zero.
      return black ? (Near(c[3], 1) || AllNear(c, 3, 1)) : AllNear(c, 4, 0);
    default:
      return false;
  }
}

bool ColorTest(const ColorSpace* cs, const float* c, bool black, ASInt32 depth = 0);

// Indexed colours answer through the base space's answer for the looked-up entry.
bool IndexedTest(const IndexedCS* indexed, const float* c, bool black, ASInt32 depth) {
  const ColorSpace* base = ColorSpace::Of(indexed->base);
  if (!base) return false;
  CTesselContainerRef options;
  options.Attach(GrafonNewDictionary(), true);
  float converted[kIEMaxColorComponents] = {};
  // Turns the index into the base space's components, since the index itself says nothing about
  // the colour. The result is then judged as a colour of the base space.
  indexed->grafonSpace.ColorSpaceConvertOneColor(c, base->grafonSpace, converted, options);
  return ColorTest(base, converted, black, depth + 1);
}

// Judges a colour by the class of its space, going through alternates and base spaces where there
// are some. The depth limit ends chains that refer back to themselves, and a space of a class not
// tested here is neither black nor white.
bool ColorTest(const ColorSpace* cs, const float* c, bool black, ASInt32 depth) {
  if (!cs || depth > 8) return false;
  if (dynamic_cast<const DeviceGrayCS*>(cs) || dynamic_cast<const CalGrayCS*>(cs))
    return ByComponents(1, c, black);
  if (dynamic_cast<const DeviceRGBCS*>(cs) || dynamic_cast<const CalRGBCS*>(cs))
    return ByComponents(3, c, black);
  if (dynamic_cast<const DeviceCMYKCS*>(cs)) return ByComponents(4, c, black);
  if (dynamic_cast<const WorkingCS*>(cs)) {
    const CosObj name = cs->key.obj;
    if (CosObjGetType(name) == CosName) {
      const ASAtom atom = CosNameValue(name);
      if (atom == ASAtomFromString("__WorkingGray")) return ByComponents(1, c, black);
      if (atom == ASAtomFromString("__WorkingRGB")) return ByComponents(3, c, black);
      if (atom == ASAtomFromString("__WorkingCMYK")) return ByComponents(4, c, black);
    }
    return ByComponents(cs->NumComponents(), c, black);
  }
  if (const auto* icc = dynamic_cast<const ICCBasedCS*>(cs)) {
    // The components go to the alternate unconverted, so 0 0 0 in a profile space with a DeviceRGB
    // alternate is black by the RGB rule.
    if (const ColorSpace* alternate = ColorSpace::Of(icc->alternate))
      return ColorTest(alternate, c, black, depth + 1);
    return ByComponents(cs->NumComponents(), c, black);
  }
  if (dynamic_cast<const SeparationCS*>(cs)) {
    // A tint of 0 lays down no ink, so it is white for any colorant. Black needs full tint and a
    // colorant named Black or All, read from the second entry of the space's array.
    if (!black) return Near(c[0], 0);
    const CosObj array = cs->key.obj;
    if (CosObjGetType(array) != CosArray || CosArrayLength(array) < 2) return false;
    const CosObj colorant = CosArrayGet(array, 1);
    if (CosObjGetType(colorant) != CosName) return false;
    const ASAtom name = CosNameValue(colorant);
    return (name == ASAtomFromString("Black") || name == ASAtomFromString("All")) && Near(c[0], 1);
  }
  if (const auto* indexed = dynamic_cast<const IndexedCS*>(cs))
    return IndexedTest(indexed, c, black, depth);
  return false;
}

void ReadColor(IPMachine* m, IEColorRec* color) {
  ColorSpace* cs = ColorSpace::Of(color->colorSpace);
  if (!cs) ASRaise(kIPErrNoGrafonObject);
  cs->SetColorFromOperands(m, color);
  // Must follow the reading of the operands, because the graphics state has to look at the new
  // components.
  m->gstate->colorsEqual = m->gstate->NoteColorChange(color);
}

constexpr ASErrorCode kIPErrNoPattern = 0x20070036;  // "Could not find the Pattern named '%s'."

// A named pattern goes into the colour, whose space must be a pattern space.
void PatternStep(IPMachine* m, IEColorRec* color) {
  // The pattern's name number comes before the colour operands in the content stream, so this step
  // has to run before ReadColor takes the rest.
  const ASUns16 number = m->NextWord();
  const CTesselStringAtom* atom =
      m->current->parser ? m->current->parser->GetName(number) : nullptr;
  const char* text = atom && atom->c_str() ? atom->c_str() : "";
  const CosObj obj =
      m->LookupResource("Pattern", CosNewName(nullptr, false, ASAtomFromString(text)));
  if (CosObjIsNull(obj)) ASRaise(kIPErrNoPattern);
  color->pattern = Resource<MadePattern>(obj, m);
  ColorSpace* cs = ColorSpace::Of(color->colorSpace);
  if (!cs || cs->GetFamily() != ASAtomFromString("Pattern")) ASRaise(kIEErrInvalidColorSpace);
  // Without an underlying space the pattern must bring its own colour.
  const auto* space = ExactSpace<PatternCS>(cs);
  const MadePattern* made = MadePattern::Of(color->pattern);
  ASPatternPrototype* prototype = made ? made->Prototype() : nullptr;
  if (space && !space->underlying && prototype && prototype->Uncolored()) {
    CTesselContainerRef own;
    // The paint server is made only to see whether the pattern can paint without a colour from
    // outside. It is dropped at the end of the block, and an empty one raises.
    prototype->MakePaintServer(own);
    if (own.Empty()) ASRaise(kIEErrInvalidColorSpace);
  }
}

}  // namespace

// Sends the colour to the port as a constant in this space, or lets the pattern send itself. It
// does not check whether the port already has the colour; InstallColor does that before calling.
void ColorSpace::SetAsCurrentColorSpace(IEColorRec* color, IPMachine* machine) {
  const IEGStateRec& g = *machine->gstate.get();
  if (const auto* pattern = ExactSpace<PatternCS>(this)) {
    // A pattern where colour is ignored is reported as an error, while a plain colour in the same
    // place is dropped silently further down.
    if (g.colorIgnored) {
      machine->ReportError(kIPErrColorNotPermitted);
      return;
    }
    // A pattern space whose pattern was never chosen has nothing to send.
    const MadePattern* made = MadePattern::Of(color->pattern);
    if (ASPatternPrototype* prototype = made ? made->Prototype() : nullptr)
      prototype->SetAsColor(color, machine, pattern->underlying);
    return;
  }
  if (g.colorIgnored) return;
  CTesselContainerRef space = grafonSpace;
  if (ExactSpace<DeviceCMYKCS>(this)) {
    // Without a cache for this thread the space's own object, taken above, is used.
    if (CSpaceCache* cache = CSpaceCacheOfThread()) space = cache->Get(kIEFamilyCMYK);
  } else if (ExactSpace<DeviceRGBCS>(this) && !g.inPatternCell && !g.inGlyphProc &&
             (g.blackGeneration || g.underColorRemoval)) {
    CTesselContainerRef ucrbg;
    ucrbg.InitNewGrafonUcrBgColorSpace(kIEFamilyRGB, GrafonFunctionOf(g.blackGeneration),
                                       GrafonFunctionOf(g.underColorRemoval), false, false);
    // If the special space could not be made, the colour still goes out in the plain RGB space.
    if (!ucrbg.Empty()) space = ucrbg;
  }
  // Nothing is sent here, so the port keeps the colour it had.
  if (space.Empty()) return;
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(space, color->components);
  const CGrafonPortRef port = machine->drawing ? PortOf(machine->drawing->port) : CGrafonPortRef();
  PortSetColorServer(port, server, nullptr, g.alphaIsShape != 0);
}

// The operands are a count word followed by that many reals. A pattern space leaves the reading to
// its pattern, which must already be in the colour record, as PatternStep sees to for the
// operators that name one.
void ColorSpace::SetColorFromOperands(IPMachine* machine, IEColorRec* color) {
  if (ExactSpace<PatternCS>(this)) {
    MadePattern* made = MadePattern::Of(color->pattern);
    if (!made) ASRaise(kIPErrInvalidPattern);
    made->ReadColorOperands(machine, color);
    return;
  }
  if (grafonSpace.Empty()) ASRaise(kIPErrNoGrafonObject);
  const ASUns16 count = machine->NextWord();
  // Checked before any component is read: the count must fit both the space and the fixed array in
  // the colour record.
  if (count != NumComponents() || count > kIEMaxColorComponents) ASRaise(kIEErrSetColorArgs);
  float ranges[2 * kIEMaxColorComponents];
  const ASInt32 n = GetComponentRanges(ranges);
  for (ASUns16 i = 0; i < count; ++i) {
    float v = machine->NextReal();
    // Values outside the range are pulled to its nearer end, so 1.7 in a range of 0 to 1 is stored
    // as 1. A component without a range is stored as read.
    if (i < n) v = Clamp(v, ranges[2 * i], ranges[2 * i + 1]);
    color->components[i] = v;
  }
}

// A pattern space passes the question to its underlying space. Without one, or when the space has
// no graphics object, the caller's components stay untouched, so they should hold usable values
// beforehand.
void ColorSpace::GetInitialColor(float* components) {
  if (const auto* pattern = ExactSpace<PatternCS>(this)) {
    if (ColorSpace* underlying = ColorSpace::Of(pattern->underlying))
      underlying->GetInitialColor(components);
    return;
  }
  if (grafonSpace.Empty()) return;
  const ASInt32 n = std::min(NumComponents(), kIEMaxColorComponents);
  if (dynamic_cast<const WorkingCS*>(this)) {
    std::fill(components, components + n, 1.0f);
    return;
  }
  float ranges[2 * kIEMaxColorComponents];
  if (dynamic_cast<const ICCBasedCS*>(this)) {
    const ASInt32 count = GetComponentRanges(ranges);
    // Zero is the start value unless the range excludes it: a range of 0.2 to 1 starts at 0.2.
    for (ASInt32 i = 0; i < n; ++i)
      components[i] = i < count ? Clamp(0.0f, ranges[2 * i], ranges[2 * i + 1]) : 0.0f;
    return;
  }
  const ASInt32 family = GrafonFamily();
  // Families 4 and 5 start with every component at 1, the others at 0; CMYK and Lab are then
  // adjusted below.
  std::fill(components, components + n, (family == 4 || family == 5) ? 1.0f : 0.0f);
  if (family == kIEFamilyCMYK && n == 4) {
    CTesselContainerRef profile;
    // CMYK without a profile starts as 0 0 0 1, which is black; with a profile all four components
    // start at 0.
    components[3] = grafonSpace.ColorSpaceGetProfile(profile).Empty() ? 1.0f : 0.0f;
  } else if (family == kIEFamilyLab && n == 3) {
    const ASInt32 count = GetComponentRanges(ranges);
    // Starts at 1 because the first component keeps its 0. The other two take the value nearest to
    // zero that their ranges allow.
    for (ASInt32 i = 1; i < 3 && i < count; ++i)
      components[i] = Clamp(0.0f, ranges[2 * i], ranges[2 * i + 1]);
  }
}

bool ColorSpace::IsBlackColor(const float* c) const { return ColorTest(this, c, true); }
bool ColorSpace::IsWhiteColor(const float* c) const { return ColorTest(this, c, false); }

void IPMachine::SetFillColorValues() { ReadColor(this, &gstate->fillColor); }
void IPMachine::SetStrokeColorValues() { ReadColor(this, &gstate->strokeColor); }
// The order matters twice: the name precedes the components in the stream, and reading the
// components needs the pattern just stored in the colour.
void IPMachine::SetFillColorN() {
  PatternStep(this, &gstate->fillColor);
  ReadColor(this, &gstate->fillColor);
}
void IPMachine::SetStrokeColorN() {
  PatternStep(this, &gstate->strokeColor);
  ReadColor(this, &gstate->strokeColor);
}
