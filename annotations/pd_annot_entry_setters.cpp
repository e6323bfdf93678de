// Setters of an annotation's title, dates, contents, border and action, each bracketed by the
// change notifications.
#include <algorithm>
#include <cstring>

#include "annotations/pd_annot_entries_private.h"
#include "document/date/pd_date.h"
#include "document/pd_bookmark.h"
#include "support/core/as_errors.h"

namespace {

// Writes the entries that need more than a single put: redirection to a pop-up's parent, a time
// stamp, or two keys kept in step. Most setters run their write inside PDAnnotChange.
// PDAnnotSetContents and PDAnnotSetBorderStyle send their notices by hand, because the first does
// not raise its error and the second reports two keys. PDAnnotSetBorder converts its record and
// hands it to PDAnnotSetBorderStyle.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

}  // namespace

void PDAnnotSetTitle(PDAnnot annot, const char* bytes, ASInt32 length) {
  PDAnnotCheck(annot);
  const PDAnnot target = PDAnnotResolvePopupParent(annot);
  const ASAtom key = Key("T");
  // The notices name the resolved annotation, so setting the title of a Popup is announced as a
  // change of its parent.
  PDAnnotChange(target, key, [&] {
    if (bytes && length >= 1)
      CosDictPut(target, key, CosNewString(CosObjGetDoc(target), 0, bytes, length));
    else
      CosDictRemove(target, key);
  });
}

// PDAnnotSetModDate passes M as the key; other date keys go through the same path. The redirection
// to a Popup's parent matches the date readers.
void PDAnnotSetDate(PDAnnot annot, const ASTimeRec* date, ASAtom key) {
  PDAnnotCheck(annot);
  const PDAnnot target = PDAnnotResolvePopupParent(annot);
  PDAnnotChange(target, key, [&] {
    if (!date) {
      CosDictRemove(target, key);
      return;
    }
    char text[64] = {};
    PDDate_Format(date, text, sizeof text);
    CosDictPut(target, key,
               CosNewString(CosObjGetDoc(target), 0, text, static_cast<ASInt32>(std::strlen(text))));
  });
}

void PDAnnotSetModDate(PDAnnot annot, const ASTimeRec* date) { PDAnnotSetDate(annot, date, Key("M")); }

void PDAnnotWriteContents(PDAnnot annot, const char* bytes, ASInt32 length) {
  const PDAnnot target = PDAnnotResolvePopupParent(annot);
  // A target that is no dictionary ends the call silently, before the length is checked.
  if (CosObjGetType(target) != CosDict) return;
  if (length < 0) ASRaise(kASErrBadParm);
  // Null or empty text stores an empty string and keeps the key, whereas an empty title removes T.
  const bool empty = !bytes || length == 0;
  CosDictPut(target, Key("Contents"),
             CosNewString(CosObjGetDoc(target), 0, empty ? "" : bytes, empty ? 0 : length));
  ASTimeRec now{};
  ASGetLocalTimeRec(&now);
  // This call sends its own pair of notices for M, although the Contents write above sends none.
  PDAnnotSetModDate(target, &now);
}

// For a Popup P with parent N the notices nest: will-change of Contents on P, will-change and
// did-change of M on N, then did-change of Contents on P.
void PDAnnotSetContents(PDAnnot annot, const char* bytes, ASInt32 length) {
  const ASAtom key = Key("Contents");
  Notify_AnnotWillChange(annot, key);
  const ASErrorCode code = ASCatchToCode([&] {
    // The check is inside the frame, so an invalid annotation also ends up as the error in the
    // did-change notice.
    PDAnnotCheck(annot);
    PDAnnotWriteContents(annot, bytes, length);
  });
  Notify_AnnotDidChange(annot, key, code);
}

void PDAnnotSetBorder(PDAnnot annot, const PDAnnotBorder* border) {
  if (!border) ASRaise(kASErrBadParm);
  // The record states its full size, so all of it is read later. Any dash count other than 0
  // selects the dashed style, and the corner radii are not passed on.
  PDAnnotBorderStyleRec style{sizeof(PDAnnotBorderStyleRec), border->width,
                              Key(border->dashCount != 0 ? "D" : "S"),
                              static_cast<ASUns32>(border->dashCount), {}};
  std::copy(std::begin(border->dashes), std::end(border->dashes), style.dashes);
  PDAnnotSetBorderStyle(annot, &style);
}

void PDAnnotSetBorderStyle(PDAnnot annot, const PDAnnotBorderStyleRec* given) {
  if (!given) ASRaise(kASErrBadParm);
  PDAnnotCheck(annot);
  // Read no more of the caller's record than its size word says it holds.
  PDAnnotBorderStyleRec style{};
  // Fields beyond the given size stay zero. A size of 8 covers only the size word and the width,
  // so the style becomes S and there are no dashes.
  std::memcpy(&style, given, std::min<size_t>(given->size, sizeof style));
  const ASAtom dashed = Key("D");
  // Only an unset style is replaced; other names are stored in BS as given.
  if (style.style != dashed && (style.style == 0 || style.style == ASAtomNull)) style.style = Key("S");
  const ASAtom borderKey = Key("Border");
  const ASAtom bsKey = Key("BS");
  Notify_AnnotWillChange(annot, borderKey);
  const ASErrorCode code = ASCatchToCode([&] {
    const CosDoc doc = CosObjGetDoc(annot);
    const bool withDashes = style.style == dashed;
    const ASInt32 count = static_cast<ASInt32>(std::min<ASUns32>(style.dashCount, 10));
    // Called once for Border and once for BS, because each needs its own array: a direct Cos
    // object can belong to only one container.
    auto dashArray = [&] {
      const CosObj dashes = CosNewArray(doc, 0, count);
      for (ASInt32 i = 0; i < count; ++i) CosArrayPut(dashes, i, CosNewFixed(doc, 0, style.dashes[i]));
      return dashes;
    };
    // The fourth element exists only for a dashed border, as in [0 0 2 [3 1]]; a solid one is [0 0
    // 2].
    const CosObj border = CosNewArray(doc, 0, withDashes ? 4 : 3);
    CosDictPut(annot, borderKey, border);
    CosArrayPut(border, 0, CosNewInteger(doc, 0, 0));
    CosArrayPut(border, 1, CosNewInteger(doc, 0, 0));
    CosArrayPut(border, 2, CosNewInteger(doc, 0, style.width));
    if (withDashes) CosArrayPut(border, 3, dashArray());
    const CosObj bs = CosNewDict(doc, 0);
    CosDictPut(annot, bsKey, bs);
    CosDictPut(bs, Key("Type"), CosNewName(doc, 0, borderKey));
    CosDictPut(bs, Key("W"), CosNewInteger(doc, 0, style.width));
    CosDictPut(bs, Key("S"), CosNewName(doc, 0, style.style));
    if (withDashes) CosDictPut(bs, dashed, dashArray());
  });
  // Both did-change notices go out before the error is raised, so observers learn the outcome of a
  // failed write as well.
  Notify_AnnotDidChange(annot, borderKey, code);
  Notify_AnnotDidChange(annot, bsKey, code);
  if (code) ASRaise(code);
}

void PDAnnotSetAction(PDAnnot annot, CosObj action) {
  // The notices name A even when the value ends up in Dest, so observers of either key have to
  // watch for A.
  PDAnnotChange(annot, Key("A"), [&] { PDAnnotSetDestOrAction(annot, action); });
}

void PDAnnotRemoveAction(PDAnnot annot) {
  PDAnnotChange(annot, Key("A"), [&] { PDAnnotRemoveDestAndAction(annot); });
}
