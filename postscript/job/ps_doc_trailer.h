// The document trailer, the DSC font lines and the font download driver: when a PDF font is
// downloaded and under which PostScript name, the job's record of downloaded fonts, and the
// process colours the trailer reports.
#pragma once

#include "fonts/model/pd_font.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_font_download_error.h"

struct CPDRes;

// A value of the controller's pageFonts table (the table holds a pointer to it), keyed by the
// font's engine font.
struct PSPageFontEntry {
  ASAtom name;  // the PostScript name the font was downloaded or recorded under
  PDFont font;
  ASInt32 saveLevel;
  ASInt16 mode;
  ASUns16 flags;  // kPSPageFont*
};
enum : ASUns16 {
  kPSPageFontSeen = 1,
  kPSPageFontDownloaded = 2,
  kPSPageFontEncoded = 4,
  kPSPageFontRecorded = 8,  // recorded without a download
};

// Download modes; they match the walk modes of the resource tree.
enum : ASInt32 {
  kPSFontModeSetup = 0,
  kPSFontModePage = 1,
  kPSFontModeNever = 2,
  kPSFontModeOnDemand = 3,
  kPSFontModeFirstUse = 4,
};


// Borrowed: the controller's entry of font, or null (also for a font without an engine font).
PSPageFontEntry* PSFindPageFont(PDPrintController controller, PDFont font);
// The font's mark in fontUse: 1 supplied, 0 needed or absent.
ASInt32 PSFontUseMark(PDPrintController controller, PDFont font);
// Records font in fontUse with mark (0 or 1) unless it is there already.
void PSNoteFontUse(PDPrintController controller, PDFont font, ASInt32 mark);

// True when name (length bytes) starts with six capitals A-Z and "+".
ASBool PSNameHasSubsetTag(const char* name, ASInt32 length);
// The font's own BaseFont or that of its first descendant carries a subset tag.
ASBool PSFontHasSubsetTag(PDFont font);

ASInt32 PSFontDownloadMode(PDFont font, const CPDRes* node, const PDPrintParams* params);
ASAtom PSFontResourceName(PDFont font, ASInt32 mode, PDPrintController controller);
ASAtom PSFontResourceName(PDFont font, ASInt32 mode, const PDPrintParams* params);
// "%%BeginResource: font <name>\n" for a simple font's download, under the name the trailer's
// font lines give it (PSWriteFontComment), so that the lists name what the job supplies.
void PSBeginFontResource(PDFont font, const PDPrintParams* params, ASStm stream);
// The PDF font of a font dict in doc's resources, built with "Helvetica" as its fallback name.
PDFont PSAcquirePDFont(PDDoc doc, CosObj fontDict);
// The document of a resource node: the job's when the node's object belongs to it.
PDDoc PSResourceNodeDoc(PDPrintController controller, const CPDRes* node);

// The global-VM bracket lines (nothing in EPS or at level 1).
void PSEmitGlobalVMOpen(PDPrintController controller);
void PSEmitGlobalVMClose(PDPrintController controller);

// A name in a DSC comment: as it stands when every byte is printable ASCII, else DSC text.
void PSPutCommentName(ASStm stream, const char* name);
// "<prefix> <name>\n": names outside the printable ASCII range go out as DSC text.
void PSWriteFontComment(PDFont font, PDPrintController controller, ASStm stream,
                        const char* prefix);
// True when it downloaded the font or recorded it for download on demand; estimate (may be null)
// grows by the VM the download used.
ASBool PSDownloadFont(PDPrintController controller, ASInt32* estimate, CPDRes* node, PDFont font,
                      ASInt32 mode);
ASBool PSDownloadFontOnDemand(PDFont font, PDPrintController controller, ASInt32* estimate);
// Makes the node's first page the page resources are written for (document setup walk only).
void PSEnsureResourcePage(CPDRes* node, PDPrintController controller);
// Sets the process-colour bits of the colorants of a Separation or DeviceN space.
void PSNoteProcessColors(PDPrintController controller, CosObj colorSpace);
