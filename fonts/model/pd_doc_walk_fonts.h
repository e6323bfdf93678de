// The fonts of a document: its font records, and the fonts a page range uses.
#pragma once

#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"

// Stops when the procedure answers false; descendant fonts of composite fonts are skipped.
using PDDocFontEnumProc = ASBool (*)(PDFont font, ASInt32 zero, void* clientData);
void PDDocEnumFonts(PDDoc doc, PDDocFontEnumProc proc, void* clientData);
// The same, for neighbours that know it by this name.
void PDDocEnumFontRecords(PDDoc doc, PDDocFontEnumProc proc, void* clientData);

struct PDFontRec;
struct ASProgressMonitorRec;
// What the font procedure learns of a font besides the font itself.
struct PDFontEnumInfoRec {
  ASInt32 reserved;  // 0
  ASBool inForm;     // the font also serves the interactive form
};
// True to go on.
using PDDocRangeFontProc = ASBool (*)(PDFontRec* font, PDFontEnumInfoRec* info, void* clientData);
// Reports each font used on pages first..last (-3 all pages, -2 the last page) once, nested forms
// included; the monitor may be null.
void PDDocEnumFontsInRange(PDDoc doc, ASInt32 first, ASInt32 last, PDDocRangeFontProc proc,
                           void* clientData, const ASProgressMonitorRec* monitor,
                           void* monitorData);
void PDDocEnumFontsInPageRange(PDDoc doc, ASInt32 first, ASInt32 last, PDDocRangeFontProc proc,
                               void* clientData, const ASProgressMonitorRec* monitor,
                               void* monitorData);
// The walk over one page's fonts (resources and nested forms), which the drawing front end
// fills when it starts; until then the range walk raises 0x40000001.
using PDPageFontVisitProc = ASBool (*)(PDFontRec* font, void* clientData);
struct PDDocFontWalkProcs {
  void (*pageEnumFonts)(PDPage page, PDPageFontVisitProc proc, void* clientData);
};
// Process-wide; null restores the unfilled table.
void PDDocSetFontWalkProcs(const PDDocFontWalkProcs* procs);
// The same walk without a monitor, for a procedure that learns nothing besides the font; flags
// are not read.
void PDDocEnumFontsRange(PDDoc doc, ASInt32 first, ASInt32 last,
                         ASBool (*proc)(PDFontRec* font, void* clientData), void* clientData,
                         ASUns32 flags);
