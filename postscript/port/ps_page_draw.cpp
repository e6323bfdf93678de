// One page, or one flattener tile of it, drawn into a graphics-manager port, and the page's
// placement on the output sheet.
#include "postscript/port/ps_page_draw.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/content/ip_operators.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/text/ie_text_draw.h"
#include "platform/grafon/grafon_display_list.h"
#include "postscript/port/ps_annot_print.h"
#include "postscript/port/ps_paint_server.h"
#include "support/core/as_errors.h"

namespace {

// What the print port takes the same while the content runs and after it: it takes transparency
// already flattened and makes nothing of groups; images, axial and radial shadings and
// spot-function halftones it writes from the objects alone, reading no state of the machine
// drawing the page. Patterns (whose cells that machine draws), functions and other objects wait
// for the replay.
bool PrintPortTakesAlike(const char* member, TesselContainer object, void*) {
  const std::string_view m(member);
  if (m == "StartTransparencyGroup") return true;
  if (!object) return false;
  const CTesselContainerRef held(object);
  if (m == "SetColorServer" || m == "SetAlphaServer") return PSPaintType(held) == kPSPaintImage;
  if (m == "ShadingFill") {
    const int32_t type = PSPaintType(held);
    return type == kPSPaintAxial || type == kPSPaintRadial;
  }
  if (m == "SetHalftone") {
    auto type = TesselSlot<GrafonGetIntProc>(GetGrafonHalftoneProcs(), GrafonHalftoneSlot::GetType);
    return type && type(object) == 1;
  }
  return false;
}

// The content machine draws only into ports that keep a graphics state of the graphics manager's
// kind; the print port keeps its own. Such a port gets the page through a display list made over
// it, replayed into it once the content has run.
void DefaultContentDraw(PDDrawRec* record, const CTesselContainerRef& port, ASUns32 drawFlags,
                        const ASRealRect* updateRect, PDOCContext ocContext, ASInt32 width,
                        ASInt32 height) {
  if (port.Empty() || !CGrafonPortRef(port.Get()).Empty()) {
    PDDrawRecDrawToPort(record, port, drawFlags, updateRect, ocContext, width, height);
    return;
  }
  GrafonDisplayListPortRef list;
  list.InitNew(port, false, false);
  // Replayed once, right after the content: calls go to the port as they come, so the page's text
  // and paths are not all held until the page ends. The thread's default function, which the
  // machine sets as undercolour removal and black generation at the start, lives for the thread.
  if (!list.Empty()) {
    const ASThreadContext* context = ASGetThreadContext();
    const CTesselContainerRef* function =
        context && context->imaging ? context->imaging->defaultFunction : nullptr;
    if (TesselErr error = GrafonDisplayListPassThrough(
            list.Port().Get(), {function ? function->Get() : nullptr}, PrintPortTakesAlike))
      TesselErrorNote(error);
  }
  const CTesselContainerRef recorded = list.Empty() ? port : PSBindPort(list.Port().Get());
  {
    // The list replays into the print port, which shows Type 3 text through the fonts it
    // defines: such text is recorded as text.
    struct Restore {
      ~Restore() { IESetPrintRecordingPort(nullptr); }
    } restore;
    IESetPrintRecordingPort(recorded.Get());
    PDDrawRecDrawToPort(record, recorded, drawFlags, updateRect, ocContext, width, height);
  }
  if (!list.Empty()) PSPlayDisplayList(list, port);
}
PSContentDrawProc gContentDraw = DefaultContentDraw;

ASRealRect RealRect(const ASFixedRect& r) {
  const float a = ASFixedToFloat(r.left), b = ASFixedToFloat(r.right);
  const float c = ASFixedToFloat(r.bottom), d = ASFixedToFloat(r.top);
  return {std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
}

// A display list over a new memory stream, or over the target when the binder has no memory
// streams; its default render parameters set.
void NewSetupList(GrafonDisplayListPortRef& list, const CTesselContainerRef& target) {
  TesselStreamRef stream = TesselNewMemoryStreamRef();
  CTesselContainerRef over;
  if (!stream.Empty())
    over.Attach(stream.Get(), false);
  else
    over = target;
  list.InitNew(over, false, false);
  if (list.Empty()) return;
  IEPortSetDefaultRenderParams(PSBindPort(list.Port().Get()));
}

template <class Proc, class... Args>
void Call(const CTesselContainerRef& port, uint32_t slot, Args... args) {
  if (port.Empty() || !port.Procs()) return;
  if (TesselErr error = TesselSlot<Proc>(port.Procs(), slot)(port.Get(), args...))
    TesselErrorNote(error);
}

}  // namespace

CTesselContainerRef PSBindPort(TesselContainer port) {
  CTesselContainerRef held;
  if (!port) return held;
  held.Attach(port, false);
  if (!BindGrafonPortProcs(held)) held.Release();
  return held;
}
void PSPortGSave(const CTesselContainerRef& port) {
  Call<GrafonPortProc>(port, GrafonPortMethod::GSave);
}
void PSPortGRestore(const CTesselContainerRef& port) {
  Call<GrafonPortProc>(port, GrafonPortMethod::GRestore);
}
void PSPortNewPath(const CTesselContainerRef& port) {
  Call<GrafonPortProc>(port, GrafonPortMethod::NewPath);
}
void PSPortRect(const CTesselContainerRef& port, float x0, float y0, float x1, float y1) {
  Call<GrafonPortRectProc>(port, GrafonPortMethod::Rect, x0, y0, x1, y1);
}
void PSPortClip(const CTesselContainerRef& port) {
  Call<GrafonPortProc>(port, GrafonPortMethod::Clip);
}
void PSPortScale(const CTesselContainerRef& port, float sx, float sy) {
  Call<GrafonPortScaleProc>(port, GrafonPortMethod::Scale, sx, sy);
}
void PSPortConcat(const CTesselContainerRef& port, const float* matrix) {
  Call<GrafonPortMatrixProc>(port, GrafonPortMethod::Concat, matrix);
}

void PSSetContentDrawProc(PSContentDrawProc proc) {
  gContentDraw = proc ? proc : DefaultContentDraw;
}

bool PSScaleDiffers(double a, double b) {
  const double d = a - b;
  return d < -0.0002 || d > 0.0002;
}

ASBool PSFitPageToSheet(double sheetWidth, double sheetHeight, const ASRealRect& pageRect, bool fit,
                        bool centre, ASInt32 rotation, double scale, ASRealMatrix* matrix,
                        ASUns32* width, ASUns32* height) {
  double pw = static_cast<double>(pageRect.x1) - pageRect.x0;
  double ph = static_cast<double>(pageRect.y1) - pageRect.y0;
  const bool turned = rotation == 90 || rotation == 270;
  if (turned) std::swap(pw, ph);
  const double sw = fit ? sheetWidth : static_cast<double>(*width);
  const double sh = fit ? sheetHeight : static_cast<double>(*height);
  const double limit = scale > 0 ? scale : 1.0;
  // A sheet without area fits nothing: keep the page's own scale instead of dividing by zero.
  const double f = sw > 0 && sh > 0 ? std::max(pw / sw, ph / sh) : limit;
  const double s = fit ? f : limit;
  double u = 0, v = ph - s * sh;
  if (centre || fit) {
    u = (pw - s * sw) / 2;
    v = (ph - s * sh) / 2;
  }
  const double dx = turned ? v : u, dy = turned ? u : v;
  *matrix = {static_cast<float>(s),
             0,
             0,
             static_cast<float>(s),
             static_cast<float>(pageRect.x0 + dx),
             static_cast<float>(pageRect.y0 + dy)};
  auto round = [](double x) { return x <= 0 ? 0u : static_cast<ASUns32>(std::lround(x)); };
  *width = round(turned ? sh : sw);
  *height = round(turned ? sw : sh);
  return 1;
}

ASBool PSComputeSheetMatrix(PDPage page, const PDPrintParams* params, ASUns32* width,
                            ASUns32* height, ASRealMatrix* matrix) {
  if (!page || !params) return 0;
  const double k = params->scalePercent != 0 ? 100.0 / params->scalePercent : 1.0;
  const bool centre = PSScaleDiffers(1.0, k);
  if (params->sheetWidth && params->sheetHeight && params->fitFlag) {
    *width = params->sheetWidth;
    *height = params->sheetHeight;
  } else {
    ASFixedRect media;
    PDPageGetMediaBox(page, &media);
    const ASRealRect m = RealRect(media);
    *width = static_cast<ASUns32>(std::max(0L, std::lround(m.x1 - m.x0)));
    *height = static_cast<ASUns32>(std::max(0L, std::lround(m.y1 - m.y0)));
  }
  const double w = *width, h = *height;
  ASFixedRect box;
  if (params->mediaRect)
    box = *params->mediaRect;
  else
    PDPageGetCropBox(page, &box);
  return PSFitPageToSheet(w, h, RealRect(box), params->fitFlag != 0, centre, PDPageGetRotate(page),
                          k, matrix, width, height);
}

ASBool PSConcatSheetMatrix(PDPage page, const PDPrintParams* params, ASUns32* width,
                           ASUns32* height, const CTesselContainerRef& port) {
  ASRealMatrix m;
  if (!PSComputeSheetMatrix(page, params, width, height, &m)) return 0;
  const float values[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
  PSPortConcat(port, values);
  return 1;
}

void PSDrawPageToPort(PDPage page, ASStm stream, PDDrawRec* record, PDPrintClient* job,
                      const CTesselContainerRef& target, PDOCContext ocContext,
                      bool overprintPreview, const ASRealMatrix* callerMatrix) {
  const PDPrintParams& params = *job->params;
  ASRealRect region;
  float userUnit = 1;
  if (params.mediaRect) {
    region = RealRect(*params.mediaRect);
  } else {
    ASFixedRect box;
    PDPageGetBoxForUse(page, 1, &box);
    region = RealRect(box);
    userUnit = PDPageGetUserUnit(page);
  }

  PSPortGSave(target);
  // The set-up lists die with this frame, whatever drawing raises.
  GrafonDisplayListPortRef pageClip;
  NewSetupList(pageClip, target);
  if (!pageClip.Empty()) {
    const CTesselContainerRef list = PSBindPort(pageClip.Port().Get());
    if (userUnit != 1) PSPortScale(list, userUnit, userUnit);
    PSPortRect(list, region.x0, region.y0, region.x1, region.y1);
    PSPortClip(list);
    PSPortNewPath(list);
    PSPlayDisplayList(pageClip, target);
  }

  ASRealRect content{};
  if (params.mediaRect)
    content = RealRect(*params.mediaRect);
  else if (record)
    content = record->cropBox;
  const bool hasArea = content.x1 > content.x0 && content.y1 > content.y0;

  const bool annotSwitch = params.annotMode == 1 || params.annotSubMode != 1;
  const bool annots = PSPageHasAnnotsToPrint(page, annotSwitch);

  GrafonDisplayListPortRef sheetList;
  NewSetupList(sheetList, target);

  ASUns32 flags = kPSPageDrawFlags;
  if (overprintPreview) flags |= kPSPageDrawOverprintPreview;
  if (annotSwitch) flags |= kPSPageDrawAnnotations;

  if (annots) PSPortGSave(target);
  ASUns32 width = 0, height = 0;
  if (!callerMatrix) {
    const CTesselContainerRef list =
        sheetList.Empty() ? CTesselContainerRef() : PSBindPort(sheetList.Port().Get());
    PSConcatSheetMatrix(page, &params, &width, &height, list);
  }
  gContentDraw(record, target, flags, hasArea ? &content : nullptr, ocContext,
               static_cast<ASInt32>(width), static_cast<ASInt32>(height));
  if (annots) PSPortGRestore(target);
  PSPortGRestore(target);
  if (annots)
    PSPrintPageAnnots(page, stream, job, target, ocContext, static_cast<ASInt32>(width),
                      static_cast<ASInt32>(height), &pageClip, &sheetList);
}
