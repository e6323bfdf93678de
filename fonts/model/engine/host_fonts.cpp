// Host fonts through GDI.
#include "fonts/model/engine/host_fonts.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/pd_font_engine.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"
#include "support/text/as_text.h"

// ToGdi copies one record over the other byte by byte, which needs equal sizes. This checks the
// size only; the field order must be kept equal by hand.
static_assert(sizeof(LOGFONTA) == sizeof(KVLogFontA));

namespace {

constexpr ASErrorCode kErrFileOpen = 0x400A0012;

// Shared by all threads and borrowed, so the table must outlive its use. It stays null until set,
// and each call below tests both the table and the entry.
const HostFontTrueTypeProcs* g_trueType = nullptr;

LOGFONTA ToGdi(const KVLogFontA& lf) {
  LOGFONTA out;
  std::memcpy(&out, &lf, sizeof out);
  return out;
}

// Looks the thread state up without creating it; null means no state or no open context.
HDC ContextDC() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  return state ? static_cast<HDC>(state->gdi.dc) : nullptr;
}

// The folder of the temporary file system's temporary path.
std::string TempFolder() {
  // HostFontTempFolder ends in a slash, which is dropped here: "/var/tmp/" becomes "/var/tmp". A
  // lone "/" is kept, since dropping it would leave an empty name.
  std::string folder = HostFontTempFolder();
  if (folder.empty()) return "/tmp";
  if (folder.size() > 1) folder.pop_back();
  return folder;
}

// Clearing the path makes a second call harmless, and an empty path means there is no file to
// remove.
void RemoveNamed(char* path) {
  if (*path) std::remove(path);
  *path = 0;
}

// Returning 1 keeps the enumeration going, so the int behind data ends up counting all TrueType
// faces.
int CountTrueType(const LOGFONTA*, const TEXTMETRICA*, uint32_t fontType, intptr_t data) {
  if (fontType & kWin32TrueTypeFontType) ++*reinterpret_cast<int*>(data);
  return 1;
}

void DeleteNameCallback(HostFontNameCallback* record) { delete record; }

// Notification procedures are called with their exact argument list, then the client data.
void HostFontDocWillClose(PDDoc doc, void*) {
  if (g_trueType && g_trueType->docWillClose) g_trueType->docWillClose(doc);
}

ASAtom GenericFamily(ASUns8 pitchAndFamily, ASAtom current) {
  // The family sits in the high four bits, so 0x22 gives "sans-serif". A value without a case,
  // such as 0x30, keeps the current atom, while 0x00 replaces it with -1.
  switch (pitchAndFamily & 0xF0) {
    case 0x00:
      return static_cast<ASAtom>(-1);
    case 0x10:
      return ASAtomFromString("serif");
    case 0x20:
      return ASAtomFromString("sans-serif");
    case 0x40:
      return ASAtomFromString("cursive");
    case 0x50:
      return ASAtomFromString("fantasy");
    default:
      return current;
  }
}

}  // namespace

void HostFontSetTrueTypeProcs(const HostFontTrueTypeProcs* procs) { g_trueType = procs; }

std::string HostFontTempFolder() {
  ASFileSys fs = ASGetTempFileSys();
  std::string folder;
  ASCatchToCode([&] {
    ASPathName path = ASFileSysGetTempPathName(fs, nullptr);
    // This leaves only the lambda. The folder is then still empty, and the function returns "".
    if (!path) return;
    char* text = ASFileSysDisplayStringFromPath(fs, path);
    if (text) folder = text;
    ASFree(text);
    // The name was made as a file; only its folder is wanted.
    ASFileSysRemoveFile(fs, path);
    ASFileSysReleasePathName(fs, path);
  });
  const size_t slash = folder.find_last_of('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

void HostFontContextStart() {
  if (g_trueType && g_trueType->start) g_trueType->start();
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  // A repeated start keeps the existing device context, and with it the font selected there.
  if (!state.gdi.dc) state.gdi.dc = CreateCompatibleDC(nullptr);
  state.gdi.visibleResources = 1;
  state.gdi.active = 1;
  if (g_trueType && g_trueType->docWillClose) {
    // Registered once per thread however often the context starts. A thread whose notifications
    // never started gets no close hook: its documents' temporary fonts go at the next sweep.
    ASCatchToCode([] {
      // Removing the same registration first is what keeps repeated starts from adding a second
      // one; both calls must pass identical arguments.
      Notify_UnregisterProc(59, nullptr, NotifyProcOf(HostFontDocWillClose), nullptr);
      Notify_RegisterProc(59, nullptr, NotifyProcOf(HostFontDocWillClose), nullptr);
    });
  }
}

void HostFontContextEnd() {
  if (g_trueType && g_trueType->end) g_trueType->end();
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state || !state->gdi.dc) return;
  HDC dc = static_cast<HDC>(state->gdi.dc);
  // GDI does not delete a font while it is selected into a device context, so the stock font goes
  // in before releaseFonts runs.
  SelectObject(dc, GetStockObject(kWin32SystemFont));
  GetFontData(dc, 0, 0, nullptr, 0);
  if (g_trueType && g_trueType->releaseFonts) g_trueType->releaseFonts();
  DeleteDC(dc);
  state->gdi.dc = nullptr;
  state->gdi.selected = nullptr;
}

void* HostFontContextDC() { return ContextDC(); }

void* HostFontContextSelected() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  return state ? state->gdi.selected : nullptr;
}

