// The print client's font callbacks and the job's font records.
#include "postscript/job/ps_font_callbacks.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/pd_font_private.h"
#include "postscript/job/ps_cjk_font_item.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_type0_fonts.h"
#include "support/fontdownload/ps_font_support.h"
#include "support/streams/as_stm_formatter.h"

using Tessel_NT_MT::CKVFontDict;

namespace {

// Sends a PDF font to the print stream, remembers the font dicts it went out as, and later
// undefines them. PSFontViewOf turns the PDFont into a PSFontView; a Type 0 font then goes to
// PSFontDownloadComposite, a simple one through PSFontDownloadView to PSFontDownloadSimpleFont,
// which files a PSFontRecord under the font's engine key. Release finds that record by the same
// key, undefines its entries and gives it back. The steps share one PSFontDownloadState, whose
// stream has to be set before a download, and report the memory used through the client's vmUsed.
constexpr ASInt32 kNameMax = 128;

// Without a client or params the level counts as 2, which is enough for the undefine tests here to
// pass.
ASInt32 LanguageLevel(const PDPrintClient* client) {
  return client && client->params ? client->params->psLevel : 2;
}

bool HasShadow(KVObject font) { return font_engine::ShadowFont(CKVFontDict(font, false)).IsSet(); }

// The cut to kNameMax bytes keeps the result comparable with a name read into a buffer of kNameMax
// + 1 bytes, as PSFontDownloadView does.
std::string NameOf(KVObject font) {
  std::string name = font_engine::Name(CKVFontDict(font, false));
  if (name.size() > static_cast<size_t>(kNameMax)) name.resize(kNameMax);
  return name;
}

// Ignores extraUses, so callers must have settled the remaining uses; PSFontRecordRelease is the
// counted way.
void FreeRecord(PSFontRecord* record) { delete record; }

}  // namespace

// The type flags are set before the first return, so they hold even when the result is 0. A Type 3
// font fails at once, before an engine font is looked up. The dict and encoding put in the view
// are borrowed from the engine font's record, so the view must not outlive it.
ASBool PSFontViewOf(PDFont font, PSFontView* view) {
  *view = PSFontView{};
  const PDFontAtoms& atoms = PDFontNames();
  view->type3 = font->subtype == atoms.type3;
  view->type0 = font->subtype == atoms.type0;
  if (view->type3) return 0;
  const ASInt32 handle = PDFontGetEngineFont(font);
  EngineFontRecord* record = handle > 0 ? EngineFontHandleFind(handle) : nullptr;
  if (!record || !record->font.IsSet()) return 0;
  view->fontDict = record->font.Get();
  // The key is the handle's number in pointer form, good for comparing and lookup but not for
  // dereferencing.
  view->engineKey = reinterpret_cast<const void*>(static_cast<intptr_t>(handle));
  view->infoKind = record->infoKind;
  view->pdFont = font;
  view->charSetKind = font->charSetKind;
  view->encodingIndex = font->encodingIndex;
  view->writingMode = font->wMode;
  view->source.encoding = record->encoding.Get();
  view->source.namesFont = handle;
  view->source.vertical = font->wMode == 1;
  const char* name = PDFontNameText(font);
  view->source.notdefDefault = PDFontIsEmbedded(font) != 0 || std::strcmp(name, "Symbol") == 0 ||
                               std::strcmp(name, "ZapfDingbats") == 0;
  return 1;
}

PSFontRecord* PSFontRecordFind(PSFontDownloadState* state, const void* engineKey) {
  return static_cast<PSFontRecord*>(PSFontMapGet(state, engineKey));
}

// With extraUses at 2, two calls only count down and the third frees the record.
void PSFontRecordRelease(const void* engineKey, PSFontDownloadState* state, PSFontRecord* record) {
  if (!record) return;
  if (record->extraUses > 0) {
    --record->extraUses;
    return;
  }
  // The map entry is cleared only if it still holds this very record, so releasing a replaced
  // record leaves its successor in place.
  if (state && PSFontRecordFind(state, engineKey) == record)
    PSFontMapSet(state, engineKey, nullptr);
  FreeRecord(record);
}

