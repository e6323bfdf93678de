// Font attribute records: a style-sheet description (family, weight, stretch, style, script) of
// an editing-layer font or of one of its system fonts, for laying out new text.
#pragma once

#include "editing/pde_font_attrs.h"
#include "support/core/as_atoms.h"
#include "support/text/as_text.h"

// At most 40 bytes are copied to the caller, who sets `size`.
struct PDFontAttributes {
  ASUns32 size;
  ASInt32 weight;  // 100 to 900
  ASInt32 pitch;   // 1 fixed, 2 proportional
  ASInt16 italic;
  ASInt16 smallCaps;
  ASInt32 script;  // -1 unknown
  ASAtom stretch;  // one of the nine stretch names, or -1
  ASAtom subtype;
  ASAtom familyClass;  // serif, sans-serif, cursive, monospace or Symbol
  ASAtom familyName;
  ASAtom baseFamilyName;
};
static_assert(sizeof(PDFontAttributes) == 40, "the attribute record keeps its 40 bytes");

void PDEFontGetAttributes(PDEFont font, PDFontAttributes* out, ASBool useSystemFont);
// The same without the system font's engine attributes.
void PDEFontGetAttributesNoSysFont(PDEFont font, PDFontAttributes* out);
void PDESysFontGetAttributes(PDESysFont font, PDFontAttributes* out);
// The family name from the engine or the font's name, or -1 when a conversion fails.
ASAtom PDESysFontGetFamilyNameAtom(PDESysFont font);
void PDESysFontGetNameText(PDESysFont font, ASText text);
// 0 regular, 1 bold, 2 italic, 3 bold italic.
ASInt32 PDESysFontGetStyleCode(PDESysFont font);

// What the attribute records read of editing-layer fonts, from the editing layer above: the
// records of fonts and system fonts, a font's dictionary, its system font of a kind, a system
// font's engine font. The editing layer fills the table when the library starts; an empty slot
// answers none where a font or engine font is asked and raises 0x40000001 otherwise.
struct PDFontEditingProcs {
  // Copy at most size bytes of the font's record.
  void (*fontGetAttrRecord)(PDEFont font, PDEFontAttrsRec* out, ASUns32 size);
  void (*sysFontGetAttrRecord)(PDESysFont font, PDEFontAttrsRec* out, ASUns32 size);
  CosObj (*fontGetCosObj)(PDEFont font);
  PDESysFont (*fontGetSysFont)(PDEFont font, ASInt32 kind);
  KVObject (*sysFontGetEngineFont)(PDESysFont font);
};
// Process-wide; the table must outlive its use. Null empties it.
void PDFontSetEditingProcs(const PDFontEditingProcs* procs);
// The table in force, every slot set.
const PDFontEditingProcs& PDFontEditing();

// True when the name starts with a six-letter subset tag; then out (cleared to size bytes
// first) receives the rest, cut to size - 1 bytes and terminated.
ASBool PDFontStripSubsetTag(const char* name, ASSize size, char* out);
