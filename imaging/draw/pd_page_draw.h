// A page drawn together with its annotations into a graphics-manager port, and the page and its
// annotation appearances walked through a null port for the content machine's callbacks: which
// annotations are drawn in display and in print, in which order, with which appearance, matrix
// and clip, and with which notifications.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/draw/pd_draw.h"
#include "support/core/as_containers.h"

// Draw flags read by page and annotation drawing.
enum : ASUns32 {
  kPDDrawNoPortErrorCheck = 0x10,  // a pending port error afterwards is not reported
  kPDDrawAnnotsDisplay = 0x40,     // annotations are drawn as on screen
  kPDDrawAnnotsOnly = 0x200,       // print-mode annotations only, no page content
  kPDDrawPrinterMarks = 0x2000,    // TrapNet and PrinterMark annotations too
  kPDDrawStampsAndWatermarks = 0x8000000,
};

// The layer of an annotation without a handler that says otherwise.
constexpr ASInt32 kPDAnnotDefaultLayer = 0x20000;
// The appearance modes asked of annotation handlers.
enum : ASInt32 { kPDAnnotModeDraw = 1, kPDAnnotModePrintOnly = 2 };

constexpr ASErrorCode kPDErrDrawing = 0x40090003;  // "A drawing error occurred."

// The pre-draw display lists given to page drawing: each is replayed into the target before the
// page content or an annotation. An empty holder (or null) is none.
using PDPreDrawList = GrafonDisplayListPortRef;

// ---- Annotation lists ----
// Lists whose items are allocated cells holding one annotation each; PDAnnotListDestroy frees
// the cells and the list.
ASList* PDPageGetAnnotList(PDPage page);  // null on an error
// Ascending layer, page order among equal layers; negative layers left out, and popups whose
// parent's layer is negative. A non-zero count keeps only the subtypes of the array (FreeText
// only as typewriter). Raises what went wrong, the list freed.
ASList* PDPageGetAnnotsByLayer(PDPage page, const ASAtom* subtypes, ASInt32 count);
void PDAnnotListDestroy(ASList* list);
PDAnnot PDAnnotListGet(const ASList* list, ASInt32 index);
// 0x20000 unless the subtype's handler gives a layer through its information record.
ASInt32 PDAnnotGetLayer(PDPage page, PDAnnot annot);

// ---- Decisions ----
// Whether the annotation is drawn in display (printing 0) or print with an appearance of the
// mode; the appearance found goes to *appearance.
ASBool PDAnnotShouldDraw(PDAnnot annot, ASBool printing, ASInt32 mode, CosObj* appearance);
// The page's annotation count when one of them can matter, else 0.
ASInt32 PDPageHasAnnotsToDraw(PDPage page, ASBool display, ASBool stampsAndWatermarks);

// ---- Drawing ----
// The annotation filter that a hit-testing walk's operator data starts with: drawing of
// annotations stops at the first annotation it answers false for.
struct PDHitTestAnnotFilter {
  ASBool (*filter)(CosObj annot, void* data);
  void* data;
};
struct PDHitTestRecord {
  PDHitTestAnnotFilter* annotFilter;  // null: no filter
};
// The hit-testing operator callback of the page content walks; its data is a PDHitTestRecord.
ASInt32 PDPageHitTestCallback(IPMachine* machine, ASInt32 op, void* clientData);

// The page content, then its annotations. group: the group object or null; updateRect null for
// unbounded. Raises 0x40000003 without a draw record, 0x40090003 in print when the port has a
// pending error afterwards.
void PDPageDrawWithAnnots(PDPage page, const CTesselContainerRef& port,
                          const CTesselContainerRef* group, ASFixed valueC,
                          const ASRealRect* updateRect, ASUns32 drawFlags,
                          IPMachineProgressProc cancelProc, void* cancelData,
                          PDDrawElementProc elementProc, void* elementData,
                          IPMachineClientProc operatorProc, void* operatorData,
                          PDOCContext ocContext, ASInt32 keepOCContext, ASUns16 orderByLayer,
                          const PDPreDrawList* pagePreDraw, const PDPreDrawList* annotPreDraw,
                          ASUns16 reportWarnings, ASInt32 pageWidth, ASInt32 pageHeight);

// One appearance stream, clipped to the annotation rectangle and placed by the matrix (null:
// identity). Errors of the appearance's content are swallowed.
void PDDrawAppearance(PDPage page, const ASRealRect& annotRect, const ASRealMatrix* matrix,
                      CosObj appearance, const CTesselContainerRef& port,
                      const CTesselContainerRef* group, const ASRealRect* updateRect,
                      ASUns32 drawFlags, IPMachineProgressProc cancelProc, void* cancelData,
                      PDDrawElementProc elementProc, void* elementData,
                      IPMachineClientProc operatorProc, void* operatorData, PDOCContext ocContext,
                      ASInt32 keepOCContext, ASUns16 reportWarnings, ASInt32 pageWidth,
                      ASInt32 pageHeight);

// What the appearance hooks receive as client data: the caller's callbacks and their data, and
// the appearance matrix the callbacks see in front of the current transformation.
struct PDAppearanceHookRec {
  PDDrawElementProc elementProc;
  IPMachineClientProc operatorProc;
  void* elementData;
  void* operatorData;
  ASRealMatrix matrix;
};
void PDAppearanceElementHook(IPMachine* machine, void* element, void* hookRecord);
ASInt32 PDAppearanceOperatorHook(IPMachine* machine, ASInt32 op, void* hookRecord);

// ---- Walks through a null port ----
// A display-list port over a new memory stream of the binder; empty without that interface.
PDPreDrawList PDNewPreDrawList();
void PDPageWalkWithOC(PDPage page, PDOCContext ocContext);
// With a context of the document that shows everything; stores the content bounds in the page.
void PDPageDrawToDisplayListPort(PDPage page);
// Without a context the document's own. The first orders annotations by layer and does not keep
// the context; the KeepOC twin keeps it and draws in page order.
void PDPageWalkWithClientOps(PDPage page, ASUns32 drawFlags, IPMachineClientProc operatorProc,
                             void* operatorData, PDOCContext ocContext);
void PDPageWalkWithClientOpsKeepOC(PDPage page, ASUns32 drawFlags, IPMachineClientProc operatorProc,
                                   void* operatorData, PDOCContext ocContext);

// The element data of PDPageWalkElements starts with this record: the walk stores the matrix of
// what it is walking (identity for the page, the appearance matrix for an annotation).
struct PDWalkElementData {
  ASRealMatrix matrix;
};
enum : ASInt32 { kPDWalkPageContent = 0x1, kPDWalkAppearances = 0x2 };
// what 0 walks both. drawFlags: the draw flags the machine runs with (kPDDrawEveryMarkedContent).
void PDPageWalkElements(PDPage page, PDDrawElementProc elementProc, PDWalkElementData* elementData,
                        ASInt32 what, ASUns16 reportWarnings, IPMachineClientProc operatorProc,
                        ASUns32 drawFlags = 0);
void PDPageWalkElementsNoOps(PDPage page, PDDrawElementProc elementProc,
                             PDWalkElementData* elementData, ASInt32 what, ASUns16 reportWarnings);

// Gives the page layer its drawing into display lists and its blending colour-space reader; the
// drawing front end's install calls it.
void PDPageDrawAnnotsInstall();
