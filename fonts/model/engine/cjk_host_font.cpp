// Composite font records of CJK host fonts and the per-thread tables they are made from.
#include "fonts/model/engine/cjk_host_font.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_services.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_strings.h"

namespace {

// Slots in one script's row, used by component index. CJKCMapEncodingsInit fills slot 1 only;
// CID-keyed records use the first twelve.
constexpr ASInt32 kCJKRowLength = 13;
constexpr ASInt32 kCJKRows = 4;
// The host CMap of each row of the thread's table.
constexpr const char* kCJKRowCMaps[kCJKRows] = {"90msp-RKSJ-H", "KSCms-UHC-H", "GBpc-EUC-H",
                                                "B5pc-H"};

// The row of the thread's table a script's encodings come from; -1 for another script.
ASInt32 CJKRowOfScript(ASInt32 script) {
  // The numbers index kCJKRowCMaps, so the two must change together: 0 is Japanese, 1 Korean, 2
  // simplified and 3 traditional Chinese.
  switch (script) {
    case kFontScriptJapanese:
      return 0;
    case kFontScriptTradChinese:
      return 3;
    case kFontScriptKorean:
      return 1;
    case kFontScriptSimpChinese:
      return 2;
    default:
      return -1;
  }
}

// The character collection of a script as CIDSystemInfo names it; null for another script.
const char* CJKCollectionOfScript(ASInt32 script) {
  switch (script) {
    case kFontScriptJapanese:
      return "Adobe-Japan1";
    case kFontScriptTradChinese:
      return "Adobe-CNS1";
    case kFontScriptKorean:
      return "Adobe-Korea1";
    case kFontScriptSimpChinese:
      return "Adobe-GB1";
    default:
      return nullptr;
  }
}

// The suffix begins with a hyphen because CJKFindVerticalFont appends it straight to a font name.
const char* CJKVerticalSuffix(ASInt32 script) {
  switch (script) {
    case kFontScriptJapanese:
      return "-90ms-RKSJ-V";
    case kFontScriptTradChinese:
      return "-ETenms-B5-V";
    case kFontScriptKorean:
      return "-KSCms-UHC-V";
    case kFontScriptSimpChinese:
      return "-GBK-EUC-V";
    default:
      return nullptr;
  }
}

void CJKCMapNameWith(ASInt32 script, char* buffer, size_t size, const char* tail) {
  const char* collection = CJKCollectionOfScript(script);
  // For an unknown script the buffer is left untouched, so callers zero it first to get an empty
  // name. A result that is too long is cut to size.
  if (collection && buffer && size > 0) std::snprintf(buffer, size, "%s%s", collection, tail);
}

// Frees what it holds unless given away.
struct CJKArrayHolder {
  KVObjectArray* array;
  ~CJKArrayHolder() { KVObjectArrayFree(&array); }
};
// Frees a half-built record when CJKHostFontRecNew is left early; CJKHostFontFree accepts one with
// fields still null.
struct CJKRecordHolder {
  CJKHostFontRec* record;
  ~CJKRecordHolder() { CJKHostFontFree(record); }
};

char* CJKCopyOrNull(const char* text) { return text ? ASStrDupOrRaise(text) : nullptr; }

}  // namespace

KVObjectArray* KVObjectArrayNew(ASInt32 count) {
  if (count < 0) ASRaise(kASErrBadParm);
  // Header and items share one zeroed block, so every slot starts out null and a single free
  // releases it all.
  auto* array = static_cast<KVObjectArray*>(ASCallocOrRaise(
      1, sizeof(KVObjectArray) + static_cast<ASSize>(count) * sizeof(KVObject)));
  array->count = count;
  return array;
}

KVObject* KVObjectArrayItems(KVObjectArray* array) {
  // The items start right after the header, which holds only for arrays made by KVObjectArrayNew.
  return reinterpret_cast<KVObject*>(array + 1);
}

