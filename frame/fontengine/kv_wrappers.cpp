// Creation wrappers and availability probes of the font engine.
#include <utility>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_client.h"

namespace {

// Calls the proc of a slot with an output set to null first; 0 without calling anything when the
// table cannot be bound. The output goes first or last, as the proc takes it.
template <class Proc, class... Args>
KVObject NewFirst(TesselProcs table, uint32_t slot, Args... args) {
  // The wrappers pass the result of their table getter straight in, so this one test covers an
  // interface that cannot be bound.
  if (!table) return nullptr;
  KVObject out = nullptr;
  // An error is noted for the binder and does not change the return: the caller gets whatever the
  // proc left in out, which is null if it wrote nothing.
  if (TesselErr error = TesselSlot<Proc>(table, slot)(&out, args...)) TesselErrorNote(error);
  return out;
}

// Counterpart of NewFirst for procs that take the output after their arguments:
// KVNewTextList(inst, cb, 3) calls its slot with (inst, cb, 3, &out). Proc is named by the wrapper
// and the slot is a bare number, so the two have to be kept in step by hand.
template <class Proc, class... Args>
KVObject NewLast(TesselProcs table, uint32_t slot, Args... args) {
  if (!table) return nullptr;
  KVObject out = nullptr;
  if (TesselErr error = TesselSlot<Proc>(table, slot)(args..., &out)) TesselErrorNote(error);
  return out;
}

}  // namespace

