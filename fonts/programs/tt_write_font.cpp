// A PDF font's embedded TrueType program written into a file under a new name.
#include "cos/cos.h"
#include "cos/cos_streams.h"
#include "fonts/model/pd_font.h"
#include "fonts/programs/tt_write.h"

ASUns16 PDFontWriteTrueTypeFileUnderName(PDFontRec* font, const char* path, const char* newName) {
  if (font == nullptr) return 0;
  CosObj descriptor = PDFontGetDescriptor(font);
  if (CosObjGetType(descriptor) != CosDict) return 0;
  CosObj program = CosDictGetByString(descriptor, "FontFile2");
  if (CosObjGetType(program) != CosStream) return 0;
  ASStm stm = CosStreamOpenStm(program, 2);
  if (stm == nullptr) return 0;
  bool written = false;
  const ASErrorCode err =
      ASCatchToCode([&] { written = WriteTrueTypeFileUnderName(stm, newName, path); });
  ASStmClose(stm);
  if (err != 0) ASRaise(err);
  return written ? 1 : 0;
}
