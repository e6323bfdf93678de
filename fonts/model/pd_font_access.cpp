// Font record accessors, validation, the engine-font binding's flags, substitution, aliases,
// font warnings and the document's resources record.
#include <cstring>

#include "document/pd_doc.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "frame/core/core_globals.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"

namespace {

// Copies what fits and terminates the buffer, but returns the full length of text, so a null
// buffer or size 0 just measures. With "Arial" and size 4 the buffer gets "Ari" and the result is
// 5. A null text counts as empty.
ASInt32 CopyOut(const char* text, char* buffer, ASInt32 size) {
  const auto length = static_cast<ASInt32>(text ? std::strlen(text) : 0);
  if (buffer && size > 0) {
    const ASInt32 n = length < size - 1 ? length : size - 1;
    if (n > 0) std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
  }
  return length;
}

// Raises unless font is a Type0 font and n lies in 0 to descendantCount - 1. The null test comes
// first because the later tests read the record.
void CheckDescendant(PDFont font, ASInt32 n) {
  if (!font || font->subtype != PDFontNames().type0 || n < 0 || n >= font->descendantCount)
    ASRaise(kASErrBadParm);
}

}  // namespace

// ---- Acquisition by index and validation ----

PDFont PDFontAcquireByIndex(PDDoc doc, ASInt32 index) {
  PDFont font = DocResourcesRecGetFont(PDDocGetResourcesRec(doc), index);
  if (!font) ASRaise(kASErrBadParm);
  // The document reference and the use count are taken together, after the lookup has succeeded,
  // so a bad index raises with nothing to undo.
  PDDocAddRef(doc);
  ++font->useCount;
  return font;
}

// Gives back what PDFontAcquireByIndex took. The use count stops at zero, but the document
// reference is dropped on each call with a font, so releases must match acquisitions one for one.
void PDFontRelease(PDFont font) {
  if (!font) return;
  if (font->useCount > 0) --font->useCount;
  PDDocDropPageRef(font->doc);
}

// Checks that the font's owner is its document's resources record and that this record lists the
// font. The search is linear, so success is remembered in validated and later calls return at
// once.
void PDFontValidate(PDFont font) {
  if (!font) ASRaise(kASErrBadParm);
  if (font->validated) return;
  if (reinterpret_cast<uintptr_t>(font) & 1) ASRaise(kASErrBadParm);
  PDDocValidate(font->doc);
  auto* owner = static_cast<DocResourcesRec*>(font->doc->resources);
  if (!owner || font->owner != owner) ASRaise(kASErrBadParm);
  bool listed = false;
  for (ASInt32 i = 0, n = owner->FontCount(); i < n && !listed; ++i)
    listed = owner->FontAt(i) == font;
  if (!listed) ASRaise(kASErrBadParm);
  font->validated = 1;
}

// ---- Accessors ----

ASAtom PDFontGetSubtype(PDFont font) { return font->subtype; }
ASBool PDFontIsCIDFont(PDFont font) { return PDFontIsCIDSubtype(font->subtype); }
ASAtom PDFontGetNameAtom(PDFont font) { return font->name; }

// The psName text wins over the name atom's text when it is set. The result is the untruncated
// length, as CopyOut gives it.
ASInt32 PDFontGetName(PDFont font, char* buffer, ASInt32 size) {
  PDFontValidate(font);
  return CopyOut(font->psName ? font->psName : PDFontNameText(font), buffer, size);
}

// The buffer receives the whole name, style suffix included, while the result is the length of the
// part before ",Bold" or ",Italic". "Arial,BoldItalic" is copied in full and returns 5, so the
// caller cuts the buffer there to get the base name.
ASInt32 PDFontGetBaseName(PDFont font, char* buffer, ASInt32 size) {
  PDFontValidate(font);
  const char* text = PDFontNameText(font);
  CopyOut(text, buffer, size);
  const char* cut = std::strstr(text, ",Bold");
  if (!cut) cut = std::strstr(text, ",Italic");
  return static_cast<ASInt32>(cut ? cut - text : static_cast<ptrdiff_t>(std::strlen(text)));
}

