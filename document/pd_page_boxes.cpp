// Page boxes loaded into the record once, the box queries, rotation, user unit and tab order,
// and the setters that write them back with their change notifications.
#include <algorithm>
#include <cmath>

#include "cos/cos_typed_values.h"
#include "document/pd_neighbours.h"
#include "document/pd_page_private.h"
#include "document/pd_perm.h"

namespace {

// Keeps a page's boxes in its record, so that box queries read the record and not the dictionary.
// PDPageLoadBoxes fills them from the page and its ancestors, and PDPageNormalizeBoxes derives
// width and height from the CropBox and the rotation. Box setters write the dictionary and refresh
// the record between a will-change and a did-change notice, the latter carrying the error of the
// step. A PageAreaNotifier created before the write compares the rectangles in use before and
// after it. User unit and tab order have no copy in the record and are read from the dictionary at
// each query.
constexpr ASFixed Points(ASInt32 n) { return n * fixedOne; }

constexpr ASFixedRect kDefaultBox{0, Points(792), Points(612), 0};
// Marks a box the page does not have. Absent recognises it by a negative left side equal to the
// right side.
constexpr ASFixedRect kAbsentBox{-fixedOne, -fixedOne, -fixedOne, -fixedOne};
constexpr ASFixedRect kInvalidBBox{0x7FFFFFFE, static_cast<ASFixed>(0x80000001),
                                   static_cast<ASFixed>(0x80000001), 0x7FFFFFFE};
constexpr ASFixed kMinSide = Points(3);
// Still fits a 16.16 fixed number: 14400 * 65536 is 943718400, below 2^31.
constexpr ASFixed kMaxSide = Points(14400);
constexpr float kMaxUserUnit = 75000.0f;

thread_local ASBool tDocBoxChoices = false;

bool SameBytes(const ASFixedRect& a, const ASFixedRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool Absent(const ASFixedRect& r) { return r.left < 0 && r.left == r.right; }

// The nearest of the page and its ancestors that has the key, or null.
CosObj HolderOf(CosObj page, ASAtom key) {
  if (!PDPageTreeHasInheritedAttr(page, key)) return CosNewNull();
  // Climbs through Parent and stops at the first dictionary that holds the key itself, or at a
  // node that is no dictionary.
  for (CosObj node = page; CosObjGetType(node) == CosDict; node = CosDictGet(node, kPDAtomParent))
    if (!CosObjIsNull(CosDictGet(node, key))) return node;
  return CosNewNull();
}

// False when neither the page nor an ancestor has the key; the rectangle is as stored.
bool InheritedRect(CosObj page, ASAtom key, ASFixedRect* rect) {
  CosObj holder = HolderOf(page, key);
  return !CosObjIsNull(holder) && CosDictGetRect(holder, key, rect);
}

ASInt32 ExtraRotation(PDDoc doc) {
  const ASInt32 extra = doc->extraRotation;
  // Limited to quarter turns from 0 to 270, which RotationOf relies on for its range.
  if (extra != 0 && extra != 90 && extra != 180 && extra != 270) ASRaise(kASErrBadParm);
  return extra;
}

ASInt32 InheritedRotation(CosObj node) {
  CosObj value = PDPageTreeGetInheritedAttr(node, kPDAtomRotate);
  if (CosObjIsNull(value)) return 0;
  // The remainder keeps the sign of the stored value: -90 stays -90 and becomes 270 below, while
  // 450 becomes 90.
  ASInt32 r = CosIntegerValue(value) % 360;
  return r < 0 ? r + 360 : r;
}

ASInt32 RotationOf(PDPage page) {
  // Both parts lie in 0..359, so one remainder is enough: 270 + 180 = 450 gives 90.
  const ASInt32 sum = InheritedRotation(page->dict) + ExtraRotation(page->doc);
  return sum % 360;
}

// Null for an unknown key. PDPageGetBox then uses the CropBox, and PDPageSetBox checks the key
// before it writes through the pointer.
ASFixedRect* BoxSlot(PDPage page, ASAtom key) {
  if (key == kPDAtomMediaBox) return &page->mediaBox;
  if (key == kPDAtomCropBox) return &page->cropBox;
  if (key == kPDAtomBleedBox) return &page->bleedBox;
  if (key == kPDAtomTrimBox) return &page->trimBox;
  if (key == kPDAtomArtBox) return &page->artBox;
  return nullptr;
}

ASInt32 ChangeKindOf(ASAtom key) {
  if (key == kPDAtomBleedBox) return kPDChangeBleedBox;
  if (key == kPDAtomTrimBox) return kPDChangeTrimBox;
  if (key == kPDAtomArtBox) return kPDChangeArtBox;
  // Stands for the CropBox alone, since PDPageSetBox hands the MediaBox to its own setter and
  // refuses other keys.
  return kPDChangeCropBox;
}

ASFixed Saturate(ASInt64 value) {
  return static_cast<ASFixed>(std::clamp<ASInt64>(value, fixedNegativeInfinity, fixedPositiveInfinity));
}

ASFixed Clamp(ASInt64 side) {
  return static_cast<ASFixed>(std::clamp<ASInt64>(side, kMinSide, kMaxSide));
}

// Broadcasts the did-change notice with the error of the step, then raises it.
template <class Step>
void ChangePages(PDPage page, ASInt32 kind, Step step) {
  Notify_DocWillChangePages(page->doc, kind, page->index, page->index);
  // The error is caught so that the did-change notice still follows the will-change notice.
  const ASErrorCode code = ASCatchToCode(step);
  Notify_DocDidChangePages(page->doc, kind, page->index, page->index, code);
  if (code) ASRaise(code);
}

void FlushAndPurge(PDDoc doc) {
  // Document resources are purged only when the flush reports that it released something.
  if (PDDocFlushUnusedPages(doc)) PDPagePurgeDocResources(doc);
}

void InvalidateBBoxes(PDPage page) {
  page->contentBBox = kInvalidBBox;
  page->contentBBoxValid = 0;
  page->ocBBox = kInvalidBBox;
  page->ocBBoxValid = 0;
}

}  // namespace

ASBool PDGetDocBoxChoices() { return tDocBoxChoices; }
void PDSetDocBoxChoices(ASBool on) { tDocBoxChoices = on ? 1 : 0; }

void PDPageLoadBoxes(PDPage page) {
  // Set before anything can fail, so a page without a dictionary or with unreadable boxes still
  // measures 612 by 792 points.
  page->mediaBox = page->cropBox = kDefaultBox;
  page->width = Points(612);
  page->height = Points(792);
  InvalidateBBoxes(page);
  const ASErrorCode code = ASCatchToCode([&] {
    CosObj dict = page->dict;
    if (CosObjIsNull(dict)) {
      page->flags = kPDPageDamaged;
      return;
    }
    // Brings back the flags that PDPageFlush saved when an earlier record of this page index was
    // given up.
    page->flags = PDDocStoredPageFlags(page->doc, page->index);
    if (InheritedRect(dict, kPDAtomMediaBox, &page->mediaBox)) {
      ASFixedRectNormalize(&page->mediaBox);
    } else {
      // A default written for readers of the dictionary is no change of the document.
      CosDoc cosDoc = CosObjGetDoc(dict);
      const ASBool dirty = CosDocIsDirty(cosDoc);
      page->mediaBox = kDefaultBox;
      CosDictPutRect(cosDoc, dict, kPDAtomMediaBox, &page->mediaBox);
      CosDocSetDirty(cosDoc, dirty);
    }
    ASFixedRect crop;
    if (InheritedRect(dict, kPDAtomCropBox, &crop)) {
      ASFixedRectNormalize(&crop);
      // The CropBox is confined to the MediaBox, which is why the MediaBox has to be loaded first.
      ASFixedRectIntersect(&page->cropBox, &crop, &page->mediaBox);
    } else {
      page->cropBox = page->mediaBox;
    }
    // These three are not inherited: only the page's own dictionary is asked, unlike for the two
    // boxes above.
    for (const ASAtom key : {kPDAtomBleedBox, kPDAtomTrimBox, kPDAtomArtBox}) {
      ASFixedRect* slot = BoxSlot(page, key);
      CosObj value = CosDictGet(dict, key);
      if (CosObjIsNull(value)) {
        *slot = kAbsentBox;
      } else if (CosObjGetType(value) == CosArray) {
        CosDictGetRect(dict, key, slot);
        ASFixedRectNormalize(slot);
      }
    }
    // Runs last because it measures the finished CropBox and leaves by a raise when the size is
    // out of range.
    PDPageNormalizeBoxes(page);
  });
  if (code == 0) return;
  // The size warning of PDPageNormalizeBoxes arrives here as well. It passes on only when the
  // thread raises caught errors; otherwise the page is marked damaged and stays usable.
  if (PDPageRaiseCaughtErrors()) ASRaise(code);
  page->flags |= kPDPageDamaged;
}

void PDPageNormalizeBoxes(PDPage page) {
  ASFixedRect& crop = page->cropBox;
  // Taken in 64 bits because the difference of two fixed numbers can overflow: from -30000 to
  // 30000 points is 60000, beyond the 32767 a fixed number holds.
  const ASInt64 w = static_cast<ASInt64>(crop.right) - crop.left;
  const ASInt64 h = static_cast<ASInt64>(crop.top) - crop.bottom;
  if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide) {
    page->flags |= kPDPageDamaged;
    // The lower left corner stays and the other sides move: a box 2 points wide and 20000 high
    // becomes 3 by 14400.
    const ASFixed cw = Clamp(w);
    const ASFixed ch = Clamp(h);
    page->width = cw;
    page->height = ch;
    crop.right = ASFixedAdd(crop.left, cw);
    crop.top = ASFixedAdd(crop.bottom, ch);
    // The MediaBox takes the clamped box too, so the CropBox still lies within it.
    page->mediaBox = crop;
    ASRaise(kPDPageErrSizeWarning);
  }
  const ASInt32 r = RotationOf(page);
  // Anything but 0 and 180 counts as a quarter turn, so a 612 by 792 box at 90 gives a width of
  // 792 and a height of 612.
  const bool turned = r != 0 && r != 180;
  page->width = static_cast<ASFixed>(turned ? h : w);
  page->height = static_cast<ASFixed>(turned ? w : h);
}

