// What the document layer asks of the layers above it: fonts, annotations, optional content and
// logical structure, editing, text extraction, the JBIG2 globals pass and imaging. Each owner
// fills its own group when the library starts (the core start calls the owners' fills). A group
// that nobody filled, or an empty slot in it, behaves as an unbuilt subsystem: notices, updates
// and frees succeed and do nothing, queries answer none, and the other operations raise
// 0x40000001.
#pragma once

#include "cos/cos.h"
#include "support/core/as_types.h"
#include "support/text/as_progress.h"

struct _t_PDDoc;
struct _t_PDPage;
struct PDEContainerRec;
struct InsertPagesContext;
using PDNeighbourCopyProc = ASBool (*)(CosObj source, CosObj* copy, void* clientData);

// The font model.
struct PDFontNeighbours {
  // The thread's count of documents using the font binding, taken at open and given back at close.
  void (*nameCacheRetain)();
  void (*nameCacheRelease)();
  // Frees the document's resources record (fonts, encodings and their caches).
  void (*docResourcesFree)(_t_PDDoc* doc);
  void (*docMergedFontDataFree)(_t_PDDoc* doc);
  // Brings merged-font data up to date after pages first..first+count-1 changed; false when the
  // client cancelled.
  ASBool (*docMergedFontsUpdate)(_t_PDDoc* doc, ASInt32 first, ASInt32 count,
                                 const ASProgressMonitorRec* monitor, void* monitorData,
                                 ASCancelProc cancel, void* cancelData);
  // Frees what the fonts can give back; the bytes freed.
  ASInt32 (*memoryReclaim)(ASInt32 bytes);
  // The font pass of a save that consolidates fonts.
  void (*docConsolidateFonts)(_t_PDDoc* doc, const ASProgressMonitorRec* monitor,
                              void* monitorData, ASCancelProc cancel, void* cancelData);
};

// Annotations.
struct PDAnnotNeighbours {
  CosObj (*pageFindAnnotByName)(_t_PDPage* page, const char* name, ASInt32 length);
  ASBool (*handlerAllowsPrint)(CosObj annot);
  ASBool (*getDrawAppearance)(CosObj annot, ASInt32 mode, CosObj* appearance);
  ASBool (*getAppearanceStream)(CosObj annot, CosObj* stream, ASAtom key);
};

// Optional content and logical structure.
struct PDOCNeighbours {
  // The document's optional-content properties object, made once the catalog can be read and
  // freed with the document.
  void (*docCreateProperties)(_t_PDDoc* doc);
  void (*docFreeProperties)(_t_PDDoc* doc);
  void (*docCopy)(_t_PDDoc* target, _t_PDDoc* source, PDNeighbourCopyProc proc, void* clientData,
                  ASBool nesting);
  ASBool (*docHasUserProperties)(_t_PDDoc* doc);
  // Page insertion's copy of the source's structure tree into the target.
  void (*insertCopyStructure)(InsertPagesContext* context, _t_PDDoc* source);
  // Before pages leave the document: their marked content and object references leave the
  // structure tree. After a page arrives from another document: its structure links go.
  void (*structDetachPages)(_t_PDDoc* doc, ASInt32 first, ASInt32 count);
  void (*pageClearStructure)(_t_PDPage* page);
};

// The editing layer (which hears of closing and saving through PDEditingDocProcs).
struct PDEditNeighbours {
  ASBool (*containerGetDict)(PDEContainerRec* container, CosObj* dict, ASBool* isInline);
  void (*containerSetDict)(PDEContainerRec* container, CosDoc doc, CosObj dict, ASBool isInline);
};

// Text extraction.
struct PDTextNeighbours {
  void (*docEncodingRecordRelease)(_t_PDDoc* doc);
  void (*wordFinderDestroy)(void* finder);
  void (*docWordFindersUpdate)(_t_PDDoc* doc, ASInt32 kind, ASInt32 first, ASInt32 last,
                               ASErrorCode error, ASInt32 reserved);
  // A word finder of the document's default version, UTF-16 output or host output; null when
  // text extraction is absent.
  void* (*wordFinderNew)(_t_PDDoc* doc, ASUns16 unicode);
};

