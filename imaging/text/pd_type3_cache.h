// Type 3 fonts' parsed glyph procedures: one record per PDF font, kept in the document's
// resources in a vector whose positions never change, with few records holding parsed content.
#pragma once

#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_private.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_parser.h"
#include "postscript/port/doc_resources.h"

// One chain node of a glyph cache (the PostScript emitter's).
struct Type3GlyphNode {
  Type3GlyphNode* next;
  void* data;
};

constexpr ASInt32 kType3Codes = 256;

class Type3FontRec : public Type3Font {
 public:
  Type3FontRec() = default;
  ~Type3FontRec() override;
  Type3FontRec(const Type3FontRec&) = delete;
  Type3FontRec& operator=(const Type3FontRec&) = delete;

  // Drops the parser, the glyph table, the code map and the glyph cache; answers whether any of
  // them was held.
  ASBool FreeParsedContent() override;

  SmartPointer<IPParser> parser;
  float fontMatrix[6] = {};
  IPCursor* glyphStarts = nullptr;        // start cursor per glyph number
  ASInt16* codeToGlyph = nullptr;         // kType3Codes entries, -1 for none
  Type3GlyphNode** glyphCache = nullptr;  // kType3Codes chains, or null
  ASUns16 glyphCount = 0;
  ASUns16 glyphCapacity = 0;
  ASUns8 invalid = 0;
  ASUns16 busy = 0;  // non-zero while glyph procedures of the font compile or run
  // Codes whose glyph procedures showed no text when a page was played to note its Type 3 codes:
  // such a procedure never shows any, so later plays need not run it.
  ASUns8 showsNoText[kType3Codes] = {};
};

// The font's Type 3 record with one use added, made on first use. Before a new record is made
// the parsed content of idle fonts is freed while more than four hold a parser.
SmartPointer<Type3Font> PDFontAcquireType3Font(PDFont font);
// Borrowed view of an acquired record; null when the holder is empty.
Type3FontRec* Type3FontRecOf(const SmartPointer<Type3Font>& font);

// The resources record's destruction frees each font's caches (PDFontFreeCaches, font model).
// Frees the parsed content of an idle Type 3 font; 0 for others.
ASBool PDFontPurgeType3Content(PDFont font);
// Calls PDFontPurgeType3Content for every font of the document; the rise of available memory.
ASSize PDDocPurgeType3Content(PDDoc doc);
