// The print client's glyph-mapping callback: the bytes of a PDF show string become the codes of
// the PostScript font that the font's download made, and the glyphs they use are downloaded into
// the selected entry's generator on the way, vertical substitutes included.
#pragma once

#include "postscript/job/ps_font_callbacks.h"

constexpr ASErrorCode kPSErrCMapMissing = 0x2003003C;

struct PSShowStringIn {
  const ASUns8* bytes = nullptr;
  ASInt32 length = 0;
  const float* positions = nullptr;  // x, y per source character; may be null
  ASUns32 flags = 0;                 // 1: download no glyphs
};

struct PSShowStringOut {
  ASUns8* bytes = nullptr;
  ASInt32 capacity = 0;
  float* positions = nullptr;    // x, y pairs
  ASInt32 positionCapacity = 0;  // in pairs
};

struct PSShowStringResult {
  ASInt32 written = 0;
  ASInt32 positionsWritten = 0;
  ASInt32 consumed = 0;
  ASInt32 entry = 0;
};

// What the mapping reads of the PDF font.
struct PSShowFont {
  const void* engineKey = nullptr;  // the record's key; null for Type 3 fonts
  ASBool embedded = false;
  ASUns16 writingMode = 0;
  ASBool notdefDefault = false;  // ".notdef" rather than "space" for unnamed codes
  // CID to glyph id through the font's CIDToGIDMap; null: identity.
  ASUns16 (*cidToGid)(const void* font, ASUns16 cid) = nullptr;
  const void* font = nullptr;
  // Issues a font warning of the document with a name.
  void (*warn)(const void* font, ASErrorCode code, const char* name) = nullptr;
};
// The view of a PDF font; an empty key for Type 3 fonts and fonts without an engine font.
PSShowFont PSShowFontOf(PDFont font);

ASBool PSFontMapShowStringView(ASStm stream, const PSShowFont& font, const PSShowStringIn& in,
                               const PSShowStringOut& out, PSShowStringResult* result,
                               PDPrintClient* client);
ASBool PSFontMapShowString(ASStm stream, PDFont font, const PSShowStringIn& in,
                           const PSShowStringOut& out, PSShowStringResult* result,
                           PDPrintClient* client);
