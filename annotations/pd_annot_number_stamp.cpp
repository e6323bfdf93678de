// Number stamps of annotations: the stamp form of a number and its cache, the stamp's place
// beside the annotation for the page rotation, and the matrix that draws it upright.
#include "annotations/pd_annot_number_stamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "annotations/pd_annot_appearance.h"
#include "annotations/pd_handler_registries.h"
#include "cos/cos_streams.h"
#include "cos/cos_typed_values.h"
#include "document/pd_page.h"
#include "frame/core/core_globals.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_adaptor.h"

// One cached number: the form belongs to one open Cos document (its pointer and serial number,
// so a later document at the same address is not taken for it); the text serves every document.
struct PDAnnotNumberStampEntry {
  CosDoc doc;
  ASUns32 serial;
  // Holds the null object while no form is cached, either because none was made yet or because its
  // document was purged.
  CosObj form;
  // Heap string owned by the cache. It depends on the number alone, so it outlives the form and
  // spares the next document the formatting.
  char* text;
};
struct PDAnnotNumberStampNode {
  PDAnnotNumberStampNode* next;
  PDAnnotNumberStampEntry entry;
  ASInt32 number;
};
// Numbers 0 to 19 index the slots directly; larger ones are found by walking the list, so a lookup
// there costs time in proportion to its length.
constexpr ASInt32 kPDAnnotNumberStampSlots = 20;
struct PDAnnotNumberStampCache {
  PDAnnotNumberStampEntry slots[kPDAnnotNumberStampSlots];
  PDAnnotNumberStampNode* head;  // number 0; the numbers from 20 on follow it
};

namespace {

// All sizes here are 16.16 fixed point, so 12 << 16 is 12.0 and 0xA2000 is 663552 / 65536 =
// 10.125.
constexpr ASFixed kStampHeight = 12 << 16;
constexpr ASFixed kStampDigitWidth = 0xA2000;  // 10.125
constexpr ASFixed kStampGap = 2 << 16;
constexpr ASFixed kNoteWidth = 18 << 16;
constexpr ASFixed kNoteHeight = 22 << 16;
constexpr Notify_Type kStampDocWillClose = 59;

ASAtom StampKey(const char* name) { return ASAtomFromString(name); }

// Null when the thread has no globals, no handler list or no cache in that list. Callers must cope
// with that; the stamp is then simply built without being cached.
PDAnnotNumberStampCache* ThreadStampCache() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  auto* list =
      globals ? static_cast<PDAnnotHandlerRegistryRec*>(globals->annotHandlerRegistry) : nullptr;
  return list ? list->numberStamps : nullptr;
}

void StampDocWillClose(PDDoc doc, void*) {
  ASCatchToCode([&] { PDAnnotNumberStampCachePurge(PDDocGetCosDoc(doc)); });
}

void ForgetForm(PDAnnotNumberStampEntry* entry) {
  // The text is left alone on purpose: it is still right for the number, and the entry still owns
  // it.
  entry->doc = nullptr;
  entry->serial = 0;
  entry->form = CosNewNull();
}

// The slot or node of the number, a node appended when new; null when that allocation fails.
PDAnnotNumberStampEntry* FindEntry(PDAnnotNumberStampCache* cache, ASInt32 number) {
  // The number must not be negative, since it is used as an index unchecked; PDAnnotGetNumberStamp
  // turns negative numbers away before calling.
  if (number < kPDAnnotNumberStampSlots) return &cache->slots[number];
  // Starting at the head lets the first node be appended without a special case for an empty list.
  PDAnnotNumberStampNode* last = cache->head;
  for (PDAnnotNumberStampNode* node = cache->head->next; node; node = node->next) {
    if (node->number == number) return &node->entry;
    last = node;
  }
  auto* node = static_cast<PDAnnotNumberStampNode*>(ASCalloc(1, sizeof(PDAnnotNumberStampNode)));
  if (!node) return nullptr;
  node->number = number;
  // The zeroed memory is not relied on to be a null object, so the form is set explicitly before
  // the node is linked.
  node->entry.form = CosNewNull();
  last->next = node;
  return &node->entry;
}

