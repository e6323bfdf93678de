// Type 0 and CJK fonts for PostScript.
#include "postscript/job/ps_type0_fonts.h"

#include <algorithm>
#include <cstring>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font_cjk_substitute.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_services.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_font_download.h"
#include "postscript/job/ps_glyph_run_fonts.h"
#include "support/core/as_memory.h"
#include "support/fontdownload/ps_font_support.h"
#include "support/streams/as_stm_formatter.h"

using Tessel_NT_MT::CKVFontDict;

namespace {

constexpr size_t kNameMax = 128;
constexpr const char* kJapan1 = "Adobe-Japan1";

bool IsIdentity(const std::string& encoding) {
  return encoding == "Identity-H" || encoding == "Identity-V";
}

bool IsIdentityCollection(const std::string& ordering) {
  return ordering == "Adobe-Korea1" || ordering == "Adobe-GB1" || ordering == "Adobe-CNS1";
}

std::string Cut(std::string text) {
  if (text.size() > kNameMax) text.resize(kNameMax);
  return text;
}

std::string FontName(KVObject font) { return Cut(font_engine::Name(CKVFontDict(font, false))); }

void Release(PSFontDownloadState* state, const void* key) {
  if (PSFontRecord* old = PSFontRecordFind(state, key)) {
    old->extraUses = 0;
    PSFontRecordRelease(key, state, old);
  }
}

void AddItem(PSFontRecord* record, const std::string& composite, const std::string& cmap,
             const std::string& base, ASUns16 classification, ASUns8 style) {
  PSCJKItems& items = *record->cjk;
  PSCJKFontItem item{};
  item.compositeName = items.Keep(Cut(composite));
  item.cmapName = items.Keep(cmap);
  item.baseName = items.Keep(base);
  item.classification = classification;
  item.style = style;
  items.items.push_back(item);
}

// A CMap of the library's CMap folders: codes to CIDs of the entry of the first code.
class LibraryCMap : public PSRecordCMap {
 public:
  explicit LibraryCMap(CMapRec* cmap, std::string name) : cmap_(cmap), name_(std::move(name)) {}
  ~LibraryCMap() override { cmap_->procs->Release(cmap_); }
  bool Map(const ASUns8* in, ASInt32 inLength, ASUns8* out, ASInt32 outCapacity, ASInt32* outLength,
           ASInt32* consumed, ASInt32* entry) override {
    *outLength = 0;
    *consumed = 0;
    *entry = -1;
    const ASUns8* cursor = in;
    ASInt32 remaining = inLength;
    while (remaining > 0 && *outLength + 2 <= outCapacity) {
      const ASUns8* before = cursor;
      const ASInt32 left = remaining;
      CMapLookupResult result{};
      cmap_->procs->DecodeCode(cmap_, &cursor, &remaining, 0, &result);
      if (cursor == before || remaining >= left) break;
      if (*entry < 0) *entry = result.flag;
      if (result.flag != *entry) {
        cursor = before;
        remaining = left;
        break;
      }
      const ASUns32 cid = result.valueKind == kCMapCID ? CMapResultValue(result) : 0;
      out[*outLength] = static_cast<ASUns8>(cid >> 8);
      out[*outLength + 1] = static_cast<ASUns8>(cid);
      *outLength += 2;
    }
    *consumed = static_cast<ASInt32>(cursor - in);
    return *entry >= 0;
  }
  ASInt32 CodeLength(const ASUns8* in, ASInt32 length) override {
    const ASInt32 n = cmap_->procs->CodeLength(cmap_, in, length);
    return n < 1 ? 1 : (n > length ? length : n);
  }
  const char* Name() const override { return name_.c_str(); }