void KVObjectArrayFree(KVObjectArray** array) {
  if (!array || !*array) return;
  // The caller's pointer is cleared before anything is released, so a second call finds nothing to
  // free.
  KVObjectArray* held = std::exchange(*array, nullptr);
  KVObject* items = KVObjectArrayItems(held);
  // The temporary reference takes over the one held by the slot and drops it when it goes; empty
  // slots are passed over.
  for (ASInt32 i = held->count - 1; i >= 0; --i)
    if (items[i]) CKVObjectRef(items[i], true);
  ASFree(held);
}

void CJKCIDCMapName(ASInt32 script, char* buffer, size_t size) {
  CJKCMapNameWith(script, buffer, size, "-H-CID");
}

void CJKHostCMapName(ASInt32 script, char* buffer, size_t size) {
  CJKCMapNameWith(script, buffer, size, "-H-Host");
}

void CJKCMapEncodingsInit() {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  // Built once per thread; later calls keep the table and the encodings in it.
  if (state.cjkCMapEncodings) return;
  KVObjectArray* table = KVObjectArrayNew(kCJKRows * kCJKRowLength);
  CKVFontSet set(PDThreadFontSetGet(), true);
  KVObject* items = KVObjectArrayItems(table);
  for (ASInt32 row = 0; row < kCJKRows; ++row) {
    // A CMap that the font set lacks leaves its slot null, so that script goes without an encoding
    // and the others are still made. For Korean, row 1, the slot is 1 * 13 + 1 = 14.
    CKVObjectRef cmap(set.FindCMap(kCJKRowCMaps[row]), true);
    if (cmap.IsSet())
      items[row * kCJKRowLength + 1] =
          KVEncodingNewInstance(cmap.Get(), 1, nullptr, 0, -1, -1, -1, -1, 0);
  }
  state.cjkCMapEncodings = table;
}

void CJKCMapEncodingsEnd() {
  // Looks the thread state up without making one, so a thread that never used the tables has
  // nothing to end.
  if (FontEngineThreadState* state = FontEngineThreadStateGet())
    KVObjectArrayFree(&state->cjkCMapEncodings);
}

// The table still belongs to the thread; null before CJKCMapEncodingsInit or after
// CJKCMapEncodingsEnd.
KVObjectArray* CJKCMapEncodingsGet() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  return state ? state->cjkCMapEncodings : nullptr;
}

KVObjectArray* CJKCMapEncodingsForScript(ASInt32 script) {
  const ASInt32 row = CJKRowOfScript(script);
  if (row < 0) return nullptr;
  // Must come before the Get below, which would give null on a thread that has no table yet.
  CJKCMapEncodingsInit();
  KVObject* source = KVObjectArrayItems(CJKCMapEncodingsGet()) + row * kCJKRowLength;
  KVObjectArray* out = KVObjectArrayNew(kCJKRowLength);
  KVObject* items = KVObjectArrayItems(out);
  // Each copied slot gets a reference of its own, so the caller can free the new array without
  // touching the thread's table.
  for (ASInt32 i = 0; i < kCJKRowLength; ++i)
    if (source[i]) items[i] = CKVObjectRef(source[i], false).Detach();
  return out;
}

void CJKHostEncodingNew(KVObject* out, ASInt32 script) {
  *out = nullptr;
  // Another script leaves the null set above, which CJKHostEncodingArray takes as no encoding.
  if (CJKRowOfScript(script) < 0) return;
  const char* const* base = PDGetHostGlyphNames();
  const char* names[256];
  // Every code gets a name, .notdef where the host has none, so the encoding is given no null
  // entries.
  for (size_t code = 0; code < 256; ++code)
    names[code] = base && base[code] ? base[code] : ".notdef";
  // The host's quote and underscore glyphs stand at the codes of the ASCII ones, and on
  // Japanese hosts the yen sign at the backslash's.
  names[39] = names[136];
  names[95] = names[193];
  if (script == kFontScriptJapanese) names[92] = names[165];
  *out = KVEncodingNewInstance(nullptr, 0, names, 0, -1, -1, -1, -1, 0);
}

