// Fonts made for writing: from a complete description, or from a system font and encoding
// (completed later with widths, a ToUnicode map and the embedded program), and the embedding of
// their programs. Every dictionary is made in the scratch document; each new font has one
// reference for the caller.
#pragma once

#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_sys_font.h"
#include "editing/reader/pe_data_buffer.h"

struct PDEFontCreateRec {
  PDEFontAttrsRec* attrs;  // box in 16.16 fixed
  ASUns32 attrsSize;
  ASInt32 firstChar;
  ASInt32 lastChar;
  ASInt16* widths;           // lastChar - firstChar + 1, or null
  char** glyphNames;         // 256 (null entries allowed), or null
  ASAtom baseEncoding;       // -1: none
  ASStm fontStm;             // the program's source, or null
  ASInt32 length1;           // bytes copied from fontStm; also Length1
  ASInt32 length2;           // 0: a compact program
  ASInt32 length3;
  ASInt16 hasDW;
  ASInt32 dw;
  CosObj w;
  ASInt16 hasDW2;
  ASInt32 dw2[2];
  CosObj w2;
  ASInt32 toUnicodeLength;
  ASStm toUnicodeStm;
  ASStm cidToGIDMapStm;
  ASUns8* panose;  // 12 bytes, or null
  CosObj fd;
  ASStm cidSetStm;
  ASUns32 options;
  ASUns32 reserved;
  ASAtom descendantProgram;  // Type1, MMType1 or TrueType behind a Type0 font
};

// Options of the creation record.
enum : ASUns32 {
  kPDEFontCreateWithDescriptor = 0x1,
  kPDEFontCreateNoWidths = 0x8,
  kPDEFontCreateOpenType = 0x100,
};

struct PDEFontSysFontParams {
  ASUns32 size;
  ASUns32 flags;
  ASAtom fontName;  // -1: the system font's
  ASUns32 reserved;
  ASInt32 codePage;   // 0: none
  ASAtom cmapName;    // 0 or -1: none
};

// Creation flags of fonts made from system fonts.
enum : ASUns32 {
  kPDEFontCreateEmbedded = 0x1,
  kPDEFontCreateSubset = 0x2,
  kPDEFontCreateNeverEmbed = 0x4,
  kPDEFontCreateIdentity = 0x8,
  kPDEFontCreateWidthsLater = 0x10,
  kPDEFontCreateTwoByte = 0x20,
  kPDEFontCreateToUnicode = 0x40,
  kPDEFontCreateAllGlyphWidths = 0x80,
  kPDEFontCreateWholeOpenType = 0x100,
};

PDEFont PDEFontNewFromCreateRec(const PDEFontCreateRec* rec);
PDEFont PDEFontNewFromArgs(PDEFontAttrsRec* attrs, ASUns32 attrsSize, ASInt32 firstChar,
                           ASInt32 lastChar, ASInt16* widths, char** glyphNames,
                           ASAtom baseEncoding, ASStm fontStm, ASInt32 length1, ASInt32 length2,
                           ASInt32 length3);
PDEFont PDEFontNewFromSysFontAndEncoding(PDESysFont sysFont, PDESysEncoding encoding,
                                         ASAtom name, ASUns32 flags);
// The design vector is 16.16 fixed, one value per design axis; may be null.
PDEFont PDEFontNewFromSysFontEx(PDESysFont sysFont, ASUns32 flags, ASAtom name,
                                const ASFixed* vector);
PDEFont PDEFontNewFromSysFont(PDESysFont sysFont, ASUns32 flags);
PDEFont PDEFontNewFromSysFontParams(PDESysFont sysFont, const PDEFontSysFontParams* params);
PDEFont PDEFontNewFromEngineFont(KVObject engine, ASUns32 flags, ASAtom name,
                                 const ASFixed* vector);
// The horizontal, vertical (vertical fonts) and third instances into out[0..2] (one reference
// each); answers 1 when a vertical TrueType font has the "vert" feature.
ASInt16 PDEFontMakeEngineInstances(KVObject engine, KVObject encoding, ASBool vertical,
                                   const float* vector, KVObject out[3]);
void PDEFontPutIntegerByKey(ASInt32 value, CosObj dict, const char* key);

// ---- Embedding ----
void PDEFontEmbed(PDEFont font, CosDoc doc);
void PDEFontEmbedChecked(PDEFont font, CosDoc doc);
void PDEFontEmbedRecheckSubset(PDEFont font, CosDoc doc);
void PDEFontEmbedInDoc(PDEFont font, CosDoc doc);
// The program of the glyphs listed (4-byte entries), under the subset name unless -1; owned by
// the caller.
PEDataBuffer PDEFontWriteProgram(PDEFont font, ASAtom subsetName, PEDataBuffer glyphs);
// A Flate stream of the program in the document; 0x40000003 when the program is empty.
CosObj PDEFontMakeProgramStream(PDEFont font, CosDoc doc, ASAtom subsetName, PEDataBuffer glyphs);
// The CID-to-glyph map of the (code, glyph) pairs; null for fonts with two-byte codes.
CosObj PDEFontMakeCIDToGIDMap(PDEFont font, CosDoc doc, PEDataBuffer codes, PEDataBuffer glyphs);
ASAtom PDEFontMakeSubsetName(PDEFont font);
// The subset name of a 32-bit time value (100 ns units since 1601, low word) and a font name.
ASAtom PDEFontSubsetNameOf(ASUns32 time, ASAtom name);
ASBool PDEFontNameHasSubsetTag(ASAtom name);