ASBool HostFontContextActive() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  return state && state->gdi.active;
}

void* HostFontSelect(void* font) {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  void* previous = state.gdi.selected;
  if (font == previous) return previous;
  HDC dc = static_cast<HDC>(state.gdi.dc);
  // The stock font is recorded as null, so the returned value can be passed back to this function
  // to restore the earlier selection.
  HGDIOBJ object = font ? static_cast<HGDIOBJ>(font) : GetStockObject(kWin32SystemFont);
  if (dc) SelectObject(dc, object);
  state.gdi.selected = font;
  return previous;
}

void HostFontResourceBegin(HostFontResource* resource) {
  const std::string folder = TempFolder();
  resource->file = nullptr;
  resource->dataSize = 0;
  resource->position = 0;
  // Both paths are emptied first because the || below skips the second call when the first fails,
  // and the cleanup then reads resourcePath. With 0 as its number, GetTempFileNameA also creates
  // the file, so a failure has to remove it.
  resource->trueTypePath[0] = resource->resourcePath[0] = 0;
  if (!GetTempFileNameA(folder.c_str(), "ZTR", 0, resource->trueTypePath) ||
      !GetTempFileNameA(folder.c_str(), "ZTS", 0, resource->resourcePath)) {
    RemoveNamed(resource->trueTypePath);
    RemoveNamed(resource->resourcePath);
    ASRaise(kErrFileOpen);
  }
  resource->file = std::fopen(resource->trueTypePath, "wb");
  if (!resource->file) {
    RemoveNamed(resource->trueTypePath);
    RemoveNamed(resource->resourcePath);
    ASRaise(kErrFileOpen);
  }
}

ASBool HostFontResourceWrite(HostFontResource* resource, const void* data, ASUns32 size) {
  if (size == 0) return true;
  if (!resource->file || !data) return false;
  const size_t written = std::fwrite(data, 1, size, static_cast<FILE*>(resource->file));
  // Counts the bytes that reached the stream, even on a short write.
  resource->dataSize += static_cast<ASUns32>(written);
  return written == size;
}

// Closing flushes the buffered bytes, so it must happen before the file is registered by path. A
// second call does nothing, which HostFontResourceRelease relies on.
void HostFontResourceEnd(HostFontResource* resource) {
  if (resource->file) std::fclose(static_cast<FILE*>(resource->file));
  resource->file = nullptr;
}

ASBool HostFontRegisterResource(HostFontResource* resource, ASInt32 kind) {
  if (kind != 3) return true;
  const ASBool made =
      HostFontMakeResource(resource->trueTypePath, resource->resourcePath, &resource->logFont);
  SetFileAttributesA(resource->trueTypePath, kWin32FileAttributeHidden);
  SetFileAttributesA(resource->resourcePath, kWin32FileAttributeHidden);
  return made;
}

ASBool HostFontMakeResource(const char* trueTypePath, const char* resourcePath,
                            KVLogFontA* logFont) {
  *logFont = KVLogFontA{};
  FontEngineThreadState* state = FontEngineThreadStateGet();
  // GDI leaves a hidden font resource out of enumeration, and HostFontFaceExists finds families by
  // enumerating. The context start sets visibleResources, which gives 0 here.
  const ASUns32 hidden = state && state->gdi.visibleResources ? 0 : 1;
  if (!CreateScalableFontResourceA(hidden, resourcePath, trueTypePath, nullptr)) return false;
  if (AddFontResourceA(resourcePath) <= 0) return false;
  char names[3][31] = {};
  ASInt32 weight = 0;
  ASUns32 style = 0;
  if (!g_trueType || !g_trueType->readNames ||
      g_trueType->readNames(trueTypePath, names, &weight, &style) <= 0)
    return false;
  for (auto& name : names) name[30] = 0;
  logFont->height = -128;
  logFont->width = 100;
  // A weight from 100 to 900 is taken as it is, so 600 stays 600. Outside that range the bold bit
  // decides: 0 with the bit set gives 800, without it 400.
  logFont->weight = weight >= 100 && weight <= 900 ? weight : (style & 1) ? 800 : 400;
  logFont->italic = (style & 2) ? 1 : 0;
  logFont->outPrecision = 7;
  logFont->clipPrecision = 128;
  return HostFontFaceExists(logFont, names[2], names[0]);
}

