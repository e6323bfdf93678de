// Thumbnails: reading a page's Thumb image into memory records that clients acquire and release,
// the document's small cache of those records, storing and removing Thumb images, and making
// thumbnails for a range of pages by drawing them.
#pragma once

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "support/core/as_fixed.h"
#include "support/core/as_functable.h"
#include "support/text/as_progress.h"

constexpr ASErrorCode kPDErrThumbnail = 0x20030008;
constexpr ASErrorCode kPDErrNoOffscreen = 0x40090002;
// The document's thumbnails cannot be read (a bit of its thumbnail state word).
constexpr ASUns32 kPDThumbsUnusable = 0x20;

// The pixel rows follow the header; rows are packed at rowBytes.
struct PDThumbRaster {
  ASUns16 width;
  ASUns16 height;
  ASUns16 rowBytes;
  ASUns8* Rows() { return reinterpret_cast<ASUns8*>(this + 1); }
};

// The lookup bytes follow the record.
struct PDThumbColor {
  ASUns16 tableSize;
  ASUns16 bitsPerComponent;
  ASUns16 bitsPerPixel;
  ASUns16 components;
  CosObj colorSpace;
  ASUns16 indexed;
  ASUns8* Table() { return reinterpret_cast<ASUns8*>(this + 1); }
};

struct _t_PDThumb {
  PDDoc doc;
  CosObj pageDict;
  ASInt32 pageNum;
  CosObj thumb;
  PDThumbRaster* raster;
  PDThumbColor* color;
  ASUns16 useCount;
};
using PDThumb = _t_PDThumb*;

// ---- Records and the cache ----
ASBool PDPageHasThumb(PDPage page);
// One more use of the page's record, or null when the page has no usable Thumb.
PDThumb PDPageAcquireThumbnail(PDPage page);
// Takes a record acquired above; raises 0x40000005 when it is not in use.
void PDThumbRelease(void* thumb);
ASInt32 PDThumbGetIndex(PDThumb thumb);
// Open decoded streams the caller closes; the lookup reader answers null unless indexed.
ASStm PDThumbGetImageInfo(PDThumb thumb, ASInt32* width, ASInt32* height, ASInt32* bitsPerComponent,
                          ASAtom* colorSpace);
ASStm PDThumbGetIndexedLookup(PDThumb thumb, ASInt32* hival, ASAtom* base);
// The document's record of the page (page null: by number), read anew when its Thumb changed.
PDThumb PDDocLookupThumb(PDDoc doc, PDPage page, ASInt32 pageNum);
// Frees unused records from the end while more than `keep` remain; true when one was freed.
ASBool PDDocPurgeThumbnails(PDDoc doc, ASInt32 keep);
// Frees every record; the document is going.
void PDDocFreeThumbnails(PDDoc doc);

// ---- Colour records and rasters ----
// Freed with PDThumbColorFree; lookup bytes make it indexed.
PDThumbColor* PDThumbColorNew(CosDoc doc, ASAtom colorSpace, ASInt32 bitsPerComponent,
                              ASInt32 hival, const ASUns8* lookup);
void PDThumbColorFree(PDThumbColor* color);
PDThumbColor* PDThumbColorCopy(const PDThumbColor* color);
// Null when the record already has one.
PDThumbRaster* PDThumbRasterNew(PDThumb thumb, ASInt32 width, ASInt32 height,
                                const PDThumbColor* color);

// ---- Storing and removing ----
void PDPageSetThumbImage(PDPage page, ASInt32 width, ASInt32 height, ASInt32 bitsPerComponent,
                         ASAtom colorSpace, ASAtom base, ASInt32 hival, const ASUns8* lookup,
                         ASInt32 lookupLength, const ASUns8* samples, ASInt32 samplesLength);
void PDPageRemoveThumb(PDPage page);
void PDDocDeleteThumbnails(PDDoc doc, ASInt32 first, ASInt32 last,
                           const ASProgressMonitorRec* monitor, void* clientData);

// ---- Making thumbnails ----
// The client's record: a size word, then three optional procedures.
struct PDThumbCreationServerRec {
  ASSize size;
  ASBool (*continueCheck)(ASInt32 pageIndex, void* clientData);
  ASBool (*render)(PDPage page, ASFixed scale, ASInt32 width, ASInt32 height, void* rows,
                   void* clientData);
  void (*didCreate)(PDThumb thumb, void* clientData);
};
using PDThumbCancelProc = ASBool (*)(void* clientData);

// Page drawing for thumbnails, which the imaging layer installs when drawing is installed: draws
// the page into the pixel rows under the matrix, polling cancel; false when cancelled. The rows
// have bitsPerPixel bits a pixel in the colour record's space, except that 24-bit RGB comes as
// 32-bit pixels (x, R, G, B). Until installed, drawing raises 0x40000001.
struct PDThumbDrawProcsRec {
  ASBool (*drawPage)(PDPage page, ASUns8* pixels, ASInt32 rowBytes, ASInt32 width, ASInt32 height,
                     ASInt32 bitsPerPixel, const PDThumbColor* color, const ASFixedMatrix* matrix,
                     ASFixed scale, ASInt32 flags, PDThumbCancelProc cancel, void* cancelData);
};
// Null restores the default.
void PDThumbSetDrawProcs(const PDThumbDrawProcsRec* procs);
void PDDocClearThumbnailState(PDDoc doc);

// Thumbnail size of a page of w x h points: scale 1/8, or what fits 106 pixels.
void PDThumbSizeForPage(ASFixed pageWidth, ASFixed pageHeight, ASFixed* scale, ASInt32* width,
                        ASInt32* height);
void PDDocCreateThumbnails(PDDoc doc, ASInt32 first, ASInt32 last,
                           const PDThumbCreationServerRec* server, void* serverData,
                           ASAtom colorSpace, ASInt32 bitsPerComponent, ASInt32 hival,
                           const ASUns8* lookup, const ASProgressMonitorRec* monitor,
                           void* monitorData, PDThumbCancelProc cancel, void* cancelData);

// The published entries of this module.
ASFuncTableProc PDThumbPDModelEntry(ASUns32 selector);
