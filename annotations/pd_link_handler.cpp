// The Link annotation handler: copying a link (rectangle, colour, border, highlight mode, flags,
// its A and PA actions and its Dest) to the clipboard and pasting it onto a page.
#include "annotations/pd_link_handler.h"

#include <memory>
#include <new>

#include "annotations/pd_handler_registries.h"
#include "cos/cos_typed_values.h"
#include "document/pd_outline_private.h"
#include "document/pd_page_utils.h"
#include "document/pd_perm.h"

using pd_outline::Atom;

namespace {

// Copies a Link annotation into a detached clip record and builds a new annotation from such a
// record. The public functions are reached through one handler record whose pointers MakeRecord
// fills; Copy repeats the CanCopy test and Paste the CanPaste test, so neither depends on the
// caller having asked first. Actions and destinations stay opaque: two shared procedure tables
// copy, paste and free them, and must be filled before a link carrying them can be copied. The
// clip owns these opaque copies and hands them to the tables' destroy procedures when it is
// deleted.
constexpr ASErrorCode kPDErrCannotPaste = 0x20030028;
constexpr ASFixed kFixedOne = 0x10000;
constexpr ASFixed kFixedTwo = 0x20000;

// Both tables start with null procedures, so a link that has an action or a Dest is refused while
// one with neither still copies.
PDLinkActionProcs gActions{};
PDLinkActionProcs gDests{};

ASAtom LinkType(PDAnnotHandler) { return Atom("Link"); }

PDAnnotHandlerRec MakeRecord() {
  PDAnnotHandlerRec rec{};
  // The size covers the whole record, so PD_ANNOT_HANDLER_HAS passes its size test for every
  // member and its null test decides; members not set below stay null.
  rec.size = sizeof rec;
  rec.GetType = &LinkType;
  rec.CanCopy = &PDLinkHandlerCanCopy;
  rec.Copy = &PDLinkHandlerCopy;
  rec.CanPaste = &PDLinkHandlerCanPaste;
  rec.Paste = &PDLinkHandlerPaste;
  rec.FreeCopyData = &PDLinkHandlerDestroyData;
  return rec;
}

bool IsLink(PDAnnot annot) {
  if (CosObjGetType(annot) != CosDict) return false;
  CosObj subtype = CosDictGet(annot, Atom("Subtype"));
  return CosObjGetType(subtype) == CosName && CosNameValue(subtype) == Atom("Link");
}

// Any value other than a dictionary or an array is turned into null, which the helpers below take
// as "no action".
CosObj ActionOf(PDAnnot annot, const char* key) {
  CosObj action = CosDictGet(annot, Atom(key));
  return CosObjGetType(action) == CosDict || CosObjGetType(action) == CosArray ? action
                                                                               : CosNewNull();
}

// A destination given in place of an action: a name, a string or an explicit array.
CosObj DestOf(PDAnnot annot) {
  CosObj dest = CosDictGet(annot, Atom("Dest"));
  const CosType kind = CosObjGetType(dest);
  return kind == CosName || kind == CosString || kind == CosArray ? dest : CosNewNull();
}

// An absent action never blocks the copy; a present one needs a canCopy procedure that accepts it.
bool ActionCopies(const PDLinkActionProcs& procs, CosObj action) {
  return CosObjIsNull(action) || (procs.canCopy && procs.canCopy(action));
}

// Null means there was nothing to copy. A table may have canCopy but no copy, hence the separate
// raise.
void* CopyAction(const PDLinkActionProcs& procs, CosObj action) {
  if (CosObjIsNull(action)) return nullptr;
  if (!procs.copy) ASRaise(kASErrGeneral);
  return procs.copy(action);
}

bool ActionPastes(const PDLinkActionProcs& procs, PDDoc doc, void* data) {
  return !data || (procs.canPaste && procs.canPaste(doc, data));
}

// ---- The link's attributes as its dictionary holds them ----

PDAnnotColorRec ReadColor(PDAnnot annot) {
  PDAnnotColorRec out{};
  CosObj c = CosDictGet(annot, Atom("C"));
  if (CosObjGetType(c) != CosArray) return out;
  const ASInt32 n = CosArrayLength(c);
  // Indexed by the number of components: 1 is gray, 3 is RGB, 4 is CMYK. The check on the next
  // line keeps 0, 2 and anything above 4 from being used as an index; such colours read as not
  // present.
  const ASInt16 spaces[] = {-1, kPDColorSpaceGray, -1, kPDColorSpaceRGB, kPDColorSpaceCMYK};
  if (n != 1 && n != 3 && n != 4) return out;
  out.color.space = spaces[n];
  CosArrayGetFixedValues(c, out.color.value, n);
  out.present = 1;
  return out;
}

void WriteColor(PDAnnot annot, const PDAnnotColorRec& color) {
  if (!color.present) return;
  const ASInt32 n = color.color.space == kPDColorSpaceGray   ? 1
                    : color.color.space == kPDColorSpaceCMYK ? 4
                                                             : 3;
  CosDoc doc = CosObjGetDoc(annot);
  CosObj c = CosNewArray(doc, 0, n);
  for (ASInt32 i = 0; i < n; ++i) CosArrayInsert(c, i, CosNewFixed(doc, 0, color.color.value[i]));
  CosDictPut(annot, Atom("C"), c);
}

PDAnnotBorderRec ReadBorder(PDAnnot annot) {
  // The defaults, square corners and a width of 1.0 without dashes, are the answer when Border is
  // missing or has fewer than three elements.
  PDAnnotBorderRec out{0, 0, kFixedOne, 0, {}};
  CosObj b = CosDictGet(annot, Atom("Border"));
  if (CosObjGetType(b) != CosArray || CosArrayLength(b) < 3) return out;
  ASFixed v[3];
  CosArrayGetFixedValues(b, v, 3);
  out.hCornerRadius = v[0];
  out.vCornerRadius = v[1];
  out.width = v[2];
  CosObj dashes = CosArrayLength(b) > 3 ? CosArrayGet(b, 3) : CosNewNull();
  if (CosObjGetType(dashes) == CosArray) {
    const ASInt32 n = CosArrayLength(dashes);
    // The record has room for ten dashes; of an array of twelve the first ten are kept.
    out.dashCount = n < kPDAnnotMaxDashes ? n : kPDAnnotMaxDashes;
    CosArrayGetFixedValues(dashes, out.dashes, out.dashCount);
  }
  return out;
}

// Border is written even when the source link had none, then with the defaults from ReadBorder.
// The dash array becomes the fourth element only when there are dashes.
void WriteBorder(PDAnnot annot, const PDAnnotBorderRec& border) {
  CosDoc doc = CosObjGetDoc(annot);
  CosObj b = CosNewArray(doc, 0, 4);
  for (ASFixed v : {border.hCornerRadius, border.vCornerRadius, border.width})
    CosArrayInsert(b, CosArrayLength(b), CosNewFixed(doc, 0, v));
  if (border.dashCount > 0) {
    CosObj dashes = CosNewArray(doc, 0, border.dashCount);
    for (ASInt32 i = 0; i < border.dashCount && i < kPDAnnotMaxDashes; ++i)
      CosArrayInsert(dashes, i, CosNewFixed(doc, 0, border.dashes[i]));
    CosArrayInsert(b, 3, dashes);
  }
  CosDictPut(annot, Atom("Border"), b);
}

// Highlight modes N, I, O, P as 0..3; invert (1) when absent.
const char* const kHighlights[] = {"N", "I", "O", "P"};

ASInt32 ReadHighlight(PDAnnot annot) {
  CosObj h = CosDictGet(annot, Atom("H"));
  // A value that is no name, or a name outside the table, reads as 1 just like a missing H.
  if (CosObjGetType(h) != CosName) return 1;
  for (ASInt32 i = 0; i < 4; ++i)
    if (CosNameValue(h) == Atom(kHighlights[i])) return i;
  return 1;
}

// The difference is taken in 64 bits so that far apart coordinates cannot overflow. For 0x10000
// and 0x40000 (1.0 and 4.0) the result is 0x18000, or 1.5.
ASFixed HalfOf(ASFixed a, ASFixed b) {
  return static_cast<ASFixed>((static_cast<ASInt64>(b) - a) / 2);
}

}  // namespace