 private:
  CMapRec* cmap_;
  std::string name_;
};

std::string Text(ASAtom atom) {
  const char* text = atom ? ASAtomGetString(atom) : nullptr;
  return text ? text : "";
}

// Find options of the font set that take a font of any kind by its PostScript name.
constexpr int32_t kFindAnyByName = 0x40000000;

// The collection's substitute font, found in the font set, copied under a fresh subset-tagged
// name and downloaded whole as the record's one entry. True when there is nothing to send or
// the download succeeded.
bool DownloadCJKSubstitute(const PSType0Font& font, PSFontDownloadState* state,
                           PSFontRecord* record) {
  const std::string name =
      font.substituteName ? font.substituteName(font.classification[0]) : std::string();
  if (name.empty()) return true;
  CKVFontSet set(font.fontSet ? font.fontSet : PDThreadFontSetGet(), font.fontSet == nullptr);
  if (!set.IsSet()) return true;
  CKVFontDict found = set.FindFontSimple(name.c_str(), kFindAnyByName).font;
  if (!found.IsSet()) return true;
  char tag[8] = {};
  FontSubsetTagMake(tag, ++state->subsetSerial, 7);
  const std::string tagged = Cut(std::string(tag, 7) + FontName(found.Get()));
  PSFontRecordEntry& entry = record->entries.emplace_back();
  entry.flag = 1;
  entry.font = font_engine::CopyNamed(found, tagged.c_str());
  if (!entry.font.IsSet()) return false;
  std::string shown = tagged;
  if (font_engine::Technology(CKVFontDict(entry.font.Get(), false)) != kPSFontTechType1)
    shown = Cut(shown + "-Identity-H");
  record->pieceNames.assign(1, shown);
  if (!PSFontDownloadFontDict(state, entry.font.Get(), PSFontDownloadSource{}, &entry.generator, 1,
                              1, nullptr)) {
    entry.generator.Reset();
    return false;
  }
  return true;
}

// The two CMaps a printer may lack whose data the job carries itself.
bool CarriedCMap(const std::string& name) { return name == "ETenms-B5-H" || name == "ETenms-B5-V"; }

void WriteCMapData(const std::string& name, ASStm stream) {
  ASInt32 size = 0;
  char* data = nullptr;
  if (ASCatchToCode([&] { data = CMapTextLoad(name.c_str(), &size); }) != 0 || !data) return;
  if (size > 0) ASStmWrite(data, 1, static_cast<uint32_t>(size), stream);
  ASFree(data);
}

std::string WithoutStyle(const std::string& name, ASUns8* style) {
  char out[kNameMax + 1] = {};
  ASInt32 found = 0;
  FontNameSplitStyle(name.c_str(), out, &found);
  if (style) *style = static_cast<ASUns8>(found);
  return out;
}

// The record's one item, the font shown with its own codes through the CMap named: a printer
// that holds the font composes it from the CIDFont and the CMap.
void NameSingleItem(const PSType0Font& font, const std::string& cmap, PSFontRecord* record,
                    ASStm stream) {
  AddItem(record, font.name, cmap, font.baseName, font.classification[0], font.style);
  record->flags |= 0x80;
  if (stream && CarriedCMap(cmap)) WriteCMapData(cmap, stream);
}

bool IsCJKCollection(const std::string& ordering) {
  return ordering == kJapan1 || IsIdentityCollection(ordering);
}

// A CJK font that neither the document nor the host holds is not sent as the last resort's
// glyphs, which print nothing readable: the job names it, for a printer that holds it.
bool NamedOnly(const PSType0Font& font) {
  return font.type0 && !font.embedded && (font.infoFlags & kEngineFontLastResort) &&
         IsCJKCollection(font.registryOrdering);
}

// The CJK items of a font's download record.
void ResourceOfRecord(const PSFontRecord& record, PSCJKFontResource* out) {
  out->count = static_cast<ASInt32>(record.cjk->items.size());
  out->flag = (record.flags & 2) && !(record.flags & 0x40) ? 1 : 0;
  out->items = out->count ? record.cjk->items.data() : nullptr;
}

}  // namespace

std::unique_ptr<PSRecordCMap> PSRecordCMapLoad(const char* name) {
  CMapRec* cmap = nullptr;
  if (!name || ASCatchToCode([&] { cmap = CMapAcquireByName(name); }) != 0 || !cmap) return nullptr;
  return std::make_unique<LibraryCMap>(cmap, name);
}

const char* PSCJKItems::Keep(std::string text) {
  texts.push_back(std::move(text));
  return texts.back().c_str();
}

