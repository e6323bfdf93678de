// Layout features and glyph translators of the font engine stand-in: whether a font has a
// feature for a script, the single substitutions of a feature applied to the glyphs of a font
// instance (from the font's GSUB table), and the character codes of a glyph under an encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/kernova/kernova.h"

// HasFeature(font, out flag, feature tag, language tag, script tag).
using KVFontDictHasFeatureProc = TesselErr (*)(KVObject font, uint8_t* has, uint32_t feature,
                                               uint32_t language, uint32_t script);
// One feature asked of ApplyFeatures: value 0 leaves it out.
struct KVFeatureEntry {
  int32_t value;
  uint32_t feature;
  int32_t reserved1[3];
  uint32_t script;
  int32_t reserved2[4];
};
// The features ApplyFeatures applies, in order.
struct KVFeatureList {
  int32_t count;
  KVFeatureEntry entries[1];  // count entries
};
// ApplyFeatures(instance, buffer of 12-byte glyph records, feature list, out flag): rewrites the
// glyph id that starts each record; the flag tells that a feature was found and applied.
using KVFontInstanceApplyFeaturesProcV2 = TesselErr (*)(KVObject instance, TesselSharedBuff glyphs,
                                                        const void* features, uint8_t* applied);
// A translator of a font and an encoding (may be null: the font's own).
using KVTranslatorNewTranslatorProc = TesselErr (*)(KVObject* out, KVObject font,
                                                    KVObject encoding);
// The codes of a glyph into codes (room bytes); done is 0 when the glyph has none.
using KVTranslatorTranslateGlyphIDProc = TesselErr (*)(KVObject translator, uint8_t* done,
                                                       int32_t glyph, uint8_t* codes, int32_t room,
                                                       int32_t* length, int32_t reserved);

namespace kernova {

// The glyph substitutions of a feature's single-substitution lookups (also inside extension
// lookups) in lookup order, composed into one map, from the bytes of a GSUB table. The script
// "DFLT" (or "dflt") is the table's default script; a script the table lacks falls back to the
// first script whose default language system has the feature. True when the feature is there.
// Bad offsets end the walk; the work done is bounded whatever the table says.
bool GsubSingleSubstitutions(const uint8_t* data, size_t size, uint32_t feature, uint32_t script,
                             std::map<uint16_t, uint16_t>* out);
// The tags of a GSUB table's feature list, each once, in the list's order.
std::vector<uint32_t> GsubFeatureTags(const uint8_t* data, size_t size);

struct Font;
// The font's GSUB table, read once per query; empty when it has none.
std::vector<uint8_t> GsubOf(const Font& font);
// The font whose tables a font stands on: a composite font's first component.
const Font* TablesOf(const Font* font);

}  // namespace kernova