// Each destroy call has its own catch: an error must not leave a destructor, and a failure on one
// copy must not keep the others from being freed.
CPDLinkAnnotHandler::ClipData::~ClipData() {
  if (gActions.destroy) {
    if (action) ASCatchToCode([&] { gActions.destroy(action); });
    if (mouseAction) ASCatchToCode([&] { gActions.destroy(mouseAction); });
  }
  if (dest && gDests.destroy) ASCatchToCode([&] { gDests.destroy(dest); });
}

// The table is copied by value, so the caller's struct may go away afterwards; null returns to the
// unfilled state.
void PDLinkSetActionProcs(const PDLinkActionProcs* procs) {
  gActions = procs ? *procs : PDLinkActionProcs{};
}

void PDLinkSetDestProcs(const PDLinkActionProcs* procs) {
  gDests = procs ? *procs : PDLinkActionProcs{};
}

// The registry keeps only the pointer, so the record is a static that outlasts the call and has
// the same address every time.
PDAnnotHandler PDLinkAnnotHandler() {
  static PDAnnotHandlerRec record = MakeRecord();
  return &record;
}

void PDRegisterLinkAnnotHandler() { PDRegisterAnnotHandler(PDLinkAnnotHandler()); }
void PDLinkUtilsInit() { PDRegisterLinkAnnotHandler(); }

