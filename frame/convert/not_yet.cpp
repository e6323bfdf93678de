// Entries of the page, font and colour operations the conversion calls that their layers do not
// build yet: notices do nothing, everything whose result a caller needs raises 0x40000001.
#include "frame/convert/convert_layer.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

}  // namespace

ASUns32 PDFontHasEngineFlag(PDFont) { NotYet(); }
void PDFontGetEngineName(PDFont, char*, ASInt32) { NotYet(); }
KVObject PDFontGetEngineFontObject(PDFont) { return nullptr; }
ASInt32 KVFontDictGetFontType(KVObject) { return 0; }
ASUns32 KVFontDictGetEmbeddingPermissions(KVObject) { return 0; }
void PrintPortClearConversionMarker() {}
