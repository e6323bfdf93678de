// Entry readers and setters of annotation dictionaries and the annotations of a page. Every
// reader looks at the dictionary again; every setter is bracketed by the change notifications.
#include "annotations/pd_annot_entries.h"

#include <algorithm>
#include <cstring>

#include "annotations/pd_annot_entries_private.h"
#include "cos/cos_typed_values.h"
#include "document/date/pd_date.h"
#include "document/pd_page.h"
#include "support/core/as_errors.h"

namespace {

// Reads annotation entries into plain values and writes some of them back. Title, contents, dates
// and colour are first redirected by PDAnnotResolvePopupParent, so a pop-up reports its parent's
// values, while open state, border and highlight mode come from the annotation given. Writes go
// through PDAnnotChange, which sends the notices around a lambda; arguments are checked and
// unchanged values dropped before it, so those cases send no notice. The last functions view a
// page's Annots array and treat a missing one as empty when counting or searching.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

// Null until PDAnnotSetResCachePurgeProc is called; until then a changed AP purges nothing.
void (*gPurgeDocResources)(CosDoc doc) = nullptr;

// Absorbs the rounding between fixed-point colours and the floats stored in C, so reading a colour
// and setting it again is no change.
constexpr ASFixed kColorTolerance = 256;  // 1/256 in 16.16

PDAnnotColor DefaultColor(PDAnnot annot) {
  const ASAtom subtype = PDAnnotDictGetSubtypeAtom(annot);
  // The third component is 0x9999 / 0x10000, about 0.6, which gives the pale yellow of notes.
  if (subtype != ASAtomNull && (subtype == Key("Text") || subtype == Key("Popup")))
    return {kPDAnnotColorRGB, {fixedOne, fixedOne, 0x9999, 0}};
  return {kPDAnnotColorRGB, {0, 0, 0, 0}};
}

ASInt32 UsedComponents(ASInt16 space) {
  return space == kPDAnnotColorGray ? 1 : space == kPDAnnotColorRGB ? 3 : 4;
}

// Every used component of b within 1/256 of a's (the lower bound clamped at 0).
bool SameColor(const PDAnnotColor& a, const PDAnnotColor& b) {
  if (a.space != b.space) ASRaise(kASErrBadParm);
  for (ASInt32 i = 0; i < UsedComponents(a.space); ++i) {
    const ASInt64 low = std::max<ASInt64>(0, ASInt64{a.value[i]} - kColorTolerance);
    const ASInt64 high = ASInt64{a.value[i]} + kColorTolerance;
    if (b.value[i] < low || b.value[i] > high) return false;
  }
  return true;
}

// The string entry of the annotation; null with length 0 when absent.
const char* StringEntry(PDAnnot annot, const char* key, ASInt32* length) {
  *length = 0;
  const CosObj value = CosDictGet(annot, Key(key));
  if (CosObjIsNull(value)) return nullptr;
  return CosStringValue(value, length);
}

// An absent entry answers false, but one that is present and not a string is an error.
ASBool DateEntry(PDAnnot annot, const char* key, ASTimeRec* date) {
  const PDAnnot source = PDAnnotResolvePopupParent(annot);
  const CosObj value = CosDictGet(source, Key(key));
  if (CosObjIsNull(value)) return 0;
  if (CosObjGetType(value) != CosString) ASRaise(kPDErrBadAnnotation);
  ASInt32 length = 0;
  const char* text = CosStringValue(value, &length);
  char buffer[64] = {};
  // At most 63 bytes are copied into a zeroed buffer of 64, so the text is terminated for the
  // parser however long the entry is.
  std::memcpy(buffer, text, static_cast<size_t>(std::clamp<ASInt32>(length, 0, 63)));
  return PDDate_Parse(buffer, date);
}

// Gives null for a page object that is no dictionary, which the counting and searching callers
// then treat as no Annots.
CosObj AnnotsOf(CosObj pageDict) {
  if (CosObjGetType(pageDict) != CosDict) return CosNewNull();
  return CosDictGet(pageDict, Key("Annots"));
}

}  // namespace

