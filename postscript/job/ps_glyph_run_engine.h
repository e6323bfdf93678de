// Typed font-engine calls of glyph-run showing, show-string mapping and composite fonts: encoding
// and CMap questions, the glyph translator, font instances that give several glyph ids, vertical
// features and the emitter of text. Like the download's wrappers they bind lazily, note a returned
// error object as the thread's pending binder error and never raise; an interface that cannot be
// bound answers 0, false or an empty holder.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_client.h"

namespace psglyph_engine {

using GetWhichPreDefinedProc = TesselErr (*)(KVObject encoding, int32_t* which);
using EncodingGetCMapProc = TesselErr (*)(KVObject encoding, KVObject* cmap);
using CMapGetWritingDirectionProc = TesselErr (*)(KVObject cmap, int32_t* direction);
using NewTranslatorProc = TesselErr (*)(KVObject* out, KVObject font, KVObject encoding);
// TranslateGlyphID(translator, out flag, glyph id, buffer, room, out length, 0).
using TranslateGlyphIDProc = TesselErr (*)(KVObject translator, uint8_t* done, int32_t glyph,
                                           uint8_t* codes, int32_t room, int32_t* length,
                                           int32_t reserved);
// HasFeature(font, out flag, feature tag, language tag, script tag).
using HasFeatureProc = TesselErr (*)(KVObject font, uint8_t* has, uint32_t feature,
                                     uint32_t language, uint32_t script);
// ApplyFeatures(instance, glyph buffer of 12-byte items, feature record, out flag).
using ApplyFeaturesProc = TesselErr (*)(KVObject instance, TesselSharedBuff glyphs,
                                        const void* record, uint8_t* applied);

}  // namespace psglyph_engine

// Four-letter tags as the engine reads them.
constexpr uint32_t KVTag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

// The feature record of vertical writing: {count 1, 1, "vert", 0, 0, 0, "dflt", four zeros}.
struct KVFeatureRecord {
  int32_t count = 1;
  int32_t one = 1;
  uint32_t feature = KVTag("vert");
  int32_t zeros1[3] = {0, 0, 0};
  uint32_t script = KVTag("dflt");
  int32_t zeros2[4] = {0, 0, 0, 0};
};

// 0 (none or built-in) when the encoding is not one of the engine's predefined ones.
int32_t KVEncodingGetWhichPreDefined(KVObject encoding);
// The CMap of a CMap encoding, held; empty for other encodings.
CKVObjectRef KVEncodingGetCMap(KVObject encoding);
int32_t KVCMapGetWritingDirection(KVObject cmap);
CKVObjectRef KVTranslatorNew(KVObject font, KVObject encoding);
// Bytes written into codes; 0 when the glyph has no code.
int32_t KVTranslatorTranslateGlyphID(KVObject translator, int32_t glyph, uint8_t* codes,
                                     int32_t capacity);
// A font instance with the identity matrix, the writing mode and the encoding.
CKVObjectRef KVFontInstanceNewWithMode(KVObject font, int32_t writingMode, KVObject encoding);
// The glyph ids of a string of codes of width bytes each (1 or 2, big-endian) through a font
// instance, one glyph per code, into ids (emptied first).
bool KVFontInstanceCodesToGlyphIDs(KVObject instance, const uint8_t* codes, int32_t length,
                                   int32_t width, std::vector<int32_t>* ids);
bool KVFontDictHasFeature(KVObject font, uint32_t feature, uint32_t script);
void KVFontInstanceApplyFeatures(KVObject instance, const KVFeatureRecord& record,
                                 std::vector<int32_t>* ids);
