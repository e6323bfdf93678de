// The per-thread tables of temporary GDI fonts, the decision whether and how a PDF font is
// replaced on the GDI printing path, the remapping of shown codes and the releases.
#include "fonts/programs/gdi_temp_fonts.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "document/pd_doc.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/font_thread_state.h"
#include "fonts/model/pd_font_engine.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "fonts/programs/gdi_font_cache.h"
#include "fonts/programs/gdi_temp_font_cleanup.h"
#include "fonts/programs/tt_write.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"

namespace {

// Swaps the font of a string shown on the GDI printing path for a temporary TrueType font and
// keeps that string's codes in step with it. A request passes cheap checks, then the calling
// thread's tables, and only an unknown pair reaches the conversion, which runs under a catch and
// ends as a table entry or as a refusal. Until the entry is stored, a Conversion owns the files,
// record and font; afterwards the table does. Failed conversions, single releases and the thread's
// end share one release routine, so the order of undoing lives in one place.
constexpr ASUns16 kBuckets = 53;

// Owned C strings, freed by the release.
char* CopyText(const std::string& text) {
  auto* copy = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(text.size() + 1)));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The state is hooked into the thread before its tables are made, and each table is tested on its
// own. If making one raises, the next call finds the state and makes just what is absent.
GDITempFontState& StateEnsure() {
  FontThreadState& fonts = FontThreadStateEnsure();
  if (!fonts.gdiTempFonts) {
    auto* state = static_cast<GDITempFontState*>(ASCallocOrRaise(1, sizeof(GDITempFontState)));
    fonts.gdiTempFonts = state;
  }
  GDITempFontState& state = *fonts.gdiTempFonts;
  if (!state.fonts)
    state.fonts = ASHashTableNew(kBuckets, sizeof(GDITempFontKey), sizeof(GDITempFontEntry),
                                 nullptr, nullptr);
  if (!state.refused)
    state.refused =
        ASHashTableNew(kBuckets, sizeof(GDITempFontKey), sizeof(ASUns16), nullptr, nullptr);
  return state;
}

// The pointer leads into the table's own storage, so it is good only until the entry is removed.
// Code that releases an entry copies it first.
GDITempFontEntry* FindEntry(const GDITempFontKey& key) {
  GDITempFontState* state = GDITempFontStateGet();
  return state && state->fonts
             ? static_cast<GDITempFontEntry*>(ASHashTableFind(state->fonts, &key))
             : nullptr;
}

bool IsRefused(const GDITempFontKey& key) {
  GDITempFontState* state = GDITempFontStateGet();
  return state && state->refused && ASHashTableFind(state->refused, &key);
}

// Adding can raise, because the state or its tables may have to be made first.
void Refuse(const GDITempFontKey& key) {
  if (IsRefused(key)) return;
  const ASUns16 one = 1;
  ASHashTableAdd(StateEnsure().refused, &key, &one);
}

// Errors are swallowed so that a file that cannot be removed does not stop the rest of a release.
void RemoveFile(ASFileSys fs, const char* path) {
  ASCatchToCode([&] {
    ASPathName name = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), path, nullptr);
    if (!name) return;
    ASFileSysRemoveFile(fs, name);
    ASFileSysReleasePathName(fs, name);
  });
}

// The folder the temporary files go into, without its final "/" (GetTempFileNameA adds one).
std::string TempFolder() {
  std::string folder = GDITempFontFolder();
  if (folder.empty()) ASRaise(0x400A0012);
  // A folder that is just "/" stays whole, as removing its only character would leave an empty
  // path.
  if (folder.size() > 1) folder.pop_back();
  return folder;
}

// What a conversion has set up so far, released together when it fails.
struct Conversion {
  // These fields stay set only while this struct owns what they point to. Whoever takes something
  // over, or frees it, sets the field to null, which keeps Abandon from freeing it twice.
  char* trueTypePath = nullptr;
  char* resourcePath = nullptr;
  GDITempFontRecord* record = nullptr;
  CKVFontDict* font = nullptr;
  const char** glyphNames = nullptr;