CosObj NewStampForm(CosDoc doc, const char* text, ASInt32 number) {
  // The terminating zero is not counted; the same length serves the Length entry, the memory
  // stream and the new stream.
  const auto length = static_cast<ASInt32>(std::strlen(text));
  const ASFixedRect box = PDAnnotNumberStampBox(number);
  CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, StampKey("Length"), CosNewInteger(doc, 0, length));
  CosDictPut(dict, StampKey("Type"), CosNewName(doc, 0, StampKey("XObject")));
  CosDictPut(dict, StampKey("Subtype"), CosNewName(doc, 0, StampKey("Form")));
  CosDictPut(dict, StampKey("FormType"), CosNewInteger(doc, 0, 1));
  CosObj matrix = CosNewArray(doc, 0, 6);
  for (ASInt32 v : {1, 0, 0, 1, 0, 0})
    CosArrayInsert(matrix, CosArrayLength(matrix), CosNewInteger(doc, 0, v));
  CosDictPut(dict, StampKey("Matrix"), matrix);
  CosObj bbox = CosNewArray(doc, 0, 4);
  // BBox wants the lower-left corner first and then the upper-right, unlike the left, top, right,
  // bottom order of ASFixedRect. Number 7 gives 0 0 12 12.
  for (ASFixed v : {box.left, box.bottom, box.right, box.top})
    CosArrayInsert(bbox, CosArrayLength(bbox), CosNewFixed(doc, 0, v));
  CosDictPut(dict, StampKey("BBox"), bbox);
  CosObj font = CosNewDict(doc, 0);
  CosDictPut(font, StampKey("BaseFont"), CosNewName(doc, 0, StampKey("Helvetica-Oblique")));
  CosDictPut(font, StampKey("Name"), CosNewName(doc, 0, StampKey("F1")));
  CosDictPut(font, StampKey("Subtype"), CosNewName(doc, 0, StampKey("Type1")));
  CosDictPut(font, StampKey("Type"), CosNewName(doc, 0, StampKey("Font")));
  CosObj fonts = CosNewDict(doc, 0);
  // The resource name has to stay F1, because the content from PDAnnotNumberStampContent selects
  // its font with /F1.
  CosDictPut(fonts, StampKey("F1"), font);
  CosObj procSet = CosNewArray(doc, 0, 2);
  CosArrayInsert(procSet, 0, CosNewName(doc, 0, StampKey("PDF")));
  CosArrayInsert(procSet, 1, CosNewName(doc, 0, StampKey("Text")));
  CosObj resources = CosNewDict(doc, 0);
  CosDictPut(resources, StampKey("ProcSet"), procSet);
  CosDictPut(resources, StampKey("Font"), fonts);
  CosDictPut(dict, StampKey("Resources"), resources);
  ASStm source = ASMemStmOpenRead(text, length);
  CosObj form;
  // The source stream is closed on both paths. The text itself stays the caller's, also when an
  // error is raised.
  try {
    form = CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(), length);
  } catch (...) {
    ASStmClose(source);
    throw;
  }
  ASStmClose(source);
  return form;
}

// Real matrices and rectangles for the placement arithmetic; every value the stamps reach is a
// multiple of 1/65536, so nothing is lost on the way back.
struct StampMatrix {
  double a = 1, b = 0, c = 0, d = 1, h = 0, v = 0;
  // This matrix followed by m.
  StampMatrix Then(const StampMatrix& m) const {
    // Points are row vectors, so x' = a*x + c*y + h and the order matters: a scale by 2 followed
    // by a move of 5 takes x = 3 to 11, not to 16.
    return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
            c * m.b + d * m.d, h * m.a + v * m.c + m.h, h * m.b + v * m.d + m.v};
  }
};
struct StampRect {
  double left, top, right, bottom;
};

double Real(ASFixed value) { return value / 65536.0; }
// Rounds to the nearest 1/65536. The value must fit 16.16, from -32768 to just under 32768.
ASFixed Fixed(double value) { return static_cast<ASFixed>(std::lround(value * 65536.0)); }
StampMatrix RealMatrix(const ASFixedMatrix& m) {
  return {Real(m.a), Real(m.b), Real(m.c), Real(m.d), Real(m.h), Real(m.v)};
}
ASFixedMatrix FixedMatrix(const StampMatrix& m) {
  return {Fixed(m.a), Fixed(m.b), Fixed(m.c), Fixed(m.d), Fixed(m.h), Fixed(m.v)};
}
StampRect RealRect(const ASFixedRect& r) {
  return {Real(r.left), Real(r.top), Real(r.right), Real(r.bottom)};
}
ASFixedRect FixedRect(const StampRect& r) {
  return {Fixed(r.left), Fixed(r.top), Fixed(r.right), Fixed(r.bottom)};
}