ASUns16 PDFontGetListIndex(PDFont font) { return font->listIndex; }
PDDoc PDFontGetDoc(PDFont font) { return font->doc; }
ASInt16 PDFontGetCharSetKind(PDFont font) { return static_cast<ASInt16>(font->charSetKind); }
ASInt32 PDFontGetEncodingIndex(PDFont font) { return font->encodingIndex; }
ASUns8 PDFontGetStyle(PDFont font) { return font->style; }
ASUns8 PDFontGetSynthStyle(PDFont font) { return font->synthStyle; }
void PDFontSetSynthStyle(PDFont font, ASUns8 style) { font->synthStyle = style; }
ASUns16 PDFontGetWMode(PDFont font) { return font->wMode; }
ASUns16 PDFontGetCodeKind(PDFont font) { return font->codeKind; }
ASUns16 PDFontGetDescendantCount(PDFont font) { return font->descendantCount; }

PDFont PDFontGetDescendant(PDFont font, ASInt32 n) {
  CheckDescendant(font, n);
  return font->descendants[n];
}

PDFont PDFontGetFirstDescendant(PDFont font) { return PDFontGetDescendant(font, 0); }
ASAtom PDFontGetRegistryOrdering(PDFont font) { return font->registryOrdering; }
void PDFontGetBBox(PDFont font, ASFixedRect* rect) { *rect = font->bbox; }
void PDFontSetBBox(PDFont font, const ASFixedRect* rect) { font->bbox = *rect; }

ASRealRect PDFontGetRealBBox(PDFont font) {
  ASRealRect r{};
  ASRealRectFromFixedRect(&r, &font->bbox);
  return r;
}

// k is 1000.0 in 16.16 fixed point, so a coordinate of 0.75 becomes 750.0.
void PDFontGetBBox1000(PDFont font, ASFixedRect* rect) {
  const ASFixed k = 1000 << 16;
  *rect = {ASFixedMul(font->bbox.left, k), ASFixedMul(font->bbox.top, k),
           ASFixedMul(font->bbox.right, k), ASFixedMul(font->bbox.bottom, k)};
}

ASBool PDFontHasEmptyBBox(PDFont font) { return (font->flags & kPDFontEmptyType3Box) != 0; }
ASBool PDFontGetCode32Flag(PDFont font) { return (font->flags & kPDFontCode32) != 0; }

// The font's own descriptor comes first. A Type0 font without one borrows that of its first
// descendant, provided the descendant has a dictionary. The result can be a null object, so
// callers must check its type.
CosObj PDFontGetDescriptor(PDFont font) {
  const PDFontAtoms& a = PDFontNames();
  if (CosObjIsNull(font->fontDict)) return CosNewNull();
  CosObj descriptor = CosDictGet(font->fontDict, a.fontDescriptor);
  if (CosObjIsNull(descriptor) && font->subtype == a.type0 && font->descendantCount > 0 &&
      font->descendants[0] && !CosObjIsNull(font->descendants[0]->fontDict) &&
      CosDictKnown(font->descendants[0]->fontDict, a.fontDescriptor))
    descriptor = CosDictGet(font->descendants[0]->fontDict, a.fontDescriptor);
  return descriptor;
}

// Answers 0 when there is no font dictionary and also when Encoding is something other than a
// name, such as a dictionary or a stream. PDFontGetEncodingName turns that 0 into a null pointer.
ASAtom PDFontGetEncodingNameAtom(PDFont font) {
  if (CosObjIsNull(font->fontDict)) return 0;
  CosObj encoding = CosDictGet(font->fontDict, PDFontNames().encoding);
  return CosObjGetType(encoding) == CosName ? CosNameValue(encoding) : 0;
}

const char* PDFontGetEncodingName(PDFont font) {
  const ASAtom atom = PDFontGetEncodingNameAtom(font);
  return atom ? ASAtomGetString(atom) : nullptr;
}

ASBool PDFontHasEmbeddedCMap(PDFont font) {
  return font->subtype == PDFontNames().type0 && !CosObjIsNull(font->fontDict) &&
         CosObjGetType(CosDictGet(font->fontDict, PDFontNames().encoding)) == CosStream;
}

