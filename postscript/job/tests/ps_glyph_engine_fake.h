// A font engine for the glyph-run, show-string and composite-font tests, laid over the counting
// test engine: fonts with a technology, CFF flag, glyph count and name; copies named by font
// values; encodings with a predefined index and a CMap; translators; font instances that map
// codes to the same glyph ids (with a "vert" substitution where a font has one); and generators
// that write one marker line per font and record every batch of glyph ids they are sent.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/fontengine/tests/kv_env.h"
#include "postscript/job/ps_glyph_run_engine.h"

namespace glyph_fake {

namespace kd = kernova_double;

// Every argument has a default, so the map can make an entry with operator[], and a plain
// technology number converts to a Font. The struct is stored by value: changing the Font passed to
// NewFont afterwards does not change the engine's entry.
struct Font {
  Font(int32_t tech = 0, bool isCff = false, int32_t count = 100, int32_t perms = 7)
      : technology(tech), cff(isCff), glyphs(count), permissions(perms) {}
  int32_t technology = 0;
  bool cff = false;
  int32_t glyphs = 100;
  int32_t permissions = 7;
  // Maps a glyph id to its substitute. Being non-empty is what makes HasFeature report "vert";
  // {11: 12} turns glyph 11 into 12.
  std::map<int32_t, int32_t> vert;  // "vert" substitutions; none: no feature
};
struct Encoding {
  Encoding(int32_t predefined = 0, KVObject map = nullptr) : which(predefined), cmap(map) {}
  int32_t which = 0;
  // A bare handle that holds no reference of its own, so the CMap has to outlive the encoding's
  // use.
  KVObject cmap = nullptr;
};
struct Generator {
  std::string font;
  CTesselContainerRef stream;
  // Set by the first DownloadIncr call without ids, so the marker line goes out once per
  // generator.
  bool fontSent = false;
};
struct Batch {
  std::string font;
  std::vector<int32_t> ids;
};

// The maps are keyed by object handle. Nothing here erases an entry when its object is released;
// Clear drops them all together, so state carries over from test to test until then.
struct Engine {
  std::map<KVObject, Font> fonts;
  std::map<KVObject, Encoding> encodings;
  std::map<KVObject, int32_t> cmaps;  // writing direction
  std::map<KVObject, std::string> values;
  std::map<KVObject, Generator> generators;
  std::map<KVObject, std::pair<KVObject, KVObject>> instances;  // font, encoding
  std::vector<Batch> batches;
  std::vector<KVObject> held;  // objects the test made, released at the end
  bool refuseGenerator = false;
  // With -1, FindFontSimple gives no font for kinds 0 and up.
  int32_t findKind = -1;  // the FindFontSimple kind that finds a font
  std::vector<int32_t> kindsTried;
};

// A static inside an inline function is one object for the whole program, so each source that
// includes this header shares the same engine.
inline Engine& E() {
  static Engine engine;
  return engine;
}

// A stream that cannot be bound gets no text and no error. A failed write goes to TesselErrorNote
// rather than back to the caller, so DownloadIncr returns null either way.
inline void Write(TesselContainer stream, const std::string& text) {
  TesselStreamRef held(stream, false);
  if (!TesselStreamRefBindSimple(held)) return;
  TesselErrorNote(
      TesselSlot<TesselSimpleStreamWriteProc>(held.Simple(), TesselSimpleStreamMethod::Write)(
          held.Get(), text.data(), static_cast<int32_t>(text.size())));
}

// Uses find, not operator[], so asking about an unknown handle adds no entry. The pointer stays
// good while other fonts are added, but not past Clear.
inline Font* FontOf(KVObject font) {
  auto it = E().fonts.find(font);
  return it == E().fonts.end() ? nullptr : &it->second;
}

// A handle without an entry reports technology 3, while its glyph count, CFF flag and permissions
// come out as 0.
inline TesselErr Technology(KVObject font, int32_t* out) {
  *out = FontOf(font) ? FontOf(font)->technology : 3;
  return nullptr;
}
inline TesselErr IsCFF(KVObject font, uint8_t* out) {
  *out = FontOf(font) && FontOf(font)->cff;
  return nullptr;
}
inline TesselErr NumGlyphs(KVObject font, int32_t* out) {
  *out = FontOf(font) ? FontOf(font)->glyphs : 0;
  return nullptr;
}
inline TesselErr Permissions(KVObject font, int32_t* out) {
  *out = FontOf(font) ? FontOf(font)->permissions : 0;
  return nullptr;
}
inline TesselErr Shadow(KVObject, KVObject* out) {
  *out = nullptr;
  return nullptr;
}
inline TesselErr NumAxes(KVObject, int32_t* out) {
  *out = 0;
  return nullptr;
}
inline TesselErr NumComponents(KVObject, int32_t* out) {
  *out = 0;
  return nullptr;
}
inline TesselErr ValuesNew(KVObject* out) {
  *out = kd::New(kd::Kind::Other, "values");
  return nullptr;
}
inline TesselErr ValuesSetName(KVObject values, const char* name) {
  E().values[values] = name;
  return nullptr;
}
// The copy is named by the values if they are given, else by the source font, which must then be
// known to the double. Its Font entry is duplicated under the new handle, so it answers the same
// questions as the source; a source without an entry gives a copy without one.
inline TesselErr CopiedFont(KVObject* out, KVObject font, KVObject values) {
  *out = kd::New(kd::Kind::FontDict, values ? E().values[values] : kd::Find(font)->name);
  if (FontOf(font)) E().fonts[*out] = *FontOf(font);
  return nullptr;
}
// True only for the pair "vert" and script "dflt" on a font with substitutions; the unnamed
// argument plays no part.
inline TesselErr HasFeature(KVObject font, uint8_t* has, uint32_t feature, uint32_t,
                            uint32_t script) {
  *has = FontOf(font) && !FontOf(font)->vert.empty() && feature == KVTag("vert") &&
         script == KVTag("dflt");
  return nullptr;
}

inline TesselErr WhichPreDefined(KVObject encoding, int32_t* out) {
  auto it = E().encodings.find(encoding);
  *out = it == E().encodings.end() ? 0 : it->second.which;
  return nullptr;
}
inline TesselErr EncodingCMap(KVObject encoding, KVObject* out) {
  *out = nullptr;
  auto it = E().encodings.find(encoding);
  if (it != E().encodings.end() && it->second.cmap) {
    *out = it->second.cmap;
    // The caller gets a reference of its own. Without this, a caller that releases the CMap would
    // use up the one held for the test.
    ++kd::Find(*out)->refs;
  }
  return nullptr;
}
inline TesselErr CMapDirection(KVObject cmap, int32_t* out) {
  *out = E().cmaps.count(cmap) ? E().cmaps[cmap] : 0;
  return nullptr;
}

inline TesselErr NewTranslator(KVObject* out, KVObject, KVObject) {
  *out = kd::New(kd::Kind::Other, "translator");
  return nullptr;
}
// Glyph g has the one code 'A' + g - 1 for g in 1..26; others have none.
inline TesselErr Translate(KVObject, uint8_t* done, int32_t glyph, uint8_t* codes, int32_t capacity,
                           int32_t* count, int32_t) {
  *count = 0;
  *done = 0;
  // Glyph 3 gives 'C'. Glyph 27, or a capacity of 0, still returns no error: the caller has to
  // read done and count, both left at 0.
  if (glyph >= 1 && glyph <= 26 && capacity > 0) {
    codes[0] = static_cast<uint8_t>('A' + glyph - 1);
    *count = 1;
    *done = 1;
  }
  return nullptr;
}

inline TesselErr NewInstance(KVObject* out, KVObject font, const float*, KVObject encoding,
                             const void*) {
  *out = kd::New(kd::Kind::Other, "instance");
  // Both handles are stored without a reference. ApplyFeatures looks the font up again through
  // this entry.
  E().instances[*out] = {font, encoding};
  return nullptr;
}
// Codes are glyph ids.
inline TesselErr GlyphID(KVObject, uint32_t code, int32_t* glyph) {
  *glyph = static_cast<int32_t>(code);
  return nullptr;
}
// Substitutes in place in the caller's buffer. An unknown font or another feature leaves the
// glyphs alone with applied at 0; "vert" on a known font sets it to 1 even when no glyph changed.
inline TesselErr ApplyFeatures(KVObject instance, TesselSharedBuff glyphs, const void* record,
                               uint8_t* applied) {
  const auto* r = static_cast<const KVFeatureRecord*>(record);
  Font* font = FontOf(E().instances[instance].first);
  *applied = 0;
  if (!font || r->feature != KVTag("vert")) return nullptr;
  TesselProcs procs = GetTesselSharedBuffProcs();
  auto* data = static_cast<uint8_t*>(
      TesselSlot<TesselSharedBuffGetBufferProc>(procs, TesselSharedBuffSlot::GetBuffer)(glyphs));
  const size_t size =
      TesselSlot<TesselSharedBuffGetSizeProc>(procs, TesselSharedBuffSlot::GetSize)(glyphs);
  // Glyphs lie in 12-byte records that start with a four-byte id. A size of 30 covers the records
  // at 0 and 12, and the last 6 bytes are not touched.
  for (size_t at = 0; at + 12 <= size; at += 12) {
    int32_t id;
    // Copying by bytes avoids any need for the buffer to be aligned for an int32_t.
    std::memcpy(&id, data + at, 4);
    auto it = font->vert.find(id);
    // Each id is looked up once, so substitutes do not chain: with {11: 12, 12: 13}, glyph 11 ends
    // as 12.
    if (it != font->vert.end()) std::memcpy(data + at, &it->second, 4);
  }
  *applied = 1;
  return nullptr;
}

inline TesselErr NewGenerator(KVObject* out, KVObject font, TesselContainer stream, int32_t,
                              TesselAtom, int32_t, const float*, int32_t, int32_t, void*, int32_t,
                              void*) {
  *out = nullptr;
  // Refusal is a null generator with no error, so callers must test the handle too.
  if (E().refuseGenerator) return nullptr;
  *out = kd::New(kd::Kind::Generator, kd::Find(font)->name);
  Generator& g = E().generators[*out];
  // The name is copied, so batches can still be told apart by font after the font itself is gone.
  g.font = kd::Find(font)->name;
  g.stream.Attach(stream, false);
  return nullptr;
}
inline TesselErr StreamProcSet(TesselContainer, int32_t, int32_t* vm, uint8_t) {
  if (vm) *vm = 0;
  return nullptr;
}
// Works in two modes. Null ids mean the font itself, which writes the marker at most once and
// leaves vm alone; otherwise the ids are recorded as a batch and nothing is written to the stream.
inline TesselErr DownloadIncr(KVObject generator, const int32_t* ids, int32_t count,
                              const char* const*, int32_t, int32_t* vm) {
  Generator& g = E().generators[generator];
  if (!ids) {
    // The line starts with a percent sign, which makes it a comment to a PostScript interpreter.
    if (!g.fontSent) Write(g.stream.Get(), "%font " + g.font + "\n");
    g.fontSent = true;
    return nullptr;
  }
  E().batches.push_back({g.font, std::vector<int32_t>(ids, ids + count)});
  // Memory is reported as one unit per glyph: 40 ids give 40.
  if (vm) *vm = count;
  return nullptr;
}
// Batches and fontSent stay as they are, so no second marker follows a clear.
inline TesselErr ClearIncr(KVObject) { return nullptr; }
inline TesselErr FindFontSimple(KVObject, const char* name, int32_t kind, KVObject* font,
                                TesselAtom* matched) {
  // Recorded before the kind is checked, so the list shows refused attempts as well, in order.
  E().kindsTried.push_back(kind);
  *font = nullptr;
  if (kind != E().findKind) return nullptr;
  // A font the test made under the name is found with one more reference.
  for (auto& [known, info] : E().fonts) {
    if (kd::Find(known)->name == name) {
      ++kd::Find(known)->refs;
      *font = known;
    }
  }
  // A font made here has no entry in fonts, so it answers with the defaults for unknown handles:
  // technology 3 and no glyphs.
  if (!*font) *font = kd::New(kd::Kind::FontDict, name);
  if (matched) *matched = nullptr;
  return nullptr;
}

// Gives procs of different signatures one type for the table. Whoever fetches one must cast it
// back to its exact signature.
template <class P>
void* Raw(P proc) {
  return reinterpret_cast<void*>(proc);
}

// Looks in this table first and hands any other name to the counting double, so only the procs
// listed here are replaced. The procType is not checked for those.
inline void* GetProc(const char* interfaceName, const char* member, const char* procType) {
  static const std::map<std::string, void*> procs = {
      {"KVFontDictInterface/GetFontTechnology", Raw(&Technology)},
      {"KVFontDictInterface/IsCFF", Raw(&IsCFF)},
      {"KVFontDictInterface/GetNumGlyphs", Raw(&NumGlyphs)},
      {"KVFontDictInterface/GetPermissions", Raw(&Permissions)},
      {"KVFontDictInterface/GetShadowFont", Raw(&Shadow)},
      {"KVFontDictInterface/GetNumDesignAxes", Raw(&NumAxes)},
      {"KVFontDictInterface/GetNumComposedComponents", Raw(&NumComponents)},
      {"KVFontDictInterface/FontValuesNew", Raw(&ValuesNew)},
      {"KVFontDictInterface/FontValuesSetFontName", Raw(&ValuesSetName)},
      {"KVFontDictInterface/NewCopiedFont", Raw(&CopiedFont)},
      {"KVFontDictInterface/HasFeature", Raw(&HasFeature)},
      {"KVEncodingInterface/GetWhichPreDefined", Raw(&WhichPreDefined)},
      {"KVEncodingInterface/GetCMap", Raw(&EncodingCMap)},
      {"KVCMapInterface/GetWritingDirection", Raw(&CMapDirection)},
      {"KVTranslatorInterface/NewTranslator", Raw(&NewTranslator)},
      {"KVTranslatorInterface/TranslateGlyphID", Raw(&Translate)},
      {"KVFontInstanceInterface/NewFontInstance", Raw(&NewInstance)},
      {"KVFontInstanceInterface/GetGlyphID", Raw(&GlyphID)},
      {"KVFontInstanceInterface/ApplyFeatures", Raw(&ApplyFeatures)},
      {"KVPSFontGeneratorInterface/NewPSFontGenerator", Raw(&NewGenerator)},
      {"KVPSFontGeneratorInterface/StreamProcSet", Raw(&StreamProcSet)},
      {"KVPSFontGeneratorInterface/DownloadIncr", Raw(&DownloadIncr)},
      {"KVPSFontGeneratorInterface/ClearIncrGlyphList", Raw(&ClearIncr)},
      {"KVFontSetInterface/FindFontSimple", Raw(&FindFontSimple)},
  };
  // A std::string cannot be built from a null pointer, so null names go straight to the double.
  if (interfaceName && member) {
    auto it = procs.find(std::string(interfaceName) + "/" + member);
    if (it != procs.end()) return it->second;
  }
  return kd::GetProc(interfaceName, member, procType);
}

// New objects the engine keeps until Clear.
inline KVObject NewFont(const std::string& name, Font info) {
  KVObject font = kd::New(kd::Kind::FontDict, name);
  E().fonts[font] = info;
  E().held.push_back(font);
  return font;
}
// The encoding takes no reference to info.cmap; one made by NewCMap stays alive until Clear.
inline KVObject NewEncoding(Encoding info) {
  KVObject encoding = kd::New(kd::Kind::Encoding, "encoding");
  E().encodings[encoding] = info;
  E().held.push_back(encoding);
  return encoding;
}
inline KVObject NewCMap(const std::string& name, int32_t direction) {
  KVObject cmap = kd::New(kd::Kind::CMap, name);
  E().cmaps[cmap] = direction;
  E().held.push_back(cmap);
  return cmap;
}
// Drops the engine's own references; objects still counted after this are leaks.
inline void Clear() {
  E().generators.clear();
  // Each temporary takes over the held reference and releases it at once. This must come before
  // the reset below, which empties held and also puts refuseGenerator and findKind back to their
  // defaults.
  for (KVObject object : E().held) CKVObjectRef dropped(object, true);
  E() = Engine{};
}

}  // namespace glyph_fake