void PDPageGetMediaBox(PDPage page, ASFixedRect* box) {
  PDPageValidate(page);
  *box = page->mediaBox;
}

void PDPageGetCropBox(PDPage page, ASFixedRect* box) {
  PDPageValidate(page);
  *box = page->cropBox;
}

ASBool PDPageGetBox(PDPage page, ASAtom key, ASFixedRect* box) {
  PDPageValidate(page);
  const ASFixedRect* slot = BoxSlot(page, key);
  const bool known = slot != nullptr;
  // An unknown key yields the CropBox and false. An absent box does the same below, so true means
  // a known box that the page has.
  if (!slot) slot = &page->cropBox;
  if (Absent(*slot)) {
    *box = page->cropBox;
    return false;
  }
  const ASFixedRect copy = *slot;
  ASFixedRectIntersect(box, &copy, &page->mediaBox);
  return known;
}

void PDPageGetBoxForUse(PDPage page, ASInt32 use, ASFixedRect* box) {
  if (PDGetDocBoxChoices()) {
    PDPageValidate(page);
    PDPageGetBox(page, PDDocGetBoxUseAtom(page->doc, use), box);
    return;
  }
  PDPageGetCropBox(page, box);
}

PageAreaNotifier::PageAreaNotifier(PDPage page) : page_(page) {
  PDPageGetBoxForUse(page, 0, &use0_);
  PDPageGetBoxForUse(page, 1, &use1_);
}