void PDAnnotSetResCachePurgeProc(void (*purge)(CosDoc doc)) { gPurgeDocResources = purge; }

void PDAnnotNotifyWillChange(PDAnnot annot, ASAtom key) {
  ASCatchToCode([&] { Notify_AnnotWillChange(annot, key); });
}

void PDAnnotNotifyDidChange(PDAnnot annot, ASAtom key, ASErrorCode error) {
  ASCatchToCode([&] { Notify_AnnotDidChange(annot, key, error); });
  // Validity is tested after the broadcast and before the document is taken from the annotation.
  // The purge does not depend on the error passed in.
  if (key == Key("AP") && gPurgeDocResources && PDAnnotIsValid(annot))
    ASCatchToCode([&] { gPurgeDocResources(CosObjGetDoc(annot)); });
}

// Follows one step only: the parent is returned as it is, even if it were itself a Popup. A Popup
// without a dictionary Parent answers for itself.
PDAnnot PDAnnotResolvePopupParent(PDAnnot annot) {
  if (PDAnnotDictGetSubtypeAtom(annot) != Key("Popup")) return annot;
  const CosObj parent = CosDictGet(annot, Key("Parent"));
  return CosObjGetType(parent) == CosDict ? parent : annot;
}

// The record is filled in both cases; the return value only tells a stored colour from a default.
// The default follows the resolved annotation, so a Popup whose parent is a Highlight gets black,
// not the yellow of a Popup.
ASBool PDAnnotGetColor(PDAnnot annot, PDAnnotColor* color) {
  PDAnnotCheck(annot);
  const PDAnnot source = PDAnnotResolvePopupParent(annot);
  const CosObj c = CosDictGet(source, Key("C"));
  if (CosObjIsNull(c)) {
    *color = DefaultColor(source);
    return 0;
  }
  *color = {kPDAnnotColorRGB, {0, 0, 0, 0}};
  for (ASInt32 i = 0; i < 3; ++i) color->value[i] = CosFixedValue(CosArrayGet(c, i));
  return 1;
}

// There are five outcomes. Without C, the default colour writes nothing and another creates the
// array. With C, the default removes it, a colour close to the current one writes nothing, and
// another overwrites the components. The entry of the given annotation is changed, without going
// to a Popup's parent.
void PDAnnotSetColor(PDAnnot annot, const PDAnnotColor* color) {
  if (!color) ASRaise(kASErrBadParm);
  if (color->space != kPDAnnotColorRGB) ASRaise(kPDErrAnnotColorSpace);
  PDAnnotCheck(annot);
  const ASAtom key = Key("C");
  const CosObj c = CosDictGet(annot, key);
  const bool isDefault = SameColor(DefaultColor(annot), *color);
  if (CosObjIsNull(c)) {
    if (isDefault) return;
    PDAnnotChange(annot, key, [&] {
      const CosDoc doc = CosObjGetDoc(annot);
      // The array is filled before it is put into the annotation, so an error while filling leaves
      // no partial C behind.
      const CosObj array = CosNewArray(doc, 0, 3);
      for (ASInt32 i = 0; i < 3; ++i)
        CosArrayPut(array, i, CosNewFloat(doc, 0, ASFixedToFloat(color->value[i])));
      CosDictPut(annot, key, array);
    });
    return;
  }
  if (isDefault) {
    PDAnnotChange(annot, key, [&] { CosDictRemove(annot, key); });
    return;
  }
  PDAnnotColor current{kPDAnnotColorRGB, {0, 0, 0, 0}};
  for (ASInt32 i = 0; i < 3; ++i) current.value[i] = CosFixedValue(CosArrayGet(c, i));
  if (SameColor(current, *color)) return;
  // The existing array is updated in place, so C keeps the same array object.
  PDAnnotChange(annot, key, [&] {
    const CosDoc doc = CosObjGetDoc(annot);
    for (ASInt32 i = 0; i < 3; ++i)
      CosArrayPut(c, i, CosNewFloat(doc, 0, ASFixedToFloat(color->value[i])));
  });
}

