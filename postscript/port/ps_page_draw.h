// Drawing one page, or one flattener tile of it, into a graphics-manager port: the page clip and
// UserUnit scaling recorded in a display list and replayed, the content played through the
// drawing front end, then the page's annotations; and where the page sits on the output sheet.
#pragma once

#include "document/pd_page.h"
#include "frame/binder/tessel_holders.h"
#include "optional-content/pd_oc_context.h"
#include "postscript/job/pd_print_client.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_record.h"

struct PDDrawRec;

// Draw flags of a page body: print drawing with rectangle fills, plus these two on request.
constexpr ASUns32 kPSPageDrawFlags = 0x04008000;
constexpr ASUns32 kPSPageDrawOverprintPreview = 0x100;
constexpr ASUns32 kPSPageDrawAnnotations = 0x40;

// The page's content into the target: record is the page's drawing record (its first member the
// content machine), job the print client whose parameters are read. callerMatrix non-null: no
// sheet placement is computed and the drawing gets a sheet of 0 × 0. Raises what drawing raised;
// the display lists are released on every way out.
void PSDrawPageToPort(PDPage page, ASStm stream, PDDrawRec* record, PDPrintClient* job,
                      const CTesselContainerRef& target, PDOCContext ocContext,
                      bool overprintPreview, const ASRealMatrix* callerMatrix);

// True when a - b lies outside [-0.0002, 0.0002].
bool PSScaleDiffers(double a, double b);

// The matrix placing the page rectangle on a sheet (sheet coordinates scaled by k into page
// space); *width and *height are read as the sheet when fit is off, and receive the sheet size
// rounded (exchanged for a page turned by 90 or 270 degrees). Always 1.
ASBool PSFitPageToSheet(double sheetWidth, double sheetHeight, const ASRealRect& pageRect, bool fit,
                        bool centre, ASInt32 rotation, double scale, ASRealMatrix* matrix,
                        ASUns32* width, ASUns32* height);

// The sheet of the parameters (the caller's sheet with fitFlag, else the MediaBox rounded) and
// the page's placement on it; 0 when the page or the parameters are missing.
ASBool PSComputeSheetMatrix(PDPage page, const PDPrintParams* params, ASUns32* width,
                            ASUns32* height, ASRealMatrix* matrix);
// As PSComputeSheetMatrix, then the placement concatenated in the port; 0 when not computed.
ASBool PSConcatSheetMatrix(PDPage page, const PDPrintParams* params, ASUns32* width,
                           ASUns32* height, const CTesselContainerRef& port);

// A port held with its port table bound (a reference added); empty when the object does not
// serve every port procedure.
CTesselContainerRef PSBindPort(TesselContainer port);
// Port procedures through a holder's port table; nothing for an empty holder, and an error
// object the procedure returns is noted as the pending binder error.
void PSPortGSave(const CTesselContainerRef& port);
void PSPortGRestore(const CTesselContainerRef& port);
void PSPortNewPath(const CTesselContainerRef& port);
void PSPortRect(const CTesselContainerRef& port, float x0, float y0, float x1, float y1);
void PSPortClip(const CTesselContainerRef& port);
void PSPortScale(const CTesselContainerRef& port, float sx, float sy);
void PSPortConcat(const CTesselContainerRef& port, const float* matrix);

// What a page drawing plays its content with: the drawing front end's print entry by default.
using PSContentDrawProc = void (*)(PDDrawRec* record, const CTesselContainerRef& port,
                                   ASUns32 drawFlags, const ASRealRect* updateRect,
                                   PDOCContext ocContext, ASInt32 width, ASInt32 height);
// Null restores the default; tests record the calls.
void PSSetContentDrawProc(PSContentDrawProc proc);
