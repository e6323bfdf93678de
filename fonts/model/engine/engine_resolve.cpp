// The engine font of a PDF font, tried in a fixed order: its embedded program, the standard-font
// aliases, fonts found by name, substitutes, and the last-resort font.
#include "fonts/model/engine/engine_resolve.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cos/cos.h"
#include "document/pd_doc.h"
#include "fonts/model/engine/engine_encodings.h"
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/font_list.h"
#include "fonts/model/engine/font_program_streams.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_services.h"
#include "fonts/model/pd_text_convert.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_holders.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

namespace fe = font_engine;

namespace {

constexpr ASInt32 kNameSize = 129;          // 128 characters and the terminator
constexpr ASUns32 kTagNumbers = 308915776;  // 26 to the sixth
constexpr ASUns32 kTagStep = 6221;          // coprime with 26, so every tag is reached
constexpr ASErrorCode kLastResortCJK[] = {0x20030053, 0x20030052, 0x20030051, 0x20030050};
constexpr const char* kCJKCollections[] = {"Adobe-Japan1", "Adobe-Korea1", "Adobe-GB1",
                                           "Adobe-CNS1"};

bool FileStillArriving(PDDoc doc) {
  ASUns32 status = 0;
  ASCatchToCode([&] {
    ASFile file = CosDocGetFile(PDDocGetCosDoc(doc));
    if (file) status = ASFileGetStatus(file);
  });
  return (status & 3) != 0;
}

bool IsType0(PDFont font) { return font->subtype == PDFontNames().type0; }

// The collection index (Japan1, Korea1, GB1, CNS1) of a Type 0 font, or -1.
int CJKCollectionIndex(PDFont font) {
  if (!IsType0(font)) return -1;
  const char* collection = ASAtomGetString(font->registryOrdering);
  for (int i = 0; i < 4 && collection; ++i)
    if (std::strcmp(collection, kCJKCollections[i]) == 0) return i;
  return -1;
}

// The engine font made from the font's embedded program and the cache entry it holds a use of, or
// empty; raises 0x400A0013 when the program is still on its way.
CKVFontDict FromEmbeddedProgram(PDFont font, const char* name, ASUns32* flags,
                                EmbeddedFontCacheEntry** cached) {
  PDDoc doc = font->doc;
  const ASInt32 serial = PDDocGetSerial(doc);
  const CosObj descriptor = PDFontGetDescriptor(font);
  if (EmbeddedFontCacheEntry* hit = EmbeddedFontCacheFind(serial, descriptor)) {
    ++hit->useCount;
    *cached = hit;
    *flags |= kEngineFontEmbedded;
    PDFontMarkProgramExported(font);
    return hit->font;
  }
  auto* record = new (std::nothrow) FontProgramRecord();
  if (!record) ASRaise(kASErrNoMemory);
  record->font = font;
  FontStmDataStoreAdaptor* adaptor = FontProgramAdaptorNew(record);
  CTesselContainerRef holder;
  TesselDataStoreNew(holder, adaptor, 0);
  // The store owns the adaptor from here; this holder keeps it alive while the engine reads.
  CTesselContainerRef creation;
  creation.Attach(holder.Detach(true), true);
  const bool arriving = FileStillArriving(doc);
  if (arriving && record->state == kFontProgramNotLoaded) {
    const ASErrorCode code = ASCatchToCode([&] { FontProgramRecordLoad(record); });
    if (code) {
      record->state = kFontProgramFailed;
      record->error = code;
    }
  }
  CKVFontDict made;
  if (!creation.Empty() && record->state != kFontProgramFailed) {
    TesselProcs dict = GetKVFontDictProcs();
    KVObject values = nullptr;
    if (dict && !TesselSlot<KVFontValuesNewProc>(dict, KVFontDictSlot::FontValuesNew)(&values) &&
        values) {
      CKVObjectRef held(values, true);
      ASInt32 script = 0;
      if (PDFontGetScript(font, &script)) KVFontValuesSetWritingScript(held, script);
      KVFontDesc desc{};
      EngineFontDescribe(font, &desc);
      EngineFontValuesSetDesc(held, desc);
      // The engine keeps the store and reads the program again through the font when it needs
      // it; a file still arriving is read once.
      if (!arriving) adaptor->GiveBackWhenRead();
      const int32_t reread = arriving ? 0 : kKVNewFontStoreRereadable;
      void* set = PDThreadFontSetGet();
      KVObject font0 = nullptr;
      const ASErrorCode code =
          ASCatchToCode([&] { font0 = KVFontDictNewFont(creation.Get(), values, set, reread); });
      PDThreadFontSetRelease(set);
      if (code) ASRaise(code);
      made = CKVFontDict(font0, true);
    }
  }
  // creation holds the adaptor to the end; past it, only an engine font that kept the store does.
  // The record may be gone: the engine read the program whole, and it was given back.
  const ASErrorCode loadError = adaptor->LoadError();
  if (!made.IsSet() || loadError) {
    if (arriving && loadError == kPDErrNotYetAvailable) ASRaise(kPDErrNotYetAvailable);
    PDDocRecordFontWarning(doc, kEngineWarnEmbeddedUnusable, name);
    return {};
  }
  char tagged[kNameSize] = {};
  if (PDFontIsSubset(font)) {
    std::snprintf(tagged, sizeof tagged, "%s", name);
  } else {
    FontSubsetTagMake(tagged, static_cast<ASUns32>(serial), sizeof tagged);
    PSNameEscape(sizeof tagged - 7, name, tagged + 7);
  }
  char unique[kNameSize] = {};
  FontNameMakeUnique(unique, tagged, sizeof unique);
  CKVFontDict named = fe::CopyNamed(made, unique);
  if (!named.IsSet()) {
    FontNameForget(unique);
    PDDocRecordFontWarning(doc, kEngineWarnEmbeddedUnusable, name);
    return {};
  }
  *cached = EmbeddedFontCacheAdd(serial, descriptor, named);
  adaptor->Tie(*cached);
  CKVFontSet set(PDThreadFontSetGet(), true);
  if (set.IsSet()) set.AddFont(named, 0);
  *flags |= kEngineFontEmbedded;
  return named;
}

// A host TrueType face of that face name read whole through GDI, as an engine font under a unique
// name; empty when GDI has no such face.
CKVFontDict HostTrueTypeFont(const char* name) {
  KVLogFontA logFont{};
  if (!name || std::strlen(name) >= sizeof logFont.faceName ||
      !HostFontFaceExists(&logFont, nullptr, name))
    return {};
  auto* record = new (std::nothrow) FontProgramRecord();
  if (!record) ASRaise(kASErrNoMemory);
  record->kind = kFontProgramHostData;
  record->state = kFontProgramLoaded;
  record->host.logFont = logFont;
  FontStmDataStoreAdaptor* adaptor = FontProgramAdaptorNew(record);
  CKVFontDict made = EngineFontFromStore(adaptor, nullptr);
  if (!made.IsSet() || fe::Technology(made) != kKVTechTrueType) return {};
  char unique[kNameSize] = {};
  FontNameMakeUnique(unique, name, sizeof unique);
  CKVFontDict named = fe::CopyNamed(made, unique);
  if (!named.IsSet()) FontNameForget(unique);
  return named;
}

struct Resolution {
  CKVFontDict font;
  CKVObjectRef encoding;
  ASUns32 flags = 0;
  ASUns8 synthStyle = 0;
  ASUns8 requestedStyle = 0;
  float slant = 0;
  std::string substituteName;
  PDFontEncodingKey encodingKey{};
  bool encodingShared = false;
  EmbeddedFontCacheEntry* cached = nullptr;
  DeviceFontEntry* device = nullptr;
  std::string uniqueName;
  ASUns8 infoKind = 0;
};

// The thread's device-font entry that serves this very engine font, or null.
DeviceFontEntry* DeviceEntryOf(const CKVFontDict& font) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state || !font.IsSet()) return nullptr;
  for (DeviceFontEntry* entry : state->deviceFonts)
    if (DeviceFontEntryFont(entry).Get() == font.Get()) return entry;
  return nullptr;
}

