// Separation colour spaces and colour profiles of the graphics-manager stand-in: what a
// colour-space set-up asks of them to make an equivalent one.
#include "platform/grafon/grafon_separation.h"

#include <lcms2.h>

#include <cstring>
#include <vector>

#include "platform/grafon/grafon_private.h"
#include "platform/hueko/hueko.h"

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

template <class Proc>
Proc EngineMember(const char* member, const char* type) {
  TesselGetProcFn get = BinderGetProc();
  return get ? reinterpret_cast<Proc>(get("HuekoInterface2", member, type)) : nullptr;
}

// The rendering intent in the ICC header of a colour-engine profile; false when the header holds
// none, or the engine cannot give the profile's bytes or they are no profile.
bool HeaderIntent(intptr_t engineWord, int32_t* intent) {
  const auto profile = static_cast<HuekoProfileRef>(static_cast<uintptr_t>(engineWord));
  auto sizeOf = EngineMember<Hueko_ProfileSizeProc2>("ProfileSize", "Hueko_ProfileSizeProc2");
  auto dataOf = EngineMember<Hueko_ProfileDataProc2>("ProfileData", "Hueko_ProfileDataProc2");
  uint32_t size = 0;
  if (!sizeOf || !dataOf || sizeOf(profile, &size) != 0 || size < 128) return false;
  std::vector<uint8_t> bytes(size);
  if (dataOf(profile, bytes.data(), &size) != 0 || size < 128 || size > bytes.size()) return false;
  cmsHPROFILE opened = cmsOpenProfileFromMem(bytes.data(), size);
  if (!opened) return false;
  const cmsUInt32Number value = cmsGetHeaderRenderingIntent(opened);
  cmsCloseProfile(opened);
  // Perceptual, 0, is also what a header that names no intent holds: like a profile made without
  // an intent, it reports none. Values past the four intents say nothing either.
  if (value == 0 || value > 3) return false;
  *intent = static_cast<int32_t>(value);
  return true;
}

// A profile over a colour-engine profile reports the intent of its ICC header; any other the
// intent it was made with (its second value word), when that is not 0.
int32_t ProfileGetIntent(TesselContainer profile, uint8_t* hasIntent) {
  const Object* o = ObjectOf(profile);
  int32_t intent = 0;
  bool has = false;
  if (o && o->kind == Kind::Profile) {
    if (MadeBy(o, "NewICCProfileV2")) {
      has = HeaderIntent(o->info.values[1], &intent);
    } else if (o->info.values[1] != 0) {
      has = true;
      intent = static_cast<int32_t>(o->info.values[1]);
    }
  }
  if (hasIntent) *hasIntent = has ? 1 : 0;
  return has ? intent : 0;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kSeparationProcs[] = {
    P("GrafonColorProfileInterface", "GetIntent", ProfileGetIntent),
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
