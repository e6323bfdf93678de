// Inside the font records: static encoding data, the thread's record, and helpers shared by the
// records, encodings, widths and metrics.
#pragma once

#include "fonts/model/font_thread_state.h"
#include "fonts/model/pd_font.h"

struct PDPredefinedEncoding {
  const char* names[256];
  ASInt16 hostCodes[256];
  ASInt16 pdfDocCodes[256];
};
extern const PDPredefinedEncoding kPDPredefinedEncodings[kPDPredefinedEncodingCount];

// The calling thread's font-model record, made when missing.
FontThreadState& PDFontThreadState();
// The thread's six predefined tables, made on first use; null before the support start.
PDFontEncodingTable* PDFontPredefinedTables();

// Cached atoms of the names the font records compare with.
struct PDFontAtoms {
  ASAtom type0, type1, mmType1, type3, trueType, cidFontType0, cidFontType2;
  ASAtom subtype, baseFont, name, fontDescriptor, descendantFonts, encoding, flags, fontBBox,
      fontMatrix, charProcs, cidSystemInfo, registry, ordering, toUnicode, wMode, differences,
      baseEncoding, widths, firstChar, lastChar, missingWidth, w, w2, dw, fd, typeKey, cmap, length,
      unknown, symbol, zapfDingbats, helvetica, defaultKey, notdef;
};
const PDFontAtoms& PDFontNames();

ASBool PDFontIsCIDSubtype(ASAtom subtype);
// The font's name as a C string (borrowed atom text; "" for no name).
const char* PDFontNameText(PDFont font);
void PDFontRecordWarning(PDFont font, ASErrorCode code);
// The standard-Latin test of the encoding rules (character-set kind 1).
inline bool PDFontIsStandardLatin(PDFont font) { return font->charSetKind == 1; }
// Frees what hangs off one record (descendant array, metrics record, ToUnicode table); the
// document's teardown calls it for every record.
void PDFontFreeRecordParts(PDFont font);
// The resources record's destruction, per font: a Type 3 font's parsed content goes busy or not,
// then what hangs off the record (engine font, metrics, descendants, ToUnicode, CID map).
void PDFontFreeCaches(PDFont font);
// Frees the document's encoding tables (their decoders and scanners).
void PDFontEncodingTablesFree(DocResourcesRec* resources);
