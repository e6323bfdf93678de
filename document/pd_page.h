// Pages of an open document: the page record in the document's page cache, acquiring and
// releasing pages, the page boxes, rotation, user unit and tab order and their setters.
#pragma once

#include "document/pd_doc.h"
#include "support/core/as_fixed.h"
#include "support/core/as_functable.h"

// Page index constants.
constexpr ASInt32 kPDBeforeFirstPage = -1;
constexpr ASInt32 kPDLastPage = -2;
constexpr ASInt32 kPDAllPages = -3;

// Page flag bit 0: the page is damaged (boxes clamped, no dictionary, or filling failed).
constexpr ASUns32 kPDPageDamaged = 0x1;

constexpr ASErrorCode kPDPageErrNotDict = 0x4001000E;
constexpr ASErrorCode kPDPageErrSizeWarning = 0x20040001;

// Change kinds of the will- and did-change-pages notifications.
enum : ASInt32 {
  kPDChangeRotate = 4,
  kPDChangeCropBox = 5,
  kPDChangeMediaBox = 10,
  kPDChangeBleedBox = 11,
  kPDChangeTrimBox = 12,
  kPDChangeArtBox = 13,
  kPDChangeTabOrder = 14,
};

struct _t_PDPage {
  PDDoc doc;
  ASInt32 index;  // -1: free
  CosObj dict;
  void* drawRec;  // the drawing front end's record (PDDrawRec), null until the page is drawn
  void* objects;
  ASInt16 useCount;
  ASUns16 hitCount;
  ASUns32 flags;
  ASFixedRect contentBBox;
  ASUns16 contentBBoxValid;
  ASFixedRect ocBBox;
  ASUns16 ocBBoxValid;
  ASUns32 ocChangeCount;
  ASUns32 ocState;
  ASUns32 ocAnnots;
  ASFixedRect mediaBox;
  ASFixedRect cropBox;
  ASFixedRect bleedBox;
  ASFixedRect trimBox;
  ASFixedRect artBox;
  ASFixed width;
  ASFixed height;
  ASUns32 drawWord;      // copied into the page's drawing records
  ASUns16 stoppedEarly;  // the last drawing of the page ended before its content did
};

// ---- Page cache ----
PDPage PDDocAcquirePage(PDDoc doc, ASInt32 index);
// Fills with the file's mode flags 0x4 and 0x8 set and caught errors raised.
PDPage PDDocAcquirePageStrict(PDDoc doc, ASInt32 index);
void PDPageRelease(PDPage page);
void PDPageAddRef(PDPage page);
// The page's position in its document's cache; raises 0x40000003 for a handle not there.
ASInt32 PDPageValidate(PDPage page);
PDDoc PDPageGetDoc(PDPage page);
CosObj PDPageGetCosObj(PDPage page);
CosObj PDPageGetCosObjRaw(PDPage page);
CosObj PDPageGetResources(PDPage page);
ASInt32 PDPageGetNumber(PDPage page);
ASInt32 PDPageNumFromCosObj(CosObj pageDict);
void PDPageGetSize(PDPage page, ASFixed* width, ASFixed* height);
// Borrowed: the cached record, hit count counted, or null.
PDPage PDDocFindCachedPage(PDDoc doc, ASInt32 index);
ASBool PDDocGetCachedPage(ASInt32 index, PDDoc doc, PDPage* page);
PDPage PDDocNewPageSlot(PDDoc doc);
PDPage PDPageCreate(PDDoc doc, ASInt32 index);
void PDDocNormalizePageRange(PDDoc doc, ASInt32* first, ASInt32* last, ASInt32* count);
void PDDocRenumberCachedPages(PDDoc doc);
void PDDocReloadPageBoxes(PDDoc doc, CosObj pageDict);
void PDDocRenormalizePageBoxes(PDDoc doc);
void PDPageClearFlags(PDPage page);
// The flags remembered for a page index in the document's per-page list, 0 when none.
ASUns32 PDDocStoredPageFlags(PDDoc doc, ASInt32 index);
// Number of records in the document's cache (free ones included).
ASInt32 PDDocGetPageCacheSize(PDDoc doc);
// Frees the cache and the per-page flag list; the document's destruction calls it.
void PDDocFreePageCache(PDDoc doc);

