// The annotation checks, validity test, subtype and flag readers and subtype predicates. No
// state: every reader looks at the dictionary again.
#include "annotations/pd_annot_objects.h"

#include "annotations/pd_annot_appearance.h"
#include "annotations/pd_annot_entries.h"
#include "annotations/pd_annot_transfer.h"
#include "annotations/pd_handler_registries.h"
#include "annotations/pd_page_annot_review.h"
#include "annotations/rich_text.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"

namespace {

ASAtom Atom(const char* text, ASAtom& slot) {
  // ASAtomNull marks a name not looked up yet; later calls reuse the stored atom and skip the
  // string lookup.
  if (slot == ASAtomNull) slot = ASAtomFromString(text);
  return slot;
}
// Defines one accessor per name, each with its own static slot. The identifier itself becomes the
// string, so it must be spelled exactly like the PDF key or name.
#define PD_ANNOT_ATOM(name)          \
  ASAtom name##Atom() {              \
    static ASAtom slot = ASAtomNull; \
    return Atom(#name, slot);        \
  }
PD_ANNOT_ATOM(Rect)
PD_ANNOT_ATOM(Subtype)
PD_ANNOT_ATOM(F)
PD_ANNOT_ATOM(IT)
PD_ANNOT_ATOM(AP)
PD_ANNOT_ATOM(Widget)
PD_ANNOT_ATOM(Screen)
PD_ANNOT_ATOM(TrapNet)
PD_ANNOT_ATOM(PrinterMark)
PD_ANNOT_ATOM(FreeText)
PD_ANNOT_ATOM(FreeTextTypewriter)
PD_ANNOT_ATOM(Text)
#undef PD_ANNOT_ATOM

bool RaiseCaughtErrors() {
  // A thread without globals counts as not asking for errors to be raised again.
  const CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals && globals->raiseCaughtErrors;
}

bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

bool HasSubtype(PDAnnot annot, ASAtom a, ASAtom b = ASAtomNull) {
  if (!PDAnnotIsValid(annot)) return false;
  const ASAtom subtype = PDAnnotDictGetSubtypeAtom(annot);
  // The test against ASAtomNull is needed because b defaults to it: without the test, an
  // annotation with no Subtype name would match every predicate that passes a single atom.
  return subtype != ASAtomNull && (subtype == a || subtype == b);
}

}  // namespace

void PDAnnotCheck(PDAnnot annot) {
  // In this mode the test runs outside any try block, so an error it raises reaches the caller
  // with its own code.
  if (RaiseCaughtErrors()) {
    if (!IsDict(annot)) ASRaise(kPDErrBadAnnotation);
    return;
  }
  bool dict = false;
  try {
    ASExceptionScope frame;
    dict = IsDict(annot);
  } catch (...) {
    dict = false;
  }
  // Raised after the try block, so that its own handler cannot swallow it.
  if (!dict) ASRaise(kPDErrBadAnnotation);
}

ASBool PDAnnotIsValid(CosObj obj) {
  try {
    ASExceptionScope frame;
    // Rect only has to be present; its type and values are not looked at here.
    return IsDict(obj) && CosDictKnown(obj, RectAtom());
  } catch (...) {
    if (RaiseCaughtErrors()) throw;
    return false;
  }
}

// Answers an invalid annotation with the null object, where PDAnnotFromCosObj raises instead.
CosObj PDAnnotGetCosObj(PDAnnot annot) { return PDAnnotIsValid(annot) ? annot : CosNewNull(); }

PDAnnot PDAnnotFromCosObj(CosObj obj) {
  if (!PDAnnotIsValid(obj)) ASRaise(kPDErrBadAnnotation);
  return obj;
}

ASBool PDAnnotEqual(PDAnnot a, PDAnnot b) {
  // Only the first argument is checked; the second goes to the comparison as it is.
  PDAnnotCheck(a);
  return CosObjEqual(a, b);
}

ASAtom PDAnnotDictGetSubtypeAtom(CosObj dict) {
  // Does not check the dictionary itself. PDAnnotGetSubtypeAtom and HasSubtype do so before they
  // call it.
  const CosObj subtype = CosDictGet(dict, SubtypeAtom());
  return CosObjGetType(subtype) == CosName ? CosNameValue(subtype) : ASAtomNull;
}

ASAtom PDAnnotGetSubtypeAtom(PDAnnot annot) {
  PDAnnotCheck(annot);
  return PDAnnotDictGetSubtypeAtom(annot);
}

ASInt32 PDAnnotGetFlags(PDAnnot annot) {
  // Raises for a non-dictionary, so callers such as PDAnnotGetNumberStamp fail here before they do
  // anything else.
  PDAnnotCheck(annot);
  const CosObj flags = CosDictGet(annot, FAtom());
  return CosObjIsNull(flags) ? 0 : CosIntegerValue(flags);
}