KVObjectArray* CJKHostEncodingArray(const CJKHostFontRequest* request) {
  KVObject made = nullptr;
  CJKHostEncodingNew(&made, request->script);
  CKVObjectRef encoding(made, true);
  if (!encoding.IsSet()) return nullptr;
  // One slot for each of the five components of a host-encoded record. Only component 1, the one
  // that may take altName, gets the host encoding.
  KVObjectArray* array = KVObjectArrayNew(5);
  KVObjectArrayItems(array)[1] = encoding.Detach();
  return array;
}

void CJKFindVerticalFont(const CJKHostFontRequest* request, const char* fontName,
                         char buffer[kCJKHostNameSize]) {
  // Leaves one byte for the closing zero, and strnlen reads no further than this room.
  constexpr size_t kRoom = kCJKHostNameSize - 1;
  const size_t length = fontName ? strnlen(fontName, kRoom) : 0;
  if (length) std::memcpy(buffer, fontName, length);
  buffer[length] = 0;
  const char* suffix = CJKVerticalSuffix(request->script);
  // A name that leaves no room for the suffix is answered as it is.
  if (!suffix || (fontName && fontName[length] != 0) || length + std::strlen(suffix) > kRoom)
    return;
  // The length plus one copies the closing zero along with the suffix.
  std::memcpy(buffer + length, suffix, std::strlen(suffix) + 1);
  CKVFontSet set(PDThreadFontSetGet(), true);
  // When the set has no such font, a zero at the old end cuts the suffix off again, so the buffer
  // holds either the vertical name or the plain one.
  if (!set.FindFontSimple(buffer, kKVAnyKind).font.IsSet()) buffer[length] = 0;
}

CJKHostFontRec* CJKHostFontRecNew(const char* cmapName, const char* const* names, ASInt32 count,
                                  const float* const* matrices, KVObjectArray* encodings,
                                  ASInt32 glyphCount, ASInt32 supplement, void* passed,
                                  ASBool resolve) {
  // The record takes over the encodings whatever happens: the holder frees them on the early
  // returns below, so callers must not use the array after the call.
  CJKArrayHolder heldEncodings{encodings};
  if (!cmapName || count < 0 || (count > 0 && !names)) return nullptr;
  CKVFontSet set(PDThreadFontSetGet(), true);
  // Nothing is built for a CMap the font set does not have; the caller gets null.
  if (!CKVObjectRef(set.FindCMap(cmapName), true).IsSet()) return nullptr;
  CJKRecordHolder held{static_cast<CJKHostFontRec*>(ASCallocOrRaise(1, sizeof(CJKHostFontRec)))};
  CJKHostFontRec* record = held.record;
  record->encodings = std::exchange(heldEncodings.array, nullptr);
  record->glyphCount = glyphCount;
  record->supplement = supplement;
  record->passed = passed;
  // Zeroed, so that a record left while names are still being copied can be freed over its full
  // count.
  record->names = static_cast<char**>(ASCallocOrRaise(static_cast<ASSize>(count), sizeof(char*)));
  record->count = count;
  for (ASInt32 i = 0; i < count; ++i) record->names[i] = CJKCopyOrNull(names[i]);
  record->cmapName = ASStrDupOrRaise(cmapName);
  if (matrices) {
    record->matrices =
        static_cast<float**>(ASCallocOrRaise(static_cast<ASSize>(count), sizeof(float*)));
    for (ASInt32 i = 0; i < count; ++i) {
      // A component without a matrix keeps a null entry, which CJKHostComponentList later turns
      // into identity.
      if (!matrices[i]) continue;
      record->matrices[i] = static_cast<float*>(ASMallocOrRaise(6 * sizeof(float)));
      std::memcpy(record->matrices[i], matrices[i], 6 * sizeof(float));
    }
  }
  if (resolve) {
    // Fonts are looked up in this newly made set first and in the thread's set only when it has
    // none.
    CKVFontSet fresh = KVFontSetNew(0);
    record->cmap = CMapAcquireByName(cmapName);
    record->fonts =
        static_cast<KVObject*>(ASCallocOrRaise(static_cast<ASSize>(count), sizeof(KVObject)));
    for (ASInt32 i = 0; i < count; ++i) {
      const char* name = record->names[i];
      if (!name) continue;
      Tessel_NT_MT::CKVFontDict font = fresh.FindFontSimple(name, kKVAnyKind).font;
      if (!font.IsSet()) font = set.FindFontSimple(name, kKVAnyKind).font;
      // Detach hands the reference to the record, and CJKHostFontFree drops it. A font found in
      // neither set leaves a null entry.
      record->fonts[i] = font.Detach();
    }
  }
  // Emptying the holder keeps its destructor from freeing the record that is returned.
  return std::exchange(held.record, nullptr);
}