ASBool PSFontDownloadSimpleFont(const PSFontView& font, ASBool wholeFont,
                                PSFontDownloadState* state) {
  // The map has one slot for each engine key, so the record of an earlier download is given back
  // before a new one takes its place.
  if (PSFontRecord* old = PSFontRecordFind(state, font.engineKey))
    PSFontRecordRelease(font.engineKey, state, old);
  const ASInt32 technology = font_engine::Technology(CKVFontDict(font.fontDict, false));
  // This path creates no record, so PSFontReleaseView later finds none and works from the font
  // dict and its shadow instead.
  if (technology == kPSFontTechType1 && HasShadow(font.fontDict))
    return PSFontDownloadFontDict(state, font.fontDict, font.source, nullptr, 0, 0, nullptr);

  auto* record = new PSFontRecord;
  record->wholeFont = CKVObjectRef(font.fontDict, false);
  record->writingMode = font.writingMode;
  record->flags = 8;
  // For example, charSetKind 0 with encodingIndex 2 gives 8 | 0x10 = 0x18, while encodingIndex 1
  // leaves 8. A negative index, meaning no encoding, also sets the bit.
  if (font.charSetKind == 1 || font.encodingIndex < 0 || font.encodingIndex == 0 ||
      font.encodingIndex == 2 || font.encodingIndex == 3)
    record->flags |= 0x10;
  PSFontRecordEntry& entry = record->entries.emplace_back();
  entry.font = CKVObjectRef(font.fontDict, false);
  entry.encoding = CKVObjectRef(font.source.encoding, false);
  entry.genericFailure = wholeFont ? 1 : 0;
  ASBool generic = 0;
  const ASBool result = PSFontDownloadFontDict(state, font.fontDict, font.source, &entry.generator,
                                               0, wholeFont, &generic);
  if (!result) entry.generator.Reset();
  // For a whole font the 1 set above stands, whatever the download reports in generic.
  if (!wholeFont) entry.genericFailure = generic;
  if (result) {
    // The state owns the record from here on. After a failed download the record is freed instead,
    // so the map does not point to it.
    PSFontMapSet(state, font.engineKey, record);
  } else {
    FreeRecord(record);
  }
  return result;
}

ASBool PSFontDownloadView(const PSFontView& font, PSFontDownloadState* state, ASStm stream,
                          ASBool wholeFont) {
  PDPrintClient* client = state->client;
  // Reset before any early return, so a call that sends nothing reports 0 instead of the previous
  // font's figure.
  if (client) client->vmUsed = 0;
  if (!font.fontDict) return 0;
  if (font.type0) {
    // Composite fonts go through their own downloads; the caller reports this one.
    state->stream = stream;
    return 0;
  }
  // An instance that its shadow font stands for is sent as that font, and the PDF font is
  // known by the shadow's name from here on, so that the job selects what it sent.
  PSFontView sent = font;
  CKVFontDict shadow;
  // A shadow font without a name is passed over and the instance itself is sent, because the name
  // is what the job selects the font by.
  if (font.infoKind == 2 || font.infoKind == 3) {
    shadow = font_engine::ShadowFont(CKVFontDict(font.fontDict, false));
    if (shadow.IsSet() && !NameOf(shadow.Get()).empty()) sent.fontDict = shadow.Get();
  }
  const std::string name = NameOf(sent.fontDict);
  if (name.empty()) return 0;
  if (font.pdFont) {
    char current[kNameMax + 1] = {};
    PDFontGetName(font.pdFont, current, sizeof current);
    // The rename comes before the resource comment and the base-font shortcut below, so both see
    // the PDF font under its new name.
    if (name != current) PDFontSetPSName(font.pdFont, name.c_str());
  }
  state->stream = stream;
  const PDPrintParams* params = client ? client->params : nullptr;
  // Counts as success although nothing is written: vmUsed stays 0 and no record is made.
  if (params && params->resPolicy[0] == 2 && ASIsBaseFontName(name.c_str())) return 1;
  // A font program carries its own file's comments; between resource comments a DSC reader
  // takes it as a font the job supplies instead of part of the job's structure. A font dict the
  // job holds already gets only glyphs, so no resource.
  const bool resource = params && params->emitDSC && stream && font.pdFont &&
                        !PSFontDownloadTableFind(state, sent.fontDict);
  if (resource) PSBeginFontResource(font.pdFont, params, stream);
  // When this returns 0 the closing comment is still written, which keeps the resource bracket
  // balanced.
  const ASBool result = PSFontDownloadSimpleFont(sent, wholeFont, state);
  // The program need not end its last line.
  if (resource) ASStmPutString(stream, "\n%%EndResource\n");
  return result;
}

