// The annotation pass of a printed page: which annotations print, in what clip, with which
// broadcasts around them, and the document's clean state kept.
#include "postscript/port/ps_annot_print.h"

#include <algorithm>

#include "annotations/annot_page_info.h"
#include "annotations/pd_annot_number_stamp.h"
#include "document/pd_doc.h"
#include "document/pd_page_resources.h"
#include "frame/binder/tessel_error.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/text/ie_text_draw.h"
#include "platform/grafon/grafon_display_list.h"
#include "postscript/port/ps_page_draw.h"
#include "support/core/as_errors.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// These two values are the Hidden and Print bits of a PDF annotation's F entry.
constexpr ASInt32 kAnnotHidden = 2;
constexpr ASInt32 kAnnotPrint = 4;
// The appearance mode the pass asks the annotation layer for.
constexpr ASInt32 kAppearanceMode = 1;

// An Annots entry that is missing or is no array comes back as the null object, so the count below
// turns it into 0 and the page prints no annotations.
CosObj AnnotsOf(PDPage page) {
  const CosObj annots = CosDictGet(PDPageGetCosObj(page), ASAtomFromString("Annots"));
  return CosObjGetType(annots) == CosArray ? annots : CosNewNull();
}
ASInt32 DefaultCount(PDPage page) {
  const CosObj annots = AnnotsOf(page);
  return CosObjGetType(annots) == CosArray ? CosArrayLength(annots) : 0;
}
PDAnnot DefaultAt(PDPage page, ASInt32 index) { return CosArrayGet(AnnotsOf(page), index); }
// An annotation with an OC entry prints as the job's context says.
ASBool DefaultVisible(PDAnnot annot, PDOCContext context) {
  return PDAnnotIsOCVisible(annot, context);
}
// A negative sheet size is raised to 0 first, because the cast to unsigned would turn -1 into a
// huge width.
ASBool DefaultPrintRect(PDAnnot annot, ASFixedRect* rect, ASInt32 width, ASInt32 height) {
  return PDAnnotGetPrintRect(annot, rect, static_cast<ASUns32>(std::max(width, 0)),
                             static_cast<ASUns32>(std::max(height, 0)));
}
ASBool DefaultAppearance(PDAnnot annot, ASInt32 mode, CosObj* form) {
  return PDAnnotGetDrawAppearance(annot, mode, form);
}
// The annotation's number stamp.
ASBool DefaultAdjusted(PDPage page, PDAnnot annot, CosObj* form, ASRealRect* rect,
                       ASRealMatrix* matrix) {
  return PDAnnotGetAdjustedAppearance(page, annot, form, rect, matrix);
}
// Puts the lower corner first whatever order the corners came in: {10, 50, 4, 20} becomes {4, 20,
// 10, 50}.
ASRealRect NormalRect(const ASRealRect& r) {
  return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}
void DefaultFit(CosObj form, const ASRealRect& rect, ASRealMatrix* m) {
  PDAnnotFitAppearanceMatrix(m, NormalRect(rect), form);
}

const PSAnnotServices kBuiltIn = {
    DefaultCount,     DefaultAt,         DefaultVisible,
    DefaultPrintRect, DefaultAppearance, PDAnnotHandlerAllowsPrint,
    DefaultAdjusted,  DefaultFit,        PSDrawAppearanceForm,
};
// Shared by the whole process and never null. Only the pointer is kept, so a table passed to
// PSSetAnnotServices must stay alive until another one replaces it.
const PSAnnotServices* gServices = &kBuiltIn;

bool Is(PDAnnot annot, const char* subtype) {
  return PDAnnotGetSubtypeAtom(annot) == ASAtomFromString(subtype);
}

ASRealRect RealOf(const ASFixedRect& r) {
  return {ASFixedToFloat(r.left), ASFixedToFloat(r.bottom), ASFixedToFloat(r.right),
          ASFixedToFloat(r.top)};
}

