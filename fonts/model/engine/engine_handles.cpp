// Engine font handles, TrueType builds, components, classification and the name of the font
// used.
#include "fonts/model/engine/engine_handles.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/font_program_streams.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_services.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"

namespace fe = font_engine;

namespace {

// Keeps the thread's engine font records in a hash table of handles and answers what other code
// asks about the font behind a handle. A record goes in once, is found again by its number, and
// leaves when its handle is released, giving back its uses of shared fonts, encodings and names.
// TrueType versions come from converter procs set from outside, so build queries give an unset
// font until those are set. Classification and the used font's name combine the record's flag word
// with queries of the engine font. The table lives in the thread's state, so a handle means
// nothing on another thread.
constexpr size_t kBuckets = 523;

// Shared by all threads and borrowed: only the pointer is kept, so the struct behind it must
// outlive every build and release.
const EngineFontConverterProcs* g_converter = nullptr;

// The TrueType build of a record; empty without a converter or when it gives no font.
CKVFontDict Build(const EngineFontRecord& record, ASInt32 option,
                  const EngineFontShownString* shown, ASInt32 v1, ASInt32 v2, ASInt32 v3,
                  ASInt32* resultFlag) {
  *resultFlag = 0;
  // The flag is already 0 here, so callers tell a missing build by IsSet on the result.
  if (!g_converter || !g_converter->build) return {};
  return g_converter->build(record.font, record.encoding, option, shown, v1, v2, v3, resultFlag);
}

// A CID font gets a kind only when cidType0 is set, as PDFontGetUsedFontName does;
// EngineFontClassify passes false and gets 0. Composite fonts and an unanswered technology (-1)
// also give 0.
ASAtom KindOfTechnology(ASInt32 technology, const CKVFontDict& font, bool cidType0) {
  switch (technology) {
    case kKVTechType1:
      return ASAtomFromString("Type1");
    case kKVTechTrueType:
      return ASAtomFromString("TrueType");
    case kKVTechCID:
      return cidType0 ? ASAtomFromString("CIDFontType0") : 0;
    case kKVTechOther:
      return ASAtomFromString(fe::HasOutlines(font) ? "OCFFont" : "Bitmap");
    default:
      return 0;
  }
}

// Cuts the text to size - 1 characters and terminates it; a null buffer or a size of 0 or less is
// left alone.
void Copy(const std::string& text, char* buffer, ASInt32 size) {
  if (!buffer || size <= 0) return;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
}

}  // namespace

void EngineFontSetConverterProcs(const EngineFontConverterProcs* procs) { g_converter = procs; }

// Ownership passes to the table here; a null record takes no handle and gives -1, which lookups
// reject.
ASInt32 EngineFontHandleNew(EngineFontRecord* record) {
  if (!record) return -1;
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  // The buckets are made on first use, and again if a handle is made after EngineFontHandlesFree,
  // which does not reset nextHandle.
  if (state.handles.empty()) state.handles.resize(kBuckets);
  // Checked before the increment, which would overflow a signed value; 0x7FFFFFFF itself is never
  // handed out.
  if (state.nextHandle == 0x7FFFFFFF) ASRaise(kASErrNoMemory);
  const ASInt32 handle = state.nextHandle++;
  // Handles 1 and 524 share bucket 1 (524 % 523), so each entry keeps its full handle for the
  // comparison on lookup.
  state.handles[static_cast<size_t>(handle) % kBuckets].emplace_back(handle, record);
  return handle;
}

EngineFontRecord* EngineFontHandleFind(ASInt32 handle) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  // Zero and negative handles must stop here: cast to size_t, a negative one would pick an
  // arbitrary bucket.
  if (!state || state->handles.empty() || handle <= 0) return nullptr;
  for (const auto& [h, record] : state->handles[static_cast<size_t>(handle) % kBuckets])
    if (h == handle) return record;
  return nullptr;
}

// Deletes the records without the releases that EngineFontRecordDestroy makes, so it does not
// touch use counts or names in use.
void EngineFontHandlesFree() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return;
  for (auto& bucket : state->handles)
    for (auto& entry : bucket) delete entry.second;
  state->handles.clear();
}

