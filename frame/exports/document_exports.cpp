// The document exports: thin shells over the document model, the object layer and the font model.
// Each runs inside an exception frame and turns what was raised into its result.
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "cos/cos.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/documents/doc_layer.h"
#include "frame/exports/sorvex.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/password/as_password.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/core/as_strings.h"
#include "support/core/as_thread.h"
#include "support/text/as_text.h"

// What the host holds for an open document. The handle owns the password copy, which FreeHandle
// wipes; the document itself must be closed before the handle is freed.
struct SorvexDocHandle {
  PDDoc doc;
  char* password;  // the last password handed to the document layer
  void* clientData;
};

namespace {

// The document layer's password requests take at most this many bytes of the UTF-8 form.
constexpr size_t kPasswordUTF8Limit = 127;
constexpr ASInt32 kPermObjDoc = 1;
constexpr ASInt32 kPermOpOpen = 8;

// Lives on the stack of SorvexOpenDocument, so the authorization callback may use it only while
// that call runs.
struct PasswordRecord {
  SorvexPasswordProc proc;
  SorvexDocHandle* handle;
  void* clientData;
};

void FreeSecret(char* text) {
  if (!text) return;
  // The volatile pointer keeps the compiler from dropping writes to memory that is freed straight
  // afterwards. Wiping stops at the first zero byte, so the text must be terminated.
  volatile char* p = text;
  while (*p) *p++ = 0;
  ASFree(text);
}

void FreeHandle(SorvexDocHandle* handle) {
  if (!handle) return;
  FreeSecret(handle->password);
  ASFree(handle);
}

char* CopyText(const char* text, size_t limit) {
  // Reads no further than limit bytes, so an answer without a terminator in that range is cut
  // there; the copy is terminated in any case.
  const size_t n = strnlen(text, limit);
  auto* copy = static_cast<char*>(ASMallocOrRaise(n + 1));
  std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// Zeroes the forms a text object keeps, then destroys it.
void DestroySecretText(ASText text) {
  if (!text) return;
  if (text->unicode)
    for (volatile ASUns16* u = text->unicode; *u; ++u) *u = 0;
  if (text->host)
    for (volatile char* c = text->host; *c; ++c) *c = 0;
  ASTextDestroy(text);
}

// The UTF-8 answer becomes password bytes of the security handlers' UTF-8 form.
char* UTF8PasswordBytes(const char* answer) {
  ASText text = ASTextFromUnicode(answer, kUTF8);
  ASUns16* units = nullptr;
  char* bytes = nullptr;
  try {
    // From here up to three buffers hold the password: the text object, the unit copy and the byte
    // form. The first two are wiped on both the normal and the raising path.
    units = static_cast<ASUns16*>(ASTextGetUnicodeCopy(text, kUTF16HostEndian));
    ASPasswordToBytes(units, &bytes, 1);
  } catch (...) {
    if (units) {
      for (volatile ASUns16* u = units; *u; ++u) *u = 0;
      ASFree(units);
    }
    DestroySecretText(text);
    throw;
  }
  for (volatile ASUns16* u = units; u && *u; ++u) *u = 0;
  ASFree(units);
  DestroySecretText(text);
  // The limit counts bytes, not characters: a form of 130 bytes keeps its first 127.
  if (bytes && std::strlen(bytes) > kPasswordUTF8Limit) bytes[kPasswordUTF8Limit] = 0;
  return bytes;
}

// Asks the host for a password, keeps a copy on the handle and tries the open request with it. The
// copy has to stay because SorvexGetPermissions passes it again with its requests.
ASBool AuthorizeWithPassword(PDDoc doc, void* clientRecord, ASInt32 kind) {
  auto* record = static_cast<PasswordRecord*>(clientRecord);
  const char* answer = record->proc(record->clientData);
  char* text = nullptr;
  // The UTF-8 kind goes through the password conversion; other kinds take the host's bytes as they
  // are, up to 1024. A null answer leaves text null and the request is made without a password.
  if (answer) text = kind == kPDAuthKindUTF8 ? UTF8PasswordBytes(answer) : CopyText(answer, 1024);
  if (text) {
    // The callback may run more than once during an open, so the password of an earlier attempt is
    // wiped before it is replaced.
    FreeSecret(record->handle->password);
    record->handle->password = text;
  }
  // The request reports 0 for granted, while this callback must answer 1 for granted.
  return PDDocPermRequest(doc, kPermObjDoc, kPermOpOpen, text) == 0 ? 1 : 0;
}

// Copies text into buffer cut to length - 1 and terminated; nothing without room for the NUL.
void CopyTerminated(char* buffer, int32_t length, const char* text) {
  if (!buffer || length < 1) return;
  ASStrLCopy(buffer, text ? text : "", static_cast<ASSize>(length));
}

// Turns 16.16 fixed values into floats and scales them by the page's user unit. A right edge of
// 40108032 is 612, and with a unit of 2 it is stored as 1224. The order is left, top, right,
// bottom.
void StoreBox(float* out, const ASFixedRect& box, float unit) {
  if (!out) return;
  out[0] = static_cast<float>(box.left) / 65536.0f * unit;
  out[1] = static_cast<float>(box.top) / 65536.0f * unit;
  out[2] = static_cast<float>(box.right) / 65536.0f * unit;
  out[3] = static_cast<float>(box.bottom) / 65536.0f * unit;
}

// Empties the binder's whole cache, block by block, while it keeps getting smaller.
void PurgeBinderCache() {
  TesselProcs cache = GetTesselCacheProcs();
  if (!cache) return;
  auto open = TesselSlot<TesselCacheNewCachePurgeProc>(cache, TesselCacheSlot::NewCachePurge);
  auto next = TesselSlot<TesselCachePurgeNextBlockProc>(cache, TesselCacheSlot::PurgeNextBlock);
  auto size = TesselSlot<TesselCurrentCacheSizeProc>(cache, TesselCacheSlot::CurrentCacheSize);
  auto close =
      TesselSlot<TesselCacheDeleteCachePurgeProc>(cache, TesselCacheSlot::DeleteCachePurge);
  TesselCachePurge purge = open();
  // A round that leaves the size as it was ends the loop, since blocks that cannot be purged would
  // otherwise keep it running for ever. Sizes 300, 200, 200 stop after the second round.
  for (int32_t before = size(); before != 0;) {
    next(purge);
    const int32_t now = size();
    if (now == before) break;
    before = now;
  }
  close(purge);
}

CosObj FileSpecObj(SorvexFileSpec spec) {
  CosObj obj;
  // The host sees a file specification as plain words. The copy needs both types to have the same
  // size, and it avoids reading one type through a pointer to the other.
  static_assert(sizeof obj == sizeof spec.words);
  std::memcpy(&obj, spec.words, sizeof obj);
  return obj;
}

struct FontEnumRecord {
  SorvexFontEnumProc proc;
  void* clientData;
  PDDoc doc;
};

// Fonts handed to the host, with their documents: a font handle is followed only when the
// library gave it out and its document is still open, so a stale or made-up handle is refused.
thread_local std::unordered_map<PDFont, PDDoc> tHandedFonts;

// Looks the pointer up without following it, so a stale value can be tested. The table is per
// thread: a font enumerated on one thread is refused on another.
bool HandedOut(PDFont font) { return tHandedFonts.count(font) != 0; }

// Must run when a document closes; otherwise its fonts would still pass HandedOut after the
// document is gone.
void ForgetFontsOf(PDDoc doc) {
  std::erase_if(tHandedFonts, [doc](const auto& entry) { return entry.second == doc; });
}

ASBool FontEnumCallback(PDFont font, void* clientData) {
  auto* record = static_cast<FontEnumRecord*>(clientData);
  // Without a host procedure the enumeration goes on, but no font is recorded as handed out.
  if (!record->proc) return 1;
  // Recorded before the host is called, so the host can already use the font handle with the other
  // font exports inside its procedure.
  tHandedFonts[font] = record->doc;
  char name[256] = {};
  PDFontGetName(font, name, sizeof name);
  name[sizeof name - 1] = 0;
  const SorvexBool isType0 = PDFontGetSubtype(font) == ASAtomFromString("Type0") ? 1 : 0;
  // The host's answer is reduced to 0 or 1; zero ends the enumeration.
  return record->proc(name, isType0, reinterpret_cast<SorvexFont>(font), record->clientData) != 0;
}

}  // namespace

namespace {

// One feature bit over a page range, stopping at the first page that has it.
SorvexError HasFeature(SorvexDocHandle* handle, int32_t firstPage, int32_t lastPage, uint32_t bit,
                       SorvexBool* has) {
  // Asks for a single bit without the keep-going flag. When the arguments are refused, bits stays
  // 0 and has reads 0 beside the error code, so callers must look at the result first.
  if (!has) return kASErrBadParm;
  uint32_t bits = 0;
  const SorvexError code = SorvexHasFeatures(handle, firstPage, lastPage, 0, bit, &bits);
  *has = (bits & bit) ? 1 : 0;
  return code;
}

}  // namespace

// On success the caller owns the handle and gives it back through SorvexCloseDocument. On failure
// outHandle holds null once the pointer itself has been accepted.
SorvexError SorvexOpenDocument(SorvexFileSys* fileSys, const char* diPath,
                               SorvexPasswordProc password, SorvexDocHandle** outHandle,
                               void* clientData) {
  if (!outHandle) return kASErrBadParm;
  *outHandle = nullptr;
  if (!ASHasThreadContext()) return kASErrGeneral;  // the library was not started on this thread
  SorvexDocHandle* handle = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    // Zeroed memory matters: if a later step raises, FreeHandle finds a null password instead of
    // garbage.
    handle = static_cast<SorvexDocHandle*>(ASCallocOrRaise(1, sizeof(SorvexDocHandle)));
    handle->clientData = clientData;
    ASFileSys fs = fileSys ? fileSys : ASGetDefaultFileSys();
    ASPathName path = diPath ? ASFileSysPathFromDIPath(fs, diPath, nullptr) : nullptr;
    // A null diPath ends here as well, as a general error.
    if (!path) ASRaise(kASErrGeneral);
    PasswordRecord record{password, handle, clientData};
    try {
      // The callback is passed only when the host gave a password procedure, because
      // AuthorizeWithPassword calls it without a check.
      handle->doc =
          PDDocOpenWithAuth(path, fs, password ? &AuthorizeWithPassword : nullptr, &record, 1);
    } catch (...) {
      // The path is needed only for the open itself, so it is released here on failure and below
      // on success.
      ASFileSysReleasePathName(fs, path);
      throw;
    }
    ASFileSysReleasePathName(fs, path);
  });
  if (code) {
    // Also wipes a password that the callback stored during the failed attempt. If the allocation
    // itself raised, handle is still null and FreeHandle ignores it.
    FreeHandle(handle);
    return code;
  }
  *outHandle = handle;
  return 0;
}

