// Printing a page's annotations into a graphics-manager port after its content, and everything
// the annotation pass asks of the annotation layer, gathered in one table so that tests can
// give it fakes.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "document/pd_page.h"
#include "frame/binder/tessel_holders.h"
#include "optional-content/pd_oc_context.h"
#include "postscript/job/pd_print_client.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_record.h"

class GrafonDisplayListPortRef;

// What the pass asks of the annotation layer.
struct PSAnnotServices {
  ASInt32 (*count)(PDPage page);
  PDAnnot (*at)(PDPage page, ASInt32 index);
  ASBool (*isOCVisible)(PDAnnot annot, PDOCContext context);
  // The rectangle the annotation prints in; true when a FixedPrint watermark was placed by the
  // sheet.
  ASBool (*printRect)(PDAnnot annot, ASFixedRect* rect, ASInt32 sheetWidth, ASInt32 sheetHeight);
  // True with the appearance form the annotation's handler draws in the mode.
  ASBool (*drawAppearance)(PDAnnot annot, ASInt32 mode, CosObj* form);
  ASBool (*allowsPrint)(PDAnnot annot);
  // True with the form, rectangle and matrix of the appearance placed for NoZoom and NoRotate.
  ASBool (*adjustedAppearance)(PDPage page, PDAnnot annot, CosObj* form, ASRealRect* rect,
                               ASRealMatrix* matrix);
  // The matrix mapping the form's box into the rectangle.
  void (*fitMatrix)(CosObj form, const ASRealRect& rect, ASRealMatrix* matrix);
  // 0 or the code raised while the form was drawn into the port.
  ASErrorCode (*drawForm)(const CTesselContainerRef& port, const ASRealRect& rect,
                          const ASRealMatrix& matrix, CosObj form, PDDoc doc, PDOCContext context);
};
// The table in force (never null); null restores the built-in one.
const PSAnnotServices& PSAnnotServicesInUse();
void PSSetAnnotServices(const PSAnnotServices* services);

// Whether the page has annotations the pass prints: with the switch on, any annotation; always
// a widget, a typewriter FreeText or a Screen annotation.
bool PSPageHasAnnotsToPrint(PDPage page, bool printAll);

// The annotations of the page in drawing order into the target, each inside its own saved state
// and clip (the sheet list for a placed FixedPrint watermark, else the page-clip list); raises
// the first error that stopped it after the document's clean state is put back.
void PSPrintPageAnnots(PDPage page, ASStm stream, PDPrintClient* job,
                       const CTesselContainerRef& target, PDOCContext ocContext, ASInt32 sheetWidth,
                       ASInt32 sheetHeight, const GrafonDisplayListPortRef* pageClip,
                       const GrafonDisplayListPortRef* sheetList);

// One annotation's appearance form into the target; true when it was printed.
ASBool PSPrintAnnotAppearance(const ASRealRect* given, const ASFixedRect& printRect, PDPage page,
                              ASStm stream, PDAnnot annot, CosObj form,
                              const CTesselContainerRef& target, PDOCContext ocContext);

// A form XObject into the port, clipped to the rectangle and placed by the matrix; 0 or the code
// raised while drawing.
ASErrorCode PSDrawAppearanceForm(const CTesselContainerRef& port, const ASRealRect& rect,
                                 const ASRealMatrix& matrix, CosObj form, PDDoc doc,
                                 PDOCContext ocContext);

// Replays a display list into the port; an error object it returns is noted. Nothing for an empty
// list.
void PSPlayDisplayList(const GrafonDisplayListPortRef& list, const CTesselContainerRef& port);