ASInt32 EngineFontHandleCount() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  ASInt32 count = 0;
  if (state)
    for (const auto& bucket : state->handles) count += static_cast<ASInt32>(bucket.size());
  return count;
}

namespace {

// Gives back what the record holds a use of, then frees it.
void EngineFontRecordDestroy(EngineFontRecord* record, ASInt32 handle) {
  // While the record still holds the pair the converted font is keyed by.
  if (g_converter && g_converter->releasePair)
    ASCatchToCode([&] { g_converter->releasePair(record->font, record->encoding); });
  FontEngineThreadState* state = FontEngineThreadStateGet();
  // Glyph names are filed under the handle, not in the record, so deleting the record would not
  // remove them.
  if (state) state->glyphNames.erase(handle);
  if (record->encodingShared) PDFontReleaseEngineEncoding(record->encodingKey);
  if (EmbeddedFontCacheEntry* entry = record->cached; entry && entry->useCount <= 1) {
    // The last font of the dictionary: its engine font leaves the font set and its name is free.
    CKVFontSet set(PDThreadFontSetGet(), true);
    // Has to come before PDFontReleaseCachedEngineFont below, since the entry's font is still read
    // here. With a use count of 2 or more, other records still need the font in the set.
    if (set.IsSet()) set.RemoveFont(entry->font);
    FontNameForget(fe::Name(entry->font).c_str());
  }
  // The record's own holds go before the entry's, which may then end the face and its store.
  record->font = CKVFontDict();
  record->styleHolder = CKVObjectRef();
  if (record->cached) PDFontReleaseCachedEngineFont(record->cached);
  if (record->device) PDFontReleaseDeviceFont(record->device);
  if (!record->uniqueName.empty()) FontNameForget(record->uniqueName.c_str());
  delete record;
}

}  // namespace

// Unknown or already released handles are ignored, so a second release of the same handle does
// nothing.
void EngineFontReleaseHandle(ASInt32 handle) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state || state->handles.empty() || handle <= 0) return;
  auto& bucket = state->handles[static_cast<size_t>(handle) % kBuckets];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->first != handle) continue;
    EngineFontRecord* record = it->second;
    // Taken out of the table first, so a lookup of this handle during the teardown finds nothing
    // instead of a half-destroyed record.
    bucket.erase(it);
    EngineFontRecordDestroy(record, handle);
    return;
  }
}

// Does not build the engine font: a font not built yet answers null, as does a Type 3 font.
void* PDFontGetEngineExtra(PDFont font) {
  if (!font || font->subtype == PDFontNames().type3 || !(font->flags & kPDFontEngineBuilt))
    return nullptr;
  EngineFontRecord* record = EngineFontHandleFind(font->engineFont);
  return record ? record->extra : nullptr;
}

// Every out parameter may be null. An unknown handle leaves them all untouched; for a known one
// they are filled from the record even when the converter gives no font and the result is 0.
ASInt32 PDFontBuildTrueType(ASInt32 handle, ASInt32 option, CKVFontDict* out,
                            EngineFontInfoRecord* info, EngineFontStyleRecord* style,
                            const EngineFontNames** names, ASInt32 v1, ASInt32 v2, ASInt32 v3,
                            const EngineFontShownString* shown) {
  EngineFontRecord* record = EngineFontHandleFind(handle);
  if (!record) return 0;
  ASInt32 resultFlag = 0;
  CKVFontDict built = Build(*record, option, shown, v1, v2, v3, &resultFlag);
  if (out) *out = built;
  if (style) {
    // Repacks record bits into the style word: bit 4 becomes 4, bit 5 becomes 2, bits 6 to 8
    // become 8, 0x10 and 0x20, and any of 0x8, 0x20, 0x200 sets 1. Record flags 0x30 thus give 4 +
    // 1 + 2 = 7.
    const ASUns32 f = record->flags;
    style->holder = record->styleHolder;
    std::memcpy(style->words, record->styleWords, sizeof style->words);
    style->flags = ((f >> 4) & 1) << 2 | ((f & (0x8 | 0x20 | 0x200)) ? 1u : 0u) |
                   ((f >> 5) & 1) << 1 | ((f >> 6) & 1) << 3 | ((f >> 7) & 1) << 4 |
                   ((f >> 8) & 1) << 5;
  }
  if (info) {
    info->encoding = record->encoding;
    info->count = static_cast<ASInt32>(record->advances.size());
    // The copy is not limited by the count passed in, which was just overwritten; a caller can ask
    // first with null advances to learn how much room is needed.
    if (info->advances) std::copy(record->advances.begin(), record->advances.end(), info->advances);
    info->extra = record->extra;
    info->kind = record->infoKind;
    info->flags = record->flags;
  }
  if (names) *names = record->names;
  // No font from the converter is no build; another font than the record's own is reported.
  if (!built.IsSet()) return 0;
  // Font objects are compared by identity: a different object answers 1 whatever flag the
  // converter set.
  return built.Get() != record->font.Get() ? 1 : resultFlag;
}