// Reports 0 whatever happens. The clean-up runs in two exception frames, so an error while closing
// the document does not keep the handle from being freed or the shared caches from being cleared.
SorvexError SorvexCloseDocument(SorvexDocHandle* handle) {
  if (!handle) return 0;
  if (handle->doc) {
    ASCatchToCode([&] {
      if (CoreHasPendingTesselError()) TesselErrorRelease(TesselTakePendingError());
      // The cache entries are found through the object-layer document, so they have to go before
      // PDDocClose.
      IEResCachePurgeDoc(PDDocGetCosDoc(handle->doc));
      PDDocClose(handle->doc);
    });
    // Stands outside the frame so that it runs even after an error. The document pointer serves
    // only as a value to compare and is not followed.
    ForgetFontsOf(handle->doc);
  }
  FreeHandle(handle);
  ASCatchToCode([] {
    PSColorSpaceCacheClear();
    const SorvexPrivParams* priv = FramePrivParams();
    // The binder's cache is emptied only when the host's private parameters carry a memStat with
    // purge set.
    if (priv && priv->memStat && priv->memStat->purge) PurgeBinderCache();
    FrameFontSetRelease();
  });
  return 0;
}

// A missing handle, a missing document and a raised error all give 0, so the caller cannot tell
// them from a document without pages.
int32_t SorvexGetPageCount(SorvexDocHandle* handle) {
  if (!handle || !handle->doc) return 0;
  int32_t count = 0;
  if (ASCatchToCode([&] { count = PDDocGetNumPages(handle->doc); })) return 0;
  return count;
}