// GDI substitutes another font for an unknown name, so creating a font proves nothing. The test
// selects it and compares the face name GDI reports. On success logFont keeps the face name and
// character set that matched.
ASBool HostFontFaceExists(KVLogFontA* logFont, const char* alternative, const char* name) {
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) return false;
  int families = 0;
  if (name) EnumFontFamiliesA(dc, name, CountTrueType, reinterpret_cast<intptr_t>(&families));
  // The alternative is enumerated only when the first name has no TrueType face, but the loop
  // below tries both names in order once either has one.
  if (!families && alternative)
    EnumFontFamiliesA(dc, alternative, CountTrueType, reinterpret_cast<intptr_t>(&families));
  bool found = false;
  for (const char* face : {name, alternative}) {
    if (!families || found || !face) continue;
    std::snprintf(logFont->faceName, sizeof logFont->faceName, "%s", face);
    for (ASUns8 charSet = 0; charSet <= 2 && !found; ++charSet) {
      logFont->charSet = charSet;
      LOGFONTA gdi = ToGdi(*logFont);
      HFONT font = CreateFontIndirectA(&gdi);
      HGDIOBJ old = SelectObject(dc, font);
      char shown[32] = {};
      GetTextFaceA(dc, sizeof shown, shown);
      // The old object goes back first, since a font still selected cannot be deleted.
      SelectObject(dc, old);
      DeleteObject(font);
      found = std::strcmp(shown, face) == 0;
    }
  }
  DeleteDC(dc);
  return found;
}

void HostFontSystemData(void* buffer, ASUns32* count, const KVLogFontA* logFont, ASUns32* size,
                        ASUns32* position) {
  const ASUns32 wanted = *count;
  *count = 0;
  if (!logFont) return;
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) return;
  const LOGFONTA gdi = ToGdi(*logFont);
  HFONT font = CreateFontIndirectA(&gdi);
  HGDIOBJ old = SelectObject(dc, font);
  // Zero means the size is not known yet. The caller keeps it between calls, so the query is made
  // once; an error stores 0 and is tried again next time.
  if (*size == 0) {
    const uint32_t whole = GetFontData(dc, 0, 0, nullptr, 0);
    *size = whole == kWin32GdiError ? 0 : whole;
  }
  if (buffer && *position < *size) {
    const uint32_t read = GetFontData(dc, 0, *position, buffer, wanted);
    if (read != kWin32GdiError) {
      *count = read;
      *position += read;
    }
  }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

void HostFontGetData(void* buffer, ASUns32* count, const KVLogFontA* logFont, void** handle,
                     ASUns32* size, ASUns32* position) {
  const ASUns32 wanted = *count;
  *count = 0;
  if (!g_trueType || !g_trueType->selectFont || !logFont) return;
  void* font = g_trueType->selectFont(logFont, true);
  if (handle) *handle = font;
  if (!font) return;
  ASUns32 copySize = 0;
  const void* copy = g_trueType->dataCopy ? g_trueType->dataCopy(logFont, &copySize) : nullptr;
  HDC dc = ContextDC();
  if (*size == 0) {
    if (copy) {
      *size = copySize;
    } else if (dc) {
      const uint32_t whole = GetFontData(dc, 0, 0, nullptr, 0);
      *size = whole == kWin32GdiError ? 0 : whole;
    }
  }
  if (copy && *position < copySize) {
    // Clamps to what is left: with a copy of 1000 bytes, position 900 and 256 wanted, n is 100.
    // The test above keeps the subtraction from wrapping.
    const ASUns32 n = wanted < copySize - *position ? wanted : copySize - *position;
    if (buffer) std::memcpy(buffer, static_cast<const ASUns8*>(copy) + *position, n);
    *count = n;
    *position += n;
    return;
  }
  // With a memory copy, reaching this point means the position is at its end, so the count stays 0
  // and GDI is not asked.
  if (!dc || !buffer || copy) return;
  const uint32_t read = GetFontData(dc, 0, *position, buffer, wanted);
  if (read == kWin32GdiError) return;
  *count = read;
  *position += read;
}