PageAreaNotifier::~PageAreaNotifier() {
  // Nothing may leave a destructor by a raise, least of all while another error is unwinding.
  ASCatchToCode([&] {
    ASFixedRect now0;
    ASFixedRect now1;
    PDPageGetBoxForUse(page_, 0, &now0);
    PDPageGetBoxForUse(page_, 1, &now1);
    // A change for use 1 alone gives 2, for both uses 3, and equal rectangles send no notice.
    const ASInt32 bits = (SameBytes(now0, use0_) ? 0 : 1) | (SameBytes(now1, use1_) ? 0 : 2);
    if (bits) Notify_DocPagesNeedRedraw(page_->doc, bits, page_->index, page_->index);
  });
}

void PDPageSetMediaBox(PDPage page, ASFixedRect box) {
  PDPageValidate(page);
  ASFixedRect current;
  // An equal inherited value counts as already set, so the page gets no entry of its own.
  if (InheritedRect(page->dict, kPDAtomMediaBox, &current) && SameBytes(current, box)) return;
  // Destroyed on leaving the function, also by a raise, so its redraw notice comes after the
  // did-change notice.
  PageAreaNotifier notifier(page);
  ChangePages(page, kPDChangeMediaBox, [&] {
    CosDictPutRect(CosObjGetDoc(page->dict), page->dict, kPDAtomMediaBox, &box);
    // A full reload is needed because the CropBox is cut to the MediaBox and may change with it.
    PDPageLoadBoxes(page);
  });
}