// All outputs are optional, and null ones are skipped. An error halfway leaves the outputs written
// so far in place, so they count only when the result is 0.
SorvexError SorvexGetPageAttributes(SorvexDocHandle* handle, int32_t pageIndex, int16_t* rotation,
                                    float* width, float* height, float mediaBox[4],
                                    float cropBox[4], float marksBox[4]) {
  if (!handle || !handle->doc) return kASErrBadParm;
  PDPage page = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    page = PDDocAcquirePage(handle->doc, pageIndex);
    const float unit = PDPageGetUserUnit(page);
    const ASInt32 rotate = PDPageGetRotate(page);
    // For any other rotation value the caller's variable keeps what it held.
    if (rotation && (rotate == 0 || rotate == 90 || rotate == 180 || rotate == 270))
      *rotation = static_cast<int16_t>(rotate);
    ASFixed w = 0, h = 0;
    PDPageGetSize(page, &w, &h);
    if (width) *width = static_cast<float>(w) / 65536.0f * unit;
    if (height) *height = static_cast<float>(h) / 65536.0f * unit;
    ASFixedRect box{};
    if (mediaBox) {
      PDPageGetMediaBox(page, &box);
      StoreBox(mediaBox, box, unit);
    }
    if (cropBox) {
      PDPageGetCropBox(page, &box);
      StoreBox(cropBox, box, unit);
    }
    // Asked for last and only on request, since finding the marks' box can mean drawing the page.
    if (marksBox) {
      PDPageGetMarksBBox(page, &box);
      StoreBox(marksBox, box, unit);
    }
  });
  // Outside the first frame, so the page is given back even when a measurement raised. It is null
  // when the page could not be acquired.
  if (page) {
    ASCatchToCode([&] {
      PDPageRelease(page);
      PDPagePurgeCaches(page);
    });
  }
  return code;
}