// The bounding box of the rectangle's corners through the matrix.
StampRect MapRect(const StampMatrix& m, const StampRect& r) {
  // All four corners are needed, since a quarter turn changes which of them are outermost: a box
  // 20.25 wide and 12 high under (0 1 -1 0) spans x from -12 to 0 and y from 0 to 20.25.
  const double xs[] = {r.left, r.right}, ys[] = {r.bottom, r.top};
  // The sides start inside out, so the first corner replaces all four of them.
  StampRect out{1e300, -1e300, -1e300, 1e300};
  for (double x : xs)
    for (double y : ys) {
      const double px = x * m.a + y * m.c + m.h, py = x * m.b + y * m.d + m.v;
      out.left = std::min(out.left, px);
      out.right = std::max(out.right, px);
      out.bottom = std::min(out.bottom, py);
      out.top = std::max(out.top, py);
    }
  return out;
}

// The rectangle turned by the linear part of r about the point.
StampRect TurnAbout(const StampMatrix& r, const StampRect& rect, double x, double y) {
  // Moves the point to the origin, turns, and moves back, so the point itself stays where it is.
  // Any translation in r is ignored.
  const StampMatrix about =
      StampMatrix{1, 0, 0, 1, -x, -y}.Then({r.a, r.b, r.c, r.d, 0, 0}).Then({1, 0, 0, 1, x, y});
  return MapRect(about, rect);
}

ASRealMatrix RealOfStampMatrix(const ASFixedMatrix& m) {
  return {ASFixedToFloat(m.a), ASFixedToFloat(m.b), ASFixedToFloat(m.c),
          ASFixedToFloat(m.d), ASFixedToFloat(m.h), ASFixedToFloat(m.v)};
}

// The linear part of the page's rotation.
StampMatrix PageTurn(PDPage page) {
  // Rotate turns the displayed page clockwise. These matrices turn counterclockwise in page space,
  // where y points up, so the two cancel and the stamp reads upright. Any other value leaves the
  // identity.
  switch (PDPageGetRotate(page)) {
    case 90:
      return {0, 1, -1, 0, 0, 0};
    case 180:
      return {-1, 0, 0, -1, 0, 0};
    case 270:
      return {0, -1, 1, 0, 0, 0};
    default:
      return {};
  }
}

}  // namespace

ASFixedRect PDAnnotNumberStampBox(ASInt32 number) {
  ASInt32 digits = 1;
  for (ASInt64 n = number; n >= 10; n /= 10) ++digits;
  // One digit gets a square box; more digits get 10.125 each, so 42 is 20.25 wide and 100 is
  // 30.375.
  const ASFixed width = digits == 1 ? kStampHeight : kStampDigitWidth * digits;
  return {0, kStampHeight, width, 0};
}

char* PDAnnotNumberStampContent(ASInt32 number) {
  const ASFixedRect box = PDAnnotNumberStampBox(number);
  // Rounded half up, as the box's integer size.
  const ASInt32 width = (box.right + 0x8000) >> 16;
  const ASInt32 height = (box.top + 0x8000) >> 16;
  char text[160];
  // The rectangle is inset by 1 on each side, which keeps its 0.5 wide outline inside the BBox.
  // For 42 it is "1 1 18 10 re", filled white and stroked black, with the digits in black on top.
  // Even a ten-digit number leaves the text well below the buffer's 160 bytes.
  const int length = std::snprintf(
      text, sizeof text,
      "0.5 w 1 g 0 G %d %d %d %d re B 0 g 0 G BT /F1 %d Tf 1 0 0 1 0 0 Tm 2 1.8 Td (%d) Tj ET", 1,
      1, width - 2, height - 2, 12, number);
  auto* copy = static_cast<char*>(ASMalloc(static_cast<ASSize>(length) + 1));
  if (copy) std::memcpy(copy, text, static_cast<size_t>(length) + 1);
  return copy;
}

