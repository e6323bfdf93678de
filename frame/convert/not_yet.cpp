// Entries of the page, font and colour operations the conversion calls that their layers do not
// build yet: notices do nothing, queries answer "none".
#include "frame/convert/convert_layer.h"

KVObject PDFontGetEngineFontObject(PDFont) { return nullptr; }
ASInt32 KVFontDictGetFontType(KVObject) { return 0; }
ASUns32 KVFontDictGetEmbeddingPermissions(KVObject) { return 0; }
void PrintPortClearConversionMarker() {}