// One pass of the order of attempts; false when the font list was synchronised and the caller
// should start again.
bool ResolveOnce(PDFont font, bool maySync, Resolution* r) {
  const PDFontAtoms& a = PDFontNames();
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  // 1. The name, and the alias name the font was given for substitutes.
  ASAtom atom = PDFontGetSubsetNameAtom(font);
  if (atom == ASAtomNull || atom == 0) {
    PDFont named = IsType0(font) ? PDFontGetDescendant(font, 0) : font;
    atom = named ? named->name : font->name;
  }
  char raw[kNameSize] = {};
  std::snprintf(raw, sizeof raw, "%s", ASAtomGetString(atom) ? ASAtomGetString(atom) : "");
  char name[kNameSize] = {};
  FontNameCompact(raw, name);
  char alias[kNameSize] = {};
  PDFontGetAliasName(font, alias, sizeof alias);
  PDFontSetAliasName(font, nullptr);

  // 2. Host lookups and aliases.
  const bool allowHost = !(PDFontGetNotEmbeddedOverride(font) && PDFontIsStandardLatin(font)) &&
                         !state.hostFontsForbidden;
  const bool identityNoSupplement = PDFontIsIdentityCIDNoSupplement(font);

  // 3. The embedded program.
  if (PDFontIsEmbedded(font)) r->font = FromEmbeddedProgram(font, name, &r->flags, &r->cached);
  if (r->font.IsSet()) return true;

  // 4. Standard aliases.
  if (allowHost && !identityNoSupplement) {
    char found[kNameSize] = {};
    std::snprintf(found, sizeof found, "%s", name);
    r->font = StandardFontAliasFind(r->font, font, found);
    r->device = DeviceEntryOf(r->font);
    if (r->font.IsSet() && std::strcmp(found, name) != 0) {
      r->substituteName = found;
      if (std::strcmp(name, "ZapfDingbats") == 0 && std::strcmp(found, "Vorlinth") == 0)
        r->flags |= kEngineFontDingbatsAlias;
    }
  }
  // 5. A style suffix.
  char base[kNameSize] = {};
  ASInt32 style = kFontStyleNone;
  FontNameSplitStyle(name, base, &style);
  if (!r->font.IsSet() && style != kFontStyleNone &&
      (std::strcmp(base, "Symbol") == 0 || std::strcmp(base, "ZapfDingbats") == 0))
    FontListLookup(base, kKVTechType1, &r->font);
  // 6. By name, then by the style-free name. Only the latter is made bold or slanted: a face
  // registered under the full styled name is already what was asked for.
  bool styleFree = false;
  if (!r->font.IsSet() && allowHost) {
    r->font = PDFontFindEngineFontByName(font, name);
    if (!r->font.IsSet() && style != kFontStyleNone) {
      r->font = PDFontFindEngineFontByName(font, base);
      styleFree = r->font.IsSet();
    }
  }
  // 7. An identity CIDFontType2 font takes a copy under a subset-tagged name.
  PDFont descendant = IsType0(font) ? PDFontGetDescendant(font, 0) : nullptr;
  if (r->font.IsSet() && descendant && descendant->subtype == a.cidFontType2 &&
      PDFontIsIdentityCID(font)) {
    CKVFontDict copy = KVFontCopyWithSubsetTag(r->font, name, font);
    if (copy.IsSet()) {
      r->font = copy;
      r->flags |= kEngineFontTaggedCopy;
    }
  }
  // 8. Synthetic bold and slant.
  if (r->font.IsSet() && styleFree) {
    if (style == kFontStyleBold || style == kFontStyleBoldItalic) {
      CKVFontDict bold = KVFontMakeNamedCopy(r->font, name);
      if (bold.IsSet()) {
        r->font = bold;
        r->flags |= kEngineFontSynthetic;
      }
    }
    if (style == kFontStyleItalic || style == kFontStyleBoldItalic) r->slant = PDFontGetSlant(font);
    r->synthStyle = static_cast<ASUns8>(style);
  }
  // 9. A device font of the resource folders, else a host TrueType face read through the system.
  if (!r->font.IsSet() && allowHost) {
    r->font = PDFontOpenDeviceFont(font, nullptr);
    r->device = DeviceEntryOf(r->font);
    if (!r->font.IsSet()) {
      r->font = HostTrueTypeFont(name);
      if (r->font.IsSet()) {
        r->flags |= kEngineFontHostConverted;
        r->uniqueName = fe::Name(r->font);
      }
    }
  }
  // 10. Identity CID fonts by name in the list and the font set.
  if (!r->font.IsSet() && identityNoSupplement) {
    CKVFontDict listed = FontListFind(name, kKVAnyKind);
    if (listed.IsSet()) {
      r->font = KVFontCopyWithSubsetTag(listed, name, font);
      if (r->font.IsSet()) r->flags |= kEngineFontTaggedCopy | kEngineFontIdentityCID;
    }
    if (!r->font.IsSet()) {
      CKVFontSet set(PDThreadFontSetGet(), true);
      if (set.IsSet()) {
        r->font = set.FindFontSimple(name, kKVAnyKind).font;
        if (r->font.IsSet() && fe::Technology(r->font) == kKVTechCID)
          r->flags |= kEngineFontIdentityCID;
      }
    }
  }
  // 11. Substitutes.
  if (!r->font.IsSet()) {
    EngineSubstitute sub{};
    r->font = SubstituteEngineFont(font, &r->flags, allowHost, alias, &sub);
    if (r->font.IsSet()) {
      r->synthStyle = sub.style;
      r->slant = sub.slant;
      if (sub.name[0]) r->substituteName = sub.name;
      // A Latin faux font's name was made unique for it. One made as an instance of a base font
      // (the engine answers that font as its shadow) is sent to a printer as that base font.
      if (!(r->flags & kEngineFontCJKHost)) {
        r->uniqueName = sub.name;
        if (fe::ShadowFont(r->font).IsSet()) r->infoKind = 2;
      }
    }
  }
  // 12. A font list not yet in step with the font set.
  if (!r->font.IsSet() && maySync && !state.listSynced) {
    if (alias[0]) PDFontSetAliasName(font, alias);
    if (FontListSync()) return false;
  }
  // 13. The last resort.
  if (!r->font.IsSet()) {
    if (!FontListLastResortFont(&r->font)) ASRaise(kEngineErrNoLastResort);
    r->flags |= kEngineFontLastResort;
    if (!PDFontIsStandardLatin(font)) r->encoding = KVEncodingNewPredefined(kKVEncodingWinAnsi);
    PDFontSetSubstituted(font, kEngineSubstitutedMark);
    const int collection = CJKCollectionIndex(font);
    // A Type 0 font's codes that carry their text keep it: the job shows that text in the last
    // resort's encoding rather than the mark for every code. A CJK font that is not embedded
    // keeps its codes too: the job names it for the printer with the document's CMap, so the
    // printer's font decodes those codes, not the mark.
    if (IsType0(font) && (PDFontHasToUnicode(font) || (collection >= 0 && !PDFontIsEmbedded(font))))
      PDFontClearSubstituted(font);
    if (collection >= 0) {
      // The caller finds the engine font made once it handles the raise.
      r->requestedStyle = static_cast<ASUns8>(collection + 1);
    }
  } else {
    // 14. The engine font knows the dictionary it serves.
    PDFontClearSubstituted(font);
    const CosObj dict = font->fontDict;
    ASInt32 halves[2];
    static_assert(sizeof halves == sizeof dict);
    std::memcpy(halves, &dict, sizeof dict);
    fe::SetValue(r->font, kEngineFontObjKeyA, halves[0]);
    fe::SetValue(r->font, kEngineFontObjKeyB, halves[1]);
  }
  return true;
}