CosObj PDAnnotGetNumberStamp(PDPage page, PDAnnot annot, ASFixedRect* annotRect,
                             ASFixedRect* stampRect) {
  const ASInt32 flags = PDAnnotGetFlags(annot);
  CosDoc doc = CosObjGetDoc(annot);
  const ASInt32 number = PDAnnotGetNumberOnPage(page, annot);
  // A negative number means the annotation is not numbered. The rectangles are not touched on this
  // path.
  if (number < 0) return CosNewNull();

  PDAnnotNumberStampCache* cache = ThreadStampCache();
  PDAnnotNumberStampEntry* entry = cache ? FindEntry(cache, number) : nullptr;
  const ASUns32 serial = CosDocGetSerialNumber(doc);
  char* text = entry ? entry->text : nullptr;
  // Both the pointer and the serial number must match before the cached form is used.
  CosObj form = entry && entry->doc == doc && entry->serial == serial ? entry->form : CosNewNull();
  if (CosObjIsNull(form)) {
    if (!text) text = PDAnnotNumberStampContent(number);
    if (!text) return CosNewNull();
    try {
      form = NewStampForm(doc, text, number);
    } catch (...) {
      // The entry has not been changed yet, so a text it does not point to was made in this call
      // and has to be freed here; a cached one must survive.
      if (!entry || entry->text != text) ASFree(text);
      throw;
    }
    // The entry takes over the text. It keeps only one form per number, so the form of another
    // document is replaced and will be built again when that document asks.
    if (entry) {
      *entry = {doc, serial, form, text};
    } else {
      ASFree(text);
    }
  }

  // A Text annotation drawn as its icon is placed by the icon's box, which never turns.
  ASFixedRect rect{};
  bool noRotate = (flags & kPDAnnotNoRotate) != 0;
  PDAnnotGetRect(annot, &rect);
  if (PDAnnotIsTextWithoutAppearance(annot)) {
    rect.right = ASFixedAdd(rect.left, kNoteWidth);
    rect.bottom = ASFixedAdd(rect.top, -kNoteHeight);
    noRotate = true;
  }
  ASFixedPoint anchor{rect.left, rect.top};
  // Picks the corner that appears at the upper left once the page is turned: on a page rotated by
  // 90 that is the lower-left corner of the unturned rectangle.
  if (!noRotate) {
    switch (PDPageGetRotate(page)) {
      case 90:
        anchor = {rect.left, rect.bottom};
        break;
      case 180:
        anchor = {rect.right, rect.bottom};
        break;
      case 270:
        anchor = {rect.right, rect.top};
        break;
      default:
        break;
    }
    // Collapsing the rectangle to the anchor means its left and top are the anchor in both cases,
    // which PDAnnotGetNumberStampForPage relies on as its turning point.
    rect = {anchor.h, anchor.v, anchor.h, anchor.v};
  }
  const ASFixedRect box = PDAnnotNumberStampBox(number);
  if (annotRect) *annotRect = rect;
  // With the anchor at (100, 700) and number 7, the box runs from left 102 to right 114 and from
  // top 698 down to bottom 686.
  if (stampRect)
    *stampRect = {ASFixedAdd(anchor.h, kStampGap), ASFixedAdd(anchor.v, -kStampGap),
                  ASFixedAdd(ASFixedAdd(anchor.h, kStampGap), box.right),
                  ASFixedAdd(anchor.v, -(kStampGap + kStampHeight))};
  return form;
}

