// The PostScript name of a font: the name a job downloaded the font under, when that is another
// font's (a substitute sent as the base font it was made from).
#include <cstring>

#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_private.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"

void PDFontSetPSName(PDFont font, const char* name) {
  if (!font) ASRaise(kASErrBadParm);
  if (!name || !*name || std::strcmp(name, PDFontNameText(font)) == 0) {
    font->psName = nullptr;
    return;
  }
  if (!font->owner) ASRaise(kASErrBadParm);
  // Interned with the alias names, so the text lives as long as the document's resources.
  ASStringPool* pool = font->owner->aliasPool;
  ASUns16 bucket = 0;
  ASInt32 id = ASStringPoolLookup(pool, name, &bucket);
  if (id < 0) id = ASStringPoolAdd(pool, name, bucket);
  font->psName = ASStringPoolGet(pool, id);
}