void PDPageSetCropBox(PDPage page, ASFixedRect box) {
  PDPageValidate(page);
  PageAreaNotifier notifier(page);
  Notify_DocWillChangePages(page->doc, kPDChangeCropBox, page->index, page->index);
  const ASErrorCode code = ASCatchToCode([&] {
    FlushAndPurge(page->doc);
    const ASFixedRect& m = page->mediaBox;
    // Rebuilt from its insets from the MediaBox, in 64 bits and saturated to the fixed range.
    const ASInt64 insetLeft = static_cast<ASInt64>(box.left) - m.left;
    const ASInt64 insetBottom = static_cast<ASInt64>(box.bottom) - m.bottom;
    const ASInt64 insetRight = static_cast<ASInt64>(m.right) - box.right;
    const ASInt64 insetTop = static_cast<ASInt64>(m.top) - box.top;
    // With a MediaBox right side of 612 and a requested 600 the inset is 12, and 612 - 12 gives
    // 600 again. A box reaching past the MediaBox has a negative inset.
    ASFixedRect crop{Saturate(m.left + insetLeft), Saturate(m.top - insetTop),
                     Saturate(m.right - insetRight), Saturate(m.bottom + insetBottom)};
    const ASInt64 w = static_cast<ASInt64>(crop.right) - crop.left;
    const ASInt64 h = static_cast<ASInt64>(crop.top) - crop.bottom;
    // Leaves only the step, with code 0: a box too small or unchanged writes nothing, yet the
    // did-change notice still goes out.
    if (w < kMinSide || h < kMinSide || SameBytes(crop, page->cropBox)) return;
    CosDictPutRect(CosObjGetDoc(page->dict), page->dict, kPDAtomCropBox, &crop);
    page->cropBox = crop;
    PDPageNormalizeBoxes(page);
    PDPageRemoveThumb(page);
    // Without the valid marks the next bounding box query has to draw the page again.
    InvalidateBBoxes(page);
    CosDictRemove(page->dict, kPDAtomBBox);
  });
  Notify_DocDidChangePages(page->doc, kPDChangeCropBox, page->index, page->index, code);
  // The word finders get the error code too, so they are told before it is raised.
  PDTextExtraction().docWordFindersUpdate(page->doc, kPDChangeCropBox, page->index, page->index,
                                          code, 0);
  if (code) ASRaise(code);
}

void PDPageSetBox(PDPage page, ASAtom key, const ASFixedRect* box) {
  if (key == kPDAtomMediaBox) return PDPageSetMediaBox(page, *box);
  PDPageValidate(page);
  PDDocCheckPermOrRaise(page->doc, 1, 4);
  const bool crop = key == kPDAtomCropBox;
  if (!crop && key != kPDAtomBleedBox && key != kPDAtomTrimBox && key != kPDAtomArtBox)
    ASRaise(kASErrBadParm);
  ASFixedRect current;
  bool has;
  if (crop) {
    // The CropBox may come from an ancestor, so the inherited value is compared; the other boxes
    // count only when the page itself has them.
    has = InheritedRect(page->dict, key, &current);
  } else {
    has = CosDictGetRect(page->dict, key, &current);
    *BoxSlot(page, key) = *box;
  }
  if (has && SameBytes(current, *box)) return;
  const ASInt32 kind = ChangeKindOf(key);
  PageAreaNotifier notifier(page);
  Notify_DocWillChangePages(page->doc, kind, page->index, page->index);
  const ASErrorCode code = ASCatchToCode([&] {
    FlushAndPurge(page->doc);
    CosDictPutRect(CosObjGetDoc(page->dict), page->dict, key, box);
    PDPageLoadBoxes(page);
  });
  Notify_DocDidChangePages(page->doc, kind, page->index, page->index, code);
  if (code) ASRaise(code);
  // Text extraction is told only after success, and only if the document names this box for use 1
  // while the document-box-choices setting is on.
  if (PDGetDocBoxChoices() && PDDocGetBoxUseAtom(page->doc, 1) == key)
    PDTextExtraction().docWordFindersUpdate(page->doc, kPDChangeCropBox, page->index, page->index,
                                            0, 0);
}