  // Two new files, the "ZTS" one removed again: the resource is created under its name later.
  void MakeNames(const std::string& folder) {
    char path[kWin32MaxPath] = {};
    // With 0 as the number, the call picks an unused name and creates the file, which reserves it.
    // The path is stored at once, so if the second call fails, Abandon can still delete the first
    // file.
    if (!GetTempFileNameA(folder.c_str(), "ZTR", 0, path)) ASRaise(0x400A0012);
    trueTypePath = CopyText(path);
    if (!GetTempFileNameA(folder.c_str(), "ZTS", 0, path)) ASRaise(0x400A0012);
    resourcePath = CopyText(path);
    RemoveFile(ASGetTempFileSys(), resourcePath);
  }
  // Leaves both paths null, so MakeNames can run again and a later Abandon has nothing stale to
  // free.
  void DropNames() {
    ASFileSys fs = ASGetTempFileSys();
    if (resourcePath) RemoveFile(fs, resourcePath);
    if (trueTypePath) RemoveFile(fs, trueTypePath);
    ASFree(resourcePath);
    ASFree(trueTypePath);
    resourcePath = trueTypePath = nullptr;
  }
  // May run twice, once when the conversion no longer needs the names and again from Abandon; the
  // null makes the second run do nothing.
  void ReleaseNames() {
    if (glyphNames) PDFontReleaseGlyphNames(glyphNames);
    glyphNames = nullptr;
  }
  // Everything released with deletion permitted.
  void Abandon() {
    ReleaseNames();
    // The registration may have happened before the failure: remove it as a release does.
    GDITempFontRelease(font, trueTypePath, nullptr, true, resourcePath, record);
    font = nullptr;
    trueTypePath = resourcePath = nullptr;
    record = nullptr;
  }
};