// The JBIG2 globals pass.
struct PDJBIG2Neighbours {
  void (*docOptimize)(_t_PDDoc* doc, const ASProgressMonitorRec* monitor, void* monitorData,
                      ASCancelProc cancel, void* cancelData);
  void (*docScanGlobals)(_t_PDDoc* doc, ASInt32 reserved, ASInt32 first, ASInt32 last,
                         ASInt32 reserved2);
  void* (*docCollectGlobals)(_t_PDDoc* doc, ASInt32 first, ASInt32 last);
  void (*docReleaseGlobals)(_t_PDDoc* doc, void* globals);
};

// Imaging: the page content cache and the page's drawing caches.
struct PDImagingNeighbours {
  void (*docDropEditContent)(_t_PDDoc* doc, ASInt32 first, ASInt32 last);
  // A page whose content or resources changed: what drawing it kept goes, so it is read again.
  void (*pagePurgeDrawingCaches)(_t_PDPage* page);
  // The thread's cached editable content of the page.
  void (*pageDropContentCache)(_t_PDPage* page);
};

// Process-wide; the table must outlive its use (owners pass a static one). Null empties the group.
void PDSetFontNeighbours(const PDFontNeighbours* procs);
void PDSetAnnotNeighbours(const PDAnnotNeighbours* procs);
void PDSetOCNeighbours(const PDOCNeighbours* procs);
void PDSetEditNeighbours(const PDEditNeighbours* procs);
void PDSetTextNeighbours(const PDTextNeighbours* procs);
void PDSetJBIG2Neighbours(const PDJBIG2Neighbours* procs);
void PDSetImagingNeighbours(const PDImagingNeighbours* procs);

// The groups as the document layer calls them: every slot is set, an empty one to its unbuilt
// behaviour.
const PDFontNeighbours& PDFonts();
const PDAnnotNeighbours& PDAnnots();
const PDOCNeighbours& PDOptionalContent();
const PDEditNeighbours& PDEditing();
const PDTextNeighbours& PDTextExtraction();
const PDJBIG2Neighbours& PDJBIG2Globals();
const PDImagingNeighbours& PDImaging();

// The slots as plain functions, for the defaults of the tables of page edits, deletion and
// insertion (which tests replace): each calls the slot in force when it runs.
void PDForwardMergedFontDataFree(_t_PDDoc* doc);
ASBool PDForwardMergedFontsUpdate(_t_PDDoc* doc, ASInt32 first, ASInt32 count,
                                  const ASProgressMonitorRec* monitor, void* monitorData,
                                  ASCancelProc cancel, void* cancelData);
ASInt32 PDForwardMemoryReclaim(ASInt32 bytes);
void PDForwardCopyOC(_t_PDDoc* target, _t_PDDoc* source, PDNeighbourCopyProc proc, void* clientData,
                     ASBool nesting);
void PDForwardWordFindersUpdate(_t_PDDoc* doc, ASInt32 kind, ASInt32 first, ASInt32 last,
                                ASErrorCode error, ASInt32 reserved);
void PDForwardScanJBIG2Globals(_t_PDDoc* doc, ASInt32 reserved, ASInt32 first, ASInt32 last,
                               ASInt32 reserved2);
void* PDForwardCollectJBIG2Globals(_t_PDDoc* doc, ASInt32 first, ASInt32 last);
void PDForwardReleaseJBIG2Globals(_t_PDDoc* doc, void* globals);
void PDForwardDropEditContent(_t_PDDoc* doc, ASInt32 first, ASInt32 last);
void PDForwardPurgeDrawingCaches(_t_PDPage* page);
void PDForwardDropContentCache(_t_PDPage* page);