// Holds one acquired page; Release swallows an error of the release, ReleaseNoFrame passes it.
class PDPageRef {
 public:
  PDPageRef() = default;
  PDPageRef(PDDoc doc, ASInt32 index) : page_(PDDocAcquirePage(doc, index)) {}
  PDPageRef(const PDPageRef&) = delete;
  PDPageRef& operator=(const PDPageRef&) = delete;
  ~PDPageRef() { Release(); }
  PDPage Get() const { return page_; }
  void Release();
  void ReleaseNoFrame();

 private:
  PDPage page_ = nullptr;
};

// ---- Drawing state (what the drawing front end keeps per page) ----
// Stores the flags in the document's per-page list and releases the drawing record; true when a
// drawing record was released.
ASBool PDPageFlush(PDPage page);
ASBool PDDocFlushUnusedPages(PDDoc doc);

// What the page model asks of the drawing front end and the imaging resource cache, filled when
// that layer starts. Until then there are no drawing records and no cached resources to drop.
struct PDPageDrawingProcs {
  void (*releaseDrawRec)(void* drawRec);
  void (*purgeDocResources)(CosDoc doc);
};
// Process-wide; null restores the unfilled table.
void PDPageSetDrawingProcs(const PDPageDrawingProcs* procs);

// ---- Boxes, rotation, user unit, tab order ----
void PDPageLoadBoxes(PDPage page);
void PDPageNormalizeBoxes(PDPage page);
void PDPageGetMediaBox(PDPage page, ASFixedRect* box);
void PDPageGetCropBox(PDPage page, ASFixedRect* box);
ASBool PDPageGetBox(PDPage page, ASAtom key, ASFixedRect* box);
// The box for use 0 or 1 when the document-box-choices setting is on, else the CropBox.
void PDPageGetBoxForUse(PDPage page, ASInt32 use, ASFixedRect* box);
void PDPageSetBox(PDPage page, ASAtom key, const ASFixedRect* box);
void PDPageSetMediaBox(PDPage page, ASFixedRect box);
void PDPageSetCropBox(PDPage page, ASFixedRect box);
// 0..359.
ASInt32 PDPageGetRotate(PDPage page);
void PDPageSetRotate(PDPage page, ASInt16 rotation);
float PDPageGetUserUnit(PDPage page);
void PDPageSetUserUnit(PDPage page, float unit);
void PDPageGetScaledCropBox(PDPage page, ASRealRect* box);
ASAtom PDPageGetTabOrder(PDPage page);
void PDPageSetTabOrder(PDPage page, ASAtom order);

// The thread's document-box-choices setting: on, the boxes for use 0 and 1 are the document's.
ASBool PDGetDocBoxChoices();
void PDSetDocBoxChoices(ASBool on);

// Records the page's rectangles for use 0 and 1; at its end broadcasts a redraw (93) with a bit
// for each use whose rectangle changed.
class PageAreaNotifier {
 public:
  explicit PageAreaNotifier(PDPage page);
  PageAreaNotifier(const PageAreaNotifier&) = delete;
  PageAreaNotifier& operator=(const PageAreaNotifier&) = delete;
  virtual ~PageAreaNotifier();

 private:
  PDPage page_;
  ASFixedRect use0_;
  ASFixedRect use1_;
};

// ---- Neighbours not built yet ----
void PDPageRemoveThumb(PDPage page);

// ---- Published entries ----
// The operation at a selector of the "PDModel" / "CoreTool" table that the page model provides,
// or null.
ASFuncTableProc PDPageModelEntry(ASUns32 selector);
ASFuncTableProc PDPageCoreToolEntry(ASUns32 selector);