// The notice, with the font's name, that a CJK font is drawn with the last resort; one per font,
// since each may lack another collection's fonts.
void NoteLastResortCJK(PDFont font, ASErrorCode code) {
  if (!font->doc) return;
  ASText name = ASTextNew();
  ASCatchToCode([&] {
    PDFontGetNameAsText(font, 0, name);
    PDDocAddWarning(font->doc, code, name);
  });
  ASTextDestroy(name);
}

ASInt32 Register(PDFont font, Resolution& r) {
  // 15. Encoding.
  if (static_cast<ASUns32>(font->encodingIndex) < 5) r.flags |= kEngineFontPredefinedEncoding;
  if (PDFontHasEmbeddedCMap(font)) r.flags |= kEngineFontEmbeddedCMap;
  if (!(r.flags & (kEngineFontCJKHost | kEngineFontEmbeddedCMap)) && !r.encoding.IsSet()) {
    const ASInt32 technology = fe::Technology(r.font);
    PDFontEncodingKey key;
    std::memset(&key, 0, sizeof key);
    PDFontEncodingKeyMake(r.font, technology, font, &key);
    r.encoding = PDFontAcquireEngineEncoding(key, font, technology, r.font);
    // A use of the thread's shared encoding is given back with the record.
    if (r.encoding.IsSet() && PDFontEngineEncodingUseCount(key) > 0) {
      r.encodingKey = key;
      r.encodingShared = true;
    }
  }
  // 16. The record.
  if (IsType0(font) && PDFontIsIdentityCID(font)) r.flags |= kEngineFontIdentityCID;
  std::unique_ptr<EngineFontRecord> record(EngineFontRecordNew());
  record->font = r.font;
  record->encoding = r.encoding;
  record->flags = r.flags;
  record->synthStyle = r.synthStyle;
  record->requestedStyle = r.synthStyle;
  record->nameOverride = r.substituteName;
  record->technology = fe::Technology(r.font);
  record->cached = r.cached;
  record->device = r.device;
  record->encodingKey = r.encodingKey;
  record->encodingShared = r.encodingShared;
  record->uniqueName = r.uniqueName;
  record->infoKind = r.infoKind;
  const ASInt32 handle = EngineFontHandleNew(record.get());
  record.release();
  PDFontSetSynthStyle(font, r.synthStyle);
  return handle;
}

}  // namespace

