// What the conversion and its print client call in the page, font and colour layers beyond what
// those layers declare already; tests link fakes of them in their place.
#pragma once

#include "frame/documents/doc_layer.h"
#include "platform/kernova/kernova.h"

// ---- Page model ----
// The box that the document assigns to a use (0 or 1).
void PDPageGetBoxForUse(PDPage page, ASInt32 use, ASFixedRect* box);

// ---- Font model ----
// Records a font problem once per document.
void PDDocRecordFontWarning(PDDoc doc, ASErrorCode code, const char* fontName);
PDDoc PDFontGetDoc(PDFont font);
PDFont PDFontGetDescendant(PDFont font, ASInt32 index);
ASUns8 PDFontGetSynthStyle(PDFont font);
// The bit 0x40000 of the font's flags: set while its font-engine font is built.
ASUns32 PDFontHasEngineFlag(PDFont font);
// The name of the font that the font engine uses for the font, cut and terminated.
void PDFontGetEngineName(PDFont font, char* buffer, ASInt32 size);
// Borrowed: the font engine's font object behind the font's engine-font handle, or null.
KVObject PDFontGetEngineFontObject(PDFont font);
// Whether the thread's font sets hold a font of that name.
ASBool PDFontFindInThreadSets(const char* name, ASUns32 flags);

// ---- Font engine ----
// 0 when the font has no font type.
ASInt32 KVFontDictGetFontType(KVObject font);
ASUns32 KVFontDictGetEmbeddingPermissions(KVObject font);

// ---- Colour settings ----
// The first argument of every ICC profile the thread's colour settings make.
void CoreSetProfileOptionValue(ASInt32 value);
// Defined by frame/core: back to the thread's colour settings before the job.
void CoreResetColorSettings();
