// A page drawn with its annotations: which annotations are drawn in display and in print, in
// which order, with which appearance, matrix and clip, with which notifications, and how an
// error of one annotation is contained.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "annotations/pd_annot_appearance.h"
#include "document/pd_page_utils.h"
#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_error.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/draw/pd_page_draw_annots_private.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_gstate.h"
#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_ports.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/notify/as_notify.h"

namespace {

using pd_page_draw::AnnotVisible;

using ip_machine::CallPort;
using ip_machine::Drop;
using ip_machine::Note;

// Draws a page and then its annotations into one port, keeping the trouble of one part away from
// the rest. PDPageDrawWithAnnots runs the page's draw record, gathers the annotations in page or
// layer order, asks PDAnnotShouldDraw about the candidates, and works out rectangle and matrix for
// those accepted. PDDrawAppearance then runs each appearance through a record of its own, with
// hooks that show the caller's callbacks the appearance matrix. The port's graphics state is
// shared by all these steps, so each saves it before changing it and restores it afterwards.
// Errors are held as codes until the port, the lists and the records are put back.
ASAtom Key(const char* text) { return ASAtomFromString(text); }
ASAtom SubtypeOf(PDAnnot annot) { return PDAnnotGetSubtypeAtom(annot); }

// These are bits of the annotation's F entry as PDF defines them: Hidden is bit 2, Print bit 3 and
// NoView bit 6, counted from 1.
constexpr ASInt32 kAnnotHidden = 0x2;
constexpr ASInt32 kAnnotPrint = 0x4;
constexpr ASInt32 kAnnotNoView = 0x20;
constexpr ASUns32 kDrawFlagPrintRectFill = 0x8000;
constexpr ASRealMatrix kIdentity{1, 0, 0, 1, 0, 0};

// ---- Ports ----
class Port {
 public:
  explicit Port(const CTesselContainerRef& held) : port_(ip_machine::PortOf(held)) {}
  bool Empty() const { return port_.Empty(); }
  void GSave() const { Drop(CallPort<GrafonPortProc>(port_, GrafonPortMethod::GSave)); }
  void GRestore() const { Drop(CallPort<GrafonPortProc>(port_, GrafonPortMethod::GRestore)); }
  void NewPath() const { Drop(CallPort<GrafonPortProc>(port_, GrafonPortMethod::NewPath)); }
  void Rect(const ASRealRect& r) const {
    Drop(CallPort<GrafonPortRectProc>(port_, GrafonPortMethod::Rect, r.x0, r.y0, r.x1, r.y1));
  }
  void Clip() const { Note(CallPort<GrafonPortProc>(port_, GrafonPortMethod::Clip)); }
  void Concat(const ASRealMatrix& m) const {
    // The translation goes last, as h and v, in the order of a PDF matrix.
    const float values[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
    Drop(CallPort<GrafonPortMatrixProc>(port_, GrafonPortMethod::Concat, values));
  }
  bool HasPendingError() const {
    TesselErr pending =
        CallPort<GrafonPortGetTesselErrorProc>(port_, GrafonPortMethod::GetTesselError);
    // The error handed back must be released, since the answer is only yes or no.
    if (!pending) return false;
    TesselErrorRelease(pending);
    return true;
  }
  void Play(const PDPreDrawList* list) const {
    // A missing list or an empty port makes this a no-op, so callers pass their optional lists
    // without testing them.
    if (!list || list->Empty() || !list->Procs() || Empty()) return;
    Note(TesselSlot<GrafonDisplayListPortPlayDisplayListProc>(
        list->Procs(), GrafonDisplayListPortSlot::PlayDisplayList)(list->Port().Get(),
                                                                   port_.Get()));
  }

 private:
  CGrafonPortRef port_;
};

// Restores the port's state when the scope ends, whatever raised in it.
class SavedState {
 public:
  // The state is saved at once. Only a reference to the port is kept, so the Port must outlive
  // this object.
  explicit SavedState(const Port& port) : port_(port) { port_.GSave(); }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;
  ~SavedState() { Restore(); }
  void Restore() {
    // The flag makes an explicit call followed by the destructor pop the state once; a second pop
    // would take off the caller's own state.
    if (!restored_) port_.GRestore();
    restored_ = true;
  }

