// GState ports of the stand-in as a print port's shadow: saves and restores keep the overprint
// mode, rendering intent, colour options and matrix; option dictionaries clone and copy their
// entries; colour spaces compare by how they were made.
#include <algorithm>
#include <cstring>

#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {

// Implements the port, dictionary and colour space calls listed in the table near the end. A port
// call that returns an error first resolves its container to a Port or GStatePort object, then
// lets HookError fail the call, and only then touches the state. Saving pushes a copy of portState
// onto savedStates, restoring brings the newest copy back, and the getters read the current one.
// Dictionary copying and colour space comparison need no port and work on the objects' entries and
// info.
Object* PortObject(TesselContainer c) {
  Object* o = ObjectOf(c);
  return o && (o->kind == Kind::Port || o->kind == Kind::GStatePort) ? o : nullptr;
}

TesselErr NotAPort() { return NewError("not a port", 60); }

TesselErr PortGSave(TesselContainer c) {
  Object* o = PortObject(c);
  if (!o) return NotAPort();
  if (TesselErr error = HookError("GSave")) return error;
  Object::Detail::PortState saved = o->D().portState;
  // The live matrix is portMatrix, not portState.matrix, so it is written into the copy here.
  // Without this a later restore would bring back an outdated matrix.
  std::copy(o->D().portMatrix, o->D().portMatrix + 6, saved.matrix);
  o->D().savedStates.push_back(saved);
  return nullptr;
}

TesselErr PortGRestore(TesselContainer c) {
  Object* o = PortObject(c);
  if (!o) return NotAPort();
  if (TesselErr error = HookError("GRestore")) return error;
  // Tested before back() and pop_back(), which are undefined on an empty container; the current
  // state stays as it was.
  if (o->D().savedStates.empty()) return NewError("GRestore without GSave", 61);
  o->D().portState = o->D().savedStates.back();
  // The other half of the matrix copy in PortGSave: the restored matrix takes effect only once it
  // is in portMatrix.
  std::copy(o->D().portState.matrix, o->D().portState.matrix + 6, o->D().portMatrix);
  o->D().savedStates.pop_back();
  return nullptr;
}

TesselErr PortSetOverPrintMode(TesselContainer c, int32_t mode) {
  Object* o = PortObject(c);
  if (!o) return NotAPort();
  if (TesselErr error = HookError("SetOverPrintMode")) return error;
  o->D().portState.overprintMode = mode;
  return nullptr;
}

TesselErr PortSetRenderIntent(TesselContainer c, int32_t intent) {
  Object* o = PortObject(c);
  if (!o) return NotAPort();
  if (TesselErr error = HookError("SetRenderIntent")) return error;
  o->D().portState.renderIntent = intent;
  return nullptr;
}

// The options stay the caller's: the port only remembers which dictionary is in force.
TesselErr PortSetColorConvertOptions(TesselContainer c, TesselContainer options) {
  Object* o = PortObject(c);
  if (!o) return NotAPort();
  if (TesselErr error = HookError("SetColorConvertOptions")) return error;
  // No reference is taken and PortGSave copies the pointer along, so the dictionary must outlive
  // the current and saved states that name it.
  o->D().portState.colorOptions = options;
  return nullptr;
}

TesselErr PortGetColorOptions(TesselContainer c, TesselContainer* out) {
  // Cleared first, so a caller that ignores the error finds null rather than an old pointer.
  if (out) *out = nullptr;
  Object* o = PortObject(c);
  if (!o || !out) return NotAPort();
  if (TesselErr error = HookError("GetGStateColorOptions")) return error;
  *out = o->D().portState.colorOptions;
  return nullptr;
}

int32_t PortGetRenderIntent(TesselContainer c) {
  Object* o = PortObject(c);
  // Returns -1 for anything but a port, since this signature has no room for an error object.
  return o ? o->D().portState.renderIntent : -1;
}

int32_t PortGetOverPrintMode(TesselContainer c) {
  Object* o = PortObject(c);
  return o ? o->D().portState.overprintMode : -1;
}

int32_t PortCurrentGStateLevel(TesselContainer c) {
  Object* o = PortObject(c);
  // The level is the number of saves not yet restored: two PortGSave calls and one PortGRestore
  // give 1.
  return o ? static_cast<int32_t>(o->D().savedStates.size()) : -1;
}

