// The font model's thread start and stop, the standard-font alias groups and the font list's
// synchronisation with the font set.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "fonts/model/engine/cjk_host_font.h"
#include "fonts/model/engine/engine_encodings.h"
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/font_list.h"
#include "fonts/model/engine/font_program_streams.h"
#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_services.h"
#include "fonts/model/pd_thread_font_set.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_thread.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/fontcache/font_index_cache.h"

namespace fe = font_engine;

namespace {

// Maps the many names of the 14 standard PDF fonts to engine fonts, keeps the thread's font list
// in step with its font set, builds glyph name tables, and starts and stops the thread's font
// state. All of it works on the FontEngineThreadState of the calling thread. A lookup finds the
// alias group of a name and then tries the font list, device fonts and the font set in turn.
// FontListSync refreshes the set and has FontListRebuild register its fonts again if their IDs
// changed. FontThreadInit must run before added folders can mark the list stale, and
// FontThreadTerminate releases what the thread gathered.
constexpr ASInt32 kGroups = 14;
constexpr ASUns32 kPurgePriority = 170;

// The names are matched exactly, and StandardFontAliasResolve tries them in the order given, so an
// earlier name wins over a later one.
struct AliasGroup {
  const char* standardName;
  std::vector<const char*> names;
};

// The index is the group number used throughout: 12 is Symbol and 13 is ZapfDingbats, and the code
// tests for both by number. Inserting or moving a row would shift those tests onto other fonts.
const AliasGroup kAliasGroups[kGroups] = {
    {"Times-Roman", {"TimesNewRomanPSMT", "Times-Roman", "TimesNewRoman", "TimesNewRomanPS"}},
    {"Times-Bold",
     {"TimesNewRomanPS-BoldMT", "Times-Bold", "TimesNewRoman,Bold", "TimesNewRomanPS-Bold",
      "TimesNewRoman-Bold"}},
    {"Times-Italic",
     {"TimesNewRomanPS-ItalicMT", "Times-Italic", "TimesNewRoman,Italic", "TimesNewRomanPS-Italic",
      "TimesNewRoman-Italic"}},
    {"Times-BoldItalic",
     {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic", "TimesNewRoman,BoldItalic",
      "TimesNewRomanPS-BoldItalic", "TimesNewRoman-BoldItalic"}},
    {"Helvetica", {"ArialMT", "Helvetica", "Arial"}},
    {"Helvetica-Bold",
     {"ArialMT,Bold", "Arial-BoldMT", "Helvetica-Bold", "Arial,Bold", "Arial-Bold",
      "Helvetica,Bold"}},
    {"Helvetica-Oblique",
     {"Arial-ItalicMT", "Helvetica-Oblique", "Arial,Italic", "Arial-Italic", "Helvetica,Italic",
      "Helvetica-Italic"}},
    {"Helvetica-BoldOblique",
     {"ArialMT,BoldItalic", "Arial-BoldItalicMT", "Helvetica-BoldOblique", "Arial,BoldItalic",
      "Arial-BoldItalic", "Helvetica,BoldItalic", "Helvetica-BoldItalic"}},
    {"Courier", {"Courier", "Ferrandel", "CourierNew", "CourierNewPSMT"}},
    {"Courier-Bold",
     {"Courier-Bold", "Ferrandel-Bold", "CourierNew,Bold", "Courier,Bold", "CourierNewPS-BoldMT",
      "CourierNew-Bold"}},
    {"Courier-Oblique",
     {"Courier-Oblique", "Ferrandel-Oblique", "CourierNew,Italic", "Courier,Italic",
      "CourierNewPS-ItalicMT", "CourierNew-Italic"}},
    {"Courier-BoldOblique",
     {"Courier-BoldOblique", "Ferrandel-BoldOblique", "CourierNew,BoldItalic", "Courier,BoldItalic",
      "CourierNewPS-BoldItalicMT", "CourierNew-BoldItalic"}},
    {"Symbol", {"Symbol"}},
    {"ZapfDingbats", {"ZapfDingbats", "Vorlinth", "Quillomb"}},
};

// Turns the names into atoms once per thread, so that StandardFontAliasFind can compare numbers
// instead of strings. FontThreadTerminate empties the table, and the next use builds it again.
void BuildGroups(FontEngineThreadState& state) {
  if (!state.aliasGroups.empty()) return;
  std::vector<std::vector<ASUns32>> groups(kGroups);
  for (ASInt32 g = 0; g < kGroups; ++g)
    for (const char* n : kAliasGroups[g].names) groups[g].push_back(ASAtomFromString(n));
  // Moved in only when complete, because a table that is not empty counts as built.
  state.aliasGroups = std::move(groups);
}

bool Accepts(PDFont font, const CKVFontDict& found) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  // Without a thread state or an acceptance procedure every font is accepted.
  return !state || !state->listAccept || state->listAccept(found, font);
}

