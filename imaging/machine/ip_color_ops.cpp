// Colour operators and the colour-space operations they call: components read and clamped into
// their ranges, the constant colour sent to the port, initial colours and the black and white
// tests by the graphics-manager family.
#include <cmath>

#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "support/core/as_errors.h"

using ip_machine::PortOf;

namespace {

constexpr ASErrorCode kIPErrNoGrafonObject = 0x40000002;

bool Near(float v, float target) { return std::fabs(v - target) <= 0.001f; }

bool AllNear(const float* c, int n, float target) {
  for (int i = 0; i < n; ++i)
    if (!Near(c[i], target)) return false;
  return true;
}

void ReadColor(IPMachine* m, IEColorRec* color) {
  ColorSpace* cs = ColorSpace::Of(color->colorSpace);
  if (!cs) ASRaise(kIPErrNoGrafonObject);
  cs->SetColorFromOperands(m, color);
  m->gstate->colorsEqual = m->gstate->NoteColorChange(color);
}

constexpr ASErrorCode kIPErrNoPattern = 0x20070036;  // "Could not find the Pattern named '%s'."

// A named pattern goes into the colour, whose space must be a pattern space.
void PatternStep(IPMachine* m, IEColorRec* color) {
  const ASUns16 number = m->NextWord();
  const CTesselStringAtom* atom = m->current->parser ? m->current->parser->GetName(number) : nullptr;
  const char* text = atom && atom->c_str() ? atom->c_str() : "";
  const CosObj obj = m->LookupResource("Pattern", CosNewName(nullptr, false, ASAtomFromString(text)));
  if (CosObjIsNull(obj)) ASRaise(kIPErrNoPattern);
  color->pattern = Resource<MadePattern>(obj, m);
  ColorSpace* cs = ColorSpace::Of(color->colorSpace);
  if (!cs || cs->GetFamily() != ASAtomFromString("Pattern")) ASRaise(kIEErrInvalidColorSpace);
}

}  // namespace

void ColorSpace::SetAsCurrentColorSpace(IEColorRec* color, IPMachine* machine) {
  if (machine->gstate->colorIgnored || grafonSpace.Empty()) return;
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(grafonSpace, color->components);
  const CGrafonPortRef port = machine->drawing ? PortOf(machine->drawing->port) : CGrafonPortRef();
  PortSetColorServer(port, server, nullptr, machine->gstate->alphaIsShape != 0);
}

void ColorSpace::SetColorFromOperands(IPMachine* machine, IEColorRec* color) {
  if (grafonSpace.Empty()) ASRaise(kIPErrNoGrafonObject);
  const ASUns16 count = machine->NextWord();
  if (count != NumComponents() || count > kIEMaxColorComponents) ASRaise(kIEErrSetColorArgs);
  float ranges[2 * kIEMaxColorComponents];
  const ASInt32 n = GetComponentRanges(ranges);
  for (ASUns16 i = 0; i < count; ++i) {
    float v = machine->NextReal();
    if (i < n) {
      if (v < ranges[2 * i]) v = ranges[2 * i];
      if (v > ranges[2 * i + 1]) v = ranges[2 * i + 1];
    }
    color->components[i] = v;
  }
}

void ColorSpace::GetInitialColor(float* components) {
  if (grafonSpace.Empty()) return;
  const ASInt32 n = NumComponents();
  const ASInt32 family = GrafonFamily();
  for (ASInt32 i = 0; i < n && i < kIEMaxColorComponents; ++i)
    components[i] = (family == 4 || family == 5) ? 1.0f : 0.0f;
  if (family == kIEFamilyCMYK && n == 4) components[3] = 1.0f;
}

bool ColorSpace::IsBlackColor(const float* c) const {
  switch (GrafonFamily()) {
    case kIEFamilyGray: return Near(c[0], 0);
    case kIEFamilyRGB: return AllNear(c, 3, 0);
    case kIEFamilyCMYK: return Near(c[3], 1) || AllNear(c, 3, 1);
    default: return false;
  }
}

bool ColorSpace::IsWhiteColor(const float* c) const {
  switch (GrafonFamily()) {
    case kIEFamilyGray: return Near(c[0], 1);
    case kIEFamilyRGB: return AllNear(c, 3, 1);
    case kIEFamilyCMYK: return AllNear(c, 4, 0);
    default: return false;
  }
}

void IPMachine::SetFillColorValues() { ReadColor(this, &gstate->fillColor); }
void IPMachine::SetStrokeColorValues() { ReadColor(this, &gstate->strokeColor); }
void IPMachine::SetFillColorN() {
  PatternStep(this, &gstate->fillColor);
  ReadColor(this, &gstate->fillColor);
}
void IPMachine::SetStrokeColorN() {
  PatternStep(this, &gstate->strokeColor);
  ReadColor(this, &gstate->strokeColor);
}