// A null buffer asks for the length and size is then ignored. With a buffer, a title of 10 bytes
// and a size of 8 copies 7 bytes, writes the terminator at index 7 and returns 7.
ASInt32 PDAnnotGetTitle(PDAnnot annot, char* buffer, ASInt32 size) {
  PDAnnotCheck(annot);
  const CosObj title = CosDictGet(PDAnnotResolvePopupParent(annot), Key("T"));
  if (CosObjGetType(title) != CosString) {
    if (buffer && size >= 1) buffer[0] = 0;
    return 0;
  }
  ASInt32 length = 0;
  const char* text = CosStringValue(title, &length);
  if (!buffer) return length;
  // A size below 1 has no room even for the terminator.
  if (size < 1) return 0;
  const ASInt32 count = std::min(length, size - 1);
  std::memcpy(buffer, text, static_cast<size_t>(count));
  buffer[count] = 0;
  return count;
}

ASInt32 PDAnnotGetContents(PDAnnot annot, char* buffer, ASInt32 size) {
  PDAnnotCheck(annot);
  ASInt32 length = 0;
  const char* text = StringEntry(PDAnnotResolvePopupParent(annot), "Contents", &length);
  if (!buffer) return length;
  if (size < 1) return 0;
  // The whole buffer is cleared, not just the byte after the text, so nothing the caller had there
  // survives. This also supplies the terminator, since at most size - 1 bytes are copied.
  std::memset(buffer, 0, static_cast<size_t>(size));
  const ASInt32 count = std::min(length, size - 1);
  if (count > 0) std::memcpy(buffer, text, static_cast<size_t>(count));
  return count;
}

ASBool PDAnnotGetModDate(PDAnnot annot, ASTimeRec* date) {
  PDAnnotCheck(annot);
  return DateEntry(annot, "M", date);
}

ASBool PDAnnotGetCreationDate(PDAnnot annot, ASTimeRec* date) {
  PDAnnotCheck(annot);
  return DateEntry(annot, "CreationDate", date);
}

// An absent Open means closed.
ASBool PDAnnotIsOpen(PDAnnot annot) {
  PDAnnotCheck(annot);
  const CosObj open = CosDictGet(annot, Key("Open"));
  return CosObjIsNull(open) ? 0 : (CosBooleanValue(open) ? 1 : 0);
}

void PDAnnotSetOpen(PDAnnot annot, ASBool open) {
  PDAnnotCheck(annot);
  const ASAtom key = Key("Open");
  const CosObj current = CosDictGet(annot, key);
  // Only a stored value can end the call early; an absent Open is written even when the state
  // asked for is closed.
  if (!CosObjIsNull(current) && (CosBooleanValue(current) != 0) == (open != 0)) return;
  // Opening or closing a note is no edit of the document.
  const CosDoc doc = CosObjGetDoc(annot);
  // The flag has to be read before the write, which may set it, and is put back after the
  // did-change notice.
  const ASBool dirty = CosDocIsDirty(doc);
  PDAnnotChange(annot, key, [&] { CosDictPut(annot, key, CosNewBoolean(doc, 0, open ? 1 : 0)); });
  CosDocSetDirty(doc, dirty);
}