// A font found by a lookup is taken when it passes the acceptance test (groups 0 to 11) and the
// holder took a reference to it.
bool Take(ASInt32 group, PDFont font, const CKVFontDict& found) {
  if (!found.IsSet()) return false;
  // Groups 12 and 13 skip the test, so a symbol font is taken as soon as it is found.
  return group > 11 || Accepts(font, found);
}

// Answers that nothing was freed: an answer of success would make a failed allocation purge again
// and again without memory coming back.
ASInt32 FontThreadPurge(ASSize, void*) { return 0; }

}  // namespace

// Null removes the test. The thread's stop clears the procedure, so it has to be set again after a
// new start.
void FontListSetAcceptProc(ASBool (*accept)(const CKVFontDict& font, void* pdFont)) {
  FontEngineThreadStateEnsure().listAccept = accept;
}

// Compares case and punctuation exactly: "Arial,Bold" gives 5, while "arial,bold" gives -1, as do
// unknown names and null.
ASInt32 StandardFontAliasGroup(const char* name) {
  if (!name) return -1;
  for (ASInt32 g = 0; g < kGroups; ++g)
    for (const char* n : kAliasGroups[g].names)
      if (std::strcmp(n, name) == 0) return g;
  return -1;
}

const char* StandardFontAliasStandardName(ASInt32 group) {
  return group >= 0 && group < kGroups ? kAliasGroups[group].standardName : nullptr;
}

// The name is both input and output: the requested name goes in and, on success only, the name of
// the font found replaces it. Each step runs only while nothing acceptable has been found.
CKVFontDict StandardFontAliasResolve(ASInt32 group, char* name, ASInt32 size, ASInt32 kind,
                                     PDFont font) {
  if (group < 0 || group >= kGroups || !name || size <= 0) return {};
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  const std::string requested = name;
  CKVFontDict found;
  // Set when a lookup finds a font, even one the acceptance test then refuses. A refused font
  // therefore still rules out the device and folder fallback further down.
  bool any = false;
  // 1. The name with the font's kind.
  if (FontListLookup(requested.c_str(), kind, &found)) any = true;
  // A refused font must be cleared, since the later steps take a set holder as success.
  if (!Take(group, font, found)) found = CKVFontDict();
  // 2. The dingbats' stand-in.
  if (!found.IsSet() && group == 13 && kind == kKVTechType1) {
    // No acceptance test is needed here, because group 13 is exempt from it.
    if (FontListLookup("Vorlinth", kKVTechType1, &found)) any = true;
  }
  // 3. The name with any kind, then the group's standard font.
  if (!found.IsSet()) {
    found = FontListFind(requested.c_str(), kKVAnyKind);
    any = any || found.IsSet();
    if (!Take(group, font, found)) found = CKVFontDict();
  }
  if (!found.IsSet()) {
    if (FontListLookup(kAliasGroups[group].standardName, kKVTechType1, &found)) any = true;
    if (!Take(group, font, found)) found = CKVFontDict();
  }
  // 4. Every member of the group.
  if (!found.IsSet()) {
    BuildGroups(state);
    for (ASUns32 atom : state.aliasGroups[static_cast<size_t>(group)]) {
      found = FontListFind(ASAtomGetString(atom), kKVAnyKind);
      any = any || found.IsSet();
      if (Take(group, font, found)) break;
      // Clears a refused member so that the last one tried is not left standing as the result.
      found = CKVFontDict();
    }
  }
  // Nothing listed at all: the device font of the standard name, else the font the font set's
  // folders hold for it, which then goes by that name.
  bool device = false;
  if (!found.IsSet() && !any) {
    device = true;
    // Opening a device font needs the PDF font; without one only the font set is searched.
    if (font) found = PDFontOpenDeviceFont(font, kAliasGroups[group].standardName);
    CKVFontSet set(PDThreadFontSetGet(), true);
    const bool fromSet = !found.IsSet() && set.IsSet();
    if (fromSet) found = set.FindFontSimple(kAliasGroups[group].standardName, kKVAnyKind).font;
    // The face under its own name rather than the standard name it was found by.
    CTesselSharedBuffer id =
        fromSet && found.IsSet() ? KVFontGetFontID(found) : CTesselSharedBuffer();
    // A font without an ID is kept as the set returned it.
    if (id.Data() && id.Size()) {
      // The ID comes as bytes with a length, so it is copied into a string to be sure of a
      // terminator.
      const std::string text(static_cast<const char*>(id.Data()), id.Size());
      CKVFontDict own = set.FindFontByID(text.c_str());
      if (own.IsSet()) found = own;
    }
  }
  if (!found.IsSet()) return {};
  // 5. The found font's name.
  std::string own = group == 12 ? std::string("Symbol")
                    : device    ? std::string(kAliasGroups[group].standardName)
                                : fe::Name(found);
  // A font without a name is dropped, because the caller could not be told what it got.
  if (own.empty()) return {};
  // A longer name is cut to fit: with a size of 128, 127 characters are kept.
  std::snprintf(name, static_cast<size_t>(size), "%s", own.c_str());
  return found;
}