// The result carries the creation reference, which the caller must give back, for instance by
// adopting it in a CKVObjectRef built with true.
KVObject KVNewText(KVObject font, void* callbacks, int32_t layout1, int32_t layout2) {
  return NewLast<KVNewTextProcV3>(GetKVNewTextProcs(), KVNewTextSlot::NewText, font, callbacks,
                                  layout1, layout2);
}
// Same table and proc type as KVNewText; the slot alone selects the variant, so a wrong slot here
// would still compile.
KVObject KVNewCPText(KVObject font, void* callbacks, int32_t layout1, int32_t layout2) {
  return NewLast<KVNewTextProcV3>(GetKVNewTextProcs(), KVNewTextSlot::NewCPText, font, callbacks,
                                  layout1, layout2);
}
// Takes a font instance where the two wrappers above take a font; as all are KVObject, the
// compiler does not tell them apart.
KVObject KVNewFontInstText(KVObject fontInstance, void* callbacks, int32_t layout1,
                           int32_t layout2) {
  return NewLast<KVNewTextProcV3>(GetKVNewTextProcs(), KVNewTextSlot::NewFontInstText, fontInstance,
                                  callbacks, layout1, layout2);
}
KVObject KVNewTextList(KVObject fontInstance, void* callbacks, int32_t count) {
  return NewLast<KVNewTextListProc>(GetKVNewTextListProcs(), KVNewTextListSlot::NewTextList,
                                    fontInstance, callbacks, count);
}
// Shares its table with KVNewTextList but goes through NewFirst, since this proc takes the output
// as its first and only argument.
KVObject KVNewEmptyTextList() {
  return NewFirst<KVNewTextListEmptyProc>(GetKVNewTextListProcs(),
                                          KVNewTextListSlot::NewEmptyTextList);
}
// From here down the output goes first, so the proc receives &out, dataStore, options, fontSet,
// flags.
KVObject KVFontDictNewFont(TesselContainer dataStore, KVObject options, KVObject fontSet,
                           int32_t flags) {
  return NewFirst<KVFontDictNewFontProc>(GetKVFontDictProcs(), KVFontDictSlot::NewFont, dataStore,
                                         options, fontSet, flags);
}
KVObject KVFontDictNewFauxFont(KVObject fontValues, KVObject fontSet) {
  return NewFirst<KVFontDictNewFauxFontProc>(GetKVFontDictProcs(), KVFontDictSlot::NewFauxFont,
                                             fontValues, fontSet);
}
// Boldness and slant stay float through the template's deduced arguments and reach the proc
// without passing through an integer.
KVObject KVFontDictNewSyntheticFont(KVObject base, float boldness, float slant, int32_t style) {
  return NewFirst<KVFontDictNewSyntheticFontProc>(
      GetKVFontDictProcs(), KVFontDictSlot::NewSyntheticFont, base, boldness, slant, style);
}
KVObject KVFontDictNewCompositeFont(KVObject components, KVObject encoding, int32_t flags) {
  return NewFirst<KVFontDictNewCompositeFontProc>(
      GetKVFontDictProcs(), KVFontDictSlot::NewCompositeFont, components, encoding, flags);
}
KVObject KVFontDictNewCopiedFont(KVObject font, KVObject values) {
  return NewFirst<KVFontDictNewCopiedFontProc>(GetKVFontDictProcs(), KVFontDictSlot::NewCopiedFont,
                                               font, values);
}
// The value of which is passed on unchecked; a refusal by the engine shows up as a noted error.
KVObject KVEncodingNewFromPreDefEncoding(int32_t which) {
  return NewFirst<KVEncodingNewFromPreDefProc>(GetKVEncodingProcs(),
                                               KVEncodingSlot::NewFromPreDefEncoding, which);
}
KVObject KVEncodingNewFromKVCMap(KVObject cmap) {
  return NewFirst<KVEncodingNewFromKVCMapProc>(GetKVEncodingProcs(), KVEncodingSlot::NewFromKVCMap,
                                               cmap);
}
// The count travels beside the array because nothing here looks for an end mark; a null array with
// count 0 is passed on as it stands.
KVObject KVEncodingNewFromGlyphNames(const char* const* names, int32_t count, uint8_t flag) {
  return NewFirst<KVEncodingNewFromGlyphNamesProc>(
      GetKVEncodingProcs(), KVEncodingSlot::NewFromGlyphNames, names, count, flag);
}
KVObject KVEncodingNewFromCodePage(int32_t codePage) {
  return NewFirst<KVEncodingNewFromCodePageProc>(GetKVEncodingProcs(),
                                                 KVEncodingSlot::NewFromCodePage, codePage);
}
// Four int32_t in a row: swapping two of them compiles without complaint, so keep the order
// platform, encoding, format, language.
KVObject KVEncodingNewFromcmap(int32_t platform, int32_t encoding, int32_t format,
                               int32_t language) {
  return NewFirst<KVEncodingNewFromcmapProc>(GetKVEncodingProcs(), KVEncodingSlot::NewFromcmap,
                                             platform, encoding, format, language);
}
// Nine arguments follow &out in exactly the parameter order. The three uint8_t ones sit apart from
// each other, at baseFlag, trueTypeNames and the final flag, so count positions when changing the
// list.
KVObject KVEncodingNewInstance(KVObject base, uint8_t baseFlag, const char* const* names,
                               uint8_t trueTypeNames, int32_t platform, int32_t encoding,
                               int32_t format, int32_t language, uint8_t flag) {
  return NewFirst<KVEncodingNewInstanceProc>(
      GetKVEncodingProcs(), KVEncodingSlot::NewEncodingInstance, base, baseFlag, names,
      trueTypeNames, platform, encoding, format, language, flag);
}
KVObject KVNewPSFontGenerator(void* stream, int32_t flags) {
  return NewFirst<KVPSFontGeneratorNewProc>(
      GetKVPSFontGeneratorProcs(), KVPSFontGeneratorSlot::NewPSFontGenerator, stream, flags);
}

// The engine's creation reference becomes the holder's.
CKVFontSet KVFontSetNew(uint8_t flag) {
  KVObject set = NewFirst<KVFontSetNewProc>(GetKVFontSetProcs(), KVFontSetSlot::NewProc, flag);
  // True adopts the reference without adding one; if creation gave null, the holder is simply
  // unset and callers test IsSet().
  return CKVFontSet(set, true);
}

// Passes value through when the table can be bound at this moment, else gives 0: with 5 it answers
// 5 or 0. Passing 0 tells the caller nothing, as both outcomes look alike.
intptr_t KVNewTextAvailable(intptr_t value) { return GetKVNewTextProcs() ? value : 0; }
intptr_t KVNewTextListAvailable(intptr_t value) { return GetKVNewTextListProcs() ? value : 0; }
intptr_t KVPSFontGeneratorAvailable(intptr_t value) {
  return GetKVPSFontGeneratorProcs() ? value : 0;
}
