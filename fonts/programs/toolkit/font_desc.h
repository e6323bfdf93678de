// The abstract font the toolkit's components exchange: the font description (top dictionary),
// font dictionaries with their Private dictionaries, glyph records, and the glyph callbacks
// through which a glyph's width, outline and hints arrive one operation at a time.
#pragma once

#include <cstdint>

// A string entry: its text (null when absent) and its string id (-1 when none is assigned).
struct FontString {
  const char* ptr;
  int32_t sid;
};

struct PrivateDict {
  struct {
    int32_t cnt;
    float array[14];
  } BlueValues;
  struct {
    int32_t cnt;
    float array[10];
  } OtherBlues;
  struct {
    int32_t cnt;
    float array[14];
  } FamilyBlues;
  struct {
    int32_t cnt;
    float array[10];
  } FamilyOtherBlues;
  float BlueScale;
  float BlueShift;
  float BlueFuzz;
  float StdHW;  // -1: absent
  float StdVW;  // -1: absent
  struct {
    int32_t cnt;
    float array[12];
  } StemSnapH;
  struct {
    int32_t cnt;
    float array[12];
  } StemSnapV;
  int32_t ForceBold;
  int32_t LanguageGroup;
  float ExpansionFactor;
  float initialRandomSeed;
};

struct FontMatrixEntry {
  int32_t cnt;  // 0 absent, else 6
  float array[6];
};

struct FontDictRec {
  FontString FontName;
  int32_t PaintType;
  FontMatrixEntry FontMatrix;
  PrivateDict Private;
};

// Font description flags.
enum : uint32_t {
  kFontDescCID = 1u << 0,
  kFontDescSingleGlyph = 1u << 2,  // a SING table without a name table
};

struct FontDesc {
  FontString version;
  FontString Notice;
  FontString Copyright;
  FontString FullName;
  FontString FamilyName;
  FontString Weight;
  int32_t isFixedPitch;
  float ItalicAngle;
  float UnderlinePosition;
  float UnderlineThickness;
  int32_t UniqueID;
  float FontBBox[4];
  float StrokeWidth;
  struct {
    int32_t cnt;
    int32_t array[16];
  } XUID;
  FontString PostScript;  // what remains once FSType and OrigFontType are taken out
  FontString BaseFontName;
  struct {
    int32_t cnt;
    int32_t array[15];
  } BaseFontBlend;
  int32_t FSType;                  // -1 absent, else 0 to 65535
  int32_t OrigFontType;            // -1 absent; 0 Type 1, 1 CID, 2 TrueType, 3 OCF
  FontString reserved;             // carried, used by no operation
  FontMatrixEntry cid_FontMatrix;  // top-level matrix of a CID-keyed font
  FontString cid_CIDFontName;
  FontString cid_Registry;
  FontString cid_Ordering;
  int32_t cid_Supplement;
  float cid_CIDFontVersion;
  int32_t cid_CIDFontRevision;
  int32_t cid_CIDCount;
  int32_t cid_UIDBase;
  int32_t fdCount;
  FontDictRec* fdArray;
  uint32_t flags;
  int32_t sourceKind;  // -1 unknown; 0, 2 name-keyed; 1, 3 CID-keyed; 4 TrueType
  int32_t unitsPerEm;
};

// Further codes of a glyph with more than one.
struct GlyphCode {
  int32_t code;
  GlyphCode* next;
};

// Glyph record flags.
enum : uint16_t {
  kGlyphByCID = 1u << 0,
  kGlyphParsed = 1u << 1,
  kGlyphUnencoded = 1u << 2,  // the CFF writer sets every code to -1, then clears it
  kGlyphLanguageGroup1 = 1u << 3,
};

struct GlyphInfo {
  uint16_t flags;
  uint16_t tag;  // index in the font
  FontString gname;
  struct {
    int32_t code;     // -1 unencoded
    GlyphCode* next;  // null: no further codes
  } encoding;
  uint16_t cid;
  uint8_t iFD;
  struct {
    int32_t begin;
    int32_t end;
  } sup;  // charstring location in the source
};

// What Begin decides for a glyph.
enum : int32_t {
  kGlyphParse = 0,
  kGlyphWidthOnly = 1,
  kGlyphSkip = 2,
  kGlyphQuit = 3,
  kGlyphFail = 4,
};

// Stem flags.
enum : int32_t {
  kStemVertical = 1 << 0,       // edges are x values
  kStemCounter = 1 << 1,        // from a counter mask
  kStemCounterTriple = 1 << 2,  // one of three stems the glyph's only counter mask selected
  kStemNewHints = 1 << 3,       // starts a hint-substitution group
  kStemNewCounters = 1 << 4,    // starts a counter group
};

// Operators GenOp passes on: escape operators are 0xC00 + their second byte.
enum : int32_t {
  kGenOpDotsection = 0xC00,
  kGenOpEmptyCounterMask = 0xC21,
  kGenOpCounterControl = 0xC26,
};

struct GlyphCallbacks {
  void* direct_ctx;    // the consumer's own context
  void* indirect_ctx;  // a second context word
  GlyphInfo* info;     // the glyph being parsed; Begin stores it here

  int (*Begin)(GlyphCallbacks* cb, GlyphInfo* info);
  void (*Width)(GlyphCallbacks* cb, float width);
  void (*Move)(GlyphCallbacks* cb, float x, float y);
  void (*Line)(GlyphCallbacks* cb, float x, float y);
  void (*Curve)(GlyphCallbacks* cb, float x1, float y1, float x2, float y2, float x3, float y3);
  void (*Stem)(GlyphCallbacks* cb, int flags, float edge0, float edge1);  // null: no hints
  void (*Flex)(GlyphCallbacks* cb, float depth, float pt[12]);            // null: two Curve calls
  void (*GenOp)(GlyphCallbacks* cb, int cnt, float* args, int op);
  void (*Seac)(GlyphCallbacks* cb, float adx, float ady, int bchar, int achar);
  void (*End)(GlyphCallbacks* cb);
};

void FontDescInit(FontDesc* desc);
void FontDictInit(FontDictRec* fd);
void PrivateDictInit(PrivateDict* pd);
void GlyphInfoInit(GlyphInfo* info);

// 0 when equal, 1 otherwise; initialRandomSeed is not compared.
int PrivateDictDiffer(const PrivateDict* a, const PrivateDict* b);
// 0 when PaintType, the Private dictionaries and the FontMatrix entries are equal.
int FontDictDiffer(const FontDictRec* a, const FontDictRec* b);
// 0 when the two fonts may share one CFF font record.
int FontDescDiffer(const FontDesc* a, const FontDesc* b);
