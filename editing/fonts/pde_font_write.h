// Completing fonts made for writing: the shared code and glyph lists, the W and W2 arrays of CID
// fonts, the ToUnicode CMap text, per-code Unicode overrides and the mapping of glyph runs back
// to the characters they show.
#pragma once

#include "editing/fonts/pde_font.h"
#include "editing/reader/pe_data_buffer.h"

// ---- Lists (entries of 4 bytes: codes high byte first, glyphs; CID widths are CID, width and
// vertical entries CID, vx, vy as 16-bit values in native order) ----
ASUns32 PDEFontListGet(PEDataBuffer list, ASInt32 index);
void PDEFontListAppend(PEDataBuffer list, ASUns32 value);
ASInt32 PDEFontListCount(PEDataBuffer list, ASInt32 entrySize);

struct PDEFontCIDWidthEntry {
  ASUns16 cid;
  ASInt16 width;
};
struct PDEFontVerticalEntry {
  ASUns16 cid;
  ASInt16 vx;
  ASInt16 vy;
};

// The codes the content of the document used, then those recorded on the font itself; all 256
// one-byte codes for a simple font that has none or must not be subset. A Type0 font without any
// raises 0x40000003.
PEDataBuffer PDEFontGetUsedCodes(PDEFont font, CosDoc doc);
// Null object for an empty list. The list is sorted in place.
CosObj PDEFontBuildWArray(CosDoc doc, PEDataBuffer cidWidths);
CosObj PDEFontBuildW2Array(PEDataBuffer vertical, CosDoc doc);

// ---- Unicode ----
// One glyph of a run: its code (ComposedFont: member index in the high 16 bits) and the indices
// of the characters it shows.
struct PDEGlyphRun {
  ASUns32 code;
  ASInt16* indices;
  ASInt32 indexCount;
  float x;
  float y;
};
struct PDEGlyphRunsRec {
  PDEGlyphRun* runs;
  ASInt32 runCount;
  ASUns32* unicode;
  ASInt32 unicodeCount;
};
struct PDEUnicodeRange {
  ASInt32 firstRun;
  ASInt32 runCount;
  ASInt32 firstChar;
  ASInt32 charCount;
};
// Freed with PDEFreeBlockPair.
struct PDEUnicodeRangeList {
  PDEUnicodeRange* records;
  ASInt32 count;
};

// The ToUnicode CMap text for the codes of the list; the Unicode list holds, per code, a length
// byte and that many bytes of UTF-16BE (0: unknown). Overrides of the codes written are used up.
PEDataBuffer PDEFontWriteToUnicodeCMap(PEDataBuffer unicodeList, PDEFont font,
                                       PEDataBuffer codeList);
// Null when there are no runs; else the character ranges the caller must give as replacement text.
PDEUnicodeRangeList* PDEFontAddGlyphRunsUnicode(PDEFont font, const PDEGlyphRunsRec* rec);
ASBool PDEFontAddCodeUnicode(ASInt32 run, PDEFont font, const PDEGlyphRun* runs,
                             const ASUns32* unicode, ASBool member);
PDEUnicodeRangeList* PDEUnicodeRangeListAppend(PDEUnicodeRangeList* list, ASInt32 firstRun,
                                               ASInt32 runCount, ASInt32 firstChar,
                                               ASInt32 charCount);

// ---- Widths ----
PEDataBuffer PDEFontCodesToGlyphs(PDEFont font, PEDataBuffer codes);
// Every code the font can show and its glyph; 0x40100008 for a ComposedFont or a font without
// system font.
void PDEFontGetAllCodes(PDEFont font, PEDataBuffer* codes, PEDataBuffer* glyphs);
// The common vertical origin y of a vertical font's glyphs: start at 0, feed every glyph; -1 once
// the glyphs disagree (or one's x is not half its width). Above 0 it is written as DW2.
void PDEFontVerticalCommonValue(ASInt32* value, ASInt32 width, ASInt32 vx, ASInt32 vy);
// CID width list of the pairs (horizontal advances only: the engine gives no glyph boxes here,
// so no vertical list is made).
PEDataBuffer PDEFontGetGlyphMetrics(PDEFont font, PEDataBuffer codes, PEDataBuffer glyphs,
                                    PEDataBuffer* vertical, ASInt32* dw2);
void PDEFontWriteCIDWidths(PDEFont font, CosDoc doc, CosObj dict, PEDataBuffer codes,
                           PEDataBuffer glyphs, ASBool allGlyphs);
void PDEFontWriteSimpleWidths(PDEFont font, CosDoc doc, CosObj dict, PEDataBuffer codes,
                              ASBool allCodes);
void PDEFontWriteWidthsNow(PDEFont font, CosDoc doc, CosObj dict, PEDataBuffer codes,
                           PEDataBuffer glyphs);
// Null document: the font dictionary's own.
void PDEFontWriteWidths(PDEFont font, CosDoc doc);
// The table's form: 0x40100002 unless a font.
void PDEFontWriteWidthsChecked(PDEFont font, CosDoc doc);

// ---- ToUnicode maps ----
// Per glyph a length byte and that many bytes of UTF-16BE; null for an empty list or when the
// engine cannot translate the font's glyphs.
PEDataBuffer PDEFontGlyphsToUnicode(PDEFont font, PEDataBuffer glyphs);
// Lists default to the document's used codes and their glyphs.
void PDEFontMakeToUnicode(PEDataBuffer glyphs, PEDataBuffer codes, PDEFont font, CosDoc doc,
                          CosObj dict);
void PDEFontWriteToUnicodeNow(PDEFont font, CosDoc doc, CosObj dict, PEDataBuffer codes,
                              PEDataBuffer glyphs);
// The map of a font with one pending and no program pending, into the document's copy of it.
void PDEFontWriteToUnicode(PDEFont font, CosDoc doc);
