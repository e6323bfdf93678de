// The stand-in's halftone lists: a list keeps its members (one reference each) with their
// colorant names.
#include "platform/grafon/grafon_halftone.h"

#include <memory>

#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {

// Keeps halftone lists as List objects whose client slot holds the colorants, both as text and as
// atoms. NewList makes the object and attaches this data, and ListAdd then extends the members,
// the component count and both vectors in step, so one index means the same member in each.
// DeleteExtra, installed as the release function, is also the mark by which ExtraOf recognises
// such a list.
struct HalftoneExtra {
  GrafonHalftoneRecord record;
  std::vector<TesselAtom> atoms;  // colorant atoms, one reference each
};

void DeleteExtra(void* client) {
  auto* extra = static_cast<HalftoneExtra*>(client);
  for (TesselAtom atom : extra->atoms) TesselStringAtomDelete(atom);
  delete extra;
}

HalftoneExtra* ExtraOf(TesselContainer c, Kind kind) {
  Object* o = ObjectOf(c);
  // Comparing the release function is what makes the cast below valid: another List object may
  // keep different data, or none, in client.
  if (!o || o->kind != kind || o->release != &DeleteExtra) return nullptr;
  return static_cast<HalftoneExtra*>(o->client);
}

TesselErr NewList(TesselContainer* out, intptr_t p1, intptr_t p2) {
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  if (TesselErr error = HookError("NewHalftoneList")) return error;
  // Owned by the unique_ptr until the object exists, so the out of memory return frees it;
  // release() then hands it to the object.
  auto extra = std::make_unique<HalftoneExtra>();
  TesselContainer made = NewObject(Kind::List, "NewHalftoneList", {});
  if (!made) return NewError("out of memory", 4);
  Object& o = *ObjectOf(made);
  o.info.values[0] = p1;
  o.info.values[1] = p2;
  o.client = extra.release();
  o.release = &DeleteExtra;
  *out = made;
  return nullptr;
}
TesselErr ListAdd(TesselContainer list, TesselContainer halftone, TesselAtom colorant) {
  HalftoneExtra* extra = ExtraOf(list, Kind::List);
  if (!extra) {
    // The hook is asked even for a wrong list, so an error it supplies takes precedence over the
    // standard one.
    if (TesselErr error = HookError("AddHalftone")) return error;
    return NewError("not a halftone list", 27);
  }
  // Runs before the count and vectors change, so a refused member leaves them aligned.
  if (TesselErr error = ListAddMember(list, halftone, "AddHalftone", Kind::Halftone)) return error;
  ++ObjectOf(list)->info.components;
  const char* text = colorant ? TesselStringAtomText(colorant) : nullptr;
  extra->record.colorants.emplace_back(text ? text : "");
  // A null colorant still takes a slot; skipping it would shift the colorants of later members to
  // wrong indexes.
  extra->atoms.push_back(colorant ? TesselStringAtomAddRef(colorant) : nullptr);
  return nullptr;
}
int32_t ListCount(TesselContainer list) { return ListMemberCount(list); }
TesselContainer ListNth(TesselContainer list, int32_t index) {
  // With two members, indexes 0 and 1 answer a member, while -1 and 2 give null.
  return index < 0 || index >= ListMemberCount(list) ? nullptr : ListMemberAt(list, index);
}
TesselAtom ListColorant(TesselContainer list, int32_t index) {
  HalftoneExtra* extra = ExtraOf(list, Kind::List);
  if (!extra || index < 0 || static_cast<size_t>(index) >= extra->atoms.size()) return nullptr;
  // The atom is borrowed from the list; null can also mean the member was added without a
  // colorant.
  return extra->atoms[static_cast<size_t>(index)];
}

#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kHalftoneProcs[] = {
    P("GrafonNewHalftoneListInterface", "NewHalftoneList", NewList),
    P("GrafonHalftoneListInterface", "AddHalftone", ListAdd),
    P("GrafonHalftoneListInterface", "GetNumHalftones", ListCount),
    P("GrafonHalftoneListInterface", "GetNthHalftone", ListNth),
    P("GrafonHalftoneListInterface", "GetNthColorant", ListColorant),
};
#undef P

}  // namespace

const ProcEntry* HalftoneProcs(size_t* count) {
  *count = sizeof kHalftoneProcs / sizeof kHalftoneProcs[0];
  return kHalftoneProcs;
}

}  // namespace grafon

const GrafonHalftoneRecord* GrafonTestHalftoneRecord(TesselContainer list) {
  const auto* extra = grafon::ExtraOf(list, grafon::Kind::List);
  // Points into the list's own data, so it is valid only while that data exists and shows later
  // additions.
  return extra ? &extra->record : nullptr;
}