void PDAnnotFitFormToRotatedRect(CosObj form, const ASFixedMatrix* rotation, ASFixedRect* rect,
                                 ASFixedMatrix* matrix) {
  // Stays all zero without a usable BBox; the box is then empty and the scale factors below fall
  // back to 1.
  ASFixed b[4] = {};
  const CosObj bbox = CosDictGet(form, StampKey("BBox"));
  if (CosObjGetType(bbox) == CosArray && CosArrayLength(bbox) >= 4)
    CosArrayGetFixedValues(bbox, b, 4);
  // BBox may name any two opposite corners, so they are put in order first.
  const StampRect box{Real(std::min(b[0], b[2])), Real(std::max(b[1], b[3])),
                      Real(std::max(b[0], b[2])), Real(std::min(b[1], b[3]))};
  // *matrix is read as well as written: it is the starting value for the form's Matrix, so the
  // caller must have set it.
  ASFixedMatrix own = *matrix;
  CosDictGetMatrix(form, StampKey("Matrix"), &own);
  const StampMatrix r = RealMatrix(*rotation);
  const StampRect q = RealRect(*rect);
  const StampRect turned = TurnAbout(r, q, q.left, q.top);
  StampMatrix m = RealMatrix(own).Then({r.a, r.b, r.c, r.d, 0, 0});
  const StampRect t = MapRect(m, box);
  // Brings the lower-left corner of the turned box to the origin, so that the scaling which
  // follows does not shift it.
  m = m.Then({1, 0, 0, 1, -t.left, -t.bottom});
  const double boxWidth = box.right - box.left, boxHeight = box.top - box.bottom;
  // An empty box keeps the factor 1 instead of dividing by zero. For stamps the rectangle has the
  // size of the box, so both factors are 1.
  const double sx = boxWidth != 0 ? Real(ASFixedDiv(Fixed(q.right - q.left), Fixed(boxWidth))) : 1;
  const double sy =
      boxHeight != 0 ? Real(ASFixedDiv(Fixed(q.top - q.bottom), Fixed(boxHeight))) : 1;
  m = m.Then({sx, 0, 0, sy, 0, 0}).Then({1, 0, 0, 1, turned.left, turned.bottom});
  *matrix = FixedMatrix(m);
  *rect = FixedRect(turned);
}

CosObj PDAnnotGetNumberStampForPage(PDPage page, PDAnnot annot, ASFixedRect* stampRect,
                                    ASFixedMatrix* matrix) {
  // Done first, so that the matrix is defined on the early return and as input to
  // PDAnnotFitFormToRotatedRect.
  ASFixedMatrixSetIdentity(matrix);
  ASFixedRect annotRect{}, stamp{};
  const CosObj form = PDAnnotGetNumberStamp(page, annot, &annotRect, &stamp);
  if (CosObjIsNull(form)) return form;
  const StampMatrix r = PageTurn(page);
  const StampRect unturned = RealRect(stamp);
  const StampRect turned = TurnAbout(r, unturned, Real(annotRect.left), Real(annotRect.top));
  // The stamp's size placed with its upper-left corner at the origin; the bottom is therefore
  // negative, -12.
  ASFixedRect moved =
      FixedRect({0, 0, unturned.right - unturned.left, unturned.bottom - unturned.top});
  const ASFixedMatrix rotation = FixedMatrix(r);
  PDAnnotFitFormToRotatedRect(form, &rotation, &moved, matrix);
  // The fit was made at the origin, so the matrix is shifted to where the stamp really lies. On a
  // page rotated by 90 with the anchor at (100, 700), number 42 turns to left 102, bottom 702; the
  // fit gives h = 12, v = 0, and the sum is h = 114, v = 702.
  matrix->h = ASFixedAdd(matrix->h, Fixed(turned.left) - moved.left);
  matrix->v = ASFixedAdd(matrix->v, Fixed(turned.bottom) - moved.bottom);
  if (stampRect) *stampRect = FixedRect(turned);
  return form;
}

ASBool PDAnnotGetAdjustedAppearance(PDPage page, PDAnnot annot, CosObj* form, ASRealRect* rect,
                                    ASRealMatrix* matrix) {
  ASFixedRect stamp{};
  ASFixedMatrix m{};
  const CosObj made = PDAnnotGetNumberStampForPage(page, annot, &stamp, &m);
  // Without a stamp none of the outputs is written.
  if (CosObjIsNull(made)) return false;
  if (form) *form = made;
  if (rect)
    *rect = {ASFixedToFloat(stamp.left), ASFixedToFloat(stamp.bottom), ASFixedToFloat(stamp.right),
             ASFixedToFloat(stamp.top)};
  if (matrix) *matrix = RealOfStampMatrix(m);
  return true;
}