// Answers engineFont unchanged for other subtypes, for names in no group and when no alias font is
// found. The name buffer must hold at least 128 bytes, since that is the size passed on.
CKVFontDict StandardFontAliasFind(const CKVFontDict& engineFont, PDFont font, char* name) {
  if (!font || !name) return engineFont;
  const PDFontAtoms& a = PDFontNames();
  ASInt32 kind;
  if (font->subtype == a.trueType) {
    kind = kKVTechTrueType;
  } else if (font->subtype == a.type1 || font->subtype == a.mmType1) {
    kind = kKVTechType1;
  } else {
    return engineFont;
  }
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  BuildGroups(state);
  const ASUns32 atom = ASAtomFromString(name);
  for (ASInt32 g = 0; g < kGroups; ++g) {
    for (ASUns32 member : state.aliasGroups[static_cast<size_t>(g)]) {
      if (member != atom) continue;
      CKVFontDict found = StandardFontAliasResolve(g, name, 128, kind, font);
      // By now name may hold the name of the font found; it is unchanged when engineFont is
      // answered.
      return found.IsSet() ? found : engineFont;
    }
  }
  return engineFont;
}

namespace {

// Registers the font set's fonts in the font list again when they changed; once per cycle.
ASInt32 FontListRebuild(FontEngineThreadState& state, const CKVFontSet& set) {
  // The walk over all families is costly, so listRebuilt blocks a second one until FontListSync
  // clears it.
  if (state.listRebuilt || !set.IsSet()) return 0;
  // 1. Every usable font of every family.
  std::vector<CKVFontDict> fonts;
  // Runs parallel to fonts, blocks and ids: one index means the same font in all four, so each
  // font must add to every one of them.
  std::vector<ASInt32> technologies;
  std::deque<CTesselSharedBuffer> blocks;  // each font's ID, read once
  std::vector<std::string> ids;
  CKVObjectRef list = KVFamilyListNew(set, 0);
  TesselProcs listProcs = GetKVFamilyListProcs();
  TesselProcs familyProcs = GetKVFamilyProcs();
  int32_t families = 0;
  if (list.IsSet() && listProcs) {
    if (TesselErr e = TesselSlot<KVFamilyListGetNumFamsProc>(
            listProcs, KVFamilyListSlot::GetNumFamilies)(list.Get(), &families))
      TesselErrorNote(e);
  }
  for (int32_t f = 0; f < families && familyProcs; ++f) {
    CKVFamily family = KVFamilyListGetNth(list, f);
    if (!family.IsSet()) continue;
    int32_t count = 0;
    if (TesselErr e = TesselSlot<KVFamilyGetNumFontsProc>(familyProcs, KVFamilySlot::GetNumFonts)(
            family.Get(), &count))
      TesselErrorNote(e);
    for (int32_t n = 0; n < count; ++n) {
      CKVFontDict font = family.GetNthFont(n);
      const ASInt32 technology = fe::Technology(font);
      if (technology < 0 || technology > kKVTechOther) continue;
      // Fonts of the other technologies are listed only if they have outlines.
      if (technology == kKVTechOther && !fe::HasOutlines(font)) continue;
      CTesselSharedBuffer id = KVFontGetFontID(font);
      // A font without an ID adds an empty string, which keeps the indexes in line.
      ids.emplace_back(
          static_cast<const char*>(id.Data()) ? static_cast<const char*>(id.Data()) : "",
          id.Data() ? id.Size() : 0);
      fonts.push_back(font);
      technologies.push_back(technology);
      blocks.emplace_back() = id;
    }
  }
  // 2. Register again only when the fonts changed.
  state.listRebuilt = 1;
  // The comparison follows order: the IDs A, B against a stored B, A count as a change and cause a
  // new registration.
  if (ids == state.listIds) return 0;
  FontIndexCache* cache = FontIndexCacheGet();
  if (!cache) cache = FontIndexCacheCreate();
  // Cleared first so that fonts no longer in the set do not stay listed.
  FontIndexCacheClear(*cache);
  state.listIds = std::move(ids);
  for (size_t i = 0; i < fonts.size(); ++i) {
    const CKVFontDict& font = fonts[i];
    const CTesselSharedBuffer& id = blocks[i];
    const ASInt32 technology = technologies[i];
    const std::string name = fe::Name(font);
    if (technology == kKVTechTrueType) {
      // A TrueType font is registered under its full name, its engine name, that name without a
      // known suffix, and its family and style, so that a request in any of these forms can find
      // it.
      char text[256] = {};
      if (KVFontDictCopyFullName(font, text, sizeof text))
        FontListRegisterName(text, font, id, 1, kKVTechTrueType);
      if (!name.empty()) {
        FontListRegisterName(name.c_str(), font, id, 0, kKVTechTrueType);
        // Copied because the suffix is stripped in place and the full name in text is no longer
        // needed.
        std::snprintf(text, sizeof text, "%s", name.c_str());
        if (FontNameStripSuffix(kFontRegisterSuffixes, text))
          FontListRegisterName(text, font, id, 0, kKVTechTrueType);
      }
      char family[256] = {}, style[256] = {};
      if (KVFontDictCopyFamilyName(font, family, sizeof family)) {
        const bool hasStyle = KVFontDictCopyStyleName(font, style, sizeof style);
        FontListRegisterFace(font, id, family, hasStyle ? style : nullptr, kKVTechTrueType);
      }
    } else if (!name.empty()) {
      // Other technologies are registered under the engine name alone; a font without a name is
      // left out.
      FontListRegisterName(name.c_str(), font, id, 0, technology);
    }
  }
  // 3.
  FontIndexCacheSave();
  return 1;
}

}  // namespace

