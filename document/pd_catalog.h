// Catalog settings (page mode and layout, full screen, open action, reading direction, tagging,
// append-only signatures), the document's extra view rotation, its fonts, and Info access.
#pragma once

#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "support/core/as_functable.h"

// Page modes; 5 is not used.
enum : ASInt16 {
  kPDPageModeNone = 0,
  kPDUseNone = 1,
  kPDUseThumbs = 2,
  kPDUseBookmarks = 3,
  kPDFullScreen = 4,
  kPDUseOC = 6,
  kPDUseAttachments = 7,
};
using PDPageMode = ASInt16;
using PDLayoutMode = ASInt16;

CosObj PDDocGetViewerPreferences(PDDoc doc);  // null when absent
// Made as a direct dictionary when absent or not a dictionary.
CosObj PDDocAcquireViewerPreferences(PDDoc doc);
ASBool PDDocIsLeftToRight(PDDoc doc);
PDPageMode PDDictGetPageMode(CosObj dict, ASAtom key);
void PDDictSetPageMode(ASAtom key, CosObj dict, PDPageMode mode);
// The mode shown outside full screen.
PDPageMode PDDocGetPageMode(PDDoc doc);
ASBool PDDocIsFullScreen(PDDoc doc);
void PDDocSetPageMode(PDDoc doc, PDPageMode mode);
void PDDocSetFullScreen(PDDoc doc, ASInt16 on);
PDLayoutMode PDDocGetPageLayout(PDDoc doc);
void PDDocSetPageLayout(PDDoc doc, PDLayoutMode layout);
CosObj PDDocGetOpenAction(PDDoc doc);
void PDDocSetOpenAction(PDDoc doc, CosObj action);  // null removes it
void PDDocRemoveOpenAction(PDDoc doc);
CosObj PDDocGetFormDict(PDDoc doc);
// True when the form's SigFlags has both bits 1 and 2; false for anything malformed.
ASBool PDDocReadAppendOnly(PDDoc doc);
ASBool PDDocGetAppendOnly(PDDoc doc);
void PDDocSetAppendOnly(PDDoc doc, ASInt16 value);
ASBool PDDocIsMarked(PDDoc doc);
ASInt16 PDDocGetViewRotation(PDDoc doc);
// 0, 90, 180 or 270; the boxes of every page in use are renormalised.
void PDDocSetViewRotation(PDDoc doc, ASInt16 rotation);

// The full length of the Info string under the key; a buffer gets at most size - 1 bytes and a
// zero. A CreationDate written with a three-digit year after 19 is repaired in the buffer.
ASInt32 PDDocGetInfo(PDDoc doc, const char* key, char* buffer, ASInt32 size);
// The metadata side's value of an Info key; 0 while the metadata side gives none.
ASInt32 PDDocGetInfoFromXMP(PDDoc doc, const char* key, ASBool infoHasValue, char* buffer,
                            ASInt32 size);

// Entries of the PDModel and CoreTool tables for catalog settings, Info, file specifications
// and name trees; null for other selectors.
ASFuncTableProc PDCatalogPDModelEntry(ASUns32 selector);
ASFuncTableProc PDCatalogCoreToolEntry(ASUns32 selector);

// Adaptors for neighbours that know these by other names.
ASBool PDDocReadsLeftToRight(PDDoc doc);
ASBool PDDocIsTagged(PDDoc doc);
