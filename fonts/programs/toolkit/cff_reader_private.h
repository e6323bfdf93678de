// The CFF reader's context and the helpers its two source files share (source reading, INDEXes,
// strings, DICT parsing). Not for use outside the reader.
#pragma once

#include "fonts/programs/toolkit/cff_reader.h"
#include "fonts/programs/toolkit/sfnt.h"
#include "fonts/programs/toolkit/toolkit_frame_private.h"

// Reader flags besides the client's 16 bits.
enum : uint32_t {
  kCFFReadClientFlags = 0xFFFF,
  kCFFReadMultipleCodes = 1u << 30,  // some glyph has more than one code
  kCFFReadCIDKeyed = 1u << 31,       // the top DICT has ROS
};

// An offset that names no place; seeking there fails.
constexpr int64_t kCFFNoOffset = -1;

struct CFFIndex {
  uint16_t count;
  uint8_t offSize;
  int64_t offsetArray;  // where the offsets start
  int64_t dataBase;     // the byte before the first element
  int64_t end;          // just past the INDEX
};

// What the reader keeps per font dictionary.
struct CFFFontDictExtra {
  uint32_t flags;  // kCFFBlueValuesSeen
  int64_t privateOffset;
  int64_t privateEnd;
  int64_t subrsOffset;  // absolute; kCFFNoOffset when absent
  // Offsets of the local subroutines, read when a glyph first needs them and shared between
  // dictionaries with one Subrs INDEX: subrsFrom is -1 before, else the dictionary holding them.
  GrowArray subrs;
  int32_t subrsFrom;
  float defaultWidthX;
  float nominalWidthX;
  bool useMatrix;
  float matrix[6];
};

enum : uint32_t { kCFFBlueValuesSeen = 1u << 0 };

// Chunks of code-list nodes; nodes go back to the free list at the end of each font.
struct CFFCodeChunk {
  CFFCodeChunk* next;
  GlyphCode nodes[64];
};

struct CFFReaderCtx {
  ToolkitCommon common;
  uint32_t flags;
  SfntReaderCtx* sfnt;

  // Source: the client's buffer [bufStart, bufStart + bufLength) holds the bytes at bufOffset.
  ToolkitStream source;
  const char* bufStart;
  int64_t bufLength;
  int64_t bufOffset;
  int64_t origin;

  uint8_t major, minor, headerSize, offSize;
  CFFIndex nameIndex, topIndex, stringIndex, gsubrIndex, charStringsIndex, fdArrayIndex;

  // Raw top-level operands (charset and Encoding keep their predefined values 0, 1, 2) and the
  // absolute offsets.
  int64_t encoding;
  int64_t charset;
  int64_t charStrings;
  int64_t fdArray;
  int64_t fdSelect;
  int64_t encodingEnd, charsetEnd, fdSelectEnd;
  bool topMatrixSeen;
  float topMatrix[6];

  FontDesc desc;
  GrowArray fontDicts;       // FontDictRec
  GrowArray fdExtras;        // CFFFontDictExtra
  GrowArray glyphs;          // GlyphInfo
  uint16_t stdCodeMap[256];  // glyph by standard code, 0xFFFF none

  GrowArray strings;       // char: the font name, then each custom string, each with a zero
  GrowArray stringStarts;  // int32_t: where each custom string starts in `strings`
  int32_t nameStart;
  GrowArray postScript;  // char: the PostScript entry once FSType and OrigFontType are out

  GrowArray gsubrs;      // int32_t charstring offsets of the global subroutines

  CFFCodeChunk* codeChunks;
  GlyphCode* freeCodes;

  double stack[48];
  int32_t stackCount;
  bool begun;
};

[[noreturn]] inline void CFFRaise(CFFReaderCtx* r, int32_t code) { ToolkitRaise(&r->common, code); }

// ---- Source (cff_reader.cpp) -------------------------------------------------------------------
// Copies n bytes at an absolute offset; raises "source stream error" when they cannot be had.
void CFFReadBytes(CFFReaderCtx* r, int64_t offset, uint8_t* out, int64_t n);
uint32_t CFFReadUnsigned(CFFReaderCtx* r, int64_t offset, int32_t size);
// Forgets the client's buffer once someone else has read the handle.
void CFFDropBuffer(CFFReaderCtx* r);

// ---- INDEXes (cff_reader.cpp) ------------------------------------------------------------------
CFFIndex CFFReadIndex(CFFReaderCtx* r, int64_t offset);
// Absolute begin and end of element i.
void CFFIndexElement(CFFReaderCtx* r, const CFFIndex& index, int32_t i, int64_t* begin,
                     int64_t* end);

// ---- Strings (cff_reader.cpp) ------------------------------------------------------------------
// Text of a string id; raises "SID access out of bounds" for an id beyond the font's strings.
const char* CFFStringText(CFFReaderCtx* r, int32_t sid);

// ---- DICTs (cff_reader_dict.cpp) -------------------------------------------------------------
enum CFFDictKind { kCFFDictTop, kCFFDictFont, kCFFDictPrivate };
// Parses [begin, end) into the description and font dictionary fd.
void CFFParseDict(CFFReaderCtx* r, int64_t begin, int64_t end, CFFDictKind kind, int32_t fd);
// Stores a matrix read in a font dictionary (the default one is dropped) and its units per em.
void CFFSetFontDictMatrix(CFFReaderCtx* r, int32_t fd, const float m[6]);
// Units per em of a stored matrix; raises "invalid FontMatrix".
int32_t CFFUnitsPerEm(CFFReaderCtx* r, const float m[6]);
// Takes FSType and OrigFontType out of the PostScript string.
void CFFTakePostScript(CFFReaderCtx* r, const char* text);

inline FontDictRec* CFFFontDict(CFFReaderCtx* r, int32_t fd) {
  return GrowArrayAt<FontDictRec>(&r->fontDicts, fd);
}
inline CFFFontDictExtra* CFFExtra(CFFReaderCtx* r, int32_t fd) {
  return GrowArrayAt<CFFFontDictExtra>(&r->fdExtras, fd);
}