 private:
  const Port& port_;
  bool restored_ = false;
};

// ---- Rectangles and matrices ----
ASRealRect RealOf(const ASFixedRect& r) {
  const float l = ASFixedToFloat(r.left), b = ASFixedToFloat(r.bottom);
  const float rt = ASFixedToFloat(r.right), t = ASFixedToFloat(r.top);
  // Corners may come in either order: left 200 and right 100 give x0 100 and x1 200.
  return {std::min(l, rt), std::min(b, t), std::max(l, rt), std::max(b, t)};
}
ASFixedRect FixedOf(const ASRealRect& r) {
  // The larger y goes to top and the smaller to bottom, since the fixed rectangle is laid out as
  // left, top, right, bottom.
  return {ASFloatToFixed(r.x0), ASFloatToFixed(r.y1), ASFloatToFixed(r.x1), ASFloatToFixed(r.y0)};
}
bool AllZero(const ASFixedRect& r) {
  return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}
// Drawn matrices pass through 16.16 fixed point, as the port would keep them.
ASRealMatrix ThroughFixed(const ASRealMatrix& m) {
  // The round trip limits each value to multiples of 1/65536.
  auto f = [](float v) { return ASFixedToFloat(ASFloatToFixed(v)); };
  return {f(m.a), f(m.b), f(m.c), f(m.d), f(m.h), f(m.v)};
}

// ---- Lists ----
PDAnnot* NewCell(PDAnnot annot) {
  auto* cell = static_cast<PDAnnot*>(ASMallocOrRaise(sizeof(PDAnnot)));
  *cell = annot;
  return cell;
}
void AppendCell(ASList* list, PDAnnot annot) {
  PDAnnot* cell = NewCell(annot);
  try {
    // The list owns the cell only once the insertion has succeeded; until then a raise has to free
    // it here.
    ASListInsertAt(list, kASListAppend, cell);
  } catch (...) {
    ASFree(cell);
    throw;
  }
}

bool Printing(ASUns32 flags) { return (flags & (kPDDrawPrint | kDrawFlagPrintRectFill)) != 0; }

void AddDocWarningClass(PDDoc doc, ASUns32 warningClass) {
  // Errors are swallowed because the caller is about to raise its own.
  ASCatchToCode([&] { PDDocGetResourcesRec(doc)->warningFlags |= warningClass; });
}

}  // namespace

// ---- Annotation lists ----

PDAnnot PDAnnotListGet(const ASList* list, ASInt32 index) {
  // The index must lie below ASListCount: the cell is read without a check.
  return *static_cast<PDAnnot*>(ASListGetItem(list, index));
}

void PDAnnotListDestroy(ASList* list) {
  if (!list) return;
  // Only the cells are freed, not the annotations whose handles they hold. The cells go first, as
  // they can be reached only through the list.
  for (ASInt32 i = 0; i < ASListCount(list); ++i) ASFree(ASListGetItem(list, i));
  ASListDestroy(list);
}

ASList* PDPageGetAnnotList(PDPage page) {
  ASList* list = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    const ASInt32 count = PDPageAnnotCount(page);
    // The list is assigned before it is filled, so a raise halfway leaves it reachable for
    // PDAnnotListDestroy below. At least one item is asked for, even on a page without
    // annotations.
    list = ASListNew(std::max(count, 1));
    for (ASInt32 i = 0; i < count; ++i) AppendCell(list, PDPageAnnotAt(page, i));
  });
  if (code == 0) return list;
  PDAnnotListDestroy(list);
  return nullptr;
}

ASInt32 PDAnnotGetLayer(PDPage page, PDAnnot annot) {
  // The default stands when there is no handler, no GetInfo, no record, or an error before the
  // layer is read.
  ASInt32 layer = kPDAnnotDefaultLayer;
  ASCatchToCode([&] {
    PDAnnotHandler handler = PDAnnotHandlerFind(SubtypeOf(annot));
    if (!handler || !handler->GetInfo) return;
    void* info =
        reinterpret_cast<PDAnnotHandlerGetInfoProc>(handler->GetInfo)(handler, annot, page);
    if (!info) return;
    const auto* words = static_cast<const ASInt32*>(info);
    // The sixth word starts at byte 20, so it is read only when the record's first word, taken as
    // its size, is above 20. A shorter record keeps the default layer.
    if (words[0] > 20) layer = words[5];
    if (handler->FreeInfo)
      reinterpret_cast<PDAnnotHandlerFreeInfoProc>(handler->FreeInfo)(handler, info);
  });
  return layer;
}