ASBool PDFontHasToUnicode(PDFont font) {
  return !CosObjIsNull(font->fontDict) &&
         !CosObjIsNull(CosDictGet(font->fontDict, PDFontNames().toUnicode));
}

ASInt32 PDFontGetAliasName(PDFont font, char* buffer, ASInt32 size) {
  if (!font->aliasName) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return CopyOut(font->aliasName, buffer, size);
}

// The font keeps a pointer into the owner's string pool and does not own the text, so the pool
// must outlive the alias. Null clears the alias and leaves the pool as it is.
void PDFontSetAliasName(PDFont font, const char* name) {
  if (!name) {
    font->aliasName = nullptr;
    return;
  }
  ASStringPool* pool = font->owner->aliasPool;
  ASUns16 bucket = 0;
  // The lookup also reports the bucket, which the add on the next line reuses when a negative id
  // says the name is new.
  ASInt32 id = ASStringPoolLookup(pool, name, &bucket);
  if (id < 0) id = ASStringPoolAdd(pool, name, bucket);
  font->aliasName = ASStringPoolGet(pool, id);
}

void PDFontSetSubstituteName(PDFont font, const char* name) {
  if (!font) ASRaise(kASErrBadParm);
  PDFontSetAliasName(font, name);
}

void* PDFontGetClientData(PDFont font) { return font->clientData; }
void PDFontSetClientData(PDFont font, void* data) { font->clientData = data; }
ASUns16 PDFontGetConverterValue(PDFont font) { return font->converterValue; }
void PDFontSetConverterValue(PDFont font, ASUns16 value) { font->converterValue = value; }

ASBool PDFontSetNotEmbeddedOverride(PDFont font, ASBool on) {
  const ASBool was = (font->flags & kPDFontNotEmbeddedOverride) != 0;
  if (on)
    font->flags |= kPDFontNotEmbeddedOverride;
  else
    font->flags &= ~kPDFontNotEmbeddedOverride;
  return was;
}

ASBool PDFontGetNotEmbeddedOverride(PDFont font) {
  return (font->flags & kPDFontNotEmbeddedOverride) != 0;
}

// With charSetKind 1 the flag is not set here, though the byte is stored and the warning recorded.
// PDFontGetTextTranslation looks at the flag, so for such a font it does not report the byte
// unless the flag was already on.
void PDFontSetSubstituted(PDFont font, ASUns8 byte) {
  if (font->charSetKind != 1) font->flags |= kPDFontSubstituted;
  font->substituteByte = byte;
  PDDocRecordFontWarning(font->doc, kPDErrFontSubstituted, PDFontNameText(font));
}

void PDFontClearSubstituted(PDFont font) { font->flags &= ~kPDFontSubstituted; }

// Leaves byteOut untouched and returns 0 when the font is not flagged as substituted.
ASInt32 PDFontGetTextTranslation(PDFont font, ASUns8* byteOut) {
  if (!(font->flags & kPDFontSubstituted)) return 0;
  if (byteOut) *byteOut = font->substituteByte;
  return 2;
}

void PDFontMarkProgramExported(PDFont font) { font->flags |= kPDFontExported; }
ASBool PDFontHasEngineFont(PDFont font) { return (font->flags & kPDFontEngineBuilt) != 0; }
ASBool PDFontGetEngineStandsIn(PDFont font) { return (font->flags & kPDFontEngineStandsIn) != 0; }

// ---- Engine font ----

