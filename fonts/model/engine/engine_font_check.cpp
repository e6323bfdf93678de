// The conversion's font check over the engine font handles: the font is built first, so a font
// the check meets before any text showed it still answers for the engine font it will get.
#include "fonts/model/engine/engine_font_check.h"

#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_queries.h"
#include "support/core/as_errors.h"

ASUns32 PDFontBuildTrueType(PDFont font) {
  if (!font) ASRaise(kASErrBadParm);
  PDFontGetEngineFont(font);
  return font->flags;
}

ASUns32 PDFontHasEngineFlag(PDFont font) {
  return PDFontBuildTrueType(font) & kPDFontEngineStandsIn;
}

void PDFontGetEngineName(PDFont font, char* buffer, ASInt32 size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  PDFontBuildTrueType(font);
  PDFontGetUsedFontName(font, buffer, size, nullptr);
  buffer[size - 1] = '\0';
}

KVObject PDFontGetEngineFontObject(PDFont font) {
  if (!font) return nullptr;
  const EngineFontRecord* record = EngineFontHandleFind(PDFontGetEngineFont(font));
  return record ? record->font.Get() : nullptr;
}

ASInt32 KVFontDictGetFontType(KVObject font) {
  if (!font) return 0;
  switch (font_engine::Technology(Tessel_NT_MT::CKVFontDict(font, false))) {
    case kKVTechType1:
    case kKVTechTrueType:
    case kKVTechOther:
      return 1;
    case kKVTechCID:
      return 2;
    case kKVTechComposite:
      return 3;
    default:
      return 0;
  }
}

ASUns32 KVFontDictGetEmbeddingPermissions(KVObject font) {
  if (!font) return 0;
  return static_cast<ASUns32>(font_engine::Permissions(Tessel_NT_MT::CKVFontDict(font, false)));
}
