// CID-keyed font data: CID-to-glyph maps, supplements, languages, subset-tagged names, the
// non-symbolic test and the CJK notes of a document.
#pragma once

#include "fonts/model/pd_font.h"

// Glyph index of a CID of a Type 0 font (descendant 0's CIDToGIDMap, read on first use).
// Raises 0x40000003 for other fonts.
ASUns16 PDFontCIDToGID(PDFont font, ASUns16 cid);
ASInt32 PDFontGetCIDSupplement(PDFont font);
// Atom of the descriptor's Lang, or ASAtomNull.
ASAtom PDFontGetLang(PDFont font);

// True when the name starts with six capitals A-Z and a '+'.
ASBool PDFontNameIsSubsetTagged(const char* name);
ASBool PDFontDictFindSubsetName(CosObj fontDict, ASAtom* nameAtomOut);
ASBool PDFontDictIsSubset(CosObj fontDict);
ASBool PDFontIsSubset(PDFont font);
ASAtom PDFontGetSubsetNameAtom(PDFont font);
ASBool PDFontDictIsNonsymbolic(CosObj fontDict);

void PDFontRecordCJKWarning(PDFont font, ASErrorCode code);

// Frees the CID-to-glyph table and the ToUnicode table the font holds (document teardown).
void PDFontFreeTextParts(PDFont font);
