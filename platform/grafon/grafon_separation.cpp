// Separation colour spaces of the graphics-manager stand-in: what a colour-space set-up asks of
// them to make an equivalent one.
#include "platform/grafon/grafon_separation.h"

#include <cstring>

#include "platform/grafon/grafon_private.h"

namespace grafon {

namespace {

const Object* Separation(TesselContainer c) {
  const Object* o = ObjectOf(c);
  return o && o->kind == Kind::ColorSpace && o->info.kind == kSeparation ? o : nullptr;
}

const float* SpaceGetAltColors(TesselContainer c) {
  const Object* o = Separation(c);
  return o && MadeBy(o, "NewSeparationColorSpace") && !o->c0.empty() ? o->c0.data() : nullptr;
}

uint8_t SpaceHasAlpha(TesselContainer c) {
  const Object* o = Separation(c);
  return o && (o->info.flags & 1) ? 1 : 0;
}

uint8_t SpaceIsSpotColor(TesselContainer c) {
  const Object* o = Separation(c);
  return o && (o->info.flags & 2) ? 1 : 0;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kSeparationProcs[] = {
    P("GrafonColorSpaceInterface", "GetAltColors", SpaceGetAltColors),
    P("GrafonColorSpaceInterface", "HasAlpha", SpaceHasAlpha),
    P("GrafonColorSpaceInterface", "GetSeparationIsSpotColor", SpaceIsSpotColor),
};
#undef P

}  // namespace

void* SeparationProcFor(const char* interfaceName, const char* member) {
  for (const ProcEntry& e : kSeparationProcs)
    if (std::strcmp(e.interfaceName, interfaceName) == 0 && std::strcmp(e.member, member) == 0)
      return e.proc;
  return nullptr;
}

}  // namespace grafon