PSType0Font PSType0FontOf(PDFont font) {
  PSType0Font info;
  if (!font) return info;
  const PDFontAtoms& atoms = PDFontNames();
  info.type3 = font->subtype == atoms.type3;
  info.type0 = font->subtype == atoms.type0;
  if (info.type3) return info;
  // A font the engine cannot make has no record: its names are still read.
  PSFontView view;
  ASBool viewed = 0;
  ASCatchToCode([&] { viewed = PSFontViewOf(font, &view); });
  if (viewed) {
    info.engineKey = view.engineKey;
    info.fontDict = view.fontDict;
  }
  info.embedded = PDFontIsEmbedded(font) != 0;
  info.registryOrdering = Text(PDFontGetRegistryOrdering(font));
  info.name = WithoutStyle(PDFontNameText(font), &info.style);
  PDFont descendant = info.type0 && font->descendantCount > 0 ? font->descendants[0] : font;
  info.baseName = WithoutStyle(PDFontNameText(descendant), nullptr);
  const char* encoding = PDFontGetEncodingName(font);
  info.encodingName = encoding ? encoding : "";
  info.writingMode = PDFontGetWMode(font);
  info.supplement = PDFontGetCIDSupplement(font);
  ASBool sans = 0;
  // Without the font model the answer stays serif; asking would only raise on every lookup.
  if (PSFontModelInstalled()) ASCatchToCode([&] { sans = PSFontIsSansSerif(font); });
  info.classification[0] = sans ? 1 : 0;
  info.classification[1] = info.classification[0];
  const ASInt32 handle =
      info.engineKey ? static_cast<ASInt32>(reinterpret_cast<intptr_t>(info.engineKey)) : -1;
  info.infoFlags = handle > 0 ? EngineFontFlags(handle) : 0;
  info.loadCMap = &PSRecordCMapLoad;
  const ASAtom ordering = PDFontGetRegistryOrdering(font);
  info.substituteName = [ordering](ASUns16 classification) {
    const char* name = PDFontCJKSubstituteName(ordering, classification);
    return std::string(name ? name : "");
  };
  return info;
}

ASBool PSFontBuildCJKResource(const PSType0Font& font, PSFontDownloadState* state, ASStm stream,
                              ASBool downloadSubstitute) {
  if (PSFontRecord* old = PSFontRecordFind(state, font.engineKey)) {
    if ((old->flags & 2) == 0) return 1;
    Release(state, font.engineKey);
  }
  auto record = std::make_unique<PSFontRecord>();
  record->cjk = std::make_unique<PSCJKItems>();
  record->writingMode = font.writingMode;
  record->flags = font.infoFlags & (2 | 0x40);
  const std::string& base = font.name;
  ASBool result = 1;
  if (font.registryOrdering == kJapan1) {
    const bool vertical = font.writingMode == 1;
    const char* first = vertical ? "RKSJ-V" : "83pv-RKSJ-H";
    AddItem(record.get(), base + "-" + first, first, font.baseName, font.classification[0],
            font.style);
    // The download item names the substitute when one was downloaded, else repeats item 0.
    std::string downloadName = base + "-" + first;
    std::string downloadCMap = first;
    ASUns8 downloadStyle = font.style;
    void* substitute = nullptr;
    if (downloadSubstitute) {
      KVObject dict = font.fontDict ? font.fontDict : font.fallbackDict;
      const std::string name = dict ? FontName(dict) : std::string();
      if (!name.empty()) {
        state->stream = stream;
        CKVObjectRef generator;
        if (PSFontDownloadFontDict(state, dict, PSFontDownloadSource{}, &generator, 1, 1,
                                   nullptr)) {
          downloadName = name;
          downloadStyle = 0;
          substitute = dict;
        } else {
          result = 0;
        }
      }
    }
    AddItem(record.get(), downloadName, downloadCMap, font.baseName, font.classification[1],
            downloadStyle);
    record->cjk->items.back().substituteFontDict = substitute;
    if (substitute) record->cjk->items.back().flags = 1;
    const char* ext = vertical ? "Ext-RKSJ-V" : "Ext-RKSJ-H";
    AddItem(record.get(), base + "-" + ext, ext, font.baseName, font.classification[0], font.style);
    const std::string supplement = font.registryOrdering + "-" + std::to_string(font.supplement);
    AddItem(record.get(), base + "-" + supplement, supplement, font.baseName,
            font.classification[0], font.style);
    if (downloadSubstitute) {
      state->stream = stream;
      if (!DownloadCJKSubstitute(font, state, record.get())) result = 0;
    }
    if (vertical)
      AddItem(record.get(), base + "-RKSJ-H", "RKSJ-H", font.baseName, font.classification[0],
              font.style);
    const std::string psName = font.registryOrdering + (vertical ? "-PS-V" : "-PS-H");
    record->cmap = font.loadCMap ? font.loadCMap(psName.c_str()) : nullptr;
    if (!record->cmap) ASRaise(kPSErrCJKCMapMissing);
  } else {
    const std::string cmap =
        IsIdentityCollection(font.registryOrdering) && IsIdentity(font.encodingName)
            ? font.registryOrdering + "-" + std::to_string(font.supplement)
            : font.encodingName;
    NameSingleItem(font, cmap, record.get(), stream);
  }
  PSFontMapSet(state, font.engineKey, record.release());
  return result;
}