SorvexError SorvexGetMaxPageSize(SorvexDocHandle* handle, float* width, float* height) {
  if (!handle || !handle->doc || !width || !height) return kASErrBadParm;
  *width = 0;
  *height = 0;
  return ASCatchToCode([&] {
    CosObj root = CosDocGetRoot(PDDocGetCosDoc(handle->doc));
    CosObj w = CosDictGetByString(root, "MaxPageWidth");
    CosObj h = CosDictGetByString(root, "MaxPageHeight");
    // Both entries must be present. If either is missing, both outputs stay 0 and the result is
    // still 0, so 0 by 0 means that the document names no maximum.
    if (CosObjGetType(w) == CosNull || CosObjGetType(h) == CosNull) return;
    *width = static_cast<float>(CosFixedValue(w)) / 65536.0f;
    *height = static_cast<float>(CosFixedValue(h)) / 65536.0f;
  });
}

// Builds a bit mask from single permission requests, made with the password kept from the open. A
// bit is set only if all requests of its row are granted.
uint16_t SorvexGetPermissions(SorvexDocHandle* handle) {
  if (!handle || !handle->doc) return 0;
  struct Request {
    ASInt32 type, operation;
  };
  struct Bit {
    uint16_t bit;
    Request requests[3];
    // Says how many of the three request slots the row uses; the others are zero-filled and must
    // not be sent.
    int count;
  };
  // A row holds the result bit, then pairs of object type and operation, then their number. Bit
  // 0x0010, for example, needs operations 5, 6 and 21 on object type 1.
  static constexpr Bit kBits[] = {
      {0x8000, {{1, 1}}, 1},
      {0x0001, {{1, 8}}, 1},
      {0x0004, {{1, 10}, {1, 11}}, 2},
      {0x0008, {{1, 4}, {1, 20}}, 2},
      {0x0010, {{1, 5}, {1, 6}, {1, 21}}, 3},
      {0x0020, {{6, 1}}, 1},
      {0x0040, {{1, 19}}, 1},
  };
  uint16_t bits = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    for (const Bit& b : kBits) {
      bool granted = true;
      // Stops at the first refusal, so later requests of the row are not made.
      for (int i = 0; i < b.count && granted; ++i)
        granted = PDDocPermRequest(handle->doc, b.requests[i].type, b.requests[i].operation,
                                   handle->password) == 0;
      if (granted) bits |= b.bit;
    }
  });
  // An error in any request withdraws the bits gathered before it, and the caller sees no
  // permissions.
  return code ? 0 : bits;
}

