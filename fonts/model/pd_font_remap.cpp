// The font record's flag for codes rewritten when the font is shown through a temporary GDI font.
#include "fonts/model/pd_font.h"

void PDFontSetCodesRemapped(PDFont font, ASBool flag) {
  if (font != nullptr) font->codesRemapped = flag ? 1 : 0;
}

ASBool PDFontGetCodesRemapped(PDFont font) { return font != nullptr && font->codesRemapped != 0; }