ASBool PSFontNameCJKFont(const PSType0Font& font, PSFontDownloadState* state, ASStm stream) {
  Release(state, font.engineKey);
  auto record = std::make_unique<PSFontRecord>();
  record->cjk = std::make_unique<PSCJKItems>();
  record->writingMode = font.writingMode;
  NameSingleItem(font, font.encodingName, record.get(), stream);
  PSFontMapSet(state, font.engineKey, record.release());
  return 1;
}

ASBool PSFontDownloadType0(PSFontDownloadState* state, const PSType0Font& font) {
  if (!font.fontDict) return 0;
  Release(state, font.engineKey);
  auto record = std::make_unique<PSFontRecord>();
  record->cjk = std::make_unique<PSCJKItems>();
  record->cmap = font.loadCMap ? font.loadCMap(font.encodingName.c_str()) : nullptr;
  if (!record->cmap && !IsIdentity(font.encodingName)) ASRaise(kPSErrCJKCMapMissing);
  record->writingMode = font.writingMode;
  record->flags = font.infoFlags & 32;
  record->wholeFont = CKVObjectRef(font.fontDict, false);
  CKVFontDict whole(font.fontDict, false);
  const ASInt32 components = font_engine::NumComposedComponents(whole);
  const ASInt32 count = components > 0 ? components : 1;
  const PDPrintParams* params = state->client ? state->client->params : nullptr;
  ASStm stream = state->stream;
  ASBool result = 1;
  for (ASInt32 i = 0; i < count; ++i) {
    CKVFontDict dict = components > 0 ? whole.GetNthComposedComponent(i) : whole;
    PSFontRecordEntry& entry = record->entries.emplace_back();
    entry.flag = 1;
    if (!dict.IsSet()) {
      result = 0;
      continue;
    }
    CKVFontDict shadow = font_engine::ShadowFont(dict);
    if (shadow.IsSet() && !FontName(shadow.Get()).empty()) dict = shadow;
    entry.font = CKVObjectRef(dict.Get(), false);
    std::string name = FontName(dict.Get());
    const bool cid = PSFontSentAsCIDFont(dict.Get(), kPSFontCIDFontUse);
    if (cid) name = Cut(name + "-Identity-H");
    AddItem(record.get(), name, font.encodingName, font.baseName, font.classification[0],
            font.style);
    // A simple font (the last resort standing in for a CID font nobody holds) takes no CMap:
    // the job defines it as itself under WinAnsiEncoding, which its engine encoding is, and the
    // port shows each two-byte code as one byte of that encoding.
    if (!cid) record->cjk->items.back().flags = kPSCJKItemPlain | kPSCJKItemWinAnsi;
    // The component's program (a CIDFont with its composite font, or a simple font) stands
    // between resource comments under the composite name the job selects, which the trailer
    // lists as supplied; a component the job holds already gets only glyphs.
    const bool resource = params && params->emitDSC && stream &&
                          !PSFontDownloadTableFind(state, dict.Get());
    if (resource) {
      ASStmPutString(stream, "%%BeginResource: font ");
      PSPutCommentName(stream, record->cjk->items.back().compositeName);
      ASStmPutNewline(stream);
    }
    const ASBool sent = PSFontDownloadFontDict(state, dict.Get(), PSFontDownloadSource{},
                                               &entry.generator, kPSFontCIDFontUse, 0, nullptr);
    if (resource) ASStmPutString(stream, "\n%%EndResource\n");
    if (!sent) {
      entry.generator.Reset();
      result = 0;
    } else if (resource) {
      std::vector<std::string>& names = state->suppliedComposites[font.engineKey];
      const std::string supplied = record->cjk->items.back().compositeName;
      if (std::find(names.begin(), names.end(), supplied) == names.end())
        names.push_back(supplied);
    }
  }
  if (result) PSFontMapSet(state, font.engineKey, record.release());
  return result;
}

