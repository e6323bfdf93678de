// The CFF writer's context and what its three source files share: the encoder
// (cff_encoder.cpp), the tables (cff_writer_tables.cpp) and assembly and output (cff_writer.cpp).
// Not for use outside the writer.
#pragma once

#include "fonts/programs/toolkit/cff_writer.h"
#include "fonts/programs/toolkit/toolkit_frame_private.h"

constexpr int32_t kCFFMaxStems = 96;
constexpr int32_t kCFFMaskBytes = 12;
constexpr int32_t kCFFMaxOperands = 48;
constexpr int32_t kCFFMaxFontDicts = 256;
constexpr int32_t kCFFMaxGlyphs = 65535;
constexpr int32_t kCFFMaxSID = 65534;
constexpr int32_t kCFFReportKinds = 15;

// A grow array of T whose growth raises "out of memory".
template <class T>
T* CFFAt(const GrowArray& a, int32_t i) {
  return static_cast<T*>(a.data) + i;
}
// Sizes the grow arrays refuse (beyond 2^31 elements) count as exhausted memory.
inline void CFFGrown(GrowArray* a, int32_t index) {
  if (index < 0) ToolkitRaise(static_cast<ToolkitCommon*>(a->ctx->mem.clientData), 1);
}
template <class T>
int32_t CFFPush(GrowArray* a, const T& value) {
  const int32_t i = GrowArrayNextIndex(a, sizeof(T));
  CFFGrown(a, i);
  *CFFAt<T>(*a, i) = value;
  return i;
}
inline void CFFAppend(GrowArray* bytes, const void* data, int32_t n) {
  if (n <= 0) return;
  const int32_t at = GrowArrayExtend(bytes, 1, n);
  CFFGrown(bytes, at);
  __builtin_memcpy(static_cast<char*>(bytes->data) + at, data, static_cast<size_t>(n));
}
inline void CFFByte(GrowArray* bytes, int32_t b) {
  const uint8_t v = static_cast<uint8_t>(b);
  CFFAppend(bytes, &v, 1);
}

// Frees a local grow array however its scope is left.
struct CFFArrayScope {
  GrowArray* array;
  ~CFFArrayScope() { GrowArrayFree(array); }
};

struct CFFStem {
  float lo, hi;
  int32_t id;
  int32_t flags;  // kStemVertical, kCFFStemCounter
};
enum : int32_t { kCFFStemCounter = 1 << 1 };

struct CFFHintGroup {
  int32_t bodyPos;
  uint8_t mask[kCFFMaskBytes];
};

struct CFFEncoder {
  uint32_t state;  // kEnc* bits
  int32_t pendingOp;
  float operands[kCFFMaxOperands];
  int32_t count;
  float x, y;
  float moveFromX, moveFromY;  // the point before a pending moveto
  float width;
  GrowArray body;  // uint8_t: the charstring without stems and masks
  CFFStem stems[kCFFMaxStems];
  int32_t stemCount;
  int32_t nextStemId;
  GrowArray groups;    // CFFHintGroup; group 0 is the glyph's first
  GrowArray counters;  // CFFHintGroup: counter masks
  GrowArray out;       // uint8_t: the assembled charstring
  bool seac;
  float seacArgs[4];
  uint16_t reports[kCFFReportKinds];
  GlyphInfo* info;
  bool outOfRange;  // an operand no charstring number holds
};

enum : uint32_t {
  kEncPathStarted = 1u << 0,
  kEncHintSubst = 1u << 1,
  kEncCounterOpen = 1u << 2,
  kEncCounted = 1u << 3,
};

struct CFFSlot {
  GlyphInfo* info;  // the client's, until end of font
  float width;
  int32_t length;
  int32_t offset;  // in the temporary stream
  int32_t key;     // entered string id of the name, or the CID
  int32_t sid;     // final string id (name-keyed)
  int32_t code;    // first code, -1 unencoded
  uint16_t cid;
  uint8_t iFD;
  uint8_t byCID;
  int32_t order;  // order of arrival
};

struct CFFWidth {
  float width;
  int32_t count;
};

struct CFFFontDict {
  FontDictRec fd;  // FontName.sid holds the entered id
  int32_t used;
  GrowArray widths;  // CFFWidth sorted by width
  float defaultWidthX;
  float nominalWidthX;
  GrowArray fdDict;       // uint8_t
  GrowArray privateDict;  // uint8_t
  int32_t privateOffset;
};

struct CFFFont {
  bool cid;
  bool fdsAdded;
  FontDesc desc;       // string entries hold entered ids, texts dropped
  GrowArray fds;       // CFFFontDict
  GrowArray slots;     // CFFSlot; slot 0 is .notdef or CID 0
  GrowArray keyIndex;  // int32_t slot numbers sorted by key (duplicate mode)
  int64_t charstringBytes;
  CFFWriterNotifier* notifier;
  GrowArray topDict;  // uint8_t
  int32_t charset, encoding, fdSelect;
  int32_t nameId;  // entered id of the Name INDEX name
  int32_t charStringsOffset, charStringsSize;
  int32_t fdArrayOffset, fdArraySize;
  bool ended;
};

struct CFFCharset {
  GrowArray values;  // uint16_t: glyph 1 onward
  bool cid;
  int32_t format;
  int32_t offset;
  int32_t size;
};