void HostFontResourceRelease(HostFontResource* resource, ASInt32 kind) {
  if (kind != 3) return;
  HostFontResourceEnd(resource);
  if (g_trueType && g_trueType->deleteFont) g_trueType->deleteFont(&resource->logFont);
  if (HDC dc = ContextDC()) GetFontData(dc, 0, 0, nullptr, 0);
  // Needs the path, so it must come before RemoveNamed, which deletes the file and clears the
  // name.
  if (*resource->resourcePath) RemoveFontResourceA(resource->resourcePath);
  RemoveNamed(resource->trueTypePath);
  RemoveNamed(resource->resourcePath);
}

HostFontNameCallback* HostFontNameCallbackNew() {
  auto* record = new (std::nothrow) HostFontNameCallback{HostFontGetFaceName, DeleteNameCallback};
  if (!record) ASRaise(kASErrNoMemory);
  return record;
}

void HostFontNameCallbackSet(HostFontNameCallback* record) {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  HostFontNameCallback* previous = state.gdi.nameCallback;
  // Setting the current record again must do nothing; otherwise it would be freed and then
  // installed. The thread owns the record from here on, and null just drops the old one.
  if (previous == record) return;
  if (previous && previous->free) previous->free(previous);
  state.gdi.nameCallback = record;
}

HostFontNameCallback* HostFontAuxCallbackNew() {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  if (!state.gdi.auxCallback) {
    state.gdi.auxCallback = new (std::nothrow) HostFontNameCallback{nullptr, nullptr};
    if (!state.gdi.auxCallback) ASRaise(kASErrNoMemory);
  }
  return state.gdi.auxCallback;
}

void HostFontCallbacksFree() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return;
  HostFontNameCallbackSet(nullptr);
  // This record has no free procedure, so it is deleted directly, unlike the name record, which
  // goes through its own.
  delete state->gdi.auxCallback;
  state->gdi.auxCallback = nullptr;
  if (state->gdi.dc) DeleteDC(static_cast<HDC>(state->gdi.dc));
  state->gdi.dc = nullptr;
}

ASInt32 HostFontGetFaceName(KVObject engineFont, char* buffer, ASInt32 size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  KVLogFontA lf{};
  if (!font_engine::WinLogFont(Tessel_NT_MT::CKVFontDict(engineFont, false), &lf)) return 0;
  const ASInt32 length = static_cast<ASInt32>(strnlen(lf.faceName, sizeof lf.faceName));
  if (length == 0) return 0;
  // Leaves room for the final zero: "Helvetica" with size 8 copies "Helveti" and returns 7.
  const ASInt32 copy = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, lf.faceName, static_cast<size_t>(copy));
  buffer[copy] = 0;
  return copy;
}

ASAtom HostFontFaceNameAtom(const ASUns16* faceName) {
  std::string utf8;
  for (const ASUns16* p = faceName; p && *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired
      // surrogate is not joined and takes the three-byte branch.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 becomes C3 A9.
      utf8 += static_cast<char>(0xC0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | c >> 12);
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | c >> 18);
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return ASAtomFromString(utf8.c_str());
}

void HostFontFillAttributes(const Tessel_NT_MT::CKVFontDict& font, HostFontAttributes* out) {
  if (!out) return;
  KVLogFontA lf{};
  if (font_engine::WinLogFont(font, &lf) && lf.faceName[0]) {
    // One byte more than the 32 copied, so a face name that fills its field still ends in zero.
    char face[33] = {};
    std::memcpy(face, lf.faceName, 32);
    out->family = ASAtomFromString(face);
    out->weight = lf.weight;
    out->italic = lf.italic ? 1 : 0;
    out->filled = 1;
    // A script the caller has already set is kept; -1 asks for one from the character set.
    if (out->script == -1) out->script = ASWinCharSetToScript(lf.charSet);
    out->genericFamily = GenericFamily(lf.pitchAndFamily, out->genericFamily);
    return;
  }
  char family[128] = {};
  if (KVFontDictCopyFamilyName(font, family, sizeof family)) out->family = ASAtomFromString(family);
  const ASInt32 weight = font_engine::WeightClass(font);
  // 400 does not override a weight already present: 700 stays 700, while 0 becomes 400. Script and
  // generic family are left as they came on this path.
  if (weight != 400 || out->weight == 0) out->weight = weight;
  out->italic = (font_engine::Style(font) & 1) ? 1 : 0;
  out->filled = 1;
}