// Collects the wanted feature bits over a range of pages that includes lastPage. A range whose
// last page lies before the first reads nothing and succeeds with 0.
SorvexError SorvexHasFeatures(SorvexDocHandle* handle, int32_t firstPage, int32_t lastPage,
                              int32_t keepGoing, uint32_t wanted, uint32_t* features) {
  if (!handle || !handle->doc || !features) return kASErrBadParm;
  *features = 0;
  for (int32_t index = firstPage; index <= lastPage; ++index) {
    PDPage page = nullptr;
    ASErrorCode code = ASCatchToCode([&] {
      page = PDDocAcquirePage(handle->doc, index);
      ASUns32 flags = kPDFeatureScanResources;
      if (index == firstPage) flags |= kPDFeatureScanFirstPage;
      if (keepGoing) flags |= kPDFeatureScanKeepGoing;
      *features |= PDPageFeatureScan(page, wanted, flags);
    });
    if (page) {
      // The page is released in its own frame, also after a failed scan. The scan's error takes
      // precedence over one from the release.
      const ASErrorCode released = ASCatchToCode([&] { PDPageRelease(page); });
      if (!code) code = released;
    }
    if (code) return code;
    // With wanted = 3 and a first page that yields 1, the loop ends at once without keepGoing;
    // with it, further pages are read until the bits reach 3 or the range ends.
    if ((*features != 0 && !keepGoing) || *features == wanted) return 0;
  }
  return 0;
}

SorvexError SorvexHasTransparency(SorvexDocHandle* handle, int32_t firstPage, int32_t lastPage,
                                  SorvexBool* has) {
  return HasFeature(handle, firstPage, lastPage, 1, has);
}

SorvexError SorvexHasJBIG2Images(SorvexDocHandle* handle, int32_t firstPage, int32_t lastPage,
                                 SorvexBool* has) {
  return HasFeature(handle, firstPage, lastPage, 2, has);
}

SorvexError SorvexEnumerateFonts(SorvexDocHandle* handle, int32_t firstPage, int32_t lastPage,
                                 SorvexFontEnumProc proc, void* clientData) {
  if (!handle || !handle->doc) return kASErrBadParm;
  // Carries the document along so that FontEnumCallback can note which document a font belongs to.
  FontEnumRecord record{proc, clientData, handle->doc};
  return ASCatchToCode([&] {
    PDDocEnumFontsRange(handle->doc, firstPage, lastPage, &FontEnumCallback, &record, 0);
  });
}

// Only fonts that the enumeration handed out on this thread are accepted. Both values are fetched
// before anything is written, so buffer and supplement stay unchanged on failure.
SorvexError SorvexGetType0FontInfo(SorvexFont font, char* buffer, int32_t length,
                                   int32_t* supplement) {
  auto* pdFont = reinterpret_cast<PDFont>(font);
  if (!font || !HandedOut(pdFont)) return kASErrBadParm;
  const char* ordering = nullptr;
  ASInt32 cidSupplement = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    ordering = ASAtomGetString(PDFontGetRegistryOrdering(pdFont));
    cidSupplement = PDFontGetCIDSupplement(pdFont);
  });
  if (code) return code;
  CopyTerminated(buffer, length, ordering);
  if (supplement) *supplement = cidSupplement;
  return 0;
}

// A refused handle or a raised error gives 0, the same answer as for a font that is not embedded.
SorvexBool SorvexIsFontEmbedded(SorvexFont font) {
  if (!font || !HandedOut(reinterpret_cast<PDFont>(font))) return 0;
  ASBool embedded = 0;
  if (ASCatchToCode([&] { embedded = PDFontIsEmbedded(reinterpret_cast<PDFont>(font)); })) return 0;
  return embedded ? 1 : 0;
}

SorvexError SorvexAliasFont(SorvexFont font, const char* alias) {
  auto* pdFont = reinterpret_cast<PDFont>(font);
  if (!font || !HandedOut(pdFont)) return kASErrBadParm;
  // A null alias is passed on and clears the substitute name.
  return ASCatchToCode([&] { PDFontSetSubstituteName(pdFont, alias); });
}

