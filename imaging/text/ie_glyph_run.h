// Glyph runs from laid-out text: the engine-font query's record, the font set of composite and
// merged fonts, re-encoding of codes into one sub-font's codes, the font-engine calls that turn
// codes into glyph records, and the builder of one glyph run per chunk of a text run.
#pragma once

#include <cstdint>

#include "fonts/model/pd_font.h"
#include "frame/fontengine/kv_client.h"
#include "imaging/text/ie_text_records.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct CMapRec;

// The font set of a composite or merged font, as the engine-font query hands it over.
struct IEFontSet {
  int32_t subFontCount = 0;
  int32_t glyphLimit = 0;  // glyph ids must be below it; below 1: no limit
  const Tessel_NT_MT::CKVFontDict* subFonts = nullptr;  // subFontCount entries, or none
  // Reads the PDF codes and gives each one's sub-font code; its font number is the sub-font.
  CMapRec* codeMap = nullptr;
  const float* const* offsets = nullptr;    // per sub-font: a displacement (h, v), or none
  const CKVObjectRef* encodings = nullptr;  // per sub-font, or none
};

// Show flags of the engine-font query.
enum : uint32_t {
  kIEShowReencode = 0x1,   // codes re-encoded into the codes of the font set's sub-fonts
  kIEShowCIDs = 0x2,       // two-byte CIDs through the CID-to-glyph map
  kIEShowLigatures = 0x4,  // ligature expansion before the font engine
  kIEShowReported = 0x8,   // reported to the caller
};

// What the engine-font query tells about one glyph run.
struct IEFontShowInfo {
  CKVObjectRef fontRef;
  const IEFontSet* fontSet = nullptr;
  float skew = 0;  // slant of a synthetic oblique
  int32_t word = 0;
  uint32_t showFlags = 0;
};

// The caller's font-value buffer holds at least this many values.
constexpr int32_t kIEFontValueCapacity = 256;

// The engine-font query: fills fontRun's font dictionary, valuesRun's encoding, font values
// (into its fontValues buffer) and engine word, and the show information. Non-zero on success.
using IEEngineFontQueryProc = ASUns16 (*)(ASInt32 engineFont, ASInt32 portKind, IEGlyphRun* fontRun,
                                          IEGlyphRun* valuesRun, IEFontShowInfo* info, void* none,
                                          const ASUns8* codes, ASInt32 count, PDFont font,
                                          ASInt32 passWord);
// The font binding's query (the TrueType build of the engine font).
ASUns16 IEEngineFontQueryDefault(ASInt32 engineFont, ASInt32 portKind, IEGlyphRun* fontRun,
                                 IEGlyphRun* valuesRun, IEFontShowInfo* info, void* none,
                                 const ASUns8* codes, ASInt32 count, PDFont font, ASInt32 passWord);
// Installs the query glyph runs are built with; null restores the font binding's.
void IESetEngineFontQuery(IEEngineFontQueryProc proc);

// Byte lengths of codes: a fixed length, or the font's code reader.
struct IECodeReader {
  CMapRec* decoder = nullptr;
  int32_t fixedLength = 0;  // 0: ask the decoder (one byte without one)
  // Between 1 and available (available > 0).
  int32_t Length(const ASUns8* bytes, int32_t available) const;
  // The big-endian value of the code of that length.
  static uint32_t Value(const ASUns8* bytes, int32_t length);
};

// The font-engine calls of the engine path. The defaults go through the font engine's instance
// interface; an error an engine proc returns becomes the thread's pending binder error.
struct IEGlyphEngineProcs {
  // A new font instance (the caller's reference), or null.
  KVObject (*newInstance)(const Tessel_NT_MT::CKVFontDict& font, int32_t vertical,
                          KVObject encoding);
  void (*releaseInstance)(KVObject instance);
  // Glyph records the codes produce.
  int32_t (*countGlyphs)(KVObject instance, const ASUns8* codes, int32_t byteCount,
                         const IECodeReader& reader);
  // Fills at most capacity records (positions zero); the number filled.
  int32_t (*codesToGlyphs)(KVObject instance, const ASUns8* codes, int32_t byteCount,
                           const IECodeReader& reader, IEGlyphRecord* out, int32_t capacity);
  int32_t (*fontTechnology)(const Tessel_NT_MT::CKVFontDict& font);
  // A predefined encoding (the caller's reference), or null.
  KVObject (*predefinedEncoding)(int32_t which);
};
const IEGlyphEngineProcs& IEGlyphEngineDefaultProcs();
// Installs the engine calls; null restores the defaults.
void IESetGlyphEngineProcs(const IEGlyphEngineProcs* procs);

// Re-encodes codes through the code map into the codes of one sub-font, two bytes each
// (big-endian), with each code's advance (h, v) when advances are given. *subFont names the
// sub-font on entry when it is below sentinel; otherwise the first code chooses it. Stops before
// the first code of another sub-font, once capacity - 4 or more bytes are written, or after
// codeLimit codes; cursors and *remaining move past what was consumed. Codes above glyphBound
// (when it is not negative) become 0.
void KVCMapReencode(const PDFontEncodingTable* table, CMapRec* codeMap, const ASUns8** codes,
                    const float** advances, int32_t* remaining, int32_t* subFont, int32_t sentinel,
                    ASUns8* out, float* outAdvances, int32_t capacity, int32_t* outCount,
                    int32_t codeLimit, int32_t glyphBound);
// The same pass without output: how far the first sub-font reaches. *remaining is left with the
// bytes after it.
void KVCMapReencodeProbe(const PDFontEncodingTable* table, CMapRec* codeMap, const ASUns8* codes,
                         int32_t* remaining, int32_t* subFont, int32_t sentinel, int32_t capacity,
                         int32_t codeLimit, int32_t glyphBound);

// Builds the glyph run of the args' current chunk. point (optional, h and v) gives the start of
// a chunk after the first and receives the end point. outFlag is 1 when the query reported show
// flag 0x8. replacementText (optional, zero-terminated) is hexadecimal Unicode values. Raises on
// failure; the chunk end is moved before codes that were not placed.
void IEBuildGlyphRun(IEGlyphRun* run, PDFont font, ASInt32 engineFont, ASInt32 portKind,
                     SmartPointer<IETextArgs> args, const ASRealMatrix& matrix, float* fontValues,
                     ASInt16* outFlag, ASInt16 oneSubFont, float* point, ASInt32 passWord,
                     const char* replacementText);

// The calls IPMachine::GetEngineFont makes: the engine font, and whether the file behind the
// machine's document is still arriving. Tests replace them; null restores the defaults.
struct IEEngineFontProcs {
  ASInt32 (*getEngineFont)(PDFont font);
  ASBool (*fileArriving)(const struct IPMachine* machine, PDFont font);
};
void IESetEngineFontProcs(const IEEngineFontProcs* procs);
