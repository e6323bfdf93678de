// The writing script a font's engine font reports for its TrueType build: what the script lookup
// falls back on for a simple font without an encoding that names its script.
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_text_convert.h"

ASScript PDFontGetTrueTypeWritingScript(PDFont font) {
  if (!font) return kASScriptNone;
  ASInt32 handle = -1;
  // A font the engine cannot build has no script to report; the lookup goes on without one.
  if (ASCatchToCode([&] { handle = PDFontGetEngineFont(font); }) || handle == -1)
    return kASScriptNone;
  Tessel_NT_MT::CKVFontDict built;
  EngineFontGetTrueType(handle, nullptr, &built, nullptr, nullptr, nullptr, nullptr);
  if (!built.IsSet()) return kASScriptNone;
  return KVFontGetWritingScript(built);
}
