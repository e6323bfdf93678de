// A PDF font's embedded TrueType program written into a file under a new name.
#include "cos/cos.h"
#include "cos/cos_streams.h"
#include "fonts/model/pd_font.h"
#include "fonts/programs/tt_write.h"

ASUns16 PDFontWriteTrueTypeFileUnderName(PDFontRec* font, const char* path, const char* newName) {
  if (font == nullptr) return 0;
  bool written = false;
  // A damaged descriptor or program only means no file: the caller falls back to other fonts.
  ASCatchToCode([&] {
    CosObj descriptor = PDFontGetDescriptor(font);
    if (CosObjGetType(descriptor) != CosDict) return;
    CosObj program = CosDictGetByString(descriptor, "FontFile2");
    if (CosObjGetType(program) != CosStream) return;
    ASStm stm = CosStreamOpenStm(program, 2);
    if (stm == nullptr) return;
    written = WriteTrueTypeFileUnderName(stm, newName, path);
    ASStmClose(stm);
  });
  return written ? 1 : 0;
}