ASBool PSFontDownloadPDFont(PDFont font, PSFontDownloadState* state, ASStm stream,
                            ASBool wholeFont) {
  PSFontView view;
  if (!PSFontViewOf(font, &view)) {
    if (state->client) state->client->vmUsed = 0;
    return 0;
  }
  if (view.type0) {
    if (state->client) state->client->vmUsed = 0;
    return PSFontDownloadComposite(font, view, state, stream);
  }
  return PSFontDownloadView(view, state, stream, wholeFont);
}

// Returns 1 also when there is nothing to release. With emit off or at level 1, PSFontUndefine is
// still called for each font, with undefine 0.
ASBool PSFontReleaseView(ASStm stream, const PSFontView& font, ASBool emit, PDPrintClient* client) {
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  if (!state || !font.fontDict) return 1;
  const ASBool undefine = emit && LanguageLevel(client) >= 2;
  auto undefineWithShadow = [&](KVObject dict, ASBool cidUse) {
    PSFontUndefine(state, stream, dict, undefine, cidUse);
    CKVFontDict shadow = font_engine::ShadowFont(CKVFontDict(dict, false));
    if (shadow.IsSet()) PSFontUndefine(state, stream, shadow.Get(), undefine, 0);
  };
  // The entries own the font dicts being undefined, so the record is released only after the loop.
  if (PSFontRecord* record = PSFontRecordFind(state, font.engineKey)) {
    // A Type 0 font's descendants went as CIDFonts, split pieces as simple fonts.
    const ASBool cidUse = !font.type0 ? 0 : (record->flags & 0x100) ? 1 : kPSFontCIDFontUse;
    for (const PSFontRecordEntry& entry : record->entries)
      if (entry.font.IsSet()) undefineWithShadow(entry.font.Get(), cidUse);
    PSFontRecordRelease(font.engineKey, state, record);
  } else {
    // Reached for fonts sent without a record, such as a Type 1 font with a shadow; either dict
    // may be the one that went out, so both are undefined.
    undefineWithShadow(font.fontDict, 0);
  }
  return 1;
}

ASBool PSFontReleasePDFont(ASStm stream, PDFont font, ASBool emit, PDPrintClient* client) {
  PSFontView view;
  if (!PSFontViewOf(font, &view)) return 1;
  return PSFontReleaseView(stream, view, emit, client);
}

// The client must not be null. The state may carry a different client record, so the figure is
// cleared in both and copied back afterwards.
ASBool PSFontEmitViewProcSets(ASStm stream, const PSFontView& font, PDPrintClient* client) {
  if (font.type3) return 0;
  client->vmUsed = 0;
  PSFontDownloadState* state = client->fontState;
  if (!state) return 0;
  state->stream = stream;
  if (state->client) state->client->vmUsed = 0;
  const ASBool result =
      PSFontEmitEngineProcSets(state, font.fontDict, font.type0, LanguageLevel(client));
  if (state->client) client->vmUsed = state->client->vmUsed;
  return result;
}

ASBool PSFontEmitPDFontProcSets(ASStm stream, PDFont font, PDPrintClient* client) {
  PSFontView view;
  if (!PSFontViewOf(font, &view)) {
    client->vmUsed = 0;
    return 0;
  }
  return PSFontEmitViewProcSets(stream, view, client);
}

ASBool PSFontIsStandard13ByAtom(PDFont font) {
  const char* name = ASAtomGetString(PDFontGetNameAtom(font));
  return name && ASIsBaseFontName(name);
}

ASBool PSFontIsStandard13ByName(PDFont font) {
  char name[101] = {};
  PDFontGetName(font, name, sizeof name);
  return ASIsBaseFontName(name);
}

