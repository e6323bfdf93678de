// The cached answer to whether a font carries its own program. Kept apart from the presence
// test, so a stand-in of this answer can take its place without the export.
#include "fonts/model/pd_font_programs.h"

ASInt32 PDFontIsEmbedded(PDFont font) {
  PDFontValidate(font);
  if (font->embeddedState == 1) return 1;
  if (font->embeddedState == 2) return 0;
  const ASBool found = PDFontFindProgram(font);
  font->embeddedState = found ? 1 : 2;
  return found;
}