// Looks up an Info entry and gives its value as bytes. A missing key is not an error: known stays
// 0, the result is 0 and length is left as it was.
SorvexError SorvexInfoDictGetIfKnown(SorvexDocHandle* handle, const char* key, SorvexBool* known,
                                     char* buffer, int32_t* length) {
  if (known) *known = 0;
  if (!key) return 0;
  if (!handle || !handle->doc) return kASErrBadParm;
  return ASCatchToCode([&] {
    ASAtom atom = 0;
    CosObj value{};
    if (!ASAtomExistsForString(key, &atom)) return;  // never seen: no document holds it
    if (!CosDictFind(CosDocGetInfoDict(PDDocGetCosDoc(handle->doc)), atom, &value)) return;
    // Set before the value is read, so a value of an unhandled type is reported as known with
    // length 0.
    if (known) *known = 1;
    char number[64] = {};
    const char* text = number;
    ASInt32 textLength = 0;
    // Numbers and booleans are printed into the local buffer; names and strings point at the text
    // kept by their own layers, which is copied out below.
    switch (CosObjGetType(value)) {
      case CosInteger:
        textLength = std::snprintf(number, sizeof number, "%d", CosIntegerValue(value));
        break;
      case CosReal:
        textLength =
            std::snprintf(number, sizeof number, "%g", static_cast<double>(CosFloatValue(value)));
        break;
      case CosBoolean:
        textLength = std::snprintf(number, sizeof number, "%d", CosBooleanValue(value) ? 1 : 0);
        break;
      case CosName:
        text = ASAtomGetString(CosNameValue(value));
        textLength = static_cast<ASInt32>(std::strlen(text));
        break;
      case CosString:
        // The length comes from the object and not from strlen, because a PDF string may hold zero
        // bytes, as UTF-16 text does.
        text = CosStringValue(value, &textLength);
        break;
      default:
        break;
    }
    if (!length) return;
    if (buffer) {
      // The bytes are copied without a terminator. For a value of 10 bytes, a length of 4 copies 4
      // and reports 4, while a null buffer reports 10. A negative length copies nothing and
      // becomes 0.
      const int32_t n = *length < textLength ? (*length > 0 ? *length : 0) : textLength;
      if (n > 0) std::memcpy(buffer, text, static_cast<size_t>(n));
      *length = n;
    } else {
      *length = textLength;
    }
  });
}

int32_t SorvexFileSpecGetDIPath(SorvexFileSpec fileSpec, char* buffer, int32_t length) {
  int32_t result = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    PDFileSpec spec = PDFileSpecFromCosObj(FileSpecObj(fileSpec));
    // Without a usable buffer the call becomes a pure size request: null and 0 are passed on, and
    // the result is still the full length.
    const bool room = buffer && length >= 1;
    result = PDFileSpecGetDIPath(spec, room ? buffer : nullptr, room ? length : 0);
  });
  return code ? 0 : result;
}

// Resolves the specification to a full path, using the document's own path as the base when there
// is one.
int32_t SorvexFileSpecGetFullDIPath(SorvexFileSpec fileSpec, char* buffer, int32_t length) {
  int32_t result = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    const CosObj obj = FileSpecObj(fileSpec);
    PDFileSpec spec = PDFileSpecFromCosObj(obj);
    ASFileSys fs = PDFileSpecGetFileSys(spec);
    ASFile docFile = CosDocGetFile(CosObjGetDoc(obj));
    ASPathName docPath = nullptr;
    // The document's path can serve as the base only inside the same file system; otherwise
    // docPath stays null.
    if (docFile && ASFileGetFileSys(docFile) == fs) docPath = ASFileCopyPathName(docFile);
    ASPathName path = nullptr;
    char* text = nullptr;
    try {
      path = PDFileSpecAcquirePath(spec, docPath);
      if (path) text = ASFileSysDIPathFromPath(fs, path, nullptr);
    } catch (...) {
      // Both paths belong to this function, so whatever was acquired before the error is released
      // before it is raised again.
      if (path) ASFileSysReleasePathName(fs, path);
      if (docPath) ASFileSysReleasePathName(fs, docPath);
      throw;
    }
    if (text) {
      CopyTerminated(buffer, length, text);
      // Gives the full length even when the copy was cut: a path of 20 bytes with length 8 puts 7
      // bytes and a zero into buffer and returns 20.
      result = static_cast<int32_t>(std::strlen(text));
      ASFree(text);
    }
    if (path) ASFileSysReleasePathName(fs, path);
    if (docPath) ASFileSysReleasePathName(fs, docPath);
  });
  return code ? 0 : result;
}

// Accepts a null handle, which lets SorvexConvert test just the document for both cases.
PDDoc SorvexDocHandleGetDoc(const SorvexDocHandle* handle) { return handle ? handle->doc : nullptr; }