EngineFontRecord* EngineFontRecordNew() { return new EngineFontRecord; }

ASInt32 EngineFontBuildCJK(PDFont font) {
  if (!font || !IsType0(font)) return 0;
  Resolution r;
  EngineSubstitute sub{};
  r.font = SubstituteEngineFont(font, &r.flags, true, nullptr, &sub);
  if (!r.font.IsSet() || !(r.flags & kEngineFontCJKHost)) return 0;
  r.synthStyle = sub.style;
  r.slant = sub.slant;
  if (sub.name[0]) r.substituteName = sub.name;
  return Register(font, r);
}

ASInt32 EngineFontBuild(PDFont font) {
  if (!font) ASRaise(kASErrBadParm);
  Resolution r;
  if (!ResolveOnce(font, true, &r)) {
    r = Resolution();
    ResolveOnce(font, false, &r);
  }
  const ASUns8 cjk = (r.flags & kEngineFontLastResort) ? r.requestedStyle : 0;
  r.requestedStyle = 0;
  const ASInt32 handle = Register(font, r);
  // A substitution is a notice, not a failure: the warning procedure learns why the font looks
  // wrong, and the font keeps its engine font, so that text is still drawn (or the printer asked
  // for the font) and the document goes on.
  if (cjk) NoteLastResortCJK(font, kLastResortCJK[cjk - 1]);
  return handle;
}