// The file's own name after its folder: the face name it registers under.
std::string FileNameOf(const char* path) {
  // "/t/ZTR1.tmp" gives "ZTR1.tmp"; a path without a slash is returned whole.
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The space code of the font's names (32 without names or a "space"); raises when code 32 names
// another glyph.
ASUns8 SpaceCodeOf(const char* const* names) {
  if (!names) return 32;
  const char* at32 = names[32];
  // Remapping turns the space code into 32 and leaves an existing 32 alone. Another glyph at code
  // 32 would therefore be shown as a space.
  if (at32 && std::strcmp(at32, "space") != 0 && std::strcmp(at32, ".notdef") != 0)
    ASRaise(kGDIErrNotConvertible);
  // The lowest matching code wins. With "space" at 160 only, the result is 160 and byte 160 is
  // later rewritten to 32; with it at 32 and 160, the result is 32 and byte 160 becomes 128 like
  // an ordinary code.
  for (int code = 0; code < 255; ++code)
    if (names[code] && std::strcmp(names[code], "space") == 0) return static_cast<ASUns8>(code);
  return 32;
}

bool IsTrueType(PDFont P) { return PDFontGetSubtype(P) == ASAtomFromString("TrueType"); }

// Accepts Type1, MMType1 and TrueType fonts whose technology is 0 or 1. When the engine can supply
// a LOGFONT, two pairings drop out: TrueType with technology 1 and MMType1 with technology 0. A
// Type1 font passes with either technology, LOGFONT or not.
bool Qualifies(PDFont P, const CKVFontDict& F) {
  const ASAtom s = PDFontGetSubtype(P);
  const ASAtom type1 = ASAtomFromString("Type1"), mmType1 = ASAtomFromString("MMType1");
  const ASInt32 t = font_engine::Technology(F);
  if ((s != type1 && s != mmType1 && !IsTrueType(P)) || (t != 0 && t != 1)) return false;
  KVLogFontA logFont;
  const bool windowsFont = font_engine::WinLogFont(F, &logFont);
  if (windowsFont && ((IsTrueType(P) && t == 1) || (s == mmType1 && t == 0))) return false;
  return true;
}

CKVObjectRef NewFontValues() {
  KVObject made = nullptr;
  // A failed call and a null object are treated alike: both raise and so end in a refusal.
  if (!TesselAsk<KVFontValuesNewProc>(GetKVFontDictProcs(), KVFontDictSlot::FontValuesNew, &made) ||
      !made)
    ASRaise(kGDIErrNotConvertible);
  return CKVObjectRef(made, true);
}

// Steps after the checks: the files, the registration, the engine font and the entry. Raises on
// any failure; conversion keeps what was set up.
GDITempFontEntry* Convert(Conversion& c, const GDITempFontKey& key, const CKVFontDict& F,
                          const CKVObjectRef& E, PDFont P, bool build, bool embedded) {
  c.glyphNames = PDFontAcquireGlyphNames(P);
  // Worked out before any file exists, so a font with an unsuitable code 32 is turned down without
  // touching the disk.
  const ASUns8 spaceCode = SpaceCodeOf(c.glyphNames);
  const std::string folder = TempFolder();
  c.MakeNames(folder);
  // Assumes a font built from outlines; only a registered embedded program, which keeps its own
  // codes, clears this.
  ASUns16 remapped = 1;
  KVLogFontA logFont{};
  if (embedded && PDFontIsEmbedded(P) && IsTrueType(P)) {
    ASUns16 written = 0;
    // An error while writing the embedded program is not final: written stays 0 and the outline
    // route below gets its turn.
    ASCatchToCode([&] {
      written = PDFontWriteTrueTypeFileUnderName(P, c.trueTypePath,
                                                 FileNameOf(c.trueTypePath).c_str());
    });
    if (written && HostFontMakeResource(c.trueTypePath, c.resourcePath, &logFont)) {
      remapped = 0;
    } else {
      // A resource half made is removed with its files.
      RemoveFontResourceA(c.resourcePath);
      c.DropNames();
      // The outline route starts with fresh files, and so with a new face name, since that name is
      // taken from the file name.
      c.MakeNames(folder);
    }
  }
  if (remapped) {
    // Reached when the embedded route was off, did not apply or failed. With building switched off
    // too, the raise makes the caller refuse the key.
    if (!build) ASRaise(kGDIErrNotConvertible);
    if (!GDITempFontBuild(c.trueTypePath, c.glyphNames, F, E, FileNameOf(c.trueTypePath).c_str()))
      ASRaise(kGDIErrNotConvertible);
    if (!HostFontMakeResource(c.trueTypePath, c.resourcePath, &logFont))
      ASRaise(kGDIErrNotConvertible);
  }
  c.ReleaseNames();
  // Hidden only once both files are complete. The sweep collects nothing but hidden files, so it
  // passes over those still being written.
  SetFileAttributesA(c.trueTypePath, kWin32FileAttributeHidden);
  SetFileAttributesA(c.resourcePath, kWin32FileAttributeHidden);

  c.record = static_cast<GDITempFontRecord*>(ASCallocOrRaise(1, sizeof(GDITempFontRecord)));
  c.record->logFont = logFont;
  // Set by hand, because the zero fill does not express "no slot" by its named constant.
  c.record->slot = kGDIFontCacheNoSlot;
  TTFontStmDataStoreAdaptor* adaptor = nullptr;
  try {
    adaptor = new TTFontStmDataStoreAdaptor(c.record);
  } catch (const std::bad_alloc&) {
    // Turned into the library's own error so that the catch around the conversion handles it like
    // the other failures.
    ASRaise(kASErrNoMemory);
  }
  CTesselContainerRef holder;
  TesselDataStoreNew(holder, adaptor, 0);
  CTesselContainerRef store;
  store.Attach(holder.Detach(true), true);
  if (store.Empty()) ASRaise(kGDIErrNotConvertible);
  CKVObjectRef values = NewFontValues();
  // The engine font gets its bytes from the data store and its description from this LOGFONT, the
  // one the registration filled in.
  KVFontValuesSetWinLOGFONT(values, &logFont);
  CKVFontSet set = KVFontSetNew(0);
  KVObject made = KVFontDictNewFont(store.Get(), values.Get(), set.Get(), 0);
  if (!made) ASRaise(kGDIErrNotConvertible);
  c.font = new (std::nothrow) CKVFontDict(made, true);
  if (!c.font) {
    // No holder owns the new engine font yet, so this local one takes it over to keep it from
    // leaking.
    CKVFontDict drop(made, true);
    ASRaise(kASErrNoMemory);
  }
  if (!c.font->IsSet()) ASRaise(kGDIErrNotConvertible);

  GDITempFontEntry entry{};
  entry.font = c.font;
  entry.resourcePath = c.resourcePath;
  entry.trueTypePath = c.trueTypePath;
  entry.record = c.record;
  entry.doc = PDFontGetDoc(P);
  entry.spaceCode = spaceCode;
  entry.remapped = remapped;
  ASHashTableAdd(StateEnsure().fonts, &key, &entry);
  // The table owns them from here.
  c.font = nullptr;
  c.trueTypePath = c.resourcePath = nullptr;
  c.record = nullptr;
  // This mark makes PDDocSetGDITempFontDeletion look at the print queues; a document without it is
  // permitted deletion straight away.
  if (entry.doc) PDDocSetMadeGDITempFonts(entry.doc, true);
  // Looked up again because entry is a local; the caller needs the copy that lives in the table.
  return FindEntry(key);
}

// The converter slot of the engine binding: the string and the PDF font come with the build.
CKVFontDict BuildForShow(const CKVFontDict& font, const CKVObjectRef& encoding, ASInt32 option,
                         const EngineFontShownString* shown, ASInt32 flags, ASInt32, ASInt32,
                         ASInt32* resultFlag) {
  *resultFlag = 0;
  CKVFontDict result;
  // Without a string and its PDF font there is nothing to convert, and the result stays unset.
  if (!shown || !shown->font) return result;
  PDFontMakeGDITrueType(&result, font, encoding, option, shown->bytes, shown->length, shown->font,
                        flags);
  if (!result.IsSet()) result = font;
  return result;
}

// Keys are gathered before anything is released, since a release removes entries from the very
// table being enumerated.
struct CollectKeys {
  std::vector<GDITempFontKey> keys;
};
ASInt32 CollectKey(void* clientData, void* key, void*) {
  GDITempFontKey k;
  std::memcpy(&k, key, sizeof k);
  static_cast<CollectKeys*>(clientData)->keys.push_back(k);
  return 1;
}

// A thread that stops without ending its GDI font state still gives its temporary fonts back,
// before the GDI font cache (83) and the device context (84) go.
void GDITempFontThreadStop(ASThreadContext* context) {
  // A thread without these tables does nothing here, not even the sweep that GDITempFontThreadEnd
  // finishes with.
  if (context->fonts && context->fonts->gdiTempFonts)
    ASCatchToCode([] { GDITempFontThreadEnd(); });
}
const ASThreadModule kGDITempFontThreadModule = {"gdi-temp-fonts", 0, nullptr, 82,
                                                 GDITempFontThreadStop};
AS_REGISTER_THREAD_MODULE(kGDITempFontThreadModule);

}  // namespace

