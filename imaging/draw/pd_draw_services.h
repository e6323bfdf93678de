// Services of the page drawing front end that other layers call on their own: the fonts a page
// uses, page and annotation tests, forms begun for page walks and the null port of those walks.
#pragma once

#include "cos/cos.h"
#include "document/pd_page.h"
#include "document/pd_page_resources.h"
#include "fonts/model/pd_font.h"
#include "frame/grafon/grafon_port_ref.h"

struct IPMachine;
struct IPXObjectRecord;

// Told about each font once; answering false ends the walk.
using PDPageFontEnumProc = ASBool (*)(PDFont font, ASInt32 reserved, void* clientData);

// Walks the page's inherited resources, its transparency group and its annotations' appearances
// (only those that print when printableOnly is set), through forms, patterns and Type 3 fonts.
void PDPageEnumFonts(PDPage page, PDPageFontEnumProc proc, void* clientData, ASUns16 printableOnly);

// The page walker behind PDPageEnumFonts.
class FontEnumerator : public ResourceEnumerator {
 public:
  FontEnumerator(ASBool printableOnly, PDPageFontEnumProc proc, void* clientData);
  ~FontEnumerator() override = default;
  void OnFont(CosObj key, CosObj font) override;

 private:
  PDPageFontEnumProc proc_;
  void* clientData_;
};

// True when Contents is a dictionary (not a stream) with an Encrypt key, or an array holding an
// element with one.
ASBool PDPageContentsHaveEncryptKey(PDPage page);
// Begins a form record for a walk with XObject painting off; true when it was not begun.
ASBool PDPageBeginFormForWalk(const IPXObjectRecord* record, IPMachine* machine);
// A Watermark annotation without the Hidden flag.
ASBool PDAnnotIsVisibleWatermark(CosObj annot);
// True when the font's FontDescriptor has a FontFile3 stream whose Subtype is OpenType.
ASBool PDFontIsOpenTypeCFF(CosObj fontDict);

// The colour table of a bitmap as 256 RGB triples: the bitmap port's image's indexed space gives
// its entries (bytes 1 to 3 of each 4-byte entry), white fills the rest. At most 256 entries are
// copied. False when the port, image, space, table or entry count is missing.
ASUns16 GrafonRasterPortReadPalette(void* unused, intptr_t bitmap, ASUns8* rgb);

// ---- Small graphics-manager calls of the drawing front end; errors are noted ----
int32_t GrafonPortOptionsQuery(const CGrafonPortRef& port);  // PortOptions (port, 0, 0): the word
void GrafonPortRect(const CGrafonPortRef& port, float x0, float y0, float x1, float y1);
// Calls the third procedure of the holder's table with (object, flag).
void GrafonHolderCallFlag(const CTesselContainerRef& holder, ASUns8 flag);
// A count and up to 32 plate holders.
struct GrafonPlateList {
  ASInt32 count = 0;
  CTesselContainerRef plates[32];
};
// Copies the count and every holder (each copy adds a reference and takes the table).
void GrafonPlateListCopy(GrafonPlateList& to, const GrafonPlateList& from);