struct CFFSupplement {
  int32_t code;
  int32_t sid;
};

struct CFFEncoding {
  GrowArray codes;        // uint8_t
  GrowArray supplements;  // CFFSupplement
  int32_t format;
  int32_t offset;
  int32_t size;
};

struct CFFFDSelect {
  GrowArray fds;  // uint8_t per glyph
  int32_t format;
  int32_t offset;
  int32_t size;
};

struct CFFStringRecord {
  int32_t textOffset;
  int32_t finalId;  // -1 until referenced
};

struct CFFWriterCtx {
  ToolkitCommon common;
  uint32_t flags;
  ToolkitStream temporary;
  ToolkitStream destination;
  int32_t tempEnd;     // where the next charstring goes
  bool tempReadSince;  // a read moved the temporary stream's position
  // Read window over the temporary stream.
  const char* window;
  int32_t windowOffset;
  int32_t windowLength;

  GrowArray fonts;  // CFFFont
  // Strings of the set.
  GrowArray text;     // char, each text ended by a zero
  GrowArray records;  // CFFStringRecord
  GrowArray sorted;   // int32_t record numbers sorted by text
  int32_t nextFinalId;
  GrowArray referenced;  // int32_t record numbers in final-id order

  GrowArray charsets;   // CFFCharset; the first three are the predefined ones
  GrowArray encodings;  // CFFEncoding (custom ones; id = index + 2)
  GrowArray fdSelects;  // CFFFDSelect
  GrowArray scratch;    // uint8_t
  GrowArray scratch2;   // uint8_t

  CFFEncoder enc;
  GlyphCallbacks callbacks;
};

[[noreturn]] inline void CFFWRaise(CFFWriterCtx* w, int32_t code) {
  ToolkitRaise(&w->common, code);
}
inline CFFFont* CFFCurrentFont(CFFWriterCtx* w) {
  return w->fonts.count == 0 ? nullptr : CFFAt<CFFFont>(w->fonts, w->fonts.count - 1);
}

// ---- Encoder (cff_encoder.cpp) -----------------------------------------------------------------
void CFFEncoderInit(CFFWriterCtx* w);
void CFFEncoderRelease(CFFWriterCtx* w);
// Charstring number: 1, 2, 3 or 5 bytes; false for an integer no charstring number holds.
bool CFFCharstringNumber(GrowArray* out, float v);
// Reads n bytes at offset of the temporary stream into out (appended); raises 3.
void CFFReadTemporary(CFFWriterCtx* w, int32_t offset, int32_t n, GrowArray* out);

// ---- Tables (cff_writer_tables.cpp) --------------------------------------------------------------
void CFFTablesInit(CFFWriterCtx* w);
void CFFTablesRelease(CFFWriterCtx* w);
// Empties the set-level tables (strings back to 391, charsets to the predefined three).
void CFFTablesReset(CFFWriterCtx* w);
// Entered id of a text: 0xFFFF for null or empty, a standard id, or 391 + record number.
int32_t CFFEnterString(CFFWriterCtx* w, const char* text);
// Final id of an entered id, assigned on first reference; raises 5 beyond 65,534.
int32_t CFFReferenceString(CFFWriterCtx* w, int32_t entered);
const char* CFFStringOf(CFFWriterCtx* w, int32_t entered);
// The 1-, 2- and 3-byte integer forms DICTs and charstrings share: -32768 to 32767.
void CFFSmallInt(GrowArray* out, int32_t v);
void CFFDictInt(GrowArray* out, int32_t v);
void CFFDictNumber(GrowArray* out, float v);
void CFFDictOp(GrowArray* out, int32_t op);
// Appends "/FSType n def" or the OrigFontType text to the description's PostScript (flag 0x02);
// answers the new text in w->scratch2 or null when nothing changes.
const char* CFFPostScriptWithType(CFFWriterCtx* w, const FontDesc* desc, const char* postScript);
void CFFBuildTopDict(CFFWriterCtx* w, CFFFont* font);
void CFFBuildFDDict(CFFWriterCtx* w, CFFFontDict* fd);
void CFFBuildPrivateDict(CFFWriterCtx* w, CFFFontDict* fd);
int32_t CFFChooseCharset(CFFWriterCtx* w, const uint16_t* values, int32_t n, bool cid);
int32_t CFFChooseEncoding(CFFWriterCtx* w, CFFFont* font);
int32_t CFFChooseFDSelect(CFFWriterCtx* w, const uint8_t* fds, int32_t n);
void CFFWriteCharset(const CFFCharset* c, GrowArray* out);
void CFFWriteEncoding(const CFFEncoding* e, GrowArray* out);
void CFFWriteFDSelect(const CFFFDSelect* f, GrowArray* out);

// ---- Assembly (cff_writer.cpp) -----------------------------------------------------------------
// Adds the glyph the encoder finished to the current font.
void CFFAddGlyph(CFFWriterCtx* w, GlyphInfo* info, float width, int32_t length, int32_t offset);
// The slot of the current font with this glyph's name or CID (duplicate mode), else -1; *at is
// the key index position where it belongs.
int32_t CFFFindGlyph(CFFWriterCtx* w, GlyphInfo* info, int32_t* at, int32_t* key);