void PDAnnotGetBorder(PDAnnot annot, PDAnnotBorder* border) {
  PDAnnotCheck(annot);
  *border = PDAnnotBorder{0, 0, 1, 0, {}};
  auto readDashes = [&](CosObj dashes) {
    // Capped at 10, the size of the dashes array in the record.
    border->dashCount = std::min<ASInt32>(CosArrayLength(dashes), 10);
    for (ASInt32 i = 0; i < border->dashCount; ++i)
      border->dashes[i] = CosFixedValue(CosArrayGet(dashes, i));
  };
  const CosObj bs = CosDictGet(annot, Key("BS"));
  if (!CosObjIsNull(bs)) {
    border->width = CosIntegerValue(CosDictGet(bs, Key("W")));
    const ASAtom style = CosNameValue(CosDictGet(bs, Key("S")));
    const CosObj dashes = CosDictGet(bs, Key("D"));
    // Dashes count only when the style is D, so a dash array left beside a solid style is ignored.
    // Border is not looked at once BS exists.
    if (style == Key("D") && CosObjGetType(dashes) == CosArray) readDashes(dashes);
    return;
  }
  const CosObj array = CosDictGet(annot, Key("Border"));
  if (CosObjIsNull(array)) return;
  // Elements 0 and 1 are the corner radii, which are not read. For [0 0 2 [3 1]] the width is 2,
  // dashCount is 2 and the dashes are 0x30000 and 0x10000 in fixed point.
  border->width = CosIntegerValue(CosArrayGet(array, 2));
  if (CosArrayLength(array) > 3) readDashes(CosArrayGet(array, 3));
}

ASAtom PDAnnotGetHighlightMode(PDAnnot annot) {
  PDAnnotCheck(annot);
  CosObj mode = CosDictGet(annot, Key("H"));
  // The older key is tried only when H is absent. An H of the wrong type does not fall back to it
  // and answers I.
  if (CosObjIsNull(mode)) mode = CosDictGet(annot, Key("InvisibleRect"));
  return CosObjGetType(mode) == CosName ? CosNameValue(mode) : Key("I");
}

void PDAnnotSetHighlightMode(PDAnnot annot, ASAtom mode) {
  const ASAtom key = Key("H");
  PDAnnotChange(annot, key, [&] {
    CosDictPut(annot, key, CosNewName(CosObjGetDoc(annot), 0, mode));
    // Removing the older key leaves H as the single source of the mode.
    CosDictRemove(annot, Key("InvisibleRect"));
  });
}

CosObj PDAnnotGetDestOrAction(PDAnnot annot) {
  PDAnnotCheck(annot);
  if (CosDictKnown(annot, Key("Dest"))) return CosDictGet(annot, Key("Dest"));
  if (CosDictKnown(annot, Key("A"))) return CosDictGet(annot, Key("A"));
  return CosNewNull();
}

void PDAnnotSetFlags(PDAnnot annot, ASInt32 flags) {
  const ASAtom key = Key("F");
  PDAnnotChange(annot, key, [&] {
    // An absent F means 0 in PDF, so removing the key states the same flags.
    if (flags == 0)
      CosDictRemove(annot, key);
    else
      CosDictPut(annot, key, CosNewInteger(CosObjGetDoc(annot), 0, flags));
  });
}

void PDAnnotSetRect(PDAnnot annot, const ASFixedRect* rect) {
  if (!rect) ASRaise(kASErrBadParm);
  const ASAtom key = Key("Rect");
  PDAnnotChange(annot, key, [&] { CosDictPutRect(CosObjGetDoc(annot), annot, key, rect); });
}

ASInt32 PDPageDictCountAnnots(CosObj pageDict) {
  const CosObj annots = AnnotsOf(pageDict);
  return CosObjGetType(annots) == CosArray ? CosArrayLength(annots) : 0;
}

// Does not check the index or the presence of Annots itself; callers take indexes from 0 up to one
// less than PDPageDictCountAnnots.
CosObj PDPageDictGetAnnotAt(CosObj pageDict, ASInt32 index) {
  return CosArrayGet(AnnotsOf(pageDict), index);
}

ASInt32 PDPageCountAnnots(PDPage page) { return PDPageDictCountAnnots(PDPageGetCosObj(page)); }

PDAnnot PDPageGetAnnotAt(PDPage page, ASInt32 index) {
  return PDPageDictGetAnnotAt(PDPageGetCosObj(page), index);
}

ASInt32 PDPageGetAnnotIndex(PDPage page, PDAnnot annot) {
  const CosObj annots = AnnotsOf(PDPageGetCosObj(page));
  return CosObjGetType(annots) == CosArray ? CosArrayFind(annots, annot) : -1;
}