// Merges source into destination: a shared key takes the source's value, a new key is appended,
// and other keys stay. Copying {A:1, B:2} into {B:5, C:3} gives {B:2, C:3, A:1}. When the
// destination fills up midway, the entries copied so far remain.
TesselErr CopyEntries(TesselContainer source, TesselContainer destination) {
  Object* from = ObjectOf(source);
  Object* to = ObjectOf(destination);
  if (!from || from->kind != Kind::Dictionary || !to || to->kind != Kind::Dictionary)
    return NewError("bad dictionary", 14);
  if (TesselErr error = HookError("CopyEntries")) return error;
  for (int32_t i = 0; i < from->entryCount; ++i) {
    // This reference survives push_back even when both containers are one dictionary, because then
    // each key is found and nothing is appended.
    const Entry& e = from->entries[i];
    int32_t j = 0;
    while (j < to->entryCount && to->entries[j].key != e.key) ++j;
    if (j == to->entryCount) {
      // Only a new key meets the limit, so a full dictionary still accepts new values for keys it
      // has.
      if (to->entryCount >= kMaxDictionaryEntries) return NewError("dictionary full", 15);
      // The destination takes its own reference to the key atom, while the value is copied as it
      // stands. entryCount must grow with the vector because the searches are bounded by it.
      to->entries.push_back(Entry{TesselStringAtomAddRef(e.key), e.value});
      ++to->entryCount;
    } else {
      to->entries[j].value = e.value;
    }
  }
  return nullptr;
}

TesselErr Clone(TesselContainer dictionary, TesselContainer* out) {
  if (out) *out = nullptr;
  Object* from = ObjectOf(dictionary);
  if (!out || !from || from->kind != Kind::Dictionary) return NewError("bad dictionary", 14);
  if (TesselErr error = HookError("Clone")) return error;
  TesselContainer made = NewObject(Kind::Dictionary, "Clone", {});
  if (!made) return NewError("out of memory", 4);
  // Copying can fail through its own hook, so the half-made clone is released and the caller's
  // output stays null.
  if (TesselErr error = CopyEntries(dictionary, made)) {
    Release(made);
    return error;
  }
  *out = made;
  return nullptr;
}

bool SameMaking(const Object& a, const Object& b) {
  if (a.info.kind != b.info.kind || a.info.components != b.info.components ||
      a.info.flags != b.info.flags || a.name != b.name || a.D().samples != b.D().samples)
    return false;
  for (int i = 0; i < 3; ++i) {
    // Identical parts, two nulls included, need no further look.
    if (a.info.held[i] == b.info.held[i]) continue;
    const Object* ha = ObjectOf(a.info.held[i]);
    const Object* hb = ObjectOf(b.info.held[i]);
    // Parts are compared by identity, except colour spaces, which compare by their making.
    if (!ha || !hb || ha->kind != Kind::ColorSpace || hb->kind != Kind::ColorSpace ||
        !SameMaking(*ha, *hb))
      return false;
  }
  return true;
}

int32_t ColorSpaceEqual(TesselContainer a, TesselContainer b) {
  // Comes before the kind checks, so two nulls, or one container passed twice, count as equal
  // whatever they are.
  if (a == b) return 1;
  const Object* oa = ObjectOf(a);
  const Object* ob = ObjectOf(b);
  if (!oa || !ob || oa->kind != Kind::ColorSpace || ob->kind != Kind::ColorSpace) return 0;
  return SameMaking(*oa, *ob) ? 1 : 0;
}

// The cast drops the signature, so a caller must cast back to the function's exact type; the
// compiler cannot catch a mismatch.
#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
const ProcEntry kGStatePortProcs[] = {
    P("Port", "GSave", PortGSave),
    P("Port", "GRestore", PortGRestore),
    P("Port", "SetOverPrintMode", PortSetOverPrintMode),
    P("Port", "SetRenderIntent", PortSetRenderIntent),
    P("Port", "SetColorConvertOptions", PortSetColorConvertOptions),
    P("Port", "GetColorConvertOptions", PortGetColorOptions),
    P("GStatePort", "GetGStateColorOptions", PortGetColorOptions),
    P("GStatePort", "GetRenderIntent", PortGetRenderIntent),
    P("GStatePort", "GetOverPrintMode", PortGetOverPrintMode),
    P("GStatePort", "CurrentGStateLevel", PortCurrentGStateLevel),
    P("DictionaryRead", "Clone", Clone),
    P("DictionaryRead", "CopyEntries", CopyEntries),
    P("GrafonColorSpaceInterface", "ColorSpaceEqual", ColorSpaceEqual),
};
#undef P

}  // namespace

const ProcEntry* GStatePortProcs(size_t* count) {
  *count = sizeof kGStatePortProcs / sizeof kGStatePortProcs[0];
  return kGStatePortProcs;
}

}  // namespace grafon
