// Thin queries of engine fonts for the font list, the CJK substitution and the host fonts: each
// calls one engine procedure, notes a returned error as the thread's pending binder error and
// answers the given default when the font or the interface is missing.
#pragma once

#include <string>

#include "frame/fontengine/kv_client.h"
#include "support/core/as_types.h"

namespace font_engine {

using Tessel_NT_MT::CKVFontDict;

ASInt32 Technology(const CKVFontDict& font);  // -1 without an answer
ASInt32 Permissions(const CKVFontDict& font);
ASBool HasOutlines(const CKVFontDict& font);
ASInt32 NumGlyphs(const CKVFontDict& font);
ASInt32 WeightClass(const CKVFontDict& font);
ASInt32 Style(const CKVFontDict& font);
ASBool HasCmap(const CKVFontDict& font, ASInt32 platform, ASInt32 encoding);
ASBool FontBBox(const CKVFontDict& font, float box[4]);
ASBool WinLogFont(const CKVFontDict& font, KVLogFontA* out);
// The PostScript name, empty when there is none.
std::string Name(const CKVFontDict& font);
// Code pages with the engine's own codes (-9999 to -9996) read as 932, 936, 949, 950.
ASBool HasCodePage(const CKVFontDict& font, ASInt32 codePage);

// Technology 3 without outlines, and with them.
ASBool IsBitmapOnly(const CKVFontDict& font);
ASBool IsTech3Outline(const CKVFontDict& font);
// Outlines usable: bit 1 of the permissions and outlines, never a technology-3 outline font.
ASBool PermitsOutlines(const CKVFontDict& font);

// The glyph and glyph count of a code in an instance of the font under its own encoding; false
// when no instance could be made.
ASBool CodeGlyphs(const CKVFontDict& font, ASUns32 code, ASInt32* glyph, ASInt32* count);

// The font a copy or synthetic font was made from; empty when there is none.
CKVFontDict ShadowFont(const CKVFontDict& font);
ASInt32 NumComposedComponents(const CKVFontDict& font);
ASInt32 NumDesignAxes(const CKVFontDict& font);
// The font's default design vector into room for NumDesignAxes values; false when it has none.
ASBool DefaultDesignVector(const CKVFontDict& font, float* vector);

// A copy of the font (sharing its program) under a new name; empty on failure.
CKVFontDict CopyNamed(const CKVFontDict& font, const char* name);

// Client values kept with the font dict under a key (not with its copies). Get answers false for
// a key never set.
ASBool SetValue(const CKVFontDict& font, const char* key, ASInt32 value);
ASBool GetValue(const CKVFontDict& font, const char* key, ASInt32* out);

}  // namespace font_engine