// The return value counts the record's advances and does not tell whether a build succeeded; for
// that, test outFont with IsSet. An unknown handle sets only the count, to 0.
ASInt32 EngineFontGetTrueType(ASInt32 handle, const void* data, CKVFontDict* outFont,
                              CKVObjectRef* outEncoding, ASFixed* advances, ASInt32* count,
                              ASUns32* flags) {
  EngineFontRecord* record = EngineFontHandleFind(handle);
  if (!record) {
    if (count) *count = 0;
    return 0;
  }
  ASInt32 resultFlag = 0;
  // No string is shown: the data does not reach the converter.
  (void)data;
  CKVFontDict built = Build(*record, 0, nullptr, 0, 0, 0, &resultFlag);
  if (outFont) *outFont = built;
  if (outEncoding) *outEncoding = record->encoding;
  const ASInt32 have = static_cast<ASInt32>(record->advances.size());
  if (count) {
    // With room for 10 and 256 advances held, 10 are written and the count becomes 256; with null
    // advances only the count is reported.
    const ASInt32 n = advances ? (*count < have ? *count : have) : 0;
    for (ASInt32 i = 0; i < n; ++i) advances[i] = ASFloatToFixed(record->advances[i]);
    *count = have;
  }
  if (flags) *flags = (record->flags & 0x8) | (record->flags & 0x10);
  return have;
}

// False has two meanings for out: a font without components leaves the whole build in it, while an
// index out of range clears it.
ASBool EngineFontGetComponent(ASInt32 handle, CKVFontDict* out, ASInt32 index) {
  EngineFontRecord* record = EngineFontHandleFind(handle);
  if (!record || !out) return false;
  ASInt32 resultFlag = 0;
  *out = Build(*record, 0, nullptr, 0, 0, 0, &resultFlag);
  if (!out->IsSet()) return false;
  const ASInt32 components = fe::NumComposedComponents(*out);
  if (components <= 0) return false;  // the build itself stays in the holder
  if (index < 0 || index >= components) {
    *out = CKVFontDict();
    return false;
  }
  *out = out->GetNthComposedComponent(index);
  return out->IsSet();
}

CKVFontDict PDFontGetFirstComponentFont(PDFont font) {
  if (!font || !(font->flags & kPDFontEngineBuilt)) return {};
  CKVFontDict component;
  // The result must be tested, because on false the holder may contain the whole build rather than
  // a component.
  if (!EngineFontGetComponent(font->engineFont, &component, 0)) return {};
  return component;
}

ASUns32 EngineFontClassify(ASInt32 handle, ASAtom subtype, ASAtom* kind) {
  if (kind) *kind = 0;
  if (handle == -1) return 0;
  const PDFontAtoms& a = PDFontNames();
  if (subtype && subtype == a.type3) {
    if (kind) *kind = a.type3;
    return 0;
  }
  // CID subtypes are answered from the subtype alone, so even an unknown handle gives 8 here.
  if (subtype && (subtype == a.cidFontType0 || subtype == a.cidFontType2)) {
    if (kind) *kind = subtype;
    return 8;
  }
  EngineFontRecord* record = EngineFontHandleFind(handle);
  if (!record) return 0;
  ASUns32 flags = 0;
  // A technology stored in the record wins; -1 means none is stored and the engine font is asked.
  const ASInt32 technology =
      record->technology >= 0 ? record->technology : fe::Technology(record->font);
  if (kind) *kind = KindOfTechnology(technology, record->font, false);
  if (technology == kKVTechComposite) {
    CKVFontDict component;
    if (EngineFontGetComponent(handle, &component, 1) && fe::ShadowFont(component).IsSet())
      flags |= 0x20;
  }
  // Bit 0x4 hides 0x2. Record flags 0x407 give 1 + 0x10 + 4 = 0x15, without the 2.
  const ASUns32 f = record->flags;
  if (f & 0x4)
    flags |= 1;
  else if (f & 0x2)
    flags |= 2;
  if (f & 0x400) flags |= 0x10;
  if (f & 0x1) flags |= 4;
  return flags;
}

