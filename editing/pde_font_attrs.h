// Editing-layer fonts as the font model reads them: the attribute record (108 bytes, fields in
// this order and width on every layout) and the accessors of fonts and system fonts.
#pragma once

#include "cos/cos.h"
#include "platform/kernova/kernova.h"
#include "support/core/as_atoms.h"

using PDEFont = struct _t_PDEFont*;
using PDESysFont = struct _t_PDESysFont*;

struct PDEFontAttrsRec {
  ASAtom name;
  ASAtom type;  // subtype
  ASAtom charSet;
  ASAtom encoding;
  ASUns32 flags;  // FontDescriptor Flags
  ASInt32 fontBBox[4];
  ASInt16 missingWidth;
  ASInt16 stemV;
  ASInt16 stemH;
  ASInt16 capHeight;
  ASInt16 xHeight;
  ASInt16 ascent;
  ASInt16 descent;
  ASInt16 leading;
  ASInt16 maxWidth;
  ASInt16 avgWidth;
  ASInt16 italicAngle;
  ASAtom cidFontType;  // descendant subtype, -1 when none
  ASInt16 wMode;
  ASAtom psName;  // second name of a system font, -1 for fonts of documents
  ASAtom nativeName;
  ASAtom lang;
  ASAtom registry;
  ASAtom ordering;
  ASInt32 supplement;
  ASInt32 cantEmbed;
  ASInt32 reserved;
  ASUns32 embeddingRestrictions;
  ASInt32 programKind;
};
static_assert(sizeof(PDEFontAttrsRec) == 108, "the attribute record keeps its 108 bytes");

// Copies at most size bytes of the font's record.
void PDEFontGetAttrRecord(PDEFont font, PDEFontAttrsRec* out, ASUns32 size);
void PDESysFontGetAttrRecord(PDESysFont font, PDEFontAttrsRec* out, ASUns32 size);
CosObj PDEFontGetCosObj(PDEFont font);
// The font's system font when its kind is the one asked (kPDESysFontAnyKind: any), or null.
PDESysFont PDEFontGetSysFont(PDEFont font, ASInt32 kind);
// The engine font the system font holds (borrowed), or null.
KVObject PDESysFontGetEngineFont(PDESysFont font);