void CJKHostFontFree(CJKHostFontRec* record) {
  if (!record) return;
  // Works on half-built records too: names, matrices and fonts are each tested before their
  // entries are walked.
  for (ASInt32 i = 0; i < record->count; ++i) {
    if (record->names) ASFree(record->names[i]);
    if (record->matrices) ASFree(record->matrices[i]);
  }
  if (record->fonts) {
    for (ASInt32 i = record->count - 1; i >= 0; --i)
      if (record->fonts[i]) CKVObjectRef(record->fonts[i], true);
    ASFree(record->fonts);
  }
  if (record->cmap) record->cmap->procs->Release(record->cmap);
  ASFree(record->names);
  ASFree(record->matrices);
  ASFree(record->cmapName);
  KVObjectArrayFree(&record->encodings);
  ASFree(record);
}

CJKHostFontRec* CJKHostFontNew(const CJKHostFontRequest* request) {
  const char* defaultName = request->defaultName;
  const char* fontName = request->fontName;
  ASInt32 glyphCount = request->glyphCount;
  ASInt32 supplement = request->supplement;
  // 1. The requested font, when the set has it as a CID-keyed font, gives its own numbers.
  CKVFontSet set(PDThreadFontSetGet(), true);
  Tessel_NT_MT::CKVFontDict found;
  // Only a CID-keyed font counts as found here. A font of another kind is replaced by the default
  // name, with the request's own glyph count and supplement.
  if (fontName) found = set.FindFontSimple(fontName, kKVTechCID).font;
  if (found.IsSet()) {
    Tessel_NT_MT::CKVROS ros;
    supplement = found.GetROS(&ros) ? ros.supplement : 0;
    glyphCount = font_engine::NumGlyphs(found);
  } else {
    fontName = defaultName;
  }
  char cmapName[kCJKHostNameSize] = {};
  if (request->kind == kCJKHostRequestCID) {
    // 2. CID-keyed: twelve components, the requested font for the supplements past the
    // request's.
    CJKCIDCMapName(request->script, cmapName, sizeof cmapName);
    // A found font with a lower supplement than the request would bring too small a glyph count,
    // so the request's is used.
    if (supplement < request->supplement) glyphCount = request->glyphCount;
    const char* names[12];
    names[0] = defaultName;
    names[1] = request->altFlag ? request->altName : defaultName;
    // Fills components 2 to 11, one for each supplement from 1 to 10. With a requested supplement
    // of 4, components 2 to 5 use the default font and 6 to 11 the requested one.
    for (ASInt32 i = 1; i <= 10; ++i) names[i + 1] = request->supplement < i ? fontName : defaultName;
    return CJKHostFontRecNew(cmapName, names, 12, nullptr,
                             CJKCMapEncodingsForScript(request->script), glyphCount,
                             request->supplement, request->passed, false);
  }
  // 3. Host-encoded: five components on the baseline shift.
  const float v = static_cast<float>(ASFixedToFloat(request->baselineShift));
  // An identity matrix whose last number moves the glyphs vertically by the baseline shift.
  const float matrix[6] = {1, 0, 0, 1, 0, v};
  char vertical[kCJKHostNameSize] = {};
  CJKFindVerticalFont(request, defaultName, vertical);
  CJKHostCMapName(request->script, cmapName, sizeof cmapName);
  const char* names[5] = {defaultName, request->altFlag ? request->altName : defaultName,
                          defaultName, vertical, fontName};
  // The last component, the requested font, is not shifted, and neither is component 1 when it
  // uses the alternative name.
  const float* matrices[5] = {matrix, request->altFlag ? nullptr : matrix, matrix, matrix,
                              nullptr};
  KVObjectArray* encodings = request->altFlag ? CJKHostEncodingArray(request) : nullptr;
  return CJKHostFontRecNew(cmapName, names, 5, matrices, encodings, glyphCount, 0,
                           request->passed, true);
}

