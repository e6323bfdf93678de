// Members that the resource builders' companions call: a profile's intent and adding a halftone
// to a halftone list.
#include "platform/grafon/grafon_private.h"

namespace grafon {

namespace {

// A profile has an intent when it was made with a non-zero second value word; that word is the
// intent.
int32_t ProfileGetIntent(TesselContainer profile, uint8_t* hasIntent) {
  Object* o = ObjectOf(profile);
  const bool has = o && o->kind == Kind::Profile && o->info.values[1] != 0;
  if (hasIntent) *hasIntent = has ? 1 : 0;
  return has ? static_cast<int32_t>(o->info.values[1]) : 0;
}

// Counts the halftones added (in the list's components); the list keeps no reference.
TesselErr HalftoneListAddHalftone(TesselContainer list, TesselContainer halftone, TesselAtom) {
  if (TesselErr error = HookError("AddHalftone")) return error;
  Object* l = ObjectOf(list);
  Object* h = ObjectOf(halftone);
  if (!l || l->kind != Kind::List || !h || h->kind != Kind::Halftone)
    return NewError("not a halftone list or halftone", 27);
  ++l->info.components;
  return nullptr;
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kMakerProcs[] = {
    P("GrafonColorProfileInterface", "GetIntent", ProfileGetIntent),
    P("GrafonHalftoneListInterface", "AddHalftone", HalftoneListAddHalftone),
};
#undef P

}  // namespace

const ProcEntry* MakerProcs(size_t* count) {
  *count = sizeof kMakerProcs / sizeof kMakerProcs[0];
  return kMakerProcs;
}

}  // namespace grafon