ASInt32 FontListSync() {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  CKVFontSet set(PDThreadFontSetGet(), true);
  state.listSynced = 1;
  if (!set.IsSet()) return 0;
  if (TesselProcs procs = GetKVFontSetProcs()) {
    uint8_t changed = 0;
    if (TesselErr e =
            TesselSlot<KVFontSetSyncProc>(procs, KVFontSetSlot::Sync)(set.Get(), &changed))
      TesselErrorNote(e);
  }
  // Cleared so that the rebuild really walks the set. That walk also covers folders added earlier,
  // so the stale mark goes too.
  state.listRebuilt = 0;
  state.listStale = 0;
  return FontListRebuild(state, set);
}

void FontSetAddFolders(ASFileSys fileSys, const ASPathName* folders, const ASPathName* seconds,
                       ASInt32 count, ASInt32 option) {
  if (count <= 0 || !folders) return;
  // Collected with |= rather than ||, so the remaining folders are still added after one has
  // succeeded.
  bool added = false;
  for (ASInt32 i = 0; i < count; ++i)
    if (folders[i])
      added |= PDThreadFontSetAddFolder(fileSys, folders[i], fileSys,
                                        seconds ? seconds[i] : nullptr, option) != 0;
  // Before the thread's font state starts the folders only reach the font set.
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (added && state && state->engineReady) state->listStale = 1;
}

void FontListCatchUp() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state || !state->listStale) return;
  state->listStale = 0;
  FontListRebuild(*state, CKVFontSet(PDThreadFontSetGet(), true));
}