ASBool PDLinkHandlerCanCopy(PDAnnotHandler, PDPage page, PDAnnot annot) {
  try {
    ASExceptionScope scope;
    // Without a page the document is found through the annotation's own Cos object.
    PDDoc doc = page ? PDPageGetDoc(page) : PDDocFromCosDoc(CosObjGetDoc(annot));
    // A refused permission raises here, and the catch below turns it, like any other error, into a
    // plain "cannot copy".
    PDDocCheckPermOrRaise(doc, kPermObjLink, kPermOpExport);
    if (!IsLink(annot)) return false;
    return ActionCopies(gActions, ActionOf(annot, "A")) &&
           ActionCopies(gActions, ActionOf(annot, "PA")) && ActionCopies(gDests, DestOf(annot));
  } catch (...) {
    return false;
  }
}

void* PDLinkHandlerCopy(PDAnnotHandler handler, PDPage page, PDAnnot annot) {
  if (!PDLinkHandlerCanCopy(handler, page, annot) || !IsLink(annot)) return nullptr;
  // The unique_ptr holds the clip until release, so an error in a later step still runs its
  // destructor, which hands over the copies already made.
  std::unique_ptr<CPDLinkAnnotHandler::ClipData> data(new (std::nothrow)
                                                          CPDLinkAnnotHandler::ClipData);
  if (!data) ASRaise(kASErrNoMemory);
  data->action = CopyAction(gActions, ActionOf(annot, "A"));
  data->mouseAction = CopyAction(gActions, ActionOf(annot, "PA"));
  data->dest = CopyAction(gDests, DestOf(annot));
  PDAnnotReadRect(annot, &data->rect);
  data->border = ReadBorder(annot);
  data->color = ReadColor(annot);
  data->highlight = ReadHighlight(annot);
  data->flags = PDAnnotReadFlags(annot);
  return data.release();
}

ASBool PDLinkHandlerCanPaste(PDAnnotHandler, PDPage page, const ASFixedPoint*, void* data) {
  auto* clip = static_cast<CPDLinkAnnotHandler::ClipData*>(data);
  if (!clip) return false;
  PDDoc doc = PDPageGetDoc(page);
  // Each copy the clip holds must be accepted for the target document; parts the link never had
  // are null and pass.
  if (!ActionPastes(gActions, doc, clip->action) ||
      !ActionPastes(gActions, doc, clip->mouseAction) || !ActionPastes(gDests, doc, clip->dest))
    return false;
  return PDDocPermRequest(doc, kPermObjLink, kPermOpCreate, nullptr) == kPermGranted;
}