ASBool PDAnnotIsWidget(PDAnnot annot) { return HasSubtype(annot, WidgetAtom()); }
ASBool PDAnnotIsScreen(PDAnnot annot) { return HasSubtype(annot, ScreenAtom()); }
ASBool PDAnnotIsTrapNetOrPrinterMark(PDAnnot annot) {
  return HasSubtype(annot, TrapNetAtom(), PrinterMarkAtom());
}

// A predicate answers for any object, so a non-dictionary is simply not a typewriter.
ASBool PDAnnotIsTypewriter(PDAnnot annot) {
  // The dictionary test must come first, because PDAnnotGetSubtypeAtom raises for anything else.
  // Rect is not required here, unlike in the predicates built on HasSubtype.
  if (!IsDict(annot) || PDAnnotGetSubtypeAtom(annot) != FreeTextAtom()) return false;
  const CosObj intent = CosDictGet(annot, ITAtom());
  return CosObjGetType(intent) == CosName && CosNameValue(intent) == FreeTextTypewriterAtom();
}

ASBool PDAnnotIsTextWithoutAppearance(PDAnnot annot) {
  // Only the presence of AP counts, not what it holds. The number stamps use this answer to place
  // a note by its icon's box instead of its Rect.
  return HasSubtype(annot, TextAtom()) && !CosDictKnown(annot, APAtom());
}

// Selectors 14 and 153 hold the permission-checked page-list entries instead of
// PDAnnotNotifyDidChange and PDPageGetAnnotAt.
ASFuncTableProc PDAnnotPDModelEntry(ASUns32 selector) {
  // Callers reach these operations by number, so a selector must keep its operation and that
  // operation's signature.
  switch (selector) {
    case 13:
      return ASFuncTableProcOf(&PDAnnotNotifyWillChange);
    case 16:
      return ASFuncTableProcOf(&PDAnnotIsValid);
    case 17:
      return ASFuncTableProcOf(&PDAnnotGetSubtypeAtom);
    case 18:
      return ASFuncTableProcOf(&PDAnnotGetRect);
    case 19:
      return ASFuncTableProcOf(&PDAnnotSetRect);
    case 20:
      return ASFuncTableProcOf(&PDAnnotEqual);
    case 21:
      return ASFuncTableProcOf(&PDAnnotGetColor);
    case 22:
      return ASFuncTableProcOf(&PDAnnotSetColor);
    case 23:
      return ASFuncTableProcOf(&PDAnnotGetTitle);
    case 24:
      return ASFuncTableProcOf(&PDAnnotSetTitle);
    case 25:
      return ASFuncTableProcOf(&PDAnnotGetModDate);
    case 26:
      return ASFuncTableProcOf(&PDAnnotSetModDate);
    case 27:
      return ASFuncTableProcOf(&PDAnnotGetCosObj);
    case 28:
      return ASFuncTableProcOf(&PDAnnotFromCosObj);
    case 29:
      return ASFuncTableProcOf(&PDAnnotGetContents);
    case 30:
      return ASFuncTableProcOf(&PDAnnotSetContents);
    case 31:
      return ASFuncTableProcOf(&PDAnnotIsOpen);
    case 32:
      return ASFuncTableProcOf(&PDAnnotSetOpen);
    case 33:
      return ASFuncTableProcOf(&PDAnnotGetBorder);
    case 34:
      return ASFuncTableProcOf(&PDAnnotSetBorder);
    case 35:
      return ASFuncTableProcOf(&PDAnnotSetAction);
    case 36:
      return ASFuncTableProcOf(&PDAnnotGetDestOrAction);
    case 37:
      return ASFuncTableProcOf(&PDAnnotGetFlags);
    case 38:
      return ASFuncTableProcOf(&PDAnnotSetFlags);
    case 157:
      return ASFuncTableProcOf(&PDPageGetAnnotIndex);
    case 158:
      return ASFuncTableProcOf(&PDPageCountAnnots);
    default:
      // Selectors not listed above go on to the handler registries' table, among them 14, 15 and
      // 39 to 156.
      return PDAnnotHandlerPDModelEntry(selector);
  }
}

// The rich-text operations have no selectors of their own in the published layout; they take
// the free run from 310.
ASFuncTableProc PDAnnotCoreToolEntry(ASUns32 selector) {
  switch (selector) {
    case 310:
      return ASFuncTableProcOf(&RichTextParseStyle);
    case 311:
      return ASFuncTableProcOf(&RichTextParseStream);
    case 312:
      return ASFuncTableProcOf(&RichTextParseText);
    case 313:
      return ASFuncTableProcOf(&RichTextRunsToText);
    case 314:
      return ASFuncTableProcOf(&RichTextRunsToMarkup);
    case 315:
      return ASFuncTableProcOf(&PDAnnotGetRichContents);
    case 316:
      return ASFuncTableProcOf(&PDAnnotSetRichContents);
    default:
      // The review table is asked first, so its entry wins if the transfer table knows the same
      // selector; the transfer table's answer is final, null included.
      if (ASFuncTableProc proc = PDAnnotReviewCoreToolEntry(selector)) return proc;
      return PDAnnotTransferCoreToolEntry(selector);
  }
}
