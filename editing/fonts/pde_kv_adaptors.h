// The font-engine calls of the system fonts and encodings, each one procedure of the engine: a
// returned error becomes the thread's pending binder error and the call answers what it was given
// to start with (0, false, empty). A font holder that is empty answers the same.
#pragma once

#include <vector>

#include "fonts/model/pd_font_engine.h"
#include "frame/fontengine/kv_client.h"
#include "support/core/as_types.h"

namespace pde_kv {

using Tessel_NT_MT::CKVFontDict;

// Engine fonts are described as these; the engine does not declare every signature itself.
struct FontDesc {
  ASUns32 flags = 0;
  ASInt16 stemV = 0, capHeight = 0, xHeight = 0;
  float italicAngle = 0;
};

ASInt32 Technology(const CKVFontDict& font);
ASInt32 FontType(const CKVFontDict& font);
ASInt32 Permissions(const CKVFontDict& font);
ASInt32 WritingScript(const CKVFontDict& font);
ASInt32 NumGlyphs(const CKVFontDict& font);
ASInt32 NumDesignAxes(const CKVFontDict& font);
ASBool HasOutlines(const CKVFontDict& font);
ASBool UsesStandardEncoding(const CKVFontDict& font);
ASBool HasPropRoman(const CKVFontDict& font);
std::vector<ASInt32> CodePages(const CKVFontDict& font);
ASBool ListsCodePage(const CKVFontDict& font, ASInt32 codePage);
ASBool HasCmap(const CKVFontDict& font, ASInt32 platform, ASInt32 encoding, ASInt32 format);
ASBool GetFontDesc(const CKVFontDict& font, FontDesc* out);
// The horizontal line metrics: descent, ascent and line gap, in the engine's own unit.
ASBool GetHorizontalMetrics(const CKVFontDict& font, float out[3]);
// The engine answers x0, y0, x1, y1 in ems with y upwards; this gives them with y downwards
// (y0 the top, negated), as the font objects read them.
ASBool GetFontBBoxDown(const CKVFontDict& font, float box[4]);
ASBool GetWinLogFont(const CKVFontDict& font, KVLogFontA* out);
// Fills count floats; false when the engine set none.
ASBool GetDefaultDesignVector(const CKVFontDict& font, float* vector);
ASInt32 NumComposedComponents(const CKVFontDict& font);
ASBool GetNthComposedMatrix(const CKVFontDict& font, ASInt32 n, float matrix[6]);
// The composite font's mapping data: asked with a null buffer for its size, then filled; present
// is set when the engine has data.
ASBool GetComposedCFMA(const CKVFontDict& font, void* buffer, ASInt32* size, ASBool* present);
// The UTF-16 full name (host order), terminated; false when the engine gave none.
ASBool GetFullNameUnicode(const CKVFontDict& font, ASUns16* buffer, ASInt32 units);
// The translation of UTF-16 text through a code page into bytes; false when the engine cannot.
ASBool TranslateFromUnicode(ASInt32 codePage, const ASUns16* text, char* out, ASInt32 size);

// A font instance at size 1000 over an encoding (may be empty).
// An instance at size 1000; a vertical one places glyphs below their vertical origin.
CKVObjectRef NewInstance1000(const CKVFontDict& font, const CKVObjectRef& encoding,
                             bool vertical = false);
// A glyph's box in the instance (left, bottom, right, top); false when the engine gives none.
bool InstanceGlyphBox(const CKVObjectRef& instance, ASInt32 glyph, float box[4]);
ASInt32 InstanceGlyphID(const CKVObjectRef& instance, ASUns32 code);
float InstanceWidth(const CKVObjectRef& instance, ASUns32 code);
// A translator of the font's glyphs to Unicode (the engine's predefined encoding 12); empty when
// the engine cannot make one.
CKVObjectRef NewUnicodeTranslator(const CKVFontDict& font);
// Bytes of UTF-16BE the glyph stands for, at most room; 0 when the engine knows none.
ASInt32 TranslateGlyph(const CKVObjectRef& translator, ASUns32 glyph, ASUns8* out, ASInt32 room);

// The engine's glyph access for the default script; empty when the engine gives none.
CKVObjectRef NewGlyphAccess(const CKVFontDict& font);
ASInt32 NumAccessPaths(const CKVObjectRef& access, ASUns32 glyph);
// The path's UTF-16BE bytes (0 when it has none or they do not fit room) and its feature tags.
ASInt32 NthAccessPath(const CKVObjectRef& access, ASUns32 glyph, ASInt32 n, ASUns8* out,
                      ASInt32 room, ASUns32* features, ASInt32 featureRoom, ASInt32* featureCount);

}  // namespace pde_kv

// The signatures of engine members this layer calls that the engine's header leaves out.
using KVTranslatorNewTranslatorProc = TesselErr (*)(KVObject* out, KVObject font,
                                                    KVObject encoding);
using KVTranslatorTranslateGlyphIDProc = TesselErr (*)(KVObject translator, uint8_t* done,
                                                       int32_t glyph, uint8_t* codes, int32_t room,
                                                       int32_t* length, int32_t flags);
using KVFontDictGetFontDescProc = TesselErr (*)(KVObject font, KVFontDesc* out);
using KVFontDictGetBoolProc = TesselErr (*)(KVObject font, uint8_t* out);
using KVFontDictGetDefaultDesignVectorProc = TesselErr (*)(KVObject font, float* vector,
                                                           uint8_t* set);
using KVFontDictGetComposedCFMAProc = TesselErr (*)(KVObject font, void* buffer, int32_t* size,
                                                    uint8_t* present);
