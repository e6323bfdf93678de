// The font-engine side of glyph runs: code lengths, font instances turning codes into glyph
// records, the engine-font query over the font binding's TrueType build, and the re-encoding of
// codes into one sub-font's codes.
#include <algorithm>
#include <cstring>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/engine/engine_handles.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "imaging/text/ie_glyph_run.h"

namespace {

void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

template <class Proc>
Proc Slot(TesselProcs table, uint32_t slot) {
  return table ? TesselSlot<Proc>(table, slot) : nullptr;
}

// The engine's design-vector record of a font instance: {0, 15, 0}.
struct InstanceOptions {
  int32_t words[3] = {0, 15, 0};
};

KVObject NewInstance(const Tessel_NT_MT::CKVFontDict& font, int32_t vertical, KVObject encoding) {
  auto proc = Slot<KVFontInstanceNewFontInstanceProcV2>(GetKVFontInstanceProcs(),
                                                        KVFontInstanceSlot::NewFontInstance);
  if (!proc || !font.IsSet()) return nullptr;
  // A scale of 1: positions are placed by the builder, not by the instance.
  const float matrix[6] = {1, 0, 0, 1, 0, 0};
  (void)vertical;
  InstanceOptions options;
  KVObject out = nullptr;
  Note(proc(&out, font.Get(), matrix, encoding, &options));
  return out;
}

void ReleaseInstance(KVObject instance) { CKVObjectRef(instance, true); }

int32_t CountGlyphs(KVObject instance, const ASUns8* codes, int32_t byteCount,
                    const IECodeReader& reader) {
  auto proc = Slot<KVFontInstanceGetNumGlyphIDsProc>(GetKVFontInstanceProcs(),
                                                     KVFontInstanceSlot::GetNumGlyphIDs);
  if (!proc || !instance) return 0;
  int64_t total = 0;
  for (int32_t at = 0; at < byteCount;) {
    const int32_t length = reader.Length(codes + at, byteCount - at);
    int32_t n = 0;
    if (TesselErr error = proc(instance, IECodeReader::Value(codes + at, length), &n)) {
      Note(error);
      n = 0;
    }
    if (n > 0) total += n;
    at += length;
  }
  return static_cast<int32_t>(std::min<int64_t>(total, 0x7FFFFFFF));
}

int32_t CodesToGlyphs(KVObject instance, const ASUns8* codes, int32_t byteCount,
                      const IECodeReader& reader, IEGlyphRecord* out, int32_t capacity) {
  TesselProcs procs = GetKVFontInstanceProcs();
  auto count = Slot<KVFontInstanceGetNumGlyphIDsProc>(procs, KVFontInstanceSlot::GetNumGlyphIDs);
  auto glyphOf = Slot<KVFontInstanceGetGlyphIDProc>(procs, KVFontInstanceSlot::GetGlyphID);
  if (!count || !glyphOf || !instance) return 0;
  int32_t filled = 0;
  for (int32_t at = 0; at < byteCount && filled < capacity;) {
    const int32_t length = reader.Length(codes + at, byteCount - at);
    const uint32_t code = IECodeReader::Value(codes + at, length);
    int32_t n = 0;
    if (TesselErr error = count(instance, code, &n)) {
      Note(error);
      n = 0;
    }
    int32_t glyph = 0;
    if (n > 0) Note(glyphOf(instance, code, &glyph));
    // A code of several glyphs repeats its glyph; the engine answers one id per code.
    for (int32_t k = 0; k < n && filled < capacity; ++k)
      out[filled++] = IEGlyphRecord{static_cast<uint32_t>(glyph), 0, 0};
    at += length;
  }
  return filled;
}

int32_t FontTechnology(const Tessel_NT_MT::CKVFontDict& font) {
  auto proc = Slot<KVFontDictGetFontTechnologyProc>(GetKVFontDictProcs(),
                                                    KVFontDictSlot::GetFontTechnology);
  if (!proc || !font.IsSet()) return -1;
  int32_t value = -1;
  if (TesselErr error = proc(font.Get(), &value)) {
    Note(error);
    return -1;
  }
  return value;
}

KVObject PredefinedEncoding(int32_t which) { return KVEncodingNewFromPreDefEncoding(which); }

const IEGlyphEngineProcs kDefaultProcs = {NewInstance,   ReleaseInstance, CountGlyphs,
                                          CodesToGlyphs, FontTechnology,  PredefinedEncoding};

}  // namespace

int32_t IECodeReader::Length(const ASUns8* bytes, int32_t available) const {
  if (available <= 0) return 1;
  int32_t n = fixedLength;
  if (n <= 0)
    n = decoder && decoder->procs->CodeLength
            ? decoder->procs->CodeLength(decoder, bytes, available)
            : 1;
  return n < 1 ? 1 : n > available ? available : n;
}