ASInt32 PDPageGetRotate(PDPage page) {
  PDPageValidate(page);
  return RotationOf(page);
}

void PDPageSetRotate(PDPage page, ASInt16 rotation) {
  PDPageValidate(page);
  ASInt32 value = rotation;
  // The caller's angle includes the document's extra rotation, the stored one must not. With an
  // extra of 90 a request for 0 stores 270, and RotationOf adds them to 360, which reads as 0.
  if (const ASInt32 extra = ExtraRotation(page->doc)) {
    value = (rotation - extra) % 360;
    if (value < 0) value += 360;
  }
  ChangePages(page, kPDChangeRotate, [&] {
    // Checked inside the step, so the did-change notice reports a bad angle and the dictionary
    // stays untouched.
    if (value != 0 && value != 90 && value != 180 && value != 270) ASRaise(kASErrBadParm);
    // With the page's own entry gone, InheritedRotation sees only the ancestors, and a new entry
    // is written just when they give another angle.
    CosDictRemove(page->dict, kPDAtomRotate);
    if (InheritedRotation(page->dict) != value)
      CosDictPut(page->dict, kPDAtomRotate, CosNewInteger(CosObjGetDoc(page->dict), 0, value));
    // A quarter turn swaps width and height, so both are derived again.
    PDPageNormalizeBoxes(page);
    PDPageRemoveThumb(page);
  });
}

float PDPageGetUserUnit(PDPage page) {
  PDPageValidate(page);
  float unit = 1.0f;
  // An error while reading is dropped and the unit stays 1.
  ASCatchToCode([&] {
    CosObj value = CosDictGet(page->dict, kPDAtomUserUnit);
    const CosType type = CosObjGetType(value);
    if (type != CosInteger && type != CosReal) return;
    // Held to 1..75000: 0.5 reads as 1 and 100000 as 75000.
    const float read = CosFloatValue(value);
    // NaN reads as the default too.
    unit = read >= 1.0f ? std::min(read, kMaxUserUnit) : 1.0f;
  });
  return unit;
}

void PDPageSetUserUnit(PDPage page, float unit) {
  PDPageValidate(page);
  // A unit that is not a finite positive number could not be written as a PDF real.
  if (!(unit > 0.0f) || !std::isfinite(unit)) ASRaise(kASErrBadParm);
  CosObj current = CosDictGet(page->dict, kPDAtomUserUnit);
  const CosType type = CosObjGetType(current);
  // An equal number leaves the dictionary untouched. Any other entry, even one of the wrong type,
  // is removed first, and a unit of 1 is expressed by having no entry.
  if (type != CosNull) {
    if ((type == CosInteger || type == CosReal) && CosFloatValue(current) == unit) return;
    CosDictRemove(page->dict, kPDAtomUserUnit);
  }
  if (unit != 1.0f)
    CosDictPut(page->dict, kPDAtomUserUnit, CosNewFloat(CosObjGetDoc(page->dict), 0, unit));
}

void PDPageGetScaledCropBox(PDPage page, ASRealRect* box) {
  // This call validates the page as well, so the record can be read directly afterwards. At a unit
  // of 2 a side at 612 points becomes 1224.
  const float unit = PDPageGetUserUnit(page);
  const ASFixedRect& c = page->cropBox;
  *box = ASRealRect{ASFixedToFloat(c.left) * unit, ASFixedToFloat(c.bottom) * unit,
                    ASFixedToFloat(c.right) * unit, ASFixedToFloat(c.top) * unit};
}

ASAtom PDPageGetTabOrder(PDPage page) {
  PDPageValidate(page);
  CosObj value = CosDictGet(page->dict, kPDAtomTabs);
  // A missing entry or one that is no name gives -1, the same value that makes PDPageSetTabOrder
  // remove the entry.
  return CosObjGetType(value) == CosName ? CosNameValue(value) : static_cast<ASAtom>(-1);
}

void PDPageSetTabOrder(PDPage page, ASAtom order) {
  // Validated like every other setter: a stale handle must not reach the dictionary.
  PDPageValidate(page);
  ChangePages(page, kPDChangeTabOrder, [&] {
    if (order == static_cast<ASAtom>(-1))
      CosDictRemove(page->dict, kPDAtomTabs);
    else
      CosDictPut(page->dict, kPDAtomTabs, CosNewName(CosObjGetDoc(page->dict), 0, order));
  });
}