GDITempFontState* GDITempFontStateGet() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->fonts ? context->fonts->gdiTempFonts : nullptr;
}

// The space test comes first, so a space code of 160 gives 32 and not 128. Otherwise 33 becomes
// 255, 65 becomes 223 and 255 becomes 33. The mapping above 32 is its own inverse, so a second
// pass over the same bytes would undo the first.
void GDITempFontRemapString(ASUns8* bytes, ASInt32 length, ASUns8 spaceCode) {
  for (ASInt32 i = 0; i < length; ++i) {
    const ASUns8 c = bytes[i];
    if (c == spaceCode)
      bytes[i] = 32;
    else if (c > 32)
      bytes[i] = static_cast<ASUns8>(288 - c);
  }
}

void PDFontMakeGDITrueType(CKVFontDict* result, const CKVFontDict& F, const CKVObjectRef& E,
                           ASInt32 outputKind, ASUns8* bytes, ASInt32 length, PDFont P,
                           ASInt32 flags) {
  *result = F;
  const FontThreadState& fonts = FontThreadStateEnsure();
  // Either the thread's setting or the call's flag switches a route off. Flags of 1 leave only the
  // embedded program; flags of 3 leave neither, and F is kept.
  const bool build = !fonts.gdiNoBuiltFonts && !(flags & kGDINoBuiltFont);
  const bool embedded = !fonts.gdiNoEmbeddedPrograms && !(flags & kGDINoEmbeddedProgram);
  if ((!build && !embedded) || outputKind != kGDIPrintOutputKind || !F.IsSet() || !P) return;
  // The key is the pair of handles itself, not the font's content. A pair has to be released when
  // its objects go, or a new object with the same handle would find the old entry.
  const GDITempFontKey key{F.Get(), E.Get()};
  if (IsRefused(key)) return;
  if (!bytes || length < 1) return;
  // One byte below 32 keeps F for the whole string. The key is not refused for it, so a later
  // string can still start the conversion.
  for (ASInt32 i = 0; i < length; ++i)
    if (bytes[i] < 0x20) return;

  if (GDITempFontEntry* entry = FindEntry(key)) {
    // An entry made by a route that is now off is not used. The return comes before the remapping,
    // so the bytes still fit F.
    if (entry->remapped ? !build : !embedded) return;
    if (entry->remapped) GDITempFontRemapString(bytes, length, entry->spaceCode);
    PDFontSetCodesRemapped(P, entry->remapped);
    *result = *entry->font;
    return;
  }
  if (!Qualifies(P, F)) {
    Refuse(key);
    return;
  }
  // Declared outside the guarded call, so what was set up is still known after a raise.
  Conversion c;
  GDITempFontEntry* entry = nullptr;
  const ASErrorCode code = ASCatchToCode([&] { entry = Convert(c, key, F, E, P, build, embedded); });
  if (code || !entry) {
    c.Abandon();
    // Recording the refusal may itself raise, and this keeps that from reaching the caller, who
    // simply goes on with F.
    ASCatchToCode([&] { Refuse(key); });
    return;
  }
  // The bytes change only after the conversion has succeeded; on failure they are still in F's own
  // codes.
  if (entry->remapped) GDITempFontRemapString(bytes, length, entry->spaceCode);
  PDFontSetCodesRemapped(P, entry->remapped);
  *result = *entry->font;
}