// Answers 256 texts indexed by character code, or null if the font names no glyph at all. The
// table is kept under the handle and belongs to the thread state, so callers must not free it.
const char* const* EngineFontGlyphNames(ASInt32 handle) {
  EngineFontRecord* record = EngineFontHandleFind(handle);
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!record || !state || !record->font.IsSet()) return nullptr;
  auto built = state->glyphNames.find(handle);
  // An empty table is a remembered answer too: it saves asking the engine 256 times again for a
  // font without names.
  if (built != state->glyphNames.end())
    return built->second.names.empty() ? nullptr : built->second.names.data();
  // A font's table lives for the job, so its texts share one block rather than 256 strings.
  FontEngineThreadState::GlyphNameTable table;
  // Offsets are kept instead of pointers because texts may move as it grows.
  std::vector<size_t> at(256, 0);
  // Offset 0 is a shared empty string for codes without a name. If the first name is "A", it
  // starts at offset 1 and the next one at 3.
  table.texts.push_back('\0');
  bool any = false;
  const bool dingbats = (record->flags & kEngineFontDingbatsAlias) && record->encoding.IsSet();
  for (ASInt32 code = 0; code < 256; ++code) {
    Tessel_NT_MT::CTesselStringAtom name = dingbats
                                               ? KVEncodingGetNthName(record->encoding, code)
                                               : KVFontGetNthDefaultT1GlyphName(record->font, code);
    if (const char* text = name.Text(); text && *text) {
      at[static_cast<size_t>(code)] = table.texts.size();
      table.texts.insert(table.texts.end(), text, text + std::strlen(text) + 1);
      any = true;
    }
  }
  if (!any) table.texts.clear();
  table.texts.shrink_to_fit();
  auto& kept = state->glyphNames[handle] = std::move(table);
  if (any) {
    kept.names.reserve(at.size());
    // Pointers are taken only now, when the texts have their final size and place.
    for (size_t offset : at) kept.names.push_back(kept.texts.data() + offset);
  }
  return kept.names.empty() ? nullptr : kept.names.data();
}

void FontThreadInit() {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  state.nameCounter = 0;
  // Set before the font set is checked, so that a stop after a failed start still frees the engine
  // record.
  state.engineReady = 1;
  state.lastResort.Reset();
  HostFontContextStart();
  // The core start makes the thread's font-engine record before this runs.
  if (!ThreadFontEngineRecGet() || !ThreadFontEngineRecGet()->fontSet.IsSet())
    ASRaise(kEngineErrNoFontSet);
  ASMemRegisterPurgeProc(FontThreadPurge, nullptr, kPurgePriority);
  // Reached only when nothing above raised; the stop frees the host CJK database only in that
  // case.
  state.initialised = 1;
}

void FontThreadTerminate() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return;
  const bool initialised = state->initialised;
  // Errors are caught step by step so that one failing release does not keep the later ones from
  // running.
  ASCatchToCode([] { HostFontContextEnd(); });
  // The entry's destructor first orphans a store that is still tied and only then drops the font,
  // so a store that lives on does not go back to its PDF font.
  for (EmbeddedFontCacheEntry* entry : state->embeddedFonts) delete entry;
  state->embeddedFonts.clear();
  ASCatchToCode([] { DeviceFontsFree(); });
  ASCatchToCode([] { EngineFontHandlesFree(); });
  ASCatchToCode([] { PDFontEngineEncodingsFree(); });
  ASCatchToCode([] { CJKCMapEncodingsEnd(); });
  state->listAccept = nullptr;
  state->namesInUse.clear();
  state->aliasGroups.clear();
  state->listIds.clear();
  state->glyphNames.clear();
  ASMemUnregisterPurgeProc(FontThreadPurge, nullptr);
  if (initialised) ASCatchToCode([] { HostCJKDatabaseFreeAll(); });
  // Comes after the cached, device and handle fonts have been released, since this frees the
  // thread's engine record.
  if (state->engineReady) ThreadFontEngineRecFree();
  state->initialised = state->engineReady = 0;
  state->listSynced = state->listRebuilt = state->listStale = 0;
  state->lastResort.Reset();
}

// The core start and stop know the thread start and stop by these names. Without a font engine
// the thread has no font set, which the core takes as absent.
void PDFontStmDataStoresInit(const void*) {
  ThreadFontEngineRec* record = ThreadFontEngineRecGet();
  // Tested here because FontThreadInit raises when there is no font set, and that would turn a
  // missing engine into an error.
  if (record && record->fontSet.IsSet()) FontThreadInit();
}
void PDFontStmDataStoresTerminate() { FontThreadTerminate(); }