const std::vector<std::string>* PSFontSuppliedComposites(const PSFontDownloadState* state,
                                                          PDFont font) {
  if (!state || !font || state->suppliedComposites.empty()) return nullptr;
  PSFontView view;
  ASBool viewed = 0;
  ASCatchToCode([&] { viewed = PSFontViewOf(font, &view); });
  if (!viewed || !view.engineKey) return nullptr;
  const auto found = state->suppliedComposites.find(view.engineKey);
  return found == state->suppliedComposites.end() ? nullptr : &found->second;
}

void PSFontGetCJKResourceView(const PSType0Font& font, PSCJKFontResource* out,
                              PDPrintClient* client) {
  *out = PSCJKFontResource{0, 0, nullptr};
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  if (font.type3 || !state || !font.engineKey) return;
  PSFontRecord* record = PSFontRecordFind(state, font.engineKey);
  // An embedded font's items come from its download alone: one released, or never made, has
  // none, rather than the names (and CMaps) of a printer's font standing in for it.
  if (!record && font.type0 && !font.embedded) {
    if (NamedOnly(font))
      PSFontNameCJKFont(font, state, nullptr);
    else
      PSFontBuildCJKResource(font, state, nullptr, 0);
    record = PSFontRecordFind(state, font.engineKey);
  }
  if (!record || !record->cjk) return;
  ResourceOfRecord(*record, out);
}

void PSFontGetCJKResource(PDFont font, PSCJKFontResource* out, PDPrintClient* client) {
  // Every show asks this of its font. A font whose record exists is answered from the record;
  // reading all its names, its encoding and its class is left to the one that has to build it.
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  if (font && state && font->subtype != PDFontNames().type3) {
    *out = PSCJKFontResource{0, 0, nullptr};
    PSFontView view;
    ASBool viewed = 0;
    ASCatchToCode([&] { viewed = PSFontViewOf(font, &view); });
    if (!viewed || !view.engineKey) return;
    if (const PSFontRecord* record = PSFontRecordFind(state, view.engineKey)) {
      if (record->cjk) ResourceOfRecord(*record, out);
      return;
    }
  }
  PSFontGetCJKResourceView(PSType0FontOf(font), out, client);
}

void PSClientCJKFontResource(PDFont font, PSCJKFontResource* out, PDPrintClient* client) {
  if (out) PSFontGetCJKResource(font, out, client);
}

KVObject PSFontFindFontRetry(KVObject fontSet, const char* name) {
  if (!fontSet || !name) return nullptr;
  CKVFontSet set(fontSet, false);
  for (int32_t kind : {1, 2, 0, 3}) {
    Tessel_NT_MT::CKVFontMatch match = set.FindFontSimple(name, kind);
    if (match.font.IsSet()) return match.font.Detach();
  }
  return nullptr;
}

ASBool PSFontDownloadComposite(PDFont font, const PSFontView&, PSFontDownloadState* state,
                               ASStm stream) {
  state->stream = stream;
  const PSType0Font info = PSType0FontOf(font);
  // A name-keyed CFF descendant (CIDs are its glyph ids) goes whole as one CIDFont, as CID-keyed
  // programs do, so that the composite font the job builds over it takes the document's codes;
  // copies split into pieces of 254 glyphs could not be selected by them.
  if (NamedOnly(info)) return PSFontNameCJKFont(info, state, stream);
  const PDPrintParams* params = state->client ? state->client->params : nullptr;
  const ASInt16 policy = params ? params->cjkFontPolicy : 0;
  if (policy == 0 || info.embedded || (info.infoFlags & 0x10))
    return PSFontDownloadType0(state, info);
  if (policy == 1) return PSFontBuildCJKResource(info, state, stream, 1);
  return 0;
}