// The rectangle passed through the 16.16 form the placement works in, and back.
ASRealRect ThroughFixed(const ASRealRect& r) {
  auto f = [](float v) { return ASFixedToFloat(ASFloatToFixed(v)); };
  return {f(r.x0), f(r.y0), f(r.x1), f(r.y1)};
}

// The print target is no graphics-manager port of its own: the form is recorded into a display
// list over it and played, as the page's content is.
void DrawRecordToPort(PDDrawRec* record, const CTesselContainerRef& port, PDOCContext ocContext) {
  constexpr ASUns32 kFormDrawFlags = 0x8040;
  // An empty port, or one that is already a graphics-manager port, is drawn to directly; recording
  // is needed only for other targets.
  if (port.Empty() || !CGrafonPortRef(port.Get()).Empty()) {
    PDDrawRecDrawToPort(record, port, kFormDrawFlags, nullptr, ocContext, 0, 0);
    return;
  }
  GrafonDisplayListPortRef list;
  list.InitNew(port, false, false);
  // If the list could not be made, the record is drawn straight into the port and the playback
  // below is skipped, so the form is drawn once either way.
  const CTesselContainerRef recorded = list.Empty() ? port : PSBindPort(list.Port().Get());
  const IEPrintListScope forPrint(recorded.Get());
  PDDrawRecDrawToPort(record, recorded, kFormDrawFlags, nullptr, ocContext, 0, 0);
  if (!list.Empty()) PSPlayDisplayList(list, port);
}

}  // namespace

const PSAnnotServices& PSAnnotServicesInUse() { return *gServices; }
void PSSetAnnotServices(const PSAnnotServices* services) {
  gServices = services ? services : &kBuiltIn;
}

// A quick test that looks only at the kind of annotation. It reads no flags, optional content or
// appearance, so true does not promise that PSPrintPageAnnots will print something.
bool PSPageHasAnnotsToPrint(PDPage page, bool printAll) {
  const PSAnnotServices& s = *gServices;
  const ASInt32 count = s.count(page);
  if (count <= 0) return false;
  if (printAll) return true;
  for (ASInt32 i = 0; i < count; ++i) {
    const PDAnnot annot = s.at(page, i);
    if (PDAnnotIsWidget(annot) || PDAnnotIsTypewriter(annot) || PDAnnotIsScreen(annot)) return true;
  }
  return false;
}

// An error is noted but not raised, so a caller goes on after a list that failed to play.
void PSPlayDisplayList(const GrafonDisplayListPortRef& list, const CTesselContainerRef& port) {
  if (list.Empty() || !list.Procs() || port.Empty()) return;
  if (TesselErr error = TesselSlot<GrafonDisplayListPortPlayDisplayListProc>(
          list.Procs(), GrafonDisplayListPortSlot::PlayDisplayList)(list.Port().Get(), port.Get()))
    TesselErrorNote(error);
}

ASErrorCode PSDrawAppearanceForm(const CTesselContainerRef& port, const ASRealRect& rect,
                                 const ASRealMatrix& matrix, CosObj form, PDDoc doc,
                                 PDOCContext ocContext) {
  // Set only after the save went through, so that a failing save is not answered by a restore that
  // would pop someone else's state.
  bool saved = false;
  PDDrawRec* record = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    PSPortGSave(port);
    saved = true;
    // The clip is set before the matrix is concatenated, so the rectangle is read in the port's
    // coordinates and not in the form's.
    PSPortRect(port, rect.x0, rect.y0, rect.x1, rect.y1);
    PSPortClip(port);
    const float m[6] = {matrix.a, matrix.b, matrix.c, matrix.d, matrix.h, matrix.v};
    PSPortConcat(port, m);
    record = PDDrawRecNew(doc, form, form, nullptr, nullptr, 0, 1);
    DrawRecordToPort(record, port, ocContext);
  });
  // The release has a catch of its own: an error in it must neither skip the restore below nor
  // replace the code of the drawing.
  if (record) ASCatchToCode([&] { PDPageReleaseDrawRec(record); });
  if (saved) PSPortGRestore(port);
  return code;
}