ASUns32 EngineFontClassify(ASInt32 handle) { return EngineFontClassify(handle, 0, nullptr); }

// Without a built engine font or its record, returns 0 and leaves the buffer untouched, so callers
// must preset it as PDFontGetEngineName does.
ASUns32 PDFontGetUsedFontName(PDFont font, char* buffer, ASInt32 size, ASAtom* kind) {
  if (kind) *kind = 0;
  if (!font || !(font->flags & kPDFontEngineBuilt)) return 0;
  EngineFontRecord* record = EngineFontHandleFind(font->engineFont);
  if (!record) return 0;
  const ASUns32 flags = EngineFontClassify(font->engineFont, font->subtype, kind);
  const ASInt32 limit = size < 128 ? size : 128;
  std::string name;
  // Flag 1 clear: the name comes from the override or the font's own alias. Flag 1 set: override,
  // shadow font, then the name list are tried in that order.
  if (!(flags & 1)) {
    if (font->subtype == PDFontNames().type0)
      if (PDFont descendant = PDFontGetFirstDescendant(font))
        if (kind) *kind = descendant->subtype;
    if (!record->nameOverride.empty()) {
      name = record->nameOverride;
    } else {
      char alias[128] = {};
      PDFontGetAliasName(font, alias, sizeof alias);
      name = alias;
    }
  } else if (!record->nameOverride.empty()) {
    name = record->nameOverride;
  } else if (CKVFontDict shadow = fe::ShadowFont(record->font); shadow.IsSet()) {
    char full[128] = {};
    KVFontDictCopyFullName(shadow, full, sizeof full);
    name = full;
  } else if (record->names && record->names->names && record->names->names[0]) {
    // Stands as the fallback if the host callback below gives no face name.
    name = record->names->names[0];
    FontEngineThreadState* state = FontEngineThreadStateGet();
    HostFontNameCallback* callback = state ? state->gdi.nameCallback : nullptr;
    CKVFontDict component;
    // The result is ignored on purpose of use: for a font without components the holder keeps the
    // whole build, and the callback is asked about that.
    EngineFontGetComponent(font->engineFont, &component, 0);
    if (CKVFontDict shadow = fe::ShadowFont(component); shadow.IsSet()) component = shadow;
    char face[128] = {};
    if (callback && callback->name && component.IsSet() &&
        callback->name(component.Get(), face, sizeof face) > 0) {
      FontNameRemoveBlanks(face, face);
      const bool vertical = record->technology == kKVTechTrueType && record->names->vertical;
      char prefixed[sizeof face + 1];
      std::snprintf(prefixed, sizeof prefixed, "%s%s", vertical ? "@" : "", face);
      name = prefixed;
    }
  }
  if (flags & 1) {
    const ASInt32 technology =
        record->technology >= 0 ? record->technology : fe::Technology(record->font);
    if (kind) *kind = KindOfTechnology(technology, record->font, true);
  }
  // Leaves room for the terminator in the 128-byte buffers below.
  if (name.size() > 127) name.resize(127);
  char stripped[128] = {};
  ASInt32 style = 0;
  const ASBool split = FontNameSplitStyle(name.c_str(), stripped, &style);
  // Styles from the name, the synthesis and the request are merged: 1 from the name and 2
  // synthesised give suffix 3. The mask keeps the index within 0 to 3.
  const ASInt32 combined = (style | record->synthStyle | record->requestedStyle) & 3;
  if (split || record->synthStyle || record->requestedStyle)
    name = std::string(stripped) + kFontStyleSuffixes[combined];
  Copy(name, buffer, limit);
  return flags;
}