PDAnnot PDLinkHandlerPaste(PDAnnotHandler handler, PDPage page, const ASFixedPoint* center,
                           void* data) {
  // The code below relies on a non-null clip and on permission to create links. Testing before the
  // first write leaves the page untouched on refusal.
  if (!PDLinkHandlerCanPaste(handler, page, center, data)) ASRaise(kPDErrCannotPaste);
  auto* clip = static_cast<CPDLinkAnnotHandler::ClipData*>(data);
  ASFixedPoint c;
  if (center) {
    c = *center;
  } else {
    ASFixedRect crop;
    PDPageGetCropBox(page, &crop);
    // Without a given centre the link goes to the middle of the crop box: edges at 0 and 612 give
    // 306.
    c.h = ASFixedDiv(ASFixedAdd(crop.left, crop.right), kFixedTwo);
    c.v = ASFixedDiv(ASFixedAdd(crop.top, crop.bottom), kFixedTwo);
  }
  // Only the size of the copied rectangle is used, not its position. A link from 100 to 160 across
  // and 200 to 220 up, pasted at (300, 400), has halves 30 and 10 and lands at left 270, top 410,
  // right 330, bottom 390.
  const ASFixed halfWidth = HalfOf(clip->rect.left, clip->rect.right);
  const ASFixed halfHeight = HalfOf(clip->rect.bottom, clip->rect.top);
  const ASFixedRect rect{ASFixedAdd(c.h, -halfWidth), ASFixedAdd(c.v, halfHeight),
                         ASFixedAdd(c.h, halfWidth), ASFixedAdd(c.v, -halfHeight)};

  PDDoc doc = PDPageGetDoc(page);
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj pageDict = PDPageGetCosObj(page);
  CosObj annots = CosDictGet(pageDict, Atom("Annots"));
  // A missing Annots, or one that is not an array, is replaced by a new array on the page.
  if (CosObjGetType(annots) != CosArray) {
    annots = CosNewArray(cos, 0, 1);
    CosDictPut(pageDict, Atom("Annots"), annots);
  }
  PDAnnot annot = CosNewDict(cos, 1);
  CosDictPut(annot, Atom("Type"), CosNewName(cos, 0, Atom("Annot")));
  CosDictPut(annot, Atom("Subtype"), CosNewName(cos, 0, Atom("Link")));
  CosDictPutRect(cos, annot, Atom("Rect"), &rect);
  CosDictPut(annot, Atom("P"), pageDict);
  CosArrayInsert(annots, CosArrayLength(annots), annot);
  WriteColor(annot, clip->color);
  WriteBorder(annot, clip->border);
  // Keeps the index inside the four names; anything else becomes 1, invert.
  const ASInt32 h = clip->highlight >= 0 && clip->highlight < 4 ? clip->highlight : 1;
  CosDictPut(annot, Atom("H"), CosNewName(cos, 0, Atom(kHighlights[h])));
  // An absent F already means zero flags, so zero is not written.
  if (clip->flags) CosDictPut(annot, Atom("F"), CosNewInteger(cos, 0, clip->flags));
  // The clip still owns its copy after the paste, since its destructor destroys it; the paste
  // procedure must not free it.
  if (clip->action && gActions.paste)
    CosDictPut(annot, Atom("A"), gActions.paste(doc, clip->action));
  if (clip->mouseAction && gActions.paste)
    CosDictPut(annot, Atom("PA"), gActions.paste(doc, clip->mouseAction));
  if (clip->dest && gDests.paste) CosDictPut(annot, Atom("Dest"), gDests.paste(doc, clip->dest));
  return annot;
}

void PDLinkHandlerDestroyData(PDAnnotHandler, void* data) {
  delete static_cast<CPDLinkAnnotHandler::ClipData*>(data);
}