ASBool PSPrintAnnotAppearance(const ASRealRect* given, const ASFixedRect& printRect, PDPage page,
                              ASStm stream, PDAnnot annot, CosObj form,
                              const CTesselContainerRef& target, PDOCContext ocContext) {
  const PSAnnotServices& s = *gServices;
  if (!s.allowsPrint(annot)) return 0;
  // An all-zero rectangle means there is no place to print. The test comes before anything is
  // written and applies even when the caller gives its own rectangle.
  if (printRect.left == 0 && printRect.top == 0 && printRect.right == 0 && printRect.bottom == 0)
    return 0;
  ASRealRect rect = given ? *given : ThroughFixed(RealOf(printRect));
  ASRealMatrix matrix{};
  s.fitMatrix(form, rect, &matrix);
  // A rectangle given by the caller is taken as already placed, so the NoRotate turn is left out
  // for it.
  if (!given) {
    // Printed at 100 %: only NoRotate changes the placement, turning against the page.
    ASRealMatrix turn{};
    // The call reads the old rectangle while it writes the new one, so it needs a copy; the matrix
    // below is copied for the same reason.
    const ASRealRect placed = rect;
    PDAnnotApplyNoZoomNoRotate(&rect, placed, PDAnnotGetFlags(annot), 1.0f,
                               static_cast<ASInt16>(PDPageGetRotate(page)), &turn);
    const ASRealMatrix fit = matrix;
    ASRealMatrixConcat(&matrix, &fit, &turn);
  }
  const bool trapNet = Is(annot, "TrapNet");
  // The PostScript looks the procedure up with where, so a printer that does not define it skips
  // the call.
  if (trapNet) ASStmPrintf(stream, "/BeginTrapNetwork where {/BeginTrapNetwork get exec} if\n");
  const ASErrorCode code = s.drawForm(target, rect, matrix, form, PDPageGetDoc(page), ocContext);
  // Written before the error is raised, so that the begin and end calls stay paired even when the
  // form failed to draw.
  if (trapNet) ASStmPrintf(stream, "/EndTrapNetwork where {/EndTrapNetwork get exec} if\n");
  if (code != 0) ASRaise(code);
  // Reached only after a successful drawing. Where the function returns 0 instead, reporting the
  // annotation as not printed is left to the caller.
  Notify_AnnotDidPrint(annot, PDPageGetNumber(page), 1);
  return 1;
}