ASInt32 PDFontGetEngineFont(PDFont font) {
  // Builds the engine font on first use and then answers from the record; engineFont means
  // something only while kPDFontEngineBuilt is set. Type 3 fonts get -1.
  const PDFontAtoms& a = PDFontNames();
  if (font->subtype == a.type3) return -1;
  const ASUns32 f = font->flags;
  if ((f & kPDFontEngineBuilt) &&
      !(f & (kPDFontExportFailed | kPDFontNotEmbeddedOverride | kPDFontExported)) &&
      (f & kPDFontEngineStandsIn) && !(f & kPDFontNotEmbeddedCached) &&
      ((f & kPDFontEmbeddedCached) || PDFontFindProgram(font)))
    PDFontReleaseEngineFont(font);
  // Reads the flags afresh instead of using f, because the release above may have cleared the
  // built flag.
  if (font->flags & kPDFontEngineBuilt) return font->engineFont;
  const bool simple = font->subtype != a.type0;
  if (simple) PDFontAcquireMetricsRec(font);
  // Errors are caught so that the metrics record acquired for a simple font is released before the
  // error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    font->flags &= ~(kPDFontEmbeddedCached | kPDFontNotEmbeddedCached);
    font->engineFont = EngineFontBuild(font);
    const ASUns32 kind = EngineFontClassify(font->engineFont);
    // The built flag is set only after both the build and the classification succeed, so a failure
    // leaves the font unbuilt and the next call tries again. Both classification flags are cleared
    // first so no older answer lingers.
    font->flags = (font->flags & ~(kPDFontEngineStandsIn | kPDFontEngineProperty10)) |
                  ((kind & 0x1) ? ASUns32{kPDFontEngineStandsIn} : 0u) |
                  ((kind & 0x10) ? ASUns32{kPDFontEngineProperty10} : 0u) | kPDFontEngineBuilt;
  });
  if (simple) PDFontReleaseMetricsRec(font);
  if (code != 0) ASRaise(code);
  return font->engineFont;
}

// The handle is released only if one was built, while the mask is cleared either way, so a
// repeated call does no harm to the handle.
void PDFontReleaseEngineFont(PDFont font) {
  if (font->flags & kPDFontEngineBuilt) EngineFontReleaseHandle(font->engineFont);
  font->flags &= ~kPDFontEngineReleaseMask;
}

// 0 means no engine font, and 3 a substituted font whatever else holds. Otherwise the value is 1
// or 9, plus 4 for a font other than Type0 whose engine font has classification bit 0x1, which
// gives 1, 5, 9 or 13.
ASInt32 PDFontGetEngineStatus(PDFont font) {
  if (!(font->flags & kPDFontEngineBuilt)) return 0;
  if (font->flags & kPDFontSubstituted) return 3;
  ASInt32 status = (font->flags & kPDFontEngineProperty10) ? 9 : 1;
  if (font->subtype != PDFontNames().type0 && (EngineFontClassify(font->engineFont) & 0x1))
    status += 4;
  return status;
}

// ---- Warnings and memory ----

void PDDocRecordFontWarning(PDDoc doc, ASErrorCode code, const char* fontName) {
  if (!doc) return;
  DocResourcesRec* resources = PDDocGetResourcesRec(doc);
  // One bit covers the whole document: after the first recorded warning, later ones are dropped
  // whatever their font or code.
  if (resources->warningFlags & 0x1) return;
  if ((code & 0xF0000000u) == 0x30000000u) return;
  ASText text = nullptr;
  if (fontName) {
    const auto length = static_cast<ASInt32>(std::strlen(fontName));
    text = ASIsValidUTF8(fontName, length)
               ? ASTextFromUnicode(fontName, kUTF8)
               : ASTextFromEncoded(fontName, static_cast<ASHostEncoding>(CoreGetHostEncoding()));
  }
  // The code keeps its low 16 bits under a new prefix, so 0x40000012 is recorded as 0x20030012. A
  // raise is caught so that text is destroyed first, and the bit is set only after success, which
  // lets a later warning try again.
  const ASErrorCode failed =
      ASCatchToCode([&] { PDDocAddWarning(doc, 0x20030000u | (code & 0xFFFF), text); });
  if (text) ASTextDestroy(text);
  if (failed) ASRaise(failed);
  resources->warningFlags |= 0x1;
}

void PDFontRecordWarning(PDFont font, ASErrorCode code) {
  PDDocRecordFontWarning(font->doc, code, font->name ? PDFontNameText(font) : nullptr);
}

// Asks the purge for bytes more than is available now. The gain is capped at 0x7FFFFFFF so that
// the cast cannot yield a negative result.
ASInt32 PDMemoryReclaim(ASInt32 bytes) {
  if (bytes <= 0) return 0;
  const ASSize gained = ASMemPurgeUntil(ASMemAvailable() + static_cast<ASSize>(bytes));
  return gained > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ASInt32>(gained);
}
