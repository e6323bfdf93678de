// Text turned into the byte codes of a font made from a system font: host-encoded bytes for a
// simple font, or two-byte glyph ids from the font engine's layout for an Identity font.
#pragma once

#include "editing/fonts/pde_sys_font.h"
#include "support/text/as_text.h"

// Script -1: the glyph ids, high byte first, of the engine's layout of the text in the system
// font's engine font, or, without a system font, in an installed font of the text's best script.
// Other scripts: the text in that script's host encoding. The codes (owned by the caller, freed
// with ASFree) and their byte length; false, with no codes, when nothing results.
ASBool PDESysFontTextToCodes(ASText text, ASUns8** codes, ASInt32* length, PDESysFont sysFont,
                             ASScript script);