// The cached GDI font goes first, then the resource registration, then the files it reads. A font
// outside the table is passed as font with a null key, and a stored one by key with a null font;
// giving both for the same holder would delete it twice.
void GDITempFontRelease(CKVFontDict* font, char* trueTypePath, const GDITempFontKey* key,
                        ASBool deletionPermitted, char* resourcePath, GDITempFontRecord* record) {
  if (record) {
    ASUns16 slot = record->slot;
    HFONT cached = GDIFontCacheFind(&record->logFont, &slot, false);
    // The font must not stay selected in the device context while the cache gives up its face.
    if (cached && cached == HostFontContextSelected()) HostFontSelect(nullptr);
    // GDI drops what it cached of the font's data.
    if (HDC dc = static_cast<HDC>(HostFontContextDC())) GetFontData(dc, 0, 0, nullptr, 0);
    if (cached) GDIFontCacheRemoveFace(&record->logFont);
    ASFree(record);
  }
  ASFileSys temporary = ASGetTempFileSys();
  if (resourcePath) {
    // Without permission the registration and the files stay and only the path strings are freed;
    // a later sweep can collect the files.
    if (deletionPermitted) {
      RemoveFontResourceA(resourcePath);
      RemoveFile(temporary, resourcePath);
    }
    ASFree(resourcePath);
  }
  if (trueTypePath) {
    // A spooled job may still need the registered resource, and the resource reads this file.
    if (deletionPermitted) RemoveFile(temporary, trueTypePath);
    ASFree(trueTypePath);
  }
  if (key) {
    GDITempFontState* state = GDITempFontStateGet();
    if (state && state->fonts) {
      if (auto* entry = static_cast<GDITempFontEntry*>(ASHashTableFind(state->fonts, key))) {
        // The holder is read before the removal, after which the entry may no longer be touched.
        CKVFontDict* holder = entry->font;
        ASHashTableRemove(state->fonts, key);
        delete holder;
      }
    }
  }
  delete font;
}

