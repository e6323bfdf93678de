// Typed font-engine calls of glyph runs, show strings and composite fonts.
#include "postscript/job/ps_glyph_run_engine.h"

#include <cstdlib>
#include <cstring>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_holders.h"
#include "postscript/job/ps_font_engine_wrappers.h"

namespace {

// The wrappers carry on after a noted error and answer from their out variables, so each of those
// is set to 0 or null before its call.
void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

// The engine's design-vector record of a font instance: {0, 15, 0}.
struct DesignVectorRecord {
  int32_t words[3] = {0, 15, 0};
};

// More glyph ids than this for one string is an engine fault, not a count to allocate.
constexpr int32_t kMaxGlyphIds = 1 << 24;

// Release procedure for the calloc block that KVFontInstanceApplyFeatures puts into a shared
// buffer.
void FreeBlock(void* data) { std::free(data); }

}  // namespace

int32_t KVEncodingGetWhichPreDefined(KVObject encoding) {
  TesselProcs procs = GetKVEncodingProcs();
  // A null encoding answers 0 like a built-in one, so the glyph-run code treats both as not
  // predefined.
  if (!procs || !encoding) return 0;
  int32_t which = 0;
  Note(TesselSlot<psglyph_engine::GetWhichPreDefinedProc>(
      procs, KVEncodingSlot::GetWhichPreDefined)(encoding, &which));
  return which;
}

CKVObjectRef KVEncodingGetCMap(KVObject encoding) {
  TesselProcs procs = GetKVEncodingProcs();
  if (!procs || !encoding) return {};
  KVObject cmap = nullptr;
  Note(TesselSlot<psglyph_engine::EncodingGetCMapProc>(procs, KVEncodingSlot::GetCMap)(encoding,
                                                                                       &cmap));
  return CKVObjectRef(cmap, true);
}

int32_t KVCMapGetWritingDirection(KVObject cmap) {
  TesselProcs procs = GetKVCMapProcs();
  if (!procs || !cmap) return 0;
  int32_t direction = 0;
  Note(TesselSlot<psglyph_engine::CMapGetWritingDirectionProc>(
      procs, KVCMapSlot::GetWritingDirection)(cmap, &direction));
  return direction;
}

CKVObjectRef KVTranslatorNew(KVObject font, KVObject encoding) {
  TesselProcs procs = GetKVTranslatorProcs();
  // Just the font is required here; a null encoding is passed to the engine as it is.
  if (!procs || !font) return {};
  KVObject out = nullptr;
  Note(TesselSlot<psglyph_engine::NewTranslatorProc>(procs, KVTranslatorSlot::NewTranslator)(
      &out, font, encoding));
  return CKVObjectRef(out, true);
}

int32_t KVTranslatorTranslateGlyphID(KVObject translator, int32_t glyph, uint8_t* codes,
                                     int32_t capacity) {
  TesselProcs procs = GetKVTranslatorProcs();
  // PSFontEmitGlyphRun calls this with the room left in its buffer; without room the engine is not
  // asked.
  if (!procs || !translator || capacity <= 0) return 0;
  uint8_t done = 0;
  int32_t length = 0;
  Note(TesselSlot<psglyph_engine::TranslateGlyphIDProc>(procs, KVTranslatorSlot::TranslateGlyphID)(
      translator, &done, glyph, codes, capacity, &length, 0));
  if (!done || length < 0) return 0;
  // The length is cut to the room given, so a caller can add it to its write position without
  // passing the buffer's end: room 3 and length 5 give 3.
  return length > capacity ? capacity : length;
}

CKVObjectRef KVFontInstanceNewWithMode(KVObject font, int32_t writingMode, KVObject encoding) {
  TesselProcs procs = GetKVFontInstanceProcs();
  if (!procs || !font) return {};
  // This engine reads the writing mode from the encoding's CMap, not from the matrix.
  (void)writingMode;
  const float matrix[6] = {1, 0, 0, 1, 0, 0};
  DesignVectorRecord record;
  KVObject out = nullptr;
  Note(TesselSlot<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance)(
      &out, font, matrix, encoding, &record));
  return CKVObjectRef(out, true);
}

bool KVFontInstanceCodesToGlyphIDs(KVObject instance, const uint8_t* codes, int32_t length,
                                   int32_t width, std::vector<int32_t>* ids) {
  ids->clear();
  if (!instance || !codes || length <= 0 || (width != 1 && width != 2)) return false;
  // An incomplete code at the end is dropped: 5 bytes at width 2 give two codes.
  for (int32_t at = 0; at + width <= length; at += width) {
    // Bytes 0x12 0x34 at width 2 make code 0x1234.
    const uint32_t code = width == 2 ? (uint32_t{codes[at]} << 8) | codes[at + 1] : codes[at];
    // A code without a glyph adds 0, so ids stays in step with the codes.
    ids->push_back(KVFontInstanceGetGlyphID(instance, code));
  }
  return true;
}

bool KVFontDictHasFeature(KVObject font, uint32_t feature, uint32_t script) {
  TesselProcs procs = GetKVFontDictProcs();
  if (!procs || !font) return false;
  uint8_t has = 0;
  // The language tag is passed as 0; feature and script alone vary between calls.
  Note(TesselSlot<psglyph_engine::HasFeatureProc>(procs, KVFontDictSlot::HasFeature)(
      font, &has, feature, 0, script));
  return has != 0;
}

void KVFontInstanceApplyFeatures(KVObject instance, const KVFeatureRecord& record,
                                 std::vector<int32_t>* ids) {
  TesselProcs procs = GetKVFontInstanceProcs();
  // The upper limit keeps the size below at 201,326,592 bytes or less, so the multiplication by 12
  // cannot overflow.
  if (!procs || !instance || ids->empty() || ids->size() > size_t{kMaxGlyphIds}) return;
  const size_t size = ids->size() * 12;
  void* data = std::calloc(size, 1);
  if (!data) return;
  auto* bytes = static_cast<uint8_t*>(data);
  // Each id fills the first 4 bytes of its 12-byte record and the other 8 stay zero from calloc.
  // The third id, for example, starts at byte 24.
  for (size_t i = 0; i < ids->size(); ++i) std::memcpy(bytes + 12 * i, &(*ids)[i], 4);
  CTesselSharedBuffer buffer(size, data, &FreeBlock, 0);
  if (!buffer.Get()) return;
  uint8_t applied = 0;
  Note(TesselSlot<psglyph_engine::ApplyFeaturesProc>(procs, KVFontInstanceSlot::ApplyFeatures)(
      instance, buffer.Get(), &record, &applied));
  // When the engine reports nothing applied, ids keeps its values.
  if (!applied) return;
  const auto* out = static_cast<const uint8_t*>(buffer.Data());
  // As many ids are read back as were sent, so the result has one glyph for each original one and
  // callers can keep their positions by index.
  for (size_t i = 0; i < ids->size(); ++i) std::memcpy(&(*ids)[i], out + 12 * i, 4);
}