ASInt32 EngineFontDescFlags(PDFont font) {
  ASUns32 flags = 0;
  ASCatchToCode([&] { flags = PDFontGetDescriptorFlags(font); });
  return static_cast<ASInt32>(flags & 0x30042);
}

void EngineFontDescribe(PDFont font, KVFontDesc* desc) {
  *desc = KVFontDesc{};
  desc->flags = EngineFontDescFlags(font);
  PDFontMetrics metrics{};
  if (ASCatchToCode([&] { PDFontGetDefaultMetrics(font, &metrics, sizeof metrics); }) != 0) return;
  desc->stemV = metrics.stemV;
  desc->capHeight = metrics.capHeight;
  desc->xHeight = metrics.xHeight;
  desc->italicAngle = metrics.italicAngle;
}

void EngineFontValuesSetDesc(const CKVObjectRef& values, const KVFontDesc& desc) {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !values.IsSet()) return;
  if (TesselErr e = TesselSlot<KVFontValuesSetFontDescProc>(
          dict, KVFontDictSlot::FontValuesSetFontDesc)(values.Get(), &desc))
    TesselErrorNote(e);
}

ASUns32 EngineFontFlags(ASInt32 handle) {
  EngineFontRecord* record = EngineFontHandleFind(handle);
  return record ? record->flags : 0;
}

void EngineFontSetHostFontsAllowed(ASBool allowed) {
  FontEngineThreadStateEnsure().hostFontsForbidden = allowed ? 0 : 1;
}

// ---- Font names in use ----

void FontThreadNameSetEnsure() { ++FontEngineThreadStateEnsure().nameSetUsers; }

ASBool FontNameInUse(const char* name) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  return state && name && state->namesInUse.count(name) != 0;
}

void FontNameForget(const char* name) {
  if (FontEngineThreadState* state = FontEngineThreadStateGet(); state && name)
    state->namesInUse.erase(name);
}

void FontNameMakeUnique(char* dst, const char* name, ASInt32 size) {
  if (!dst || size < 8) ASRaise(kASErrBadParm);
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  if (!name) name = "";
  std::string text =
      PDFontNameIsSubsetTagged(name) ? std::string(name) : std::string("AAAAAA+") + name;
  if (text.size() > static_cast<size_t>(size - 1)) text.resize(static_cast<size_t>(size - 1));
  ASUns32 number = state.nameCounter++;
  for (ASUns32 tries = 0; tries < kTagNumbers; ++tries) {
    FontSubsetTagMake(text.data(), number, static_cast<ASInt32>(text.size() + 1));
    if (!state.namesInUse.count(text)) break;
    number = (number + kTagStep) % kTagNumbers;
  }
  state.namesInUse.insert(text);
  std::memcpy(dst, text.c_str(), text.size() + 1);
}
