// Problems the font engine reports while it renders or converts glyphs of an engine font: kept
// per font as items and handed to the host's external warning handlers as warnings of kind 32,
// each with the character codes of the shown text whose glyph it concerns.
#pragma once

#include <memory>
#include <vector>

#include "cos/cos.h"
#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_string_atom.h"
#include "frame/fontengine/kv_client.h"
#include "support/core/as_memory.h"

constexpr ASUns32 kFontWarningKind = 32;

enum : ASUns32 {
  kFontWarningRecoverable = 0x1,
  kFontWarningNoGlyph = 0x2,
  kFontWarningEngineError = 0x4,
};

// A glyph record of shown text, and a code entry of a dispatched warning.
struct FontWarningGlyphRecord {
  ASInt32 glyph;
  ASInt32 x, y;
};
struct ASFontWarningCodePosition {
  ASUns32 code;
  ASInt32 x, y;
};
static_assert(sizeof(ASFontWarningCodePosition) == 12);
static_assert(sizeof(FontWarningGlyphRecord) == 12);

// The value block of a dispatched warning; entries are valid during the dispatch only.
struct FontWarningValues {
  ASUns32 flags;
  PDFont font;
  ASInt32 glyph;
  ASInt32 count;
  const ASFontWarningCodePosition* entries;
};

class FontWarningItem : public LarkStdBase {
 public:
  ASInt32 kind = 0;  // 1 text, 2 font instance, 3 PostScript font generator
  ASUns32 flags = 0;
  ASInt32 glyph = 0;
  CKVObjectRef subject;
  Tessel_NT_MT::CTesselStringAtom message;
  Tessel_NT_MT::CTesselStringAtom component;
  // The shown text and its glyph records, in order.
  std::vector<ASUns8> text;
  std::vector<FontWarningGlyphRecord> glyphs;
};

class FontWarning : public LarkStdBase {
 public:
  explicit FontWarning(PDFont font);
  CosDoc doc = nullptr;
  ASUns32 number = 0;
  ASUns32 generation = 0;
  PDFont font = nullptr;
  ASUns16 nonRecoverable = 0;
  ASUns16 disabled = 0;
  std::vector<std::shared_ptr<FontWarningItem>> items;
};

// The raster-warning callback: makes an item of the error (a reference is taken) and keeps it.
ASInt32 FontWarningReport(FontWarning* warning, TesselErr error);
// Takes the item.
void FontWarningAddItem(FontWarning* warning, FontWarningItem* item);
// The item's code entries (ASMalloc; the caller frees them) and their count.
ASInt32 FontWarningItemCodes(const FontWarningItem& item, ASFontWarningCodePosition** entries,
                             PDFontEncodingTable* table);
// 0 when nothing was sent.
ASInt32 FontWarningDispatch(FontWarning* warning);

// The warnings of one text show with a font, recorded on the font's document: an engine error
// item (bit 2) as 0x20030071, any other as the font's extraction warning (0x20030031) when it is
// embedded, else its creation warning (0x20030032). The collector stands for the text-show record.
constexpr ASErrorCode kFontWarnLimitExceeded = 0x20030071;
void TextFontWarningsFlush(const FontWarning* record);