ASList* PDPageGetAnnotsByLayer(PDPage page, const ASAtom* subtypes, ASInt32 count) {
  // Layers 0x20000, 5, 0x20000 and -1 in page order come out as second, first, third, with the
  // fourth left out.
  std::vector<std::pair<PDAnnot, ASInt32>> layered;
  const ASInt32 total = PDPageAnnotCount(page);
  // A negative count must not reach the cast, where it would become a huge size.
  layered.reserve(static_cast<size_t>(std::max(total, 0)));
  for (ASInt32 i = 0; i < total; ++i) {
    const PDAnnot annot = PDPageAnnotAt(page, i);
    // With a count of 0 the subtype array is never read and may be null.
    if (count > 0) {
      const ASAtom subtype = SubtypeOf(annot);
      if (std::find(subtypes, subtypes + count, subtype) == subtypes + count) continue;
      if (subtype == Key("FreeText") && !PDAnnotIsTypewriter(annot)) continue;
    }
    const ASInt32 layer = PDAnnotGetLayer(page, annot);
    if (layer < 0) continue;
    if (SubtypeOf(annot) == Key("Popup")) {
      bool parentHidden = false;
      // An error while looking at the parent leaves parentHidden false, so the popup stays in the
      // list.
      ASCatchToCode([&] {
        const CosObj parent = CosDictGet(annot, Key("Parent"));
        parentHidden = CosObjGetType(parent) == CosDict && PDAnnotGetLayer(page, parent) < 0;
      });
      if (parentHidden) continue;
    }
    layered.emplace_back(annot, layer);
  }
  // Sorted insertion after equal items keeps page order within a layer.
  std::stable_sort(layered.begin(), layered.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  ASList* list = ASListNew(std::max(static_cast<ASInt32>(layered.size()), 1));
  try {
    for (const auto& entry : layered) AppendCell(list, entry.first);
  } catch (...) {
    // The half-filled list is freed here; unlike PDPageGetAnnotList, this function passes the
    // error on.
    PDAnnotListDestroy(list);
    throw;
  }
  return list;
}

// ---- Decisions ----

ASBool PDAnnotShouldDraw(PDAnnot annot, ASBool printing, ASInt32 mode, CosObj* appearance) {
  const ASInt32 flags = PDAnnotGetFlags(annot);
  // Hidden wins over everything else: flags 0x6, Hidden and Print, draw neither on screen nor in
  // print.
  if (flags & kAnnotHidden) return 0;
  const ASAtom subtype = SubtypeOf(annot);
  if (!printing) {
    if (CoreGetAnnotHidden(subtype)) return 0;
    // A Sound annotation also follows the setting that hides Text annotations, in addition to its
    // own.
    if (subtype == Key("Sound") && CoreGetAnnotHidden(Key("Text"))) return 0;
    // NoView is tested for display only, so flags 0x24 print but do not show on screen.
    if (flags & kAnnotNoView) return 0;
    if (subtype == Key("3D")) return PDAnnotGetDrawAppearance(annot, mode, appearance);
    return PDAnnotGetNormalAppearance(annot, appearance);
  }
  // Print needs three things: the handler's consent, an appearance, and the Print flag, which a
  // Popup may lack. The appearance is fetched before the flag is tested, so *appearance can be
  // filled although the answer is no.
  return PDAnnotHandlerAllowsPrint(annot) && PDAnnotGetDrawAppearance(annot, mode, appearance) &&
         ((flags & kAnnotPrint) || subtype == Key("Popup"));
}

ASInt32 PDPageHasAnnotsToDraw(PDPage page, ASBool display, ASBool stampsAndWatermarks) {
  const ASInt32 count = PDPageAnnotCount(page);
  if (count <= 0) return 0;
  if (display) return count;
  for (ASInt32 i = 0; i < count; ++i) {
    const PDAnnot annot = PDPageAnnotAt(page, i);
    // One match is enough, and the whole page count is returned, not the number of matches;
    // PDPageDrawWithAnnots only compares it with 0.
    if (PDAnnotIsWidget(annot) || PDAnnotIsTypewriter(annot) || PDAnnotIsScreen(annot))
      return count;
    if (stampsAndWatermarks) {
      const ASAtom subtype = SubtypeOf(annot);
      if (subtype == Key("Stamp") || subtype == Key("Watermark")) return count;
    }
  }
  return 0;
}

// ---- Appearance hooks ----

namespace {

// Puts the appearance matrix in front of the machine's current transformation for the length of
// one callback.
template <class Call>
auto WithAppearanceMatrix(IPMachine* machine, const PDAppearanceHookRec& hook, Call call) {
  IEGStateRec* state = machine && machine->gstate ? machine->gstate.get() : nullptr;
  if (!state) return call();
  // PDDrawAppearance concatenates the matrix to the port and not to the machine, so the machine's
  // own transformation lacks it. It is added here so that callbacks compute page positions.
  const ASRealMatrix saved = state->ctm;
  ASRealMatrixConcat(&state->ctm, &hook.matrix, &saved);
  struct Restore {
    IEGStateRec* state;
    ASRealMatrix saved;
    // The destructor also runs when the callback raises, so the machine never goes on with the
    // matrix applied and a second callback cannot apply it twice.
    ~Restore() { state->ctm = saved; }
  } restore{state, saved};
  return call();
}

}  // namespace

void PDAppearanceElementHook(IPMachine* machine, void* element, void* hookRecord) {
  const auto& hook = *static_cast<PDAppearanceHookRec*>(hookRecord);
  if (!hook.elementProc) return;
  WithAppearanceMatrix(machine, hook,
                       [&] { hook.elementProc(machine, element, hook.elementData); });
}

ASInt32 PDAppearanceOperatorHook(IPMachine* machine, ASInt32 op, void* hookRecord) {
  const auto& hook = *static_cast<PDAppearanceHookRec*>(hookRecord);
  // Without a callback the hook answers 1 itself.
  if (!hook.operatorProc) return 1;
  return WithAppearanceMatrix(machine, hook,
                              [&] { return hook.operatorProc(machine, op, hook.operatorData); });
}

// ---- Drawing ----

void PDDrawAppearance(PDPage page, const ASRealRect& annotRect, const ASRealMatrix* matrix,
                      CosObj appearance, const CTesselContainerRef& port,
                      const CTesselContainerRef* group, const ASRealRect* updateRect,
                      ASUns32 drawFlags, IPMachineProgressProc cancelProc, void* cancelData,
                      PDDrawElementProc elementProc, void* elementData,
                      IPMachineClientProc operatorProc, void* operatorData, PDOCContext ocContext,
                      ASInt32 keepOCContext, ASUns16 reportWarnings, ASInt32 pageWidth,
                      ASInt32 pageHeight) {
  const PDDoc doc = PDPageGetDoc(page);
  // The appearance is the record's content, and its own Resources entry supplies the resources.
  PDDrawRec* record = PDDrawRecNew(doc, appearance, CosDictGet(appearance, Key("Resources")),
                                   nullptr, nullptr, 0, 1);
  const Port target(port);
  // Tells the clean-up whether the save was reached, so that the restore is matched by a save.
  bool saved = false;
  const ASErrorCode code = ASCatchToCode([&] {
    const ASRealMatrix placed = matrix ? *matrix : kIdentity;
    if (!target.Empty()) {
      target.NewPath();
      target.GSave();
      saved = true;
      // The rectangle is set before the matrix is concatenated, because it is given in page space;
      // afterwards the matrix would move the clip as well.
      target.Rect(annotRect);
      target.Clip();
      // Drops the clip rectangle from the current path, so the appearance's first path does not
      // start with it.
      target.NewPath();
      target.Concat(placed);
    }
    // The hook record is a local that the machine points to. That holds because PDDrawRecDraw
    // destroys the machine before it returns.
    PDAppearanceHookRec hook{elementProc, operatorProc, elementData, operatorData, placed};
    PDDrawArgs args;
    args.port = port;
    args.group = group;
    args.valueC = 0x10000;
    args.updateRect = updateRect;
    args.cancelProc = cancelProc;
    args.cancelData = cancelData;
    // A null callback stays null, so no hook is installed for it. Both data pointers lead to the
    // same record, so it does not matter which one PDDrawRecPrepare picks.
    args.elementProc = elementProc ? PDAppearanceElementHook : nullptr;
    args.elementData = &hook;
    args.clientProc = operatorProc ? PDAppearanceOperatorHook : nullptr;
    args.clientData = &hook;
    args.ocContext = ocContext;
    args.keepOCContext = keepOCContext;
    args.pageWidth = pageWidth;
    args.pageHeight = pageHeight;
    PDDrawResult result{};
    // What the appearance's own content raises stays with the appearance.
    ASCatchToCode([&] {
      // The page group flag concerns the page alone and is removed for an appearance.
      PDDrawRecDraw(record, &result, drawFlags & ~kPDDrawPageGroup, args, CosNewNull(),
                    reportWarnings);
    });
  });
  // The state is restored before the record is released and before an error is raised, so the
  // caller gets its port back in either case.
  if (saved) target.GRestore();
  ASCatchToCode([&] { PDPageReleaseDrawRec(record); });
  if (code) ASRaise(code);
}

void PDPageDrawWithAnnots(PDPage page, const CTesselContainerRef& port,
                          const CTesselContainerRef* group, ASFixed valueC,
                          const ASRealRect* updateRect, ASUns32 drawFlags,
                          IPMachineProgressProc cancelProc, void* cancelData,
                          PDDrawElementProc elementProc, void* elementData,
                          IPMachineClientProc operatorProc, void* operatorData,
                          PDOCContext ocContext, ASInt32 keepOCContext, ASUns16 orderByLayer,
                          const PDPreDrawList* pagePreDraw, const PDPreDrawList* annotPreDraw,
                          ASUns16 reportWarnings, ASInt32 pageWidth, ASInt32 pageHeight) {
  bool display = (drawFlags & kPDDrawAnnotsDisplay) != 0;
  const bool stamps = (drawFlags & kPDDrawStampsAndWatermarks) != 0;
  const bool printing = Printing(drawFlags);
  // A filter exists only for the hit-testing callback, recognised by its address; for other
  // callbacks operatorData has an unknown layout and is not touched.
  const PDHitTestRecord* filter = operatorProc == PDPageHitTestCallback
                                      ? static_cast<const PDHitTestRecord*>(operatorData)
                                      : nullptr;

  PDPageValidate(page);
  const PDDoc doc = PDPageGetDoc(page);
  PDDrawRec* record = PDPageAcquireDrawRec(page, 1);
  if (!record) {
    // Setting the class flag marks it as already reported, so PDDocReportDrawWarning adds no later
    // warning of that class to the document.
    AddDocWarningClass(doc, kPDDrawWarnOther);
    ASRaise(kASErrBadParm);
  }
  const Port target(port);
  PDDrawResult run{};
  // What the drawing raises is held, so the page's fields are updated and the record released
  // before it goes to the caller.
  ASErrorCode held = ASCatchToCode([&] {
    if (!(drawFlags & kPDDrawAnnotsOnly)) {
      PDDrawArgs args;
      args.port = port;
      args.group = group;
      args.valueC = valueC;
      args.updateRect = updateRect;
      args.cancelProc = cancelProc;
      args.cancelData = cancelData;
      args.elementProc = elementProc;
      args.elementData = elementData;
      args.clientProc = operatorProc;
      args.clientData = operatorData;
      args.ocContext = ocContext;
      args.keepOCContext = keepOCContext;
      args.pageWidth = pageWidth;
      args.pageHeight = pageHeight;
      // The saved state ends with this block, so nothing that the pre-draw list or the page
      // content did to the port reaches the annotations.
      std::optional<SavedState> saved;
      if (!target.Empty()) {
        saved.emplace(target);
        target.Play(pagePreDraw);
        target.NewPath();
      }
      PDDrawRecDraw(record, &run, drawFlags, args, CosNewNull(), reportWarnings);
    }
    // Annotations-only drawing belongs to print mode. With the display flag but no print flag,
    // display turns false here and the next test returns with nothing drawn.
    if (drawFlags & kPDDrawAnnotsOnly) display = false;
    if ((!printing && !display) || PDPageHasAnnotsToDraw(page, display, stamps) == 0) {
      if (printing) Notify_AnnotDidDraw(doc, PDPageGetNumber(page), nullptr);
      return;
    }

    const ASInt32 mode = (drawFlags & kPDDrawAnnotsOnly) ? kPDAnnotModePrintOnly : kPDAnnotModeDraw;
    const ASInt32 pageNumber = PDPageGetNumber(page);
    // The two lists fail differently: the layered one raises, while the page-order one returns
    // null, which counts as zero annotations below.
    ASList* list =
        orderByLayer ? PDPageGetAnnotsByLayer(page, nullptr, 0) : PDPageGetAnnotList(page);
    struct FreeList {
      ASList* list;
      // Frees the list on each way out, including the raise of loopError.
      ~FreeList() { PDAnnotListDestroy(list); }
    } freeList{list};
    if (printing) Notify_AnnotWillDraw(doc, pageNumber, nullptr);
    const float zoom = CoreGetAnnotDrawValue();
    const auto rotation = static_cast<ASInt16>(PDPageGetRotate(page));

    const ASInt32 count = list ? ASListCount(list) : 0;
    // An error that ends the loop waits here, so the closing print notification is sent before it
    // is raised.
    ASErrorCode loopError = 0;
    for (ASInt32 i = 0; i < count; ++i) {
      if (cancelProc && cancelProc(cancelData)) break;
      const PDAnnot annot = PDAnnotListGet(list, i);
      // One save per annotation: continue, break and a raise all undo what its pre-draw list did
      // to the port.
      SavedState state(target);

      bool draw = false;
      CosObj appearance = CosNewNull();
      // An error while deciding only skips this annotation, in contrast to an error while
      // preparing it, which ends the loop.
      const ASErrorCode deciding = ASCatchToCode([&] {
        if (printing) Notify_AnnotWillPrint(annot, pageNumber);
        auto test = [&] {
          // Visibility is asked first, so no appearance is looked up for an annotation that the
          // optional content hides.
          return AnnotVisible(annot, ocContext) &&
                 PDAnnotShouldDraw(annot, printing, mode, &appearance);
        };
        if (PDAnnotIsPrinterMark(annot)) {
          // Printer marks are settled here alone: without kPDDrawPrinterMarks they are not drawn,
          // even in display.
          draw = (drawFlags & kPDDrawPrinterMarks) && test();
          return;
        }
        const ASAtom subtype = SubtypeOf(annot);
        // Without display only form widgets, typewriter text, screens and, when asked for, stamps
        // are tested. A Square with the Print flag therefore stays out of such a run.
        if (display || PDAnnotIsWidget(annot) || PDAnnotIsTypewriter(annot) ||
            PDAnnotIsScreen(annot) || (stamps && subtype == Key("Stamp")))
          draw = test();
        // With the stamps flag but no display, 3D and Watermark annotations get their first test
        // here.
        if (!draw && (display || stamps)) {
          if (subtype == Key("3D")) draw = test();
          if (!draw && subtype == Key("Watermark")) draw = test();
        }
      });
      if (deciding) draw = false;
      if (!draw) {
        // In print the observers hear of a skipped annotation too, with 0 for not drawn.
        if (printing) Notify_AnnotDidPrint(annot, pageNumber, 0);
        continue;
      }

      bool stop = false;
      const ASErrorCode failed = ASCatchToCode([&] {
        ASFixedRect printRect{};
        // The rectangle can depend on the output page size, and a non-zero answer means it was
        // adjusted for it; moved then chooses the pre-draw list and the update rectangle.
        const bool moved = PDAnnotGetPrintRect(annot, &printRect, static_cast<ASUns32>(pageWidth),
                                               static_cast<ASUns32>(pageHeight)) != 0;
        const bool givenList = annotPreDraw && !annotPreDraw->Empty();
        if (moved && givenList)
          target.Play(annotPreDraw);
        else
          target.Play(pagePreDraw);
        // A rectangle of four zeros leaves nothing to place; the pre-draw list has been replayed
        // by then.
        if (AllZero(printRect)) return;

        // The appearance is chosen again, now for the rectangle. A copy is passed so that whatever
        // happens to it cannot change printRect, which the matrix and the clip are derived from.
        ASFixedRect asked = printRect;
        PDAnnotGetDrawAppearance(annot, mode, &asked, &appearance);
        const ASRealRect rect = RealOf(printRect);
        const ASInt32 flags = PDAnnotGetFlags(annot);
        ASRealMatrix matrix{};
        PDAnnotGetDrawMatrix(rect, flags, appearance, zoom, rotation, &matrix, nullptr);
        matrix = ThroughFixed(matrix);
        ASRealRect drawRect{};
        PDAnnotGetDrawRect(rect, flags, appearance, zoom, rotation, &drawRect);
        // The update rectangle reaches the appearance in its own space.
        const ASRealRect update = updateRect ? *updateRect : kASRealRectInfinite;
        const ASRealRect annotUpdateRect = moved && givenList ? rect : update;
        ASRealRect mapped{};
        // Maps back through the matrix: with scale 2 and offset 100 50, an update rectangle of 100
        // 50 300 250 becomes 0 0 100 100.
        ASRealMatrixInvTransformRect(&mapped, &annotUpdateRect, &matrix);
        // With neither a caller's rectangle nor a moved annotation, null is passed on and the
        // appearance is drawn unbounded.
        const bool bounded = updateRect || moved;

        if (filter && filter->annotFilter && filter->annotFilter->filter &&
            !filter->annotFilter->filter(annot, filter->annotFilter->data)) {
          // The filter is asked after the geometry is known but before painting. Its refusal ends
          // the loop, so later annotations are not offered to it.
          stop = true;
          return;
        }
        PDDrawAppearance(page, drawRect, &matrix, appearance, port, group,
                         bounded ? &mapped : nullptr, drawFlags & ~kPDDrawSecondPort, cancelProc,
                         cancelData, elementProc, elementData, operatorProc, operatorData,
                         ocContext, 0, reportWarnings, pageWidth, pageHeight);
        if (printing) Notify_AnnotDidPrint(annot, pageNumber, 1);

        if (CorePrefAnnotFlag()) {
          // Fetching the second appearance may mark the document as modified. The mark is taken
          // back only if it was clear before, so the user's real changes are not lost from view.
          const bool wasClean = (PDDocGetFlags(doc) & kPDDocModified) == 0;
          ASFixedRect secondRect{};
          ASRealMatrix secondMatrix{};
          const CosObj second =
              PDAnnotGetSecondaryAppearance(page, annot, &secondRect, &secondMatrix);
          if (wasClean) PDDocClearFlags(doc, kPDDocModified);
          if (!CosObjIsNull(second))
            PDDrawAppearance(page, RealOf(secondRect), &secondMatrix, second, port, group,
                             bounded ? &mapped : nullptr, drawFlags & ~kPDDrawSecondPort,
                             cancelProc, cancelData, elementProc, elementData, operatorProc,
                             operatorData, ocContext, 0, reportWarnings, pageWidth, pageHeight);
        }
      });
      // Preparing an appearance failed: the state is restored and the loop ends.
      if (failed) {
        loopError = failed;
        break;
      }
      if (stop) break;
    }
    if (printing) Notify_AnnotDidDraw(doc, pageNumber, nullptr);
    if (loopError) ASRaise(loopError);
  });

  // The page's box is replaced only after a full drawing; after an error or an early stop it keeps
  // its former value.
  if (held == 0 && !run.stoppedEarly) {
    page->contentBBoxValid = 1;
    page->contentBBox = FixedOf(record->contentBounds);
  }
  page->stoppedEarly = run.stoppedEarly;
  // An empty port counts as an error as well, so a caller drawing without a port needs
  // kPDDrawNoPortErrorCheck.
  if (!(drawFlags & kPDDrawNoPortErrorCheck) && (target.Empty() || target.HasPendingError())) {
    if (printing) {
      // An earlier error takes precedence over the general drawing error. In display the document
      // gets a warning instead and nothing is raised for the port.
      if (held == 0) held = kPDErrDrawing;
    } else {
      ASCatchToCode(
          [&] { PDDocReportDrawWarning(record->doc, kPDErrDrawing, "A drawing error occurred."); });
    }
  }
  // The release comes last because the content bounds and the document are read from the record
  // above.
  ASCatchToCode([&] { PDPageReleaseDrawRec(record); });
  if (held) ASRaise(held);
}