namespace {

// The engine resolution's view of a record: its names, its matrices with identity for the
// components without one, and held references to its encodings.
struct CJKHostComposite : CompositeComponents {
  CJKHostFontRec* record = nullptr;
  std::unique_ptr<float[][6]> matrixRows;
  std::vector<CKVObjectRef> encodingRefs;
  ~CJKHostComposite() { CJKHostFontFree(record); }
};

const CompositeComponents* CJKHostComponentList(PDFont font, const char* name) {
  PDFont descendant = PDFontGetFirstDescendant(font);
  // A font without a descendant counts as not serif.
  const bool serif = descendant && (EngineFontDescFlags(descendant) & kPDFontSerif) != 0;
  const char* defaultName = HostCJKDefaultFontName(font->registryOrdering, !serif);
  if (!defaultName) return nullptr;
  // Zeroed, so there is no alternative name, baseline shift or glyph count unless set below;
  // component 1 therefore uses the default font.
  CJKHostFontRequest request{};
  request.script = OrderingToScript(font->registryOrdering);
  request.passed = font;
  request.fontName = name;
  request.supplement = PDFontGetCIDSupplement(font);
  std::snprintf(request.defaultName, sizeof request.defaultName, "%s", defaultName);
  // A CID-keyed host font takes its codes as CIDs; any other one through the host encodings.
  CKVFontSet set(PDThreadFontSetGet(), true);
  const ASInt32 technology = font_engine::Technology(set.FindFontSimple(defaultName, kKVAnyKind).font);
  request.kind = technology == kKVTechCID ? kCJKHostRequestCID : 0;
  auto made = std::make_unique<CJKHostComposite>();
  // A CMap the library cannot read leaves the font without a list; memory does not.
  const ASErrorCode code = ASCatchToCode([&] { made->record = CJKHostFontNew(&request); });
  if (code == kASErrNoMemory) ASRaise(code);
  const CJKHostFontRec* record = made->record;
  if (!record) return nullptr;
  const size_t count = static_cast<size_t>(record->count);
  made->count = record->count;
  made->names = record->names;
  if (record->matrices) {
    // The engine's view needs one continuous block of six-number rows, while the record keeps a
    // separate, possibly null, block for each component.
    made->matrixRows.reset(new float[count][6]);
    for (size_t i = 0; i < count; ++i) {
      static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
      const float* m = record->matrices[i] ? record->matrices[i] : kIdentity;
      std::memcpy(made->matrixRows[i], m, sizeof made->matrixRows[i]);
    }
    made->matrices = made->matrixRows.get();
  }
  if (record->encodings) {
    made->encodingRefs.resize(count);
    KVObject* items = KVObjectArrayItems(record->encodings);
    // The two counts may differ: a CID-keyed record has 12 components but a row of 13 encodings,
    // so both limits are checked.
    for (size_t i = 0; i < count && i < static_cast<size_t>(record->encodings->count); ++i)
      if (items[i]) made->encodingRefs[i] = CKVObjectRef(items[i], false);
    made->encodings = made->encodingRefs.data();
  }
  // The caller now owns the list and gives it back through CJKHostComponentsRelease.
  return made.release();
}

void CJKHostComponentsRelease(const CompositeComponents* list) {
  // The cast back to the full type makes delete run the destructor that frees the record.
  delete static_cast<const CJKHostComposite*>(list);
}

const EngineFontCompositeProcs kCJKHostCompositeProcs = {CJKHostComponentList,
                                                         CJKHostComponentsRelease, nullptr};

}  // namespace

const EngineFontCompositeProcs* CJKHostCompositeProcs() { return &kCJKHostCompositeProcs; }