void GDITempFontReleaseByKey(const GDITempFontKey* key) {
  GDITempFontState* state = GDITempFontStateGet();
  if (!state || !key) return;
  if (GDITempFontEntry* found = FindEntry(*key)) {
    // A copy, because the release removes the entry that found points to.
    const GDITempFontEntry entry = *found;
    // A font with no document has nobody to withhold permission, so its files may go.
    const ASBool permitted = entry.doc ? PDDocGetGDITempFontDeletionFlag(entry.doc) : true;
    GDITempFontRelease(nullptr, entry.trueTypePath, key, permitted, entry.resourcePath,
                       entry.record);
    return;
  }
  // The key was not converted, so at most a refusal is dropped, and the same pair can be tried
  // afresh.
  if (state->refused) ASHashTableRemove(state->refused, key);
}

void GDITempFontReleasePair(const CKVFontDict& font, const CKVObjectRef& encoding) {
  const GDITempFontKey key{font.Get(), encoding.Get()};
  GDITempFontReleaseByKey(&key);
}

void GDITempFontThreadEnd() {
  FontThreadState* fonts = ASGetThreadContext() ? ASGetThreadContext()->fonts : nullptr;
  GDITempFontState* state = fonts ? fonts->gdiTempFonts : nullptr;
  if (state) {
    if (state->fonts) {
      CollectKeys collected;
      ASHashTableEnum(state->fonts, CollectKey, &collected);
      for (const GDITempFontKey& key : collected.keys) {
        GDITempFontEntry* found = FindEntry(key);
        if (!found) continue;
        const GDITempFontEntry entry = *found;
        // Deletion is permitted here whatever the document's own flag says.
        GDITempFontRelease(nullptr, entry.trueTypePath, &key, true, entry.resourcePath,
                           entry.record);
      }
      ASHashTableDestroy(state->fonts);
    }
    if (state->refused) ASHashTableDestroy(state->refused);
    ASFree(state);
    // Cleared so that a later show on this thread starts with new tables instead of the freed
    // state.
    fonts->gdiTempFonts = nullptr;
  }
  // Runs even when the thread had no tables, and after the releases, so files they could not
  // delete get another chance.
  GDITempFontSweep();
}

// The returned pointer leads into block_, so the next call overwrites it. An empty result, null
// and 0, stands for a block out of range or one without data.
void TTFontStmDataStoreAdaptor::GetBlock(uint32_t index, const void** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  // Multiplied in 64 bits because the record holds a 32-bit position. Index 0x7FFFFF gives
  // 0xFFFFFE00 and fits; 0x800000 gives 0x100000000 and yields an empty block instead of wrapping
  // to 0.
  const ASUns64 position = ASUns64{index} * sizeof block_;
  if (!record_ || position > 0xFFFFFFFFu) return;
  record_->position = static_cast<ASUns32>(position);
  // With a total of 1000, block 1 at 512 is read and block 2 at 1024 is empty. A total of 0 means
  // not yet known, so the read goes ahead.
  if (record_->totalSize && position >= record_->totalSize) return;
  ASUns32 count = sizeof block_;
  ASUns32 at = record_->position;
  void* handle = nullptr;
  ASCatchToCode([&] {
    HostFontGetData(block_, &count, &record_->logFont, &handle, &record_->totalSize, &at);
  });
  // Refreshed after the read, which goes through the font cache and may have changed the slot.
  record_->slot = GDIFontCacheIndexOf(&record_->logFont);
  if (count == 0) return;
  *data = block_;
  *size = count;
}

uint64_t TTFontStmDataStoreAdaptor::GetSize() {
  // Asks with no buffer and a count of 0, just to have the total filled in. Once it is nonzero,
  // later calls answer from the record.
  if (record_ && !record_->totalSize) {
    ASUns32 count = 0, at = 0;
    void* handle = nullptr;
    ASCatchToCode([&] {
      HostFontGetData(nullptr, &count, &record_->logFont, &handle, &record_->totalSize, &at);
    });
  }
  return record_ ? record_->totalSize : 0;
}

void GDITempFontsFillConverterProcs() {
  // Static, so the address handed to the engine binding stays valid after this function returns.
  static const EngineFontConverterProcs kProcs = {BuildForShow, GDITempFontReleasePair};
  EngineFontSetConverterProcs(&kProcs);
}