CosObj PDAnnotGetSecondaryAppearance(PDPage page, PDAnnot annot, ASFixedRect* rect,
                                     ASRealMatrix* matrix) {
  ASFixedMatrix m{};
  const CosObj form = PDAnnotGetNumberStampForPage(page, annot, rect, &m);
  // Written even without a stamp, as the identity; *rect is then left as it was.
  if (matrix) *matrix = RealOfStampMatrix(m);
  return form;
}

// ---- The cache ----

void PDAnnotNumberStampCacheInit(PDAnnotHandlerRegistryRec* list) {
  auto* cache =
      static_cast<PDAnnotNumberStampCache*>(ASCallocOrRaise(1, sizeof(PDAnnotNumberStampCache)));
  cache->head = static_cast<PDAnnotNumberStampNode*>(ASCalloc(1, sizeof(PDAnnotNumberStampNode)));
  // The list gets the cache only once it is complete, so a failure here leaves nothing half built
  // behind.
  if (!cache->head) {
    ASFree(cache);
    ASRaise(kASErrNoMemory);
  }
  for (PDAnnotNumberStampEntry& slot : cache->slots) slot.form = CosNewNull();
  cache->head->entry.form = CosNewNull();
  list->numberStamps = cache;
  // Without notifications on the thread, the serial numbers still keep a closed document's
  // forms from being taken for a new one.
  ASCatchToCode([&] {
    // The cache pointer is the owner key; PDAnnotNumberStampCacheFree has to pass the same key and
    // procedure to unregister.
    Notify_RegisterProc(kStampDocWillClose, cache, NotifyProcOf(StampDocWillClose), nullptr);
  });
}

void PDAnnotNumberStampCachePurge(CosDoc doc) {
  PDAnnotNumberStampCache* cache = ThreadStampCache();
  if (!cache) return;
  for (PDAnnotNumberStampEntry& slot : cache->slots) {
    // A null document matches every slot.
    if (doc && slot.doc != doc) continue;
    ForgetForm(&slot);
    if (!doc) {
      ASFree(slot.text);
      slot.text = nullptr;
    }
  }
  // Nodes go whatever their document is, so numbers from 20 on are formatted and built again on
  // next use, for other open documents too.
  PDAnnotNumberStampNode* node = cache->head->next;
  cache->head->next = nullptr;
  while (node) {
    PDAnnotNumberStampNode* next = node->next;
    ASFree(node->entry.text);
    ASFree(node);
    node = next;
  }
}

void PDAnnotNumberStampCacheFree(PDAnnotHandlerRegistryRec* list) {
  PDAnnotNumberStampCache* cache = list ? list->numberStamps : nullptr;
  if (!cache) return;
  // Comes before any freeing, so that a closing document cannot start a purge for a cache that is
  // half gone.
  Notify_UnregisterProc(kStampDocWillClose, cache, NotifyProcOf(StampDocWillClose), nullptr);
  // Purge reaches the thread's list; this one may be on its way out of it.
  for (PDAnnotNumberStampEntry& slot : cache->slots) ASFree(slot.text);
  for (PDAnnotNumberStampNode* node = cache->head->next; node;) {
    PDAnnotNumberStampNode* next = node->next;
    ASFree(node->entry.text);
    ASFree(node);
    node = next;
  }
  ASFree(cache->head);
  ASFree(cache);
  // A second call then finds no cache and returns at once.
  list->numberStamps = nullptr;
}

ASBool PDAnnotNumberStampCacheLookup(ASInt32 number, CosDoc* doc, CosObj* form, const char** text) {
  PDAnnotNumberStampCache* cache = ThreadStampCache();
  if (!cache || number < 0) return false;
  const PDAnnotNumberStampEntry* entry = nullptr;
  // Numbers 0 to 19 always have a slot, so the lookup succeeds for them even when nothing was
  // cached; the text is then null and the form the null object.
  if (number < kPDAnnotNumberStampSlots) entry = &cache->slots[number];
  for (PDAnnotNumberStampNode* node = cache->head->next; node && !entry; node = node->next)
    if (node->number == number) entry = &node->entry;
  if (!entry) return false;
  if (doc) *doc = entry->doc;
  if (form) *form = entry->form;
  if (text) *text = entry->text;
  return true;
}