void PSFontUndefineDownloaded(ASStm stream, PDFont font, const char* resourceName,
                              PDPrintClient* client) {
  if (!stream || !font || !resourceName) return;
  const ASInt32 level = LanguageLevel(client);
  PSCJKFontResource items{};
  if (font->subtype == PDFontNames().type0)
    if (PSCJKFontResourceProc proc = PSClientCJKResourceProc(client)) proc(font, &items, client);
  if (items.count <= 0 || !items.items) {
    PSFontUndefineResourceName(stream, resourceName, level);
    return;
  }
  // Components are named as the encoding writer names them, with the item's decimal number.
  for (ASInt32 i = 0; i < items.count; ++i) {
    const PSCJKFontItem& item = items.items[i];
    // A skipped item still uses up its number: for resource name F with three items of which the
    // second has no composite name, F and FComponent2 are undefined.
    if (!item.compositeName || !*item.compositeName) continue;
    std::string name = resourceName;
    if (i > 0) name += "Component" + std::to_string(i);
    PSFontUndefineResourceName(stream, name.c_str(), level);
  }
}

void PSFontUndefinePageFonts(ASStm stream, ASBool emit, PDPrintClient* client) {
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  if (!state) return;
  const ASBool undefine = emit && LanguageLevel(client) >= 2;
  // The page's fonts and records are taken out of the state first: a write that fails part way
  // leaves nothing there for the state to drop or free a second time.
  std::vector<CKVObjectRef> fonts;
  // Both vectors get their room before any ownership moves, so the emplace_back calls need no
  // allocation. One that failed midway would leave a font or record owned by both the vector and
  // the state.
  fonts.reserve(state->pageFonts.size());
  std::vector<std::unique_ptr<PSFontRecord>> records;
  records.reserve(state->pageRecords.size());
  // Passing true takes over the reference the state held, so the font is dropped when the vector
  // goes.
  for (KVObject font : state->pageFonts) fonts.emplace_back(font, true);
  state->pageFonts.clear();
  for (const auto& [font, record] : state->pageRecords) records.emplace_back(record);
  state->pageRecords.clear();
  for (const CKVObjectRef& font : fonts) PSFontUndefine(state, stream, font.Get(), undefine, 1);
  for (const auto& record : records)
    for (const PSFontRecordEntry& entry : record->entries)
      PSFontUndefine(state, stream, entry.font.Get(), undefine, 1);
}

// Frees memory only and writes nothing to the stream.
void PSFontCallbacksFree(PSFontDownloadState* state) {
  if (state->fontMap) {
    // Records are collected first because PSFontRecordRelease changes the map, which must not
    // happen while it is being enumerated.
    std::vector<std::pair<const void*, PSFontRecord*>> records;
    ASHashTableEnum(
        state->fontMap,
        [](void* data, void* key, void* value) -> ASInt32 {
          const void* k;
          PSFontRecord* r;
          // The table hands out pointers to its stored bytes, so the key and record pointers are
          // copied out of them.
          std::memcpy(&k, key, sizeof k);
          std::memcpy(&r, value, sizeof r);
          if (r) static_cast<decltype(records)*>(data)->emplace_back(k, r);
          return 1;
        },
        &records);
    for (auto& [key, record] : records) {
      // Clearing the extra uses makes the single release below free the record instead of counting
      // down.
      record->extraUses = 0;
      PSFontRecordRelease(key, state, record);
    }
  }
  for (KVObject font : state->pageFonts) CKVObjectRef dropped(font, true);
  state->pageFonts.clear();
  for (auto& [font, record] : state->pageRecords) FreeRecord(record);
  state->pageRecords.clear();
}

// ---- The job's font procedures in the client record ----

ASBool PSClientDownloadFont(ASStm stream, PDFontRec* font, PDPrintClient* client,
                            ASUns8 wholeFont) {
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  // A missing state or font raises an error here, whereas the release and procset callbacks below
  // return quietly for a null font.
  if (!state || !font) ASRaise(kASErrGeneral);
  const ASBool result = PSFontDownloadPDFont(font, state, stream, wholeFont);
  // The download counts into the state's own client, so the figure is copied when the caller
  // passed another one.
  if (state->client && state->client != client) client->vmUsed = state->client->vmUsed;
  return result;
}

void PSClientReleaseFont(ASStm stream, PDFontRec* font, ASBool emit, PDPrintClient* client) {
  if (font) PSFontReleasePDFont(stream, font, emit, client);
}

void PSClientFontProcSets(ASStm stream, PDFontRec* font, PDPrintClient* client) {
  if (font && client) PSFontEmitPDFontProcSets(stream, font, client);
}

void PSClientClearIncrGlyphLists(ASStm, PDPrintClient* client) {
  PSFontClearIncrGlyphLists(client);
}