uint32_t IECodeReader::Value(const ASUns8* bytes, int32_t length) {
  uint32_t value = 0;
  for (int32_t i = 0; i < length && i < 4; ++i) value = value << 8 | bytes[i];
  return value;
}

const IEGlyphEngineProcs& IEGlyphEngineDefaultProcs() { return kDefaultProcs; }

// ---- The engine-font query over the font binding ----

ASUns16 IEEngineFontQueryDefault(ASInt32 engineFont, ASInt32 portKind, IEGlyphRun* fontRun,
                                 IEGlyphRun* valuesRun, IEFontShowInfo* info, void*,
                                 const ASUns8* codes, ASInt32 count, PDFont font,
                                 ASInt32 passWord) {
  Tessel_NT_MT::CKVFontDict built;
  // No value buffer goes in: the build would copy the whole record, whatever the buffer holds.
  EngineFontInfoRecord record{};
  EngineFontStyleRecord style{};
  // The GDI printing path's codes are a private copy that the converter may rewrite.
  const EngineFontShownString shown{const_cast<ASUns8*>(codes), count, font};
  const ASInt32 result = PDFontBuildTrueType(engineFont, portKind, &built, &record, &style, nullptr,
                                             passWord, 0, 0, portKind == 5 ? &shown : nullptr);
  // Without a converter for the port the engine font is shown as it is.
  if (!built.IsSet())
    if (EngineFontRecord* source = EngineFontHandleFind(engineFont)) built = source->font;
  fontRun->fontDict = built;
  valuesRun->encoding = record.encoding;
  valuesRun->fontValueCount = 0;
  if (EngineFontRecord* source = EngineFontHandleFind(engineFont);
      source && valuesRun->fontValues) {
    const auto n = static_cast<int32_t>(
        std::min<size_t>(source->advances.size(), static_cast<size_t>(kIEFontValueCapacity)));
    std::copy(source->advances.begin(), source->advances.begin() + n, valuesRun->fontValues);
    valuesRun->fontValueCount = n;
  }
  info->fontRef = built;
  info->fontSet = nullptr;
  info->skew = 0;
  info->word = 0;
  info->showFlags = style.flags & 0xF;
  return result != 0 ? 1 : 0;
}

// ---- Re-encoding ----

void KVCMapReencode(const PDFontEncodingTable*, CMapRec* codeMap, const ASUns8** codes,
                    const float** advances, int32_t* remaining, int32_t* subFont, int32_t sentinel,
                    ASUns8* out, float* outAdvances, int32_t capacity, int32_t* outCount,
                    int32_t codeLimit, int32_t glyphBound) {
  int32_t written = 0;
  if (outCount) *outCount = 0;
  if (!codeMap || !codes || !*codes || !remaining || !subFont) return;
  bool chosen = *subFont >= 0 && *subFont < sentinel;
  int32_t read = 0;
  // Writing stops at 4 bytes short of the capacity, so a code of up to 4 bytes always fits.
  while (*remaining > 0 && read < codeLimit && written < capacity - 4) {
    const ASUns8* cursor = *codes;
    ASInt32 left = *remaining;
    CMapLookupResult r{};
    if (!codeMap->procs->DecodeCode(codeMap, &cursor, &left, 0, &r)) break;
    const int32_t consumed = *remaining - left;
    if (consumed <= 0) break;  // a code the map cannot take ends the pass
    const int32_t font = r.flag;
    if (chosen && font != *subFont) break;
    if (!chosen) {
      *subFont = font;
      chosen = true;
    }
    uint32_t value = 0;
    if (r.valueKind == kCMapCID || r.valueKind == kCMapNotdef || r.valueKind == kCMapBFValue)
      value = CMapResultValue(r);
    if (value > 0xFFFF || (glyphBound >= 0 && value > static_cast<uint32_t>(glyphBound))) value = 0;
    if (out) {
      out[written] = static_cast<ASUns8>(value >> 8);
      out[written + 1] = static_cast<ASUns8>(value);
    }
    if (outAdvances) {  // one (h, v) entry per code written
      const float* a = advances ? *advances : nullptr;
      outAdvances[written] = a ? a[0] : 0;
      outAdvances[written + 1] = a ? a[1] : 0;
    }
    written += 2;
    ++read;
    *codes = cursor;
    *remaining = left;
    if (advances && *advances) *advances += 2 * consumed;
  }
  if (outCount) *outCount = written;
}

void KVCMapReencodeProbe(const PDFontEncodingTable* table, CMapRec* codeMap, const ASUns8* codes,
                         int32_t* remaining, int32_t* subFont, int32_t sentinel, int32_t capacity,
                         int32_t codeLimit, int32_t glyphBound) {
  const ASUns8* cursor = codes;
  KVCMapReencode(table, codeMap, &cursor, nullptr, remaining, subFont, sentinel, nullptr, nullptr,
                 capacity, nullptr, codeLimit, glyphBound);
}
