// Named resources at the print port: the tree's definition of a node, the body per category, the
// in-place rule, and the text that procedures left for the page level.
#include "postscript/port/ps_resource_defs.h"

#include <algorithm>

#include "cos/cos_resource_enum.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_halftone.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_shading.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/job/ps_show_string.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_halftone.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_stream_data.h"
#include "postscript/port/ps_type3_font.h"
#include "support/core/as_errors.h"

namespace {

constexpr int32_t kShowPiece = 1024;
// Stream data sources of a definition: every form of data but a string.
constexpr int32_t kDefinedStreamForms = 29;

// The page rectangle of the controller's current page, narrowed to the machine's clip, and its
// image in device space: resources drawn for the setup are drawn in the page's frame.
void FrameMachineOnPage(IPMachine* machine, _t_PDPrintController* controller) {
  if (!machine || !machine->gstate || !controller) return;
  const auto* record = static_cast<const PDDrawRec*>(controller->drawRec);
  if (!record) return;
  IEGStateRec& g = *machine->gstate.get();
  ASRealRect page = record->cropBox;
  ASRealRect narrowed;
  ASRealRectIntersect(&narrowed, &page, &g.clipBounds);
  g.clipBounds = narrowed;
  ASRealMatrixTransformRect(&g.deviceClipBounds, &narrowed, &g.ctm);
}

bool IsType3(PDFont font) { return font && PDFontGetSubtype(font) == ASAtomFromString("Type3"); }

// Shows one queued object at page level: its font downloaded when it is not there yet, its codes
// mapped (which downloads the glyphs they use) in pieces.
void ShowQueued(const IEPrTextObj& text, PDPSPrintPortImpl* port) {
  const auto length = static_cast<int32_t>(text.codes.size());
  // A Type 3 font is defined with the glyphs its pages use; nothing is downloaded for it here.
  if (IsType3(text.font)) {
    port->textCount += length;
    return;
  }
  if (port->controller) PSDownloadFontOnDemand(text.font, port->controller, nullptr);
  std::vector<ASUns8> mapped(4 * kShowPiece + 16);
  std::vector<float> positions(2 * (4 * kShowPiece + 16));
  int32_t done = 0;
  while (done < length) {
    PSShowStringIn in;
    in.bytes = text.codes.data() + done;
    in.length = std::min(kShowPiece, length - done);
    PSShowStringOut out;
    out.bytes = mapped.data();
    out.capacity = static_cast<int32_t>(mapped.size());
    out.positions = positions.data();
    out.positionCapacity = static_cast<int32_t>(positions.size() / 2);
    PSShowStringResult result;
    PSFontMapShowString(port->stream, text.font, in, out, &result, port->job);
    // A mapping that takes nothing would never end; the rest of the object is dropped.
    const int32_t taken = result.consumed > 0 ? std::min(result.consumed, in.length) : in.length;
    port->textCount += taken;
    done += taken;
  }
}

}  // namespace

void PSDefineResourceFromTree(CPDRes* node, PDPrintController controller) {
  if (!node || !ResKindCategory(node->kind)) return;
  PDPSPrintPortImpl* port = PSGetPrintPort(controller);
  if (!port || !port->gstack || !port->gstate) ASRaise(kASErrBadParm);
  GStackPusher pushed(port->gstack, port->gstate);
  FrameMachineOnPage(port->machine, controller);
  PSDefineResource(port, node);
}

void PSDefineResource(PDPSPrintPortImpl* port, CPDRes* node) {
  const int32_t category = node->kind;
  const CosObj object = node->object;
  if (category == kPSCategoryFont) {
    WriteType3Font(port, object, node->firstPage, node->lastPage);
    return;
  }
  const char* name = ResKindCategory(category);
  if (!name) return;
  const PDPrintParams& params = port->Params();
  if (category == kPSCategoryShadingFunction && params.psLevel < 3) return;
  if ((category == kPSCategoryHalftone || category == kPSCategorySpotFunction) &&
      !params.emitHalftones)
    return;
  if (category == kPSCategoryPattern && params.psLevel < 2) return;
  PSEmitCosObjName(object, port);
  PSWriteResourceBody(category, port, object);
  port->printf(port->stream, "/%s defineRes pop\n\n", name);
}

void PSWriteResourceBody(int32_t category, PDPSPrintPortImpl* port, CosObj object) {
  switch (category) {
    case 0:
    case kPSCategoryShadingFunction:
    case 13:
    case kPSCategorySpotFunction:
    case 19:
    case 20:
    case 21:
      FunctionWriteInline(object, category, port);
      return;
    case 1: {
      Resource<ColorSpace> space(object);
      if (!space) ASRaise(kASErrNoMemory);
      PSEmitColorSpaceDefinition(*static_cast<ColorSpace*>(space.get()), port);
      return;
    }
    case kPSCategoryStream: {
      PSStreamData data(object, kPSDataOther, port);
      data.SetDefining(true);
      WriteStreamDataSource(data, false, kDefinedStreamForms, nullptr, port);
      return;
    }
    case kPSCategoryForm: {
      PDFormPrepareRefTarget(object);
      // A form's resources are its own; one without them is drawn with none.
      WriteFormResource(port, object, nullptr);
      return;
    }
    case kPSCategoryHalftone: {
      Resource<Halftone> halftone(object);
      if (!halftone) ASRaise(kASErrNoMemory);
      WriteHalftoneByType(Halftone::Of(halftone)->grafonHalftone, !port->gstate->pageLevel, false,
                          port);
      return;
    }
    case kPSCategoryPattern: {
      Resource<TilingPatternPrototype> prototype(object, port->machine);
      if (!prototype) ASRaise(kIEErrInvalidPattern);
      ASPatternPrototype::Of(prototype)->EmitPS(port->container);
      return;
    }
    case kPSCategoryShading: {
      Resource<ShadingDict> shading(object, port->machine);
      if (!shading) ASRaise(kIEErrBadShading);
      WriteShading(ShadingDict::Of(shading)->server, !port->gstate->pageLevel, 0, port);
      return;
    }
    default:
      return;
  }
}

bool PSResourceInPlace(int32_t category, CosObj object, PDPSPrintPortImpl* port) {
  const CPDRes* node = port->resTree ? port->resTree->FindRes(object, category) : nullptr;
  return !node || node->EmitInPlace(port->level);
}

void PSFlushPendingText(IEPrTextList* list, PDPSPrintPortImpl* port) {
  if (!list || list->empty()) return;
  if (port->gstate->pageLevel) {
    // Taken off the list first: a download that fails leaves no object to be shown twice.
    IEPrTextList texts;
    texts.swap(*list);
    for (const IEPrTextObj& text : texts) ShowQueued(text, port);
    return;
  }
  auto* pending = static_cast<IEPrTextList*>(port->pendingText);
  // Without an enclosing list the objects wait on their own for a flush at page level: writing
  // them here would download fonts inside a procedure.
  if (!pending || pending == list) return;
  try {
    pending->insert(pending->end(), list->begin(), list->end());
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
  list->clear();
}