void PSPrintPageAnnots(PDPage page, ASStm stream, PDPrintClient* job,
                       const CTesselContainerRef& target, PDOCContext ocContext, ASInt32 sheetWidth,
                       ASInt32 sheetHeight, const GrafonDisplayListPortRef* pageClip,
                       const GrafonDisplayListPortRef* sheetList) {
  const PSAnnotServices& s = *gServices;
  const PDPrintParams& params = *job->params;
  const PDDoc doc = PDPageGetDoc(page);
  const ASInt32 pageNumber = PDPageGetNumber(page);
  Notify_AnnotWillDraw(doc, pageNumber, page);
  // Handlers and notifications may mark the document modified during the pass. The flag is cleared
  // afterwards only if it was clear here, so real unsaved changes stay marked.
  const bool wasClean = (PDDocGetFlags(doc) & kPDDocModified) == 0;
  const bool printAll = params.annotMode == 1;
  const ASInt32 options = params.annotSubMode;

  ASErrorCode stopped = 0;
  const ASErrorCode raised = ASCatchToCode([&] {
    const ASInt32 count = s.count(page);
    // An error from the adjusted form ends the loop through stopped, while other errors leave the
    // lambda as raised; both are raised again after the cleanup.
    for (ASInt32 i = 0; i < count && stopped == 0; ++i) {
      const PDAnnot annot = s.at(page, i);
      // Tested before the state is saved, so a hidden annotation costs no output and gets no print
      // notifications.
      if (!s.isOCVisible(annot, ocContext)) continue;
      PSPortGSave(target);
      // Restores the port on each way out of the iteration, including the continue further down.
      struct Restore {
        const CTesselContainerRef& port;
        ~Restore() { PSPortGRestore(port); }
      } restore{target};

      ASFixedRect printRect{};
      const bool placed = s.printRect(annot, &printRect, sheetWidth, sheetHeight) != 0;
      // Without a sheet list a placed watermark falls back to the page clip, and with neither list
      // no clip is played.
      if (placed && sheetList) {
        PSPlayDisplayList(*sheetList, target);
      } else if (pageClip) {
        PSPlayDisplayList(*pageClip, target);
      }

      CosObj form = CosNewNull();
      const bool hasAppearance = s.drawAppearance(annot, kAppearanceMode, &form) != 0;
      auto print = [&] {
        Notify_AnnotWillPrint(annot, pageNumber);
        PSPrintAnnotAppearance(nullptr, printRect, page, stream, annot, form, target, ocContext);
      };
      // These two kinds print whatever the print-all switch and the Print flag say. Without an
      // appearance they fall to the last branch, which reports them as not printed.
      if ((PDAnnotIsTypewriter(annot) || PDAnnotIsScreen(annot)) && hasAppearance) {
        print();
      } else if (Is(annot, "TrapNet")) {
        // Option bit 1 admits trap networks and bit 2, below, printer marks. With its bit off such
        // an annotation is passed over without any notification.
        if ((options & 1) && hasAppearance) print();
      } else if (Is(annot, "PrinterMark") && hasAppearance) {
        if (options & 2) print();
      } else if (Is(annot, "Watermark") && hasAppearance) {
        if (printAll) print();
      } else {
        Notify_AnnotWillPrint(annot, pageNumber);
        // With the switch off only widgets go further; a text note, for example, is announced and
        // at once reported as not printed.
        if (!printAll && !PDAnnotIsWidget(annot)) {
          Notify_AnnotDidPrint(annot, pageNumber, 0);
          continue;
        }
        const ASInt32 flags = PDAnnotGetFlags(annot);
        bool printed = false;
        // Flags of 4 (Print) pass and 6 (Print and Hidden) do not. A Popup passes without the
        // Print bit but is still stopped by Hidden.
        if (!(flags & kAnnotHidden) && s.allowsPrint(annot) &&
            ((flags & kAnnotPrint) || Is(annot, "Popup")) && hasAppearance)
          printed = PSPrintAnnotAppearance(nullptr, printRect, page, stream, annot, form, target,
                                           ocContext) != 0;
        if (!printed) {
          Notify_AnnotDidPrint(annot, pageNumber, 0);
        } else if (CorePrefAnnotFlag()) {
          // The adjusted form is drawn over an annotation that has just printed, never in place of
          // one, and only when it is a stream.
          CosObj adjusted = CosNewNull();
          ASRealRect rect{};
          ASRealMatrix matrix{};
          if (s.adjustedAppearance(page, annot, &adjusted, &rect, &matrix) &&
              CosObjGetType(adjusted) == CosStream)
            stopped = s.drawForm(target, rect, matrix, adjusted, doc, ocContext);
        }
      }
    }
  });
  // Guarded so that a failure here can neither skip the closing notification nor hide the error of
  // the pass.
  if (wasClean) ASCatchToCode([&] { PDDocClearFlags(doc, kPDDocModified); });
  Notify_AnnotDidDraw(doc, pageNumber, page);
  if (raised != 0) ASRaise(raised);
  if (stopped != 0) ASRaise(stopped);
}
