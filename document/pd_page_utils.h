// Page-level services: the page's bounding boxes (drawn content, with annotations, under an
// optional-content context), the content-change notice and cache purge, the Link annotation
// handler, drawing-context helpers, small holders, and what these ask of the drawing front end,
// optional content and the annotation layer.
#pragma once

#include <cstddef>

#include "document/pd_page.h"
#include "document/pd_page_resources.h"
#include "document/pd_utils.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_dynamic_array.h"

struct DocResourcesRec;

// ---- What pages ask of the layers above, filled when those layers start ----
// Drawing, a drawing record or an optional-content context asked of an unfilled table raises
// 0x40000001; an unfilled port, context or cache entry answers null or does nothing.
struct PDPageContentProcs {
  // Drawing front end. Drawing stores the content bounding box in the page record.
  void (*drawToDisplayListPort)(PDPage page);
  void* (*acquireDrawRec)(PDPage page, ASInt32 flag);  // stored in page->drawRec
  void (*releaseDrawRec)(PDPage page);
  void (*computeBBoxForOC)(PDPage page, void* drawRec, PDOCContext context);
  ASInt32 (*drawRecUseCount)(void* drawRec);
  void (*dropContentCache)(PDPage page);
  // Content machine and ports; a port is the front end's handle.
  void* (*defaultPort)();
  void* (*drawRecGetMachine)(void* drawRec);
  // Makes the machine with a new drawing context for the page and stores it in the record.
  void* (*newMachine)(PDPage page, void* drawRec);
  void* (*machineGetGStatePort)(void* machine);
  // Drawing contexts.
  ASBool (*contextIsPrinting)(void* context);
  void (*contextGetMatrix)(void* context, ASRealMatrix* matrix);
  void (*contextSetMatrix)(void* context, const ASRealMatrix* matrix);
  void (*contextGetClipBounds)(void* context, ASRealRect* bounds);
  void* (*contextGetPort)(void* context);
  // Ports: the matrix of a GState port (false without that interface), its type, and the
  // greatest bits per pixel of a raster port's images (false when not a raster port).
  ASBool (*portGetMatrix)(void* port, ASRealMatrix* matrix);
  void (*portSetMatrix)(void* port, const ASRealMatrix* matrix);
  ASInt32 (*portGetType)(void* port);
  ASBool (*portGetMaxBitsPerPixel)(void* port, ASInt32* bits);
  // Optional content: the document's own context, change count, configuration stamp, the
  // drawing option bit 1 (set or cleared; the old value returned), annotation visibility, release.
  PDOCContext (*docGetOCContext)(PDDoc doc);
  ASUns32 (*ocGetChangeCount)(PDOCContext context);
  ASUns32 (*ocGetConfigStamp)(PDOCContext context);
  ASBool (*ocSetDrawOption)(PDOCContext context, ASBool on);
  ASBool (*annotIsOCVisible)(PDAnnot annot, PDOCContext context);
  void (*ocRelease)(PDOCContext context);
};
// Process-wide, set while no page is drawn; null restores the unfilled table.
void PDPageSetContentProcs(const PDPageContentProcs* procs);
const PDPageContentProcs& PDPageGetContentProcs();

// ---- Bounding boxes and content changes ----
void PDPageGetBBox(PDPage page, ASFixedRect* box);
void PDPageGetBBoxWithAnnots(PDPage page, ASFixedRect* box, ASBool includeHidden);
// A null context is the document's own.
void PDPageGetBBoxForOC(PDPage page, PDOCContext context, ASBool includeAnnots, ASFixedRect* box);
void PDPageNotifyContentsChanged(PDPage page, ASUns32 flags);
void PDPageNotifyContentsDidChange(PDPage page);
// Never raises.
void PDPagePurgeCaches(PDPage page);
// The names other pieces call these by.
void PDPageGetMarksBBox(PDPage page, ASFixedRect* box);

// ---- Annotations as the page utilities read them ----
ASInt32 PDPageAnnotCount(PDPage page);
PDAnnot PDPageAnnotAt(PDPage page, ASInt32 index);
// Rect normalised; false when absent.
ASBool PDAnnotReadRect(PDAnnot annot, ASFixedRect* rect);
ASInt32 PDAnnotReadFlags(PDAnnot annot);

// ---- Page and drawing helpers ----
ASBool PDPageLastAnnotIsTrapNet(PDPage page);
ASBool PDPageSetTransparencyGroup(PDPage page, CosObj group);
float InterpolateClamped(float x, float x0, float x1, float y0, float y1);
ASBool CosDictFindBool(CosObj dict, ASAtom key, ASBool* value);
// True when the page has no such category, else what the walk over its entries answers.
ASBool PDPageEnumResourceCategory(PDPage page, ASAtom category, CosObjEnumProc proc,
                                  void* clientData);
// The port the page's content machine draws into; the default port without a page.
void* PDPageGetDrawPort(PDPage page);
void PDDrawGetMatrices(void* context, ASFixedRect* clip, ASFixedMatrix* current,
                       ASFixedMatrix* device);
void PDDrawSetMatrix(void* context, const ASFixedMatrix* matrix);
void PDDrawGetDeviceInfo(void* context, ASInt32* flag, ASInt32* maxBitsPerPixel, ASAtom* intent);
void DocResourcesRecFree(PDDoc doc, DocResourcesRec* resources);

struct SimpleArray {
  ASInt32 count;
  ASInt32 capacity;
  void* data;
};
void SimpleArrayClear(SimpleArray* array);

// ---- Holders ----
// Holds a use of the page's drawing record.
class AcquiredPDContent {
 public:
  explicit AcquiredPDContent(PDPage page);
  AcquiredPDContent(const AcquiredPDContent&) = delete;
  AcquiredPDContent& operator=(const AcquiredPDContent&) = delete;
  virtual ~AcquiredPDContent();
  void* Get() const { return drawRec_; }

 private:
  PDPage page_;
  void* drawRec_;
};

// Owns an optional-content context and releases it.
class AutoFreeOCContext {
 public:
  explicit AutoFreeOCContext(PDOCContext context) : context_(context) {}
  AutoFreeOCContext(const AutoFreeOCContext&) = delete;
  AutoFreeOCContext& operator=(const AutoFreeOCContext&) = delete;
  virtual ~AutoFreeOCContext();
  PDOCContext Get() const { return context_; }

 private:
  PDOCContext context_;
};

// ---- Published entries ----
// The operation at a selector of "PDModel" that the page utilities provide, or null.
ASFuncTableProc PDPageUtilsPDModelEntry(ASUns32 selector);
